#pragma once

// The program's command line, answered before any window or display is needed.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "run_batch.h"

namespace vesquin {

// Exit statuses that the manual page promises, with exitUsage.
inline constexpr int exitNoSession = 1;

class CommandLine {
  public:
    // Reads argv, and ends the program after answering --help, --help-all and --version
    // (status 0) or after an error in the arguments (status 2, with a hint).
    CommandLine(int argc, char** argv);

    // The files or folders to choose at start as absolute paths, or none.
    QStringList files() const { return files_; }
    // Whether the arguments name a platform or a display of their own.
    bool namesPlatform() const;

  private:
    [[noreturn]] void refuse(const QString& error) const;
    [[noreturn]] void showHelpAll(char** argv);

    QCommandLineParser parser_;
    QStringList files_;
};

}  // namespace vesquin

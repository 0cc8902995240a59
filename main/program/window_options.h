#pragma once

// The window program's command line, answered before any window or display is needed. The
// parser only says what to do; the program's main prints and ends.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace vesquin {

// Exit statuses that the manual page promises, with exitUsage.
inline constexpr int exitNoSession = 1;

struct WindowCommand {
    enum class Action {
        openWindow,   // with `files` chosen at start, if any
        showText,     // `text` on standard output, then `status` (--help, --version)
        showHelpAll,  // the toolkit's options too, which only a running application knows
        refuse,       // `text` on standard error with a hint, then `status`
    };

    Action action = Action::openWindow;
    QString text;
    int status = 0;
    // The files or folders to choose at start, as absolute paths.
    QStringList files;
    // --start: start on `files` at once, as a file manager's "Encrypt" asks.
    bool startNow = false;
    // Whether the arguments name a platform or a display of their own.
    bool namesPlatform = false;
};

// Describes every option the window's program takes, for parsing and for --help-all.
void describeWindowOptions(QCommandLineParser& parser);

// What the arguments (the program's name first) ask for. `untranslatable` is an argument
// that is not text in the system's encoding, which would reach the window as another name.
WindowCommand parseWindowArguments(const QStringList& arguments,
                                   const QString& untranslatable = {});

// The arguments as text in the system's encoding, and the first that does not survive the
// round trip, if any.
QStringList windowArguments(int argc, char** argv, QString* untranslatable);

}  // namespace vesquin

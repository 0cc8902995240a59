#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <stop_token>

#include "main/window.h"
#include "run_batch.h"
#include "run_command_line.h"
#include "run_console.h"
#include "run_session.h"

namespace {

// Without a window: no toolkit at all, so no display is needed. A file's failure is its
// own; what escapes ends the batch with a word, never an abort.
int runWithoutWindow(const vesquin::BatchRequest& request) {
    vesquin::raiseOpenFileLimit();
    std::stop_source stop;
    vesquin::stopOnInterrupt(stop);
    try {
        return vesquin::runBatch(request, stop.get_token());
    } catch (const std::exception& failure) {
        std::cerr << "vesquin: " << failure.what() << std::endl;
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    vesquin::ignoreFileSizeSignal();
    vesquin::useParentConsole();
    try {
        if (const auto request = vesquin::batchRequest(vesquin::commandArguments(argc, argv)))
            return runWithoutWindow(*request);
    } catch (const vesquin::UsageError& error) {
        std::cerr << "vesquin: " << error.what() << "\nTry 'vesquin --help'." << std::endl;
        return vesquin::exitUsage;
    }
    QCoreApplication::setApplicationName(QStringLiteral("vesquin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VESQUIN_VERSION));
    // Every answer on the command line comes before a display is needed.
    const vesquin::CommandLine commandLine(argc, argv);
    const std::unique_ptr<QApplication> app = vesquin::openApplication(argc, argv, commandLine);

    // Lets desktops match the window to its menu entry and find the installed icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VESQUIN_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VESQUIN_APP_ID)));
    vesquin::window mainWindow;
    if (!commandLine.files().isEmpty()) {
        mainWindow.chooseGivenFiles(commandLine.files());
    }
    mainWindow.show();
    return QApplication::exec();
}

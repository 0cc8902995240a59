#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "main/cryption/batch.h"
#include "main/window.h"
#include "run_batch.h"
#include "run_command_line.h"
#include "run_console.h"
#include "run_session.h"

int main(int argc, char** argv) {
    vesquin::ignoreFileSizeSignal();
    vesquin::useParentConsole();
    // Without a window: no toolkit at all, so no display is needed.
    if (const std::optional<int> status = vesquin::runIfBatch(argc, argv))
        return *status;
    // The window's batches run on a thread of their own, and the toolkit starts more.
    vesquin::reserveOpenFiles(vesquin::Batch::openFilesHeld());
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

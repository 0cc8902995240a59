// The window's program: the command line answered, then one window and the event loop.

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "cryption/batch.h"
#include "program/batch_command.h"
#include "program/console.h"
#include "program/window_options.h"
#include "program/window_session.h"
#include "window.h"
#include "window/single_window.h"

namespace {

[[noreturn]] void noSession(const QString& reason) {
    std::fprintf(stderr, "%s: needs a graphical session to open its window: %s\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(reason));
    std::fflush(stderr);
    // Not exit(): the toolkit is half set up, and its cleanup must not run.
    std::_Exit(vesquin::exitNoSession);
}

// The toolkit describes its options only to a running application; one on a platform that
// needs no display, and only the program's name is passed to it. What that platform says as
// it starts is of no use here. The parser prints and ends the program itself.
[[noreturn]] void showHelpAll(char** argv) {
    vesquin::useNoDisplay();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtFatalMsg) {
                std::fprintf(stderr, "%s\n", qPrintable(text));
            }
        });
    int nameOnly = 1;
    const QApplication noDisplay(nameOnly, argv);
    qInstallMessageHandler(previous);
    QCommandLineParser parser;
    vesquin::describeWindowOptions(parser);
    parser.process(QStringList{QString::fromLocal8Bit(argv[0]), QStringLiteral("--help-all")});
    std::exit(EXIT_SUCCESS);
}

}  // namespace

int main(int argc, char** argv) {
    vesquin::ignoreFileSizeSignal();
    vesquin::useParentConsole();
    // Without a window: no toolkit at all, so no display is needed.
    if (const std::optional<int> status = vesquin::runIfBatch(argc, argv)) {
        return *status;
    }
    // The window's batches run on a thread of their own, and the toolkit starts more.
    vesquin::reserveOpenFiles(vesquin::Batch::openFilesHeld());
    QCoreApplication::setApplicationName(QStringLiteral("vesquin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VESQUIN_VERSION));

    // Every answer on the command line comes before a display is needed.
    QString untranslatable;
    const QStringList arguments = vesquin::windowArguments(argc, argv, &untranslatable);
    const vesquin::WindowCommand command = vesquin::parseWindowArguments(arguments, untranslatable);
    switch (command.action) {
        case vesquin::WindowCommand::Action::showText:
            // Printed here, not by the parser: on Windows it shows a message box instead when
            // it finds no console window, as for a console without one or under Wine.
            std::fputs(qPrintable(command.text), stdout);
            return command.status;
        case vesquin::WindowCommand::Action::refuse: {
            const QString name = QCoreApplication::applicationName();
            std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", qPrintable(name),
                         qPrintable(command.text), qPrintable(name));
            return command.status;
        }
        case vesquin::WindowCommand::Action::showHelpAll:
            showHelpAll(argv);
        case vesquin::WindowCommand::Action::openWindow:
            break;
    }
    // One window per user and display: a window already open takes the files, and this start
    // needs no display of its own.
    const vesquin::Arrival own{command.files, command.startNow};
    const QString channel = vesquin::windowChannel(command.namesPlatform);
    if (vesquin::handOver(channel, own)) {
        return EXIT_SUCCESS;
    }
    vesquin::SingleWindow single(channel);
    if (single.handOverToOther(own)) {
        return EXIT_SUCCESS;
    }
    const std::unique_ptr<QApplication> app =
        vesquin::openApplication(argc, argv, command.namesPlatform, noSession);

    // Lets desktops match the window to its menu entry and find the installed icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VESQUIN_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VESQUIN_APP_ID)));
    vesquin::window mainWindow;
    single.listen([&mainWindow](const vesquin::Arrival& arrival) {
        mainWindow.receiveFiles(arrival.paths, arrival.startNow);
    });
    if (!own.paths.isEmpty()) {
        single.add(own);
    }
    mainWindow.show();
    vesquin::windowOpened();
    return QApplication::exec();
}

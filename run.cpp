#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "main/window.h"
#include "run_console.h"

namespace {

void describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Protects single files with a key taken from the clock."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral(
            "The file to choose at start: a file to encrypt, or a .qvl file to decrypt."),
        QStringLiteral("[FILE]"));
}

// Answers --help and --version, if asked, without reaching the window system, so that they
// work in a terminal without a display. Both end the program.
void answerHelpAndVersion(QCommandLineParser& parser, int& argc, char** argv) {
    QStringList arguments;
    for (int index = 0; index < argc; ++index) {
        arguments << QString::fromLocal8Bit(argv[index]);
    }
    // Qt's own options (-platform, -style) are unknown here; the full check comes later.
    parser.parse(arguments);
    const bool help = parser.isSet(QStringLiteral("help"));
    if (help || parser.isSet(QStringLiteral("version"))) {
        const QCoreApplication noDisplay(argc, argv);
        // Printed here, not by the parser: on Windows it shows a message box instead when it
        // finds no console window, as for a console without one or under Wine.
        const QString text = help ? parser.helpText()
                                  : QCoreApplication::applicationName() + u' ' +
                                        QCoreApplication::applicationVersion() + u'\n';
        std::fputs(qPrintable(text), stdout);
        std::exit(EXIT_SUCCESS);
    }
}

// The file named on the command line, or empty text; ends the program if there are more.
QString givenFile(const QCommandLineParser& parser) {
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        std::fprintf(stderr, "%s: only one file can be chosen; see %s --help\n",
                     qPrintable(QCoreApplication::applicationName()),
                     qPrintable(QCoreApplication::applicationName()));
        std::exit(EXIT_FAILURE);
    }
    // The dialog answers with a full path; so does a file manager's "Open with".
    return files.isEmpty() || files.front().isEmpty() ? QString()
                                                      : QFileInfo(files.front()).absoluteFilePath();
}

}  // namespace

int main(int argc, char** argv) {
    vesquin::useParentConsole();
    QCoreApplication::setApplicationName(QStringLiteral("vesquin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VESQUIN_VERSION));
    QCommandLineParser parser;
    describeCommandLine(parser);
    answerHelpAndVersion(parser, argc, argv);

    QApplication app(argc, argv);
    parser.process(app);
    const QString file = givenFile(parser);
    // Lets desktops match the window to its menu entry and find the installed icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VESQUIN_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VESQUIN_APP_ID)));
    vesquin::window mainWindow;
    if (!file.isEmpty()) {
        mainWindow.chooseGivenFile(file);
    }
    mainWindow.show();
    return app.exec();
}

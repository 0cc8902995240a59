#include "run_command_line.h"

#include "run_session.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "run_batch.h"

namespace vesquin {

namespace {

// The toolkit's own options, which QApplication takes out of the arguments later. Known here
// so that an error in the arguments is found before a display is needed; --help-all lists
// them (with the X11 -display, which the xcb platform takes, and the widget options).
struct ToolkitOption {
    const char* name;
    bool takesValue;
};
constexpr ToolkitOption toolkitOptions[] = {
    {"qmljsdebugger", true}, {"platform", true},     {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},       {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true}, {"reverse", false},
    {"session", true},       {"display", true},      {"style", true},
    {"stylesheet", true},    {"widgetcount", false},
};

QString programName() {
    return QCoreApplication::applicationName();
}

void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Protects single files with a key taken from the clock."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("The files to choose at start: each one is encrypted, or decrypted if "
                       "it is a .qvl file; a folder stands for the files inside it."),
        QStringLiteral("[FILE...]"));
    for (const BatchOption& option : batchOptions) {
        QCommandLineOption batch(QString::fromLatin1(option.name),
                                 QString::fromLatin1(option.description));
        if (option.valueName != nullptr) {
            batch.setValueName(QString::fromLatin1(option.valueName));
        }
        parser.addOption(batch);
    }
    // The toolkit's options are single-dash words (-platform xcb), as are ours (-h, -v).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const ToolkitOption& option : toolkitOptions) {
        QCommandLineOption known(QString::fromLatin1(option.name));
        if (option.takesValue) {
            known.setValueName(QStringLiteral("value"));
        }
        known.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(known);
    }
}

QStringList argumentList(int argc, char** argv) {
    QStringList arguments;
    for (int index = 0; index < argc; ++index) {
        arguments << QString::fromLocal8Bit(argv[index]);
    }
    return arguments;
}

// A name that is not text in the system's encoding would reach the window as another name.
const char* untranslatable(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        if (QString::fromLocal8Bit(argv[index]).toLocal8Bit() != QByteArray(argv[index])) {
            return argv[index];
        }
    }
    return nullptr;
}

}  // namespace

CommandLine::CommandLine(int argc, char** argv) {
    describe(parser_);
    if (!parser_.parse(argumentList(argc, argv))) {
        refuse(parser_.errorText());
    }
    if (parser_.isSet(QStringLiteral("help-all"))) {
        showHelpAll(argv);
    }
    const bool help = parser_.isSet(QStringLiteral("help"));
    if (help || parser_.isSet(QStringLiteral("version"))) {
        const QCoreApplication noDisplay(argc, argv);
        // Printed here, not by the parser: on Windows it shows a message box instead when it
        // finds no console window, as for a console without one or under Wine.
        const QString text = help ? parser_.helpText()
                                  : QCoreApplication::applicationName() + u' ' +
                                        QCoreApplication::applicationVersion() + u'\n';
        std::fputs(qPrintable(text), stdout);
        std::exit(EXIT_SUCCESS);
    }
    for (const BatchOption& option : batchOptions) {
        if (parser_.isSet(QString::fromLatin1(option.name))) {
            refuse(QStringLiteral("--%1 needs --encrypt or --decrypt")
                       .arg(QString::fromLatin1(option.name)));
        }
    }
    if (const char* name = untranslatable(argc, argv)) {
        refuse(QStringLiteral("the window cannot open %1, whose name is not text in the system's "
                              "encoding; --encrypt and --decrypt take it")
                   .arg(QString::fromLocal8Bit(name)));
    }
    // The dialog answers with full paths; so does a file manager's "Open with".
    for (const QString& file : parser_.positionalArguments()) {
        if (!file.isEmpty()) {
            files_ << QFileInfo(file).absoluteFilePath();
        }
    }
}

bool CommandLine::namesPlatform() const {
    return parser_.isSet(QStringLiteral("platform")) || parser_.isSet(QStringLiteral("display"));
}

void CommandLine::refuse(const QString& error) const {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", qPrintable(programName()), qPrintable(error),
                 qPrintable(programName()));
    std::exit(exitUsage);
}

void CommandLine::showHelpAll(char** argv) {
    // The toolkit describes its options only to a running application; one on a platform
    // that needs no display, and only the program's name is passed to it. What that
    // platform says as it starts is of no use here.
    useNoDisplay();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtFatalMsg) {
                std::fprintf(stderr, "%s\n", qPrintable(text));
            }
        });
    int nameOnly = 1;
    const QApplication noDisplay(nameOnly, argv);
    qInstallMessageHandler(previous);
    parser_.process(QStringList{QString::fromLocal8Bit(argv[0]), QStringLiteral("--help-all")});
    std::exit(EXIT_SUCCESS);
}

}  // namespace vesquin

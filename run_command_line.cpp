#include "run_command_line.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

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
        help ? parser_.showHelp() : parser_.showVersion();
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
    // The toolkit describes its options only to a running application; one on the offscreen
    // platform needs no display, and only the program's name is passed to it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int nameOnly = 1;
    const QApplication noDisplay(nameOnly, argv);
    parser_.process(QStringList{QString::fromLocal8Bit(argv[0]), QStringLiteral("--help-all")});
    std::exit(EXIT_SUCCESS);
}

}  // namespace vesquin

#include "program/window_options.h"

#include <QCommandLineOption>
#include <QCoreApplication>
#include <QFileInfo>

#include "program/batch_command.h"
#include "program/console.h"
#include "program/launcher_options.h"

namespace vesquin {

namespace {

WindowCommand answer(WindowCommand::Action action, const QString& text = {}, int status = 0) {
    WindowCommand command;
    command.action = action;
    command.text = text;
    command.status = status;
    return command;
}

WindowCommand refusal(const QString& error) {
    return answer(WindowCommand::Action::refuse, error, exitUsage);
}

// The parser words its help from the running application's name and arguments; one that
// needs no display is made for it when the program has none yet.
QString helpText(const QCommandLineParser& parser, const QStringList& arguments) {
    if (QCoreApplication::instance() != nullptr) {
        return parser.helpText();
    }
    QList<QByteArray> bytes;
    for (const QString& argument : arguments) {
        bytes << argument.toLocal8Bit();
    }
    QList<char*> pointers;
    for (QByteArray& argument : bytes) {
        pointers << argument.data();
    }
    int count = static_cast<int>(pointers.size());
    const QCoreApplication noDisplay(count, pointers.data());
    return parser.helpText();
}

}  // namespace

void describeWindowOptions(QCommandLineParser& parser) {
    // The launcher on Linux says the same without the toolkit.
    parser.setApplicationDescription(QString::fromLatin1(programDescription));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QString::fromLatin1(fileArgumentDescription),
                                 QStringLiteral("[FILE...]"));
    parser.addOption(QCommandLineOption(QString::fromLatin1(startOption.name),
                                        QString::fromLatin1(startOption.description)));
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

WindowCommand parseWindowArguments(const QStringList& arguments, const QString& untranslatable) {
    QCommandLineParser parser;
    describeWindowOptions(parser);
    if (!parser.parse(arguments)) {
        return refusal(parser.errorText());
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        return answer(WindowCommand::Action::showHelpAll);
    }
    if (parser.isSet(QStringLiteral("help"))) {
        return answer(WindowCommand::Action::showText, helpText(parser, arguments));
    }
    if (parser.isSet(QStringLiteral("version"))) {
        return answer(WindowCommand::Action::showText, QCoreApplication::applicationName() + u' ' +
                                                           QCoreApplication::applicationVersion() +
                                                           u'\n');
    }
    for (const BatchOption& option : batchOptions) {
        if (parser.isSet(QString::fromLatin1(option.name))) {
            return refusal(QStringLiteral("--%1 needs --encrypt or --decrypt")
                               .arg(QString::fromLatin1(option.name)));
        }
    }
    if (!untranslatable.isNull()) {
        return refusal(QStringLiteral("the window cannot open %1, whose name is not text in the "
                                      "system's encoding; --encrypt and --decrypt take it")
                           .arg(untranslatable));
    }
    WindowCommand command;
    command.namesPlatform =
        parser.isSet(QStringLiteral("platform")) || parser.isSet(QStringLiteral("display"));
    // The dialog answers with full paths; so does a file manager's "Open with".
    for (const QString& file : parser.positionalArguments()) {
        if (!file.isEmpty()) {
            command.files << QFileInfo(file).absoluteFilePath();
        }
    }
    command.startNow = parser.isSet(QStringLiteral("start"));
    if (command.startNow && command.files.isEmpty()) {
        return refusal(QStringLiteral("--start needs files to start on"));
    }
    return command;
}

QStringList windowArguments(int argc, char** argv, QString* untranslatable) {
    QStringList arguments;
    // Windows' wide command line holds every name as it is; its narrow argv would hold a
    // lossy copy ("Łódź.txt" as "Lódz.txt", another file) that converts back unchanged.
    if (argumentsAreUtf8()) {
        for (const std::string& argument : commandArguments(argc, argv)) {
            arguments << QString::fromStdString(argument);
        }
        return arguments;
    }
    for (int index = 0; index < argc; ++index) {
        const QString argument = QString::fromLocal8Bit(argv[index]);
        if (index > 0 && untranslatable->isNull() &&
            argument.toLocal8Bit() != QByteArray(argv[index])) {
            *untranslatable = argument;
        }
        arguments << argument;
    }
    return arguments;
}

}  // namespace vesquin

#include "program/window_options.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <string>
#include <vector>

namespace vesquin {
namespace {

using Action = WindowCommand::Action;

struct ParseCase {
    std::string name;
    QStringList arguments;  // after the program's name
    Action action;
    int status;
    QString text;  // contained in the command's text
};

void PrintTo(const ParseCase& parseCase, std::ostream* out) {
    *out << parseCase.name;
}

class WindowOptionsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(WindowOptionsParse, SaysWhatToDoAndNeverEnds) {
    const ParseCase& expected = GetParam();
    const WindowCommand command =
        parseWindowArguments(QStringList{QStringLiteral("vesquin")} + expected.arguments);
    EXPECT_EQ(command.action, expected.action);
    EXPECT_EQ(command.status, expected.status);
    EXPECT_TRUE(command.text.contains(expected.text)) << command.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, WindowOptionsParse,
    ::testing::Values(
        ParseCase{"none", {}, Action::openWindow, 0, {}},
        ParseCase{"help", {"--help"}, Action::showText, 0, "[FILE...]"},
        ParseCase{"shortHelp", {"-h"}, Action::showText, 0, "--encrypt"},
        ParseCase{"helpBesideAFile", {"a.txt", "--help"}, Action::showText, 0, "Usage:"},
        ParseCase{"helpAll", {"--help-all"}, Action::showHelpAll, 0, {}},
        ParseCase{"version", {"--version"}, Action::showText, 0, "vesquin 1.2.3\n"},
        ParseCase{"unknownOption", {"--bogus"}, Action::refuse, 2, "Unknown option 'bogus'."},
        ParseCase{"joinedShortOptions", {"-hv"}, Action::refuse, 2, "Unknown option 'hv'."},
        ParseCase{"toolkitOptionWithoutValue",
                  {"a.txt", "-platform"},
                  Action::refuse,
                  2,
                  "Missing value after '-platform'."},
        ParseCase{"batchOptionAlone",
                  {"--recursive", "a.txt"},
                  Action::refuse,
                  2,
                  "--recursive needs --encrypt or --decrypt"},
        ParseCase{"keyFileAlone",
                  {"--key-file", "k.txt", "a.qvl"},
                  Action::refuse,
                  2,
                  "--key-file needs --encrypt or --decrypt"},
        ParseCase{"startWithoutFiles", {"--start"}, Action::refuse, 2, "--start needs files"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(WindowOptions, FilesComeAbsoluteAndAPlatformIsNoticed) {
    const WindowCommand plain = parseWindowArguments({"vesquin", "a.txt", "", "/b/c.qvl"});
    EXPECT_EQ(plain.action, Action::openWindow);
    EXPECT_EQ(plain.files, (QStringList{QDir::current().absoluteFilePath("a.txt"), "/b/c.qvl"}));
    EXPECT_FALSE(plain.namesPlatform);
    EXPECT_FALSE(plain.startNow);
    const WindowCommand started = parseWindowArguments({"vesquin", "--start", "/a", "/d"});
    EXPECT_TRUE(started.startNow);
    EXPECT_EQ(started.files, (QStringList{"/a", "/d"}));

    EXPECT_TRUE(parseWindowArguments({"vesquin", "-platform", "offscreen"}).namesPlatform);
    EXPECT_TRUE(parseWindowArguments({"vesquin", "-display", ":9"}).namesPlatform);
}

TEST(WindowOptions, ANameNotInTheSystemsEncodingIsRefusedWithThePointer) {
    const WindowCommand command =
        parseWindowArguments({"vesquin", "caf\uFFFD.txt"}, QStringLiteral("caf\uFFFD.txt"));
    EXPECT_EQ(command.action, Action::refuse);
    EXPECT_EQ(command.status, 2);
    EXPECT_TRUE(command.text.contains("--encrypt and --decrypt take it"));
}

}  // namespace
}  // namespace vesquin

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesquin"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    return RUN_ALL_TESTS();
}

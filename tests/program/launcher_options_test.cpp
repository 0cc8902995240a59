#include "program/launcher_options.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <string>
#include <vector>

#include "program/window_options.h"

namespace vesquin {
namespace {

// The launcher's answer in the terms of the window's program: what each would print, and
// whether the window's program goes on to run.
struct Answer {
    std::string action;
    std::string text;
};

Answer ofLauncher(const std::vector<std::string>& arguments) {
    const LauncherAnswer answer = launcherAnswer(arguments, "1.2.3");
    switch (answer.action) {
        case LauncherAnswer::Action::showText:
            return {"show", answer.text};
        case LauncherAnswer::Action::refuse:
            return {"refuse", answer.text};
        case LauncherAnswer::Action::runWindow:
            break;
    }
    return {"window", {}};
}

Answer ofWindowProgram(const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    const WindowCommand command = parseWindowArguments(list);
    switch (command.action) {
        case WindowCommand::Action::showText:
            return {"show", command.text.toStdString()};
        case WindowCommand::Action::refuse:
            EXPECT_EQ(command.status, 2);
            return {"refuse", command.text.toStdString()};
        case WindowCommand::Action::showHelpAll:
        case WindowCommand::Action::openWindow:
            break;
    }
    return {"window", {}};
}

class LauncherOptions : public ::testing::TestWithParam<std::vector<std::string>> {};

// The launcher answers without the toolkit exactly as the window's program answers with it.
TEST_P(LauncherOptions, AnswerAsTheWindowsProgramDoes) {
    std::vector<std::string> arguments{"vesquin"};
    arguments.insert(arguments.end(), GetParam().begin(), GetParam().end());
    const Answer launcher = ofLauncher(arguments);
    const Answer window = ofWindowProgram(arguments);
    EXPECT_EQ(launcher.action, window.action);
    EXPECT_EQ(launcher.text, window.text);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, LauncherOptions,
    ::testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"a.txt", "b.txt.qvl"},
        std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
        std::vector<std::string>{"--h"}, std::vector<std::string>{"--help-all"},
        std::vector<std::string>{"--version"}, std::vector<std::string>{"-v"},
        std::vector<std::string>{"--help", "--version"},
        std::vector<std::string>{"--version", "--help-all"}, std::vector<std::string>{"--bogus"},
        std::vector<std::string>{"-hv"}, std::vector<std::string>{"-?"},
        std::vector<std::string>{"--bogus", "-x", "--help"}, std::vector<std::string>{"--help=yes"},
        std::vector<std::string>{"-version=1"}, std::vector<std::string>{"a.txt", "-platform"},
        std::vector<std::string>{"-platform", "offscreen", "--version"},
        std::vector<std::string>{"--platform=offscreen", "a.txt"},
        std::vector<std::string>{"-reverse", "-style", "fusion", "-h"},
        std::vector<std::string>{"--key-file"}, std::vector<std::string>{"--key-file", "--help"},
        std::vector<std::string>{"--key-file=k", "x"}, std::vector<std::string>{"--keep", "x"},
        std::vector<std::string>{"--recursive", "--replace", "x"},
        std::vector<std::string>{"--", "--help", "-x"}, std::vector<std::string>{"-", "--version"},
        std::vector<std::string>{"--missing-value=", "--bogus"}));

}  // namespace
}  // namespace vesquin

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesquin"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    return RUN_ALL_TESTS();
}

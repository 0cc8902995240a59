#pragma once

// The window's command line as the launcher answers it without the toolkit: its help, its
// version and the errors in its arguments, worded and laid out exactly as the toolkit's
// parser in the window's program words and lays out its own, so that either program
// answers alike.

#include <string>
#include <string_view>
#include <vector>

namespace vesquin {

// An option of the toolkit's own, which the window's program passes on to it.
struct ToolkitOption {
    const char* name;
    bool takesValue;
};
// Those the toolkit takes out of the arguments (with the X11 -display, which the xcb
// platform takes, and the widget options); --help-all lists them.
extern const std::vector<ToolkitOption> toolkitOptions;

// The window's own option that starts on the files given, which the launcher passes on.
struct WindowOption {
    const char* name;
    const char* description;
};
extern const WindowOption startOption;

struct LauncherAnswer {
    enum class Action {
        runWindow,  // the window's program answers: the window, --help-all, what it checks
        showText,   // `text` on standard output, then status 0 (--help, --version)
        refuse,     // `text` on standard error with a hint, then exitUsage
    };
    Action action = Action::runWindow;
    std::string text;
};

// What the window's arguments (the program's name first) ask of the launcher.
LauncherAnswer launcherAnswer(const std::vector<std::string>& arguments, std::string_view version);

// --help for a program started as `programName`.
std::string helpText(std::string_view programName);

}  // namespace vesquin

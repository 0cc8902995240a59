#include "program/launcher_options.h"

#include <algorithm>
#include <optional>
#include <set>

#include "program/batch_command.h"

namespace vesquin {

const std::vector<ToolkitOption> toolkitOptions = {
    {"qmljsdebugger", true}, {"platform", true},     {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},       {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true}, {"reverse", false},
    {"session", true},       {"display", true},      {"style", true},
    {"stylesheet", true},    {"widgetcount", false},
};

const WindowOption startOption = {
    "start",
    "Starts on the files given at once: encrypts them, or, when they are to be decrypted, "
    "waits in the key entry for their key. A window already open on this display takes the "
    "files instead."};

namespace {

struct Option {
    std::vector<std::string> names;
    std::string valueName;  // empty: takes no value
    std::string description;
    bool listed = true;
};

// In the order that the window's program describes them.
std::vector<Option> windowOptions() {
    std::vector<Option> options = {
        {{"h", "help"}, {}, "Displays help on commandline options."},
        {{"help-all"}, {}, "Displays help including Qt specific options."},
        {{"v", "version"}, {}, "Displays version information."},
        {{startOption.name}, {}, startOption.description},
    };
    for (const BatchOption& option : batchOptions) {
        options.push_back({{option.name},
                           option.valueName != nullptr ? option.valueName : "",
                           option.description});
    }
    for (const ToolkitOption& option : toolkitOptions) {
        options.push_back({{option.name}, option.takesValue ? "value" : "", {}, false});
    }
    return options;
}

const Option* optionNamed(const std::vector<Option>& options, const std::string& name) {
    for (const Option& option : options) {
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) {
            return &option;
        }
    }
    return nullptr;
}

// The toolkit's layout: names in a column as wide as the widest and one more, at most 50,
// descriptions wrapped to end by column 79, a line never begun with a space.
std::string wrapped(const std::string& names, std::size_t nameWidth, const std::string& text) {
    const std::size_t widest = 79 - (2 + nameWidth + 1);
    std::string out;
    std::size_t nameAt = 0;
    const auto nextNames = [&] {
        std::string section = names.substr(std::min(nameAt, names.size()), nameWidth);
        nameAt += section.size();
        section.resize(std::max(section.size(), nameWidth), ' ');
        return section;
    };
    std::size_t lineStart = 0;
    constexpr std::size_t nowhere = std::string::npos;
    std::size_t breakable = nowhere;
    std::size_t x = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        ++x;
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            breakable = i;
        }
        std::optional<std::size_t> breakAt;
        std::size_t nextStart = 0;
        if (x > widest && breakable != nowhere) {
            breakAt = breakable;
            nextStart = breakable + 1;
        } else if ((x > widest - 1 && breakable == nowhere) || i == text.size() - 1) {
            breakAt = i + 1;
            nextStart = i + 1;
        } else if (c == '\n') {
            breakAt = i;
            nextStart = i + 1;
        }
        if (breakAt) {
            out += "  " + nextNames() + " " + text.substr(lineStart, *breakAt - lineStart) + "\n";
            x = 0;
            breakable = nowhere;
            lineStart = nextStart;
            if (lineStart < text.size() && text[lineStart] == ' ') {
                ++lineStart;
            }
            i = lineStart;
        }
    }
    while (nameAt < names.size()) {
        out += "  " + names.substr(nameAt, nameWidth) + "\n";
        nameAt += nameWidth;
    }
    return out;
}

}  // namespace

std::string helpText(std::string_view programName) {
    const std::vector<Option> options = windowOptions();
    std::vector<std::string> names;
    std::size_t widest = 0;
    for (const Option& option : options) {
        if (!option.listed) {
            continue;
        }
        std::string joined;
        for (const std::string& name : option.names) {
            joined +=
                (joined.empty() ? "" : ", ") + std::string(name.size() == 1 ? "-" : "--") + name;
        }
        if (!option.valueName.empty()) {
            joined += " <" + option.valueName + ">";
        }
        widest = std::max(widest, joined.size());
        names.push_back(std::move(joined));
    }
    const std::size_t nameWidth = std::min<std::size_t>(50, widest + 1);
    std::string text = "Usage: " + std::string(programName) + " [options] [FILE...]\n" +
                       programDescription + "\n\nOptions:\n";
    std::size_t named = 0;
    for (const Option& option : options) {
        if (option.listed) {
            text += wrapped(names[named++], nameWidth, option.description);
        }
    }
    return text + "\nArguments:\n" + wrapped("file", nameWidth, fileArgumentDescription);
}

// The toolkit's parser with one-dash words taken as long options: every argument is looked
// at, and the last error in a value, else the unknown options, is the one told.
LauncherAnswer launcherAnswer(const std::vector<std::string>& arguments, std::string_view version) {
    const std::vector<Option> options = windowOptions();
    std::set<std::string> found;
    std::vector<std::string> unknown;
    std::string valueError;
    bool positional = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (positional || argument.size() < 2 || argument.front() != '-') {
            continue;
        }
        if (argument == "--") {
            positional = true;
            continue;
        }
        const std::size_t dashes = argument.starts_with("--") ? 2 : 1;
        const std::size_t assign = argument.find('=');
        const std::string name = argument.substr(
            dashes, assign == std::string::npos ? std::string::npos : assign - dashes);
        const Option* option = optionNamed(options, name);
        if (option == nullptr) {
            unknown.push_back(name);
            continue;
        }
        found.insert(option->names.back());
        if (!option->valueName.empty() && assign == std::string::npos) {
            if (++index == arguments.size()) {
                valueError = "Missing value after '" + argument + "'.";
            }
        } else if (option->valueName.empty() && assign != std::string::npos) {
            valueError = "Unexpected value after '" + argument.substr(0, assign) + "'.";
        }
    }
    if (!valueError.empty()) {
        return {LauncherAnswer::Action::refuse, valueError};
    }
    if (unknown.size() == 1) {
        return {LauncherAnswer::Action::refuse, "Unknown option '" + unknown.front() + "'."};
    }
    if (unknown.size() > 1) {
        std::string list;
        for (const std::string& name : unknown) {
            list += (list.empty() ? "" : ", ") + name;
        }
        return {LauncherAnswer::Action::refuse, "Unknown options: " + list + "."};
    }
    if (found.contains("help-all")) {
        return {};
    }
    if (found.contains("help")) {
        return {LauncherAnswer::Action::showText,
                helpText(arguments.empty() ? "vesquin" : arguments.front())};
    }
    if (found.contains("version")) {
        return {LauncherAnswer::Action::showText, "vesquin " + std::string(version) + "\n"};
    }
    for (const BatchOption& option : batchOptions) {
        if (found.contains(option.name)) {
            return {LauncherAnswer::Action::refuse,
                    "--" + std::string(option.name) + " needs --encrypt or --decrypt"};
        }
    }
    return {};
}

}  // namespace vesquin

// The program on Linux: --encrypt and --decrypt run here, without the toolkit's libraries,
// and so do --help, --version and the errors in the arguments; the window and the
// toolkit's own options belong to the window's program, which takes this process over with
// the same arguments.

#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "program/batch_command.h"
#include "program/console.h"
#include "program/launcher_options.h"

namespace {

// `name` in the absolute folders of PATH; an empty or relative entry would mean the
// current folder, where anyone may have put a program of that name.
std::optional<std::filesystem::path> inSearchPath(const std::string& name) {
    const char* const searched = std::getenv("PATH");
    std::string_view folders = searched != nullptr ? searched : "";
    while (!folders.empty()) {
        const std::size_t end = std::min(folders.find(':'), folders.size());
        const std::filesystem::path folder(folders.substr(0, end));
        folders.remove_prefix(std::min(end + 1, folders.size()));
        if (!folder.is_absolute()) {
            continue;
        }
        const std::filesystem::path candidate = folder / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// This program's own absolute path: what /proc says; else the path the system started it
// from, when that is absolute (a chroot may have no /proc); else its name looked up in PATH.
// Never a path relative to the current folder.
std::optional<std::filesystem::path> ownPath(const char* startedAs) {
    std::error_code unread;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", unread);
    if (!unread && self.is_absolute()) {
        return self;
    }
    std::optional<std::filesystem::path> found;
    // The system hands the address over as a number.
    const auto* const executed =
        reinterpret_cast<const char*>(::getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
    const std::string name = startedAs != nullptr ? startedAs : "";
    if (executed != nullptr && executed[0] == '/') {
        found = executed;
    } else if (!name.empty() && name.find('/') == std::string::npos) {
        found = inSearchPath(name);
    }
    if (!found) {
        return std::nullopt;
    }
    // A link in PATH stands for the installed program, which its window's program is beside.
    std::error_code unresolved;
    std::filesystem::path resolved = std::filesystem::canonical(*found, unresolved);
    return unresolved ? *found : resolved;
}

// Beside this program in a build; else where the install put it, relative to this program,
// since an install may be moved to another prefix.
std::filesystem::path windowProgram(const std::filesystem::path& self) {
    const std::filesystem::path beside = self.parent_path() / "vesquin-window";
    if (::access(beside.c_str(), X_OK) == 0) {
        return beside;
    }
    return (self.parent_path() / VESQUIN_WINDOW_PROGRAM_INSTALLED).lexically_normal();
}

}  // namespace

int main(int argc, char** argv) {
    vesquin::ignoreFileSizeSignal();
    if (const std::optional<int> status = vesquin::runIfBatch(argc, argv)) {
        return *status;
    }
    const vesquin::LauncherAnswer answer =
        vesquin::launcherAnswer(vesquin::commandArguments(argc, argv), VESQUIN_VERSION);
    switch (answer.action) {
        case vesquin::LauncherAnswer::Action::showText:
            std::fputs(answer.text.c_str(), stdout);
            return 0;
        case vesquin::LauncherAnswer::Action::refuse:
            std::fprintf(stderr, "vesquin: %s\nTry 'vesquin --help'.\n", answer.text.c_str());
            return vesquin::exitUsage;
        case vesquin::LauncherAnswer::Action::runWindow:
            break;
    }
    const std::optional<std::filesystem::path> self = ownPath(argc > 0 ? argv[0] : nullptr);
    if (!self) {
        std::fputs(
            "vesquin: cannot start the window's program: cannot tell where this program is "
            "(/proc is not mounted, and it was not started by an absolute path or from PATH)\n",
            stderr);
        return 1;
    }
    const std::filesystem::path window = windowProgram(*self);
    ::execv(window.c_str(), argv);
    const int failure = errno;
    std::fprintf(stderr, "vesquin: cannot start the window's program %s: %s\n", window.c_str(),
                 std::strerror(failure));
    return 1;
}

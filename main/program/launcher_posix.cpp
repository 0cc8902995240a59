// The program on Linux: --encrypt and --decrypt run here, without the toolkit's libraries;
// everything else (the window, --help, --version, the toolkit's own options) belongs to the
// window's program, which takes this process over with the same arguments.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "program/batch_command.h"
#include "program/console.h"

namespace {

// This program's own path: what /proc says, else what it was started as, looked up in PATH
// when that names no folder (a chroot may have no /proc).
std::filesystem::path ownPath(const char* startedAs) {
    std::error_code unread;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", unread);
    const std::string name = startedAs ? startedAs : "";
    if (!unread || name.empty()) {
        return self;
    }
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* const searched = std::getenv("PATH");
    std::string_view folders = searched ? searched : "";
    while (!folders.empty()) {
        const std::size_t end = std::min(folders.find(':'), folders.size());
        const std::filesystem::path candidate =
            std::filesystem::path(folders.substr(0, end)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        folders.remove_prefix(std::min(end + 1, folders.size()));
    }
    return name;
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
    const std::filesystem::path window = windowProgram(ownPath(argv[0]));
    ::execv(window.c_str(), argv);
    const int failure = errno;
    std::cerr << "vesquin: cannot start the window's program " << window.string() << ": "
              << std::strerror(failure) << std::endl;
    return 1;
}

// The program on Linux: --encrypt and --decrypt run here, without the toolkit's libraries;
// everything else (the window, --help, --version, the toolkit's own options) belongs to the
// window's program, which takes this process over with the same arguments.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "run_batch.h"
#include "run_console.h"

namespace {

// Beside this program in a build; where the install puts it otherwise.
std::filesystem::path windowProgram() {
    std::error_code unread;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", unread);
    const std::filesystem::path folder = unread ? std::filesystem::path() : self.parent_path();
    const std::filesystem::path beside = folder / "vesquin-window";
    if (!folder.empty() && ::access(beside.c_str(), X_OK) == 0)
        return beside;
    return (folder / VESQUIN_WINDOW_PROGRAM_INSTALLED).lexically_normal();
}

}  // namespace

int main(int argc, char** argv) {
    vesquin::ignoreFileSizeSignal();
    if (const std::optional<int> status = vesquin::runIfBatch(argc, argv))
        return *status;
    const std::filesystem::path window = windowProgram();
    ::execv(window.c_str(), argv);
    const int failure = errno;
    std::cerr << "vesquin: cannot start the window's program " << window.string() << ": "
              << std::strerror(failure) << std::endl;
    return 1;
}

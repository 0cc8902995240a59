#pragma once

// Running a piece of a test in a forked child, so that what it does to its own process (a
// limit, a signal, a change of identity) stays there. The child reports back as text
// through a pipe; it never returns into the test framework, so it makes no assertions.

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace vesquin::testing {

// Runs `body` in a forked child and returns the text it produced, or a description of
// how the child failed to produce one.
inline std::string runInChild(const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return "pipe failed";
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return "fork failed";
    }
    if (child == 0) {
        ::close(channel[0]);
        std::string report;
        try {
            report = body();
        } catch (const std::exception& error) {
            report = std::string("an exception escaped: ") + error.what();
        }
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t wrote = ::write(channel[1], report.data() + done, report.size() - done);
            if (wrote <= 0) {
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char chunk[4096];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;) {
        report.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        return "the child died of signal " + std::to_string(WTERMSIG(status)) + " after: " + report;
    }
    return report;
}

// The user and group ("nobody") that a test run as root drops to, so that the file
// permissions it checks hold for it as they do for an ordinary user.
inline constexpr uid_t unprivilegedId = 65534;

// How runAsUnprivileged's report starts when this machine has no identity to drop to (a
// user namespace without that id, say): the test cannot run here and says so.
inline constexpr std::string_view noUnprivilegedIdentity = "no unprivileged identity: ";

// True when the process holds no capability at all, so no permission is overridden.
inline bool holdsNoCapability() {
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "CapEff:") {
            std::string mask;
            status >> mask;
            return !mask.empty() && mask.find_first_not_of('0') == std::string::npos;
        }
    }
    return false;
}

// Gives up root for good; returns what went wrong, or nothing.
inline std::string dropRoot() {
    const auto failed = [](const char* call) {
        return std::string(noUnprivilegedIdentity) + call + ": " + std::strerror(errno);
    };
    if (::setgroups(0, nullptr) != 0) {
        return failed("setgroups");
    }
    if (::setgid(unprivilegedId) != 0) {
        return failed("setgid");
    }
    if (::setuid(unprivilegedId) != 0) {
        return failed("setuid");
    }
    // A drop that could be undone, or that kept a capability, would still override the
    // permissions under test.
    if (::setuid(0) == 0 || ::geteuid() == 0 || ::getegid() == 0 || !holdsNoCapability()) {
        return "root was not given up";
    }
    return "";
}

// Hands `folder` and all it holds to unprivilegedId, so that what a test made is the
// child's own, as an ordinary user's files are; returns what went wrong, or nothing. Modes
// stay as they are, except that a change of owner clears set-user-ID and set-group-ID bits.
inline std::string giveToUnprivileged(const std::filesystem::path& folder) {
    const auto give = [](const std::filesystem::path& path) {
        return ::lchown(path.c_str(), unprivilegedId, unprivilegedId) == 0;
    };
    std::error_code error;
    bool given = give(folder);
    for (std::filesystem::recursive_directory_iterator it(folder, error), end;
         given && !error && it != end; it.increment(error)) {
        given = give(it->path());
    }
    if (!given || error) {
        return std::string(noUnprivilegedIdentity) + "lchown under " + folder.string() + ": " +
               (given ? error.message() : std::strerror(errno));
    }
    return "";
}

// runInChild, as an ordinary user: a root test process hands `ownFolder` to
// unprivilegedId and drops to it in the child before `body` runs; any other runs `body`
// as itself.
inline std::string runAsUnprivileged(const std::filesystem::path& ownFolder,
                                     const std::function<std::string()>& body) {
    if (::geteuid() != 0) {
        return runInChild(body);
    }
    if (std::string failure = giveToUnprivileged(ownFolder); !failure.empty()) {
        return failure;
    }
    return runInChild([&]() -> std::string {
        if (std::string failure = dropRoot(); !failure.empty()) {
            return failure;
        }
        return body();
    });
}

}  // namespace vesquin::testing

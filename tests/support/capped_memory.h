#pragma once

// Running a piece of a test in a child process whose address space is capped, so that a
// large allocation fails there without touching the test process.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <string>

// AddressSanitizer reserves terabytes of address space, so a cap cannot work under it.
#if defined(__SANITIZE_ADDRESS__)
#define VESQUIN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESQUIN_UNDER_ASAN 1
#endif
#endif

namespace vesquin::testing {

inline constexpr const char* asanSkipReason =
    "AddressSanitizer reserves far more address space than the cap this test sets; the "
    "test runs in the builds without it";

// A field of /proc/self/status given in kB, in bytes.
inline std::uint64_t processStatusBytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == name) {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

// The process's current address space (VmSize), in bytes.
inline std::uint64_t addressSpaceInUse() {
    return processStatusBytes("VmSize:");
}

// The most memory the process has held resident so far (VmHWM), in bytes.
inline std::uint64_t peakResidentMemory() {
    return processStatusBytes("VmHWM:");
}

// Lowers the soft limit only, so the child could raise it again.
inline bool capAddressSpace(std::uint64_t bytes) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) {
        return false;
    }
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// Runs `body` in a forked child and returns the text it produced, or a description of
// how the child failed to produce one. The child never returns into the test framework.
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

}  // namespace vesquin::testing

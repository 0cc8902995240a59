#pragma once

// Running a piece of a test in a child process whose address space is capped, so that a
// large allocation fails there without touching the test process.

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "support/child_process.h"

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

}  // namespace vesquin::testing

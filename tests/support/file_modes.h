#pragma once

// Permission bits on POSIX systems: a umask set for one test, and a file's mode read back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace vesquin::testing {

class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

  private:
    mode_t previous_;
};

// The permission bits, set-user-ID and its kin included.
inline mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

}  // namespace vesquin::testing

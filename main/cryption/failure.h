#pragma once

// The one exception type of the core and the texts of system errors, at the bottom so
// that every module can use them.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesquin {

// Any failure that ends a job's operation. what() names what failed, on which file, and
// carries the system's message where there is one.
class JobFailure : public std::runtime_error {
  public:
    explicit JobFailure(const std::string& description, int errorNumber = 0);
    // errno of the failed system call, 0 when the failure is not a system error.
    int errorNumber() const noexcept { return errorNumber_; }

  private:
    int errorNumber_;
};

// The C library's message for an errno value, as the platform words it.
std::string systemMessage(int errorNumber);

// "[Errno 2] No such file or directory: '/data/missing.txt'"; the name is quoted as an
// item is, and left out when the failed call names no file (a write).
std::string errorText(int errorNumber, std::optional<std::string_view> fileName = std::nullopt);

}  // namespace vesquin

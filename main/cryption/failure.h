#pragma once

// The one exception type of the core and the texts of system errors, at the bottom so
// that every module can use them.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vesquin {

// Any failure that ends a job's operation. what() names what failed, on which file, and
// carries the system's message where there is one; code() holds errno in the generic
// category, 0 when the failure is not a system error.
class JobFailure : public std::system_error {
  public:
    explicit JobFailure(const std::string& description, int errorNumber = 0);
    const char* what() const noexcept override { return description_.what(); }
    int errorNumber() const noexcept { return code().value(); }

  private:
    std::runtime_error description_;  // copied without a throw, as an exception must be
};

// The C library's message for an errno value, as the platform words it.
std::string systemMessage(int errorNumber);

// "[Errno 2] No such file or directory: '/data/missing.txt'"; the name is quoted as an
// item is, and left out when the failed call names no file (a write).
std::string errorText(int errorNumber, std::optional<std::string_view> fileName = std::nullopt);

// "cannot <doing> <path>: <the system's message>", keeping errno.
JobFailure failureOf(std::string_view doing, std::string_view path, const std::system_error& error);

// Runs `step`; a system error it throws becomes the JobFailure "cannot <doing> <path>: ...".
template <class Step>
decltype(auto) failingAs(std::string_view doing, std::string_view path, Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const JobFailure&) {
        throw;
    } catch (const std::system_error& error) {
        throw failureOf(doing, path, error);
    }
}

}  // namespace vesquin

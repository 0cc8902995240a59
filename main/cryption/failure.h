#pragma once

// The one exception type of the core, at the bottom so that every module can throw it.

#include <stdexcept>
#include <string>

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

}  // namespace vesquin

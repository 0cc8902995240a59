#include "cryption/failure.h"

#include "cryption/quoting.h"

namespace vesquin {

JobFailure::JobFailure(const std::string& description, int errorNumber)
    : std::system_error(errorNumber, std::generic_category()), description_(description) {}

std::string errorText(int errorNumber, std::optional<std::string_view> fileName) {
    std::string text = "[Errno " + std::to_string(errorNumber) + "] " + systemMessage(errorNumber);
    if (fileName) {
        text += ": " + quoteItem(*fileName);
    }
    return text;
}

JobFailure failureOf(std::string_view doing, std::string_view path,
                     const std::system_error& error) {
    const int errorNumber = error.code().value();
    return JobFailure("cannot " + std::string(doing) + " " + std::string(path) + ": " +
                          systemMessage(errorNumber),
                      errorNumber);
}

}  // namespace vesquin

#include "main/cryption/failure.h"

#include "main/cryption/quoting.h"

namespace vesquin {

JobFailure::JobFailure(const std::string& description, int errorNumber)
    : std::runtime_error(description), errorNumber_(errorNumber) {}

std::string errorText(int errorNumber, std::optional<std::string_view> fileName) {
    std::string text = "[Errno " + std::to_string(errorNumber) + "] " + systemMessage(errorNumber);
    if (fileName)
        text += ": " + quoteItem(*fileName);
    return text;
}

}  // namespace vesquin

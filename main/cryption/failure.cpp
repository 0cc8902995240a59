#include "main/cryption/failure.h"

namespace vesquin {

JobFailure::JobFailure(const std::string& description, int errorNumber)
    : std::runtime_error(description), errorNumber_(errorNumber) {}

}  // namespace vesquin

// Apart from failure.cpp so that the file layer's own programs need no Unicode library.

#include "main/cryption/failure.h"
#include "main/cryption/quoting.h"

namespace vesquin {

std::string errorText(int errorNumber, std::optional<std::string_view> fileName) {
    std::string text = "[Errno " + std::to_string(errorNumber) + "] " + systemMessage(errorNumber);
    if (fileName)
        text += ": " + quoteItem(*fileName);
    return text;
}

}  // namespace vesquin

// Any bytes, taken as a path: the extension rule, the direction, the output path and the
// key-file path must agree with each other and never lose or invent a byte.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cryption/paths.h"
#include "fuzz_failure.h"

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view lastComponent(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool holdsOtherThanDots(std::string_view text) {
    return text.find_first_not_of('.') != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string_view component = lastComponent(path);

    const vesquin::SplitPath split = vesquin::splitExtension(path);
    const std::string_view extension = split.extension;
    if (split.stem + split.extension != path) {
        fail("stem + extension is not the path", path);
    }
    if (extension.empty()) {
        // Only a component without a dot, or with nothing but dots before its last one,
        // has no extension.
        const std::size_t dot = component.rfind('.');
        if (dot != std::string_view::npos && holdsOtherThanDots(component.substr(0, dot))) {
            fail("no extension found although the last component has one", path);
        }
    } else {
        if (extension.size() > component.size()) {
            fail("the extension reaches beyond the last component", path);
        }
        if (extension.front() != '.' || extension.find('.', 1) != std::string_view::npos) {
            fail("the extension is not the text from the last dot", path);
        }
        if (!holdsOtherThanDots(component.substr(0, component.size() - extension.size()))) {
            fail("an extension begins at a dot with only dots before it", path);
        }
    }

    const bool encrypted = vesquin::isEncryptedPath(path);
    if (encrypted != (extension == vesquin::encryptedExtension)) {
        fail("the direction disagrees with the extension", path);
    }
    const std::string output = vesquin::outputPathFor(path);
    if (output != (encrypted ? split.stem : path + std::string(vesquin::encryptedExtension))) {
        fail("the output path is not the path with \".qvl\" dropped or appended", path);
    }
    const std::string keyFile = vesquin::keyFilePathFor(path);
    if (!endsWith(keyFile, vesquin::keyFileSuffix) ||
        keyFile != split.stem + std::string(vesquin::keyFileSuffix)) {
        fail("the key-file path is not the stem followed by \"_key.txt\"", path);
    }

    // Encrypting and then decrypting the output gives back the name the user chose.
    if (!endsWith(path, vesquin::encryptedExtension) && holdsOtherThanDots(component)) {
        if (!vesquin::isEncryptedPath(output)) {
            fail("an encryption's output is not taken for an encrypted file", path);
        }
        if (vesquin::outputPathFor(output) != path) {
            fail("decrypting an encryption's output does not give back the path", path);
        }
    }
    return 0;
}

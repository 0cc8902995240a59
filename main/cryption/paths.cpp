#include "cryption/paths.h"

#include <algorithm>

namespace vesquin {

namespace {

// Where the last extension begins, the path's size when it has none.
std::size_t extensionStart(std::string_view path) {
    std::size_t componentStart = path.size();
    while (componentStart > 0 && path[componentStart - 1] != '/' &&
           path[componentStart - 1] != '\\') {
        --componentStart;
    }
    const std::string_view component = path.substr(componentStart);

    const std::size_t dot = component.rfind('.');
    // A dot preceded only by dots (".profile", "..", "...x") starts no extension.
    if (dot == std::string_view::npos ||
        component.substr(0, dot).find_first_not_of('.') == std::string_view::npos) {
        return path.size();
    }
    return componentStart + dot;
}

}  // namespace

SplitPath splitExtension(std::string_view path) {
    const std::size_t cut = extensionStart(path);
    return {std::string(path.substr(0, cut)), std::string(path.substr(cut))};
}

namespace {

bool isEncryptedExtension(std::string_view extension) {
    if (!namesIgnoreCase()) {
        return extension == encryptedExtension;
    }
    // The extension is ASCII, and no other character folds to its letters.
    return std::equal(extension.begin(), extension.end(), encryptedExtension.begin(),
                      encryptedExtension.end(), [](char given, char wanted) {
                          return given == wanted ||
                                 (given >= 'A' && given <= 'Z' && given - 'A' + 'a' == wanted);
                      });
}

}  // namespace

bool isEncryptedPath(std::string_view path) {
    return isEncryptedExtension(path.substr(extensionStart(path)));
}

std::string outputPathFor(std::string_view path) {
    SplitPath split = splitExtension(path);
    if (isEncryptedExtension(split.extension)) {
        return split.stem;
    }
    return std::string(path) + std::string(encryptedExtension);
}

std::string keyFilePathFor(std::string_view path) {
    return splitExtension(path).stem + std::string(keyFileSuffix);
}

}  // namespace vesquin

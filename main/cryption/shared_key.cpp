#include "main/cryption/shared_key.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

#include "main/cryption/files.h"
#include "main/cryption/paths.h"

namespace vesquin {

namespace {

// A key file that cannot be read may hold any key.
bool holdsAnotherKey(const std::string& keyFile, const std::string& newKey) {
    try {
        InputFile file(keyFile);
        std::uint8_t held[64];
        const std::size_t got = file.readBlock(held);
        return std::string_view(reinterpret_cast<const char*>(held), got) != newKey;
    } catch (const std::system_error& error) {
        return error.code().value() != ENOENT;
    }
}

// Whether `path` names the file known as `known` (spelled `knownPath`): what the file system
// says, since a folder may ignore letter case (hello_key.txt is Hello_key.txt there), with
// the spelling alone where the identity cannot be read.
bool namesSameFile(const std::string& path, const std::string& knownPath,
                   const std::optional<FileIdentity>& known) {
    return path == knownPath || (known && identityOf(path) == known);
}

}  // namespace

bool keyFileServesAnother(const std::string& input, const std::string& newKey) {
    const std::string keyFile = keyFilePathFor(input);
    if (!holdsAnotherKey(keyFile, newKey))
        return false;
    const std::optional<FileIdentity> key = identityOf(keyFile);
    const std::string folder = input.substr(0, input.find_last_of("/\\") + 1);
    const std::string ownOutput = outputPathFor(input);
    const std::optional<FileIdentity> own = identityOf(ownOutput);
    try {
        for (const std::string& name : namesInFolder(folder)) {
            const std::string encrypted = folder + name;
            if (isEncryptedPath(encrypted) && !namesSameFile(encrypted, ownOutput, own) &&
                namesSameFile(keyFilePathFor(outputPathFor(encrypted)), keyFile, key))
                return true;
        }
    } catch (const std::system_error&) {
        // A folder that cannot be listed shows no other file; the replacement goes on.
    }
    return false;
}

}  // namespace vesquin

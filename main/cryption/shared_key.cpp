#include "cryption/shared_key.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "cryption/files/files.h"
#include "cryption/paths.h"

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

std::string folderOf(const std::string& path) {
    return path.substr(0, path.find_last_of("/\\") + 1);
}

}  // namespace

bool keyFileServesAnother(const std::string& input, const std::string& newKey) {
    return KeyFileIndex().servesAnother(input, newKey);
}

bool KeyFileIndex::servesAnother(const std::string& input, const std::string& newKey) {
    const std::string keyFile = keyFilePathFor(input);
    // Most encryptions make a key file where there was none: nothing to read or list.
    if (!nameInUse(keyFile) || !holdsAnotherKey(keyFile, newKey)) {
        return false;
    }
    list(folderOf(input));
    const std::string ownOutput = outputPathFor(input);
    const std::optional<FileIdentity> own = identityOf(ownOutput);
    const auto another = [&](const std::string& encrypted) {
        return !namesSameFile(encrypted, ownOutput, own);
    };
    for (auto [at, end] = bySpelling_.equal_range(keyFile); at != end; ++at) {
        if (another(at->second)) {
            return true;
        }
    }
    if (const std::optional<FileIdentity> key = identityOf(keyFile)) {
        for (auto [at, end] = byIdentity_.equal_range({key->volume, key->file}); at != end; ++at) {
            if (another(at->second)) {
                return true;
            }
        }
    }
    return false;
}

// A folder that cannot be listed shows no other file; the replacement goes on.
void KeyFileIndex::list(const std::string& folder) {
    if (listed_ == folder) {
        return;
    }
    listed_ = folder;
    bySpelling_.clear();
    byIdentity_.clear();
    try {
        for (const std::string& name : namesInFolder(folder)) {
            if (isEncryptedPath(name)) {
                index(folder + name);
            }
        }
    } catch (const std::system_error&) {
        bySpelling_.clear();
        byIdentity_.clear();
    }
}

void KeyFileIndex::added(const std::string& encrypted) {
    if (listed_ == folderOf(encrypted)) {
        index(encrypted);
    }
}

void KeyFileIndex::index(const std::string& encrypted) {
    const std::string keyFile = keyFilePathFor(outputPathFor(encrypted));
    bySpelling_.emplace(keyFile, encrypted);
    if (const std::optional<FileIdentity> key = identityOf(keyFile)) {
        byIdentity_.emplace(Identity{key->volume, key->file}, encrypted);
    }
}

}  // namespace vesquin

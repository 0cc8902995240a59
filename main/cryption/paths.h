#pragma once

#include <string>
#include <string_view>

namespace vesquin {

inline constexpr std::string_view encryptedExtension = ".qvl";
inline constexpr std::string_view keyFileSuffix = "_key.txt";

// A path cut before its last extension: stem + extension == the path. The extension is
// found in the last component ('/' and '\' both separate) from its last '.', provided a
// character other than '.' stands before that dot within the component; else it is empty.
struct SplitPath {
    std::string stem;
    std::string extension;  // with its dot, or empty
};

SplitPath splitExtension(std::string_view path);
// True when the last extension is ".qvl": exactly, or in any letter case where the system's
// names ignore case.
bool isEncryptedPath(std::string_view path);

// Which files of a folder a listing keeps, by name; folders are always kept. None: every one.
using NameFilter = bool (*)(std::string_view name);
// Whether the system's file names ignore letter case, so that "UP.TXT.QVL" is an encrypted
// file too: true on Windows, whose file system and file types do not tell the cases apart;
// false on POSIX systems. The file layer's platform half answers.
bool namesIgnoreCase();
// Decryption drops ".qvl"; encryption appends it.
std::string outputPathFor(std::string_view path);
// The stem followed by "_key.txt".
std::string keyFilePathFor(std::string_view path);

}  // namespace vesquin

#pragma once

// Paths cross the core's API as UTF-8; std::filesystem reads a narrow string in the system's
// code page on Windows, so a name outside it would name another file or none. A char8_t
// string is UTF-8 everywhere.

#include <filesystem>
#include <string>

namespace vesquin {

inline std::filesystem::path utf8Path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace vesquin

#include "support/test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vesquin::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir()
    : path_(makeTemporaryFolder()), previousWorkingDirectory_(fs::current_path()) {
    fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    fs::current_path(previousWorkingDirectory_, ignored);
    // Tests may leave read-only folders behind, and on Windows a read-only file cannot be
    // removed either; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        const auto perms =
            it->is_directory(ignored) ? fs::perms::owner_all : fs::perms::owner_write;
        fs::permissions(it->path(), perms, fs::perm_options::add, ignored);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

TmpfsMount::TmpfsMount(TmpfsMount&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string quotedPath(std::string path) {
    for (std::size_t at = 0; (at = path.find('\\', at)) != std::string::npos; at += 2) {
        path.insert(at, 1, '\\');
    }
    return path;
}

std::set<std::string> listFolder(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string referenceTransform(std::string_view bytes, std::string_view keyDigits,
                               std::uint64_t offset) {
    std::string out(bytes);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t at = offset + i;
        if (at % 4 == 0) {
            out[i] = static_cast<char>(out[i] ^ (keyDigits[at % keyDigits.size()] - '0'));
        }
    }
    return out;
}

std::tm fixedTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    time.tm_isdst = -1;
    return time;
}

LocalClock fixedClock(std::tm time) {
    return [time] { return time; };
}

}  // namespace vesquin::testing

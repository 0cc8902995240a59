#include "tests/support/test_support.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vesquin::testing {

namespace fs = std::filesystem;

namespace {

fs::path makeTemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "vesquin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

}  // namespace

ScratchDir::ScratchDir()
    : path_(makeTemporaryFolder()), previousWorkingDirectory_(fs::current_path()) {
    fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    fs::current_path(previousWorkingDirectory_, ignored);
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::optional<TmpfsMount> TmpfsMount::create(std::size_t bytes) {
    if (geteuid() != 0) {
        return std::nullopt;
    }
    fs::path folder = makeTemporaryFolder();
    std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        std::error_code ignored;
        fs::remove(folder, ignored);
        return std::nullopt;
    }
    return TmpfsMount(std::move(folder));
}

TmpfsMount::TmpfsMount(TmpfsMount&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TmpfsMount::~TmpfsMount() {
    if (path_.empty()) {
        return;
    }
    umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove(path_, ignored);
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
        if (at % 4 == 0)
            out[i] = static_cast<char>(out[i] ^ (keyDigits[at % keyDigits.size()] - '0'));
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

// The parts of the test support that need POSIX calls.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "support/test_support.h"

namespace vesquin::testing {

namespace fs = std::filesystem;

fs::path makeTemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "vesquin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

std::vector<std::string> othersWithAccess(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "stat " + path.string());
    }
    std::vector<std::string> others;
    if (status.st_mode & S_IRWXG) {
        others.emplace_back("group");
    }
    if (status.st_mode & S_IRWXO) {
        others.emplace_back("others");
    }
    return others;
}

void makePrivate(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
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

TmpfsMount::~TmpfsMount() {
    if (path_.empty()) {
        return;
    }
    umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove(path_, ignored);
}

}  // namespace vesquin::testing

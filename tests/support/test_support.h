#pragma once

// Helpers shared by the tests: scratch folders that clean themselves, small tmpfs mounts
// for a real full disk, whole-file reads and writes, and a fixed clock.

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cryption/clock.h"

namespace vesquin::testing {

// A new, empty folder under the system's temporary folder; the caller removes it.
std::filesystem::path makeTemporaryFolder();

// A fresh folder under the system's temporary folder, removed with all it holds.
// While it lives the process's working directory is this folder, so "log.txt" lands here.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
    std::filesystem::path previousWorkingDirectory_;
};

// The errno of opening or appending to a folder as if it were a file: POSIX says it is a
// folder, Windows only denies access.
#ifdef _WIN32
inline constexpr int folderAsFileError = EACCES;
#else
inline constexpr int folderAsFileError = EISDIR;
#endif

// Who besides the file's owner may open it: on POSIX "group" and "others" when their mode
// bits allow anything; on Windows the accounts that its access list lets in, other than the
// process's user and the system itself.
std::vector<std::string> othersWithAccess(const std::filesystem::path& path);
// Lets no one but its owner open the file: mode 0600, or a protected access list that
// names only the process's user.
void makePrivate(const std::filesystem::path& path);

// A tmpfs of `bytes` mounted on a fresh folder, unmounted and removed on destruction.
// Mounting needs root on Linux; create() returns nothing when it is not possible here, and
// always on Windows.
class TmpfsMount {
  public:
    static std::optional<TmpfsMount> create(std::size_t bytes);
    TmpfsMount(TmpfsMount&& other) noexcept;
    TmpfsMount& operator=(TmpfsMount&&) = delete;
    ~TmpfsMount();

    const std::filesystem::path& path() const noexcept { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

  private:
    explicit TmpfsMount(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);
// A path as quoted in the activity log and in error texts, which escape each backslash:
// unchanged on POSIX, every separator doubled in a Windows path.
std::string quotedPath(std::string path);

// The names in a folder, to check that a failure left nothing behind.
std::set<std::string> listFolder(const std::filesystem::path& folder);

// The byte rule spelled out one byte at a time, as a reference for the fast transform:
// every fourth byte, from the first, XORed with the key digit at its position modulo the
// key's length. `keyDigits` holds ASCII digits; `bytes` are the file's from `offset` on.
std::string referenceTransform(std::string_view bytes, std::string_view keyDigits,
                               std::uint64_t offset = 0);

// What a job makes of fixedTime() with its defaults.
inline constexpr const char* fixedTimeKey = "20240131091500";
inline constexpr const char* fixedLogTime = "2024-01-31 09:15:00";

// 2024-01-31 09:15:00 unless told otherwise.
std::tm fixedTime(int year = 2024, int month = 1, int day = 31, int hour = 9, int minute = 15,
                  int second = 0);
LocalClock fixedClock(std::tm time = fixedTime());

}  // namespace vesquin::testing

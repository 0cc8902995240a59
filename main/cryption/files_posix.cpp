// The file primitives over POSIX system calls.

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "main/cryption/failure.h"
#include "main/cryption/files_platform.h"

namespace vesquin {

namespace platform {

namespace {

// Linux moves at most about 2 GiB per read() or write() call.
constexpr std::size_t maxTransfer = std::size_t{1} << 30;

// Reads errno before building the message can change it.
[[noreturn]] void throwErrno(const char* operation, const std::string& file) {
    const int errorNumber = errno;
    throwSystemError(errorNumber, std::string(operation) + " " + file);
}

int fd(Handle handle) {
    return static_cast<int>(handle);
}

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
    int result;
    do {
        result = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (result < 0 && errno == EINTR);
    return result;
}

// The permission bits of an existing regular file, which a replacement may not widen.
std::optional<mode_t> existingFileMode(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return status.st_mode & 0777;
}

std::string folderOf(const std::string& path) {
    const std::size_t start = nameStart(path);
    return start == 0 ? std::string(".") : path.substr(0, start);
}

mode_t creationMode(FileAccess access, std::uint32_t limit) {
    return access == FileAccess::ownerOnly ? 0600 : 0666 & static_cast<mode_t>(limit);
}

// The umask has narrowed the new file already; a file it replaces narrows it further, and
// set-user-ID and its kin are never carried over from the file it replaces.
void narrowToTarget(int handle, const std::string& target, FileAccess access) {
    const std::optional<mode_t> existing = existingFileMode(target);
    if (access == FileAccess::ownerOnly || !existing)
        return;
    struct stat created {};
    if (::fstat(handle, &created) != 0)
        throwErrno("keep the permissions of", target);
    if (::fchmod(handle, *existing & created.st_mode & 0777) != 0)
        throwErrno("keep the permissions of", target);
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

struct stat statusOf(Handle handle, const std::string& path) {
    struct stat status {};
    if (::fstat(fd(handle), &status) != 0)
        throwErrno("stat", path);
    return status;
}

}  // namespace

Handle openForReading(const std::string& path) {
    // O_NOCTTY: a terminal given as input must not become the program's own.
    const int handle = openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (handle < 0)
        throwErrno("open", path);
    return handle;
}

FileKind kindOf(Handle handle, const std::string& path) {
    const struct stat status = statusOf(handle, path);
    if (S_ISREG(status.st_mode))
        return FileKind::regular;
    return S_ISDIR(status.st_mode) ? FileKind::folder : FileKind::other;
}

void allowWaiting(Handle handle, const std::string& path) {
    const int flags = ::fcntl(fd(handle), F_GETFL);
    if (flags < 0 || ::fcntl(fd(handle), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throwErrno("open", path);
}

std::uint64_t sizeOf(Handle handle, const std::string& path) {
    const struct stat status = statusOf(handle, path);
    return status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
}

std::size_t readSome(Handle handle, std::span<std::uint8_t> into, const std::string& path) {
    for (;;) {
        const ssize_t got = ::read(fd(handle), into.data(), std::min(into.size(), maxTransfer));
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throwErrno("read", path);
    }
}

std::size_t writeSome(Handle handle, std::span<const std::uint8_t> bytes, const std::string& path) {
    for (;;) {
        const ssize_t written =
            ::write(fd(handle), bytes.data(), std::min(bytes.size(), maxTransfer));
        if (written > 0)
            return static_cast<std::size_t>(written);
        // A regular file never takes nothing; a device that does would loop forever.
        if (written == 0)
            throwSystemError(EIO, "write " + path);
        if (errno != EINTR)
            throwErrno("write", path);
    }
}

// Not retried on EINTR: Linux has released the descriptor by then, and a retry could
// close one that another part of the program has just opened.
void closeChecked(Handle handle, const char* operation, const std::string& path) {
    if (::close(fd(handle)) != 0)
        throwErrno(operation, path);
}

void closeQuietly(Handle handle) noexcept {
    ::close(fd(handle));
}

void checkReplaceable(const std::string& target) {
    if (isFolder(target))
        throwSystemError(EISDIR, "create " + target);
    // Replacing by rename would get past a file its owner made read-only; writing over
    // it in place would not, and neither may we.
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0)
        throwErrno("create", target);
    const std::string folder = folderOf(target);
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax > 0 && target.size() - nameStart(target) > static_cast<std::size_t>(nameMax))
        throwSystemError(ENAMETOOLONG, "create " + target);
    // In a folder such as /tmp only a file's owner may rename over it.
    struct stat folderStatus {};
    struct stat targetStatus {};
    const uid_t user = ::geteuid();
    if (user != 0 && ::stat(folder.c_str(), &folderStatus) == 0 &&
        (folderStatus.st_mode & S_ISVTX) && folderStatus.st_uid != user &&
        ::lstat(target.c_str(), &targetStatus) == 0 && targetStatus.st_uid != user)
        throwSystemError(EPERM, "create " + target);
}

std::size_t nameStart(const std::string& path) {
    return path.rfind('/') + 1;  // 0 when there is no folder
}

std::uint32_t permissionsOf(Handle handle, const std::string& path) {
    return statusOf(handle, path).st_mode & 07777;
}

// O_TMPFILE is Linux's; elsewhere, and on file systems without it, the caller falls back
// to a named temporary file.
Handle createUnnamed(const std::string& target, FileAccess access, std::uint32_t limit) {
#ifdef O_TMPFILE
    const int handle =
        openRetrying(folderOf(target), O_TMPFILE | O_WRONLY, creationMode(access, limit));
    if (handle < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return noHandle;
        throwErrno("create a temporary file for", target);
    }
    try {
        narrowToTarget(handle, target, access);
    } catch (...) {
        ::close(handle);
        throw;
    }
    return handle;
#else
    (void)target;
    (void)access;
    (void)limit;
    return noHandle;
#endif
}

Handle createExclusive(const std::string& candidate, const std::string& target, FileAccess access,
                       std::uint32_t limit) {
    const int handle =
        openRetrying(candidate, O_WRONLY | O_CREAT | O_EXCL, creationMode(access, limit));
    if (handle < 0) {
        if (errno == EEXIST)
            return noHandle;
        throwErrno("create a temporary file for", target);
    }
    try {
        narrowToTarget(handle, target, access);
    } catch (...) {
        ::close(handle);
        ::unlink(candidate.c_str());
        throw;
    }
    return handle;
}

// Through /proc, which needs no privilege; AT_EMPTY_PATH, which needs one, where /proc
// is not mounted.
bool linkUnnamed(Handle handle, const std::string& name, const std::string& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd(handle));
    int result = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
    if (result != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
        result = ::linkat(fd(handle), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
#endif
    if (result == 0)
        return true;
    if (errno == EEXIST)
        return false;
    throwErrno("name the temporary file for", target);
}

void finishWriting(Handle, const std::string&) {}

void flushToDisk(Handle handle, const std::string& target) {
    int result;
    do {
        result = ::fsync(fd(handle));
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throwErrno("write", target);
}

void moveOver(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throwErrno("replace", to);
}

// Some file systems cannot flush a folder (EINVAL); their names are as safe as they get.
void flushFolderOf(const std::string& path) {
    const std::string folder = folderOf(path);
    const int handle = openRetrying(folder, O_RDONLY | O_DIRECTORY);
    if (handle < 0 && errno == EACCES)
        return;  // a folder its user may write but not read cannot be flushed by them
    if (handle < 0)
        throwErrno("flush the folder of", path);
    int result;
    do {
        result = ::fsync(handle);
    } while (result != 0 && errno == EINTR);
    const int error = errno;
    ::close(handle);
    if (result != 0 && error != EINVAL)
        throwSystemError(error, "flush the folder of " + path);
}

void removeQuietly(const std::string& path) noexcept {
    ::unlink(path.c_str());
}

std::vector<std::string> namesIn(const std::string& folder) {
    DIR* const stream = ::opendir(folder.c_str());
    if (stream == nullptr)
        throwErrno("list", folder);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(stream);
    if (error != 0)
        throwSystemError(error, "list " + folder);
    return names;
}

// O_NONBLOCK: a FIFO named like the log must not wait for a reader.
Handle openForAppending(const std::string& path) {
    const int handle =
        openRetrying(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
    if (handle < 0)
        throwErrno("open", path);
    struct stat status {};
    const int error = ::fstat(handle, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : ENXIO;
    if (error != 0) {
        ::close(handle);
        throwSystemError(error, "open " + path);
    }
    return handle;
}

void truncateTo(Handle handle, const std::string& path, std::uint64_t size) {
    if (::ftruncate(fd(handle), static_cast<off_t>(size)) != 0)
        throwErrno("truncate", path);
}

std::string inSystemEncoding(const std::string&, std::string_view utf8Text) {
    return std::string(utf8Text);
}

}  // namespace platform

// The C locale's words whatever the user's locale, which a window toolkit sets from the
// environment: the log is read by tools, and its texts must not change with the user.
std::string systemMessage(int errorNumber) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (cLocale == locale_t{})
        return std::generic_category().message(errorNumber);
    return ::strerror_l(errorNumber, cLocale);
}

}  // namespace vesquin

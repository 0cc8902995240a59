// The file primitives over POSIX system calls.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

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

// The permission bits of an existing regular file, so a replacement keeps them.
std::optional<mode_t> existingFileMode(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return status.st_mode & 07777;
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
}

std::size_t nameStart(const std::string& path) {
    return path.rfind('/') + 1;  // 0 when there is no folder
}

Handle createExclusive(const std::string& candidate, const std::string& target, FileAccess access) {
    const mode_t mode = access == FileAccess::ownerOnly ? 0600 : 0666;
    const int handle = openRetrying(candidate, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (handle < 0) {
        if (errno == EEXIST)
            return noHandle;
        throwErrno("create a temporary file for", target);
    }
    const std::optional<mode_t> kept = existingFileMode(target);
    if (access == FileAccess::everyone && kept && ::fchmod(handle, *kept) != 0) {
        const int error = errno;
        ::close(handle);
        ::unlink(candidate.c_str());
        throwSystemError(error, "keep the permissions of " + target);
    }
    return handle;
}

void finishWriting(Handle, const std::string&) {}

void moveOver(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throwErrno("replace", to);
}

void removeQuietly(const std::string& path) noexcept {
    ::unlink(path.c_str());
}

Handle openForAppending(const std::string& path) {
    const int handle = openRetrying(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (handle < 0)
        throwErrno("open", path);
    return handle;
}

std::string inSystemEncoding(const std::string&, std::string_view utf8Text) {
    return std::string(utf8Text);
}

}  // namespace platform

std::string systemMessage(int errorNumber) {
    // Unlike strerror_r, whose GNU and XSI forms differ, this is the same everywhere.
    return std::generic_category().message(errorNumber);
}

}  // namespace vesquin

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <system_error>

#include "main/cryption/files.h"

namespace vesquin {

namespace {

// Linux moves at most about 2 GiB per read() or write() call.
constexpr std::size_t maxTransfer = std::size_t{1} << 30;
constexpr int noHandle = -1;

[[noreturn]] void throwSystemError(int errorNumber, const std::string& what) {
    throw std::system_error(errorNumber, std::generic_category(), what);
}

// Reads errno before building the message can change it.
[[noreturn]] void throwErrno(const char* operation, const std::string& file) {
    const int errorNumber = errno;
    throwSystemError(errorNumber, std::string(operation) + " " + file);
}

int fd(std::intptr_t handle) {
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

void writeAll(int handle, std::span<const std::uint8_t> bytes, const std::string& file) {
    while (!bytes.empty()) {
        const std::size_t chunk = std::min(bytes.size(), maxTransfer);
        const ssize_t written = ::write(handle, bytes.data(), chunk);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("write", file);
        }
        // A regular file never takes nothing; a device that does would loop forever.
        if (written == 0)
            throwSystemError(EIO, "write " + file);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

// Not retried on EINTR: Linux has released the descriptor by then, and a retry could
// close one that another part of the program has just opened. The error still counts,
// since data may not have reached the file.
void closeChecked(int handle, const char* operation, const std::string& file) {
    if (::close(handle) != 0)
        throwErrno(operation, file);
}

// Returns 0 at end of file.
std::size_t readSome(int handle, std::span<std::uint8_t> into, const std::string& file) {
    for (;;) {
        const ssize_t got = ::read(handle, into.data(), std::min(into.size(), maxTransfer));
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throwErrno("read", file);
    }
}

std::size_t expectedSize(int handle, const std::string& path) {
    struct stat status {};
    if (::fstat(handle, &status) != 0)
        throwErrno("stat", path);
    if (status.st_size < 0)
        return 0;
    if (static_cast<std::uintmax_t>(status.st_size) > std::numeric_limits<std::size_t>::max()) {
        throw std::bad_alloc();
    }
    return static_cast<std::size_t>(status.st_size);
}

}  // namespace

InputFile::InputFile(const std::string& path) : handle_(noHandle), path_(path) {
    const int handle = openRetrying(path, O_RDONLY);
    if (handle < 0)
        throwErrno("open", path);
    struct stat status {};
    const int statError = ::fstat(handle, &status) == 0 ? 0 : errno;
    if (statError != 0 || S_ISDIR(status.st_mode)) {
        ::close(handle);
        throwSystemError(statError != 0 ? statError : EISDIR, "open " + path);
    }
    handle_ = handle;
}

InputFile::~InputFile() {
    ::close(fd(handle_));
}

Buffer InputFile::readAll() {
    const int handle = fd(handle_);
    return readToEnd(expectedSize(handle, path_),
                     [&](std::span<std::uint8_t> into) { return readSome(handle, into, path_); });
}

ReplacementFile::ReplacementFile(const std::string& target, FileAccess access)
    : target_(target), handle_(noHandle) {
    if (isFolder(target))
        throwSystemError(EISDIR, "create " + target);
    // Replacing by rename would get past a file its owner made read-only; writing over
    // it in place would not, and neither may we.
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0)
        throwErrno("create", target);
    const mode_t mode = access == FileAccess::ownerOnly ? 0600 : 0666;
    const std::size_t nameStart = target.rfind('/') + 1;  // 0 when there is no folder
    for (int attempt = 0; attempt < temporaryPathAttempts; ++attempt) {
        std::string candidate = temporaryPathFor(target, nameStart);
        const int handle = openRetrying(candidate, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (handle >= 0) {
            handle_ = handle;
            temporary_ = std::move(candidate);
            keepModeOfTarget(access);
            return;
        }
        if (errno != EEXIST)
            throwErrno("create a temporary file for", target);
    }
    throwSystemError(EEXIST, "create a temporary file for " + target);
}

void ReplacementFile::keepModeOfTarget(FileAccess access) {
    const std::optional<mode_t> mode = existingFileMode(target_);
    if (access == FileAccess::everyone && mode && ::fchmod(fd(handle_), *mode) != 0) {
        const int error = errno;
        discard();
        throwSystemError(error, "keep the permissions of " + target_);
    }
}

ReplacementFile::~ReplacementFile() {
    discard();
}

void ReplacementFile::write(std::span<const std::uint8_t> bytes) {
    writeAll(fd(handle_), bytes, target_);
}

void ReplacementFile::commit() {
    const int handle = fd(handle_);
    handle_ = noHandle;
    try {
        closeChecked(handle, "write", target_);
        if (::rename(temporary_.c_str(), target_.c_str()) != 0)
            throwErrno("replace", target_);
    } catch (...) {
        discard();
        throw;
    }
    temporary_.clear();
}

void ReplacementFile::discard() noexcept {
    if (handle_ != noHandle) {
        ::close(fd(handle_));
        handle_ = noHandle;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

void appendText(const std::string& path, std::string_view utf8Text) {
    const int handle = openRetrying(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (handle < 0)
        throwErrno("open", path);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(utf8Text.data()), utf8Text.size());
    try {
        writeAll(handle, bytes, path);
    } catch (...) {
        ::close(handle);
        throw;
    }
    closeChecked(handle, "close", path);
}

std::string systemMessage(int errorNumber) {
    // Unlike strerror_r, whose GNU and XSI forms differ, this is the same everywhere.
    return std::generic_category().message(errorNumber);
}

}  // namespace vesquin

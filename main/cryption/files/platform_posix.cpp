// The file primitives over POSIX system calls.

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cryption/failure.h"
#include "cryption/files/platform.h"
#include "cryption/paths.h"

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

struct stat statOf(Handle handle, const std::string& path) {
    struct stat status {};
    if (::fstat(fd(handle), &status) != 0) {
        throwErrno("stat", path);
    }
    return status;
}

}  // namespace

FileHandle openForReading(const std::string& path) {
    // O_NOCTTY: a terminal given as input must not become the program's own.
    const int handle = openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (handle < 0) {
        throwErrno("open", path);
    }
    return FileHandle(handle);
}

FileStatus statusOf(Handle handle, const std::string& path) {
    const struct stat status = statOf(handle, path);
    return FileStatus{.kind = S_ISREG(status.st_mode)   ? FileKind::regular
                              : S_ISDIR(status.st_mode) ? FileKind::folder
                                                        : FileKind::other,
                      .size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size),
                      .identity = FileIdentity{.volume = static_cast<std::uint64_t>(status.st_dev),
                                               .file = static_cast<std::uint64_t>(status.st_ino)},
                      .mode = static_cast<unsigned>(status.st_mode & 07777),
                      .group = static_cast<std::uint64_t>(status.st_gid)};
}

std::uint64_t sizeOf(Handle handle, const std::string& path) {
    const struct stat status = statOf(handle, path);
    return status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
}

std::size_t readSome(Handle handle, std::span<std::uint8_t> into, const std::string& path) {
    for (;;) {
        const ssize_t got = ::read(fd(handle), into.data(), std::min(into.size(), maxTransfer));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throwErrno("read", path);
        }
    }
}

std::size_t writeSome(Handle handle, std::span<const std::uint8_t> bytes, const std::string& path) {
    for (;;) {
        const ssize_t written =
            ::write(fd(handle), bytes.data(), std::min(bytes.size(), maxTransfer));
        if (written > 0) {
            return static_cast<std::size_t>(written);
        }
        // A regular file never takes nothing; a device that does would loop forever.
        if (written == 0) {
            throwSystemError(EIO, "write " + path);
        }
        if (errno != EINTR) {
            throwErrno("write", path);
        }
    }
}

// Not retried on EINTR: Linux has released the descriptor by then, and a retry could
// close one that another part of the program has just opened.
void closeChecked(Handle handle, const char* operation, const std::string& path) {
    if (::close(fd(handle)) != 0) {
        throwErrno(operation, path);
    }
}

void closeQuietly(Handle handle) noexcept {
    ::close(fd(handle));
}

std::size_t nameStart(const std::string& path) {
    return path.rfind('/') + 1;  // 0 when there is no folder
}

namespace {

std::vector<FolderEntry> entriesOf(DIR* stream, const std::string& folder, NameFilter wanted) {
    std::vector<FolderEntry> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(::dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_LNK;
            }
        }
        if (type == DT_DIR || wanted == nullptr || wanted(name)) {
            entries.push_back({.name = std::string(name),
                               .kind = type == DT_REG   ? FileKind::regular
                                       : type == DT_DIR ? FileKind::folder
                                                        : FileKind::other});
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(stream);
    if (error != 0) {
        throwSystemError(error, "list " + folder);
    }
    return entries;
}

}  // namespace

std::vector<FolderEntry> entriesIn(const std::string& folder, NameFilter wanted) {
    DIR* const stream = ::opendir(folder.c_str());
    if (stream == nullptr) {
        throwErrno("list", folder);
    }
    return entriesOf(stream, folder, wanted);
}

FileHandle openWalked(const std::string& path) {
    FileHandle folder(openRetrying(path, O_RDONLY | O_DIRECTORY));
    if (!folder) {
        throwErrno("list", path);
    }
    return folder;
}

FileHandle openWalked(const FileHandle& parent, const std::string& name, const std::string& path) {
    int handle;
    do {
        handle = ::openat(fd(parent.native()), name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        throwErrno("list", path);
    }
    return FileHandle(handle);
}

// The stream takes a descriptor of its own, closed with it; the folder's stays open.
std::vector<FolderEntry> entriesIn(const FileHandle& folder, const std::string& path,
                                   NameFilter wanted) {
    const int own = ::fcntl(fd(folder.native()), F_DUPFD_CLOEXEC, 0);
    DIR* const stream = own < 0 ? nullptr : ::fdopendir(own);
    if (stream == nullptr) {
        const int error = errno;
        if (own >= 0) {
            ::close(own);
        }
        throwSystemError(error, "list " + path);
    }
    return entriesOf(stream, path, wanted);
}

// O_NONBLOCK: a FIFO named like the log must not wait for a reader.
FileHandle openForAppending(const std::string& path) {
    FileHandle file(
        openRetrying(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666));
    if (!file) {
        throwErrno("open", path);
    }
    if (!S_ISREG(statOf(file.native(), path).st_mode)) {
        throwSystemError(ENXIO, "open " + path);
    }
    return file;
}

void checkRoomToAppend(Handle handle, const std::string& path, std::uint64_t bytes) {
    const struct stat status = statOf(handle, path);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size + bytes > limit.rlim_cur) {
        throwSystemError(EFBIG, "append to " + path);
    }
    // What the file holds allocated past its end takes a short record on a full disk.
    const std::uint64_t allocated = static_cast<std::uint64_t>(status.st_blocks) * 512;
    const std::uint64_t slack = allocated > size ? allocated - size : 0;
    struct statvfs room {};
    if (bytes > slack && ::fstatvfs(fd(handle), &room) == 0) {
        const std::uint64_t blocks = ::geteuid() == 0 ? room.f_bfree : room.f_bavail;
        if (blocks * room.f_frsize < bytes - slack) {
            throwSystemError(ENOSPC, "append to " + path);
        }
    }
}

void truncateTo(Handle handle, const std::string& path, std::uint64_t size) {
    if (::ftruncate(fd(handle), static_cast<off_t>(size)) != 0) {
        throwErrno("truncate", path);
    }
}

std::string inSystemEncoding(const std::string&, std::string_view utf8Text) {
    return std::string(utf8Text);
}

namespace {

int openAtRetrying(const Folder& folder, const std::string& name, int flags, mode_t mode = 0) {
    int result;
    do {
        result = ::openat(fd(folder.handle.native()), name.c_str(), flags | O_CLOEXEC, mode);
    } while (result < 0 && errno == EINTR);
    return result;
}

int retried(int (*call)(int), int handle) {
    int result;
    do {
        result = call(handle);
    } while (result != 0 && errno == EINTR);
    return result;
}

// What a file made from `source` in place of the file at `name` may be at most: its
// permission bits, and whether its group must get none for want of the source's group.
struct Bounds {
    mode_t mode = 0666;
    std::optional<gid_t> group;  // the source's, which the new file takes
    bool groupDiffers = false;   // the file it replaces has another group
    mode_t mask = 022;           // the umask, as its folder was opened
};

Bounds boundsFor(const Folder& folder, const std::string& name, const NewFile& how) {
    Bounds bounds;
    bounds.mask = static_cast<mode_t>(folder.creationMask);
    if (how.access == FileAccess::ownerOnly) {
        bounds.mode = 0600;
        return bounds;
    }
    if (how.sourceStatus) {
        bounds.mode &= how.sourceStatus->mode;
        bounds.group = static_cast<gid_t>(how.sourceStatus->group);
    }
    struct stat existing {};
    if (how.replacing &&
        ::fstatat(fd(folder.handle.native()), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(existing.st_mode)) {
        bounds.mode &= existing.st_mode;
        bounds.groupDiffers = bounds.group && existing.st_gid != *bounds.group;
    }
    return bounds;
}

// The process's umask, read in the one way the system offers, setting it: a file another
// thread creates meanwhile is narrower, never wider.
mode_t creationMask() {
    const mode_t held = ::umask(077);
    ::umask(held);
    return held;
}

// A new file would take the folder's group or the user's: it takes its source's, or where
// that is not allowed no group access at all; then it gets its final mode, the umask applied.
void settle(const FileHandle& file, const Bounds& bounds, const std::string& target) {
    const int handle = fd(file.native());
    const struct stat created = statOf(file.native(), target);
    bool groupAllowed = !bounds.groupDiffers;
    if (bounds.group && created.st_gid != *bounds.group &&
        ::fchown(handle, static_cast<uid_t>(-1), *bounds.group) != 0) {
        if (errno != EPERM) {
            throwErrno("keep the group of", target);
        }
        groupAllowed = false;
    }
    mode_t mode = bounds.mode & ~bounds.mask & 0777;
    if (!groupAllowed) {
        mode &= ~mode_t{070};
    }
    if (mode != (created.st_mode & 07777) && ::fchmod(handle, mode) != 0) {
        throwErrno("keep the permissions of", target);
    }
}

// A secret is made 0600 and the system only ever narrows that: it needs no group and no mode.
void settleUnlessSecret(const FileHandle& file, const NewFile& how, const Bounds& bounds,
                        const std::string& target) {
    if (how.access != FileAccess::ownerOnly) {
        settle(file, bounds, target);
    }
}

// Linux before 6.10 allows this only with CAP_DAC_READ_SEARCH, and answers ENOENT without.
int linkDescriptor(int file, int folder, const std::string& name) {
#ifdef AT_EMPTY_PATH
    return ::linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH);
#else
    (void)file, (void)folder, (void)name;
    errno = ENOENT;
    return -1;
#endif
}

// How unnamed files in `folder` get a name, asked once. A kernel that refuses a name from
// the file's own descriptor says ENOENT before it looks at anything else; one that allows
// it goes on to refuse the folder's descriptor, which no link may name, with another answer.
// /proc/self/fd is missing in a chroot or a container without /proc: then every temporary
// file is named from the start, since an unnamed one could never be placed.
Naming namingIn(int folder) {
    const std::string probe = temporaryNameFor("vesquin-probe");
    if (linkDescriptor(folder, folder, probe) == 0) {
        ::unlinkat(folder, probe.c_str(), AT_REMOVEDIR);
        return Naming::ownDescriptor;
    }
    if (errno != ENOENT) {
        return Naming::ownDescriptor;
    }
    struct stat own {};
    struct stat seen {};
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    if (::fstat(folder, &own) == 0 && ::stat(self.c_str(), &seen) == 0 &&
        own.st_dev == seen.st_dev && own.st_ino == seen.st_ino) {
        return Naming::processFiles;
    }
    return Naming::namedOnly;
}

// Another run of the program that places files in the folder is waited for. A file system
// without such locks (some network ones) places without: the lock guards against the
// program's own runs, and no file depends on it.
void lockFolder(int folder) {
    while (::flock(folder, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// What seccomp profiles and old kernels answer for a call they do not offer.
bool refusedCall(int error) {
    return error == ENOSYS || error == EPERM;
}

class PosixFiles final : public FileSystem {
  public:
    // A folder its user may write but not read (a drop box) is opened for the *at calls
    // alone; it cannot be flushed, so its file system is.
    Folder openFolder(const std::string& path) override {
        const std::string name = path.empty() ? std::string(".") : path;
        Folder folder{.handle = FileHandle(openRetrying(name, O_RDONLY | O_DIRECTORY)),
                      .path = path};
        if (!folder.handle && errno == EACCES) {
            folder.handle = FileHandle(openRetrying(name, O_PATH | O_DIRECTORY));
            folder.readable = false;
        }
        if (!folder.handle) {
            throwErrno("open the folder", name);
        }
        const int dir = fd(folder.handle.native());
        const long longestName = ::fpathconf(dir, _PC_NAME_MAX);
        folder.longestName = longestName > 0 ? static_cast<std::size_t>(longestName) : 0;
        folder.naming = namingIn(dir);
        folder.creationMask = creationMask();
        const uid_t user = ::geteuid();
        struct stat status {};
        folder.user = user;
        folder.ownersReplaceOnly = user != 0 && ::fstat(dir, &status) == 0 &&
                                   (status.st_mode & S_ISVTX) && status.st_uid != user;
        lockFolder(dir);
        return folder;
    }

    // A name is looked up once, a link not followed; only a link is followed further, since
    // what it points to decides whether it may be replaced as it did before.
    bool checkReplaceable(const Folder& folder, const std::string& name,
                          const std::string& target) override {
        if (folder.longestName > 0 && name.size() > folder.longestName) {
            throwSystemError(ENAMETOOLONG, "create " + target);
        }
        const int dir = fd(folder.handle.native());
        struct stat own {};
        if (::fstatat(dir, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno != ENOENT;
        }
        struct stat status = own;
        if (!S_ISLNK(own.st_mode) || ::fstatat(dir, name.c_str(), &status, 0) == 0) {
            if (S_ISDIR(status.st_mode)) {
                throwSystemError(EISDIR, "create " + target);
            }
            // Replacing by rename would get past a file its owner made read-only; writing
            // over it in place would not, and neither may we.
            if (::faccessat(dir, name.c_str(), W_OK, 0) != 0) {
                throwErrno("create", target);
            }
        }
        // In a folder such as /tmp only a file's owner may rename over it.
        if (folder.ownersReplaceOnly && own.st_uid != folder.user) {
            throwSystemError(EPERM, "create " + target);
        }
        return true;
    }

    // O_TMPFILE is Linux's; elsewhere, and on file systems without it, the caller falls
    // back to a named temporary file.
    FileHandle createUnnamed(const Folder& folder, const std::string& name, const NewFile& how,
                             const std::string& target) override {
#ifdef O_TMPFILE
        const Bounds bounds = boundsFor(folder, name, how);
        FileHandle file(openAtRetrying(folder, ".", O_TMPFILE | O_WRONLY, bounds.mode));
        if (!file) {
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
                return {};
            }
            throwErrno("create a temporary file for", target);
        }
        settleUnlessSecret(file, how, bounds, target);
        return file;
#else
        (void)folder, (void)name, (void)how, (void)target;
        return {};
#endif
    }

    // O_NOFOLLOW and O_EXCL: a link planted at the name is never written through. The file
    // is its owner's alone until it has its group, and only then gets its mode: another
    // member of the folder's group never has a moment to open it.
    FileHandle createNamed(const Folder& folder, const std::string& temporary,
                           const std::string& name, const NewFile& how,
                           const std::string& target) override {
        const Bounds bounds = boundsFor(folder, name, how);
        FileHandle file(openAtRetrying(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                       bounds.mode & 0600));
        if (!file) {
            if (errno == EEXIST) {
                return {};
            }
            throwErrno("create a temporary file for", target);
        }
        try {
            settleUnlessSecret(file, how, bounds, target);
        } catch (...) {
            remove(folder, temporary);
            throw;
        }
        return file;
    }

    std::size_t writeSome(const FileHandle& file, std::span<const std::uint8_t> bytes,
                          const std::string& target) override {
        return platform::writeSome(file.native(), bytes, target);
    }

    void flushFile(FileHandle& file, const std::string&, const std::string& target) override {
        if (retried(::fsync, fd(file.native())) != 0) {
            throwErrno("write", target);
        }
    }

    // A file's own descriptor names it directly where the kernel lets its opener do so;
    // elsewhere /proc does, a longer walk that needs no privilege.
    bool linkUnnamed(const FileHandle& file, const Folder& folder, const std::string& name,
                     const std::string& target) override {
        const int dir = fd(folder.handle.native());
        int result = -1;
        if (folder.naming == Naming::ownDescriptor) {
            result = linkDescriptor(fd(file.native()), dir, name);
        } else {
            const std::string self = "/proc/self/fd/" + std::to_string(fd(file.native()));
            result = ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
        }
        if (result == 0) {
            return true;
        }
        if (errno == EEXIST) {
            return false;
        }
        throwErrno("name the temporary file for", target);
    }

    void rename(const Folder& folder, const std::string& from, const std::string& to,
                const std::string& target) override {
        const int dir = fd(folder.handle.native());
        if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) {
            throwErrno("replace", target);
        }
    }

    // Linux has had it since 3.15; some file systems (network ones, FAT) still refuse it.
    Exchange exchange(const Folder& folder, const std::string& first, const std::string& second,
                      const std::string& target) override {
#ifdef RENAME_EXCHANGE
        const int dir = fd(folder.handle.native());
        // An exchange would move a folder as readily as a file; a rename over it refuses.
        struct stat status {};
        if (::fstatat(dir, second.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode)) {
            throwSystemError(EISDIR, "replace " + target);
        }
        if (::renameat2(dir, first.c_str(), dir, second.c_str(), RENAME_EXCHANGE) == 0) {
            return Exchange::done;
        }
        if (errno == ENOENT) {
            return Exchange::missing;
        }
        if (errno == EINVAL || errno == EOPNOTSUPP || refusedCall(errno)) {
            return Exchange::unsupported;
        }
        throwErrno("replace", target);
#else
        (void)folder, (void)first, (void)second, (void)target;
        return Exchange::unsupported;
#endif
    }

    // EPERM also where links are protected and the file is another user's.
    bool linkName(const Folder& folder, const std::string& name, const std::string& alias,
                  const std::string& target) override {
        const int dir = fd(folder.handle.native());
        if (::linkat(dir, name.c_str(), dir, alias.c_str(), 0) == 0) {
            return true;
        }
        if (errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP || errno == ENOSYS ||
            errno == EXDEV) {
            return false;
        }
        throwErrno("keep the earlier file of", target);
    }

    void remove(const Folder& folder, const std::string& name) noexcept override {
        ::unlinkat(fd(folder.handle.native()), name.c_str(), 0);
    }

    bool flushFileSystem(const FileHandle& file, const std::string& target) override {
        if (retried(::syncfs, fd(file.native())) == 0) {
            return true;
        }
        if (refusedCall(errno)) {
            return false;
        }
        throwErrno("write", target);
    }

    // Some file systems cannot flush a folder (EINVAL); their names are as safe as they get.
    // A folder that cannot be read is flushed with its file system, or where that call is
    // refused, as far as a flush of the file reaches.
    void flushFolder(const Folder& folder, const FileHandle& file,
                     const std::string& target) override {
        int result = folder.readable ? retried(::fsync, fd(folder.handle.native()))
                                     : retried(::syncfs, fd(file.native()));
        if (result != 0 && !folder.readable && refusedCall(errno)) {
            result = retried(::fsync, fd(file.native()));
        }
        if (result != 0 && errno != EINVAL) {
            throwErrno("flush the folder of", target);
        }
    }
};

}  // namespace

}  // namespace platform

namespace {

FileIdentity identityFrom(const struct stat& status) {
    return FileIdentity{.volume = static_cast<std::uint64_t>(status.st_dev),
                        .file = static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

std::optional<FileIdentity> identityOf(const FileHandle& file) {
    struct stat status {};
    if (::fstat(static_cast<int>(file.native()), &status) != 0) {
        return std::nullopt;
    }
    return identityFrom(status);
}

namespace platform {

std::optional<FileIdentity> identityIn(const Folder& folder, const std::string& name) {
    if (name.empty()) {
        return identityOf(folder.handle);
    }
    struct stat status {};
    if (::fstatat(fd(folder.handle.native()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return identityFrom(status);
}

std::optional<FileIdentity> walkedIdentity(const FileHandle& folder, const std::string&) {
    return identityOf(folder);
}

}  // namespace platform

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{.volume = static_cast<std::uint64_t>(status.st_dev),
                        .file = static_cast<std::uint64_t>(status.st_ino)};
}

bool nameInUse(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool namesIgnoreCase() {
    return false;
}

char folderSeparator() {
    return '/';
}

std::size_t openFilesAllowed() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

FileSystem& systemFiles() {
    static platform::PosixFiles files;
    return files;
}

// The C locale's words whatever the user's locale, which a window toolkit sets from the
// environment: the log is read by tools, and its texts must not change with the user.
std::string systemMessage(int errorNumber) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (cLocale == locale_t{}) {
        return std::generic_category().message(errorNumber);
    }
    return ::strerror_l(errorNumber, cLocale);
}

}  // namespace vesquin

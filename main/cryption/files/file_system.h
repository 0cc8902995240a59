#pragma once

// The seam between the file layer and the operating system where files are created, named
// and flushed: the system's own implementation in use, a recording one in tests that
// replay a job under power cuts. Failures are thrown as std::system_error carrying errno
// in std::generic_category().

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vesquin {

// Owns one open descriptor (a Windows handle there) and closes it when it goes.
class FileHandle {
  public:
    using Native = std::intptr_t;
    // An invalid descriptor, and INVALID_HANDLE_VALUE.
    static constexpr Native none = -1;

    FileHandle() noexcept = default;
    explicit FileHandle(Native native) noexcept : native_(native) {}
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle() { reset(); }

    Native native() const noexcept { return native_; }
    explicit operator bool() const noexcept { return native_ != none; }
    // Closes without a word: for a file whose data no longer matters.
    void reset() noexcept;
    // Closes and throws a failure, since data may not have reached the file.
    void close(const char* operation, const std::string& path);

  private:
    Native native_ = none;
};

enum class FileKind { regular, folder, other };

// What the file system knows a file by, whatever spelling reached it: two names differing
// only in case name one file in a folder that ignores case, and two files otherwise.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What an open file was when it was looked at, once: its identity never changes while it is
// open, and the rest is read again by no one.
struct FileStatus {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    std::optional<FileIdentity> identity;
    unsigned mode = 0;        // its permission bits, where the system has them
    std::uint64_t group = 0;  // its group, where the system has one
};

enum class FileAccess {
    everyone,   // no wider than its source and the file it replaces (the umask applies)
    ownerOnly,  // a secret: readable and writable by its owner alone
};

// How a folder's unnamed files get their names, decided once when it is opened.
enum class Naming {
    ownDescriptor,  // from the file's own descriptor (AT_EMPTY_PATH; Windows' rename by handle)
    processFiles,   // through /proc/self/fd, where the kernel refuses the first to its user
    namedOnly,      // neither: every temporary file has a hidden name from the start
};

// A folder opened once, so that no swap of a folder in its path can move what follows. While
// it is open no other run of the program places files in it (a lock the system releases when
// the process ends), so that what a run found out before placing still holds.
struct Folder {
    FileHandle handle;
    std::string path;  // as given, ending in its separator, or "" for the working folder
    // False where its user may add names but not list them: then its file system is
    // flushed instead of the folder.
    bool readable = true;
    // The longest name it takes, as its file system tells it once; 0 where it does not.
    std::size_t longestName = 0;
    Naming naming = Naming::ownDescriptor;
    // Its file system made no unnamed file when asked: the rest are named from the start.
    mutable bool unnamedRefused = false;
    // The permission bits a new file never gets (the umask), as they were when it was opened.
    unsigned creationMask = 022;
    // Only a file's owner may replace it here (a sticky folder such as /tmp that is not the
    // user's own); `user` is who the process acts as.
    bool ownersReplaceOnly = false;
    std::uint64_t user = 0;
    // The lock, where it is not taken on the handle: released when the last copy goes.
    std::shared_ptr<void> lock = {};
};

// What became of an exchange of two names.
enum class Exchange {
    done,         // each name now has the other's file
    missing,      // one of them names nothing; nothing changed
    unsupported,  // the system or the file system cannot; nothing changed
};

// How a new file is made: what it may be at most, and from which file.
struct NewFile {
    FileAccess access = FileAccess::everyone;
    // The input it is made from, no wider than that: its handle (for what only the handle
    // tells, as Windows' access lists) and what it was when opened.
    const FileHandle* source = nullptr;
    const FileStatus* sourceStatus = nullptr;
    // Something had the target's name when it was checked: only then does the new file's
    // access depend on what it replaces.
    bool replacing = true;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    virtual Folder openFolder(const std::string& path) = 0;
    // Refuses a name that may not be replaced: a folder (EISDIR), a read-only file
    // (EACCES), another user's file in a folder that lets only owners rename (EPERM), a
    // name longer than the folder takes (ENAMETOOLONG). `target` names it in messages.
    // Returns whether a file or link has the name, true where the system cannot tell.
    virtual bool checkReplaceable(const Folder& folder, const std::string& name,
                                  const std::string& target) = 0;
    // A file without a name in the folder, which a crash cannot leave behind (on Windows a
    // hidden one that the system deletes when the process ends before linkUnnamed names
    // it); an empty handle where the file system has none. No wider than `how` and the
    // file at `name`.
    virtual FileHandle createUnnamed(const Folder& folder, const std::string& name,
                                     const NewFile& how, const std::string& target) = 0;
    // Creates `temporary` if no file or link has that name, else an empty handle; its
    // access as createUnnamed gives.
    virtual FileHandle createNamed(const Folder& folder, const std::string& temporary,
                                   const std::string& name, const NewFile& how,
                                   const std::string& target) = 0;
    // Some bytes, never 0.
    virtual std::size_t writeSome(const FileHandle& file, std::span<const std::uint8_t> bytes,
                                  const std::string& target) = 0;
    // Waits until the file's bytes are on the disk.
    virtual void flushFile(FileHandle& file, const std::string& name,
                           const std::string& target) = 0;
    // Gives an unnamed file the name `name`; false when a file has that name.
    virtual bool linkUnnamed(const FileHandle& file, const Folder& folder, const std::string& name,
                             const std::string& target) = 0;
    // Moves `from` over `to` in one step.
    virtual void rename(const Folder& folder, const std::string& from, const std::string& to,
                        const std::string& target) = 0;
    // Swaps the files of two names in one step, so that no moment has neither.
    virtual Exchange exchange(const Folder& folder, const std::string& first,
                              const std::string& second, const std::string& target) = 0;
    // Gives the file or link at `name` the further name `alias`, a link not followed;
    // false where the file system links no files, and then nothing was done. Throws ENOENT
    // when nothing has that name, EEXIST when `alias` is taken.
    virtual bool linkName(const Folder& folder, const std::string& name, const std::string& alias,
                          const std::string& target) = 0;
    virtual void remove(const Folder& folder, const std::string& name) noexcept = 0;
    // Waits until the bytes and names of every file on the file system that holds `file`
    // are on the disk, which for many files costs less than a flush of each; false where the
    // system has no such call, and then nothing was done.
    virtual bool flushFileSystem(const FileHandle& file, const std::string& target) = 0;
    // Waits until the folder's changes of names are on the disk; `file`, open in it, stands
    // for its file system where the folder is not readable.
    virtual void flushFolder(const Folder& folder, const FileHandle& file,
                             const std::string& target) = 0;
};

// The operating system's own.
FileSystem& systemFiles();

}  // namespace vesquin

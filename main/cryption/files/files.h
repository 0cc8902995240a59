#pragma once

// Everything the core asks of the operating system's files. Failures of system calls are
// thrown as std::system_error carrying errno in std::generic_category().

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cryption/files/file_system.h"
#include "cryption/paths.h"

namespace vesquin {

// An input opened for binary reading, read a block at a time. Only a regular file (after
// following links) is accepted: a folder is refused with EISDIR on POSIX systems, which
// would open one, and EACCES on Windows, as its C library reports it; a FIFO, a socket or
// a device with ENXIO, before anything is read and without waiting for a writer.
class InputFile {
  public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size the system reported when it was opened; 0 for files, such as those under
    // /proc, that learn their content only as they are read.
    std::uint64_t size() const noexcept { return status_.size; }
    // What it was when opened, looked up once for every question asked of it.
    const FileStatus& status() const noexcept { return status_; }
    // Fills `into` from where the last block ended, however many reads that takes, and
    // returns how many bytes it holds: fewer than asked only at the end of the file, which is
    // where it ended when opened, or later where it has grown since.
    std::size_t readBlock(std::span<std::uint8_t> into);
    const FileHandle& handle() const noexcept { return handle_; }

  private:
    FileHandle handle_;
    std::string path_;
    FileStatus status_;
    std::uint64_t read_ = 0;  // bytes read so far
};

enum class Temporary {
    unnamedWherePossible,  // one a crash cannot leave behind, where the file system has it
    named,                 // a hidden name beside the target, as every file system has
};

struct FolderEntry {
    std::string name;
    FileKind kind;  // a link is other, whatever it points to
};

class OutputGroup;

// Names that a caller knows no file had in a folder when it listed it, and that nothing it
// does since has given a file: see OutputGroup::assumeFree.
using FreeNames = std::function<bool(const std::string& name)>;

// A job's outputs, put in place as one set: each file's bytes go to a temporary file in
// their one folder, opened once and used for every step; commit() flushes them all, then
// puts them in place in the order they were added, each made durable by a flush of the
// folder before the next takes its name. A file that a member replaces is not copied but
// kept under the member's hidden temporary name (".name.8 letters"), which it takes in the
// same step as the new file takes the name, until the whole set is on the disk; then it is
// removed. Until commit every target keeps what it held; a set that is never committed
// removes its temporary files. A placed file never keeps the set-user-ID, set-group-ID or
// sticky bits of the file it replaces.
class OutputSet {
  public:
    // Opens the folder ("" for the working one, else ending in its separator).
    explicit OutputSet(const std::string& folder, FileSystem& files = systemFiles(),
                       Temporary temporary = Temporary::unnamedWherePossible);
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Refuses, before anything is written, a target that could not be replaced: see
    // FileSystem::checkReplaceable. A `source` bounds the new file's access by its own.
    // Returns the member's number for write().
    std::size_t add(const std::string& target, FileAccess access,
                    const InputFile* source = nullptr);
    // Whether a file or link had the member's name when it was added: only then can the
    // member replace something.
    bool replaces(std::size_t member) const;
    // Hands every byte to the system, however many calls that takes.
    void write(std::size_t member, std::span<const std::uint8_t> bytes);
    // Flushes every member, then puts them in place one after another. When a member
    // cannot be placed, those placed before it are undone (a new file removed, an earlier
    // one moved back, as it was) and the failure is thrown: then no target has changed.
    // Once the last is in place a failure (of the folder's flush) leaves placed() true.
    void commit();
    bool placed() const noexcept { return placed_; }
    // After a failed commit, the target whose naming failed; empty when writing or
    // flushing the bytes did.
    const std::string& failedTarget() const noexcept { return failedTarget_; }
    // False where the folder could not be opened for reading; its file system is flushed
    // instead.
    bool folderReadable() const noexcept { return folder_->readable; }
    // Removes the temporary files now, and the files from the set; the targets are untouched.
    void discard() noexcept;
    // After its group's commit: throws what kept the set from being placed, or what failed
    // once it was, as commit() would have.
    void throwIfFailed() const;

  private:
    friend class OutputGroup;
    struct Member;
    OutputSet(std::shared_ptr<const Folder> folder, FileSystem& files, Temporary temporary,
              const FreeNames* freeNames = nullptr);
    bool knownFree(const std::string& name) const;
    bool unnamedPossible() const noexcept;
    static void commitTogether(FileSystem& files, const Folder& folder,
                               std::span<OutputSet* const> sets);
    static void removeSetAside(FileSystem& files, const Folder& folder,
                               std::span<OutputSet* const> sets) noexcept;
    void flushEach() noexcept;
    void placeMember(std::size_t index);
    void fail() noexcept;
    void closeAll();
    bool live() const noexcept { return !members_.empty() && !failure_; }
    Member created(const std::string& target, NewFile how);
    void place(Member& member);
    void nameTemporary(Member& member);
    void setAsideAndMove(Member& member);
    void putBack(const std::string& name, const std::string& aside, bool linked) noexcept;
    void undo(Member& member) noexcept;
    void removeTemporary(Member& member) noexcept;

    FileSystem& files_;
    std::shared_ptr<const Folder> folder_;
    Temporary temporary_;
    const FreeNames* freeNames_;  // its group's, where it has them
    std::vector<Member> members_;
    bool placed_ = false;
    std::string failedTarget_;
    std::exception_ptr failure_;
};

// The sets of several jobs in one folder, committed together so that what makes them
// durable is paid once for the group rather than once for each file: every file's bytes
// are flushed (a large group's with one flush of the file system), then the first file of
// each set takes its name, the folder is flushed, then the second of each, and so on; what
// they replaced keeps its hidden name until the last of them is on the disk. A key file, first in
// its set, is therefore on the disk before its output takes its name, as in a set committed alone.
// A set that cannot be placed is undone alone; the others go on.
class OutputGroup {
  public:
    explicit OutputGroup(const std::string& folder, FileSystem& files = systemFiles(),
                         Temporary temporary = Temporary::unnamedWherePossible);
    // A group in a folder an earlier group opened, and still locked: no other run has placed
    // files in it since.
    OutputGroup(std::shared_ptr<Folder> opened, FileSystem& files,
                Temporary temporary = Temporary::unnamedWherePossible);
    ~OutputGroup();
    OutputGroup(const OutputGroup&) = delete;
    OutputGroup& operator=(const OutputGroup&) = delete;

    // A new set whose files go to the group's folder; it lives as long as the group.
    OutputSet& newSet();
    // Sets made from now on do not look up a target whose name `names` accepts, which saves a
    // many files' group two lookups of each of them: such a target replaces nothing, and where
    // a file has taken its name since the listing, its set fails (EEXIST) rather than replace it.
    void assumeFree(FreeNames names) { freeNames_ = std::move(names); }
    // Commits every set that holds files; each set then tells its own result.
    void commit() noexcept;
    const std::string& folder() const noexcept { return folder_->path; }
    // The folder as it opened it, locked while any copy of this lives.
    const std::shared_ptr<Folder>& opened() const noexcept { return folder_; }
    bool folderReadable() const noexcept { return folder_->readable; }
    std::size_t size() const noexcept { return sets_.size(); }
    // The folder it opened, and what `name` is in it, a link not followed; empty where the
    // system cannot tell.
    std::optional<FileIdentity> identity() const;
    std::optional<FileIdentity> identityOf(const std::string& name) const;

  private:
    FileSystem& files_;
    std::shared_ptr<Folder> folder_;
    Temporary temporary_;
    FreeNames freeNames_;
    std::vector<std::unique_ptr<OutputSet>> sets_;
};

// A set of one file.
class ReplacementFile {
  public:
    ReplacementFile(const std::string& target, FileAccess access, const InputFile* source = nullptr,
                    Temporary temporary = Temporary::unnamedWherePossible);
    void write(std::span<const std::uint8_t> bytes) { set_.write(0, bytes); }
    void commit() { set_.commit(); }
    bool placed() const noexcept { return set_.placed(); }
    void discard() noexcept { set_.discard(); }

  private:
    OutputSet set_;
};

// The identity of an open file.
std::optional<FileIdentity> identityOf(const FileHandle& file);

// The identity of the file or link at `path` itself, a link not followed (a replacement
// takes the link's place, not its target's); empty when there is none or it cannot be read.
std::optional<FileIdentity> identityOf(const std::string& path);

// Whether anything, a link included, has the name `path`; true where the system cannot say.
bool nameInUse(const std::string& path);

// The folder part of a path, ending in its separator, "" when it has none.
std::string folderPart(const std::string& path);
// What the system writes between a folder and a name: '/', or '\\' on Windows.
char folderSeparator();

// The names in a folder ("" for the working one), "." and ".." left out.
std::vector<std::string> namesInFolder(const std::string& folder);
// How many files the process may hold open at once, as far as the system limits it.
std::size_t openFilesAllowed();
// True when `path` names a folder, through links.
bool isFolder(const std::string& path);
// The same with what each name is.
std::vector<FolderEntry> entriesOfFolder(const std::string& folder);

// A request to end the process (a second interrupt) must never cut a commit short, which
// would leave files set aside. unlessPlacing runs `end` while no thread is committing, and
// no commit begins until it returns; it returns false, running nothing, while one is.
// afterPlacing waits for the commits under way, then runs `end` likewise.
bool unlessPlacing(const std::function<void()>& end);
void afterPlacing(const std::function<void()>& end);

// A folder opened to be walked: each folder below it is opened by its name in the one above,
// never through a link, so that a folder swapped for a link while it is walked is not
// followed. Throws std::system_error.
class WalkedFolder {
  public:
    explicit WalkedFolder(const std::string& path);
    WalkedFolder(const WalkedFolder& parent, const std::string& name);
    std::vector<FolderEntry> entries(NameFilter wanted = nullptr) const;
    std::optional<FileIdentity> identity() const;
    // Its path, ending in a separator, "" for the working folder.
    const std::string& path() const noexcept { return path_; }

  private:
    FileHandle handle_;
    std::string path_;
};

// Opens `path` for appending as appendText does, and closes it again: the log can take a
// record, and `bytes` more of them as far as the file-size limit and the free space tell.
// Throws std::system_error as appendText does (EFBIG, ENOSPC).
void checkAppendable(const std::string& path, std::uint64_t bytes = 0);

// Throws the JobFailure that appendText would throw for a text with no form in the
// system's narrow encoding; touches no file.
void checkEncodable(const std::string& path, std::string_view utf8Text);

// Opens `path` for appending (creating it), writes the text in the system's narrow
// encoding, closes it: all of the text, or none of it when nothing else was appended
// meanwhile. Only a regular file is taken, and opening never waits (a FIFO gives ENXIO).
// Throws std::system_error, or JobFailure for an unencodable text.
void appendText(const std::string& path, std::string_view utf8Text);

}  // namespace vesquin

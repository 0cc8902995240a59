#pragma once

// Everything the core asks of the operating system's files. Failures of system calls are
// thrown as std::system_error carrying errno in std::generic_category().

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

    // The size the system reports now; 0 for files, such as those under /proc, that
    // learn their content only as they are read.
    std::uint64_t size() const;
    // Fills `into` from where the last block ended, however many reads that takes, and
    // returns how many bytes it holds: fewer than asked only at the end of the file.
    std::size_t readBlock(std::span<std::uint8_t> into);
    // The permission bits a file made from this one may have at most: its own, without
    // the set-user-ID, set-group-ID and sticky bits.
    std::uint32_t permissions() const;

  private:
    std::intptr_t handle_;
    std::string path_;
};

enum class FileAccess {
    everyone,   // no wider than its source and the file it replaces (the umask applies)
    ownerOnly,  // a secret: readable and writable by its owner alone
};

enum class Temporary {
    unnamedWherePossible,  // one a crash cannot leave behind, where the file system has it
    named,                 // a hidden name beside the target, as every file system has
};

// Replaces a file safely: the bytes go to a temporary file in the target's folder, which
// finish() flushes to the disk and commit() moves over the target. Until then the target
// keeps exactly what it held; a replacement that is never committed removes its temporary
// file. A replaced file never keeps the set-user-ID, set-group-ID or sticky bits.
class ReplacementFile {
  public:
    // Refuses, before anything is written, a target that could not be replaced: a folder
    // (EISDIR), a read-only file (EACCES), another user's file in a folder where only
    // owners may rename (EPERM), a name too long for its folder (ENAMETOOLONG). A `source`
    // bounds the new file's permissions by its own.
    ReplacementFile(const std::string& target, FileAccess access, const InputFile* source = nullptr,
                    Temporary temporary = Temporary::unnamedWherePossible);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Hands every byte to the system, however many calls that takes.
    void write(std::span<const std::uint8_t> bytes);
    // Flushes every byte to the disk and closes the file; the target is still as it was.
    void finish();
    // Finishes if need be, then puts the file in place of the target and flushes the
    // folder. When the folder's flush fails the file is in place all the same: placed().
    void commit();
    // commit() in two steps, so that two files can be put in place one right after the
    // other and their folder flushed once.
    void putInPlace();
    void flushFolder();
    bool placed() const noexcept { return placed_; }
    // Removes the temporary file now; the target is untouched.
    void discard() noexcept;

  private:
    void moveIntoPlace();
    void closeHandle();

    std::string target_;
    std::string temporary_;  // empty while the file has no name
    std::intptr_t handle_;
    bool unnamed_ = false;
    bool finished_ = false;
    bool placed_ = false;
};

// The names in a folder ("" for the working one), "." and ".." left out.
std::vector<std::string> namesInFolder(const std::string& folder);

// Opens `path` for appending as appendText does, and closes it again: the log can take a
// record. Throws std::system_error as appendText does.
void checkAppendable(const std::string& path);

// Opens `path` for appending (creating it), writes the text in the system's narrow
// encoding, closes it: all of the text, or none of it when nothing else was appended
// meanwhile. Only a regular file is taken, and opening never waits (a FIFO gives ENXIO).
// Throws std::system_error, or JobFailure for an unencodable text.
void appendText(const std::string& path, std::string_view utf8Text);

}  // namespace vesquin

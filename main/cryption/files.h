#pragma once

// Everything the core asks of the operating system's files. Failures of system calls are
// thrown as std::system_error carrying errno in std::generic_category().

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

  private:
    std::intptr_t handle_;
    std::string path_;
};

enum class FileAccess {
    everyone,   // as the file it replaces, or as a new file normally is (the umask applies)
    ownerOnly,  // a secret: readable and writable by its owner alone
};

// Replaces a file safely: the bytes go to a temporary file in the target's folder, which
// commit() closes and moves over the target. Until then the target keeps exactly what it
// held; a replacement that is never committed removes its temporary file.
class ReplacementFile {
  public:
    // Throws with EISDIR when the target is an existing folder.
    ReplacementFile(const std::string& target, FileAccess access);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Hands every byte to the system, however many calls that takes.
    void write(std::span<const std::uint8_t> bytes);
    void commit();
    // Removes the temporary file now; the target is untouched.
    void discard() noexcept;

  private:
    std::string target_;
    std::string temporary_;
    std::intptr_t handle_;
};

// Opens `path` for appending (creating it), writes the text in the system's narrow
// encoding, closes it. Throws std::system_error, or JobFailure for an unencodable text.
void appendText(const std::string& path, std::string_view utf8Text);

}  // namespace vesquin

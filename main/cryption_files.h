#pragma once

// Everything the core asks of the operating system's files, with one implementation per
// platform. Failures of system calls are thrown as std::system_error carrying errno in
// std::generic_category(); running out of memory as std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "main/cryption_buffer.h"

namespace vesquin {

// An input opened for binary reading. A folder is refused: EISDIR on POSIX systems, which
// would open one, and EACCES on Windows, as its C library reports it.
class InputFile {
  public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    Buffer readAll();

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
    void keepModeOfTarget(FileAccess access);

    std::string target_;
    std::string temporary_;
    std::intptr_t handle_;
};

// Opens `path` for appending (creating it), writes the text in the system's narrow
// encoding, closes it. Throws std::system_error, or JobFailure for an unencodable text.
void appendText(const std::string& path, std::string_view utf8Text);

// The C library's message for an errno value.
std::string systemMessage(int errorNumber);

}  // namespace vesquin

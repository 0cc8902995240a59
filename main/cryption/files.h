#pragma once

// Everything the core asks of the operating system's files, with one implementation per
// platform. Failures of system calls are thrown as std::system_error carrying errno in
// std::generic_category(); running out of memory as std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vesquin {

// A whole file's bytes, left uninitialised until read so that a large file costs one
// pass of memory, not two.
class Buffer {
  public:
    Buffer() = default;
    explicit Buffer(std::size_t size);
    std::span<std::uint8_t> bytes() noexcept { return {data_.get(), size_}; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
    std::size_t size() const noexcept { return size_; }
    void shrink(std::size_t size) noexcept;  // keep the first `size` bytes

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// Reads a stream to its end with `readSome` (which fills part of the span it is given and
// returns how many bytes it read, 0 at the end). Allocates `expectedSize` bytes once and
// grows only for a stream that turns out longer: one that grew while read, or one whose
// size the system does not know in advance.
using ReadSome = std::function<std::size_t(std::span<std::uint8_t>)>;
Buffer readToEnd(std::size_t expectedSize, const ReadSome& readSome);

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

// The same on every platform: a fresh hidden name beside `target` for the temporary file
// that will replace it, "." + the target's name + "." + random letters. `nameStart` is
// where the target's name begins after its folder. The name is shortened at a character
// boundary so that a target whose name is near the system's limit still gets one.
std::string temporaryPathFor(const std::string& target, std::size_t nameStart);
inline constexpr int temporaryPathAttempts = 100;

}  // namespace vesquin

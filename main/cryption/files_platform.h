#pragma once

// The few primitives over which files.cpp builds the life of a file, each implemented
// with the system calls of one platform (files_posix.cpp, files_windows.cpp). Only those
// three files include this header.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "main/cryption/files.h"

namespace vesquin::platform {

using Handle = std::intptr_t;
// -1 on both: an invalid descriptor, and INVALID_HANDLE_VALUE.
inline constexpr Handle noHandle = -1;

// Throws std::system_error with `errorNumber` in the generic category.
[[noreturn]] void throwSystemError(int errorNumber, const std::string& what);

enum class FileKind { regular, folder, other };

// Opens an input for reading without waiting, as opening a FIFO would for its writer.
Handle openForReading(const std::string& path);
FileKind kindOf(Handle handle, const std::string& path);
// Makes the reads of an input opened by openForReading wait for data again.
void allowWaiting(Handle handle, const std::string& path);
std::uint64_t sizeOf(Handle handle, const std::string& path);
// Some bytes, 0 at the end of the file.
std::size_t readSome(Handle handle, std::span<std::uint8_t> into, const std::string& path);
// Some bytes, never 0.
std::size_t writeSome(Handle handle, std::span<const std::uint8_t> bytes, const std::string& path);
// A failed close counts, since data may not have reached the file.
void closeChecked(Handle handle, const char* operation, const std::string& path);
void closeQuietly(Handle handle) noexcept;

// Refuses a target that may not be replaced: a folder (EISDIR), a read-only file.
void checkReplaceable(const std::string& target);
// Where the file's name begins after its folder.
std::size_t nameStart(const std::string& path);
// Creates `candidate` for writing if no file has that name, else returns noHandle. It
// takes the permissions that `access` asks for, or those of an existing target.
Handle createExclusive(const std::string& candidate, const std::string& target, FileAccess access);
// Settles what the finished temporary file keeps of the target, before it is closed.
void finishWriting(Handle handle, const std::string& target);
// Moves `from` over `to` in one step.
void moveOver(const std::string& from, const std::string& to);
void removeQuietly(const std::string& path) noexcept;

// Opens for appending, creating the file.
Handle openForAppending(const std::string& path);
// The text in the system's narrow encoding; JobFailure when it has no form there.
std::string inSystemEncoding(const std::string& path, std::string_view utf8Text);

}  // namespace vesquin::platform

#pragma once

// The few primitives over which files.cpp builds the life of a file, each implemented
// with the system calls of one platform (files_posix.cpp, files_windows.cpp). Only those
// three files include this header.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Refuses a target that may not be replaced: a folder (EISDIR), a read-only file, a file
// another user owns in a folder that only lets owners rename (EPERM), a name longer than
// its folder takes (ENAMETOOLONG).
void checkReplaceable(const std::string& target);
// Where the file's name begins after its folder.
std::size_t nameStart(const std::string& path);
// The permission bits of an open file that a file made from it may have at most.
std::uint32_t permissionsOf(Handle handle, const std::string& path);
// Creates a file without a name in the target's folder, which a crash cannot leave behind;
// noHandle when the file system cannot. It takes the permissions of `access`, no wider
// than `limit`, nor than those of an existing target.
Handle createUnnamed(const std::string& target, FileAccess access, std::uint32_t limit);
// Creates `candidate` for writing if no file has that name, else returns noHandle. Its
// permissions are those createUnnamed gives.
Handle createExclusive(const std::string& candidate, const std::string& target, FileAccess access,
                       std::uint32_t limit);
// Gives a file from createUnnamed the name `name`; false when a file has that name.
bool linkUnnamed(Handle handle, const std::string& name, const std::string& target);
// Settles what the finished temporary file keeps of the target, before it is closed.
void finishWriting(Handle handle, const std::string& target);
// Waits until the file's bytes are on the disk, not only in the system's cache.
void flushToDisk(Handle handle, const std::string& target);
// Moves `from` over `to` in one step.
void moveOver(const std::string& from, const std::string& to);
// Waits until the folder's change of names (a move into it) is on the disk.
void flushFolderOf(const std::string& path);
void removeQuietly(const std::string& path) noexcept;
// The names in a folder, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& folder);

// Opens for appending, creating the file, without waiting, as opening a FIFO would for its
// reader; only a regular file is accepted (ENXIO otherwise).
Handle openForAppending(const std::string& path);
// Cuts a file opened by openForAppending back to `size` bytes.
void truncateTo(Handle handle, const std::string& path, std::uint64_t size);
// The text in the system's narrow encoding; JobFailure when it has no form there.
std::string inSystemEncoding(const std::string& path, std::string_view utf8Text);

}  // namespace vesquin::platform

#pragma once

// The primitives over which files.cpp reads inputs and appends to the log, each written
// with the system calls of one platform (platform_posix.cpp, platform_windows.cpp), which also
// implement the FileSystem seam. Only those three files may include this header.
#ifndef VESQUIN_FILE_LAYER
#error "platform.h belongs to the file layer; include cryption/files/files.h"
#endif

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cryption/files/files.h"

namespace vesquin::platform {

using Handle = FileHandle::Native;
inline constexpr Handle noHandle = FileHandle::none;

// A fresh hidden name beside `name`: "." + the name + "." + random letters.
std::string temporaryNameFor(std::string_view name);
// How many fresh names are tried before a folder is taken to be full of them.
inline constexpr int temporaryPathAttempts = 100;

// Throws std::system_error with `errorNumber` in the generic category.
[[noreturn]] void throwSystemError(int errorNumber, const std::string& what);

// Opens an input for reading without waiting, as opening a FIFO would for its writer.
FileHandle openForReading(const std::string& path);
FileStatus statusOf(Handle handle, const std::string& path);
std::uint64_t sizeOf(Handle handle, const std::string& path);
// Some bytes, 0 at the end of the file.
std::size_t readSome(Handle handle, std::span<std::uint8_t> into, const std::string& path);
// Some bytes, never 0.
std::size_t writeSome(Handle handle, std::span<const std::uint8_t> bytes, const std::string& path);
// A failed close counts, since data may not have reached the file.
void closeChecked(Handle handle, const char* operation, const std::string& path);
void closeQuietly(Handle handle) noexcept;

// Where the file's name begins after its folder.
std::size_t nameStart(const std::string& path);
// What a folder holds, "." and ".." left out; a link counts as other, never followed.
std::vector<FolderEntry> entriesIn(const std::string& folder, NameFilter wanted = nullptr);
// A folder to walk, by its path; one below it by its name in it, never through a link.
FileHandle openWalked(const std::string& path);
FileHandle openWalked(const FileHandle& parent, const std::string& name, const std::string& path);
// The identity of `name` in the folder, a link not followed, or of the folder itself for "".
std::optional<FileIdentity> identityIn(const Folder& folder, const std::string& name);
// The identity of a folder opened by openWalked at `path`.
std::optional<FileIdentity> walkedIdentity(const FileHandle& folder, const std::string& path);
// What a folder opened by openWalked holds, as entriesIn tells.
std::vector<FolderEntry> entriesIn(const FileHandle& folder, const std::string& path,
                                   NameFilter wanted = nullptr);

// Opens for appending, creating the file, without waiting, as opening a FIFO would for its
// reader; only a regular file is accepted (ENXIO otherwise).
FileHandle openForAppending(const std::string& path);
// Fails as appending `bytes` would where the system can tell beforehand: past the
// process's file-size limit (EFBIG), or more than the file system has free (ENOSPC).
void checkRoomToAppend(Handle handle, const std::string& path, std::uint64_t bytes);
// Cuts a file opened by openForAppending back to `size` bytes.
void truncateTo(Handle handle, const std::string& path, std::uint64_t size);
// The text in the system's narrow encoding; JobFailure when it has no form there.
std::string inSystemEncoding(const std::string& path, std::string_view utf8Text);

}  // namespace vesquin::platform

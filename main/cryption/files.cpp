// The life of a file, the same on every platform, over the primitives of files_platform.h.

#include "main/cryption/files.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>

#include "main/cryption/files_platform.h"

namespace vesquin {

using namespace platform;

namespace {

// At most `limit` bytes, never ending inside a UTF-8 character.
std::string utf8Prefix(std::string_view text, std::size_t limit) {
    std::size_t end = std::min(limit, text.size());
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

std::string randomSuffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string suffix(8, ' ');
    for (char& c : suffix)
        c = alphabet[pick(generator)];
    return suffix;
}

// A fresh hidden name beside `target`: "." + the target's name + "." + random letters,
// the name shortened at a character boundary so that a target whose name is near the
// system's limit still gets one.
std::string temporaryPathFor(const std::string& target) {
    constexpr std::size_t maxNameKept = 200;
    const std::size_t start = nameStart(target);
    const std::string_view name = std::string_view(target).substr(start);
    return target.substr(0, start) + "." + utf8Prefix(name, maxNameKept) + "." + randomSuffix();
}

constexpr int temporaryPathAttempts = 100;

void writeAll(Handle handle, std::span<const std::uint8_t> bytes, const std::string& path) {
    while (!bytes.empty())
        bytes = bytes.subspan(writeSome(handle, bytes, path));
}

}  // namespace

namespace platform {

void throwSystemError(int errorNumber, const std::string& what) {
    throw std::system_error(errorNumber, std::generic_category(), what);
}

}  // namespace platform

InputFile::InputFile(const std::string& path) : handle_(openForReading(path)), path_(path) {
    try {
        switch (kindOf(handle_, path)) {
            case FileKind::regular:
                break;
            case FileKind::folder:
                throwSystemError(EISDIR, "open " + path);
            case FileKind::other:
                // A FIFO may never end and a device may never stop giving bytes; ENXIO is
                // what opening a socket already answers, and it names no wrong argument.
                throwSystemError(ENXIO, "open " + path);
        }
        allowWaiting(handle_, path);
    } catch (...) {
        closeQuietly(handle_);
        throw;
    }
}

InputFile::~InputFile() {
    closeQuietly(handle_);
}

std::uint64_t InputFile::size() const {
    return sizeOf(handle_, path_);
}

std::size_t InputFile::readBlock(std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const std::size_t got = readSome(handle_, into.subspan(filled), path_);
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}

ReplacementFile::ReplacementFile(const std::string& target, FileAccess access)
    : target_(target), handle_(noHandle) {
    checkReplaceable(target);
    for (int attempt = 0; attempt < temporaryPathAttempts; ++attempt) {
        std::string candidate = temporaryPathFor(target);
        const Handle handle = createExclusive(candidate, target, access);
        if (handle != noHandle) {
            handle_ = handle;
            temporary_ = std::move(candidate);
            return;
        }
    }
    throwSystemError(EEXIST, "create a temporary file for " + target);
}

ReplacementFile::~ReplacementFile() {
    discard();
}

void ReplacementFile::write(std::span<const std::uint8_t> bytes) {
    writeAll(handle_, bytes, target_);
}

void ReplacementFile::commit() {
    try {
        finishWriting(handle_, target_);
        const Handle handle = handle_;
        handle_ = noHandle;
        closeChecked(handle, "write", target_);
        moveOver(temporary_, target_);
    } catch (...) {
        discard();
        throw;
    }
    temporary_.clear();
}

void ReplacementFile::discard() noexcept {
    if (handle_ != noHandle) {
        closeQuietly(handle_);
        handle_ = noHandle;
    }
    if (!temporary_.empty()) {
        removeQuietly(temporary_);
        temporary_.clear();
    }
}

void appendText(const std::string& path, std::string_view utf8Text) {
    const Handle handle = openForAppending(path);
    try {
        const std::string text = inSystemEncoding(path, utf8Text);
        writeAll(handle, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, path);
    } catch (...) {
        closeQuietly(handle);
        throw;
    }
    closeChecked(handle, "close", path);
}

}  // namespace vesquin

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

// A text cut short would leave the log unreadable from there on, so a failed append is
// cut back to where it began, unless the size shows that someone else appended since.
void appendWhole(Handle handle, std::span<const std::uint8_t> bytes, const std::string& path) {
    const std::uint64_t start = sizeOf(handle, path);
    std::size_t written = 0;
    try {
        while (written < bytes.size())
            written += writeSome(handle, bytes.subspan(written), path);
    } catch (...) {
        try {
            if (written > 0 && sizeOf(handle, path) == start + written)
                truncateTo(handle, path, start);
        } catch (const std::system_error&) {
            // The failure of the write is the one to report.
        }
        throw;
    }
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

std::uint32_t InputFile::permissions() const {
    return permissionsOf(handle_, path_) & 0777;
}

ReplacementFile::ReplacementFile(const std::string& target, FileAccess access,
                                 const InputFile* source, Temporary temporary)
    : target_(target), handle_(noHandle) {
    checkReplaceable(target);
    const std::uint32_t limit = source ? source->permissions() : 0777;
    if (temporary == Temporary::unnamedWherePossible) {
        handle_ = createUnnamed(target, access, limit);
        unnamed_ = handle_ != noHandle;
        if (unnamed_)
            return;
    }
    for (int attempt = 0; attempt < temporaryPathAttempts; ++attempt) {
        std::string candidate = temporaryPathFor(target);
        const Handle handle = createExclusive(candidate, target, access, limit);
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

void ReplacementFile::finish() {
    if (finished_)
        return;
    try {
        finishWriting(handle_, target_);
        flushToDisk(handle_, target_);
        // An unnamed file is named through its open handle, so it stays open till then.
        if (!unnamed_)
            closeHandle();
    } catch (...) {
        discard();
        throw;
    }
    finished_ = true;
}

void ReplacementFile::commit() {
    putInPlace();
    flushFolder();
}

void ReplacementFile::putInPlace() {
    finish();
    try {
        moveIntoPlace();
    } catch (...) {
        discard();
        throw;
    }
}

void ReplacementFile::flushFolder() {
    flushFolderOf(target_);
}

// An unnamed file takes the target's name at once when there is none there yet; else it
// takes a fresh hidden name, moved over the target right away.
void ReplacementFile::moveIntoPlace() {
    if (unnamed_) {
        if (linkUnnamed(handle_, target_, target_)) {
            placed_ = true;
            closeHandle();
            return;
        }
        for (int attempt = 0; temporary_.empty(); ++attempt) {
            if (attempt == temporaryPathAttempts)
                throwSystemError(EEXIST, "name a temporary file for " + target_);
            std::string candidate = temporaryPathFor(target_);
            if (linkUnnamed(handle_, candidate, target_))
                temporary_ = std::move(candidate);
        }
        closeHandle();
    }
    moveOver(temporary_, target_);
    temporary_.clear();
    placed_ = true;
}

void ReplacementFile::closeHandle() {
    const Handle handle = handle_;
    handle_ = noHandle;
    closeChecked(handle, "write", target_);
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

std::vector<std::string> namesInFolder(const std::string& folder) {
    return namesIn(folder.empty() ? "." : folder);
}

void checkAppendable(const std::string& path) {
    closeChecked(openForAppending(path), "close", path);
}

void appendText(const std::string& path, std::string_view utf8Text) {
    const Handle handle = openForAppending(path);
    try {
        const std::string text = inSystemEncoding(path, utf8Text);
        appendWhole(handle, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                    path);
    } catch (...) {
        closeQuietly(handle);
        throw;
    }
    closeChecked(handle, "close", path);
}

}  // namespace vesquin

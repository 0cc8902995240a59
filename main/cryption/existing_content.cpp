#include "cryption/existing_content.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vesquin {

ExistingContent::ExistingContent(const std::string& path, std::size_t blockSize,
                                 std::uint64_t expectedSize)
    : blockSize_(blockSize) {
    // Most decryptions make a file where there was none.
    if (!nameInUse(path)) {
        return;
    }
    try {
        file_ = std::make_unique<InputFile>(path);
        // A different length differs whatever the bytes; it needs no reading.
        differs_ = file_->size() != expectedSize;
    } catch (const std::system_error& error) {
        const int number = error.code().value();
        differs_ = number != ENOENT && number != ENOTDIR;
    }
}

ExistingContent::~ExistingContent() = default;

void ExistingContent::compare(std::span<const std::uint8_t> bytes) {
    if (differs_ || !file_) {
        return;
    }
    try {
        readAndCompare(bytes);
    } catch (const std::system_error&) {
        differs_ = true;
    }
}

void ExistingContent::readAndCompare(std::span<const std::uint8_t> bytes) {
    if (!block_) {
        block_ = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize_);
    }
    while (!bytes.empty() && !differs_) {
        const std::span<std::uint8_t> into(block_.get(), std::min(bytes.size(), blockSize_));
        const std::size_t got = file_->readBlock(into);
        differs_ = got != into.size() || std::memcmp(into.data(), bytes.data(), got) != 0;
        bytes = bytes.subspan(into.size());
    }
}

bool ExistingContent::differs() {
    if (!differs_ && file_) {
        // Longer than the new output: one byte more tells.
        std::uint8_t extra = 0;
        try {
            differs_ = file_->readBlock({&extra, 1}) != 0;
        } catch (const std::system_error&) {
            differs_ = true;
        }
    }
    return differs_;
}

}  // namespace vesquin

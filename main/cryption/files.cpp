#include "main/cryption/files.h"

#include <algorithm>
#include <limits>
#include <random>

namespace vesquin {

namespace {

constexpr std::size_t minGrowth = 64 * 1024;

// Moves the first `used` bytes into a larger buffer, for a stream that outgrew its size.
Buffer grown(const Buffer& buffer, std::size_t used, std::size_t needed) {
    const std::size_t doubled = buffer.size() > std::numeric_limits<std::size_t>::max() / 2
                                    ? std::numeric_limits<std::size_t>::max()
                                    : buffer.size() * 2;
    Buffer larger(std::max({doubled, needed, minGrowth}));
    std::copy_n(buffer.bytes().data(), used, larger.bytes().data());
    return larger;
}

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

}  // namespace

Buffer::Buffer(std::size_t size)
    : data_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}

void Buffer::shrink(std::size_t size) noexcept {
    size_ = std::min(size, size_);
}

Buffer readToEnd(std::size_t expectedSize, const ReadSome& readSome) {
    Buffer buffer(expectedSize);
    std::size_t used = 0;
    for (;;) {
        if (used < buffer.size()) {
            const std::size_t got = readSome(buffer.bytes().subspan(used));
            if (got == 0)
                break;
            used += got;
            continue;
        }
        // The buffer is full: the stream may be done, or may have more.
        std::uint8_t probe[minGrowth];
        const std::size_t got = readSome(probe);
        if (got == 0)
            break;
        buffer = grown(buffer, used, used + got);
        std::copy_n(probe, got, buffer.bytes().data() + used);
        used += got;
    }
    buffer.shrink(used);
    return buffer;
}

std::string temporaryPathFor(const std::string& target, std::size_t nameStart) {
    constexpr std::size_t maxNameKept = 200;
    const std::string_view name = std::string_view(target).substr(nameStart);
    return target.substr(0, nameStart) + "." + utf8Prefix(name, maxNameKept) + "." + randomSuffix();
}

}  // namespace vesquin

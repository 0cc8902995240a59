#include "cryption/unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "cryption/unicode_classes.h"

namespace vesquin {

namespace {

constexpr char32_t escapedByteBase = 0xDC00;  // U+DC80..U+DCFF stand for bytes 0x80..0xFF
constexpr char32_t lastCodePoint = 0x10FFFF;

bool isContinuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the valid sequence at the start of `bytes` and its character, or 0 when
// the first byte does not begin one. Continuation bytes can never begin a sequence, so
// escaping one invalid byte at a time gives the same result as escaping whole invalid
// sequences.
std::size_t decodeOne(std::string_view bytes, char32_t& character) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = at(0);
    if (lead < 0x80) {
        character = lead;
        return 1;
    }
    std::size_t length = 0;
    // The second byte's range rules out overlong forms, surrogates and > U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        }
        if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        }
        if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (bytes.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(at(i))) {
            return 0;
        }
        value = (value << 6) | (at(i) & 0x3F);
    }
    character = value;
    return length;
}

void appendUtf8(std::string& out, char32_t c) {
    const auto put = [&](char32_t byte) { out.push_back(static_cast<char>(byte)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

std::string hex(char32_t c) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(c));
    return digits;
}

// Where the runs of each block of 128 code points begin, so that a lookup searches only the
// few runs of its block (ASCII's five) rather than all of them.
constexpr std::size_t blockBits = 7;
constexpr std::size_t runCount = std::size(unicode_classes::runs);
static_assert(runCount < 0xFFFF);
constexpr auto firstRunOfBlock = [] {
    std::array<std::uint16_t, (lastCodePoint >> blockBits) + 2> first{};
    std::size_t run = 0;
    for (std::size_t block = 0; block + 1 < first.size(); ++block) {
        while (run + 1 < runCount && unicode_classes::runs[run + 1].first <= block << blockBits) {
            ++run;
        }
        first[block] = static_cast<std::uint16_t>(run);
    }
    first.back() = runCount - 1;
    return first;
}();

// The run that holds `character`, which is at most lastCodePoint.
const unicode_classes::Run& runOf(char32_t character) {
    const std::size_t block = character >> blockBits;
    const auto* begin = std::begin(unicode_classes::runs) + firstRunOfBlock[block];
    const auto* end = std::begin(unicode_classes::runs) + firstRunOfBlock[block + 1] + 1;
    const auto* after =
        std::upper_bound(begin, end, character,
                         [](char32_t c, const unicode_classes::Run& run) { return c < run.first; });
    return *(after - 1);
}

bool isEscapedByte(char32_t c) {
    return c >= escapedByteBase + 0x80 && c <= escapedByteBase + 0xFF;
}

}  // namespace

std::u32string decodeUtf8(std::string_view bytes) {
    std::u32string characters;
    characters.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t character = 0;
        std::size_t length = decodeOne(bytes, character);
        if (length == 0) {
            character = escapedByteBase + static_cast<std::uint8_t>(bytes[0]);
            length = 1;
        }
        characters.push_back(character);
        bytes.remove_prefix(length);
    }
    return characters;
}

std::string encodeUtf8(std::u32string_view characters) {
    std::string bytes;
    bytes.reserve(characters.size());
    for (char32_t c : characters) {
        if (isEscapedByte(c)) {
            bytes.push_back(static_cast<char>(c - escapedByteBase));
        } else if (c > lastCodePoint || (c >= 0xD800 && c <= 0xDFFF)) {
            // No byte sequence decodes to these; substituting one would silently change a name.
            throw std::invalid_argument("U+" + hex(c) + " cannot be encoded in UTF-8");
        } else {
            appendUtf8(bytes, c);
        }
    }
    return bytes;
}

std::optional<int> decimalDigitValue(char32_t character) {
    if (character > lastCodePoint) {
        return std::nullopt;
    }
    const unicode_classes::Run& run = runOf(character);
    if (run.kind != unicode_classes::digits) {
        return std::nullopt;
    }
    return static_cast<int>((character - run.first) % 10);
}

bool isPrintable(char32_t character) {
    return character <= lastCodePoint && runOf(character).kind != unicode_classes::hidden;
}

char32_t foldCase(char32_t character) {
    // Most names are ASCII, whose only foldings are A to Z.
    if (character < 0x80) {
        return character >= U'A' && character <= U'Z' ? character + (U'a' - U'A') : character;
    }
    const auto& table = unicode_classes::foldings;
    const auto* found = std::lower_bound(
        std::begin(table), std::end(table), character,
        [](const unicode_classes::Folding& folding, char32_t c) { return folding.from < c; });
    return found != std::end(table) && found->from == character ? found->to : character;
}

}  // namespace vesquin

#include "cryption/transform.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "cryption/failure.h"
#include "cryption/unicode.h"

namespace vesquin {

namespace {

// Bytes 0, 4, 8, ... take key positions i % L, so the mask repeats every lcm(4, L) bytes.
std::size_t patternPeriod(std::size_t keySize) {
    return std::lcm<std::size_t>(4, keySize);
}

std::string describeCharacter(char32_t character) {
    if (isPrintable(character)) {
        return "\"" + encodeUtf8(std::u32string_view(&character, 1)) + "\"";
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
    return code;
}

std::string notADigit(std::u32string_view key, std::size_t position) {
    return "holds " + describeCharacter(key[position]) + " at position " +
           std::to_string(position + 1) + ", which is not a decimal digit";
}

// Bytes [from, end) of data, which starts at file offset `offset`.
void transformNaive(std::span<std::uint8_t> data, std::span<const std::uint8_t> digits,
                    std::uint64_t offset, std::size_t from) {
    const std::size_t first = from + static_cast<std::size_t>((4 - (offset + from) % 4) % 4);
    std::size_t position = static_cast<std::size_t>((offset + first) % digits.size());
    const std::size_t step = 4 % digits.size();
    for (std::size_t i = first; i < data.size(); i += 4) {
        data[i] ^= digits[position];
        position += step;
        if (position >= digits.size()) {
            position -= digits.size();
        }
    }
}

void xorWords(std::uint8_t* __restrict out, const std::uint64_t* __restrict mask,
              std::size_t words) {
    for (std::size_t k = 0; k < words; ++k) {
        std::uint64_t word;
        std::memcpy(&word, out + k * sizeof word, sizeof word);
        word ^= mask[k];
        std::memcpy(out + k * sizeof word, &word, sizeof word);
    }
}

}  // namespace

bool isAcceptableKey(std::string_view utf8Key) {
    return !keyFault(utf8Key);
}

std::optional<std::string> keyFault(std::string_view utf8Key) {
    const std::u32string characters = decodeUtf8(utf8Key);
    if (characters.size() != keyLength) {
        return "is not " + std::to_string(keyLength) + " characters";
    }
    for (std::size_t position = 0; position < characters.size(); ++position) {
        if (!decimalDigitValue(characters[position])) {
            return notADigit(characters, position);
        }
    }
    return std::nullopt;
}

std::vector<std::uint8_t> keyDigitsFor(std::u32string_view key, std::uint64_t dataLength) {
    if (key.empty()) {
        throw std::invalid_argument("the transform needs a key of at least one character");
    }
    const std::uint64_t reach = std::min<std::uint64_t>(dataLength, patternPeriod(key.size()));
    std::vector<bool> used(key.size(), false);
    for (std::uint64_t i = 0; i < reach; i += 4) {
        used[i % key.size()] = true;
    }

    std::vector<std::uint8_t> digits(key.size(), 0);
    for (std::size_t position = 0; position < key.size(); ++position) {
        if (!used[position]) {
            continue;
        }
        std::optional<int> value = decimalDigitValue(key[position]);
        if (!value) {
            throw JobFailure("the key " + notADigit(key, position));
        }
        digits[position] = static_cast<std::uint8_t>(*value);
    }
    return digits;
}

void transformInPlace(std::span<std::uint8_t> data, std::span<const std::uint8_t> digits,
                      std::uint64_t offset) {
    if (digits.empty()) {
        throw std::invalid_argument("the transform needs a key of at least one digit");
    }
    // A mask block spanning whole periods and whole words, a few hundred bytes long, lets
    // the bulk go through as plain word XORs with no per-byte index arithmetic.
    constexpr std::size_t targetBlockSize = 512;
    const std::size_t wordPeriod = std::lcm(patternPeriod(digits.size()), sizeof(std::uint64_t));
    const std::size_t blockSize =
        wordPeriod * std::max<std::size_t>(1, targetBlockSize / wordPeriod);
    if (data.size() < 2 * blockSize) {
        transformNaive(data, digits, offset, 0);
        return;
    }

    // Short keys (all real ones) keep their mask on the stack.
    std::array<std::uint64_t, targetBlockSize / sizeof(std::uint64_t)> localMask{};
    std::vector<std::uint64_t> largeMask;
    const std::size_t maskWords = blockSize / sizeof(std::uint64_t);
    std::uint64_t* mask = localMask.data();
    if (maskWords > localMask.size()) {
        largeMask.resize(maskWords);
        mask = largeMask.data();
    }
    // The mask starts at the data's own file offset; a whole number of periods later the
    // pattern is the same again, so one mask serves every block of the data.
    transformNaive({reinterpret_cast<std::uint8_t*>(mask), blockSize}, digits, offset, 0);

    const std::size_t bulk = data.size() - data.size() % blockSize;
    for (std::size_t at = 0; at < bulk; at += blockSize) {
        xorWords(data.data() + at, mask, maskWords);
    }
    transformNaive(data, digits, offset, bulk);
}

}  // namespace vesquin

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesquin {

inline constexpr std::size_t keyLength = 14;

// A key the window accepts for decryption: exactly keyLength characters (code points of
// the UTF-8 text), each a Unicode decimal digit of any script.
bool isAcceptableKey(std::string_view utf8Key);
// Why a key is not acceptable, worded to follow "the key" or "the key in k.txt": "is not 14
// characters", or "holds "a" at position 1, which is not a decimal digit"; nothing when it is.
std::optional<std::string> keyFault(std::string_view utf8Key);

// The digit value of each key position, as the transform uses it on `dataLength` bytes.
// Positions that this length never uses get 0 whatever they hold. Throws JobFailure when
// a used position holds a character without a decimal digit value. `key` is not empty.
std::vector<std::uint8_t> keyDigitsFor(std::u32string_view key, std::uint64_t dataLength);

// XORs the byte at file offset i with digits[i % digits.size()] for every i that is a
// multiple of 4, in place, where `data` holds the file's bytes from `offset` on. Stored
// files depend on this exact rule; it is its own inverse.
void transformInPlace(std::span<std::uint8_t> data, std::span<const std::uint8_t> digits,
                      std::uint64_t offset);

}  // namespace vesquin

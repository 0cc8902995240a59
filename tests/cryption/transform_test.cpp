#include "cryption/transform.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryption.h"
#include "cryption/unicode.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

using testing::referenceTransform;

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string textOf(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// Digit values of an ASCII key, as keyDigitsFor would give them for a long input.
std::vector<std::uint8_t> asciiDigits(std::string_view key) {
    std::vector<std::uint8_t> digits;
    for (char c : key) {
        digits.push_back(static_cast<std::uint8_t>(c - '0'));
    }
    return digits;
}

std::string transformed(std::string_view input, std::string_view asciiKey) {
    std::vector<std::uint8_t> data = bytesOf(input);
    transformInPlace(data, asciiDigits(asciiKey), 0);
    return textOf(data);
}

// Digits 1..9 at the positions that a 14-character key's transform uses, 0 at position 6.
constexpr std::string_view sampleKey = "12345608901234";

TEST(Transform, TwentyNineBytesChangeOnlyEveryFourthByteByItsKeyPosition) {
    const std::string input(29, '\xA0');
    std::string expected = input;
    // byte -> key position: 0->0, 4->4, 8->8, 12->12, 16->2, 20->6, 24->10, 28->0.
    expected[0] ^= 1;
    expected[4] ^= 5;
    expected[8] ^= 9;
    expected[12] ^= 3;
    expected[16] ^= 3;
    // byte 20 uses position 6, whose digit is 0
    expected[24] ^= 1;
    expected[28] ^= 1;
    EXPECT_EQ(transformed(input, sampleKey), expected);
}

TEST(Transform, ShortInputs) {
    EXPECT_EQ(transformed("", sampleKey), "");
    EXPECT_EQ(transformed("0", sampleKey), "1");
    EXPECT_EQ(transformed("0000000", sampleKey), "1000500");
}

TEST(Transform, PatternRepeatsEveryTwentyEightBytesAndSparesHighNibbles) {
    std::vector<std::uint8_t> data(100'003, 0xF0);
    transformInPlace(data, asciiDigits("98765432109876"), 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(data[i] & 0xF0, 0xF0) << "byte " << i;
        if (i % 4 != 0) {
            ASSERT_EQ(data[i], 0xF0) << "byte " << i;
        }
        if (i >= 28) {
            ASSERT_EQ(data[i], data[i - 28]) << "byte " << i;
        }
    }
    EXPECT_NE(data[0], data[14]);  // the period is not the key length
}

// The fast path against the byte-by-byte rule, for every length through a few mask blocks,
// several key lengths, and starts that are not word-aligned.
TEST(Transform, MatchesTheByteRuleForEveryLengthKeyAndAlignment) {
    std::mt19937 random(20240131);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> digit(0, 9);
    std::string buffer(2100 + 8, '\0');
    for (char& c : buffer) {
        c = static_cast<char>(byte(random));
    }

    for (std::size_t keySize : {1u, 2u, 3u, 5u, 8u, 13u, 14u, 15u, 28u, 97u, 300u}) {
        std::string key;
        for (std::size_t i = 0; i < keySize; ++i) {
            key.push_back(static_cast<char>('0' + digit(random)));
        }
        for (std::size_t offset : {0u, 3u}) {
            for (std::size_t length = 0; length <= 2100; ++length) {
                const std::string_view input = std::string_view(buffer).substr(offset, length);
                std::vector<std::uint8_t> data = bytesOf(input);
                transformInPlace(data, asciiDigits(key), 0);
                ASSERT_EQ(textOf(data), referenceTransform(input, key))
                    << "key " << key << ", offset " << offset << ", length " << length;
            }
        }
    }
}

// A block of a stream starts anywhere in the file: offsets off every period (4, 14, 28),
// past 2^32, and lengths on both sides of the fast path's threshold.
TEST(Transform, MatchesTheByteRuleAtAnyFileOffset) {
    const std::string key = "98761231235948";
    std::mt19937 random(28);
    std::string input(5000, '\0');
    for (char& c : input) {
        c = static_cast<char>(random());
    }
    for (std::uint64_t offset :
         {1ull, 2ull, 3ull, 13ull, 15ull, 27ull, 29ull, 1'000'003ull, (1ull << 32) + 5}) {
        for (std::size_t length : {1u, 27u, 1023u, 1024u, 1025u, 5000u}) {
            std::vector<std::uint8_t> data(input.begin(),
                                           input.begin() + static_cast<std::ptrdiff_t>(length));
            transformInPlace(data, asciiDigits(key), offset);
            const std::string_view part = std::string_view(input).substr(0, length);
            ASSERT_EQ(textOf(data), referenceTransform(part, key, offset))
                << "offset " << offset << ", length " << length;
        }
    }
}

TEST(Transform, LargeOddLengthsMatchTheByteRuleAndUndoThemselves) {
    std::mt19937 random(7);
    const std::string key = "20240131091500";
    for (std::size_t length : {4'097u, 65'537u, (1u << 20) + 3u}) {
        std::string input(length, '\0');
        for (char& c : input) {
            c = static_cast<char>(random());
        }
        // Start one byte into the buffer so that the data is not word-aligned.
        std::vector<std::uint8_t> buffer(length + 1);
        std::copy(input.begin(), input.end(), buffer.begin() + 1);
        const std::span<std::uint8_t> data(buffer.data() + 1, length);

        transformInPlace(data, asciiDigits(key), 0);
        ASSERT_EQ(textOf(data), referenceTransform(input, key)) << "length " << length;
        transformInPlace(data, asciiDigits(key), 0);
        ASSERT_EQ(textOf(data), input) << "length " << length;
    }
}

TEST(Transform, UndoesItselfAtEveryShortLength) {
    const std::string input = "The quick brown fox jumps over the lazy dog";
    for (std::size_t length = 0; length <= input.size(); ++length) {
        const std::string part = input.substr(0, length);
        EXPECT_EQ(transformed(transformed(part, sampleKey), sampleKey), part) << length;
    }
}

TEST(Transform, RefusesAnEmptyKey) {
    std::vector<std::uint8_t> data(8);
    EXPECT_THROW(transformInPlace(data, {}, 0), std::invalid_argument);
}

struct DigitsCase {
    const char* name;
    const char* utf8Key;
};

class KeyDigits : public ::testing::TestWithParam<DigitsCase> {};

// Every script's digits carry their value; the odd positions of a 14-character key are
// never used and come back as 0.
TEST_P(KeyDigits, ValuesAtUsedPositions) {
    const std::u32string key = decodeUtf8(GetParam().utf8Key);
    ASSERT_EQ(key.size(), keyLength);
    const std::vector<std::uint8_t> expected = {2, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(keyDigitsFor(key, 1'000'000), expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Scripts, KeyDigits, ::testing::Values(
    DigitsCase{"Ascii", "20240131091500"},
    DigitsCase{"ArabicIndic", "\u0662\u0660\u0662\u0664\u0660\u0661\u0663\u0661\u0660\u0669\u0661\u0665\u0660\u0660"},
    DigitsCase{"Devanagari", "\u0968\u0966\u0968\u096A\u0966\u0967\u0969\u0967\u0966\u096F\u0967\u096B\u0966\u0966"},
    DigitsCase{"FullWidth", "\uFF12\uFF10\uFF12\uFF14\uFF10\uFF11\uFF13\uFF11\uFF10\uFF19\uFF11\uFF15\uFF10\uFF10"},
    DigitsCase{"MixedWithMathematicalBold", "\U0001D7D0" "0\uFF12\u096A\u0660\u0661\u0663\u0661\u0660\u0669\u0661\u0665\u0660\u0660"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(KeyDigits, OddPositionsNeverInfluenceTheOutput) {
    const std::u32string digitsOnly = U"12345678901234";
    const std::u32string oddJunk = U"1x3 5\u00B27.9-1\t3z";
    std::string input(1'000, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<char>(i * 37);
    }
    std::vector<std::uint8_t> a = bytesOf(input);
    std::vector<std::uint8_t> b = bytesOf(input);
    transformInPlace(a, keyDigitsFor(digitsOnly, a.size()), 0);
    transformInPlace(b, keyDigitsFor(oddJunk, b.size()), 0);
    EXPECT_EQ(a, b);
    EXPECT_NE(textOf(a), input);
}

struct ReachCase {
    const char* name;
    std::u32string key;
    std::uint64_t dataLength;
    const char* error;  // nullptr when the key is usable for this length
};

class KeyReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(KeyReach, NonDigitFailsOnlyWhereTheTransformUsesIt) {
    const ReachCase& c = GetParam();
    if (c.error == nullptr) {
        EXPECT_NO_THROW(keyDigitsFor(c.key, c.dataLength));
        return;
    }
    try {
        keyDigitsFor(c.key, c.dataLength);
        FAIL() << "no failure";
    } catch (const JobFailure& failure) {
        EXPECT_STREQ(failure.what(), c.error);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, KeyReach, ::testing::Values(
    ReachCase{"LetterAtUsedPosition", U"12x45678901234", 100, "the key holds \"x\" at position 3, which is not a decimal digit"},
    ReachCase{"LetterAtOddPosition", U"1x345678901234", 100, nullptr},
    ReachCase{"SuperscriptAtFirstPosition", U"\u00B92345678901234", 1, "the key holds \"\u00B9\" at position 1, which is not a decimal digit"},
    ReachCase{"LetterAtLastPosition", U"1234567890123z", 100, nullptr},
    ReachCase{"TwoBadPositions", U"12345678x0y234", 100, "the key holds \"x\" at position 9, which is not a decimal digit"},
    ReachCase{"ControlCharacterShownByCode", U"1234\t678901234", 100, "the key holds U+0009 at position 5, which is not a decimal digit"},
    ReachCase{"BeyondShortInputsReach", U"12345678x01234", 8, nullptr},
    ReachCase{"JustWithinReach", U"12345678x01234", 9, "the key holds \"x\" at position 9, which is not a decimal digit"},
    ReachCase{"SecondPassReachesPosition2", U"12x45678901234", 16, nullptr},
    ReachCase{"SecondPassReachesPosition2Now", U"12x45678901234", 17, "the key holds \"x\" at position 3, which is not a decimal digit"},
    ReachCase{"EmptyInputUsesNothing", U"xxxxxxxxxxxxxx", 0, nullptr},
    ReachCase{"ShortKeyUsesEveryPosition", U"1x3", 9, "the key holds \"x\" at position 2, which is not a decimal digit"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(KeyDigits, RefusesAnEmptyKey) {
    EXPECT_THROW(keyDigitsFor(U"", 10), std::invalid_argument);
}

struct AcceptCase {
    const char* name;
    const char* utf8Key;
    bool accepted;
};

class AcceptableKey : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptableKey, FourteenDecimalDigitsOfAnyScript) {
    EXPECT_EQ(isAcceptableKey(GetParam().utf8Key), GetParam().accepted);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, AcceptableKey, ::testing::Values(
    AcceptCase{"Thirteen", "2024013109150", false},
    AcceptCase{"Fourteen", "20240131091500", true},
    AcceptCase{"Fifteen", "202401310915000", false},
    AcceptCase{"Empty", "", false},
    AcceptCase{"FourteenSpaces", "              ", false},
    AcceptCase{"ALetter", "2024013109150a", false},
    AcceptCase{"FullWidth", "\uFF12\uFF10\uFF12\uFF14\uFF10\uFF11\uFF13\uFF11\uFF10\uFF19\uFF11\uFF15\uFF10\uFF10", true},
    AcceptCase{"NonBmpDigitIsOneCharacter", "2024013109150\U0001D7CE", true},
    AcceptCase{"NonBmpDigitMakesFifteen", "20240131091500\U0001D7CE", false},
    AcceptCase{"Superscript", "2024013109150\u00B2", false},
    AcceptCase{"InvalidUtf8Byte", "2024013109150\xFF", false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace vesquin

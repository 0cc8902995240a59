#include "cryption/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryption/unicode_classes.h"

namespace vesquin {
namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u32string characters;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesAndEncodesBack) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decodeUtf8(c.bytes), c.characters);
    EXPECT_EQ(encodeUtf8(c.characters), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeTest,
    ::testing::Values(
        DecodeCase{"empty", "", U""}, DecodeCase{"ascii", "a/b.txt", U"a/b.txt"},
        DecodeCase{"lengths2to4", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
                   U"\u00E9\u4E2D\U0001F600"},
        DecodeCase{"boundaries",
                   "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
                   "\xF4\x8F\xBF\xBF",
                   U"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
        DecodeCase{"loneContinuation", "a\x80z", U"a\xDC80z"},
        DecodeCase{"invalidLeads", "\xC0\xC1\xF5\xFF", U"\xDCC0\xDCC1\xDCF5\xDCFF"},
        DecodeCase{"overlongTwoBytes", "\xC0\xAF", U"\xDCC0\xDCAF"},
        DecodeCase{"overlongThreeBytes", "\xE0\x80\xAF", U"\xDCE0\xDC80\xDCAF"},
        DecodeCase{"overlongFourBytes", "\xF0\x8F\xBF\xBF", U"\xDCF0\xDC8F\xDCBF\xDCBF"},
        DecodeCase{"encodedSurrogate", "\xED\xA0\x80", U"\xDCED\xDCA0\xDC80"},
        DecodeCase{"encodedEscape", "\xED\xB2\x80", U"\xDCED\xDCB2\xDC80"},
        DecodeCase{"aboveLastCodePoint", "\xF4\x90\x80\x80", U"\xDCF4\xDC90\xDC80\xDC80"},
        DecodeCase{"truncatedThenAscii",
                   "\xE2\x82"
                   "A",
                   U"\xDCE2\xDC82"
                   "A"},
        DecodeCase{"truncatedAtEnd", "x\xF0\x9F\x98", U"x\xDCF0\xDC9F\xDC98"},
        DecodeCase{"latin1Name", "caf\xE9.txt", U"caf\xDCE9.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, EveryTwoByteStringRoundTrips) {
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const std::string bytes{static_cast<char>(first), static_cast<char>(second)};
            ASSERT_EQ(encodeUtf8(decodeUtf8(bytes)), bytes) << first << " " << second;
        }
    }
}

TEST(Utf8, RefusesWhatNoByteStringDecodesTo) {
    for (char32_t c : {char32_t{0xD800}, char32_t{0xDC7F}, char32_t{0xDD00}, char32_t{0x110000}}) {
        EXPECT_THROW(encodeUtf8(std::u32string(1, c)), std::invalid_argument)
            << std::hex << static_cast<unsigned>(c);
    }
}

struct DigitCase {
    const char* name;
    char32_t character;
    std::optional<int> value;
};

void PrintTo(const DigitCase& c, std::ostream* os) {
    *os << c.name;
}

class DigitTest : public ::testing::TestWithParam<DigitCase> {};

TEST_P(DigitTest, GivesTheDecimalValue) {
    EXPECT_EQ(decimalDigitValue(GetParam().character), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, DigitTest,
    ::testing::Values(DigitCase{"asciiZero", U'0', 0}, DigitCase{"asciiNine", U'9', 9},
                      DigitCase{"arabicIndicNine", U'\u0669', 9},
                      DigitCase{"devanagariSeven", U'\u096D', 7},
                      DigitCase{"fullWidthFive", U'\uFF15', 5},
                      DigitCase{"mathematicalBoldZero", U'\U0001D7CE', 0},
                      DigitCase{"mathematicalMonospaceNine", U'\U0001D7FF', 9},
                      DigitCase{"superscriptTwo", U'\u00B2', std::nullopt},
                      DigitCase{"romanNumeralFour", U'\u2163', std::nullopt},
                      DigitCase{"vulgarHalf", U'\u00BD', std::nullopt},
                      DigitCase{"letter", U'a', std::nullopt},
                      DigitCase{"escapedByte", U'\xDCB5', std::nullopt},
                      DigitCase{"aboveLastCodePoint", char32_t{0x110005}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrintableCase {
    const char* name;
    char32_t character;
    bool printable;
};

void PrintTo(const PrintableCase& c, std::ostream* os) {
    *os << c.name;
}

class PrintableTest : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTest, FollowsTheGeneralCategory) {
    EXPECT_EQ(isPrintable(GetParam().character), GetParam().printable);
}

INSTANTIATE_TEST_SUITE_P(
    Categories, PrintableTest,
    ::testing::Values(
        PrintableCase{"letter", U'A', true}, PrintableCase{"space", U' ', true},
        PrintableCase{"punctuation", U'\'', true}, PrintableCase{"accented", U'\u00E9', true},
        PrintableCase{"han", U'\u4E2D', true}, PrintableCase{"emoji", U'\U0001F600', true},
        PrintableCase{"nul", U'\0', false}, PrintableCase{"delete", U'\x7F', false},
        PrintableCase{"nextLine", U'\u0085', false},
        PrintableCase{"noBreakSpace", U'\u00A0', false},
        PrintableCase{"ideographicSpace", U'\u3000', false},
        PrintableCase{"softHyphen", U'\u00AD', false},
        PrintableCase{"zeroWidthSpace", U'\u200B', false},
        PrintableCase{"lineSeparator", U'\u2028', false},
        PrintableCase{"paragraphSeparator", U'\u2029', false},
        PrintableCase{"surrogate", U'\xDC80', false}, PrintableCase{"privateUse", U'\uE000', false},
        PrintableCase{"unassigned", U'\u0378', false},
        PrintableCase{"languageTag", U'\U000E0001', false},
        PrintableCase{"aboveLastCodePoint", char32_t{0x110000}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What the core's own table must answer, straight from ICU.
std::optional<int> icuDigitValue(UChar32 c) {
    return u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? std::optional(u_charDigitValue(c))
                                                   : std::nullopt;
}

bool icuPrintable(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        case U_SPACE_SEPARATOR:
            return c == U' ';
        default:
            return true;
    }
}

TEST(CharacterClasses, AgreeWithIcuForEveryCodePoint) {
    std::vector<std::string> differences;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        const auto character = static_cast<char32_t>(c);
        if (decimalDigitValue(character) != icuDigitValue(c) ||
            isPrintable(character) != icuPrintable(c) ||
            foldCase(character) != static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT))) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
            differences.emplace_back(name);
        }
    }
    UVersionInfo version;
    u_getUnicodeVersion(version);
    char icuUnicode[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, icuUnicode);
    EXPECT_TRUE(differences.empty())
        << differences.size() << " code points differ, the first " << differences.front()
        << "; the table is of Unicode " << unicode_classes::unicodeVersion << ", this ICU's "
        << icuUnicode << ": remake it with the build's target unicode_classes";
}

}  // namespace
}  // namespace vesquin

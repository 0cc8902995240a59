// Writes unicode_classes.h, to the file named or to standard output: the classes of every code
// point that decimalDigitValue and isPrintable answer from, taken from ICU's general categories,
// and the simple case folding that foldCase answers from.
// The core keeps the table in its sources, so that the programs load no ICU as they start;
// unicode_test holds the table against ICU for every code point.
//
//   unicode_classes_generator main/cryption/unicode_classes.h
//   (or the build's target: cmake --build BUILD --target unicode_classes)

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum class Kind { hidden, printable, digits };

const char* nameOf(Kind kind) {
    switch (kind) {
        case Kind::hidden:
            return "hidden";
        case Kind::printable:
            return "printable";
        case Kind::digits:
            return "digits";
    }
    return "";
}

Kind kindOf(UChar32 c) {
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
            return Kind::digits;
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return Kind::hidden;
        case U_SPACE_SEPARATOR:
            return c == U' ' ? Kind::printable : Kind::hidden;
        default:
            return Kind::printable;
    }
}

struct Run {
    UChar32 first;
    Kind kind;
};

// A run of digits holds 0, 1, ... 9, 0, 1, ... from its first code point on, so that a
// digit's value is its distance from the run's start, modulo 10; any other order of
// digits begins a run of its own.
std::vector<Run> runs() {
    std::vector<Run> found;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        const Kind kind = kindOf(c);
        const bool continues =
            !found.empty() && found.back().kind == kind &&
            (kind != Kind::digits || u_charDigitValue(c) == (c - found.back().first) % 10);
        if (!continues) {
            if (kind == Kind::digits && u_charDigitValue(c) != 0) {
                std::fprintf(stderr, "U+%04X: a run of digits that does not begin with 0\n",
                             static_cast<unsigned>(c));
                std::exit(1);
            }
            found.push_back({c, kind});
        }
    }
    return found;
}

struct Folding {
    UChar32 from;
    UChar32 to;
};

std::vector<Folding> foldings() {
    std::vector<Folding> found;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (folded != c) {
            found.push_back({c, folded});
        }
    }
    return found;
}

std::string version(const UVersionInfo info) {
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(info, text);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::freopen(argv[1], "w", stdout) == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    UVersionInfo icu;
    UVersionInfo unicode;
    u_getVersion(icu);
    u_getUnicodeVersion(unicode);
    const std::vector<Run> table = runs();

    std::printf(
        "// The classes of every code point that decimalDigitValue and isPrintable answer from,\n"
        "// made from ICU %s by unicode_classes_generator.cpp: remade by the build's target\n"
        "// unicode_classes, never by hand.\n"
        "#pragma once\n"
        "\n"
        "#include <cstdint>\n"
        "\n"
        "namespace vesquin::unicode_classes {\n"
        "\n"
        "inline constexpr const char* unicodeVersion = \"%s\";\n"
        "\n"
        "enum Kind : std::uint8_t {\n"
        "    hidden,     // control, format, surrogate, private use, unassigned; every separator\n"
        "                // but U+0020\n"
        "    printable,  // anything else but a decimal digit\n"
        "    digits,     // decimal digits: the run's first is 0, each next one more, modulo 10\n"
        "};\n"
        "\n"
        "struct Run {\n"
        "    char32_t first;\n"
        "    Kind kind;\n"
        "};\n"
        "\n"
        "// From U+0000 on, %zu runs; each ends where the next begins, the last at U+10FFFF.\n"
        "inline constexpr Run runs[] = {\n"
        "    // clang-format off\n",
        version(icu).c_str(), version(unicode).c_str(), table.size());
    constexpr std::size_t perLine = 4;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const bool first = i % perLine == 0;
        const bool last = i + 1 == table.size() || (i + 1) % perLine == 0;
        std::printf("%s{0x%04X, %s},%s", first ? "    " : "", static_cast<unsigned>(table[i].first),
                    nameOf(table[i].kind), last ? "\n" : " ");
    }
    const std::vector<Folding> folds = foldings();
    std::printf(
        "    // clang-format on\n"
        "};\n"
        "\n"
        "struct Folding {\n"
        "    char32_t from;\n"
        "    char32_t to;\n"
        "};\n"
        "\n"
        "// The %zu code points whose simple case folding is another, in order; every other code\n"
        "// point folds to itself.\n"
        "inline constexpr Folding foldings[] = {\n"
        "    // clang-format off\n",
        folds.size());
    for (std::size_t i = 0; i < folds.size(); ++i) {
        const bool first = i % perLine == 0;
        const bool last = i + 1 == folds.size() || (i + 1) % perLine == 0;
        std::printf("%s{0x%04X, 0x%04X},%s", first ? "    " : "",
                    static_cast<unsigned>(folds[i].from), static_cast<unsigned>(folds[i].to),
                    last ? "\n" : " ");
    }
    std::printf(
        "    // clang-format on\n"
        "};\n"
        "\n"
        "}  // namespace vesquin::unicode_classes\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
}

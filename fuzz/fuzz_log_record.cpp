// Any bytes, taken as the path a job was given, must render into a log record that is one
// line of printable UTF-8 and that a reader can unquote back into exactly the items.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cryption/log.h"
#include "cryption/unicode.h"
#include "fuzz_failure.h"

namespace {

using vesquin::decodeUtf8;

constexpr std::string_view logTime = "2024-01-31 09:15:00";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::u32string> decodeStrictUtf8(std::string_view bytes) {
    std::u32string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        int length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1, value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + length > bytes.size()) {
            return std::nullopt;
        }
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            value = (value << 6) | (next & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

bool isLowerHex(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Reads one quoted item starting at `pos` (on its quote mark) and leaves `pos` after the
// closing mark. Checks on the way that each escape is the one the quoting rule prescribes.
std::u32string unquote(const std::u32string& text, std::size_t& pos, std::string_view context) {
    if (pos >= text.size() || (text[pos] != '\'' && text[pos] != '"')) {
        fail("an item does not start with a quote mark", context);
    }
    const char32_t mark = text[pos++];
    std::u32string item;
    for (;;) {
        if (pos >= text.size()) {
            fail("an item has no closing quote mark", context);
        }
        const char32_t c = text[pos++];
        if (c == mark) {
            break;
        }
        if (c != '\\') {
            if (c < 32 || c == 127 || !vesquin::isPrintable(c)) {
                fail("a character that is not printable is left unescaped", context);
            }
            item.push_back(c);
            continue;
        }
        if (pos >= text.size()) {
            fail("a backslash ends the rendering", context);
        }
        const char32_t kind = text[pos++];
        if (kind == '\\' || kind == '\'' || kind == 't' || kind == 'n' || kind == 'r') {
            if (kind == '\'' && mark != '\'') {
                fail("an apostrophe is escaped inside double quotation marks", context);
            }
            item.push_back(kind == 't' ? U'\t' : kind == 'n' ? U'\n' : kind == 'r' ? U'\r' : kind);
            continue;
        }
        const int digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        if (digits == 0) {
            fail("unknown escape", context);
        }
        char32_t value = 0;
        for (int k = 0; k < digits; ++k) {
            if (pos >= text.size() || !isLowerHex(text[pos])) {
                fail("a numeric escape lacks its lower-case hexadecimal digits", context);
            }
            const char32_t h = text[pos++];
            value = value * 16 + (h <= '9' ? h - '0' : h - 'a' + 10);
        }
        const int expectedDigits = value < 0x100 ? 2 : value < 0x10000 ? 4 : 8;
        if (digits != expectedDigits) {
            fail("a numeric escape has the wrong width for its character", context);
        }
        if (value == '\t' || value == '\n' || value == '\r') {
            fail("tab, line feed or carriage return escaped by number", context);
        }
        if (value >= 32 && value != 127 && vesquin::isPrintable(value)) {
            fail("a printable character is escaped", context);
        }
        item.push_back(value);
    }
    return item;
}

char32_t expectedMark(const std::u32string& item) {
    const bool apostrophe = item.find(U'\'') != std::u32string::npos;
    const bool doubleQuote = item.find(U'"') != std::u32string::npos;
    return apostrophe && !doubleQuote ? U'"' : U'\'';
}

std::vector<std::u32string> parseRecord(std::string_view rendering) {
    for (unsigned char c : rendering) {
        if (c < 32 || c == 127) {
            fail("the rendering holds a control byte", rendering);
        }
    }
    const std::optional<std::u32string> text = decodeStrictUtf8(rendering);
    if (!text) {
        fail("the rendering is not valid UTF-8", rendering);
    }
    if (text->size() < 2 || text->front() != '[' || text->back() != ']') {
        fail("the rendering is not enclosed in [ ]", rendering);
    }
    std::vector<std::u32string> items;
    std::size_t pos = 1;
    for (;;) {
        const char32_t mark = (*text)[pos];
        items.push_back(unquote(*text, pos, rendering));
        if (mark != expectedMark(items.back())) {
            fail("the wrong quote mark was chosen", rendering);
        }
        if (pos + 1 == text->size()) {
            return items;
        }
        if (text->compare(pos, 2, U", ") != 0) {
            fail("items are not separated by \", \"", rendering);
        }
        pos += 2;
    }
}

void checkRecord(const std::vector<std::string>& items) {
    const std::string rendering = vesquin::renderRecord(items);
    const std::vector<std::u32string> parsed = parseRecord(rendering);
    if (parsed.size() != items.size()) {
        fail("unquoting gives a different number of items", rendering);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (parsed[i] != decodeUtf8(items[i])) {
            fail("unquoting does not give back the item", rendering);
        }
    }
}

void expectItem(const std::string& got, std::string_view expected, std::string_view path) {
    if (got != expected) {
        fail("a record item is not its pieces joined", path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string time(logTime);

    const std::string openError = vesquin::errorText(2, path);
    const std::string missingFile = vesquin::errorText(2);
    // The error text quotes the name once more: it must unquote back to the path as well.
    if (openError.compare(0, missingFile.size() + 2, missingFile + ": ") != 0) {
        fail("the error text does not start with its errno frame", openError);
    }
    const std::string quotedName = openError.substr(missingFile.size() + 2);
    const std::optional<std::u32string> name = decodeStrictUtf8(quotedName);
    if (!name) {
        fail("the quoted file name is not valid UTF-8", quotedName);
    }
    std::size_t pos = 0;
    if (unquote(*name, pos, quotedName) != decodeUtf8(path) || pos != name->size()) {
        fail("the quoted file name does not unquote to the path", quotedName);
    }

    const std::vector<std::string> openFailure = vesquin::openFailureRecord(time, openError, path);
    if (openFailure.size() != 4) {
        fail("an open-failure record does not hold four items", path);
    }
    expectItem(openFailure[0], "error time:" + time, path);
    expectItem(openFailure[1], "error log:" + openError, path);
    expectItem(openFailure[2], "error action:" + path, path);
    expectItem(openFailure[3], "error desc: open " + path + " error!", path);
    checkRecord(openFailure);

    const std::vector<std::string> success = vesquin::runSuccessRecord(time, path);
    if (success.size() != 4) {
        fail("a run record does not hold four items", path);
    }
    expectItem(success[0], "log: action successful!", path);
    expectItem(success[1], "desc: open '" + path + "' ok!", path);
    expectItem(success[2], "time:" + time, path);
    expectItem(success[3], "action:" + path, path);
    checkRecord(success);

    const std::string writeError = vesquin::errorText(28);
    const std::vector<std::string> writeFailure =
        vesquin::runWriteErrorRecord(time, writeError, path);
    if (writeFailure.size() != 4) {
        fail("a write-error record does not hold four items", path);
    }
    expectItem(writeFailure[0], "log:" + writeError, path);
    expectItem(writeFailure[1], "desc: open '" + path + "' error!", path);
    expectItem(writeFailure[2], "time:" + time, path);
    expectItem(writeFailure[3], "action:" + path, path);
    checkRecord(writeFailure);
    return 0;
}

#include "cryption/quoting.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "cryption/unicode.h"

namespace vesquin {

namespace {

void appendHexEscape(std::string& out, char letter, int digits, char32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "\\%c%0*x", letter, digits, static_cast<unsigned>(code));
    out += text;
}

void appendNonPrintable(std::string& out, char32_t c) {
    if (c < 0x100) {
        appendHexEscape(out, 'x', 2, c);
    } else if (c < 0x10000) {
        appendHexEscape(out, 'u', 4, c);
    } else {
        appendHexEscape(out, 'U', 8, c);
    }
}

void appendCharacter(std::string& out, char32_t c, char32_t mark) {
    switch (c) {
        case U'\\':
            out += "\\\\";
            return;
        case U'\t':
            out += "\\t";
            return;
        case U'\n':
            out += "\\n";
            return;
        case U'\r':
            out += "\\r";
            return;
        default:
            break;
    }
    if (c == mark) {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c >= U' ' && c < 0x7F) {  // most of every record, without asking ICU
        out += static_cast<char>(c);
    } else if (!isPrintable(c)) {  // also the controls below 32 and 127, as \xNN
        appendNonPrintable(out, c);
    } else {
        out += encodeUtf8(std::u32string_view(&c, 1));
    }
}

}  // namespace

// Runs of printable ASCII, most of every record, are copied as they stand; only the rest is
// decoded. No byte of a UTF-8 sequence is ASCII, so a run's ends never cut one.
std::string quoteItem(std::string_view utf8Item) {
    const bool apostrophe = utf8Item.find('\'') != std::string_view::npos;
    const bool doubleQuote = utf8Item.find('"') != std::string_view::npos;
    // The double quote, when chosen, never occurs in the item, so it needs no escape.
    const char mark = apostrophe && !doubleQuote ? '"' : '\'';
    const auto plain = [mark](char c) { return c >= ' ' && c < 0x7F && c != '\\' && c != mark; };
    std::string quoted;
    quoted.reserve(utf8Item.size() + 2);
    quoted += mark;
    for (std::size_t at = 0; at < utf8Item.size();) {
        const std::size_t end = static_cast<std::size_t>(
            std::find_if_not(utf8Item.begin() + static_cast<std::ptrdiff_t>(at), utf8Item.end(),
                             plain) -
            utf8Item.begin());
        quoted.append(utf8Item, at, end - at);
        at = end;
        if (at == utf8Item.size()) {
            break;
        }
        std::size_t next = at + 1;
        while (next < utf8Item.size() && static_cast<unsigned char>(utf8Item[next]) >= 0x80) {
            ++next;
        }
        for (char32_t c : decodeUtf8(utf8Item.substr(at, next - at))) {
            appendCharacter(quoted, c, static_cast<char32_t>(mark));
        }
        at = next;
    }
    quoted += mark;
    return quoted;
}

}  // namespace vesquin

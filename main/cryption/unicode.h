#pragma once

// Unicode facts the core needs: UTF-8, and the general categories of ICU's data kept as a
// table in the sources (unicode_classes.h), so that no program loads ICU to start.

#include <optional>
#include <string>
#include <string_view>

namespace vesquin {

// Decodes UTF-8. Each byte that is not part of a valid sequence becomes the lone
// surrogate U+DC80 + byte, so no byte of a file name is lost and the log can show it.
std::u32string decodeUtf8(std::string_view bytes);
// The inverse of decodeUtf8: U+DC80..U+DCFF become single bytes again. Throws
// std::invalid_argument for other surrogates and values above U+10FFFF.
std::string encodeUtf8(std::u32string_view characters);

// The value 0..9 of a character in general category Nd, of any script.
std::optional<int> decimalDigitValue(char32_t character);

// The simple case folding of a character, as file systems that ignore case compare names.
char32_t foldCase(char32_t character);

// False for control, format, surrogate, private-use and unassigned characters, line and
// paragraph separators, and every space but U+0020.
bool isPrintable(char32_t character);

}  // namespace vesquin

#pragma once

// How the activity log and error texts show a file name or any other item of text.

#include <string>
#include <string_view>

namespace vesquin {

// Quotes one item: apostrophes unless the item holds an apostrophe and no double quote;
// backslashes doubled; \t \n \r; \xNN, \uNNNN, \UNNNNNNNN for what is not printable.
std::string quoteItem(std::string_view utf8Item);

}  // namespace vesquin

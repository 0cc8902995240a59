#pragma once

// The activity log "log.txt": one ever-growing line of records that users and tools may
// read, so every character of a rendering is fixed.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesquin {

inline constexpr std::string_view activityLogName = "log.txt";

// Quotes one item: apostrophes unless the item holds an apostrophe and no double quote;
// backslashes doubled; \t \n \r; \xNN, \uNNNN, \UNNNNNNNN for what is not printable.
std::string quoteItem(std::string_view utf8Item);
// "[" quoted items joined by ", " "]".
std::string renderRecord(std::span<const std::string> items);

// "[Errno 2] No such file or directory: '/data/missing.txt'"; the name is quoted as an
// item is, and left out when the failed call names no file (a write).
std::string errorText(int errorNumber, std::optional<std::string_view> fileName = std::nullopt);

std::vector<std::string> openFailureRecord(std::string_view time, std::string_view error,
                                           std::string_view path);
std::vector<std::string> runSuccessRecord(std::string_view time, std::string_view path);
std::vector<std::string> runWriteErrorRecord(std::string_view time, std::string_view error,
                                             std::string_view path);

// Appends the rendering to "log.txt" in the current working directory, opening and
// closing it for this record alone. Throws JobFailure when it cannot.
void appendRecord(std::span<const std::string> items);

}  // namespace vesquin

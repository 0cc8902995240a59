#pragma once

// The activity log "log.txt": one ever-growing line of records that users and tools may
// read, so every character of a rendering is fixed.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cryption/failure.h"
#include "cryption/quoting.h"

namespace vesquin {

inline constexpr std::string_view activityLogName = "log.txt";

// "[" quoted items joined by ", " "]".
std::string renderRecord(std::span<const std::string> items);

std::vector<std::string> openFailureRecord(std::string_view time, std::string_view error,
                                           std::string_view path);
std::vector<std::string> runSuccessRecord(std::string_view time, std::string_view path);
std::vector<std::string> runWriteErrorRecord(std::string_view time, std::string_view error,
                                             std::string_view path);

// Appends the rendering to "log.txt" in the current working directory, opening and
// closing it for this record alone. Throws JobFailure when it cannot.
void appendRecord(std::span<const std::string> items);
// Records kept to be appended together: one write for many jobs' records costs much less
// than an opening, a write and a closing of the log for each.
class PendingRecords {
  public:
    void add(std::span<const std::string> items);
    // Appends every record kept, all of them or none, and forgets them. Throws JobFailure
    // as appendRecord does.
    void append();

  private:
    std::string renderings_;
};

// Fails as appendRecord would when "log.txt" cannot take a record at all (a folder, a
// FIFO, a folder that is not writable), or, when `path` is given, a record about it (past
// the file-size limit, a full disk), so that a job can find out before its output is put
// in place.
void checkActivityLog(std::string_view path = {});
// Fails as appendRecord would when a record naming `path` cannot be written in the log's
// encoding (a name outside the ANSI code page on Windows), without opening the log.
void checkRecordable(std::string_view path);

}  // namespace vesquin

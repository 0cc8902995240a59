#include "cryption/log.h"

#include "cryption/failure.h"
#include "cryption/files/files.h"
#include "cryption/quoting.h"

namespace vesquin {

std::string renderRecord(std::span<const std::string> items) {
    std::string rendering = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            rendering += ", ";
        }
        rendering += quoteItem(items[i]);
    }
    rendering += "]";
    return rendering;
}

std::vector<std::string> openFailureRecord(std::string_view time, std::string_view error,
                                           std::string_view path) {
    const std::string p(path);
    return {"error time:" + std::string(time), "error log:" + std::string(error),
            "error action:" + p, "error desc: open " + p + " error!"};
}

std::vector<std::string> runSuccessRecord(std::string_view time, std::string_view path) {
    const std::string p(path);
    return {"log: action successful!", "desc: open '" + p + "' ok!", "time:" + std::string(time),
            "action:" + p};
}

std::vector<std::string> runWriteErrorRecord(std::string_view time, std::string_view error,
                                             std::string_view path) {
    const std::string p(path);
    return {"log:" + std::string(error), "desc: open '" + p + "' error!",
            "time:" + std::string(time), "action:" + p};
}

namespace {

const std::string logDoing = "append to the activity log";

}  // namespace

void appendRecord(std::span<const std::string> items) {
    PendingRecords record;
    record.add(items);
    record.append();
}

void PendingRecords::add(std::span<const std::string> items) {
    renderings_ += renderRecord(items);
}

void PendingRecords::append() {
    if (renderings_.empty()) {
        return;
    }
    const std::string log(activityLogName);
    failingAs(logDoing, log, [&] { appendText(log, renderings_); });
    renderings_.clear();
}

void checkActivityLog(std::string_view path) {
    const std::string log(activityLogName);
    // A write error's record with a long system message is the longest a run appends.
    const std::uint64_t bytes =
        path.empty()
            ? 0
            : renderRecord(runWriteErrorRecord("0000-00-00 00:00:00", std::string(96, 'x'), path))
                  .size();
    failingAs(logDoing, log, [&] { checkAppendable(log, bytes); });
}

// The rest of a record is ASCII, and the path's characters are written the same way in each
// of its items, whichever quotes they have.
void checkRecordable(std::string_view path) {
    const std::string log(activityLogName);
    failingAs(logDoing, log, [&] { checkEncodable(log, quoteItem(path)); });
}

}  // namespace vesquin

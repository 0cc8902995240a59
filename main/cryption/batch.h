#pragma once

// Several files, each its own job exactly as one file is, with what makes them durable paid
// once for each folder's group of files rather than once for each file.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "cryption.h"
#include "cryption/paths.h"
#include "cryption/shared_key.h"

namespace vesquin {

// What became of one file.
struct FileReport {
    std::string input;
    std::string output;
    std::string timeKey;  // an encryption whose key file is saved
    RunOutcome outcome;
    std::string failure;  // what ended the job, described; empty when nothing did

    // The output (and its key) in place and durable, and nothing failed after.
    bool succeeded() const noexcept { return failure.empty() && outcome.end == RunEnd::written; }
};

class WalkedFolder;
struct Folder;

class Batch {
  public:
    // Every job runs with `context`; its stop cancels the file being read and leaves the files
    // not yet begun untouched. `reported` is told of each file, in the order the files were
    // added, once it is durable or has failed.
    Batch(JobContext context, std::function<void(const FileReport&)> reported);
    // Commits and reports what has been added.
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Encrypts `path`, or decrypts it with `key` when its name ends in ".qvl": the file is
    // read and written now, and put in place with the others of its folder. False, doing
    // nothing, once a stop has been requested.
    bool add(const std::string& path, const std::string& key = {});
    // Puts in place and reports every file added so far.
    void finish();
    // `reported` is called once each group's files have all been reported, so that what is
    // said of them can go out together.
    void whenGroupReported(std::function<void()> reported) { groupReported_ = std::move(reported); }

    // Files whose outputs are put in place together at most: each holds its temporary files
    // open until then, so fewer where the process may open fewer files.
    static std::size_t groupLimit();
    // Files a batch and the rest of the program may hold open at once.
    static std::size_t openFilesHeld();

  private:
    struct Pending;
    bool joins(const std::string& folder, const std::vector<std::string>& names) const;
    void run(Pending& pending, const std::string& folder);
    void checkWalked(const CryptionAction& job, const WalkedFolder& folder, std::uint64_t handing);
    void openGroup(const std::string& folder);
    void useFreeNames();
    void spoilFreeNames(const std::string& folder);
    void reportSettled();
    static void keepKey(Pending& pending);

    JobContext context_;
    std::function<void(const FileReport&)> reported_;
    std::function<void()> groupReported_;
    std::unique_ptr<OutputGroup> group_;
    std::shared_ptr<Folder> heldFolder_;  // the last group's, still locked for the next
    std::uint64_t groupWalked_ = 0;       // the handing out whose folder is known to be the group's
    std::uint64_t groupOpenedIn_ = 0;     // the handing out the group was opened for, if any
    // A handing out whose listing no longer tells which names are free.
    std::uint64_t spoiledHanding_ = 0;
    KeyFileIndex keyFiles_;                         // listed for the held folder
    std::deque<std::unique_ptr<Pending>> pending_;  // in the order added
    std::unordered_set<std::string> groupNames_;    // what the group's jobs name, folded
    std::size_t groupLimit_ = groupLimit();
};

// Calls `take` with each regular file in `folder` and in its folders below, never through a
// link: in name order, a folder's files before its folders. The activity log and a key file
// that belongs to a ".qvl" file beside it are left out. A folder that cannot be listed is
// told to `unlisted` by its path, and the others are still walked. `wanted`, when given,
// keeps only the files whose names it accepts, so that the others take no memory.
void forEachFileIn(
    const std::string& folder, const std::function<void(const std::string&)>& take,
    const std::function<void(const std::string& folder, const JobFailure&)>& unlisted,
    NameFilter wanted = nullptr);

}  // namespace vesquin

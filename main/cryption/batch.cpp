#include "cryption/batch.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "cryption/files/files.h"
#include "cryption/log.h"
#include "cryption/unicode.h"

namespace vesquin {

namespace {

// Names compared without case, as some file systems compare them (NTFS, a Linux folder that
// folds case), in every script: two names that may be one file never share a group, so a
// later job sees what an earlier one put there, and asks before it replaces a key file that
// another output needs.
std::string folded(const std::string& path) {
    const std::string_view whole = std::string_view(path).substr(folderPart(path).size());
    if (std::ranges::all_of(whole, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string name(whole);
        for (char& c : name) {
            c = static_cast<char>(foldCase(static_cast<unsigned char>(c)));
        }
        return name;
    }
    std::u32string name = decodeUtf8(whole);
    for (char32_t& character : name) {
        character = foldCase(character);
    }
    return encodeUtf8(name);
}

// Enough that a group's flushes cost little beside its files, few enough that its jobs' memory
// stays small.
constexpr std::size_t largestGroup = 1024;
// Open files kept for the rest of the program: the log, a job's input, what a decryption
// compares, the folder, the standard streams, and the toolkit's own.
constexpr std::size_t openFilesKept = 64;
// An encryption's output and key file.
constexpr std::size_t openFilesPerJob = 2;

// The names a listed folder's jobs may give files, free when it was listed: a name that no
// file in the listing has and that only one listed file's job would give a file. Kept as the
// sorted hashes of the names, folded, as a batch compares them: a hash that two names share
// only makes a name look taken, and then it is looked up as any other.
class FreeTargets {
  public:
    explicit FreeTargets(const std::vector<FolderEntry>& entries) {
        hashes_.reserve(entries.size() * 3);
        for (const FolderEntry& entry : entries) {
            add(entry.name);
            if (entry.kind == FileKind::regular) {
                add(outputPathFor(entry.name));
                if (!isEncryptedPath(entry.name)) {
                    add(keyFilePathFor(entry.name));
                }
            }
        }
        std::sort(hashes_.begin(), hashes_.end());
    }

    bool isFree(const std::string& name) const {
        const auto [first, last] = std::equal_range(hashes_.begin(), hashes_.end(), hashOf(name));
        return last - first == 1;
    }

  private:
    static std::uint64_t hashOf(const std::string& name) {
        return std::hash<std::string>{}(folded(name));
    }
    void add(const std::string& name) { hashes_.push_back(hashOf(name)); }

    std::vector<std::uint64_t> hashes_;
};

// The folder a walk on this thread is handing out the files of: a job of one of them works in
// that very folder, not one swapped for a link since it was listed. Each handing out has a
// number of its own, so that the folder is compared with a group's once, not for every file.
struct Walked {
    const WalkedFolder* folder = nullptr;
    std::uint64_t handing = 0;
    const FreeTargets* free = nullptr;  // where the listing holds every name
};
thread_local Walked walked;
thread_local std::uint64_t handings = 0;

class Handing {
  public:
    Handing(const WalkedFolder& folder, const FreeTargets* free)
        : previous_(std::exchange(walked, Walked{&folder, ++handings, free})) {}
    ~Handing() { walked = previous_; }
    Handing(const Handing&) = delete;
    Handing& operator=(const Handing&) = delete;

  private:
    Walked previous_;
};

}  // namespace

std::size_t Batch::groupLimit() {
    const std::size_t allowed = openFilesAllowed();
    const std::size_t spare = allowed > openFilesKept ? allowed - openFilesKept : 0;
    return std::clamp<std::size_t>(spare / openFilesPerJob, 1, largestGroup);
}

std::size_t Batch::openFilesHeld() {
    return groupLimit() * openFilesPerJob + openFilesKept;
}

struct Batch::Pending {
    std::unique_ptr<CryptionAction> job;
    FileReport report;
    bool settled = false;            // its report is complete
    std::vector<std::string> names;  // its input, output and key file in their folder, folded
};

Batch::Batch(JobContext context, std::function<void(const FileReport&)> reported)
    : context_(std::move(context)), reported_(std::move(reported)) {}

Batch::~Batch() {
    try {
        finish();
    } catch (...) {
        // A report that could not be given cannot be given now.
    }
}

bool Batch::add(const std::string& path, const std::string& key) {
    if (context_.stop.stop_requested()) {
        return false;
    }
    const bool decrypting = isEncryptedPath(path);
    if (decrypting && key.empty()) {
        throw std::invalid_argument("a .qvl file is decrypted with a key: " + path);
    }
    auto pending = std::make_unique<Pending>();
    pending->report.input = path;
    pending->report.output = outputPathFor(path);
    pending->names = {folded(path), folded(pending->report.output), folded(keyFilePathFor(path))};
    // The output and the key file are beside the input.
    const std::string folder = folderPart(path);
    if (!joins(folder, pending->names)) {
        finish();
        // What was said of the group may have stopped the batch.
        if (context_.stop.stop_requested()) {
            return false;
        }
    }
    try {
        pending->job = std::make_unique<CryptionAction>(path, decrypting ? key : "", context_);
        pending->report.output = pending->job->outPutFileName();
        run(*pending, folder);
    } catch (const std::exception& failure) {
        pending->report.failure = failure.what();
        pending->settled = true;
    }
    groupNames_.insert(pending->names.begin(), pending->names.end());
    pending_.push_back(std::move(pending));
    reportSettled();
    return true;
}

bool Batch::joins(const std::string& folder, const std::vector<std::string>& names) const {
    if (!group_ || group_->folder() != folder || pending_.size() >= groupLimit_) {
        return false;
    }
    for (const std::string& name : names) {
        if (groupNames_.contains(name)) {
            return false;
        }
    }
    return true;
}

// A folder that cannot be opened is the job's own failure, as it would be alone.
void Batch::run(Pending& pending, const std::string& folder) {
    CryptionAction& job = *pending.job;
    if (!group_) {
        // What each job alone would find out before placing anything, found out once.
        checkActivityLog(job.fileAll());
        try {
            openGroup(folder);
        } catch (const std::system_error&) {
            spoilFreeNames(folder);
            pending.report.outcome = job.cryption();
            keepKey(pending);
            pending.settled = true;
            return;
        }
        groupOpenedIn_ = walked.folder && walked.folder->path() == folder ? walked.handing : 0;
    } else if (groupOpenedIn_ != walked.handing) {
        // A file from elsewhere joins the group: the listing may be gone by now.
        group_->assumeFree({});
    }
    if (walked.folder && walked.folder->path() == folder) {
        checkWalked(job, *walked.folder, walked.handing);
        useFreeNames();
    }
    if (std::optional<RunOutcome> ended = job.prepare(*group_, &keyFiles_)) {
        pending.report.outcome = *ended;
        pending.settled = true;
    }
}

// The group's folder is the one listed, and the job's input the file listed in it: a folder
// swapped for a link since is refused before anything is read or written there.
void Batch::checkWalked(const CryptionAction& job, const WalkedFolder& folder,
                        std::uint64_t handing) {
    const std::string& input = job.fileAll();
    const auto replaced = [&] {
        return JobFailure("cannot open " + input + ": " + folder.path() +
                          " was replaced while its files were taken");
    };
    if (handing != groupWalked_) {
        const std::optional<FileIdentity> listed = folder.identity();
        if (!listed || group_->identity() != listed) {
            throw replaced();
        }
        groupWalked_ = handing;
    }
    const std::optional<FileIdentity> opened = job.inputIdentity();
    if (opened && group_->identityOf(input.substr(folder.path().size())) != opened) {
        throw replaced();
    }
}

// A folder's next group keeps the lock of the one before, so that what this batch found out
// there (the key files that ".qvl" files use) still holds and need not be found out again: a
// folder encrypted again would otherwise be listed once for every group of its files.
void Batch::openGroup(const std::string& folder) {
    FileSystem& files = context_.files ? *context_.files : systemFiles();
    if (heldFolder_ && heldFolder_->path == folder) {
        group_ = std::make_unique<OutputGroup>(heldFolder_, files);
        return;
    }
    heldFolder_.reset();
    keyFiles_ = {};
    group_ = std::make_unique<OutputGroup>(folder, files);
    heldFolder_ = group_->opened();
}

// A group opened for the files of the listing, while nothing but their own jobs has put
// files in the folder since it was listed, knows which names are free.
void Batch::useFreeNames() {
    if (group_->size() == 0 && groupOpenedIn_ == walked.handing && walked.free &&
        walked.handing != spoiledHanding_) {
        const FreeTargets* free = walked.free;
        group_->assumeFree([free](const std::string& name) { return free->isFree(name); });
    }
}

// Files put in a folder after it was listed, by jobs not of the listing, make what the listing
// says of free names untrue.
void Batch::spoilFreeNames(const std::string& folder) {
    if (walked.folder && walked.folder->path() == folder) {
        spoiledHanding_ = walked.handing;
    }
}

// The run has saved the key of an output it placed.
void Batch::keepKey(Pending& pending) {
    if (!isEncryptedPath(pending.report.input) && pending.report.outcome.placed()) {
        pending.report.timeKey = pending.job->put_key();
    }
}

// The group's records go to the log in one write, after the group is in place.
void Batch::finish() {
    if (group_) {
        if (walked.folder && groupOpenedIn_ != walked.handing &&
            group_->identity() == walked.folder->identity()) {
            spoiledHanding_ = walked.handing;
        }
        group_->commit();
    }
    PendingRecords records;
    std::vector<Pending*> recorded;
    for (const std::unique_ptr<Pending>& pending : pending_) {
        if (pending->settled) {
            continue;
        }
        FileReport& report = pending->report;
        try {
            report.outcome = pending->job->complete(records);
            recorded.push_back(pending.get());
        } catch (const std::exception& failure) {
            report.failure = failure.what();
        }
        pending->settled = true;
    }
    try {
        records.append();
    } catch (const JobFailure& failure) {
        for (Pending* pending : recorded) {
            try {
                pending->report.outcome =
                    CryptionAction::notRecorded(std::move(pending->report.outcome), failure);
            } catch (const JobFailure& unrecorded) {
                pending->report.failure = unrecorded.what();
            }
        }
    }
    for (Pending* pending : recorded) {
        try {
            keepKey(*pending);
        } catch (const std::exception& failure) {
            pending->report.failure = failure.what();
        }
        const FileReport& report = pending->report;
        if (report.outcome.placed() && !isEncryptedPath(report.input)) {
            keyFiles_.added(report.output);
        }
    }
    reportSettled();
    group_.reset();
    groupWalked_ = 0;
    groupOpenedIn_ = 0;
    groupNames_.clear();
    if (groupReported_) {
        groupReported_();
    }
}

// In the order added: a settled file waits for those before it.
void Batch::reportSettled() {
    while (!pending_.empty() && pending_.front()->settled) {
        const std::unique_ptr<Pending> pending = std::move(pending_.front());
        pending_.pop_front();
        pending->job.reset();
        reported_(pending->report);
    }
}

namespace {

void walk(const WalkedFolder& folder, const std::string& shown,
          const std::function<void(const std::string&)>& take,
          const std::function<void(const std::string& folder, const JobFailure&)>& unlisted,
          NameFilter wanted) {
    std::vector<FolderEntry> entries;
    try {
        entries = folder.entries(wanted);
    } catch (const std::system_error& error) {
        unlisted(shown, failureOf("list", shown, error));
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    // A sorted list rather than a set: a folder of many thousands of .qvl files costs a
    // tree node for each name in a set.
    // Only plain files can be key files: a walk that keeps ".qvl" files alone needs no list.
    const bool plainFiles = std::ranges::any_of(entries, [](const FolderEntry& entry) {
        return entry.kind == FileKind::regular && !isEncryptedPath(entry.name);
    });
    std::vector<std::string> keyFiles;
    for (const FolderEntry& entry : entries) {
        if (plainFiles && entry.kind == FileKind::regular && isEncryptedPath(entry.name)) {
            keyFiles.push_back(keyFilePathFor(outputPathFor(entry.name)));
        }
    }
    std::sort(keyFiles.begin(), keyFiles.end());
    const auto isKeyFile = [&keyFiles](const std::string& name) {
        return std::binary_search(keyFiles.begin(), keyFiles.end(), name);
    };
    // A listing that left names out cannot tell which are free.
    const std::unique_ptr<const FreeTargets> free =
        wanted == nullptr ? std::make_unique<const FreeTargets>(entries) : nullptr;
    {
        const Handing handing(folder, free.get());
        for (const FolderEntry& entry : entries) {
            if (entry.kind == FileKind::regular && entry.name != activityLogName &&
                !isKeyFile(entry.name)) {
                take(folder.path() + entry.name);
            }
        }
    }
    for (const FolderEntry& entry : entries) {
        if (entry.kind != FileKind::folder) {
            continue;
        }
        const std::string below = folder.path() + entry.name;
        std::optional<WalkedFolder> opened;
        try {
            opened.emplace(folder, entry.name);
        } catch (const std::system_error& error) {
            unlisted(below, failureOf("list", below, error));
            continue;
        }
        walk(*opened, below, take, unlisted, wanted);
    }
}

}  // namespace

// Each folder is opened through the one above it: one swapped for a link meanwhile is
// refused (ELOOP), not followed.
void forEachFileIn(
    const std::string& folder, const std::function<void(const std::string&)>& take,
    const std::function<void(const std::string& folder, const JobFailure&)>& unlisted,
    NameFilter wanted) {
    std::optional<WalkedFolder> top;
    try {
        top.emplace(folder);
    } catch (const std::system_error& error) {
        unlisted(folder, failureOf("list", folder, error));
        return;
    }
    walk(*top, folder, take, unlisted, wanted);
}

}  // namespace vesquin

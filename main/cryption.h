#pragma once

// One file job: encrypts a file into "<file>.qvl" with a key taken from the clock, or
// decrypts a ".qvl" file with a typed key, and keeps the activity log "log.txt".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>

#include "cryption/clock.h"
#include "cryption/failure.h"
#include "cryption/paths.h"
#include "cryption/transform.h"

namespace vesquin {

class ExistingContent;
struct FileIdentity;
class FileSystem;
class InputFile;
class KeyFileIndex;
class OutputGroup;
class OutputSet;
class PendingRecords;

// Bytes a job reads, transforms and writes at a time: enough that its system calls cost
// little, few enough that a block stays in the processor's cache from the read through the
// transform to the write, as a plain copy's does (4 MiB made a job on tmpfs some 10%
// slower than cat), and its memory the same for any file.
inline constexpr std::size_t defaultBlockSize = std::size_t{256} << 10;

// What a job needs from the world besides files; tests replace them. The observers and
// questions are called on the thread that runs the job.
struct JobContext {
    LocalClock clock = systemLocalTime;
    std::ostream* trace = &std::cout;  // the console trace
    // Called after each block with the bytes done so far and the input's size when the
    // run began (a file that grows while it is read may pass that size).
    std::function<void(std::uint64_t done, std::uint64_t total)> progress = {};
    // Checked between blocks; a requested stop ends the run as cancelled.
    std::stop_token stop = {};
    // Asked before a decryption replaces an existing file whose content differs from the
    // new output; false keeps the existing file and ends the run as cancelled. Unset: replace.
    std::function<bool(const std::string& path)> confirmReplace = {};
    // Asked before an encryption replaces a key file that holds the key of another .qvl
    // file; false keeps it and ends the run as cancelled before anything is written.
    // Unset: replace.
    std::function<bool(const std::string& keyFilePath)> confirmKeyReplace = {};
    // Tests make it small to reach block boundaries with small files.
    std::size_t blockSize = defaultBlockSize;
    // Where the output and the key file are created and placed; tests record it. Unset:
    // the system's files.
    FileSystem* files = nullptr;
};

// How a completed run ended.
enum class RunEnd {
    written,    // the output, and on encryption its key file before it, are in place
    cancelled,  // stopped or declined: the output path and the key file are as they were
    failed,     // a write error, recorded: the output path and the key file are as they were
    // Both are in place, but a later step failed (the record could not be appended, the
    // folder could not be flushed): the caller still shows the key, then the failure.
    failedAfterPlacing,
};

// A write error is recorded in the log and reported here, not thrown, so that the caller
// can tell the user the output was not written.
struct RunOutcome {
    RunEnd end = RunEnd::failed;
    // cancelled, failed: the error text recorded, e.g. "[Errno 28] No space left on
    // device"; failedAfterPlacing: what failed, e.g. "cannot append to the activity log ...".
    std::string error;

    bool placed() const noexcept {
        return end == RunEnd::written || end == RunEnd::failedAfterPlacing;
    }
};

class CryptionAction {
  public:
    // An empty key asks the job for a time key (encryption); a non-empty key is used as
    // given (decryption). A missing or unreadable input is recorded, not thrown: the run
    // that follows then fails. Throws JobFailure only when that record cannot be kept.
    explicit CryptionAction(std::string file, const std::string& file_key = "",
                            JobContext context = {});
    ~CryptionAction();
    CryptionAction(const CryptionAction&) = delete;
    CryptionAction& operator=(const CryptionAction&) = delete;

    // Makes a time key from the clock, stores it in key() and returns it.
    std::string get_key();
    // Reads, transforms, writes and records, a block at a time; on encryption it puts the
    // key file in place before the output, so that no output is ever without its key.
    // Throws JobFailure when it finds, before anything is put in place, that the job cannot
    // complete; a write error or a cancel is returned, and so is a failure after placing.
    [[nodiscard]] RunOutcome cryption();
    // The same run in two halves, for a batch that puts the files of many jobs in one folder
    // in place together: prepare() reads, transforms and writes into a set of `group`, and
    // asks what it must; it returns the outcome of a run that ended there (cancelled, a write
    // error), else nothing, and then complete() ends the run once the group is committed.
    // The group must outlive the job's run. Both throw as cryption() does. `keyFiles`, of
    // the group's folder, spares each job of the group a listing of it.
    [[nodiscard]] std::optional<RunOutcome> prepare(OutputGroup& group,
                                                    KeyFileIndex* keyFiles = nullptr);
    [[nodiscard]] RunOutcome complete();
    // complete() with the closing record kept in `records` rather than appended, for a
    // batch that appends a group's records at once; when that fails, notRecorded() tells
    // what became of each run.
    [[nodiscard]] RunOutcome complete(PendingRecords& records);
    // The outcome of a run whose closing record could not be appended: the failure comes
    // after the output was placed, or for a run that placed nothing it is thrown.
    static RunOutcome notRecorded(RunOutcome outcome, const JobFailure& failure);
    // Returns the time key, saving it beside the input (readable by its owner only) if the
    // run has not saved it already; a run that placed its output has.
    std::string put_key();

    const std::string& fileAll() const noexcept { return fileAll_; }
    const std::string& key() const noexcept { return key_; }  // empty unless get_key ran
    const std::u32string& keyList() const noexcept { return keyList_; }
    bool hasInput() const noexcept { return openError_.empty(); }  // it could be opened
    // The input the job opened, while it has it open; empty otherwise.
    std::optional<FileIdentity> inputIdentity() const;
    const std::string& fileName() const noexcept { return fileName_; }
    const std::string& fileType() const noexcept { return fileType_; }
    const std::string& outPutFileName() const noexcept { return outPutFileName_; }

  private:
    std::size_t readBlock(std::span<std::uint8_t> block);
    std::uint64_t inputSize() const;
    struct Staged;
    std::optional<RunOutcome> run(OutputGroup* group, KeyFileIndex* keyFiles);
    // Streams the input into the output from `first`, the block already read; false when a
    // stop was requested.
    bool streamInto(Staged& staged, std::span<std::uint8_t> block, std::size_t first,
                    std::uint64_t total, std::span<const std::uint8_t> digits);
    void openSet(Staged& staged, OutputGroup* group);
    void stageKeyFile(Staged& staged);
    void stageOutput(Staged& staged, std::size_t blockSize, std::uint64_t total);
    std::optional<RunOutcome> writeAndAsk(Staged& staged, std::span<std::uint8_t> block,
                                          std::size_t first, std::uint64_t total,
                                          std::span<const std::uint8_t> digits);
    RunOutcome outcomeOfFailure(const std::system_error& error) const;
    void release() noexcept;
    static RunOutcome cancelledOutcome();
    RunOutcome finished(PendingRecords* records);
    RunOutcome recordedRun(RunOutcome outcome, PendingRecords* records = nullptr);
    bool keyMayBeReplaced(const Staged& staged, KeyFileIndex* keyFiles);
    bool replaceConfirmed();
    FileSystem& files() const;
    std::string logTime() const;
    void trace(const std::string& line) const;

    JobContext context_;
    std::string fileAll_;
    std::string key_;
    std::u32string keyList_;
    std::unique_ptr<InputFile> actionFile_;
    std::string openError_;  // the system's message when the input could not be opened
    std::string fileName_;
    std::string fileType_;
    std::string outPutFileName_;
    bool keyPlaced_ = false;
    std::unique_ptr<Staged> staged_;  // between prepare() and complete()
};

}  // namespace vesquin

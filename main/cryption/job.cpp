#include "cryption.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "cryption/existing_content.h"
#include "cryption/files/files.h"
#include "cryption/log.h"
#include "cryption/shared_key.h"
#include "cryption/unicode.h"

namespace vesquin {

namespace {

std::unique_ptr<std::uint8_t[]> blockBuffer(std::size_t size, const std::string& file) {
    try {
        return std::make_unique_for_overwrite<std::uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        throw JobFailure("not enough memory to read " + file, ENOMEM);
    }
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

RunOutcome outcomeOf(RunEnd end, std::string error = {}) {
    return RunOutcome{.end = end, .error = std::move(error)};
}

}  // namespace

CryptionAction::CryptionAction(std::string file, const std::string& file_key, JobContext context)
    : context_(std::move(context)), fileAll_(std::move(file)) {
    keyList_ = decodeUtf8(file_key.empty() ? get_key() : file_key);

    const SplitPath split = splitExtension(fileAll_);
    fileName_ = split.stem;
    fileType_ = split.extension;
    outPutFileName_ = outputPathFor(fileAll_);

    try {
        actionFile_ = std::make_unique<InputFile>(fileAll_);
    } catch (const JobFailure&) {
        // A name the system would take for another file or a device: refused, not opened.
        throw;
    } catch (const std::system_error& error) {
        // A missing or unreadable input is kept in the log and reported by the run.
        openError_ = systemMessage(error.code().value());
        const std::string text = errorText(error.code().value(), fileAll_);
        appendRecord(openFailureRecord(logTime(), text, fileAll_));
        trace(text);
    }
}

CryptionAction::~CryptionAction() = default;

std::optional<FileIdentity> CryptionAction::inputIdentity() const {
    if (!actionFile_) {
        return std::nullopt;
    }
    return actionFile_->status().identity;
}

std::string CryptionAction::get_key() {
    key_ = formatTimeKey(context_.clock());
    return key_;
}

// The files a run writes, staged before it writes them: on encryption the key file, then
// the output, which the set places in that order.
struct CryptionAction::Staged {
    std::optional<OutputSet> own;  // a job run alone
    OutputSet* set = nullptr;      // its own, or one of a batch's group
    std::size_t output = 0;
    std::optional<std::size_t> keyFile;
    std::optional<ExistingContent> existing;  // what a decryption would replace
};

RunOutcome CryptionAction::cryption() {
    if (std::optional<RunOutcome> ended = run(nullptr, nullptr)) {
        return *ended;
    }
    try {
        staged_->set->commit();
    } catch (...) {
        // complete() tells how the set ended.
    }
    return complete();
}

std::optional<RunOutcome> CryptionAction::prepare(OutputGroup& group, KeyFileIndex* keyFiles) {
    return run(&group, keyFiles);
}

std::optional<RunOutcome> CryptionAction::run(OutputGroup* group, KeyFileIndex* keyFiles) {
    if (!actionFile_) {
        throw JobFailure("cannot open " + fileAll_ + ": " + openError_);
    }
    // A run that could not be recorded must not begin: its name, in every record, is the
    // part that may have no form in the log's encoding.
    checkRecordable(fileAll_);
    const std::size_t blockSize = std::max<std::size_t>(context_.blockSize, 1);
    const std::unique_ptr<std::uint8_t[]> buffer = blockBuffer(blockSize, fileAll_);
    const std::span<std::uint8_t> block(buffer.get(), blockSize);
    const std::uint64_t total = inputSize();
    // The first block reaches every key position the transform uses (28 bytes do), or it
    // is the whole input; either way the key is checked before any output exists.
    const std::size_t first = readBlock(block);
    const std::uint64_t reach = first < blockSize ? first : std::max<std::uint64_t>(total, first);
    const std::vector<std::uint8_t> digits = keyDigitsFor(keyList_, reach);

    // Opening the folder waits for any other run placing files there, so that what the
    // question finds still holds when the files are placed.
    staged_ = std::make_unique<Staged>();
    try {
        openSet(*staged_, group);
        stageKeyFile(*staged_);
    } catch (...) {
        release();
        throw;
    }
    if (!keyMayBeReplaced(*staged_, keyFiles)) {
        release();
        return recordedRun(cancelledOutcome());
    }
    std::optional<RunOutcome> ended;
    try {
        stageOutput(*staged_, blockSize, total);
        trace("open st :" + logTime());
        trace("start wri :" + logTime());
        ended = writeAndAsk(*staged_, block, first, total, digits);
    } catch (...) {
        release();
        throw;
    }
    if (ended) {
        // On a full disk the temporary files hold the space that the record needs.
        release();
        return recordedRun(*ended);
    }
    // Windows replaces no file that is still open, and the comparison is over.
    staged_->existing.reset();
    // A batch holds many jobs until their group is placed; none needs its input by then.
    if (group) {
        actionFile_.reset();
    }
    return std::nullopt;
}

RunOutcome CryptionAction::complete() {
    return finished(nullptr);
}

RunOutcome CryptionAction::complete(PendingRecords& records) {
    return finished(&records);
}

RunOutcome CryptionAction::finished(PendingRecords* records) {
    if (!staged_) {
        throw std::logic_error("complete needs a prepared run");
    }
    RunOutcome outcome = outcomeOf(RunEnd::written);
    try {
        staged_->set->throwIfFailed();
    } catch (const JobFailure&) {
        release();
        throw;
    } catch (const std::system_error& error) {
        outcome = outcomeOfFailure(error);
    }
    keyPlaced_ = outcome.placed() && staged_->keyFile;
    release();
    return recordedRun(outcome, records);
}

// A file that went unused is removed.
void CryptionAction::release() noexcept {
    if (!staged_) {
        return;
    }
    staged_->existing.reset();
    if (staged_->set) {
        staged_->set->discard();
    }
    staged_.reset();
}

void CryptionAction::openSet(Staged& staged, OutputGroup* group) {
    failingAs("create", outPutFileName_, [&] {
        if (group) {
            if (group->folder() != folderPart(outPutFileName_)) {
                throw std::logic_error("a job's group is in its output's folder: " + fileAll_);
            }
            staged.set = &group->newSet();
        } else {
            staged.set = &staged.own.emplace(folderPart(outPutFileName_), files());
        }
        if (!staged.set->folderReadable()) {
            trace("cannot open the folder of " + outPutFileName_ + " for reading (" +
                  systemMessage(EACCES) + "): its whole file system is flushed instead");
        }
    });
}

// Everything that can be found out before anything is put in place is found out here and in
// stageOutput, so that such a failure changes nothing on disk.
void CryptionAction::stageKeyFile(Staged& staged) {
    if (!key_.empty()) {
        const std::string path = keyFilePathFor(fileAll_);
        staged.keyFile = failingAs("save the key to", path,
                                   [&] { return staged.set->add(path, FileAccess::ownerOnly); });
    }
}

void CryptionAction::stageOutput(Staged& staged, std::size_t blockSize, std::uint64_t total) {
    staged.output = failingAs("create", outPutFileName_, [&] {
        return staged.set->add(outPutFileName_, FileAccess::everyone, actionFile_.get());
    });
    // A batch has looked at the log once for its whole group.
    if (staged.own) {
        checkActivityLog(fileAll_);
    }
    if (isEncryptedPath(fileAll_) && staged.set->replaces(staged.output)) {
        staged.existing.emplace(outPutFileName_, blockSize, total);
    }
}

// Streams and asks if need be; nothing is in place yet.
std::optional<RunOutcome> CryptionAction::writeAndAsk(Staged& staged, std::span<std::uint8_t> block,
                                                      std::size_t first, std::uint64_t total,
                                                      std::span<const std::uint8_t> digits) {
    OutputSet& set = *staged.set;
    try {
        if (!streamInto(staged, block, first, total, digits)) {
            return cancelledOutcome();
        }
        if (staged.keyFile) {
            set.write(*staged.keyFile, bytesOf(key_));
        }
        if (staged.existing && staged.existing->differs() && !replaceConfirmed()) {
            return cancelledOutcome();
        }
        if (context_.stop.stop_requested()) {
            return cancelledOutcome();
        }
    } catch (const JobFailure&) {
        throw;
    } catch (const std::system_error& error) {
        return outcomeOfFailure(error);
    }
    return std::nullopt;
}

RunOutcome CryptionAction::outcomeOfFailure(const std::system_error& error) const {
    const int number = error.code().value();
    const OutputSet& set = *staged_->set;
    if (set.placed()) {
        return outcomeOf(RunEnd::failedAfterPlacing,
                         "cannot write " + outPutFileName_ + ": " + errorText(number));
    }
    // Every target is as it was: a name that could not be placed is named.
    const std::string& failed = set.failedTarget();
    return outcomeOf(RunEnd::failed,
                     failed.empty() ? errorText(number) : errorText(number, failed));
}

RunOutcome CryptionAction::cancelledOutcome() {
    return outcomeOf(RunEnd::cancelled, errorText(ECANCELED));
}

// The record closes every run; once the output is in place a failure to append it can no
// longer undo the output, so the caller learns of it beside the key.
RunOutcome CryptionAction::recordedRun(RunOutcome outcome, PendingRecords* records) {
    const std::string time = logTime();
    std::vector<std::string> record;
    if (outcome.placed()) {
        trace("end wri :" + time);
        record = runSuccessRecord(time, fileAll_);
    } else {
        trace(outcome.error);
        record = runWriteErrorRecord(time, outcome.error, fileAll_);
    }
    if (records) {
        records->add(record);
        return outcome;
    }
    try {
        appendRecord(record);
    } catch (const JobFailure& failure) {
        return notRecorded(std::move(outcome), failure);
    }
    return outcome;
}

RunOutcome CryptionAction::notRecorded(RunOutcome outcome, const JobFailure& failure) {
    if (!outcome.placed()) {
        throw failure;
    }
    const bool first = outcome.end == RunEnd::written;
    outcome.end = RunEnd::failedAfterPlacing;
    outcome.error += (first ? "" : "; ") + std::string(failure.what());
    return outcome;
}

// Most encryptions make a key file where there was none: nothing to read or list.
bool CryptionAction::keyMayBeReplaced(const Staged& staged, KeyFileIndex* keyFiles) {
    if (!staged.keyFile || !staged.set->replaces(*staged.keyFile) || !context_.confirmKeyReplace) {
        return true;
    }
    if (!(keyFiles ? keyFiles->servesAnother(fileAll_, key_)
                   : keyFileServesAnother(fileAll_, key_))) {
        return true;
    }
    return context_.confirmKeyReplace(keyFilePathFor(fileAll_));
}

bool CryptionAction::replaceConfirmed() {
    return !context_.confirmReplace || context_.confirmReplace(outPutFileName_);
}

FileSystem& CryptionAction::files() const {
    return context_.files ? *context_.files : systemFiles();
}

// A block shorter than asked is the end of the input: what was read by then is the job.
bool CryptionAction::streamInto(Staged& staged, std::span<std::uint8_t> block, std::size_t first,
                                std::uint64_t total, std::span<const std::uint8_t> digits) {
    std::uint64_t done = 0;
    for (std::size_t got = first;;) {
        if (context_.stop.stop_requested()) {
            return false;
        }
        const std::span<std::uint8_t> bytes = block.first(got);
        transformInPlace(bytes, digits, done);
        staged.set->write(staged.output, bytes);
        if (staged.existing) {
            staged.existing->compare(bytes);
        }
        done += got;
        if (context_.progress) {
            context_.progress(done, total);
        }
        if (got < block.size()) {
            break;
        }
        got = readBlock(block);
        if (got == 0) {
            break;
        }
    }
    return !context_.stop.stop_requested();
}

// The run has placed the key before its output; a job that was not run saves it alone.
std::string CryptionAction::put_key() {
    if (key_.empty()) {
        throw std::logic_error("put_key needs a job that made a time key");
    }
    if (keyPlaced_) {
        return key_;
    }
    const std::string path = keyFilePathFor(fileAll_);
    failingAs("save the key to", path, [&] {
        ReplacementFile keyFile(path, FileAccess::ownerOnly);
        keyFile.write(bytesOf(key_));
        keyFile.commit();
    });
    keyPlaced_ = true;
    return key_;
}

// A read failure is a job failure, not a recorded write error.
std::size_t CryptionAction::readBlock(std::span<std::uint8_t> block) {
    return failingAs("read", fileAll_, [&] { return actionFile_->readBlock(block); });
}

std::uint64_t CryptionAction::inputSize() const {
    return failingAs("read", fileAll_, [&] { return actionFile_->size(); });
}

std::string CryptionAction::logTime() const {
    return formatLogTime(context_.clock());
}

void CryptionAction::trace(const std::string& line) const {
    *context_.trace << line << '\n' << std::flush;
}

}  // namespace vesquin

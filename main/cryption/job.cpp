#include "main/cryption.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "main/cryption/existing_content.h"
#include "main/cryption/files.h"
#include "main/cryption/log.h"
#include "main/cryption/shared_key.h"
#include "main/cryption/unicode.h"

namespace vesquin {

namespace {

int errorNumberOf(const std::system_error& error) {
    return error.code().value();
}

std::string describe(const std::system_error& error) {
    return systemMessage(errorNumberOf(error));
}

std::unique_ptr<std::uint8_t[]> blockBuffer(std::size_t size, const std::string& file) {
    try {
        return std::make_unique_for_overwrite<std::uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        throw JobFailure("not enough memory to read " + file, ENOMEM);
    }
}

}  // namespace

CryptionAction::CryptionAction(std::string file, std::string file_key, JobContext context)
    : context_(std::move(context)), fileAll_(std::move(file)) {
    keyList_ = decodeUtf8(file_key.empty() ? get_key() : file_key);

    const SplitPath split = splitExtension(fileAll_);
    fileName_ = split.stem;
    fileType_ = split.extension;
    outPutFileName_ = outputPathFor(fileAll_);

    try {
        actionFile_ = std::make_unique<InputFile>(fileAll_);
    } catch (const std::system_error& error) {
        // A missing or unreadable input is kept in the log and reported by the run.
        openError_ = describe(error);
        const std::string text = errorText(errorNumberOf(error), fileAll_);
        appendRecord(openFailureRecord(logTime(), text, fileAll_));
        trace(text);
    }
}

CryptionAction::~CryptionAction() = default;

std::string CryptionAction::get_key() {
    key_ = formatTimeKey(context_.clock());
    return key_;
}

// The files a run writes, staged before it writes them.
struct CryptionAction::Staged {
    std::optional<ReplacementFile> output;
    std::optional<ReplacementFile> keyFile;
    std::optional<ExistingContent> existing;  // what a decryption would replace
};

RunOutcome CryptionAction::cryption() {
    if (!actionFile_) {
        throw JobFailure("cannot open " + fileAll_ + ": " + openError_);
    }
    const std::size_t blockSize = std::max<std::size_t>(context_.blockSize, 1);
    const std::unique_ptr<std::uint8_t[]> buffer = blockBuffer(blockSize, fileAll_);
    const std::span<std::uint8_t> block(buffer.get(), blockSize);
    const std::uint64_t total = inputSize();
    // The first block reaches every key position the transform uses (28 bytes do), or it
    // is the whole input; either way the key is checked before any output exists.
    const std::size_t first = readBlock(block);
    const std::uint64_t reach = first < blockSize ? first : std::max<std::uint64_t>(total, first);
    const std::vector<std::uint8_t> digits = keyDigitsFor(keyList_, reach);

    if (!keyMayBeReplaced())
        return recordedRun(cancelledOutcome());
    Staged staged;
    stage(staged, blockSize, total);

    trace("open st :" + logTime());
    trace("start wri :" + logTime());
    RunOutcome outcome = writeAndPlace(staged, block, first, total, digits);
    outputPlaced_ = outcome.written;
    if (outcome.written) {
        if (staged.keyFile)
            placeKey(*staged.keyFile, outcome);
        flushFolder(*staged.output, outcome);
    }
    return recordedRun(std::move(outcome));
}

// Everything that can be found out before the output is put in place is found out here,
// so that such a failure changes nothing on disk.
void CryptionAction::stage(Staged& staged, std::size_t blockSize, std::uint64_t total) {
    try {
        staged.output.emplace(outPutFileName_, FileAccess::everyone, actionFile_.get());
    } catch (const std::system_error& error) {
        throw JobFailure("cannot create " + outPutFileName_ + ": " + describe(error),
                         errorNumberOf(error));
    }
    if (!key_.empty())
        createKeyFile(staged.keyFile);
    checkActivityLog();
    if (isEncryptedPath(fileAll_))
        staged.existing.emplace(outPutFileName_, blockSize, total);
}

// Streams, flushes the output and the key file, asks if need be, and puts the output in
// place; the key file follows in the caller.
RunOutcome CryptionAction::writeAndPlace(Staged& staged, std::span<std::uint8_t> block,
                                         std::size_t first, std::uint64_t total,
                                         std::span<const std::uint8_t> digits) {
    ReplacementFile& output = *staged.output;
    ExistingContent* existing = staged.existing ? &*staged.existing : nullptr;
    try {
        if (!streamInto(output, block, first, total, digits, existing))
            return cancelledOutcome();
        output.finish();
        if (staged.keyFile)
            stageKey(*staged.keyFile);
        if (existing && existing->differs() && !replaceConfirmed())
            return cancelledOutcome();
        if (context_.stop.stop_requested())
            return cancelledOutcome();
        // Windows replaces no file that is still open, and the comparison is over.
        staged.existing.reset();
        output.putInPlace();
    } catch (const std::system_error& error) {
        RunOutcome outcome;
        if (!output.placed()) {
            // The earlier file at the output path, if any, is kept as it was.
            outcome.errorText = errorText(errorNumberOf(error));
            return outcome;
        }
        outcome.written = true;
        addFailureAfterWrite(outcome, writeFailure(error));
        return outcome;
    }
    RunOutcome outcome;
    outcome.written = true;
    return outcome;
}

std::string CryptionAction::writeFailure(const std::system_error& error) const {
    return "cannot write " + outPutFileName_ + ": " + errorText(errorNumberOf(error));
}

RunOutcome CryptionAction::cancelledOutcome() {
    RunOutcome outcome;
    outcome.cancelled = true;
    outcome.errorText = errorText(ECANCELED);
    return outcome;
}

// The record closes every run; once the output is in place a failure to append it can no
// longer undo the output, so the caller learns of it beside the key.
RunOutcome CryptionAction::recordedRun(RunOutcome outcome) {
    const std::string time = logTime();
    if (!outcome.written) {
        trace(outcome.errorText);
        appendRecord(runWriteErrorRecord(time, outcome.errorText, fileAll_));
        return outcome;
    }
    trace("end wri :" + time);
    try {
        appendRecord(runSuccessRecord(time, fileAll_));
    } catch (const JobFailure& failure) {
        addFailureAfterWrite(outcome, failure.what());
    }
    return outcome;
}

void CryptionAction::addFailureAfterWrite(RunOutcome& outcome, const std::string& description) {
    if (!outcome.failureAfterWrite.empty())
        outcome.failureAfterWrite += "; ";
    outcome.failureAfterWrite += description;
}

bool CryptionAction::keyMayBeReplaced() {
    if (key_.empty() || !context_.confirmKeyReplace || !keyFileServesAnother(fileAll_, key_))
        return true;
    return context_.confirmKeyReplace(keyFilePathFor(fileAll_));
}

bool CryptionAction::replaceConfirmed() {
    return !context_.confirmReplace || context_.confirmReplace(outPutFileName_);
}

void CryptionAction::createKeyFile(std::optional<ReplacementFile>& keyFile) const {
    const std::string path = keyFilePathFor(fileAll_);
    try {
        keyFile.emplace(path, FileAccess::ownerOnly);
    } catch (const std::system_error& error) {
        throw JobFailure("cannot save the key to " + path + ": " + describe(error),
                         errorNumberOf(error));
    }
}

void CryptionAction::stageKey(ReplacementFile& keyFile) const {
    keyFile.write({reinterpret_cast<const std::uint8_t*>(key_.data()), key_.size()});
    keyFile.finish();
}

// Right after the output: the two are put in place together, and a key that cannot be
// saved is still returned by put_key().
void CryptionAction::placeKey(ReplacementFile& keyFile, RunOutcome& outcome) {
    try {
        keyFile.putInPlace();
        keyPlaced_ = true;
    } catch (const std::system_error& error) {
        keyPlaced_ = keyFile.placed();
        addFailureAfterWrite(
            outcome, "cannot save the key to " + keyFilePathFor(fileAll_) + ": " + describe(error));
    }
}

// The key file lies in the output's folder: one flush makes both names durable.
void CryptionAction::flushFolder(ReplacementFile& output, RunOutcome& outcome) {
    try {
        output.flushFolder();
    } catch (const std::system_error& error) {
        addFailureAfterWrite(outcome, writeFailure(error));
    }
}

// A block shorter than asked is the end of the input: what was read by then is the job.
bool CryptionAction::streamInto(ReplacementFile& output, std::span<std::uint8_t> block,
                                std::size_t first, std::uint64_t total,
                                std::span<const std::uint8_t> digits, ExistingContent* existing) {
    std::uint64_t done = 0;
    for (std::size_t got = first;;) {
        if (context_.stop.stop_requested())
            return false;
        const std::span<std::uint8_t> bytes = block.first(got);
        transformInPlace(bytes, digits, done);
        output.write(bytes);
        if (existing)
            existing->compare(bytes);
        done += got;
        if (context_.progress)
            context_.progress(done, total);
        if (got < block.size())
            break;
        got = readBlock(block);
        if (got == 0)
            break;
    }
    return !context_.stop.stop_requested();
}

std::string CryptionAction::put_key() {
    if (key_.empty()) {
        throw std::logic_error("put_key needs a job that made a time key");
    }
    if (keyPlaced_)
        return key_;
    const std::string path = keyFilePathFor(fileAll_);
    try {
        ReplacementFile keyFile(path, FileAccess::ownerOnly);
        stageKey(keyFile);
        keyFile.commit();
        keyPlaced_ = true;
    } catch (const std::system_error& error) {
        // With its output in place the key must still reach the user; the run's outcome
        // has said already that it could not be saved.
        if (outputPlaced_)
            return key_;
        throw JobFailure("cannot save the key to " + path + ": " + describe(error),
                         errorNumberOf(error));
    }
    return key_;
}

// A read failure is a job failure, not a recorded write error: the system_error must not
// reach the write step's handler.
std::size_t CryptionAction::readBlock(std::span<std::uint8_t> block) {
    try {
        return actionFile_->readBlock(block);
    } catch (const std::system_error& error) {
        throw JobFailure("cannot read " + fileAll_ + ": " + describe(error), errorNumberOf(error));
    }
}

std::uint64_t CryptionAction::inputSize() const {
    try {
        return actionFile_->size();
    } catch (const std::system_error& error) {
        throw JobFailure("cannot read " + fileAll_ + ": " + describe(error), errorNumberOf(error));
    }
}

std::string CryptionAction::logTime() const {
    return formatLogTime(context_.clock());
}

void CryptionAction::trace(const std::string& line) const {
    *context_.trace << line << '\n' << std::flush;
}

}  // namespace vesquin

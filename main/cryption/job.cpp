#include "main/cryption.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "main/cryption/files.h"
#include "main/cryption/log.h"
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

    std::optional<ReplacementFile> output;
    try {
        output.emplace(outPutFileName_, FileAccess::everyone);
    } catch (const std::system_error& error) {
        throw JobFailure("cannot create " + outPutFileName_ + ": " + describe(error),
                         errorNumberOf(error));
    }

    trace("open st :" + logTime());
    trace("start wri :" + logTime());

    RunOutcome outcome;
    try {
        if (streamInto(*output, block, first, total, digits)) {
            output->commit();
            outcome.written = true;
        } else {
            output->discard();
            outcome.cancelled = true;
            outcome.errorText = errorText(ECANCELED);
        }
    } catch (const std::system_error& error) {
        // The earlier file at the output path, if any, is kept as it was.
        output->discard();
        outcome.errorText = errorText(errorNumberOf(error));
    }

    const std::string time = logTime();
    if (outcome.written) {
        trace("end wri :" + time);
        appendRecord(runSuccessRecord(time, fileAll_));
    } else {
        trace(outcome.errorText);
        appendRecord(runWriteErrorRecord(time, outcome.errorText, fileAll_));
    }
    return outcome;
}

// A block shorter than asked is the end of the input: what was read by then is the job.
bool CryptionAction::streamInto(ReplacementFile& output, std::span<std::uint8_t> block,
                                std::size_t first, std::uint64_t total,
                                std::span<const std::uint8_t> digits) {
    std::uint64_t done = 0;
    for (std::size_t got = first;;) {
        if (context_.stop.stop_requested())
            return false;
        const std::span<std::uint8_t> bytes = block.first(got);
        transformInPlace(bytes, digits, done);
        output.write(bytes);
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
    const std::string path = keyFilePathFor(fileAll_);
    try {
        ReplacementFile keyFile(path, FileAccess::ownerOnly);
        keyFile.write({reinterpret_cast<const std::uint8_t*>(key_.data()), key_.size()});
        keyFile.commit();
    } catch (const std::system_error& error) {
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

#include "main/cryption.h"

#include <cerrno>
#include <filesystem>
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

std::string sizeNote(const std::string& path) {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    return ignored ? std::string() : " (" + std::to_string(size) + " bytes)";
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
    Buffer content = readInput();
    const std::vector<std::uint8_t> digits = keyDigitsFor(keyList_, content.size());

    std::optional<ReplacementFile> output;
    try {
        output.emplace(outPutFileName_, FileAccess::everyone);
    } catch (const std::system_error& error) {
        throw JobFailure("cannot create " + outPutFileName_ + ": " + describe(error),
                         errorNumberOf(error));
    }

    trace("open st :" + logTime());
    transformInPlace(content.bytes(), digits);
    trace("start wri :" + logTime());

    RunOutcome outcome;
    try {
        output->write(content.bytes());
        output->commit();
        outcome.written = true;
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

Buffer CryptionAction::readInput() {
    try {
        return actionFile_->readAll();
    } catch (const std::bad_alloc&) {
        throw JobFailure(fileAll_ + sizeNote(fileAll_) + " does not fit in memory", ENOMEM);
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

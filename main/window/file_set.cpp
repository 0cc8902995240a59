#include "main/window/file_set.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "main/window/background_job.h"

namespace vesquin {

FileSet::FileSet(JobContext context, Ask ask) : ask_(std::move(ask)), trace_(context.trace) {
    auto question = [this](QuestionKind kind) {
        return [this, kind](const std::string& path, BackgroundJob::Reply reply) {
            askOnce(kind, path, std::move(reply));
        };
    };
    job_ = std::make_unique<BackgroundJob>(std::move(context), question(QuestionKind::replaceFile),
                                           question(QuestionKind::replaceKey));
    connect(job_.get(), &BackgroundJob::progressed, this, &FileSet::showProgress);
    connect(job_.get(), &BackgroundJob::finished, this, &FileSet::fileEnded);
}

FileSet::~FileSet() = default;

void FileSet::start(std::vector<std::string> files, std::string typedKey) {
    if (running_ || files.empty()) {
        return;
    }
    running_ = true;
    cancelled_ = false;
    replaceFileForAll_.reset();
    replaceKeyForAll_.reset();
    files_ = std::move(files);
    typedKey_ = std::move(typedKey);
    sizes_.clear();
    totalSize_ = 0;
    for (const std::string& file : files_) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        sizes_.push_back(error ? 0 : size);
        totalSize_ += sizes_.back();
    }
    current_ = 0;
    doneSize_ = 0;
    startNext();
}

void FileSet::cancel() {
    if (running_) {
        cancelled_ = true;
        job_->cancel();
    }
}

void FileSet::startNext() {
    const std::string& file = files_[current_];
    std::string typedKey;
    if (isEncryptedPath(file)) {
        typedKey = typedKey_;
        *trace_ << "start\n" << std::flush;
    }
    showProgress(0);
    job_->start({.path = file, .typedKey = typedKey});
}

void FileSet::fileEnded(const JobResult& result) {
    const int index = current_;
    doneSize_ += sizes_[index];
    ++current_;
    const bool more = !cancelled_ && current_ < count();
    running_ = more;
    emit fileFinished(index, result);
    if (more) {
        startNext();
    } else {
        emit finished();
    }
}

void FileSet::showProgress(int fileSteps) {
    const auto steps = static_cast<double>(BackgroundJob::progressSteps);
    double share = 0;
    if (totalSize_ > 0) {
        share = (static_cast<double>(doneSize_) +
                 static_cast<double>(sizes_[current_]) * fileSteps / steps) /
                static_cast<double>(totalSize_);
    } else {
        // Empty files all: each counts the same.
        share = (current_ + fileSteps / steps) / count();
    }
    emit progressed(static_cast<int>(std::lround(share * steps)), current_);
}

void FileSet::askOnce(QuestionKind kind, const std::string& path, std::function<void(bool)> reply) {
    std::optional<bool>& forAll =
        kind == QuestionKind::replaceFile ? replaceFileForAll_ : replaceKeyForAll_;
    if (forAll) {
        reply(*forAll);
        return;
    }
    const bool offerAll = current_ + 1 < count();
    ask_(kind, path, offerAll, [&forAll, reply = std::move(reply)](Answer answer) {
        if (forAllRemaining(answer)) {
            forAll = replaces(answer);
        }
        reply(replaces(answer));
    });
}

}  // namespace vesquin

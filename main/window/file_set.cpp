#include "window/file_set.h"

#include <utility>

namespace vesquin {

FileSet::FileSet(JobContext context, Ask ask) : ask_(std::move(ask)) {
    auto question = [this](QuestionKind kind) {
        return [this, kind](int index, const std::string& path, BackgroundJob::Reply reply) {
            askOnce(kind, index, path, std::move(reply));
        };
    };
    job_ = std::make_unique<BackgroundJob>(std::move(context), question(QuestionKind::replaceFile),
                                           question(QuestionKind::replaceKey));
    connect(job_.get(), &BackgroundJob::progressed, this, &FileSet::progressed);
    connect(job_.get(), &BackgroundJob::fileEnded, this, &FileSet::fileEnded);
    connect(job_.get(), &BackgroundJob::finished, this, &FileSet::setEnded);
}

FileSet::~FileSet() = default;

void FileSet::start(std::vector<std::string> files, const std::string& typedKey) {
    if (running_ || files.empty()) {
        return;
    }
    running_ = true;
    cancelled_ = false;
    held_.reset();
    replaceFileForAll_.reset();
    replaceKeyForAll_.reset();
    files_ = std::move(files);
    std::vector<JobRequest> requests;
    for (const std::string& file : files_) {
        requests.push_back({.path = file, .typedKey = isEncryptedPath(file) ? typedKey : ""});
    }
    emit progressed(0, 0, 0, 0);
    job_->start(std::move(requests));
}

void FileSet::cancel() {
    if (running_) {
        cancelled_ = true;
        job_->cancel();
    }
}

// The set's last file is told once the set has ended, so that the window sees it end with
// it; after a cancel any file may be the last.
void FileSet::fileEnded(int index, const JobResult& result) {
    if (held_) {
        const Ended earlier = std::move(*held_);
        held_.reset();
        emit fileFinished(earlier.index, earlier.result);
    }
    if (cancelled_ || index + 1 == count()) {
        held_ = Ended{index, result};
    } else {
        emit fileFinished(index, result);
    }
}

void FileSet::setEnded() {
    running_ = false;
    if (held_) {
        const Ended last = std::move(*held_);
        held_.reset();
        emit fileFinished(last.index, last.result);
    }
    emit finished();
}

void FileSet::askOnce(QuestionKind kind, int index, const std::string& path,
                      std::function<void(bool)> reply) {
    std::optional<bool>& forAll =
        kind == QuestionKind::replaceFile ? replaceFileForAll_ : replaceKeyForAll_;
    if (forAll) {
        reply(*forAll);
        return;
    }
    const bool offerAll = index + 1 < count();
    ask_(kind, path, offerAll, [&forAll, reply = std::move(reply)](Answer answer) {
        if (forAllRemaining(answer)) {
            forAll = replaces(answer);
        }
        reply(replaces(answer));
    });
}

}  // namespace vesquin

#pragma once

// Runs the files of one choice one after another, each as its own job, off the event thread:
// progress over the bytes of the whole set, one result per file, a cancel that stops the
// current file and leaves the rest untouched, and an answer "for all remaining files" kept
// for the rest of the set.

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main/cryption.h"
#include "main/window/questions.h"

namespace vesquin {

class BackgroundJob;
struct JobResult;

class FileSet : public QObject {
    Q_OBJECT

  public:
    using Reply = std::function<void(Answer)>;
    // Asked on the event thread; `offerAll` when files follow the one asked about.
    using Ask =
        std::function<void(QuestionKind kind, const std::string& path, bool offerAll, Reply reply)>;

    // `context` is the base of every job's context, as for one job.
    FileSet(JobContext context, Ask ask);
    // Stops a running file and waits until it has cleaned up.
    ~FileSet() override;
    FileSet(const FileSet&) = delete;
    FileSet& operator=(const FileSet&) = delete;

    bool running() const { return running_; }
    // Does nothing while a set runs. `typedKey` decrypts every ".qvl" file of the set.
    void start(std::vector<std::string> files, std::string typedKey);
    // Stops the current file; no later file starts.
    void cancel();

    int count() const { return static_cast<int>(files_.size()); }

  signals:
    // Of the whole set, in BackgroundJob::progressSteps, while file `index` runs.
    void progressed(int steps, int index);
    void fileFinished(int index, const vesquin::JobResult& result);
    void finished();

  private:
    void startNext();
    void fileEnded(const JobResult& result);
    void showProgress(int fileSteps);
    void askOnce(QuestionKind kind, const std::string& path, std::function<void(bool)> reply);

    Ask ask_;
    std::vector<std::string> files_;
    std::vector<std::uint64_t> sizes_;
    std::uint64_t totalSize_ = 0;
    std::uint64_t doneSize_ = 0;  // of the files before the current one
    std::string typedKey_;
    int current_ = 0;
    bool running_ = false;
    bool cancelled_ = false;
    // An answer "for all remaining files", by question.
    std::optional<bool> replaceFileForAll_;
    std::optional<bool> replaceKeyForAll_;
    std::ostream* trace_;
    // Last, so that it is destroyed first: a running job is stopped and waited for while
    // everything it reports to still exists.
    std::unique_ptr<BackgroundJob> job_;
};

}  // namespace vesquin

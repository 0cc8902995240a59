#pragma once

// Runs the files of one choice, each as its own job, off the event thread and as one batch:
// progress over the bytes of the whole set, one result per file once it is durable, a cancel
// that stops the current file and leaves the rest untouched, and an answer "for all remaining
// files" kept for the rest of the set.

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cryption.h"
#include "window/background_job.h"
#include "window/questions.h"

namespace vesquin {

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
    void start(std::vector<std::string> files, const std::string& typedKey);
    // Stops the current file; no later file starts.
    void cancel();

    int count() const { return static_cast<int>(files_.size()); }

  signals:
    // Of the whole set, in BackgroundJob::progressSteps and in bytes, while file `index` runs.
    void progressed(int steps, int index, std::uint64_t done, std::uint64_t total);
    void fileFinished(int index, const vesquin::JobResult& result);
    void finished();

  private:
    struct Ended {
        int index;
        JobResult result;
    };
    void fileEnded(int index, const JobResult& result);
    void setEnded();
    void askOnce(QuestionKind kind, int index, const std::string& path,
                 std::function<void(bool)> reply);

    Ask ask_;
    std::vector<std::string> files_;
    bool running_ = false;
    bool cancelled_ = false;
    // A file that may be the set's last, told once the set has ended.
    std::optional<Ended> held_;
    // An answer "for all remaining files", by question.
    std::optional<bool> replaceFileForAll_;
    std::optional<bool> replaceKeyForAll_;
    // Last, so that it is destroyed first: a running job is stopped and waited for while
    // everything it reports to still exists.
    std::unique_ptr<BackgroundJob> job_;
};

}  // namespace vesquin

#pragma once

// Runs the files of one set off the event thread as one batch of the core, so that the window
// keeps drawing and answering while they are read and written, and what makes them durable is
// paid once for each folder rather than once for each file.

#include <QFutureWatcher>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "cryption.h"

namespace vesquin {

struct JobRequest {
    std::string path;
    std::string typedKey;  // empty: encrypt with a time key
};

struct JobResult {
    RunOutcome outcome;
    std::string outputPath;
    std::string timeKey;  // set once an encryption has saved its key file
    std::string failure;  // what the job threw, described; empty when it threw nothing
};

class BackgroundJob : public QObject {
    Q_OBJECT

  public:
    // Asked on the event thread about file `index`; `reply`, called then or later on that
    // thread, answers whether the job may replace the file at `path`.
    using Reply = std::function<void(bool replace)>;
    using Question = std::function<void(int index, const std::string& path, Reply reply)>;

    // `context` is the base of every job's context; its own progress observer, if any, is
    // still called, on the job's thread, after the window has been told.
    BackgroundJob(JobContext context, Question confirmReplace, Question confirmKeyReplace);
    // Stops a running set and waits until it has cleaned up.
    ~BackgroundJob() override;
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // From start() until finished() is emitted, so that a set whose end the window has not
    // seen yet still counts.
    bool running() const;
    // Does nothing while a set runs: there is never a second one.
    void start(std::vector<JobRequest> requests);
    // Asks the running set to stop: the current file ends cancelled, and no later one begins.
    void cancel();

    static constexpr int progressSteps = 1000;

  signals:
    // The share of the whole set done so far, in progressSteps, and its bytes done of all,
    // while file `index` runs.
    void progressed(int steps, int index, std::uint64_t done, std::uint64_t total);
    // Each file once it is durable or has failed, in the order of the request.
    void fileEnded(int index, const vesquin::JobResult& result);
    void finished();

  private:
    void runSet(const std::vector<JobRequest>& requests, const std::stop_token& stop);
    JobContext contextFor(const std::stop_token& stop, const int& index);
    bool askOnEventThread(const Question& question, int index, const std::string& path,
                          const std::stop_token& stop);
    void tellProgress(int steps, int index, std::uint64_t done, std::uint64_t total);
    void tellEnded(int index, JobResult result);
    void setEnded();

    JobContext context_;
    Question confirmReplace_;
    Question confirmKeyReplace_;
    bool running_ = false;
    std::stop_source stopSource_;
    QFutureWatcher<void> watcher_;
};

}  // namespace vesquin

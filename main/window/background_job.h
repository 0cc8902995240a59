#pragma once

// Runs one file job at a time off the event thread, so that the window keeps drawing and
// answering while a large file is read and written.

#include <QFutureWatcher>
#include <QObject>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "main/cryption.h"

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
    // Asked on the event thread; `reply`, called then or later on that thread, answers
    // whether the job may replace the file at `path`.
    using Reply = std::function<void(bool replace)>;
    using Question = std::function<void(const std::string& path, Reply reply)>;

    // `context` is the base of every job's context; its own progress observer, if any, is
    // still called, on the job's thread, after the window has been told.
    BackgroundJob(JobContext context, Question confirmReplace, Question confirmKeyReplace);
    // Stops a running job and waits until it has cleaned up.
    ~BackgroundJob() override;
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // From start() until finished() is emitted, so that a job whose end the window has not
    // seen yet still counts.
    bool running() const;
    // Does nothing while a job runs: there is never a second one.
    void start(JobRequest request);
    // Asks the running job to stop; it ends soon after with a cancelled outcome.
    void cancel();

    static constexpr int progressSteps = 1000;

  signals:
    // The share of the input done so far, in progressSteps.
    void progressed(int steps);
    void finished(const vesquin::JobResult& result);

  private:
    JobContext contextFor(std::stop_token stop);
    bool askOnEventThread(const Question& question, const std::string& path, std::stop_token stop);
    void jobEnded();

    JobContext context_;
    Question confirmReplace_;
    Question confirmKeyReplace_;
    bool running_ = false;
    std::stop_source stopSource_;
    QFutureWatcher<JobResult> watcher_;
};

}  // namespace vesquin

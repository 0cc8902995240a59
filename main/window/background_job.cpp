#include "main/window/background_job.h"

#include <QPromise>
#include <QtConcurrent>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace vesquin {

namespace {

// More would only cost the event thread repaints that nobody can follow.
constexpr auto progressInterval = std::chrono::milliseconds(50);

int stepsOf(std::uint64_t done, std::uint64_t total) {
    if (total == 0 || done >= total) {
        return BackgroundJob::progressSteps;
    }
    return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) *
                            BackgroundJob::progressSteps);
}

// Tells the promise the share done, at most once per progressInterval, then calls the
// caller's own observer.
auto throttledProgress(QPromise<JobResult>& promise,
                       std::function<void(std::uint64_t, std::uint64_t)> observer) {
    return [&promise, observer = std::move(observer),
            last = std::optional<std::chrono::steady_clock::time_point>()](
               std::uint64_t done, std::uint64_t total) mutable {
        const auto now = std::chrono::steady_clock::now();
        if (!last || now - *last >= progressInterval) {
            last = now;
            promise.setProgressValue(stepsOf(done, total));
        }
        if (observer) {
            observer(done, total);
        }
    };
}

JobResult runJob(const JobRequest& request, const JobContext& context) {
    JobResult result;
    try {
        CryptionAction job(request.path, request.typedKey, context);
        result.outputPath = job.outPutFileName();
        result.outcome = job.cryption();
        if (request.typedKey.empty() && result.outcome.placed()) {
            result.timeKey = job.put_key();
        }
    } catch (const std::exception& failure) {
        result.failure = failure.what();
    }
    return result;
}

// One answer handed from the event thread to the job's thread.
struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable_any answered;
    std::optional<bool> answer;
};

}  // namespace

BackgroundJob::BackgroundJob(JobContext context, Question confirmReplace,
                             Question confirmKeyReplace)
    : context_(std::move(context)),
      confirmReplace_(std::move(confirmReplace)),
      confirmKeyReplace_(std::move(confirmKeyReplace)) {
    connect(&watcher_, &QFutureWatcher<JobResult>::progressValueChanged, this,
            &BackgroundJob::progressed);
    connect(&watcher_, &QFutureWatcher<JobResult>::finished, this, &BackgroundJob::jobEnded);
}

BackgroundJob::~BackgroundJob() {
    // The job's callbacks reach this object; it must not outlive them. A job waiting for an
    // answer wakes on the stop, so this cannot wait for the event thread it blocks.
    cancel();
    watcher_.waitForFinished();
}

bool BackgroundJob::running() const {
    return running_;
}

void BackgroundJob::start(JobRequest request) {
    if (running_) {
        return;
    }
    running_ = true;
    stopSource_ = std::stop_source();
    const std::stop_token stop = stopSource_.get_token();
    watcher_.setFuture(
        QtConcurrent::run([this, request = std::move(request), stop](QPromise<JobResult>& promise) {
            promise.setProgressRange(0, progressSteps);
            JobContext context = contextFor(stop);
            context.progress = throttledProgress(promise, std::move(context.progress));
            promise.addResult(runJob(request, context));
        }));
}

void BackgroundJob::cancel() {
    stopSource_.request_stop();
}

JobContext BackgroundJob::contextFor(std::stop_token stop) {
    JobContext context = context_;
    context.stop = stop;
    context.confirmReplace = [this, stop](const std::string& path) {
        return askOnEventThread(confirmReplace_, path, stop);
    };
    context.confirmKeyReplace = [this, stop](const std::string& path) {
        return askOnEventThread(confirmKeyReplace_, path, stop);
    };
    return context;
}

// Called on the job's thread. A stop, from a cancel or a close, answers "keep" at once,
// whether or not the question has been shown yet; a reply after that changes nothing.
bool BackgroundJob::askOnEventThread(const Question& question, const std::string& path,
                                     std::stop_token stop) {
    if (stop.stop_requested()) {
        return false;
    }
    auto pending = std::make_shared<PendingAnswer>();
    QMetaObject::invokeMethod(
        this,
        [pending, &question, path, stop] {
            const Reply reply = [pending, stop](bool replace) {
                const std::lock_guard lock(pending->mutex);
                if (!pending->answer) {
                    pending->answer = replace && !stop.stop_requested();
                    pending->answered.notify_all();
                }
            };
            if (stop.stop_requested()) {
                reply(false);
                return;
            }
            question(path, reply);
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->mutex);
    pending->answered.wait(lock, stop, [&] { return pending->answer.has_value(); });
    return pending->answer.value_or(false) && !stop.stop_requested();
}

void BackgroundJob::jobEnded() {
    const QFuture<JobResult> future = watcher_.future();
    JobResult result;
    if (future.resultCount() > 0) {
        result = future.result();
    } else {
        result.failure = "the job ended without a result";
    }
    running_ = false;
    emit finished(result);
}

}  // namespace vesquin

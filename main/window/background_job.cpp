#include "window/background_job.h"

#include <QtConcurrent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "cryption/batch.h"
#include "window/utf8_path.h"

namespace vesquin {

namespace {

// More would only cost the event thread repaints that nobody can follow.
constexpr auto progressInterval = std::chrono::milliseconds(50);

// The share of a set done, over the bytes of all its files; a set of empty files counts each
// file the same.
class SetProgress {
  public:
    explicit SetProgress(const std::vector<JobRequest>& requests) {
        for (const JobRequest& request : requests) {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(utf8Path(request.path), error);
            sizes_.push_back(error ? 0 : size);
            total_ += sizes_.back();
        }
    }

    // File `index` begins, those before it done.
    void begin(std::size_t index) {
        for (; current_ < index; ++current_) {
            done_ += sizes_[current_];
        }
    }

    // With the current file done up to `doneOfFile` of `totalOfFile`.
    int steps(std::uint64_t doneOfFile, std::uint64_t totalOfFile) const {
        return stepsWith(totalOfFile == 0 || doneOfFile >= totalOfFile
                             ? 1.0
                             : static_cast<double>(doneOfFile) / static_cast<double>(totalOfFile));
    }
    int stepsAtBegin() const { return stepsWith(0.0); }
    // The bytes of the set done, with the current file done up to `doneOfFile`.
    std::uint64_t bytesDone(std::uint64_t doneOfFile) const {
        return done_ + std::min(doneOfFile, sizes_.empty() ? 0 : sizes_[current_]);
    }
    std::uint64_t bytes() const { return total_; }

  private:
    std::vector<std::uint64_t> sizes_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;  // of the files before the current one
    std::size_t current_ = 0;

    int stepsWith(double fileShare) const {
        const double share =
            total_ > 0
                ? (static_cast<double>(done_) + static_cast<double>(sizes_[current_]) * fileShare) /
                      static_cast<double>(total_)
                : (static_cast<double>(current_) + fileShare) / static_cast<double>(sizes_.size());
        return static_cast<int>(std::lround(share * BackgroundJob::progressSteps));
    }
};

JobResult resultOf(const FileReport& report) {
    return {.outcome = report.outcome,
            .outputPath = report.output,
            .timeKey = report.timeKey,
            .failure = report.failure};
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
    connect(&watcher_, &QFutureWatcher<void>::finished, this, &BackgroundJob::setEnded);
}

BackgroundJob::~BackgroundJob() {
    // The set's callbacks reach this object; it must not outlive them. A job waiting for an
    // answer wakes on the stop, so this cannot wait for the event thread it blocks.
    cancel();
    watcher_.waitForFinished();
}

bool BackgroundJob::running() const {
    return running_;
}

void BackgroundJob::start(std::vector<JobRequest> requests) {
    if (running_) {
        return;
    }
    running_ = true;
    stopSource_ = std::stop_source();
    const std::stop_token stop = stopSource_.get_token();
    watcher_.setFuture(QtConcurrent::run(
        [this, requests = std::move(requests), stop] { runSet(requests, stop); }));
}

void BackgroundJob::cancel() {
    stopSource_.request_stop();
}

// On the job's thread. Every file the batch takes is reported by it, once; one it refuses
// before its job begins is reported here, in its place.
void BackgroundJob::runSet(const std::vector<JobRequest>& requests, const std::stop_token& stop) {
    SetProgress progress(requests);
    int index = 0;
    int reported = 0;
    std::optional<std::chrono::steady_clock::time_point> last;
    JobContext context = contextFor(stop, index);
    context.progress = [&, observer = std::move(context.progress)](std::uint64_t done,
                                                                   std::uint64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (!last || now - *last >= progressInterval || done >= total) {
            last = now;
            tellProgress(progress.steps(done, total), index, progress.bytesDone(done),
                         progress.bytes());
        }
        if (observer) {
            observer(done, total);
        }
    };
    Batch batch(context,
                [&](const FileReport& report) { tellEnded(reported++, resultOf(report)); });
    for (; index < static_cast<int>(requests.size()) && !stop.stop_requested(); ++index) {
        const JobRequest& request = requests[static_cast<std::size_t>(index)];
        progress.begin(static_cast<std::size_t>(index));
        last.reset();
        tellProgress(progress.stepsAtBegin(), index, progress.bytesDone(0), progress.bytes());
        if (!request.typedKey.empty()) {
            *context_.trace << "start\n" << std::flush;
        }
        try {
            if (!batch.add(request.path, request.typedKey)) {
                break;
            }
        } catch (const std::exception& failure) {
            batch.finish();
            JobResult refused;
            refused.failure = failure.what();
            tellEnded(reported++, std::move(refused));
        }
    }
    batch.finish();
}

JobContext BackgroundJob::contextFor(const std::stop_token& stop, const int& index) {
    JobContext context = context_;
    context.stop = stop;
    context.confirmReplace = [this, stop, &index](const std::string& path) {
        return askOnEventThread(confirmReplace_, index, path, stop);
    };
    context.confirmKeyReplace = [this, stop, &index](const std::string& path) {
        return askOnEventThread(confirmKeyReplace_, index, path, stop);
    };
    return context;
}

// Called on the job's thread. A stop, from a cancel or a close, answers "keep" at once,
// whether or not the question has been shown yet; a reply after that changes nothing.
bool BackgroundJob::askOnEventThread(const Question& question, int index, const std::string& path,
                                     const std::stop_token& stop) {
    if (stop.stop_requested()) {
        return false;
    }
    auto pending = std::make_shared<PendingAnswer>();
    QMetaObject::invokeMethod(
        this,
        [pending, &question, index, path, stop] {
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
            question(index, path, reply);
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->mutex);
    pending->answered.wait(lock, stop, [&] { return pending->answer.has_value(); });
    return pending->answer.value_or(false) && !stop.stop_requested();
}

// Queued, as the set's end is, so that the event thread sees them in the order they happened.
void BackgroundJob::tellProgress(int steps, int index, std::uint64_t done, std::uint64_t total) {
    QMetaObject::invokeMethod(
        this, [this, steps, index, done, total] { emit progressed(steps, index, done, total); },
        Qt::QueuedConnection);
}

void BackgroundJob::tellEnded(int index, JobResult result) {
    QMetaObject::invokeMethod(
        this, [this, index, result = std::move(result)] { emit fileEnded(index, result); },
        Qt::QueuedConnection);
}

void BackgroundJob::setEnded() {
    running_ = false;
    emit finished();
}

}  // namespace vesquin

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "cryption/files/files.h"
#include "program/console.h"

namespace vesquin {

void useParentConsole() {}

void windowOpened() {}

void ignoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> commandArguments(int argc, char** argv) {
    return {argv, argv + argc};
}

bool argumentsAreUtf8() {
    return false;
}

// Tabs, line breaks and backslashes escaped, so that each file keeps to one line of fields.
std::string resultField(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string clearLine(std::FILE*) {
    return "\r\033[K";
}

void raiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A descriptor numbered count - 1 grows the table to hold it; the table never shrinks.
void reserveOpenFiles(std::size_t count) {
    if (count == 0 || count > static_cast<std::size_t>(INT_MAX)) {
        return;
    }
    const int probe = ::open("/", O_PATH | O_CLOEXEC);
    if (probe < 0) {
        return;
    }
    const int last = ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
    if (last >= 0) {
        ::close(last);
    }
    ::close(probe);
}

bool isTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

std::size_t terminalColumns(std::FILE* stream) {
    struct winsize size {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

namespace {

// Both ends of a pipe, closed with it.
class WakePipe {
  public:
    WakePipe() {
        if (::pipe2(ends_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
            ends_ = {-1, -1};
        }
    }
    ~WakePipe() {
        for (const int end : ends_) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    int readEnd() const noexcept { return ends_[0]; }
    // Safe from any thread, as the stop's callback runs on the one that requested it.
    void wake() const noexcept {
        if (ends_[1] >= 0) {
            // A full pipe has woken the reader already.
            if (::write(ends_[1], "x", 1) < 0) {
                return;
            }
        }
    }

  private:
    std::array<int, 2> ends_{};
};

}  // namespace

// Byte by byte, so that nothing after the line is taken from the input.
std::optional<std::string> readLineUnlessStopped(const std::stop_token& stop, std::size_t limit) {
    const WakePipe pipe;
    const std::stop_callback wake(stop, [&pipe] { pipe.wake(); });
    std::string line;
    while (!stop.stop_requested()) {
        std::array<struct pollfd, 2> waits{
            {{STDIN_FILENO, POLLIN, 0}, {pipe.readEnd(), POLLIN, 0}}};
        const int ready = ::poll(waits.data(), pipe.readEnd() >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (waits[1].revents != 0 || waits[0].revents == 0) {
            continue;
        }
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return line.empty() ? std::nullopt : std::optional(line);
        }
        if (c == '\n') {
            return line;
        }
        line += c;
        if (line.size() > limit) {
            return line;
        }
    }
    return std::nullopt;
}

void ignoreBrokenPipeSignal() {
    std::signal(SIGPIPE, SIG_IGN);
}

// The signals wait for a thread of their own, which may do what a handler may not. Every
// thread started later inherits the blocked mask, so only that thread receives them. A later
// signal ends the program at once, unless files are being placed: then the stop already
// requested lets that placing finish, and the program stops right after it.
void stopOnInterrupt(const std::stop_source& stop) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, stop]() mutable {
        int received = 0;
        if (sigwait(&signals, &received) != 0) {
            return;
        }
        stop.request_stop();
        // A later signal ends the program at once, as signals do, unless files are being
        // placed: the stop already requested then lets that placing finish.
        while (sigwait(&signals, &received) == 0) {
            unlessPlacing([received] { std::_Exit(128 + received); });
        }
    }).detach();
}

bool writeText(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0;
}

}  // namespace vesquin

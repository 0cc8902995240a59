#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <thread>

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

// The signals wait for a thread of their own, which may do what a handler may not. Every
// thread started later inherits the blocked mask, so only that thread receives them.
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
        if (sigwait(&signals, &received) == 0) {
            std::_Exit(128 + received);
        }
    }).detach();
}

}  // namespace vesquin

// Runs a program for the benchmark and tells how long it ran and its peak resident memory,
// its own alone:
//
//   bench_child OUTPUT PROGRAM [ARGUMENT...]
//
// The program's standard output goes to OUTPUT; "SECONDS PEAK_KIB" goes to descriptor 3; the
// status is the program's, or 128 + the signal that ended it. A process started by fork or
// posix_spawn counts as its peak the memory its parent had when it started, which for the
// benchmark, grown by its buffers and listings, is far more than a small program needs. This
// one stays small, so that what its children report is theirs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

double now() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int report = 3;
    if (argc < 3 || fcntl(report, F_SETFD, FD_CLOEXEC) != 0) {
        std::fprintf(stderr,
                     "usage: bench_child OUTPUT PROGRAM [ARGUMENT...], 3 open for the report\n");
        return 125;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, argv[1], O_WRONLY | O_CREAT | O_TRUNC,
                                     0666);
    // What a measured program says on standard error (the console trace) is not measured: a
    // terminal would take its time, and the copies say nothing.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[2], &actions, nullptr, argv + 2, environ);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_child: %s: %s\n", argv[2], std::strerror(spawned));
        return 127;
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("bench_child: wait4");
            return 125;
        }
    }
    const double seconds = now() - start;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%.9f %ld\n", seconds, usage.ru_maxrss);
    if (write(report, line, static_cast<std::size_t>(length)) != length) {
        return 125;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

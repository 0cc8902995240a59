// Speed and memory of the transform, of whole file jobs, of batches of many files and of
// a start, each set against a baseline measured in the same run, since the machines it runs
// on are shared and noisy.
//
//   cryption_bench [Google Benchmark flags]   every benchmark, as Google Benchmark reports it
//   cryption_bench --ratios [options]         the ratios, plainly, each round's and their median
//
// Options of --ratios:
//   --program=P     the program P (such as build/bench/vesquin) runs the batches and the
//                   start-up pairs; without it the batches run the same code in a child of
//                   this program and the start-up is left out
//   --mib=N         a whole job of N MiB (1024) on tmpfs against `cat input > output`
//   --disk-mib=D    the same with D MiB (256) on a disk, where the job waits for its files to
//                   reach the disk and cat does not; 0 leaves it out
//   --large-gib=G   the peak memory of a job on a sparse G GiB file (5); 0 leaves it out
//   --block-kib=B   B KiB blocks, the job's own unless told
//   --no-single     leaves out the transform, the whole jobs and their peaks
//   --no-start      leaves out the start-up pairs: `P --version` against `true`, and one
//                   small file on tmpfs as `P --encrypt` against `cat f > o`
//   --sets=A,B      the sets of many files (all unless told): disk-1000 (1,000 x 8 KiB),
//                   disk-100x1MiB, disk-10000 (10,000 x 8 KiB), tmpfs-10000, disk-100000
//                   (100,000 x 1 KiB), tmpfs-100000; each encrypted and decrypted as the
//                   command line does a folder, against `cp -r` and `sync -f` of the copy,
//                   and against bench_floor, the fewest calls that keep the same promises
//   --no-many       no sets of many files
//   --set-rounds=R  R rounds of each set instead of its own 9 or 5
//
// Whole jobs run in a fresh folder on tmpfs (/dev/shm), which is also the working directory
// so that "log.txt" lands there: a disk's noise and its page cache would otherwise dominate.
// The disk's runs use /var/tmp, which is on a disk where /tmp may be tmpfs. Every measured
// run is a child process, so each one's peak memory is its own.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cryption.h"
#include "cryption/files/files.h"
#include "cryption/unicode.h"
#include "program/batch_command.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t mebibyte = std::size_t{1} << 20;
constexpr std::size_t defaultSize = std::size_t{1} << 30;
constexpr const char* tmpfsRoot = "/dev/shm";
constexpr const char* diskRoot = "/var/tmp";
constexpr std::size_t defaultDiskSize = std::size_t{256} << 20;
constexpr const char* childFlag = "--encrypt-once=";
constexpr const char* decryptChildFlag = "--decrypt-once=";
constexpr const char* encryptFolderFlag = "--encrypt-folder-once=";
constexpr const char* decryptFolderFlag = "--decrypt-folder-once=";

// Any content will do; what matters is that every page is really there.
std::vector<std::uint8_t> filledBuffer(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (std::uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

std::tm benchTime() {
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 0;
    time.tm_mday = 31;
    time.tm_hour = 9;
    time.tm_min = 15;
    return time;
}

const std::vector<std::uint8_t>& timeKeyDigits() {
    static const std::vector<std::uint8_t> digits =
        keyDigitsFor(decodeUtf8(formatTimeKey(benchTime())), defaultSize);
    return digits;
}

// A folder (on tmpfs unless told) holding one input file, the working directory while it
// lives.
class Workspace {
  public:
    explicit Workspace(std::size_t inputSize, const char* root = tmpfsRoot)
        : previous_(fs::current_path()) {
        std::string pattern = std::string(root) + "/vesquin-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        folder_ = pattern;
        fs::current_path(folder_);
        input_ = (folder_ / "input.bin").string();
        std::ofstream out(input_, std::ios::binary);
        const std::vector<std::uint8_t> chunk = filledBuffer(std::min(inputSize, 64 * mebibyte));
        for (std::size_t left = inputSize; left > 0;) {
            const std::size_t n = std::min(left, chunk.size());
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
            left -= n;
        }
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + input_);
        }
    }
    ~Workspace() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(folder_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::string& input() const noexcept { return input_; }
    std::string file(const char* name) const { return (folder_ / name).string(); }

  private:
    fs::path previous_;
    fs::path folder_;
    std::string input_;
};

// The baseline for a job: the same platform calls, without the transform, trace and log.
void plainCopy(const std::string& from, const std::string& to) {
    InputFile in(from);
    ReplacementFile out(to, FileAccess::everyone);
    std::vector<std::uint8_t> block(defaultBlockSize);
    for (std::size_t got; (got = in.readBlock(block)) > 0;) {
        out.write(std::span(block).first(got));
    }
    out.commit();
}

// Encrypts `path`, or with a key decrypts it.
void runJob(const std::string& path, const std::string& key,
            std::size_t blockSize = defaultBlockSize) {
    std::ostringstream trace;
    CryptionAction job(path, key,
                       JobContext{.clock = benchTime, .trace = &trace, .blockSize = blockSize});
    const RunOutcome outcome = job.cryption();
    if (outcome.end != RunEnd::written) {
        throw std::runtime_error("the job on " + path + " failed: " + outcome.error);
    }
}

void encrypt(const std::string& path, std::size_t blockSize = defaultBlockSize) {
    runJob(path, "", blockSize);
}

// The key of the bench's clock, as an encryption saves it in its key file.
std::string benchKey() {
    return formatTimeKey(benchTime());
}

// Every file in `folder` (those not ending in ".qvl", or with `decrypting` those that do,
// each with the key file beside it), as `vesquin --encrypt --recursive` or `--decrypt` runs
// them, standard output and all.
int runCommandLine(const std::string& folder, bool decrypting) {
    const std::optional<BatchRequest> request = batchRequest(
        {"vesquin", decrypting ? "--decrypt" : "--encrypt", "--recursive", "--", folder});
    return runFromConsole(*request);
}

// --- Google Benchmark -----------------------------------------------------------------

void memcpyBuffer(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> from = filledBuffer(size);
    std::vector<std::uint8_t> to = filledBuffer(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void transformBuffer(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> data = filledBuffer(size);
    for (auto _ : state) {
        transformInPlace(data, timeKeyDigits(), 0);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

Workspace& sharedWorkspace() {
    static Workspace workspace(defaultSize);
    return workspace;
}

void plainCopyFile(benchmark::State& state) {
    Workspace& workspace = sharedWorkspace();
    for (auto _ : state) {
        plainCopy(workspace.input(), workspace.file("copy.bin"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * defaultSize));
}

void encryptFile(benchmark::State& state) {
    Workspace& workspace = sharedWorkspace();
    for (auto _ : state) {
        encrypt(workspace.input());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * defaultSize));
}

void registerBenchmarks() {
    for (auto* bench : {benchmark::RegisterBenchmark("memcpy", memcpyBuffer),
                        benchmark::RegisterBenchmark("transformInPlace", transformBuffer)}) {
        bench->Arg(4096)->Arg(mebibyte)->Arg(64 * mebibyte)->Arg(defaultSize);
    }
    benchmark::RegisterBenchmark("plainCopy/1GiB/tmpfs", plainCopyFile)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0)
        ->UseRealTime();
    benchmark::RegisterBenchmark("CryptionAction/1GiB/tmpfs", encryptFile)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0)
        ->UseRealTime();
}

// --- Ratios ---------------------------------------------------------------------------

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few interleaved rounds of each: the least disturbed run of either.
std::pair<double, double> bestOfInterleaved(int rounds, const std::function<void()>& a,
                                            const std::function<void()>& b) {
    double bestA = 1e300;
    double bestB = 1e300;
    for (int round = 0; round < rounds; ++round) {
        bestA = std::min(bestA, seconds(a));
        bestB = std::min(bestB, seconds(b));
    }
    return {bestA, bestB};
}

struct ChildRun {
    double seconds = 0;
    std::size_t peakBytes = 0;
};

// Runs args[0] (searched in PATH) with its standard output going to `output`, through
// bench_child, which times it and reports a peak memory that is the child's own.
ChildRun runChild(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
    std::vector<char*> argv{const_cast<char*>(VESQUIN_BENCH_CHILD),
                            const_cast<char*>(output.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    constexpr int reportInChild = 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], reportInChild);
    pid_t child = 0;
    const int spawned = report[1] == reportInChild
                            ? EBADF
                            : posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    if (spawned != 0) {
        close(report[0]);
        throw std::system_error(spawned, std::generic_category(), "start " + args[0]);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    char line[64] = {};
    const ssize_t got = read(report[0], line, sizeof line - 1);
    close(report[0]);
    double seconds = 0;
    long peakKib = 0;  // ru_maxrss is in KiB
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0 ||
        std::sscanf(line, "%lf %ld", &seconds, &peakKib) != 2) {
        throw std::runtime_error("the child " + args[0] + " failed");
    }
    return {seconds, static_cast<std::size_t>(peakKib) * 1024};
}

// This program as a child runs it: "/proc/self/exe" would be bench_child itself there.
const std::string& thisProgram() {
    static const std::string path = fs::read_symlink("/proc/self/exe").string();
    return path;
}

// Two children one after the other, as one: their times added, the larger peak.
ChildRun operator+(const ChildRun& a, const ChildRun& b) {
    return {a.seconds + b.seconds, std::max(a.peakBytes, b.peakBytes)};
}

ChildRun encryptionChild(const std::string& path, std::size_t blockSize) {
    return runChild({thisProgram(), childFlag + path, "--block=" + std::to_string(blockSize)});
}

ChildRun decryptionChild(const std::string& path, std::size_t blockSize) {
    return runChild(
        {thisProgram(), decryptChildFlag + path, "--block=" + std::to_string(blockSize)});
}

// Waits until what is still to be written on the file system that holds `path` is on the
// disk, so that a run does not pay for the one before it.
void flushFileSystemOf(const fs::path& path) {
    const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || syncfs(folder) != 0) {
        throw std::system_error(errno, std::generic_category(), "syncfs " + path.string());
    }
    close(folder);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Least, median and most of a measure over the rounds of one run.
struct Spread {
    double least;
    double middle;
    double most;
};

Spread spreadOf(const std::vector<double>& values) {
    return {*std::min_element(values.begin(), values.end()), median(values),
            *std::max_element(values.begin(), values.end())};
}

std::string shown(const Spread& spread) {
    char text[96];
    std::snprintf(text, sizeof text, "%.2fx (min %.2fx, max %.2fx)", spread.middle, spread.least,
                  spread.most);
    return text;
}

// " (target <= 2.0x) ok", or nothing without a target.
std::string verdict(double value, std::optional<double> target, const char* unit = "x") {
    if (!target) {
        return "";
    }
    char text[64];
    std::snprintf(text, sizeof text, " (target <= %g%s) %s", *target, unit,
                  value <= *target ? "ok" : "MISSED");
    return text;
}

double inMib(std::size_t bytes) {
    return static_cast<double>(bytes) / mebibyte;
}

// 100000 as "100,000".
std::string grouped(std::size_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text.push_back(',');
        }
        text.push_back(digits[i]);
    }
    return text;
}

void printTransformRatio(std::size_t size) {
    const double mib = static_cast<double>(size) / mebibyte;
    const std::vector<std::uint8_t> from = filledBuffer(size);
    std::vector<std::uint8_t> to = filledBuffer(size);
    const auto [copy, transform] = bestOfInterleaved(
        7, [&] { std::memcpy(to.data(), from.data(), size); },
        [&] { transformInPlace(to, timeKeyDigits(), 0); });
    benchmark::DoNotOptimize(to.data());
    const double ratio = copy / transform;
    std::printf("transform bandwidth / memcpy bandwidth: %.2f (target >= 0.70) %s\n", ratio,
                ratio >= 0.70 ? "ok" : "MISSED");
    std::printf("    transform %.1f ms (%.2f GiB/s), memcpy %.1f ms (%.2f GiB/s)\n",
                transform * 1e3, mib / 1024 / transform, copy * 1e3, mib / 1024 / copy);
}

// Rounds of a measured run and its baseline, in alternating order, so that both see the same
// machine: the ratios of each round, the medians of each side and the measured run's peak.
struct Pairs {
    std::vector<double> ratios;
    double measured = 0;  // medians, in seconds
    double baseline = 0;
    std::size_t peakBytes = 0;
};

Pairs alternate(int rounds, const std::function<ChildRun()>& measured,
                const std::function<ChildRun()>& baseline) {
    Pairs pairs;
    std::vector<double> measuredTimes;
    std::vector<double> baselineTimes;
    for (int round = 0; round < rounds; ++round) {
        ChildRun a{};
        ChildRun b{};
        if (round % 2) {
            b = baseline();
            a = measured();
        } else {
            a = measured();
            b = baseline();
        }
        pairs.ratios.push_back(a.seconds / b.seconds);
        measuredTimes.push_back(a.seconds);
        baselineTimes.push_back(b.seconds);
        pairs.peakBytes = std::max(pairs.peakBytes, a.peakBytes);
    }
    pairs.measured = median(measuredTimes);
    pairs.baseline = median(baselineTimes);
    return pairs;
}

// One job and one cat each round. Each output goes before the next round, so that no round
// writes back another's.
Pairs pairJobWithCat(const Workspace& workspace, std::size_t blockSize, int rounds) {
    return alternate(
        rounds,
        [&] {
            const ChildRun job = encryptionChild(workspace.input(), blockSize);
            fs::remove(workspace.input() + ".qvl");
            return job;
        },
        [&] {
            const ChildRun cat = runChild({"cat", workspace.input()}, workspace.file("cat.bin"));
            fs::remove(workspace.file("cat.bin"));
            return cat;
        });
}

void printPairs(const Pairs& pairs, const char* measured, const char* baseline) {
    const Spread spread = spreadOf(pairs.ratios);
    std::printf("    pairs from %.3fx to %.3fx; median %s %.2f ms, median %s %.2f ms\n",
                spread.least, spread.most, measured, pairs.measured * 1e3, baseline,
                pairs.baseline * 1e3);
}

std::size_t printJobAgainstCat(const Workspace& workspace, std::size_t blockSize) {
    constexpr int rounds = 15;
    const Pairs pairs = pairJobWithCat(workspace, blockSize, rounds);
    const double ratio = median(pairs.ratios);
    std::printf("whole encryption time / cat time:       %.3fx median of %d pairs%s\n", ratio,
                rounds, verdict(ratio, 1.05).c_str());
    printPairs(pairs, "job", "cat");

    // The encrypted file alone in a folder of its own, so that its output replaces nothing.
    const fs::path folder = fs::path(workspace.file("decrypting"));
    fs::create_directory(folder);
    const std::string encrypted = (folder / "input.bin.qvl").string();
    encrypt(workspace.input(), blockSize);
    fs::rename(workspace.input() + ".qvl", encrypted);
    const Pairs decryptions = alternate(
        rounds,
        [&] {
            const ChildRun job = decryptionChild(encrypted, blockSize);
            fs::remove(folder / "input.bin");
            return job;
        },
        [&] {
            const ChildRun cat = runChild({"cat", encrypted}, workspace.file("cat.bin"));
            fs::remove(workspace.file("cat.bin"));
            return cat;
        });
    std::printf("whole decryption time / cat time:       %.3fx median of %d pairs\n",
                median(decryptions.ratios), rounds);
    printPairs(decryptions, "job", "cat");
    fs::remove_all(folder);
    return std::max(pairs.peakBytes, decryptions.peakBytes);
}

// What waiting for the disk costs: the job flushes its output, its key file and their
// folder before it reports success; cat leaves its bytes in the page cache.
void printJobAgainstCatOnDisk(std::size_t size, std::size_t blockSize) {
    constexpr int rounds = 9;
    const Workspace workspace(size, diskRoot);
    const Pairs pairs = pairJobWithCat(workspace, blockSize, rounds);
    std::printf(
        "on disk (%s, %.0f MiB), encryption / cat: %.3fx median of %d pairs (flushed against "
        "cached)\n",
        diskRoot, static_cast<double>(size) / mebibyte, median(pairs.ratios), rounds);
    printPairs(pairs, "job", "cat");
}

// What a start costs: the program's own answer to --version against `true`, and a batch of
// one small file on tmpfs against `cat f > o`, as a script that runs it once per file pays.
void printStartUp(const std::string& program) {
    constexpr int rounds = 51;
    const Pairs version = alternate(
        rounds,
        [&] {
            return runChild({program, "--version"});
        },
        [] { return runChild({"true"}); });
    const double versionRatio = median(version.ratios);
    std::printf("start-up, %s --version / true, median of %d pairs: %s%s\n", program.c_str(),
                rounds, shown(spreadOf(version.ratios)).c_str(),
                verdict(versionRatio, 3.0).c_str());
    printPairs(version, "--version", "true");

    const Workspace workspace(4096);
    const Pairs batch = alternate(
        rounds,
        [&] {
            const ChildRun run = runChild({program, "--encrypt", "--", workspace.input()});
            fs::remove(workspace.input() + ".qvl");
            fs::remove(workspace.file("input_key.txt"));
            return run;
        },
        [&] {
            const ChildRun cat = runChild({"cat", workspace.input()}, workspace.file("cat.bin"));
            fs::remove(workspace.file("cat.bin"));
            return cat;
        });
    const double batchRatio = median(batch.ratios);
    std::printf(
        "start-up, one 4 KiB file on tmpfs, --encrypt / cat f > o, median of %d pairs: "
        "%s%s\n",
        rounds, shown(spreadOf(batch.ratios)).c_str(), verdict(batchRatio, 1.4).c_str());
    printPairs(batch, "batch", "cat");
    std::printf("    peak memory: --version %.1f MiB, the batch %.1f MiB\n",
                inMib(version.peakBytes), inMib(batch.peakBytes));
}

// A peak resident memory, the largest of a set's rounds.
std::string shownPeak(std::size_t bytes, std::optional<double> targetMib = {}) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", inMib(bytes));
    std::string shownBytes = text;
    shownBytes += verdict(inMib(bytes), targetMib, " MiB");
    return shownBytes;
}

// Many files in one folder, as `vesquin --encrypt --recursive` and `--decrypt` run them,
// against `cp -r` of the folder followed by `sync -f` of its file system, and against the
// floor (bench_floor), the fewest calls that keep the same promises. Each run starts once
// everything before it is on the disk.
struct FileSet {
    const char* name;  // as --sets names it
    const char* root;
    std::size_t count;
    std::size_t size;
    int rounds;
    std::optional<double> encryptionTarget;  // against the copy
    std::optional<double> decryptionTarget;
};

const std::vector<FileSet>& fileSets() {
    static const std::vector<FileSet> sets{
        {"disk-1000", diskRoot, 1000, 8 * 1024, 9, 2.0, 1.5},
        {"disk-100x1MiB", diskRoot, 100, mebibyte, 9, 2.0, 1.5},
        {"disk-10000", diskRoot, 10000, 8 * 1024, 9, 2.0, 1.4},
        {"tmpfs-10000", tmpfsRoot, 10000, 8 * 1024, 9, 2.2, std::nullopt},
        {"disk-100000", diskRoot, 100000, 1024, 5, std::nullopt, std::nullopt},
        {"tmpfs-100000", tmpfsRoot, 100000, 1024, 5, std::nullopt, std::nullopt},
    };
    return sets;
}

void removeWhere(const fs::path& folder, const std::function<bool(const fs::path&)>& goes) {
    std::vector<fs::path> doomed;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (goes(entry.path())) {
            doomed.push_back(entry.path());
        }
    }
    for (const fs::path& path : doomed) {
        fs::remove(path);
    }
}

bool isQvl(const fs::path& path) {
    return path.extension() == ".qvl";
}

bool isKeyFile(const fs::path& path) {
    return path.string().ends_with("_key.txt");
}

// One side of a set's rounds: its times and the largest peak.
struct Side {
    std::vector<double> times;
    std::size_t peakBytes = 0;

    void add(const ChildRun& run) {
        times.push_back(run.seconds);
        peakBytes = std::max(peakBytes, run.peakBytes);
    }
};

std::vector<double> ratiosOf(const Side& measured, const Side& baseline) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < measured.times.size(); ++i) {
        ratios.push_back(measured.times[i] / baseline.times[i]);
    }
    return ratios;
}

// Each round runs the batch, the floor and the copy of both directions, in an order that
// turns from round to round. The decryptions read the key file beside each ".qvl", which
// their copy does not hold.
void printFileSet(const FileSet& set, const std::string& program, int roundsWanted) {
    const int rounds = roundsWanted > 0 ? roundsWanted : set.rounds;
    const Workspace workspace(0, set.root);
    const fs::path root = fs::path(workspace.input()).parent_path();
    const fs::path plain = root / "plain";
    const fs::path encrypted = root / "encrypted";
    const fs::path encryptedAlone = root / "encrypted-alone";
    fs::create_directory(plain);
    fs::create_directory(encrypted);
    fs::create_directory(encryptedAlone);
    const std::vector<std::uint8_t> content = filledBuffer(set.size);
    for (std::size_t i = 0; i < set.count; ++i) {
        std::ofstream out(plain / ("f" + std::to_string(i) + ".bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
    }
    const auto batchChild = [&](bool decrypting, const fs::path& folder) {
        return program.empty()
                   ? runChild({thisProgram(), (decrypting ? decryptFolderFlag : encryptFolderFlag) +
                                                  folder.string()})
                   : runChild({program, decrypting ? "--decrypt" : "--encrypt", "--recursive", "--",
                               folder.string()});
    };
    batchChild(false, plain);
    for (const fs::directory_entry& entry : fs::directory_iterator(plain)) {
        if (isQvl(entry.path())) {
            fs::create_hard_link(entry.path(), encryptedAlone / entry.path().filename());
            fs::rename(entry.path(), encrypted / entry.path().filename());
        }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(plain)) {
        if (isKeyFile(entry.path())) {
            fs::rename(entry.path(), encrypted / entry.path().filename());
        }
    }

    // What each run leaves goes, and is on the disk, before the next run starts.
    const auto outputsOfEncryption = [](const fs::path& path) {
        return isQvl(path) || isKeyFile(path);
    };
    const auto outputsOfDecryption = [](const fs::path& path) {
        return !isQvl(path) && !isKeyFile(path);
    };
    const auto measured = [&](const fs::path& folder, auto leftBehind,
                              const std::function<ChildRun()>& run) {
        flushFileSystemOf(root);
        const ChildRun result = run();
        removeWhere(folder, leftBehind);
        return result;
    };
    const auto copy = [&](const fs::path& from) {
        flushFileSystemOf(root);
        const fs::path to = root / "copy";
        const ChildRun copied = runChild({"cp", "-r", from.string(), to.string()});
        const ChildRun result = copied + runChild({"sync", "-f", to.string()});
        fs::remove_all(to);
        return result;
    };
    const auto floorChild = [&](bool decrypting, const fs::path& folder) {
        return runChild(
            {VESQUIN_BENCH_FLOOR, decrypting ? "--decrypt" : "--encrypt", folder.string()});
    };
    Side encryptions, decryptions, plainCopies, encryptedCopies, floorEncryptions, floorDecryptions;
    const std::vector<std::function<void()>> encryptionSide{
        [&] {
            encryptions.add(
                measured(plain, outputsOfEncryption, [&] { return batchChild(false, plain); }));
        },
        [&] {
            floorEncryptions.add(
                measured(plain, outputsOfEncryption, [&] { return floorChild(false, plain); }));
        },
        [&] { plainCopies.add(copy(plain)); },
    };
    const std::vector<std::function<void()>> decryptionSide{
        [&] {
            decryptions.add(measured(encrypted, outputsOfDecryption,
                                     [&] { return batchChild(true, encrypted); }));
        },
        [&] {
            floorDecryptions.add(measured(encrypted, outputsOfDecryption,
                                          [&] { return floorChild(true, encrypted); }));
        },
        [&] { encryptedCopies.add(copy(encryptedAlone)); },
    };
    for (int round = 0; round < rounds; ++round) {
        // Six orders of the three, one after another.
        for (const auto* side : {&encryptionSide, &decryptionSide}) {
            std::vector<std::size_t> order{0, 1, 2};
            std::rotate(order.begin(), order.begin() + round % 3, order.end());
            if ((round / 3) % 2) {
                std::reverse(order.begin(), order.end());
            }
            for (std::size_t which : order) {
                (*side)[which]();
            }
        }
    }

    const bool large = set.count >= 10000;
    const std::optional<double> memoryTarget = large ? std::optional<double>(16.0) : std::nullopt;
    const Spread encryption = spreadOf(ratiosOf(encryptions, plainCopies));
    const Spread decryption = spreadOf(ratiosOf(decryptions, encryptedCopies));
    std::printf("%s files of %s KiB on %s (%s), %s, %d rounds:\n", grouped(set.count).c_str(),
                grouped(set.size / 1024).c_str(), set.root == tmpfsRoot ? "tmpfs" : "disk",
                set.root, program.empty() ? "the batch in a child" : program.c_str(), rounds);
    std::printf("    encryption / cp -r + sync -f:  %s%s\n", shown(encryption).c_str(),
                verdict(encryption.middle, set.encryptionTarget).c_str());
    std::printf("    decryption / cp -r + sync -f:  %s%s\n", shown(decryption).c_str(),
                verdict(decryption.middle, set.decryptionTarget).c_str());
    std::printf("    floor encryption / the copy:   %s\n",
                shown(spreadOf(ratiosOf(floorEncryptions, plainCopies))).c_str());
    std::printf("    floor decryption / the copy:   %s\n",
                shown(spreadOf(ratiosOf(floorDecryptions, encryptedCopies))).c_str());
    std::printf("    encryption / floor:            %s\n",
                shown(spreadOf(ratiosOf(encryptions, floorEncryptions))).c_str());
    std::printf("    decryption / floor:            %s\n",
                shown(spreadOf(ratiosOf(decryptions, floorDecryptions))).c_str());
    std::printf(
        "    medians: encryption %.0f ms, decryption %.0f ms; copies %.0f and %.0f ms; floor "
        "%.0f and %.0f ms\n",
        median(encryptions.times) * 1e3, median(decryptions.times) * 1e3,
        median(plainCopies.times) * 1e3, median(encryptedCopies.times) * 1e3,
        median(floorEncryptions.times) * 1e3, median(floorDecryptions.times) * 1e3);
    std::printf(
        "    peak memory: encryption %s, decryption %s; floor %.1f and %.1f MiB; cp "
        "%.1f MiB\n",
        shownPeak(encryptions.peakBytes, memoryTarget).c_str(),
        shownPeak(decryptions.peakBytes, memoryTarget).c_str(), inMib(floorEncryptions.peakBytes),
        inMib(floorDecryptions.peakBytes),
        inMib(std::max(plainCopies.peakBytes, encryptedCopies.peakBytes)));
    std::fflush(stdout);
}

// A sparse file on the temporary folder's disk: its holes cost no memory, and the output
// lands on a disk rather than in tmpfs's memory.
std::size_t peakOfLargeJob(std::uint64_t size, std::size_t blockSize) {
    const fs::path folder =
        fs::temp_directory_path() / ("vesquin-bench-" + std::to_string(getpid()));
    fs::create_directory(folder);
    const fs::path input = folder / "large.bin";
    std::ofstream(input, std::ios::binary) << "vesquin";
    fs::resize_file(input, size);
    std::size_t peak = 0;
    try {
        const fs::path previous = fs::current_path();
        fs::current_path(folder);
        peak = encryptionChild(input.string(), blockSize).peakBytes;
        fs::current_path(previous);
    } catch (...) {
        fs::remove_all(folder);
        throw;
    }
    fs::remove_all(folder);
    return peak;
}

struct Options {
    std::size_t size = defaultSize;
    std::uint64_t largeSize = std::uint64_t{5} << 30;
    std::size_t blockSize = defaultBlockSize;
    std::size_t diskSize = defaultDiskSize;
    bool single = true;  // the 1 GiB job, the disk's and the sparse file
    bool startUp = true;
    std::vector<std::string> sets;  // by name; all of them unless told
    int setRounds = 0;              // each set's own unless told
    std::string program;
};

int printRatios(const Options& options) {
    std::printf("Sizes: %.0f MiB; blocks of %zu KiB; files on tmpfs (%s).\n\n",
                static_cast<double>(options.size) / mebibyte, options.blockSize / 1024, tmpfsRoot);
    if (options.startUp) {
        if (options.program.empty()) {
            std::printf("start-up: left out, since it times a program (--program=P)\n");
        } else {
            printStartUp(options.program);
        }
        std::fflush(stdout);
    }
    std::size_t peak = 0;
    if (options.single) {
        printTransformRatio(options.size);
        Workspace workspace(options.size);
        peak = printJobAgainstCat(workspace, options.blockSize);
        if (options.diskSize > 0) {
            printJobAgainstCatOnDisk(options.diskSize, options.blockSize);
        }
        std::fflush(stdout);
    }
    for (const FileSet& set : fileSets()) {
        if (std::find(options.sets.begin(), options.sets.end(), set.name) != options.sets.end()) {
            printFileSet(set, options.program, options.setRounds);
        }
    }
    if (options.single) {
        const double mib = static_cast<double>(options.size) / mebibyte;
        std::printf("peak resident memory of a job, %.0f MiB (either way):  %s\n", mib,
                    shownPeak(peak, 64.0).c_str());
        if (options.largeSize > 0) {
            const std::size_t largePeak = peakOfLargeJob(options.largeSize, options.blockSize);
            const double difference = inMib(largePeak) - inMib(peak);
            std::printf(
                "peak resident memory of a job, %.0f GiB:    %.1f MiB (target <= 64 MiB, "
                "%+.1f MiB against %.0f MiB) %s\n",
                static_cast<double>(options.largeSize) / (1 << 30), inMib(largePeak), difference,
                mib, largePeak <= 64 * mebibyte && difference < 1.0 ? "ok" : "MISSED");
        }
    }
    return 0;
}

std::vector<std::string> splitAtCommas(std::string_view list) {
    std::vector<std::string> parts;
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        if (comma > 0) {
            parts.emplace_back(list.substr(0, comma));
        }
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return parts;
}

int run(int argc, char** argv) {
    bool ratios = false;
    Options options;
    for (const FileSet& set : fileSets()) {
        options.sets.emplace_back(set.name);
    }
    std::string encryptOnce;
    std::string decryptOnce;
    std::string folderOnce;
    bool decryptFolder = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&] { return std::string(arg.substr(arg.find('=') + 1)); };
        const auto number = [&] { return std::stoull(value()); };
        if (arg.starts_with(encryptFolderFlag) || arg.starts_with(decryptFolderFlag)) {
            decryptFolder = arg.starts_with(decryptFolderFlag);
            folderOnce = value();
        } else if (arg.starts_with(childFlag)) {
            encryptOnce = value();
        } else if (arg.starts_with(decryptChildFlag)) {
            decryptOnce = value();
        } else if (arg.starts_with("--block=")) {
            options.blockSize = number();
        } else if (arg == "--ratios") {
            ratios = true;
        } else if (arg.starts_with("--program=")) {
            options.program = value().empty() ? "" : fs::absolute(value()).string();
        } else if (arg == "--no-many") {
            options.sets.clear();
        } else if (arg.starts_with("--sets=")) {
            options.sets = splitAtCommas(value());
            for (const std::string& name : options.sets) {
                if (std::none_of(fileSets().begin(), fileSets().end(),
                                 [&](const FileSet& set) { return name == set.name; })) {
                    throw std::invalid_argument("no set is called " + name);
                }
            }
        } else if (arg.starts_with("--set-rounds=")) {
            options.setRounds = static_cast<int>(number());
        } else if (arg == "--no-single") {
            options.single = false;
        } else if (arg == "--no-start") {
            options.startUp = false;
        } else if (arg.starts_with("--mib=")) {
            options.size = number() * mebibyte;
        } else if (arg.starts_with("--large-gib=")) {
            options.largeSize = number() << 30;
        } else if (arg.starts_with("--block-kib=")) {
            options.blockSize = number() * 1024;
        } else if (arg.starts_with("--disk-mib=")) {
            options.diskSize = number() * mebibyte;
        }
    }
    if (!folderOnce.empty()) {
        return runCommandLine(folderOnce, decryptFolder);
    }
    if (!encryptOnce.empty()) {
        encrypt(encryptOnce, options.blockSize);
        return 0;
    }
    if (!decryptOnce.empty()) {
        runJob(decryptOnce, benchKey(), options.blockSize);
        return 0;
    }
    if (ratios) {
        return printRatios(options);
    }
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace
}  // namespace vesquin

int main(int argc, char** argv) {
    try {
        return vesquin::run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cryption_bench: %s\n", error.what());
        return 1;
    }
}

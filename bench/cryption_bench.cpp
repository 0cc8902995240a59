// Speed and memory of the transform and of whole file jobs, each set against a baseline
// measured in the same run, since the machines it runs on are shared and noisy.
//
//   cryption_bench [Google Benchmark flags]   every benchmark, as Google Benchmark reports it
//   cryption_bench --ratios [--mib=N] [--large-gib=G] [--block-kib=B] [--disk-mib=D] [--no-many]
//       the ratios, plainly: transform against memcpy; a whole job against `cat input >
//       output` (N MiB, 1024 unless told); the same on a disk (D MiB, 256 unless told, 0 to
//       skip), where the job waits for its files to reach the disk and cat does not; the
//       peak memory of a job on N MiB and on a sparse G GiB file (5 unless told, 0 to skip);
//       B KiB blocks, the job's own unless told; 1,000 files of 8 KiB and 100 of 1 MiB on
//       the disk, as the command line encrypts and decrypts a folder, against `cp -r` and
//       `sync` (--no-many to skip; --program=P times the program P, such as build/gcc/vesquin,
//       instead of the same code in this one, which leaves out the toolkit's libraries that P
//       loads as it starts)
//
// Whole jobs run in a fresh folder on tmpfs (/dev/shm), which is also the working directory
// so that "log.txt" lands there: a disk's noise and its page cache would otherwise dominate.
// The disk's run uses /var/tmp, which is on a disk where /tmp may be tmpfs. Jobs and cat
// run as child processes, so each one's peak memory is its own.

#include <benchmark/benchmark.h>
#include <fcntl.h>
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

void encrypt(const std::string& path, std::size_t blockSize = defaultBlockSize) {
    std::ostringstream trace;
    CryptionAction job(path, "",
                       JobContext{.clock = benchTime, .trace = &trace, .blockSize = blockSize});
    const RunOutcome outcome = job.cryption();
    if (outcome.end != RunEnd::written) {
        throw std::runtime_error("encrypting " + path + " failed: " + outcome.error);
    }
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
    double seconds;
    std::size_t peakBytes;
};

// Runs argv[0] (searched in PATH) with its standard output going to `output` if given, and
// returns its wall time and peak resident memory.
ChildRun runChild(const std::vector<std::string>& args, const std::string& output = {}) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (child == 0) {
        if (!output.empty()) {
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0) {
                _exit(126);
            }
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        throw std::system_error(errno, std::generic_category(), "wait4");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the child " + args[0] + " failed");
    }
    return {seconds, static_cast<std::size_t>(usage.ru_maxrss) * 1024};  // ru_maxrss is in KiB
}

ChildRun encryptionChild(const std::string& path, std::size_t blockSize) {
    return runChild({"/proc/self/exe", childFlag + path, "--block=" + std::to_string(blockSize)});
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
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

struct PairedRuns {
    double ratio;  // median of job / cat
    double fastest;
    double slowest;
    double job;  // medians, in seconds
    double cat;
    std::size_t peakBytes;
};

// Rounds of one job and one cat each, in alternating order, so both see the same machine.
// Each output goes before the next round, so that no round writes back another's.
PairedRuns pairJobWithCat(const Workspace& workspace, std::size_t blockSize, int rounds) {
    std::vector<double> ratios;
    std::vector<double> jobs;
    std::vector<double> cats;
    std::size_t peak = 0;
    for (int round = 0; round < rounds; ++round) {
        ChildRun job{};
        ChildRun cat{};
        const auto runCat = [&] {
            cat = runChild({"cat", workspace.input()}, workspace.file("cat.bin"));
            fs::remove(workspace.file("cat.bin"));
        };
        const auto runJob = [&] {
            job = encryptionChild(workspace.input(), blockSize);
            fs::remove(workspace.input() + ".qvl");
        };
        if (round % 2) {
            runCat();
            runJob();
        } else {
            runJob();
            runCat();
        }
        ratios.push_back(job.seconds / cat.seconds);
        jobs.push_back(job.seconds);
        cats.push_back(cat.seconds);
        peak = std::max(peak, job.peakBytes);
    }
    return {median(ratios),
            *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()),
            median(jobs),
            median(cats),
            peak};
}

void printPairs(const PairedRuns& runs) {
    std::printf("    pairs from %.3fx to %.3fx; median job %.1f ms, median cat %.1f ms\n",
                runs.fastest, runs.slowest, runs.job * 1e3, runs.cat * 1e3);
}

std::size_t printJobAgainstCat(const Workspace& workspace, std::size_t blockSize) {
    constexpr int rounds = 15;
    const PairedRuns runs = pairJobWithCat(workspace, blockSize, rounds);
    std::printf(
        "whole encryption time / cat time:       %.3fx median of %d pairs "
        "(target <= 1.05x) %s\n",
        runs.ratio, rounds, runs.ratio <= 1.05 ? "ok" : "MISSED");
    printPairs(runs);
    return runs.peakBytes;
}

// What waiting for the disk costs: the job flushes its output, its key file and their
// folder before it reports success; cat leaves its bytes in the page cache.
void printJobAgainstCatOnDisk(std::size_t size, std::size_t blockSize) {
    constexpr int rounds = 9;
    const Workspace workspace(size, diskRoot);
    const PairedRuns runs = pairJobWithCat(workspace, blockSize, rounds);
    std::printf(
        "on disk (%s, %.0f MiB), encryption / cat: %.3fx median of %d pairs (flushed against "
        "cached)\n",
        diskRoot, static_cast<double>(size) / mebibyte, runs.ratio, rounds);
    printPairs(runs);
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

// Many files on a disk, against `cp -r` of their folder followed by `sync`: both wait for
// the disk, the batch for its outputs, key files and folder, cp's copy for everything.
struct ManyFiles {
    std::size_t count;
    std::size_t size;
};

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

// Rounds of a batch and a copy each, in alternating order, each after a sync of its own.
// The decryptions read the key file beside each ".qvl", which their copy does not hold.
void printManyFiles(const ManyFiles& many, const std::string& program) {
    constexpr int rounds = 9;
    const Workspace workspace(0, diskRoot);
    const fs::path root = fs::path(workspace.input()).parent_path();
    const fs::path plain = root / "plain";
    const fs::path encrypted = root / "encrypted";
    const fs::path encryptedAlone = root / "encrypted-alone";
    fs::create_directory(plain);
    fs::create_directory(encrypted);
    fs::create_directory(encryptedAlone);
    const std::vector<std::uint8_t> content = filledBuffer(many.size);
    for (std::size_t i = 0; i < many.count; ++i) {
        std::ofstream out(plain / ("f" + std::to_string(i) + ".bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
    }
    const auto folderChild = [&](bool decrypting, const fs::path& folder) {
        const std::vector<std::string> args =
            program.empty()
                ? std::vector<std::string>{"/proc/self/exe",
                                           (decrypting ? decryptFolderFlag : encryptFolderFlag) +
                                               folder.string()}
                : std::vector<std::string>{program, decrypting ? "--decrypt" : "--encrypt",
                                           "--recursive", "--", folder.string()};
        return runChild(args, "/dev/null").seconds;
    };
    folderChild(false, plain);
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

    const auto timed = [](const std::function<double()>& run) {
        runChild({"sync"});
        return run();
    };
    const auto copy = [&](const fs::path& from) {
        const double seconds = timed([&] {
            return runChild(
                       {"sh", "-c",
                        "cp -r '" + from.string() + "' '" + (root / "copy").string() + "' && sync"})
                .seconds;
        });
        fs::remove_all(root / "copy");
        return seconds;
    };
    const auto batch = [&](const fs::path& folder, bool decrypting) {
        const double seconds = timed([&] { return folderChild(decrypting, folder); });
        removeWhere(folder, [&](const fs::path& path) {
            return decrypting ? !isQvl(path) && !isKeyFile(path) : isQvl(path) || isKeyFile(path);
        });
        return seconds;
    };
    std::vector<double> encryptions, decryptions, plainCopies, encryptedCopies;
    std::vector<double> encryptionRatios, decryptionRatios;
    for (int round = 0; round < rounds; ++round) {
        double e = 0, c = 0, d = 0, k = 0;
        if (round % 2 == 0) {
            e = batch(plain, false);
            c = copy(plain);
            d = batch(encrypted, true);
            k = copy(encryptedAlone);
        } else {
            c = copy(plain);
            e = batch(plain, false);
            k = copy(encryptedAlone);
            d = batch(encrypted, true);
        }
        encryptions.push_back(e);
        plainCopies.push_back(c);
        decryptions.push_back(d);
        encryptedCopies.push_back(k);
        encryptionRatios.push_back(e / c);
        decryptionRatios.push_back(d / k);
    }
    const double encryption = median(encryptionRatios);
    const double decryption = median(decryptionRatios);
    std::printf(
        "%zu files of %zu KiB on disk (%s), %s / cp -r + sync, median of %d:\n"
        "    encryption %.2fx (target <= 2x) %s; decryption %.2fx (target <= 1.5x) %s\n"
        "    medians: encryption %.0f ms, decryption %.0f ms, copies %.0f ms and %.0f ms\n",
        many.count, many.size / 1024, diskRoot, program.empty() ? "batch" : program.c_str(), rounds,
        encryption, encryption <= 2.0 ? "ok" : "MISSED", decryption,
        decryption <= 1.5 ? "ok" : "MISSED", median(encryptions) * 1e3, median(decryptions) * 1e3,
        median(plainCopies) * 1e3, median(encryptedCopies) * 1e3);
}

int printRatios(std::size_t size, std::uint64_t largeSize, std::size_t blockSize,
                std::size_t diskSize, bool manyFiles, const std::string& program) {
    const double mib = static_cast<double>(size) / mebibyte;
    std::printf("Sizes: %.0f MiB; blocks of %zu KiB; files on tmpfs (%s).\n\n", mib,
                blockSize / 1024, tmpfsRoot);
    printTransformRatio(size);

    std::size_t peak = 0;
    {
        Workspace workspace(size);
        peak = printJobAgainstCat(workspace, blockSize);
    }
    if (diskSize > 0) {
        printJobAgainstCatOnDisk(diskSize, blockSize);
    }
    if (manyFiles) {
        printManyFiles({.count = 1000, .size = 8 * 1024}, program);
        printManyFiles({.count = 100, .size = mebibyte}, program);
    }
    const auto inMib = [](std::size_t bytes) { return static_cast<double>(bytes) / mebibyte; };
    std::printf("peak resident memory of a job, %.0f MiB:  %.1f MiB (target <= 64 MiB) %s\n", mib,
                inMib(peak), peak <= 64 * mebibyte ? "ok" : "MISSED");
    if (largeSize > 0) {
        const std::size_t largePeak = peakOfLargeJob(largeSize, blockSize);
        const double difference = inMib(largePeak) - inMib(peak);
        std::printf(
            "peak resident memory of a job, %.0f GiB:    %.1f MiB (target <= 64 MiB, "
            "%+.1f MiB against %.0f MiB) %s\n",
            static_cast<double>(largeSize) / (1 << 30), inMib(largePeak), difference, mib,
            largePeak <= 64 * mebibyte && difference < 1.0 ? "ok" : "MISSED");
    }
    return 0;
}

int run(int argc, char** argv) {
    bool ratios = false;
    std::size_t size = defaultSize;
    std::uint64_t largeSize = std::uint64_t{5} << 30;
    std::size_t blockSize = defaultBlockSize;
    std::size_t diskSize = defaultDiskSize;
    std::string encryptOnce;
    std::string folderOnce;
    bool decryptFolder = false;
    bool manyFiles = true;
    std::string program;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto number = [&](std::size_t prefix) {
            return std::stoull(std::string(arg.substr(prefix)));
        };
        if (arg.starts_with(encryptFolderFlag) || arg.starts_with(decryptFolderFlag)) {
            decryptFolder = arg.starts_with(decryptFolderFlag);
            folderOnce = std::string(arg.substr(arg.find('=') + 1));
        } else if (arg.starts_with("--program=")) {
            program = fs::absolute(std::string(arg.substr(std::strlen("--program=")))).string();
        } else if (arg == "--no-many") {
            manyFiles = false;
        } else if (arg.starts_with(childFlag)) {
            encryptOnce = std::string(arg.substr(std::strlen(childFlag)));
        } else if (arg.starts_with("--block=")) {
            blockSize = number(8);
        } else if (arg == "--ratios") {
            ratios = true;
        } else if (arg.starts_with("--mib=")) {
            size = number(6) * mebibyte;
        } else if (arg.starts_with("--large-gib=")) {
            largeSize = number(12) << 30;
        } else if (arg.starts_with("--block-kib=")) {
            blockSize = number(12) * 1024;
        } else if (arg.starts_with("--disk-mib=")) {
            diskSize = number(11) * mebibyte;
        }
    }
    if (!folderOnce.empty()) {
        return runCommandLine(folderOnce, decryptFolder);
    }
    if (!encryptOnce.empty()) {
        encrypt(encryptOnce, blockSize);
        return 0;
    }
    if (ratios) {
        return printRatios(size, largeSize, blockSize, diskSize, manyFiles, program);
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

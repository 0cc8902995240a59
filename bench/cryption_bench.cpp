// Speed and memory of the transform and of whole file jobs, each set against a baseline
// measured in the same run, since the machines it runs on are shared and noisy.
//
//   cryption_bench [Google Benchmark flags]   every benchmark, as Google Benchmark reports it
//   cryption_bench --ratios [--mib=N]         the three ratios, plainly (N MiB, 1024 unless told)
//
// Whole jobs run in a fresh folder on tmpfs (/dev/shm), which is also the working directory
// so that "log.txt" lands there: a disk's noise and its page cache would otherwise dominate.

#include <benchmark/benchmark.h>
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
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "main/cryption.h"
#include "main/cryption/files.h"
#include "main/cryption/unicode.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t mebibyte = std::size_t{1} << 20;
constexpr std::size_t defaultSize = std::size_t{1} << 30;
constexpr const char* tmpfsRoot = "/dev/shm";
constexpr const char* childFlag = "--encrypt-once=";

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

// A folder on tmpfs holding one input file, the working directory while it lives.
class Workspace {
  public:
    explicit Workspace(std::size_t inputSize) : previous_(fs::current_path()) {
        std::string pattern = std::string(tmpfsRoot) + "/vesquin-bench-XXXXXX";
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
    for (std::size_t got; (got = in.readBlock(block)) > 0;)
        out.write(std::span(block).first(got));
    out.commit();
}

void encrypt(const std::string& path) {
    std::ostringstream trace;
    CryptionAction job(path, "", JobContext{.clock = benchTime, .trace = &trace});
    const RunOutcome outcome = job.cryption();
    if (!outcome.written) {
        throw std::runtime_error("encrypting " + path + " failed: " + outcome.errorText);
    }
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

// Peak resident memory, in bytes, of a fresh process that encrypts `path` once.
std::size_t peakOfEncryptionChild(const std::string& path) {
    const std::string flag = childFlag + path;
    const pid_t child = fork();
    if (child < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (child == 0) {
        execl("/proc/self/exe", "cryption_bench", flag.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        throw std::system_error(errno, std::generic_category(), "wait4");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the encryption child failed");
    }
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // ru_maxrss is in KiB
}

int printRatios(std::size_t size) {
    const double mib = static_cast<double>(size) / mebibyte;
    std::printf("Sizes: %.0f MiB; files on tmpfs (%s); best of interleaved rounds.\n\n", mib,
                tmpfsRoot);

    {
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

    Workspace workspace(size);
    {
        const std::string copyPath = workspace.file("copy.bin");
        const auto [copy, job] = bestOfInterleaved(
            5, [&] { plainCopy(workspace.input(), copyPath); },
            [&] { encrypt(workspace.input()); });
        const double ratio = job / copy;
        std::printf("encryption time / plain copy time:      %.2fx (target <= 1.30x) %s\n", ratio,
                    ratio <= 1.30 ? "ok" : "MISSED");
        std::printf("    CryptionAction %.1f ms, read-all-then-write-all copy %.1f ms\n", job * 1e3,
                    copy * 1e3);
    }
    {
        const std::size_t peak = peakOfEncryptionChild(workspace.input());
        const double overMib = (static_cast<double>(peak) - static_cast<double>(size)) / mebibyte;
        std::printf(
            "peak resident memory / file size:       %.3f = size %+.1f MiB "
            "(target <= size + 64 MiB) %s\n",
            static_cast<double>(peak) / static_cast<double>(size), overMib,
            overMib <= 64 ? "ok" : "MISSED");
        std::printf("    peak %.1f MiB in a fresh process encrypting the file once\n",
                    static_cast<double>(peak) / mebibyte);
    }
    return 0;
}

int run(int argc, char** argv) {
    bool ratios = false;
    std::size_t size = defaultSize;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(childFlag)) {
            encrypt(std::string(arg.substr(std::strlen(childFlag))));
            return 0;
        }
        if (arg == "--ratios") {
            ratios = true;
        } else if (arg.starts_with("--mib=")) {
            size = std::stoul(std::string(arg.substr(6))) * mebibyte;
        }
    }
    if (ratios) {
        return printRatios(size);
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

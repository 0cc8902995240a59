// Placing as the kernel sees it. Each run happens in a child process whose seccomp filter
// refuses what some kernel, file system or container refuses (Linux before 6.10 names no
// unnamed file from its descriptor for an ordinary user; a chroot without /proc; a file
// system without O_TMPFILE, RENAME_EXCHANGE or links; a profile without syncfs), and the
// job and a batch must still succeed and leave nothing behind. strace shows the real calls'
// order; kills and concurrent runs check that every output opens with a key beside it.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cryption.h"
#include "cryption/batch.h"
#include "cryption/files/file_system.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using testing::fixedClock;
using testing::fixedTimeKey;
using ::testing::HasSubstr;
using testing::listFolder;
using testing::readFile;
using testing::referenceTransform;
using testing::writeFile;

// What a kernel or a file system refuses: seccomp rules over one system call's arguments.
struct Refusal {
    int call;
    int error;
    std::vector<scmp_arg_cmp> arguments;
};

struct Kernel {
    const char* name;
    std::vector<Refusal> refused;
    bool withoutProc = false;
};

void PrintTo(const Kernel& kernel, std::ostream* out) {
    *out << kernel.name;
}

constexpr unsigned tmpfileBit = 020000000;  // __O_TMPFILE, without O_DIRECTORY

Refusal emptyPathLinks() {
    return {SCMP_SYS(linkat), ENOENT, {SCMP_A4(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)}};
}

// A named temporary file is created owner-only: any wider creation with O_EXCL is refused.
std::vector<Refusal> widerExclusiveCreations() {
    std::vector<Refusal> refused;
    for (const unsigned bit : {0100u, 0040u, 0020u, 0010u, 0004u, 0002u, 0001u}) {
        refused.push_back({SCMP_SYS(openat),
                           EPERM,
                           {SCMP_A2(SCMP_CMP_MASKED_EQ, O_CREAT | O_EXCL, O_CREAT | O_EXCL),
                            SCMP_A3(SCMP_CMP_MASKED_EQ, bit, bit)}});
    }
    return refused;
}

// Hides /proc in a mount namespace of the child's own; false where it may not have one.
bool hideProc() {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

// Runs `body` in a child under the kernel's refusals; "skip: ..." where it cannot be set up.
std::string underKernel(const Kernel& kernel, const std::function<std::string()>& body) {
    return testing::runInChild([&]() -> std::string {
        if (kernel.withoutProc && !hideProc()) {
            return "skip: no mount namespace for hiding /proc";
        }
        scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
        if (filter == nullptr) {
            return "skip: no seccomp";
        }
        for (const Refusal& refusal : kernel.refused) {
            if (seccomp_rule_add_array(
                    filter, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(refusal.error)), refusal.call,
                    static_cast<unsigned>(refusal.arguments.size()),
                    refusal.arguments.data()) != 0) {
                return "a rule was not taken";
            }
        }
        if (seccomp_load(filter) != 0) {
            seccomp_release(filter);
            return "skip: the filter was not loaded";
        }
        seccomp_release(filter);
        return body();
    });
}

// Long enough that every digit of a key changes its output.
const std::string plain = "placed whatever the kernel allows, whatever the file system offers";

// An earlier pair, a lone encryption replacing it, and a batch large enough to flush its file
// system, half of it replacing earlier pairs: every output opens with its key file, the
// earlier files come back nowhere, nothing hidden is left. Returns what went wrong.
std::string encryptEverything(const fs::path& folder) {
    std::ostringstream problems;
    std::ostringstream trace;
    const auto at = [&](const std::string& name) { return (folder / name).string(); };
    writeFile(at("a.txt"), plain);
    writeFile(at("a.txt.qvl"), "earlier output");
    writeFile(at("a_key.txt"), "earlier key 14");
    CryptionAction job(at("a.txt"), "", {.clock = fixedClock(), .trace = &trace});
    const RunOutcome outcome = job.cryption();
    if (outcome.end != RunEnd::written) {
        problems << "the job: " << outcome.error << "; ";
    }
    std::vector<std::string> names;
    for (int index = 0; index < 12; ++index) {
        names.push_back("b" + std::to_string(index));
        writeFile(at(names.back() + ".txt"), plain);
        if (index % 2 == 0) {
            writeFile(at(names.back() + ".txt.qvl"), "earlier output");
            writeFile(at(names.back() + "_key.txt"), "earlier key 14");
        }
    }
    {
        Batch batch({.clock = fixedClock(), .trace = &trace}, [&](const FileReport& report) {
            if (!report.succeeded()) {
                problems << report.input << ": " << report.failure << report.outcome.error << "; ";
            }
        });
        for (const std::string& name : names) {
            batch.add(at(name + ".txt"));
        }
    }
    names.push_back("a");
    for (const std::string& name : names) {
        if (readFile(at(name + ".txt.qvl")) !=
            referenceTransform(plain, readFile(at(name + "_key.txt")))) {
            problems << name << ".txt.qvl does not open with its key; ";
        }
    }
    for (const std::string& name : listFolder(folder)) {
        if (name.starts_with(".")) {
            problems << name << " is left; ";
        }
    }
    return problems.str();
}

class PlacingUnderKernelTest : public ::testing::TestWithParam<Kernel> {};

TEST_P(PlacingUnderKernelTest, TheJobAndABatchSucceedAndLeaveNothing) {
    const testing::ScratchDir scratch;
    const std::string problems =
        underKernel(GetParam(), [&] { return encryptEverything(scratch.path()); });
    if (problems.starts_with("skip: ")) {
        GTEST_SKIP() << problems;
    }
    EXPECT_EQ(problems, "");
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, PlacingUnderKernelTest,
    ::testing::Values(
        Kernel{"Current", {}}, Kernel{"Linux61OrdinaryUser", {emptyPathLinks()}},
        Kernel{"Linux61WithoutProc", {emptyPathLinks()}, true},
        Kernel{"NoTmpfile",
               {{SCMP_SYS(openat),
                 EOPNOTSUPP,
                 {SCMP_A2(SCMP_CMP_MASKED_EQ, tmpfileBit, tmpfileBit)}}}},
        Kernel{"Linux310NoTmpfile",
               {{SCMP_SYS(openat), EISDIR, {SCMP_A2(SCMP_CMP_MASKED_EQ, tmpfileBit, tmpfileBit)}}}},
        Kernel{"NoSyncfs", {{SCMP_SYS(syncfs), ENOSYS, {}}}},
        Kernel{"SyncfsForbidden", {{SCMP_SYS(syncfs), EPERM, {}}}},
        Kernel{"NoExchange", {{SCMP_SYS(renameat2), EINVAL, {}}}},
        Kernel{"NoExchangeNorLinks",
               {{SCMP_SYS(renameat2), EINVAL, {}},
                {SCMP_SYS(linkat), EPERM, {SCMP_A4(SCMP_CMP_EQ, 0, 0)}}}},
        Kernel{"NamedTemporariesOwnerOnly",
               [] {
                   std::vector<Refusal> refused = widerExclusiveCreations();
                   refused.push_back({SCMP_SYS(openat),
                                      EOPNOTSUPP,
                                      {SCMP_A2(SCMP_CMP_MASKED_EQ, tmpfileBit, tmpfileBit)}});
                   return refused;
               }()}),
    ::testing::PrintToStringParamName());

constexpr int tracedBatch = 12;

// The system calls that strace saw, without the process's number, the failed ones left out
// but for a name found taken.
std::vector<std::string> tracedCalls(const fs::path& log) {
    std::vector<std::string> calls;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of("0123456789 "));
        if (line.find("= -1") == std::string::npos) {
            calls.push_back(line);
        }
    }
    return calls;
}

// A link or a rename whose destination, the last name in the call, is `name`.
bool names(const std::string& call, const std::string& name) {
    if (!call.starts_with("linkat") && !call.starts_with("renameat")) {
        return false;
    }
    const std::size_t end = call.rfind('"');
    const std::size_t start = end == 0 || end == std::string::npos ? end : call.rfind('"', end - 1);
    return start != std::string::npos && call.substr(start + 1, end - start - 1) == name;
}

// In `calls`, that the inputs' bytes reach the disk before any name, every key's name before
// any output's, every output's before the earlier files set aside go, and those last.
void expectTheOrderThatKeepsEveryKey(const std::vector<std::string>& calls,
                                     const std::vector<std::string>& stems, bool wholeFileSystem) {
    std::string all;
    for (const std::string& call : calls) {
        all += call + "\n";
    }
    std::size_t firstName = calls.size();
    std::size_t lastKey = 0;
    std::size_t firstOutput = calls.size();
    std::size_t lastOutput = 0;
    std::size_t firstRemoval = calls.size();
    for (std::size_t index = 0; index < calls.size(); ++index) {
        for (const std::string& stem : stems) {
            if (names(calls[index], stem + "_key.txt")) {
                firstName = std::min(firstName, index);
                lastKey = index;
            }
            if (names(calls[index], stem + ".txt.qvl")) {
                firstOutput = std::min(firstOutput, index);
                lastOutput = index;
            }
            if (calls[index].starts_with("unlinkat") &&
                calls[index].find("\"." + stem) != std::string::npos) {
                firstRemoval = std::min(firstRemoval, index);
            }
        }
    }
    ASSERT_LT(firstOutput, calls.size()) << all;
    ASSERT_LT(firstRemoval, calls.size()) << "the earlier files set aside are removed; " << all;
    const auto flushBetween = [&](std::size_t from, std::size_t to, const char* call) {
        for (std::size_t index = from; index < to; ++index) {
            if (calls[index].starts_with(call)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(flushBetween(0, firstName, wholeFileSystem ? "syncfs" : "fsync"))
        << "the bytes are flushed before any name; " << all;
    EXPECT_LT(lastKey, firstOutput) << all;
    EXPECT_TRUE(flushBetween(lastKey, firstOutput, "fsync"))
        << "the keys' names are durable before any output's; " << all;
    EXPECT_TRUE(flushBetween(lastOutput, firstRemoval, "fsync"))
        << "the outputs' names are durable before the earlier files go; " << all;
    EXPECT_TRUE(flushBetween(firstRemoval, calls.size(), "fsync"))
        << "the removals are durable before the run ends; " << all;
}

// One encryption and a batch, each replacing earlier pairs, as strace sees them: the files'
// bytes flushed, the keys named, the folder flushed, the outputs named, the folder flushed,
// and only then the earlier files, kept under hidden names, removed.
TEST(PlacingCalls, ComeInTheOrderThatKeepsEveryKey) {
    // A container may forbid tracing, and a root without /proc has no path to this program.
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0 ||
        !fs::exists("/proc/self/exe")) {
        GTEST_SKIP() << "strace cannot trace a program here";
    }
    const testing::ScratchDir scratch;
    std::vector<std::string> stems;
    for (const std::string folder : {"one", "many"}) {
        fs::create_directory(scratch.path() / folder);
        for (int index = 0; index < (folder == "one" ? 1 : tracedBatch); ++index) {
            const fs::path stem = scratch.path() / folder / ("f" + std::to_string(index));
            writeFile(stem.string() + ".txt", plain);
            writeFile(stem.string() + ".txt.qvl", "earlier output");
            writeFile(stem.string() + "_key.txt", "earlier key 14");
            if (folder == "many") {
                stems.push_back(stem.filename().string());
            }
        }
    }
    for (const std::string run : {"one", "many"}) {
        const fs::path log = scratch.path() / (run + ".calls");
        // The leak checker cannot work in a traced process.
        const std::string command = "ASAN_OPTIONS=detect_leaks=0 VESQUIN_PLACING_FOLDER=" +
                                    (scratch.path() / run).string() + " strace -f -qq -o " +
                                    log.string() +
                                    " -e trace=fsync,syncfs,linkat,renameat,renameat2,unlinkat " +
                                    fs::read_symlink("/proc/self/exe").string() +
                                    " --gtest_also_run_disabled_tests "
                                    "--gtest_filter=PlacingCalls.DISABLED_Traced >/dev/null "
                                    "2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << run;
        const std::vector<std::string> calls = tracedCalls(log);
        if (run == "one") {
            expectTheOrderThatKeepsEveryKey(calls, {"f0"}, false);
        } else {
            expectTheOrderThatKeepsEveryKey(calls, stems, true);
        }
        for (const std::string& name : listFolder(scratch.path() / run)) {
            EXPECT_FALSE(name.starts_with(".")) << name << " is left";
        }
        EXPECT_EQ(readFile(scratch.path() / run / "f0.txt.qvl"),
                  referenceTransform(plain, readFile(scratch.path() / run / "f0_key.txt")));
    }
}

// What the test above traces, in a process of its own: one encryption or, where the folder
// holds more, a batch.
TEST(PlacingCalls, DISABLED_Traced) {
    const char* folder = std::getenv("VESQUIN_PLACING_FOLDER");
    ASSERT_NE(folder, nullptr);
    std::ostringstream trace;
    const JobContext context{.clock = fixedClock(), .trace = &trace};
    if (fs::exists(fs::path(folder) / "f1.txt")) {
        Batch batch(context, [&](const FileReport& report) {
            ASSERT_TRUE(report.succeeded()) << report.failure << report.outcome.error;
        });
        for (int index = 0; index < tracedBatch; ++index) {
            batch.add((fs::path(folder) / ("f" + std::to_string(index) + ".txt")).string());
        }
        return;
    }
    CryptionAction job((fs::path(folder) / "f0.txt").string(), "", context);
    ASSERT_EQ(job.cryption().end, RunEnd::written) << trace.str();
}

// The system's files, with a look at each call that names or flushes before it is made.
class WatchedFiles : public FileSystem {
  public:
    Folder openFolder(const std::string& path) override { return real_.openFolder(path); }
    bool checkReplaceable(const Folder& folder, const std::string& name,
                          const std::string& target) override {
        return real_.checkReplaceable(folder, name, target);
    }
    FileHandle createUnnamed(const Folder& folder, const std::string& name, const NewFile& how,
                             const std::string& target) override {
        return real_.createUnnamed(folder, name, how, target);
    }
    FileHandle createNamed(const Folder& folder, const std::string& temporary,
                           const std::string& name, const NewFile& how,
                           const std::string& target) override {
        return real_.createNamed(folder, temporary, name, how, target);
    }
    std::size_t writeSome(const FileHandle& file, std::span<const std::uint8_t> bytes,
                          const std::string& target) override {
        return real_.writeSome(file, bytes, target);
    }
    void flushFile(FileHandle& file, const std::string& name, const std::string& target) override {
        before("");
        real_.flushFile(file, name, target);
    }
    bool linkUnnamed(const FileHandle& file, const Folder& folder, const std::string& name,
                     const std::string& target) override {
        before(name);
        return real_.linkUnnamed(file, folder, name, target);
    }
    void rename(const Folder& folder, const std::string& from, const std::string& to,
                const std::string& target) override {
        before(to);
        real_.rename(folder, from, to, target);
    }
    Exchange exchange(const Folder& folder, const std::string& first, const std::string& second,
                      const std::string& target) override {
        before(second);
        return real_.exchange(folder, first, second, target);
    }
    bool linkName(const Folder& folder, const std::string& name, const std::string& alias,
                  const std::string& target) override {
        before(alias);
        return real_.linkName(folder, name, alias, target);
    }
    void remove(const Folder& folder, const std::string& name) noexcept override {
        before(name);
        real_.remove(folder, name);
    }
    bool flushFileSystem(const FileHandle& file, const std::string& target) override {
        before("");
        return real_.flushFileSystem(file, target);
    }
    void flushFolder(const Folder& folder, const FileHandle& file,
                     const std::string& target) override {
        before("");
        real_.flushFolder(folder, file, target);
    }

  protected:
    // `name` is the one the call gives or takes, "" for a flush.
    virtual void before(const std::string& name) noexcept = 0;

  private:
    FileSystem& real_ = systemFiles();
};

// Holds up the naming of one file for a while: long enough for a second run to do all it
// could meanwhile.
class SlowToName final : public WatchedFiles {
  public:
    explicit SlowToName(std::string name) : name_(std::move(name)) {}

    std::atomic<bool> holding{false};  // the first hold has begun

  private:
    void before(const std::string& name) noexcept override {
        if (name == name_) {
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    std::string name_;
};

// Kills its process just before the call numbered `at`.
class KilledAt final : public WatchedFiles {
  public:
    explicit KilledAt(int at) : at_(at) {}

  private:
    void before(const std::string&) noexcept override {
        if (++calls_ == at_) {
            ::raise(SIGKILL);
        }
    }

    int at_;
    int calls_ = 0;
};

constexpr char earlierKey[] = "19990101000000";

// After a kill, every output opens: with the key in its key file, or with its earlier key
// set aside under a hidden name. What is wrong, else "".
std::string everyOutputOpens(const fs::path& folder) {
    std::set<std::string> hidden;
    for (const std::string& name : listFolder(folder)) {
        if (name.starts_with(".")) {
            hidden.insert(readFile(folder / name));
        }
    }
    std::string problems;
    for (const std::string& name : listFolder(folder)) {
        if (!name.ends_with(".dat.qvl")) {
            continue;
        }
        const std::string stem = name.substr(0, name.size() - 8);
        const std::string plainText = readFile(folder / (stem + ".dat"));
        std::set<std::string> keys = hidden;
        keys.insert(readFile(folder / (stem + "_key.txt")));
        const std::string encrypted = readFile(folder / name);
        if (std::none_of(keys.begin(), keys.end(), [&](const std::string& key) {
                return key.size() == 14 && referenceTransform(encrypted, key) == plainText;
            })) {
            problems += name + " opens with no key beside it; ";
        }
    }
    return problems;
}

// A replacing batch large enough to flush its whole file system, killed before each of its
// calls that name or flush in turn, until one run is not killed.
TEST(KilledBatch, LeavesEveryOutputWithAKeyThatOpensIt) {
    int cuts = 0;
    for (int at = 1;; ++at) {
        const testing::ScratchDir scratch;
        std::vector<std::string> inputs;
        for (int index = 0; index < 12; ++index) {
            const fs::path stem = scratch.path() / ("f" + std::to_string(index));
            const std::string content = "killed at a call, file " + std::to_string(index);
            inputs.push_back(stem.string() + ".dat");
            writeFile(inputs.back(), content);
            if (index % 3 != 0) {
                writeFile(stem.string() + ".dat.qvl", referenceTransform(content, earlierKey));
                writeFile(stem.string() + "_key.txt", earlierKey);
            }
        }
        const std::string report = testing::runInChild([&] {
            KilledAt files(at);
            std::ostringstream trace;
            Batch batch({.clock = fixedClock(), .trace = &trace, .files = &files},
                        [](const FileReport&) {});
            for (const std::string& input : inputs) {
                batch.add(input);
            }
            batch.finish();
            return std::string("finished");
        });
        EXPECT_EQ(everyOutputOpens(scratch.path()), "") << "killed before call " << at;
        if (report == "finished") {
            break;
        }
        ASSERT_THAT(report, HasSubstr("signal 9")) << at;
        ++cuts;
    }
    EXPECT_GT(cuts, 30);
    std::cout << "[ kills    ] " << cuts << " calls each cut by a kill\n";
}

// Run A is held up between placing its key and its output while run B, with another key,
// encrypts the same file: B waits for A's folder, so the pair left is one run's, whole.
TEST(ConcurrentRuns, LeaveAnOutputThatItsKeyFileOpens) {
    const testing::ScratchDir scratch;
    const std::string input = scratch.file("a.txt");
    writeFile(input, plain);
    SlowToName slow("a.txt.qvl");
    std::ostringstream traceA;
    std::ostringstream traceB;
    std::tm later = testing::fixedTime();
    later.tm_hour += 10;  // a digit that the transform uses
    std::thread a([&] {
        CryptionAction job(input, "", {.clock = fixedClock(), .trace = &traceA, .files = &slow});
        EXPECT_EQ(job.cryption().end, RunEnd::written) << traceA.str();
    });
    while (!slow.holding) {
        std::this_thread::yield();
    }
    std::thread b([&] {
        CryptionAction job(input, "", {.clock = fixedClock(later), .trace = &traceB});
        EXPECT_EQ(job.cryption().end, RunEnd::written) << traceB.str();
    });
    a.join();
    b.join();
    const std::string key = readFile(scratch.file("a_key.txt"));
    EXPECT_EQ(readFile(input + ".qvl"), referenceTransform(plain, key)) << key;
    EXPECT_NE(key, fixedTimeKey) << "B ran after A, and its pair is the one left";
}

}  // namespace
}  // namespace vesquin

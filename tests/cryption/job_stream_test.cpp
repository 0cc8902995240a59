// The job as a stream: small blocks against the byte rule at every boundary, progress,
// a stop at each point of the run, and inputs that are not regular files.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <stop_token>
#include <utility>
#include <vector>

#include "cryption.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using testing::fixedClock;
using testing::fixedLogTime;
using testing::fixedTimeKey;
using testing::listFolder;
using testing::readFile;
using testing::referenceTransform;
using testing::writeFile;

// Prime, so that block starts (1031, 2062, 3093) are multiples of none of 4, 14 and 28,
// and above the transform's threshold for its word-wise path.
constexpr std::size_t smallBlock = 1031;

std::string randomBytes(std::size_t size) {
    std::mt19937 random(static_cast<std::uint32_t>(size));
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

class JobStreamTest : public ::testing::Test {
  protected:
    JobContext context() {
        return {.clock = fixedClock(), .trace = &trace, .blockSize = smallBlock};
    }
    std::string path(std::string_view name) const { return scratch.file(name); }

    std::string writeErrorRecord(const std::string& input, const std::string& error) const {
        const std::string quoted = testing::quotedPath(input);
        return "['log:" + error + "', \"desc: open '" + quoted +
               "' error!\", 'time:" + fixedLogTime + "', 'action:" + quoted + "']";
    }

    testing::ScratchDir scratch;
    std::ostringstream trace;
};

TEST_F(JobStreamTest, EveryLengthAroundOneAndTwoBlocksMatchesTheByteRule) {
    const std::string input = path("a.bin");
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{27}, smallBlock - 1,
                               smallBlock, smallBlock + 1, smallBlock + 3, 2 * smallBlock - 1,
                               2 * smallBlock, 2 * smallBlock + 1, 3 * smallBlock + 13}) {
        const std::string content = randomBytes(length);
        writeFile(input, content);
        {
            // Windows replaces no file that is still open, as this job's input is.
            CryptionAction job(input, "", context());
            ASSERT_EQ(job.cryption().end, RunEnd::written) << length;
        }
        ASSERT_EQ(readFile(path("a.bin.qvl")), referenceTransform(content, fixedTimeKey))
            << "length " << length;

        CryptionAction back(path("a.bin.qvl"), fixedTimeKey, context());
        ASSERT_EQ(back.cryption().end, RunEnd::written) << length;
        ASSERT_EQ(readFile(path("a.bin")), content) << "length " << length;
    }
}

TEST_F(JobStreamTest, ProgressGrowsBlockByBlockToTheSize) {
    struct Case {
        std::size_t size;
        std::vector<std::uint64_t> done;
    };
    const Case cases[] = {
        {0, {0}},
        {100, {100}},
        {2 * smallBlock, {smallBlock, 2 * smallBlock}},
        {2 * smallBlock + 5, {smallBlock, 2 * smallBlock, 2 * smallBlock + 5}},
    };
    for (const Case& c : cases) {
        writeFile(path("a.bin"), randomBytes(c.size));
        std::vector<std::uint64_t> done;
        JobContext withProgress = context();
        withProgress.progress = [&](std::uint64_t bytes, std::uint64_t total) {
            EXPECT_EQ(total, c.size);
            done.push_back(bytes);
        };
        CryptionAction job(path("a.bin"), "", withProgress);
        ASSERT_EQ(job.cryption().end, RunEnd::written);
        EXPECT_EQ(done, c.done) << "size " << c.size;
    }
}

// The job gives what it read: a file that grows or shrinks while it is read, here between
// blocks, ends where the reads found its end.
TEST_F(JobStreamTest, AnInputThatChangesWhileReadGivesWhatWasRead) {
    const std::string content = randomBytes(3 * smallBlock);
    const std::string grown = content + std::string(500, 'g');
    const std::string input = path("a.bin");
    struct Case {
        const char* name;
        std::size_t sizeAfterFirstBlock;
        std::size_t outputSize;  // the first block was read whole before the change
    };
    for (const Case& c : {Case{"grows", grown.size(), grown.size()},
                          Case{"shrinks into the second block", smallBlock + 10, smallBlock + 10},
                          Case{"shrinks into the first block", 100, smallBlock}}) {
        SCOPED_TRACE(c.name);
        writeFile(input, content);
        JobContext changing = context();
        changing.progress = [&](std::uint64_t done, std::uint64_t) {
            if (done == smallBlock) {
                writeFile(input, grown.substr(0, c.sizeAfterFirstBlock));
            }
        };
        CryptionAction job(input, "", changing);
        ASSERT_EQ(job.cryption().end, RunEnd::written);
        EXPECT_EQ(readFile(path("a.bin.qvl")),
                  referenceTransform(grown.substr(0, c.outputSize), fixedTimeKey));
    }
}

// A stop requested before the first block, after one block, or after the last block but
// before the output is put in place: each leaves the output path as it was.
TEST_F(JobStreamTest, AStopAtAnyPointLeavesNothingAndIsRecordedAsCancelled) {
    const std::string content = randomBytes(3 * smallBlock + 7);
    const std::string input = path("a.txt");
    writeFile(input, content);
    const std::string cancelText = "[Errno " + std::to_string(ECANCELED) + "] Operation canceled";

    struct Case {
        const char* name;
        int stopAfterBlocks;  // -1: before the run
        bool outputExists;
    };
    for (const Case& c : {Case{"before the first block", -1, false}, Case{"in the middle", 1, true},
                          Case{"after the last block", 4, true},
                          Case{"after the last block, no earlier output", 4, false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(path("log.txt"));
        fs::remove(path("a.txt.qvl"));
        if (c.outputExists) {
            writeFile(path("a.txt.qvl"), "earlier");
        }
        trace.str("");

        std::stop_source stop;
        int blocks = 0;
        if (c.stopAfterBlocks < 0) {
            stop.request_stop();
        }
        JobContext stoppable = context();
        stoppable.stop = stop.get_token();
        stoppable.progress = [&](std::uint64_t, std::uint64_t) {
            if (++blocks == c.stopAfterBlocks) {
                stop.request_stop();
            }
        };
        CryptionAction job(input, "", stoppable);
        const RunOutcome outcome = job.cryption();

        EXPECT_EQ(outcome.end, RunEnd::cancelled);
        EXPECT_FALSE(outcome.placed());
        EXPECT_EQ(outcome.error, cancelText);
        EXPECT_EQ(blocks, std::max(c.stopAfterBlocks, 0)) << "no block after the stop";
        EXPECT_EQ(trace.str(), std::string("open st :") + fixedLogTime +
                                   "\nstart wri :" + fixedLogTime + "\n" + cancelText + "\n");
        EXPECT_EQ(readFile(path("log.txt")), writeErrorRecord(input, cancelText));
        std::set<std::string> expected{"a.txt", "log.txt"};
        if (c.outputExists) {
            expected.insert("a.txt.qvl");
            EXPECT_EQ(readFile(path("a.txt.qvl")), "earlier");
        }
        EXPECT_EQ(listFolder(scratch.path()), expected);
        EXPECT_EQ(readFile(input), content);
    }
}

// A FIFO would wait in open() for a writer and a device never ends: both are refused at
// once as a recorded open failure (ctest bounds this program's time, should one hang).
TEST_F(JobStreamTest, AFifoOrADeviceIsARecordedOpenFailureAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev are POSIX's";
#else
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", path("zero"));
    for (const std::string& input : {path("fifo"), path("zero"), std::string("/dev/zero")}) {
        SCOPED_TRACE(input);
        fs::remove(path("log.txt"));
        trace.str("");

        CryptionAction job(input, "", context());
        EXPECT_FALSE(job.hasInput());
        const std::string error = "[Errno 6] No such device or address: '" + input + "'";
        EXPECT_EQ(trace.str(), error + "\n");
        EXPECT_EQ(readFile(path("log.txt")),
                  "['error time:" + std::string(fixedLogTime) + "', \"error log:" + error +
                      "\", 'error action:" + input + "', 'error desc: open " + input + " error!']");
        EXPECT_THROW((void)job.cryption(), JobFailure);
        EXPECT_EQ(listFolder(scratch.path()), (std::set<std::string>{"fifo", "zero", "log.txt"}));
    }
#endif
}

// Files under /proc report size 0 and learn their content as they are read.
TEST_F(JobStreamTest, ASystemFileOfReportedSizeZeroIsReadWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "/proc is Linux's";
#else
    fs::create_symlink("/proc/self/status", path("status"));
    CryptionAction job(path("status"), "", context());
    ASSERT_EQ(job.cryption().end, RunEnd::written);
    const std::string plain = referenceTransform(readFile(path("status.qvl")), fixedTimeKey);
    EXPECT_EQ(plain.rfind("Name:", 0), 0u) << plain;
    EXPECT_NE(plain.find("VmSize:"), std::string::npos) << plain;
#endif
}

}  // namespace
}  // namespace vesquin

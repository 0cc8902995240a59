#include "cryption.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "cryption/files/files.h"
#include "cryption/paths.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using testing::fixedClock;
using testing::fixedLogTime;
using testing::fixedTimeKey;
using ::testing::HasSubstr;
using testing::listFolder;
using testing::quotedPath;
using testing::readFile;
using testing::referenceTransform;
using testing::writeFile;

// Every job here runs in a scratch folder (also the working directory, so log.txt lands
// there too) with a fixed clock and a captured console trace.
class CryptionActionTest : public ::testing::Test {
  protected:
    JobContext context() { return {.clock = fixedClock(), .trace = &trace}; }

    std::string path(std::string_view name) const { return scratch.file(name); }
    std::string log() const {
        return fs::exists(path("log.txt")) ? readFile(path("log.txt")) : std::string();
    }

    static std::string successRecord(const std::string& input) {
        return "['log: action successful!', \"desc: open '" + quotedPath(input) +
               "' ok!\", 'time:" + fixedLogTime + "', 'action:" + quotedPath(input) + "']";
    }

    testing::ScratchDir scratch;
    std::ostringstream trace;
};

const std::string sampleContent = "The quick brown fox jumps over the lazy dog, 0123456789!";

TEST_F(CryptionActionTest, EncryptsBesideTheInputAndSavesTheKeyForItsOwnerOnly) {
    const std::string input = path("a.txt");
    writeFile(input, sampleContent);

    CryptionAction job(input, "", context());
    const RunOutcome outcome = job.cryption();
    EXPECT_EQ(outcome.end, RunEnd::written);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(job.put_key(), fixedTimeKey);

    EXPECT_EQ(readFile(input), sampleContent);
    EXPECT_EQ(readFile(path("a.txt.qvl")), referenceTransform(sampleContent, fixedTimeKey));
    EXPECT_EQ(readFile(path("a_key.txt")), fixedTimeKey);
    EXPECT_EQ(testing::othersWithAccess(path("a_key.txt")), std::vector<std::string>{});

    EXPECT_EQ(trace.str(), std::string("open st :") + fixedLogTime + "\nstart wri :" +
                               fixedLogTime + "\nend wri :" + fixedLogTime + "\n");
    EXPECT_EQ(trace.str().find(fixedTimeKey), std::string::npos) << "a key is never traced";
    EXPECT_EQ(log(), successRecord(input));
    EXPECT_EQ(listFolder(scratch.path()),
              (std::set<std::string>{"a.txt", "a.txt.qvl", "a_key.txt", "log.txt"}));
}

TEST_F(CryptionActionTest, DecryptionRestoresThePlainFileOverAnExistingOne) {
    const std::string plain = path("a.txt");
    writeFile(plain, sampleContent);
    {
        CryptionAction job(plain, "", context());
        ASSERT_EQ(job.cryption().end, RunEnd::written);
    }
    writeFile(plain, "an older file of the same name");
    fs::remove(path("a_key.txt"));

    CryptionAction job(path("a.txt.qvl"), fixedTimeKey, context());
    EXPECT_EQ(job.outPutFileName(), plain);
    ASSERT_EQ(job.cryption().end, RunEnd::written) << log();

    EXPECT_EQ(readFile(plain), sampleContent);
    EXPECT_EQ(readFile(path("a.txt.qvl")), referenceTransform(sampleContent, fixedTimeKey));
    EXPECT_FALSE(fs::exists(path("a_key.txt"))) << "decryption writes no key file";
    EXPECT_EQ(log(), successRecord(plain) + successRecord(path("a.txt.qvl")));
}

TEST_F(CryptionActionTest, NamesOutputsAndKeyFilesByTheLastExtension) {
    struct Case {
        const char* input;
        const char* output;
        const char* keyFile;
    };
    std::vector<Case> cases = {
        {"archive.tar.gz", "archive.tar.gz.qvl", "archive.tar_key.txt"},
        {"notes", "notes.qvl", "notes_key.txt"},
        {".qvl", ".qvl.qvl", ".qvl_key.txt"},
    };
    // Where names ignore case, b.QVL is an encrypted file (the path rules' tests say so).
    if (!namesIgnoreCase()) {
        cases.push_back({"b.QVL", "b.QVL.qvl", "b_key.txt"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        writeFile(path(c.input), "");
        CryptionAction job(path(c.input), "", context());
        ASSERT_EQ(job.cryption().end, RunEnd::written);
        job.put_key();
        EXPECT_EQ(readFile(path(c.output)), "") << "an empty input gives an empty output";
        EXPECT_EQ(readFile(path(c.keyFile)), fixedTimeKey);
    }
}

TEST_F(CryptionActionTest, TheSameSecondGivesTheSameKeyAndALaterOneANewKey) {
    const std::string input = path("a.txt");
    writeFile(input, sampleContent);
    auto encryptAt = [&](std::tm time) {
        CryptionAction job(input, "", {fixedClock(time), &trace});
        EXPECT_EQ(job.cryption().end, RunEnd::written);
        return job.put_key();
    };
    EXPECT_EQ(encryptAt(testing::fixedTime()), encryptAt(testing::fixedTime()));
    EXPECT_EQ(encryptAt(testing::fixedTime(2025, 12, 1, 23, 59, 58)), "20251201235958");
    EXPECT_EQ(readFile(path("a_key.txt")), "20251201235958");
    EXPECT_EQ(readFile(path("a.txt.qvl")), referenceTransform(sampleContent, "20251201235958"));
}

TEST_F(CryptionActionTest, AMissingInputIsRecordedAndItsRunFailsLeavingTheOutputAlone) {
    const std::string input = path("missing.txt");
    writeFile(path("missing.txt.qvl"), "kept");

    CryptionAction job(input, "", context());
    EXPECT_FALSE(job.hasInput());
    EXPECT_EQ(job.outPutFileName(), input + ".qvl");
    EXPECT_EQ(job.fileName(), path("missing"));
    EXPECT_EQ(job.fileType(), ".txt");
    const std::string error = "[Errno 2] No such file or directory: '" + quotedPath(input) + "'";
    EXPECT_EQ(trace.str(), error + "\n");
    EXPECT_EQ(log(), "['error time:" + std::string(fixedLogTime) + "', \"error log:" +
                         quotedPath(error) + "\", 'error action:" + quotedPath(input) +
                         "', 'error desc: open " + quotedPath(input) + " error!']");

    EXPECT_THROW(
        {
            try {
                (void)job.cryption();
            } catch (const JobFailure& failure) {
                EXPECT_NE(std::string(failure.what()).find(input), std::string::npos);
                throw;
            }
        },
        JobFailure);
    EXPECT_EQ(readFile(path("missing.txt.qvl")), "kept");
    EXPECT_EQ(listFolder(scratch.path()), (std::set<std::string>{"missing.txt.qvl", "log.txt"}));
}

TEST_F(CryptionActionTest, AFolderAsInputIsARecordedOpenFailure) {
    fs::create_directory(path("folder"));
    CryptionAction job(path("folder"), "", context());
    EXPECT_FALSE(job.hasInput());
    const int error = testing::folderAsFileError;
    EXPECT_NE(
        log().find(quotedPath("[Errno " + std::to_string(error) + "] " + systemMessage(error) +
                              ": '" + quotedPath(path("folder")) + "'")),
        std::string::npos)
        << log();
    EXPECT_THROW((void)job.cryption(), JobFailure);
    EXPECT_FALSE(fs::exists(path("folder.qvl")));
}

TEST_F(CryptionActionTest, AnOutputPathThatIsAFolderFailsBeforeAnyTraceOrRecord) {
    writeFile(path("a.txt"), sampleContent);
    fs::create_directory(path("a.txt.qvl"));

    CryptionAction job(path("a.txt"), "", context());
    EXPECT_THROW((void)job.cryption(), JobFailure);
    EXPECT_EQ(trace.str(), "");
    EXPECT_FALSE(fs::exists(path("log.txt")));
    EXPECT_TRUE(fs::is_empty(path("a.txt.qvl")));
    EXPECT_EQ(readFile(path("a.txt")), sampleContent);
}

TEST_F(CryptionActionTest, AKeyTheTransformCannotUseFailsBeforeAnyOutput) {
    writeFile(path("a.qvl"), sampleContent);
    CryptionAction job(path("a.qvl"), "x0240131091500", context());
    EXPECT_THROW((void)job.cryption(), JobFailure);
    EXPECT_EQ(trace.str(), "");
    EXPECT_EQ(listFolder(scratch.path()), (std::set<std::string>{"a.qvl"}));

    // Odd positions never take part, so what stands there does not matter.
    CryptionAction oddLetter(path("a.qvl"), "2x2x0x3x0x1x0x", context());
    EXPECT_EQ(oddLetter.cryption().end, RunEnd::written);
    EXPECT_EQ(readFile(path("a")), referenceTransform(sampleContent, "20200030001000"));
}

// Found before the output is put in place, so that no output is left without its key.
TEST_F(CryptionActionTest, AnActivityLogThatCannotBeWrittenFailsTheJobBeforeTheOutput) {
    writeFile(path("a.txt"), sampleContent);
    writeFile(path("a.txt.qvl"), "earlier");
    fs::create_directory(path("log.txt"));

    CryptionAction job(path("a.txt"), "", context());
    EXPECT_THROW((void)job.cryption(), JobFailure);
    EXPECT_EQ(readFile(path("a.txt")), sampleContent);
    EXPECT_EQ(readFile(path("a.txt.qvl")), "earlier");
    EXPECT_EQ(trace.str(), "");
    EXPECT_EQ(listFolder(scratch.path()), (std::set<std::string>{"a.txt", "a.txt.qvl", "log.txt"}));

    EXPECT_THROW(CryptionAction(path("missing"), "", context()), JobFailure)
        << "an open failure that cannot be recorded fails construction";
    EXPECT_EQ(trace.str().find("No such file"), std::string::npos)
        << "and then prints no trace line";
}

// Those who may open the input are the most who may open its output, whatever the folder
// would give a new file: a private input gives a private output.
TEST_F(CryptionActionTest, AnOutputIsNoMoreOpenThanItsInput) {
    for (const bool makePrivate : {false, true}) {
        const std::string input = path(makePrivate ? "private.txt" : "shared.txt");
        writeFile(input, sampleContent);
        if (makePrivate) {
            testing::makePrivate(input);
        }
        const std::vector<std::string> inputOthers = testing::othersWithAccess(input);
        if (makePrivate) {
            EXPECT_EQ(inputOthers, std::vector<std::string>{});
        }

        CryptionAction job(input, "", context());
        ASSERT_EQ(job.cryption().end, RunEnd::written);
        EXPECT_EQ(testing::othersWithAccess(input + ".qvl"), inputOthers) << input;
    }
}

// The key file is placed first; when the output then cannot be, the key is taken back: a
// new key file goes, an earlier one gets its content back. The run is a recorded failure.
TEST_F(CryptionActionTest, AKeyWhoseOutputCannotBePlacedIsTakenBack) {
    for (const bool earlierKey : {false, true}) {
        const std::string input = path("a.txt");
        writeFile(input, sampleContent);
        if (earlierKey) {
            writeFile(path("a_key.txt"), "earlier key");
        }
        JobContext blocked = context();
        blocked.progress = [&](std::uint64_t, std::uint64_t) {
            fs::create_directory(path("a.txt.qvl"));
        };

        CryptionAction job(input, "", blocked);
        const RunOutcome outcome = job.cryption();
        EXPECT_EQ(outcome.end, RunEnd::failed);
        EXPECT_THAT(outcome.error, HasSubstr(quotedPath(path("a.txt.qvl")))) << earlierKey;
        EXPECT_THAT(log(), HasSubstr("' error!\""));
        std::set<std::string> names{"a.txt", "a.txt.qvl", "log.txt"};
        if (earlierKey) {
            EXPECT_EQ(readFile(path("a_key.txt")), "earlier key");
            names.insert("a_key.txt");
        }
        EXPECT_EQ(listFolder(scratch.path()), names) << earlierKey;
        fs::remove_all(path("a.txt.qvl"));
        fs::remove(path("a_key.txt"));
        fs::remove(path("log.txt"));
    }
}

#ifndef _WIN32
// Undoing moves the earlier key file back, not a copy of it: whatever its size and kind, it
// is the same file or link again, with its mode and its other names.
TEST_F(CryptionActionTest, AnEarlierKeyFileComesBackAsItWas) {
    struct Earlier {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Earlier> kinds{
        {"large and readable by all",
         [](const std::string& at) {
             writeFile(at, std::string(135 * 1024, 'k'));
             fs::permissions(at, fs::perms(0644));
         }},
        {"with another name",
         [&](const std::string& at) {
             writeFile(at, "earlier key");
             fs::create_hard_link(at, path("other name"));
         }},
        {"a link", [&](const std::string& at) { fs::create_symlink("elsewhere", at); }},
    };
    for (const Earlier& kind : kinds) {
        const std::string input = path("a.txt");
        const std::string keyFile = path("a_key.txt");
        writeFile(input, sampleContent);
        kind.make(keyFile);
        struct stat before {};
        ASSERT_EQ(::lstat(keyFile.c_str(), &before), 0);
        JobContext blocked = context();
        blocked.progress = [&](std::uint64_t, std::uint64_t) {
            fs::create_directory(path("a.txt.qvl"));
        };

        CryptionAction job(input, "", blocked);
        EXPECT_EQ(job.cryption().end, RunEnd::failed) << kind.name;
        struct stat after {};
        ASSERT_EQ(::lstat(keyFile.c_str(), &after), 0) << kind.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << kind.name;
        EXPECT_EQ(after.st_mode, before.st_mode) << kind.name;
        EXPECT_EQ(after.st_nlink, before.st_nlink) << kind.name;
        EXPECT_EQ(after.st_size, before.st_size) << kind.name;
        for (const std::string& name : listFolder(scratch.path())) {
            EXPECT_FALSE(name.starts_with(".")) << name << " is left; " << kind.name;
        }
        fs::remove_all(path("a.txt.qvl"));
        fs::remove(keyFile);
        fs::remove(path("other name"));
    }
}
#endif

// With the log on the full disk too, the record still fits: the temporary file that filled
// the disk is gone before the record is appended.
TEST_F(CryptionActionTest, AFullDiskIsRecordedAndKeepsTheEarlierOutput) {
    for (const bool logOnTheFullDisk : {false, true}) {
        auto disk = testing::TmpfsMount::create(64 * 1024);
        if (!disk) {
            GTEST_SKIP() << "mounting a small tmpfs needs root on Linux";
        }
        const std::string input = disk->file("big.bin");
        const std::string content(40 * 1024, 'v');
        writeFile(input, content);
        writeFile(disk->file("big.bin.qvl"), "earlier");
        const std::string logFile = logOnTheFullDisk ? disk->file("log.txt") : path("log.txt");
        fs::remove(path("log.txt"));
        if (logOnTheFullDisk) {
            fs::current_path(disk->path());
        }
        trace.str("");

        CryptionAction job(input, "", context());
        const RunOutcome outcome = job.cryption();
        fs::current_path(scratch.path());
        EXPECT_EQ(outcome.end, RunEnd::failed) << logOnTheFullDisk;
        EXPECT_EQ(outcome.error, "[Errno 28] No space left on device");

        EXPECT_EQ(trace.str(), std::string("open st :") + fixedLogTime +
                                   "\nstart wri :" + fixedLogTime + "\n" + outcome.error + "\n");
        EXPECT_EQ(readFile(logFile), "['log:" + outcome.error + "', \"desc: open '" + input +
                                         "' error!\", 'time:" + fixedLogTime +
                                         "', 'action:" + input + "']");
        EXPECT_EQ(readFile(input), content);
        EXPECT_EQ(readFile(disk->file("big.bin.qvl")), "earlier");
        std::set<std::string> names{"big.bin", "big.bin.qvl"};
        if (logOnTheFullDisk) {
            names.insert("log.txt");
        }
        EXPECT_EQ(listFolder(disk->path()), names);
    }
}

// The folder is opened once: when it is moved away mid-job and another takes its path, the
// output and its key still land beside the input, and nothing lands in the newcomer.
TEST_F(CryptionActionTest, AFolderSwappedMidJobDoesNotMoveWhereTheFilesLand) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows moves no folder that holds an open file";
#endif
    fs::create_directory(path("dir"));
    const std::string input = path("dir/a.txt");
    const std::string content(3000, 'c');
    writeFile(input, content);
    JobContext swapping = context();
    swapping.blockSize = 1000;
    swapping.progress = [&, swapped = false](std::uint64_t, std::uint64_t) mutable {
        if (!std::exchange(swapped, true)) {
            fs::rename(path("dir"), path("moved"));
            fs::create_directory(path("dir"));
        }
    };

    CryptionAction job(input, "", swapping);
    ASSERT_EQ(job.cryption().end, RunEnd::written);
    EXPECT_EQ(listFolder(path("dir")), std::set<std::string>{});
    EXPECT_EQ(listFolder(path("moved")),
              (std::set<std::string>{"a.txt", "a.txt.qvl", "a_key.txt"}));
    EXPECT_EQ(readFile(path("moved/a.txt.qvl")), referenceTransform(content, fixedTimeKey));
    EXPECT_EQ(readFile(path("moved/a_key.txt")), fixedTimeKey);
}

}  // namespace
}  // namespace vesquin

// Several files in one batch: each is its own job, with its own output, key file and record,
// while the batch flushes each folder's group once rather than each file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>

#include "support/child_process.h"
#endif
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "cryption/batch.h"
#include "cryption/files/files.h"
#include "cryption/log.h"
#include "support/recording_files.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::fixedClock;
using testing::fixedTimeKey;
using ::testing::HasSubstr;
using testing::listFolder;
using testing::readFile;
using testing::RecordingFiles;
using testing::referenceTransform;
using testing::Step;
using testing::writeFile;

const std::string cancelText = "[Errno " + std::to_string(ECANCELED) + "] Operation canceled";

class BatchTest : public ::testing::Test {
  protected:
    std::string path(std::string_view name) const { return scratch.file(name); }

    JobContext context() { return {.clock = fixedClock(), .trace = &trace, .files = &files}; }

    // A clock a second later every few readings, so that each file gets a key of its own, and
    // key questions recorded in `asked` and answered by `replace`.
    JobContext askingContext(const std::function<bool(const std::string& keyFile)>& replace) {
        JobContext jobContext = context();
        jobContext.clock = [readings = std::make_shared<int>(0)] {
            return testing::fixedTime(2024, 1, 31, 9, 15, (*readings)++ / 4);
        };
        jobContext.confirmKeyReplace = [this, replace](const std::string& keyFile) {
            asked.push_back(keyFile);
            return replace(keyFile);
        };
        return jobContext;
    }

    // Runs the batch over `inputs`; `key` decrypts the .qvl files.
    void run(const std::vector<std::string>& inputs, JobContext jobContext) {
        Batch batch(std::move(jobContext),
                    [this](const FileReport& report) { reports.push_back(report); });
        for (const std::string& input : inputs) {
            if (!batch.add(path(input), fixedTimeKey)) {
                break;
            }
        }
        batch.finish();
    }

    std::size_t stepsOf(Step::Kind kind) const {
        std::size_t count = 0;
        for (const Step& step : files.steps) {
            count += step.kind == kind;
        }
        return count;
    }

    testing::ScratchDir scratch;
    std::ostringstream trace;
    RecordingFiles files;
    std::vector<FileReport> reports;
    std::vector<std::string> asked;
};

// Encryptions and a decryption in one folder: every output and key, a record each, reported
// in order; each file flushed, as a group this small does, and the keys' names and the
// outputs' names once each.
TEST_F(BatchTest, PutsAFolderInPlaceWithOneFlushOfEach) {
    const std::string plain = "several files, one folder";
    writeFile(path("a.txt"), plain);
    writeFile(path("b.txt"), plain + "b");
    writeFile(path("c.txt.qvl"), referenceTransform(plain, fixedTimeKey));
    run({"a.txt", "b.txt", "c.txt.qvl"}, context());

    ASSERT_EQ(reports.size(), 3u);
    for (const FileReport& report : reports) {
        EXPECT_TRUE(report.succeeded()) << report.input << ": " << report.failure;
    }
    EXPECT_EQ(reports[0].output, path("a.txt.qvl"));
    EXPECT_EQ(reports[0].timeKey, fixedTimeKey);
    EXPECT_EQ(reports[2].output, path("c.txt"));
    EXPECT_EQ(reports[2].timeKey, "");
    EXPECT_EQ(readFile(path("a.txt.qvl")), referenceTransform(plain, fixedTimeKey));
    EXPECT_EQ(readFile(path("b.txt.qvl")), referenceTransform(plain + "b", fixedTimeKey));
    EXPECT_EQ(readFile(path("a_key.txt")), fixedTimeKey);
    EXPECT_EQ(readFile(path("b_key.txt")), fixedTimeKey);
    EXPECT_EQ(readFile(path("c.txt")), plain);
    const std::string log = readFile(path("log.txt"));
    std::size_t records = 0;
    for (std::size_t at = 0; (at = log.find("action successful", at)) != std::string::npos; ++at) {
        ++records;
    }
    EXPECT_EQ(records, 3u);

    EXPECT_EQ(stepsOf(Step::flushAll), 0u);
    EXPECT_EQ(stepsOf(Step::flushFile), 5u);
    EXPECT_EQ(stepsOf(Step::flushFolder), 2u);
}

#ifndef _WIN32
// Where a folder ignores case these name one key file, in any script: the second job comes in
// a group of its own, after the first is in place, so that it sees the first one's key. (On
// Windows the test's helpers would read these names in the ANSI code page.)
TEST_F(BatchTest, NamesThatMayBeOneFileNeverShareAGroup) {
    writeFile(path("\u00c4rger.txt"), "one");
    writeFile(path("\u00e4rger.md"), "two");
    run({"\u00c4rger.txt", "\u00e4rger.md"}, context());

    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].succeeded() && reports[1].succeeded());
    // Two groups, each naming its keys and then its outputs.
    EXPECT_EQ(stepsOf(Step::flushFolder), 4u);
}
#endif

// A large group's data is flushed with one call for its whole file system; what it replaced
// is removed after the last of its names is durable, with one more flush of the folder.
TEST_F(BatchTest, FlushesALargeGroupAtOnce) {
    std::vector<std::string> names;
    for (int index = 0; index < 12; ++index) {
        names.push_back("f" + std::to_string(index) + ".txt");
        writeFile(path(names.back()), "a large group " + names.back());
    }
    writeFile(path("f0.txt.qvl"), "earlier output");
    writeFile(path("f0_key.txt"), "earlier key");
    run(names, context());

    ASSERT_EQ(reports.size(), names.size());
#ifdef _WIN32
    // Windows has no call that flushes all files at once, only each.
    EXPECT_EQ(stepsOf(Step::flushFile), 24u);
    // Nor one that swaps two names: each earlier file's second name is made durable first.
    EXPECT_EQ(stepsOf(Step::flushFolder), 5u);
#else
    EXPECT_EQ(stepsOf(Step::flushAll), 1u);
    EXPECT_EQ(stepsOf(Step::flushFile), 0u);
    EXPECT_EQ(stepsOf(Step::flushFolder), 3u);
#endif
    EXPECT_EQ(readFile(path("f0.txt.qvl")),
              referenceTransform("a large group f0.txt", fixedTimeKey));
    EXPECT_EQ(listFolder(scratch.path()).size(), 3 * names.size() + 1);
}

// A file that fails leaves the others to go on; each failure is reported in its place.
TEST_F(BatchTest, AFailureStopsNoOtherFile) {
    writeFile(path("a.txt"), "first");
    fs::create_directory(path("b.txt.qvl"));
    writeFile(path("b.txt"), "a folder is at its output");
    writeFile(path("c.txt"), "third");
    run({"a.txt", "missing.txt", "b.txt", "c.txt"}, context());

    ASSERT_EQ(reports.size(), 4u);
    EXPECT_TRUE(reports[0].succeeded());
    EXPECT_THAT(reports[1].failure, HasSubstr("missing.txt"));
    EXPECT_THAT(reports[2].failure, HasSubstr("b.txt.qvl"));
    EXPECT_TRUE(reports[3].succeeded());
    EXPECT_EQ(readFile(path("c.txt.qvl")), referenceTransform("third", fixedTimeKey));
    EXPECT_TRUE(fs::is_directory(path("b.txt.qvl")));
    EXPECT_THAT(readFile(path("log.txt")), HasSubstr("No such file or directory"));
}

// Two inputs that share a key file: the second must see the first's output in place, so
// that it asks before it replaces the first's key.
TEST_F(BatchTest, ALaterFileSeesWhatAnEarlierPutInPlace) {
    writeFile(path("a.txt"), "one");
    writeFile(path("a.md"), "two");
    run({"a.txt", "a.md"}, askingContext([](const std::string&) { return false; }));

    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].succeeded());
    EXPECT_EQ(reports[1].outcome.end, RunEnd::cancelled);
    EXPECT_THAT(asked, ElementsAre(path("a_key.txt")));
    EXPECT_EQ(readFile(path("a_key.txt")), reports[0].timeKey);
    EXPECT_FALSE(fs::exists(path("a.md.qvl")));
}

// The folder's key files are found out once for all its groups: what an earlier group put in
// place counts as well as what was there.
TEST_F(BatchTest, AKeyFileAnEarlierGroupGaveAnotherFileIsAskedAbout) {
    writeFile(path("z.md.qvl"), "an earlier output");
    writeFile(path("z_key.txt"), "20000101000000");
    writeFile(path("z.txt"), "z");
    writeFile(path("a.txt"), "one");
    writeFile(path("a.md"), "two");
    run({"z.txt", "a.txt", "a.md"},
        askingContext([this](const std::string& keyFile) { return keyFile == path("z_key.txt"); }));

    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].succeeded()) << reports[0].failure;
    EXPECT_TRUE(reports[1].succeeded()) << reports[1].failure;
    EXPECT_EQ(reports[2].outcome.end, RunEnd::cancelled);
    EXPECT_THAT(asked, ElementsAre(path("z_key.txt"), path("a_key.txt")));
    EXPECT_EQ(readFile(path("a_key.txt")), reports[1].timeKey);
}

// Files encrypted again in one group: a key file that only the file's own earlier output
// uses is replaced without a word; one that another ".qvl" file uses is asked about.
TEST_F(BatchTest, AsksOnlyAboutAKeyFileThatAnotherFileUses) {
    const std::string earlierKey = "20000101000000";
    writeFile(path("a.txt"), "a again");
    writeFile(path("a.txt.qvl"), "a's earlier output");
    writeFile(path("a_key.txt"), earlierKey);
    writeFile(path("b.txt"), "b");
    writeFile(path("b.md.qvl"), "another file's output");
    writeFile(path("b_key.txt"), earlierKey);
    JobContext jobContext = context();
    jobContext.confirmKeyReplace = [this](const std::string& keyFile) {
        asked.push_back(keyFile);
        return false;
    };
    run({"a.txt", "b.txt"}, jobContext);

    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].succeeded()) << reports[0].failure;
    EXPECT_EQ(reports[1].outcome.end, RunEnd::cancelled);
    EXPECT_THAT(asked, ElementsAre(path("b_key.txt")));
    EXPECT_EQ(readFile(path("a_key.txt")), fixedTimeKey);
    EXPECT_EQ(readFile(path("b_key.txt")), earlierKey);
    EXPECT_FALSE(fs::exists(path("b.txt.qvl")));
}

// A stop during the second file: the first is in place, the second cancelled and recorded,
// the third never begun.
TEST_F(BatchTest, AStopCancelsTheCurrentFileAndLeavesTheRest) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        writeFile(path(name), std::string(5000, 'x'));
    }
    std::stop_source stop;
    JobContext jobContext = context();
    jobContext.stop = stop.get_token();
    jobContext.blockSize = 1024;
    int calls = 0;
    jobContext.progress = [&](std::uint64_t, std::uint64_t) {
        // The first file takes five blocks; the second is stopped in its second.
        if (++calls == 6) {
            stop.request_stop();
        }
    };
    run({"a.txt", "b.txt", "c.txt"}, jobContext);

    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].succeeded());
    EXPECT_EQ(reports[1].outcome.end, RunEnd::cancelled);
    EXPECT_EQ(reports[1].outcome.error, cancelText);
    EXPECT_TRUE(fs::exists(path("a.txt.qvl")));
    EXPECT_THAT(listFolder(scratch.path()),
                ::testing::UnorderedElementsAre("a.txt", "b.txt", "c.txt", "a.txt.qvl", "a_key.txt",
                                                "log.txt"));
    EXPECT_THAT(readFile(path("log.txt")), HasSubstr(cancelText));
}

#ifndef _WIN32
// Sets the soft limit of open files while it lives.
class OpenFileLimit {
  public:
    explicit OpenFileLimit(rlim_t files) {
        getrlimit(RLIMIT_NOFILE, &before_);
        rlimit lower = before_;
        lower.rlim_cur = files;
        setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &before_); }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

  private:
    rlimit before_{};
};

// The log cannot take a group's records (a file-size limit stands for a full disk): each
// file is in place with its key and says that its record is missing, and the log gains
// nothing, not even a record cut short.
TEST_F(BatchTest, RecordsTheLogCannotTakeAreReportedForEachFile) {
    writeFile(path("a.txt"), "a");
    writeFile(path("b.txt"), "b");
    const std::string logBefore(4096, '.');
    writeFile(path("log.txt"), logBefore);
    const std::string report = testing::runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        // Room for one record, which a job finds before placing, but not for the group's two.
        const std::size_t record =
            renderRecord(runSuccessRecord("2024-01-31 09:15:00", path("a.txt"))).size();
        const rlim_t size = logBefore.size() + 2 * record - 1;
        const rlimit limit{size, size};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return std::string("setrlimit failed");
        }
        run({"a.txt", "b.txt"}, context());
        std::string text;
        for (const FileReport& each : reports) {
            const bool missing = each.outcome.end == RunEnd::failedAfterPlacing &&
                                 each.outcome.error.find("File too large") != std::string::npos;
            text += (missing ? "record missing, key " : "unexpected: " + each.outcome.error) +
                    each.timeKey + "\n";
        }
        return text;
    });

    const std::string line = std::string("record missing, key ") + fixedTimeKey + "\n";
    EXPECT_EQ(report, line + line);
    EXPECT_EQ(readFile(path("a.txt.qvl")), referenceTransform("a", fixedTimeKey));
    EXPECT_EQ(readFile(path("b_key.txt")), fixedTimeKey);
    EXPECT_EQ(readFile(path("log.txt")), logBefore);
}

// More files than one group holds, where few files may be open: every one is done, in
// groups small enough for the limit.
TEST_F(BatchTest, ManyFilesAreCommittedInGroupsThatFitTheLimit) {
    const OpenFileLimit limit(100);
    const std::size_t group = Batch::groupLimit();
    ASSERT_LT(group, 50u);
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < 2 * group + 1; ++i) {
        inputs.push_back("f" + std::to_string(i));
        writeFile(path(inputs.back()), inputs.back());
    }
    run(inputs, context());

    ASSERT_EQ(reports.size(), inputs.size());
    for (const FileReport& report : reports) {
        ASSERT_TRUE(report.succeeded()) << report.input << ": " << report.failure;
    }
    EXPECT_EQ(readFile(path(inputs.back() + ".qvl")),
              referenceTransform(inputs.back(), fixedTimeKey));
    EXPECT_EQ(stepsOf(Step::flushAll), 2u);  // the last group is a single file
    EXPECT_EQ(stepsOf(Step::flushFolder), 6u);
}
#endif

// A folder stands for its regular files and those below it, never through a link, without
// the log and the key files of the .qvl files beside them.
TEST_F(BatchTest, AFolderStandsForItsFiles) {
    fs::create_directories(path("top/sub"));
    for (const char* name : {"top/b.txt", "top/a.txt.qvl", "top/a_key.txt", "top/z_key.txt",
                             "top/log.txt", "top/sub/c.txt", "elsewhere.txt"}) {
        writeFile(path(name), "x");
    }
#ifndef _WIN32
    // Windows lets only some users make links.
    fs::create_symlink(path("elsewhere.txt"), path("top/link.txt"));
    fs::create_directory_symlink(scratch.path(), path("top/loop"));
#endif
    std::vector<std::string> found;
    std::vector<std::string> unlisted;
    forEachFileIn(
        path("top"), [&](const std::string& file) { found.push_back(file); },
        [&](const std::string&, const JobFailure& failure) { unlisted.push_back(failure.what()); });
    // Joined as the system writes paths: C:\\...\\top\\sub\\c.txt on Windows.
    const std::string separator(1, folderSeparator());
    const std::string top = path("top") + separator;
    EXPECT_THAT(found, ElementsAre(top + "a.txt.qvl", top + "b.txt", top + "z_key.txt",
                                   top + "sub" + separator + "c.txt"));
    EXPECT_THAT(unlisted, ::testing::IsEmpty());

    forEachFileIn(
        path("none"), [&](const std::string& file) { found.push_back(file); },
        [&](const std::string&, const JobFailure& failure) { unlisted.push_back(failure.what()); });
    EXPECT_THAT(unlisted, ElementsAre(HasSubstr("cannot list " + path("none"))));
}

#ifndef _WIN32
// A folder swapped for a link to another one while the walk is in the folder above is
// refused, not followed: the walk opens each folder through its parent.
TEST_F(BatchTest, AWalkNeverFollowsAFolderSwappedForALink) {
    fs::create_directories(path("top/sub"));
    fs::create_directories(path("victim"));
    writeFile(path("top/a.txt"), "x");
    writeFile(path("top/sub/b.txt"), "x");
    writeFile(path("victim/secret.txt"), "x");
    std::vector<std::string> found;
    std::vector<std::string> unlisted;
    forEachFileIn(
        path("top"),
        [&](const std::string& file) {
            found.push_back(file);
            if (file == path("top/a.txt")) {
                fs::rename(path("top/sub"), path("top/sub.old"));
                fs::create_directory_symlink("../victim", path("top/sub"));
            }
        },
        [&](const std::string&, const JobFailure& failure) { unlisted.push_back(failure.what()); });
    EXPECT_THAT(found, ElementsAre(path("top/a.txt")));
    EXPECT_THAT(unlisted, ElementsAre(HasSubstr("cannot list " + path("top/sub"))));
}

// Swapped once its files are being taken, before its group opens or after, the folder's jobs
// from then on are refused: nothing is read from the link's target or written into it.
TEST_F(BatchTest, AFolderSwappedWhileItsFilesAreTakenIsRefused) {
    for (const char* swappedBefore : {"b.txt", "c.txt"}) {
        const testing::ScratchDir round;
        const auto at = [&](const std::string& name) { return (round.path() / name).string(); };
        fs::create_directories(at("top/sub"));
        fs::create_directories(at("victim"));
        for (const char* name :
             {"top/sub/b.txt", "top/sub/c.txt", "victim/b.txt", "victim/c.txt"}) {
            writeFile(at(name), name);
        }
        reports.clear();
        {
            Batch batch(context(), [this](const FileReport& report) { reports.push_back(report); });
            forEachFileIn(
                at("top"),
                [&](const std::string& file) {
                    if (file == at("top/sub/") + swappedBefore) {
                        fs::rename(at("top/sub"), at("top/sub.old"));
                        fs::create_directory_symlink("../victim", at("top/sub"));
                    }
                    batch.add(file);
                },
                [](const std::string&, const JobFailure&) {});
        }
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].succeeded(), swappedBefore == std::string("c.txt")) << swappedBefore;
        EXPECT_THAT(reports[1].failure, HasSubstr("was replaced")) << swappedBefore;
        EXPECT_EQ(listFolder(at("victim")), (std::set<std::string>{"b.txt", "c.txt"}))
            << swappedBefore;
    }
}

// A walk's jobs do not look up the names that its listing shows free: a name that two of its
// files would give a file, as a shared key file, is still looked up and asked about; a free
// name that a file has taken since the listing is never replaced, and only its job fails.
TEST_F(BatchTest, AWalkTrustsItsListingOnlyForNamesOneOfItsFilesTakes) {
    for (const char* name : {"a.md", "a.txt", "b.txt", "c.txt"}) {
        writeFile(path(name), name);
    }
    {
        Batch batch(askingContext([](const std::string&) { return false; }),
                    [this](const FileReport& report) { reports.push_back(report); });
        forEachFileIn(
            scratch.path().string(),
            [&](const std::string& file) {
                if (file == path("c.txt")) {
                    writeFile(path("c_key.txt"), "another program's");
                }
                batch.add(file);
            },
            [](const std::string&, const JobFailure&) {});
        // Joins the walk's last group once the listing is gone.
        writeFile(path("d.txt"), "d.txt");
        batch.add(path("d.txt"));
    }
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_TRUE(reports[4].succeeded()) << reports[4].failure;
    EXPECT_TRUE(reports[0].succeeded()) << reports[0].failure;
    EXPECT_EQ(reports[1].outcome.end, RunEnd::cancelled);
    EXPECT_THAT(asked, ElementsAre(path("a_key.txt")));
    EXPECT_TRUE(reports[2].succeeded()) << reports[2].failure;
    EXPECT_EQ(reports[3].outcome.end, RunEnd::failed);
    EXPECT_THAT(reports[3].outcome.error, HasSubstr("c_key.txt"));
    EXPECT_EQ(readFile(path("c_key.txt")), "another program's");
    EXPECT_FALSE(fs::exists(path("c.txt.qvl")));
}

// Names the batch gave files after the listing, for a file it was given apart from the walk,
// are looked up as any other: the listing no longer tells that they are free.
TEST_F(BatchTest, NamesTakenSinceTheListingForOtherFilesAreLookedUp) {
    writeFile(path("a.txt"), "a");
    writeFile(path("z.txt"), "z");
    {
        Batch batch(context(), [this](const FileReport& report) { reports.push_back(report); });
        batch.add(path("z.txt"));
        forEachFileIn(
            scratch.path().string(), [&](const std::string& file) { batch.add(file); },
            [](const std::string&, const JobFailure&) {});
    }
    ASSERT_EQ(reports.size(), 3u);
    for (const FileReport& report : reports) {
        EXPECT_TRUE(report.succeeded())
            << report.input << ": " << report.failure << report.outcome.error;
    }
    EXPECT_EQ(readFile(path("z_key.txt")), fixedTimeKey);
}
#endif

}  // namespace
}  // namespace vesquin

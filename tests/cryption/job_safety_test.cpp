// What a job leaves on disk when something goes wrong at each point of its life: the
// input unchanged; the output path as it was, or the new output together with its key;
// nothing beside them; the log's last record whole. Each job runs in a child process, so
// that a file-size limit can fill the "disk" without root, a kill can cut a run short, and
// a test run as root can give it up where a permission is what fails the job.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "cryption.h"
#include "support/child_process.h"
#include "support/file_modes.h"
#include "support/recording_files.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using testing::fixedClock;
using testing::fixedLogTime;
using testing::fixedTimeKey;
using ::testing::HasSubstr;
using testing::listFolder;
using testing::modeOf;
using testing::readFile;
using testing::referenceTransform;
using ::testing::StartsWith;
using testing::UmaskGuard;
using testing::writeFile;

constexpr std::size_t smallBlock = 1031;

std::string sampleContent() {
    std::string content(3 * smallBlock + 100, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    return content;
}

enum class Ends {
    jobFailure,        // thrown before the output was put in place
    writeError,        // recorded; the output path as it was
    written,           // output and key in place
    failedAfterWrite,  // output and key reached the user, then a step failed
    killed,            // the process died in the middle of the run
};

enum class Output { earlier, absent, fresh };

struct Scene {
    const testing::ScratchDir& scratch;
    JobContext& context;
    std::string path(std::string_view name) const { return scratch.file(name); }
};

struct Fault {
    const char* name;
    std::string input;  // a name ending in ".qvl" is decrypted
    std::function<void(const Scene&)> arrange;
    Ends ends;
    Output output;
    bool recorded = false;              // the log gains a whole run record
    mode_t outputMode = 0;              // checked unless 0
    rlim_t fileSizeLimit = 0;           // RLIMIT_FSIZE of the child unless 0
    std::string mentions{};             // in the failure's text
    bool unprivileged = false;          // run as an ordinary user: root may write what it forbids
    const char* faultLeaves = nullptr;  // a name that the fault itself makes
    mode_t umask = 022;                 // the job's umask
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

class JobFaultTest : public ::testing::TestWithParam<Fault> {
  protected:
    std::string path(std::string_view name) const { return scratch.file(name); }

    // The job as the window runs it, reported as one line of text.
    std::string runInChild(const std::string& input, const JobContext& context,
                           rlim_t fileSizeLimit, bool unprivileged) {
        const auto job = [&]() -> std::string {
            if (fileSizeLimit != 0) {
                // Past the limit a write fails with EFBIG instead of killing the process.
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                    return "setrlimit failed";
                }
            }
            try {
                CryptionAction job(input, isEncryptedPath(input) ? fixedTimeKey : "", context);
                const RunOutcome outcome = job.cryption();
                if (!outcome.placed()) {
                    return "not written: " + outcome.error;
                }
                const std::string key = isEncryptedPath(input) ? "" : job.put_key();
                if (outcome.end == RunEnd::failedAfterPlacing) {
                    return "failed after write: " + outcome.error + " key " + key;
                }
                return "written key " + key;
            } catch (const JobFailure& failure) {
                return std::string("job failure: ") + failure.what();
            }
        };
        return unprivileged ? testing::runAsUnprivileged(scratch.path(), job)
                            : testing::runInChild(job);
    }

    testing::ScratchDir scratch;
    std::ostringstream trace;
};

TEST_P(JobFaultTest, LeavesTheDiskSafe) {
    const Fault& fault = GetParam();
    const UmaskGuard umask(fault.umask);
    const std::string content = sampleContent();
    const bool decrypting = isEncryptedPath(fault.input);
    const std::string input = path(fault.input);
    const std::string output = outputPathFor(input);
    const std::string keyFile = keyFilePathFor(input);
    writeFile(input, decrypting ? referenceTransform(content, fixedTimeKey) : content);
    const std::string inputBefore = readFile(input);
    if (fault.output == Output::earlier) {
        writeFile(output, "earlier output");
        if (!decrypting) {
            writeFile(keyFile, "earlier key");
        }
    }
    JobContext context{.clock = fixedClock(), .trace = &trace, .blockSize = smallBlock};
    fault.arrange(Scene{scratch, context});
    const bool logWasFile = fs::is_regular_file(path("log.txt"));
    const std::string logBefore = logWasFile ? readFile(path("log.txt")) : "";
    std::set<std::string> namesBefore = listFolder(scratch.path());

    const std::string report = runInChild(input, context, fault.fileSizeLimit, fault.unprivileged);
    if (report.starts_with(testing::noUnprivilegedIdentity)) {
        GTEST_SKIP() << report;
    }

    EXPECT_EQ(readFile(input), inputBefore) << "the input never changes";
    const char* expectedStart = "";
    switch (fault.ends) {
        case Ends::jobFailure:
            expectedStart = "job failure: ";
            break;
        case Ends::writeError:
            expectedStart = "not written: ";
            break;
        case Ends::written:
            expectedStart = "written key ";
            break;
        case Ends::failedAfterWrite:
            expectedStart = "failed after write: ";
            break;
        case Ends::killed:
            expectedStart = "the child died of signal 9";
            break;
    }
    EXPECT_THAT(report, StartsWith(expectedStart));
    EXPECT_THAT(report, HasSubstr(fault.mentions));
    const bool placed = fault.ends == Ends::written || fault.ends == Ends::failedAfterWrite;
    if (placed && !decrypting) {
        EXPECT_THAT(report, EndsWith(std::string(" key ") + fixedTimeKey)) << "the key is shown";
    }

    // What stays at the output path and beside it.
    std::set<std::string> expectedNames = namesBefore;
    if (placed) {
        EXPECT_EQ(readFile(output),
                  decrypting ? content : referenceTransform(content, fixedTimeKey));
        expectedNames.insert(fs::path(output).filename().string());
        if (!decrypting) {
            EXPECT_EQ(readFile(keyFile), fixedTimeKey) << "the output is saved with its key";
            EXPECT_EQ(modeOf(keyFile), 0600);
            expectedNames.insert(fs::path(keyFile).filename().string());
        }
        if (fault.outputMode != 0) {
            EXPECT_EQ(modeOf(output), fault.outputMode);
        }
    } else if (fault.output == Output::earlier) {
        EXPECT_EQ(readFile(output), "earlier output");
        if (fs::is_regular_file(keyFile)) {
            EXPECT_EQ(readFile(keyFile), "earlier key");
        }
    }
    // Only a job that fails before its output is put in place may leave "log.txt" absent.
    if (fault.recorded || (fault.ends != Ends::jobFailure && !logWasFile)) {
        expectedNames.insert("log.txt");
    }
    if (fault.faultLeaves) {
        expectedNames.insert(fault.faultLeaves);
    }
    EXPECT_EQ(listFolder(scratch.path()), expectedNames) << "nothing is left beside them";

    // The log gains one whole record, or nothing at all.
    if (!fs::is_regular_file(path("log.txt"))) {
        return;
    }
    const std::string log = readFile(path("log.txt"));
    ASSERT_TRUE(log.starts_with(logBefore)) << log;
    const std::string added = log.substr(logBefore.size());
    if (fault.recorded) {
        // An error text that names a file holds apostrophes: then the item is in double quotes.
        EXPECT_TRUE((added.starts_with("['log:") || added.starts_with("[\"log:")) &&
                    added.ends_with("', 'action:" + input + "']"))
            << added;
    } else {
        EXPECT_EQ(added, "") << "a record is whole or not there";
    }
}

// A drop box: its user may add files to the folder but not list it, and so cannot open the
// folder to flush it. The files' file system is flushed instead, the trace says so, and
// the job is a success.
TEST(DropBoxFolder, TakesAJobWhole) {
    const testing::ScratchDir scratch;
    const std::string input = scratch.file("a.txt");
    writeFile(input, sampleContent());
    const std::string report = testing::runAsUnprivileged(scratch.path(), [&]() -> std::string {
        fs::permissions(scratch.path(), fs::perms(0333));
        std::ostringstream trace;
        testing::RecordingFiles files;
        CryptionAction job(input, "", {.clock = fixedClock(), .trace = &trace, .files = &files});
        const RunOutcome outcome = job.cryption();
        const std::string key = job.put_key();
        int folderFlushes = 0;
        int fileSystemFlushes = 0;
        for (const testing::Step& step : files.steps) {
            folderFlushes += step.kind == testing::Step::flushFolder;
            fileSystemFlushes += step.kind == testing::Step::flushAll;
        }
        return (outcome.placed() ? "written key " + key + outcome.error
                                 : "not written: " + outcome.error) +
               "; " + std::to_string(folderFlushes) + " folder and " +
               std::to_string(fileSystemFlushes) + " file system flushes; " + trace.str();
    });
    fs::permissions(scratch.path(), fs::perms(0755));
    if (report.starts_with(testing::noUnprivilegedIdentity)) {
        GTEST_SKIP() << report;
    }

    EXPECT_THAT(report, StartsWith(std::string("written key ") + fixedTimeKey +
                                   "; 0 folder and 2 file system flushes; "));
    EXPECT_THAT(report, HasSubstr("its whole file system is flushed instead"));
    EXPECT_EQ(readFile(scratch.file("a.txt.qvl")),
              referenceTransform(sampleContent(), fixedTimeKey));
    EXPECT_EQ(listFolder(scratch.path()),
              (std::set<std::string>{"a.txt", "a.txt.qvl", "a_key.txt", "log.txt"}));
}

// Who may read an output through its group: the input's group members, never those of the
// folder's group or of the user's own. Making files of other groups needs root.
struct GroupCase {
    const char* name;
    std::string input;   // a name ending in ".qvl" is decrypted
    gid_t inputGroup;    // of an input with mode 0640
    gid_t earlierGroup;  // of an earlier output with mode 0640, none when 0
    bool unprivileged;   // the job's user may not give a file the input's group
    gid_t outputGroup;   // expected
    mode_t outputMode;   // expected
};

void PrintTo(const GroupCase& row, std::ostream* out) {
    *out << row.name;
}

class OutputGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(OutputGroupTest, IsNoWiderThanTheInputs) {
    const GroupCase& row = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of other groups need root";
    }
    const testing::ScratchDir scratch;
    const bool decrypting = isEncryptedPath(row.input);
    const std::string input = scratch.file(row.input);
    const std::string output = outputPathFor(input);
    writeFile(input,
              decrypting ? referenceTransform(sampleContent(), fixedTimeKey) : sampleContent());
    fs::permissions(input, fs::perms(0640));
    if (row.earlierGroup != 0) {
        writeFile(output, "earlier output");
        fs::permissions(output, fs::perms(0640));
        ASSERT_EQ(::chown(output.c_str(), 0, row.earlierGroup), 0);
    }
    std::ostringstream trace;
    const auto job = [&]() -> std::string {
        CryptionAction action(input, decrypting ? fixedTimeKey : "",
                              {.clock = fixedClock(), .trace = &trace});
        return action.cryption().placed() ? "placed" : "not placed";
    };
    const std::string report = testing::runInChild([&]() -> std::string {
        if (!row.unprivileged) {
            return ::chown(input.c_str(), 0, row.inputGroup) == 0 ? job() : "chown failed";
        }
        if (std::string failure = testing::giveToUnprivileged(scratch.path()); !failure.empty()) {
            return failure;
        }
        if (::chown(input.c_str(), testing::unprivilegedId, row.inputGroup) != 0) {
            return "chown failed";
        }
        if (std::string failure = testing::dropRoot(); !failure.empty()) {
            return failure;
        }
        return job();
    });
    if (report.starts_with(testing::noUnprivilegedIdentity)) {
        GTEST_SKIP() << report;
    }
    ASSERT_EQ(report, "placed");
    struct stat status {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, row.outputGroup);
    EXPECT_EQ(status.st_mode & 07777, row.outputMode);
}

constexpr gid_t inputGroup = 3000;

INSTANTIATE_TEST_SUITE_P(
    Groups, OutputGroupTest,
    ::testing::Values(GroupCase{"NewOutputTakesTheInputsGroup", "g.txt", inputGroup, 0, false,
                                inputGroup, 0640},
                      GroupCase{"DecryptedFileTakesTheInputsGroup", "g.txt.qvl", inputGroup, 0,
                                false, inputGroup, 0640},
                      GroupCase{"ReplacedFileOfAnotherGroupGetsNoGroupAccess", "g.txt", inputGroup,
                                inputGroup + 1, false, inputGroup, 0600},
                      GroupCase{"GroupTheUserCannotGiveGetsNoGroupAccess", "g.txt", inputGroup, 0,
                                true, testing::unprivilegedId, 0600}),
    ::testing::PrintToStringParamName());

const std::string longName(250, 'n');

// A key file that appears as a folder while the output is being written cannot be put in
// place, and then neither is the output; a kill in the middle of the output leaves nothing
// behind.
INSTANTIATE_TEST_SUITE_P(
    Faults, JobFaultTest,
    ::testing::Values(
        Fault{.name = "SetUserIdTargetIsNotCopied",
              .input = "a.txt.qvl",
              .arrange =
                  [](const Scene& scene) {
                      writeFile(scene.path("a.txt"), "a setuid file that another user chose");
                      fs::permissions(scene.path("a.txt"), fs::perms(04755));
                  },
              .ends = Ends::written,
              .output = Output::absent,
              .recorded = true,
              .outputMode = 0644},
        Fault{.name = "PrivateInputGivesAPrivateOutput",
              .input = "a.txt",
              .arrange =
                  [](const Scene& scene) { fs::permissions(scene.path("a.txt"), fs::perms(0600)); },
              .ends = Ends::written,
              .output = Output::absent,
              .recorded = true,
              .outputMode = 0600},
        Fault{.name = "ReplacedFileTakesTheNarrowerAccess",
              .input = "a.txt",
              .arrange =
                  [](const Scene& scene) {
                      fs::permissions(scene.path("a.txt"), fs::perms(0640));
                      fs::permissions(scene.path("a.txt.qvl"), fs::perms(0604));
                  },
              .ends = Ends::written,
              .output = Output::earlier,
              .recorded = true,
              .outputMode = 0600},
        Fault{.name = "ReplacedFileKeepsTheUmask",
              .input = "a.txt",
              .arrange =
                  [](const Scene& scene) {
                      fs::permissions(scene.path("a.txt"), fs::perms(0644));
                      fs::permissions(scene.path("a.txt.qvl"), fs::perms(0666));
                  },
              .ends = Ends::written,
              .output = Output::earlier,
              .recorded = true,
              .outputMode = 0600,
              .umask = 077},
        Fault{.name = "LogIsAFolder",
              .input = "a.txt",
              .arrange = [](const Scene& scene) { fs::create_directory(scene.path("log.txt")); },
              .ends = Ends::jobFailure,
              .output = Output::earlier,
              .mentions = "log.txt"},
        Fault{.name = "LogIsAFifo",
              .input = "a.txt",
              .arrange =
                  [](const Scene& scene) {
                      ASSERT_EQ(::mkfifo(scene.path("log.txt").c_str(), 0600), 0);
                  },
              .ends = Ends::jobFailure,
              .output = Output::earlier,
              .mentions = "No such device or address"},
        Fault{.name = "KeyFileNameTooLong",
              .input = longName,
              .arrange = [](const Scene&) {},
              .ends = Ends::jobFailure,
              .output = Output::absent,
              .mentions = "File name too long"},
        Fault{.name = "OutputNameTooLong",
              .input = "n." + longName + "n",
              .arrange = [](const Scene&) {},
              .ends = Ends::jobFailure,
              .output = Output::absent,
              .mentions = "cannot create"},
        Fault{.name = "KeyFileIsAFolder",
              .input = "a.txt",
              .arrange =
                  [](const Scene& scene) {
                      fs::remove(scene.path("a_key.txt"));
                      fs::create_directory(scene.path("a_key.txt"));
                  },
              .ends = Ends::jobFailure,
              .output = Output::earlier,
              .mentions = "a_key.txt"},
        Fault{.name = "KeyFileReadOnly",
              .input = "a.txt",
              .arrange =
                  [](const Scene& scene) {
                      fs::permissions(scene.path("a_key.txt"), fs::perms(0400));
                  },
              .ends = Ends::jobFailure,
              .output = Output::earlier,
              .mentions = "Permission denied",
              .unprivileged = true},
        Fault{
            .name = "FolderNotWritable",
            .input = "a.txt",
            .arrange =
                [](const Scene& scene) { fs::permissions(scene.scratch.path(), fs::perms(0555)); },
            .ends = Ends::jobFailure,
            .output = Output::earlier,
            .mentions = "Permission denied",
            .unprivileged = true},
        Fault{.name = "WorkingFolderNotWritable",
              .input = "a.txt",
              .arrange =
                  [](const Scene& scene) {
                      fs::create_directory(scene.path("elsewhere"));
                      fs::permissions(scene.path("elsewhere"), fs::perms(0555));
                      fs::current_path(scene.path("elsewhere"));
                  },
              .ends = Ends::jobFailure,
              .output = Output::earlier,
              .mentions = "log.txt: Permission denied",
              .unprivileged = true},
        Fault{.name = "DiskFillsWhileTheOutputIsWritten",
              .input = "a.txt",
              .arrange = [](const Scene&) {},
              .ends = Ends::writeError,
              .output = Output::earlier,
              .recorded = true,
              .fileSizeLimit = 2 * smallBlock,
              .mentions = "[Errno 27] File too large"},
        // Found before anything is put in place.
        Fault{.name = "LogIsAtTheFileSizeLimit",
              .input = "a.txt",
              .arrange =
                  [](const Scene& scene) {
                      writeFile(scene.path("log.txt"), "['" + std::string(16'000, 'r') + "']");
                  },
              .ends = Ends::jobFailure,
              .output = Output::earlier,
              .fileSizeLimit = 16'020,
              .mentions = "File too large"},
        // The limit falls while the job writes, after the log was found to have room.
        Fault{.name = "DiskFillsWhileTheRecordIsAppended",
              .input = "a.txt",
              .arrange =
                  [](const Scene& scene) {
                      writeFile(scene.path("log.txt"), "['" + std::string(16'000, 'r') + "']");
                      scene.context.progress = [](std::uint64_t, std::uint64_t) {
                          std::signal(SIGXFSZ, SIG_IGN);
                          const rlimit limit{16'020, 16'020};
                          ::setrlimit(RLIMIT_FSIZE, &limit);
                      };
                  },
              .ends = Ends::failedAfterWrite,
              .output = Output::earlier,
              .mentions = "File too large"},
        Fault{.name = "KeyFileCannotBePutInPlace",
              .input = "a.txt",
              .arrange =
                  [](const Scene& scene) {
                      fs::remove(scene.path("a_key.txt"));
                      scene.context.progress = [folder = scene.path("a_key.txt")](std::uint64_t,
                                                                                  std::uint64_t) {
                          fs::create_directory(folder);
                      };
                  },
              .ends = Ends::writeError,
              .output = Output::earlier,
              .recorded = true,
              .mentions = "[Errno 21] Is a directory: '",
              .faultLeaves = "a_key.txt"},
        Fault{.name = "KilledWhileWriting",
              .input = "a.txt",
              .arrange =
                  [](const Scene& scene) {
                      scene.context.progress = [](std::uint64_t, std::uint64_t) {
                          std::raise(SIGKILL);
                      };
                  },
              .ends = Ends::killed,
              .output = Output::earlier}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace vesquin

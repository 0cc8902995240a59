// The two questions a job asks before it destroys something: a decryption before it
// replaces a file of different content, an encryption before it replaces the key file of
// another ".qvl" file.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "cryption.h"
#include "cryption/paths.h"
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

constexpr std::size_t smallBlock = 1031;
const std::string cancelText = "[Errno " + std::to_string(ECANCELED) + "] Operation canceled";

std::string plainContent() {
    std::string content(3 * smallBlock + 100, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    return content;
}

class JobQuestionTest : public ::testing::Test {
  protected:
    std::string path(std::string_view name) const { return scratch.file(name); }

    JobContext context(std::tm time = testing::fixedTime()) {
        return {.clock = fixedClock(time), .trace = &trace, .blockSize = smallBlock};
    }

    static std::string cancelRecord(const std::string& input,
                                    const std::string& time = fixedLogTime) {
        const std::string quoted = testing::quotedPath(input);
        return "['log:" + cancelText + "', \"desc: open '" + quoted + "' error!\", 'time:" + time +
               "', 'action:" + quoted + "']";
    }

    testing::ScratchDir scratch;
    std::ostringstream trace;
};

struct ReplaceCase {
    const char* name;
    std::optional<std::string> existing;  // at the output path; none: no file there
    bool asked;
};

void PrintTo(const ReplaceCase& row, std::ostream* out) {
    *out << row.name;
}

class ReplaceQuestionTest : public JobQuestionTest,
                            public ::testing::WithParamInterface<ReplaceCase> {};

// Asked only after the whole output is written, with the existing file still in place;
// either answer leaves the output path whole: the new file, or the existing one.
TEST_P(ReplaceQuestionTest, AsksOnlyWhenTheContentDiffers) {
    const ReplaceCase& row = GetParam();
    const std::string content = plainContent();
    const std::string input = path("a.txt.qvl");
    const std::string output = path("a.txt");
    writeFile(input, referenceTransform(content, fixedTimeKey));
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "replace" : "keep");
        fs::remove(output);
        if (row.existing) {
            writeFile(output, *row.existing);
        }
        fs::remove(path("log.txt"));
        std::vector<std::string> asked;
        JobContext asking = context();
        asking.confirmReplace = [&](const std::string& file) {
            asked.push_back(file);
            EXPECT_EQ(readFile(output), *row.existing) << "asked before anything is replaced";
            return answer;
        };

        CryptionAction job(input, fixedTimeKey, asking);
        const RunOutcome outcome = job.cryption();

        EXPECT_EQ(asked, row.asked ? std::vector<std::string>{output} : std::vector<std::string>{});
        const bool kept = row.asked && !answer;
        EXPECT_EQ((outcome.end == RunEnd::written), !kept);
        EXPECT_EQ((outcome.end == RunEnd::cancelled), kept);
        EXPECT_EQ(readFile(output), kept ? *row.existing : content);
        EXPECT_EQ(readFile(input), referenceTransform(content, fixedTimeKey));
        EXPECT_EQ(listFolder(scratch.path()),
                  (std::set<std::string>{"a.txt", "a.txt.qvl", "log.txt"}));
        if (kept) {
            EXPECT_EQ(outcome.error, cancelText);
            EXPECT_EQ(readFile(path("log.txt")), cancelRecord(input));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Existing, ReplaceQuestionTest,
    ::testing::Values(ReplaceCase{"NoFile", std::nullopt, false},
                      ReplaceCase{"SameContent", plainContent(), false},
                      ReplaceCase{"DiffersInTheFirstByte", "X" + plainContent().substr(1), true},
                      ReplaceCase{
                          "DiffersInTheLastBlock",
                          plainContent().substr(0, 3100) + "X" + plainContent().substr(3101), true},
                      ReplaceCase{"Shorter", plainContent().substr(0, 2 * smallBlock), true},
                      ReplaceCase{"Longer", plainContent() + "X", true},
                      ReplaceCase{"Empty", "", true}),
    ::testing::PrintToStringParamName());

// The last stop check comes after the question, right before the output is placed: a stop
// that arrives once every block is written (the user closed the window while the output was
// flushed or the question was open) still leaves the output path as it was.
TEST_F(JobQuestionTest, AStopAfterTheLastBlockStillCancels) {
    const std::string content = plainContent();
    const std::string input = path("a.txt.qvl");
    const std::string output = path("a.txt");
    writeFile(input, referenceTransform(content, fixedTimeKey));
    writeFile(output, "another file");
    std::stop_source stop;
    JobContext asking = context();
    asking.stop = stop.get_token();
    asking.confirmReplace = [&](const std::string&) {
        stop.request_stop();
        return true;
    };

    CryptionAction job(input, fixedTimeKey, asking);
    const RunOutcome outcome = job.cryption();

    EXPECT_EQ(outcome.end, RunEnd::cancelled);
    EXPECT_FALSE(outcome.placed());
    EXPECT_EQ(readFile(output), "another file");
    EXPECT_EQ(readFile(path("log.txt")), cancelRecord(input));
    EXPECT_EQ(listFolder(scratch.path()), (std::set<std::string>{"a.txt", "a.txt.qvl", "log.txt"}));
}

// hello.txt.qvl's key is in hello_key.txt; encrypting hello.md later would replace it.
TEST_F(JobQuestionTest, AsksBeforeReplacingTheKeyOfAnotherFile) {
    const std::tm later = testing::fixedTime(2024, 2, 1, 8, 0, 0);
    writeFile(path("hello.txt"), "text");
    writeFile(path("hello.md"), "markdown");
    {
        CryptionAction first(path("hello.txt"), "", context());
        ASSERT_EQ(first.cryption().end, RunEnd::written);
        ASSERT_EQ(first.put_key(), fixedTimeKey);
    }
    const auto encryptAskingAt = [&](const std::string& input, std::tm time, bool answer) {
        std::vector<std::string> asked;
        JobContext asking = context(time);
        asking.confirmKeyReplace = [&](const std::string& keyFile) {
            asked.push_back(keyFile);
            return answer;
        };
        CryptionAction job(input, "", asking);
        const RunOutcome outcome = job.cryption();
        EXPECT_EQ(outcome.end == RunEnd::cancelled, outcome.end != RunEnd::written);
        if (outcome.end == RunEnd::written) {
            job.put_key();
        }
        return asked;
    };

    // The same second gives the same key: nothing is lost, so nothing is asked.
    EXPECT_TRUE(encryptAskingAt(path("hello.md"), testing::fixedTime(), false).empty());
    fs::remove(path("hello.md.qvl"));

    fs::remove(path("log.txt"));
    EXPECT_EQ(encryptAskingAt(path("hello.md"), later, false),
              std::vector<std::string>{path("hello_key.txt")});
    EXPECT_EQ(readFile(path("hello_key.txt")), fixedTimeKey) << "kept";
    EXPECT_EQ(readFile(path("log.txt")), cancelRecord(path("hello.md"), "2024-02-01 08:00:00"));
    EXPECT_EQ(listFolder(scratch.path()),
              (std::set<std::string>{"hello.txt", "hello.txt.qvl", "hello.md", "hello_key.txt",
                                     "log.txt"}))
        << "nothing written";

    EXPECT_EQ(encryptAskingAt(path("hello.md"), later, true),
              std::vector<std::string>{path("hello_key.txt")});
    EXPECT_EQ(readFile(path("hello_key.txt")), "20240201080000") << "replaced";

    // Re-encrypting hello.md replaces its own key; hello.txt.qvl's is gone already.
    fs::remove(path("hello.txt.qvl"));
    EXPECT_TRUE(encryptAskingAt(path("hello.md"), testing::fixedTime(), false).empty());
    EXPECT_EQ(readFile(path("hello_key.txt")), fixedTimeKey);
}

// Which key file a name reaches is the file system's answer: in a folder that ignores case
// (Windows, a case-folding folder elsewhere) Hello_key.txt is hello_key.txt.
TEST_F(JobQuestionTest, TheKeyFileIsTheOneTheFileSystemFinds) {
    writeFile(path("probe"), "");
    const bool ignoresCase = fs::exists(path("PROBE"));
    fs::remove(path("probe"));
    const struct {
        const char* earlier;
        const char* later;
        bool asks;
    } cases[] = {
        {"hello.txt", "Hello.md", ignoresCase},  // another file's key, spelt otherwise
        {"hello.txt", "hello.md", true},         // the same spelling
        {"hello.md", "Hello.md", false},         // its own earlier output's key, spelt otherwise
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.earlier) + " then " + row.later);
        for (const auto& entry : fs::directory_iterator(scratch.path())) {
            fs::remove(entry.path());
        }
        writeFile(path(row.earlier), "earlier");
        writeFile(path(row.later), "later");
        CryptionAction first(path(row.earlier), "", context());
        ASSERT_EQ(first.cryption().end, RunEnd::written);
        first.put_key();

        std::vector<std::string> asked;
        JobContext asking = context(testing::fixedTime(2024, 2, 1, 8, 0, 0));
        asking.confirmKeyReplace = [&](const std::string& keyFile) {
            asked.push_back(keyFile);
            return false;
        };
        CryptionAction later(path(row.later), "", asking);
        const RunEnd end = later.cryption().end;
        if (row.asks) {
            EXPECT_EQ(asked, std::vector<std::string>{keyFilePathFor(path(row.later))});
            EXPECT_EQ(end, RunEnd::cancelled);
            EXPECT_EQ(readFile(keyFilePathFor(path(row.earlier))), fixedTimeKey) << "kept";
        } else {
            EXPECT_TRUE(asked.empty());
            EXPECT_EQ(end, RunEnd::written);
        }
    }
}

}  // namespace
}  // namespace vesquin

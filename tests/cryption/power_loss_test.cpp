// A power cut at any moment of a job. The job runs for real through a file system that
// records every call that creates, writes, names and flushes its files; the record is then
// replayed, cut after each call, under the model of a disk that loses what was not made
// durable: a file's bytes not yet flushed may be lost, and each change of names (create,
// link, rename, unlink) not yet made durable by a flush of its folder may be lost on its
// own. Every state that could follow is checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cryption.h"
#include "cryption/batch.h"
#include "support/recording_files.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

using testing::fixedClock;
using testing::fixedTimeKey;
using testing::readFile;
using testing::RecordingFiles;
using testing::referenceTransform;
using testing::Step;
using testing::writeFile;

using Names = std::map<std::string, std::string>;  // name: content

// The disk of the model: what is durable, and what has happened since.
class Disk {
  public:
    explicit Disk(const Names& before) {
        for (const auto& [name, content] : before) {
            const int file = -static_cast<int>(files_.size()) - 1;
            files_[file] = {content, content};
            durable_[name] = file;
        }
        now_ = durable_;
    }

    void apply(const Step& step) {
        switch (step.kind) {
            case Step::create:
                files_[step.file] = {};
                if (!step.from.empty()) {
                    changeNames({.kind = Step::name, .file = step.file, .from = step.from});
                }
                break;
            case Step::write:
                files_[step.file].now += step.bytes;
                break;
            case Step::flushFile:
                files_[step.file].durable = files_[step.file].now;
                break;
            case Step::name:
            case Step::rename:
            case Step::exchange:
            case Step::link:
            case Step::remove:
                changeNames(step);
                break;
            case Step::flushAll:
                for (auto& [number, file] : files_) {
                    file.durable = file.now;
                }
                [[fallthrough]];
            case Step::flushFolder:
                durable_ = now_;
                pending_.clear();
                break;
        }
    }

    // Every state a power cut now could leave.
    std::vector<Names> afterPowerCut() const {
        std::vector<int> unflushed;
        for (const auto& [number, file] : files_) {
            if (file.durable != file.now) {
                unflushed.push_back(number);
            }
        }
        std::vector<Names> states;
        for (std::uint64_t kept = 0; kept < (std::uint64_t{1} << pending_.size()); ++kept) {
            std::map<std::string, int> names = durable_;
            for (std::size_t i = 0; i < pending_.size(); ++i) {
                if (kept & (std::uint64_t{1} << i)) {
                    applyName(names, pending_[i]);
                }
            }
            for (std::uint64_t written = 0; written < (std::uint64_t{1} << unflushed.size());
                 ++written) {
                Names state;
                for (const auto& [name, number] : names) {
                    const File& file = files_.at(number);
                    bool bytesKept = file.durable == file.now;
                    for (std::size_t i = 0; i < unflushed.size(); ++i) {
                        if (unflushed[i] == number) {
                            bytesKept = written & (std::uint64_t{1} << i);
                        }
                    }
                    state[name] = bytesKept ? file.now : file.durable;
                }
                states.push_back(std::move(state));
            }
        }
        return states;
    }

    Names now() const {
        Names state;
        for (const auto& [name, number] : now_) {
            state[name] = files_.at(number).now;
        }
        return state;
    }

  private:
    struct File {
        std::string durable = {};
        std::string now = {};
    };

    void changeNames(const Step& step) {
        applyName(now_, step);
        pending_.push_back(step);
    }

    // A change whose ground was lost with an earlier one is lost too.
    static void applyName(std::map<std::string, int>& names, const Step& step) {
        switch (step.kind) {
            case Step::name:
                names.emplace(step.from, step.file);
                break;
            case Step::rename:
                if (const auto from = names.find(step.from); from != names.end()) {
                    names[step.to] = from->second;
                    names.erase(step.from);
                }
                break;
            case Step::exchange:
                if (const auto first = names.find(step.from), second = names.find(step.to);
                    first != names.end() && second != names.end()) {
                    std::swap(first->second, second->second);
                }
                break;
            case Step::link:
                if (const auto from = names.find(step.from); from != names.end()) {
                    names.emplace(step.to, from->second);
                }
                break;
            case Step::remove:
                names.erase(step.from);
                break;
            default:
                break;
        }
    }

    std::map<int, File> files_;
    std::map<std::string, int> durable_;
    std::map<std::string, int> now_;
    std::vector<Step> pending_;
};

// One job of a recorded run: its files before, and what its output becomes.
struct Expected {
    std::string input;
    std::string output;
    std::string keyFile;  // empty for a decryption
    std::string newOutput;
    bool earlier;  // an earlier output, and on encryption an earlier key file
};

// Replays `steps` from `before`, cut after each one, and checks every state a power cut
// could leave, counting them in `states`.
void checkEveryCut(const Names& before, const std::vector<Step>& steps,
                   const std::vector<Expected>& jobs, bool unnamed, std::size_t& states) {
    Disk replay(before);
    for (std::size_t cut = 0; cut <= steps.size(); ++cut) {
        if (cut > 0) {
            replay.apply(steps[cut - 1]);
        }
        const bool finished = cut == steps.size();
        for (const Names& state : replay.afterPowerCut()) {
            ++states;
            const auto describe = [&] {
                std::string text = "cut after step " + std::to_string(cut) + " of " +
                                   std::to_string(steps.size()) + ":";
                for (const auto& [name, content] : state) {
                    text += " " + name + "='" + content + "'";
                }
                return text;
            };
            std::set<std::string> known;
            std::set<std::string> hidden;
            for (const auto& [name, content] : state) {
                if (name.starts_with(".")) {
                    hidden.insert(content);
                }
            }
            for (const Expected& job : jobs) {
                known.insert({job.input, job.output, job.keyFile});
                EXPECT_TRUE(state.contains(job.input) &&
                            state.at(job.input) == before.at(job.input))
                    << describe();
                const auto found = state.find(job.output);
                const bool isNew = found != state.end() && found->second == job.newOutput;
                const bool isOld =
                    before.contains(job.output)
                        ? found != state.end() && found->second == before.at(job.output)
                        : found == state.end();
                ASSERT_TRUE(isNew || isOld) << "the output is the old or the new; " << describe();
                if (isNew && !job.keyFile.empty()) {
                    ASSERT_TRUE(state.contains(job.keyFile) &&
                                state.at(job.keyFile) == fixedTimeKey)
                        << "a new output has its key; " << describe();
                }
                // An earlier output keeps its key: in the key file, or set aside beside it.
                if (isOld && job.earlier && !job.keyFile.empty()) {
                    const std::string& earlierKey = before.at(job.keyFile);
                    const auto key = state.find(job.keyFile);
                    ASSERT_TRUE((key != state.end() && key->second == earlierKey) ||
                                hidden.contains(earlierKey))
                        << "an earlier output has its key; " << describe();
                }
                if (finished) {
                    ASSERT_TRUE(isNew) << "a finished job is durable; " << describe();
                }
            }
            for (const auto& [name, content] : state) {
                if (known.contains(name)) {
                    continue;
                }
                // A hidden file is left only by a cut while files are placed: a new file
                // named but not yet moved, or an earlier one set aside. A named temporary
                // may be left whole or in part.
                bool cutPlacing = !unnamed;
                for (const Expected& job : jobs) {
                    cutPlacing |= content == job.newOutput ||
                                  (!job.keyFile.empty() && content == fixedTimeKey);
                    cutPlacing |= job.earlier &&
                                  (content == before.at(job.output) ||
                                   (!job.keyFile.empty() && content == before.at(job.keyFile)));
                }
                ASSERT_TRUE(name.starts_with(".") && cutPlacing && !finished)
                    << name << " is left; " << describe();
            }
        }
    }
}

// The record must be the job's own: the model's last state is the real folder.
void expectTheModelsFolder(const Names& before, const std::vector<Step>& steps,
                           const std::filesystem::path& folder) {
    Disk disk(before);
    for (const Step& step : steps) {
        disk.apply(step);
    }
    Names real;
    for (const std::string& name : testing::listFolder(folder)) {
        if (name != "log.txt") {
            real[name] = readFile(folder / name);
        }
    }
    EXPECT_EQ(disk.now(), real);
}

struct Case {
    const char* name;
    bool decrypting;
    bool earlier;          // an earlier output, and on encryption an earlier key file
    bool unnamed;          // unnamed temporary files, else named ones
    bool exchange = true;  // two names swapped in one step, else an earlier file linked aside
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class PowerLossTest : public ::testing::TestWithParam<Case> {};

TEST_P(PowerLossTest, LeavesTheOldFilesOrTheNewAtEveryCut) {
    const Case& c = GetParam();
    const testing::ScratchDir scratch;
    const std::string plain = "power lost at any moment, every byte kept";
    const std::string encrypted = referenceTransform(plain, fixedTimeKey);
    const Expected job{.input = c.decrypting ? "p.txt.qvl" : "p.txt",
                       .output = c.decrypting ? "p.txt" : "p.txt.qvl",
                       .keyFile = c.decrypting ? "" : "p_key.txt",
                       .newOutput = c.decrypting ? plain : encrypted,
                       .earlier = c.earlier};
    Names before{{job.input, c.decrypting ? encrypted : plain}};
    if (c.earlier) {
        before[job.output] = "earlier output";
        if (!c.decrypting) {
            before[job.keyFile] = "earlier key 14";
        }
    }
    for (const auto& [name, content] : before) {
        writeFile(scratch.path() / name, content);
    }

    RecordingFiles files(c.unnamed, c.exchange);
    std::ostringstream trace;
    JobContext context{.clock = fixedClock(), .trace = &trace, .files = &files};
    CryptionAction action(scratch.file(job.input), c.decrypting ? fixedTimeKey : "", context);
    ASSERT_EQ(action.cryption().end, RunEnd::written) << trace.str();
    const bool unnamedMade = std::ranges::any_of(files.steps, [](const Step& step) {
        return step.kind == Step::create && step.from.empty();
    });
    if (c.unnamed && !unnamedMade) {
        GTEST_SKIP() << "the temporary folder's file system has no unnamed files";
    }

    expectTheModelsFolder(before, files.steps, scratch.path());
    std::size_t states = 0;
    checkEveryCut(before, files.steps, {job}, c.unnamed, states);
    std::cout << "[ states   ] " << files.steps.size() + 1 << " cuts, " << states
              << " states checked\n";
}

// A batch's group: two encryptions, one of them replacing earlier files, and a decryption,
// put in place together.
TEST(PowerLossBatchTest, LeavesEachFileOldOrNewAtEveryCut) {
    for (const auto& [unnamed, exchange] : {std::pair{true, true}, std::pair{false, true},
                                            std::pair{true, false}, std::pair{false, false}}) {
        const testing::ScratchDir scratch;
        const std::string plain = "a batch cut at any moment";
        const std::string encrypted = referenceTransform(plain, fixedTimeKey);
        const std::vector<Expected> jobs{
            {"p.txt", "p.txt.qvl", "p_key.txt", encrypted, true},
            {"q.txt", "q.txt.qvl", "q_key.txt", encrypted, false},
            {"r.txt.qvl", "r.txt", "", plain, true},
        };
        const Names before{
            {"p.txt", plain}, {"p.txt.qvl", "earlier output"}, {"p_key.txt", "earlier key"},
            {"q.txt", plain}, {"r.txt.qvl", encrypted},        {"r.txt", "earlier plain"}};
        for (const auto& [name, content] : before) {
            writeFile(scratch.path() / name, content);
        }

        RecordingFiles files(unnamed, exchange);
        std::ostringstream trace;
        Batch batch(
            {.clock = fixedClock(), .trace = &trace, .files = &files},
            [](const FileReport& report) { ASSERT_TRUE(report.succeeded()) << report.input; });
        for (const Expected& job : jobs) {
            batch.add(scratch.file(job.input), fixedTimeKey);
        }
        batch.finish();
        const bool unnamedMade = std::ranges::any_of(files.steps, [](const Step& step) {
            return step.kind == Step::create && step.from.empty();
        });
        if (unnamed && !unnamedMade) {
            std::cout << "[ skipped  ] the temporary folder's file system has no unnamed files\n";
            continue;
        }

        expectTheModelsFolder(before, files.steps, scratch.path());
        std::size_t states = 0;
        checkEveryCut(before, files.steps, jobs, unnamed, states);
        std::cout << "[ states   ] " << files.steps.size() + 1 << " cuts, " << states
                  << " states checked\n";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, PowerLossTest,
    ::testing::Values(Case{"NewEncryption", false, false, true},
                      Case{"NewEncryptionNamed", false, false, false},
                      Case{"EncryptionReplacingOutputAndKey", false, true, true},
                      Case{"EncryptionReplacingOutputAndKeyNamed", false, true, false},
                      Case{"DecryptionReplacingAFile", true, true, true},
                      Case{"DecryptionReplacingAFileNamed", true, true, false},
                      Case{"EncryptionReplacingByLinks", false, true, true, false},
                      Case{"EncryptionReplacingByLinksNamed", false, true, false, false},
                      Case{"DecryptionReplacingByLinks", true, true, true, false}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace vesquin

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
#include <sstream>
#include <string>
#include <vector>

#include "main/cryption.h"
#include "tests/support/recording_files.h"
#include "tests/support/test_support.h"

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
                if (!step.from.empty())
                    changeNames({.kind = Step::name, .file = step.file, .from = step.from});
                break;
            case Step::write:
                files_[step.file].now += step.bytes;
                break;
            case Step::flushFile:
                files_[step.file].durable = files_[step.file].now;
                break;
            case Step::name:
            case Step::rename:
            case Step::remove:
                changeNames(step);
                break;
            case Step::flushAll:
                for (auto& [number, file] : files_)
                    file.durable = file.now;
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
        for (const auto& [number, file] : files_)
            if (file.durable != file.now)
                unflushed.push_back(number);
        std::vector<Names> states;
        for (std::uint64_t kept = 0; kept < (std::uint64_t{1} << pending_.size()); ++kept) {
            std::map<std::string, int> names = durable_;
            for (std::size_t i = 0; i < pending_.size(); ++i)
                if (kept & (std::uint64_t{1} << i))
                    applyName(names, pending_[i]);
            for (std::uint64_t written = 0; written < (std::uint64_t{1} << unflushed.size());
                 ++written) {
                Names state;
                for (const auto& [name, number] : names) {
                    const File& file = files_.at(number);
                    bool bytesKept = file.durable == file.now;
                    for (std::size_t i = 0; i < unflushed.size(); ++i)
                        if (unflushed[i] == number)
                            bytesKept = written & (std::uint64_t{1} << i);
                    state[name] = bytesKept ? file.now : file.durable;
                }
                states.push_back(std::move(state));
            }
        }
        return states;
    }

    Names now() const {
        Names state;
        for (const auto& [name, number] : now_)
            state[name] = files_.at(number).now;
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

struct Case {
    const char* name;
    bool decrypting;
    bool earlier;  // an earlier output, and on encryption an earlier key file
    bool unnamed;  // unnamed temporary files, else named ones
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
    const std::string input = c.decrypting ? "p.txt.qvl" : "p.txt";
    const std::string output = c.decrypting ? "p.txt" : "p.txt.qvl";
    const std::string keyFile = "p_key.txt";
    Names before{{input, c.decrypting ? encrypted : plain}};
    if (c.earlier) {
        before[output] = "earlier output";
        if (!c.decrypting)
            before[keyFile] = "earlier key 14";
    }
    for (const auto& [name, content] : before)
        writeFile(scratch.path() / name, content);

    RecordingFiles files(c.unnamed);
    std::ostringstream trace;
    JobContext context{.clock = fixedClock(), .trace = &trace, .files = &files};
    CryptionAction job(scratch.file(input), c.decrypting ? fixedTimeKey : "", context);
    ASSERT_EQ(job.cryption().end, RunEnd::written) << trace.str();
    const bool unnamedMade = std::ranges::any_of(files.steps, [](const Step& step) {
        return step.kind == Step::create && step.from.empty();
    });
    if (c.unnamed && !unnamedMade)
        GTEST_SKIP() << "the temporary folder's file system has no unnamed files";

    // The record must be the job's own: the model's last state is the real folder.
    Disk disk(before);
    for (const Step& step : files.steps)
        disk.apply(step);
    Names real;
    for (const std::string& name : testing::listFolder(scratch.path()))
        if (name != "log.txt")
            real[name] = readFile(scratch.path() / name);
    ASSERT_EQ(disk.now(), real);

    const std::string newOutput = c.decrypting ? plain : encrypted;
    Disk replay(before);
    std::size_t states = 0;
    for (std::size_t cut = 0; cut <= files.steps.size(); ++cut) {
        if (cut > 0)
            replay.apply(files.steps[cut - 1]);
        const bool finished = cut == files.steps.size();
        for (const Names& state : replay.afterPowerCut()) {
            ++states;
            const auto describe = [&] {
                std::string text = "cut after step " + std::to_string(cut) + " of " +
                                   std::to_string(files.steps.size()) + ":";
                for (const auto& [name, content] : state)
                    text += " " + name + "='" + content + "'";
                return text;
            };
            ASSERT_TRUE(state.contains(input) && state.at(input) == before.at(input)) << describe();
            const auto found = state.find(output);
            const bool isNew = found != state.end() && found->second == newOutput;
            const bool isOld = before.contains(output)
                                   ? found != state.end() && found->second == before.at(output)
                                   : found == state.end();
            ASSERT_TRUE(isNew || isOld) << "the output is the old or the new; " << describe();
            if (isNew && !c.decrypting) {
                ASSERT_TRUE(state.contains(keyFile) && state.at(keyFile) == fixedTimeKey)
                    << "a new output has its key; " << describe();
            }
            if (finished) {
                ASSERT_TRUE(isNew) << "a finished job is durable; " << describe();
            }
            for (const auto& [name, content] : state) {
                if (name == input || name == output || name == keyFile)
                    continue;
                // A hidden file is left only by a replacement cut between its temporary's
                // name and its move; an unnamed one has that name only then, in full.
                const bool cutReplacement =
                    c.unnamed ? c.earlier && (content == newOutput || content == fixedTimeKey)
                              : true;
                ASSERT_TRUE(name.starts_with(".") && cutReplacement && !finished)
                    << name << " is left; " << describe();
            }
        }
    }
    std::cout << "[ states   ] " << files.steps.size() + 1 << " cuts, " << states
              << " states checked\n";
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, PowerLossTest,
    ::testing::Values(Case{"NewEncryption", false, false, true},
                      Case{"NewEncryptionNamed", false, false, false},
                      Case{"EncryptionReplacingOutputAndKey", false, true, true},
                      Case{"EncryptionReplacingOutputAndKeyNamed", false, true, false},
                      Case{"DecryptionReplacingAFile", true, true, true},
                      Case{"DecryptionReplacingAFileNamed", true, true, false}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace vesquin

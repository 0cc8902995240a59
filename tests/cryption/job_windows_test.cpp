// Jobs on Windows or under Wine, where what the shared job tests cannot show happens: a key
// file another program holds open, a name the ANSI code page lacks, a path beyond 260
// characters, a process ended in the middle of a job.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cryption.h"
#include "cryption/files/file_system.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using testing::fixedClock;
using testing::fixedTimeKey;
using ::testing::HasSubstr;
using testing::readFile;
using testing::writeFile;

// Names in this program are UTF-8.
fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::wstring longForm(const fs::path& path) {
    return L"\\\\?\\" + fs::absolute(path).wstring();
}

// Listed in the \\?\ form: the C runtime's own listing stops at 260 characters.
std::set<std::string> listFolder(const fs::path& folder) {
    const std::wstring pattern = longForm(folder) + L"\\*";
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    std::set<std::string> names;
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.insert(utf8Of(fs::path(name)));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// Removes a tree in the \\?\ form, which the C runtime's removal does not use.
void removeTree(const fs::path& folder) {
    for (const std::string& name : listFolder(folder)) {
        const fs::path inside = folder / pathOf(name);
        if (!DeleteFileW(longForm(inside).c_str())) {
            removeTree(inside);
        }
    }
    RemoveDirectoryW(longForm(folder).c_str());
}

// A tree that the scratch folder could not remove by itself.
struct RemovedAtEnd {
    fs::path top;
    ~RemovedAtEnd() { removeTree(top); }
};

std::string content(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

class WindowsJobTest : public ::testing::Test {
  protected:
    JobContext context(std::tm time = testing::fixedTime()) {
        return {.clock = fixedClock(time), .trace = &trace, .blockSize = 1031};
    }

    std::string path(const std::string& name) const {
        return utf8Of(scratch.path() / pathOf(name));
    }

    testing::ScratchDir scratch;
    std::ostringstream trace;
};

// While another run holds the folder, a job waits for it before it asks or places anything.
TEST_F(WindowsJobTest, ARunWaitsForAnotherPlacingInTheFolder) {
    writeFile(path("w.bin"), content(100));
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread other([&] {
        const Folder folder = systemFiles().openFolder(utf8Of(scratch.path()) + "\\");
        held = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    while (!held) {
        std::this_thread::yield();
    }
    std::atomic<bool> done{false};
    std::thread job([&] {
        CryptionAction action(path("w.bin"), "", context());
        EXPECT_EQ(action.cryption().end, RunEnd::written);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the job placed its files while the folder was held";
    release = true;
    other.join();
    job.join();
    EXPECT_TRUE(done);
}

// The key goes first: a key file that cannot be replaced fails the run before the .qvl is
// touched, so the earlier .qvl and its key still belong together.
TEST_F(WindowsJobTest, AKeyFileHeldOpenFailsTheRunAndKeepsTheEarlierPair) {
    writeFile(path("s3.bin"), content(5000));
    {
        CryptionAction first(path("s3.bin"), "", context());
        ASSERT_EQ(first.cryption().end, RunEnd::written);
    }
    const std::string earlierOutput = readFile(path("s3.bin.qvl"));
    const HANDLE held = CreateFileW(pathOf(path("s3_key.txt")).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    CryptionAction again(path("s3.bin"), "", context(testing::fixedTime(2024, 2, 1, 8, 0, 0)));
    const RunOutcome outcome = again.cryption();
    CloseHandle(held);

    EXPECT_EQ(outcome.end, RunEnd::failed);
    // Wine refuses the replacement as access denied; Windows may call it a sharing violation.
    EXPECT_THAT(outcome.error, ::testing::AnyOf(HasSubstr("Permission denied"),
                                                HasSubstr("Another program is using the file")));
    EXPECT_THAT(outcome.error, HasSubstr("s3_key.txt"));
    EXPECT_EQ(readFile(path("s3.bin.qvl")), earlierOutput);
    EXPECT_EQ(readFile(path("s3_key.txt")), fixedTimeKey);
    EXPECT_THAT(readFile(path("log.txt")), HasSubstr("error!"));
    EXPECT_EQ(listFolder(scratch.path()),
              (std::set<std::string>{"log.txt", "s3.bin", "s3.bin.qvl", "s3_key.txt"}))
        << "no temporary file is left";
}

// A run that could not be recorded fails before it writes anything, as the other checks
// before a run do.
TEST_F(WindowsJobTest, ANameOutsideTheAnsiCodePageFailsBeforeAnythingIsWritten) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    }
    const struct {
        const char* input;
        const char* key;
    } cases[] = {{"中文.txt", ""}, {"日本.txt.qvl", fixedTimeKey}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.input);
        writeFile(pathOf(path(row.input)), "content");
        {
            CryptionAction job(path(row.input), row.key, context());
            try {
                ADD_FAILURE() << "the run went on: " << job.cryption().error;
            } catch (const JobFailure& failure) {
                EXPECT_THAT(failure.what(), HasSubstr("has no form in the ANSI code page 1252"));
            }
        }
        EXPECT_EQ(listFolder(scratch.path()), std::set<std::string>{row.input})
            << "no output, key file or record";
        fs::remove(pathOf(path(row.input)));
    }
}

// Wine has no 260-character limit, so this shows that long paths reach the system whole
// and normalised ("/" and ".." resolved before the "\\?\" form, which resolves neither),
// not that the limit is lifted.
TEST_F(WindowsJobTest, APathOf300CharactersIsEncryptedAndDecrypted) {
    const std::string part(90, 'd');
    const fs::path folder = scratch.path() / part / (part + "e") / (part + "f");
    fs::create_directories(folder);
    const RemovedAtEnd removed{scratch.path() / part};
    const std::string plain = utf8Of(folder / "plain.txt");
    ASSERT_GT(plain.size(), 300u);
    // The same file, spelt with forward slashes and a step out and back in.
    const std::string spelt =
        utf8Of(scratch.path() / part / (part + "e")) + "/../" + part + "e/" + part + "f/plain.txt";
    writeFile(plain, content(3000));

    {
        CryptionAction encryption(spelt, "", context());
        ASSERT_EQ(encryption.cryption().end, RunEnd::written) << readFile(path("log.txt"));
    }
    EXPECT_EQ(readFile(utf8Of(folder / "plain_key.txt")), fixedTimeKey);
    fs::remove(plain);

    CryptionAction decryption(spelt + ".qvl", fixedTimeKey, context());
    ASSERT_EQ(decryption.cryption().end, RunEnd::written) << readFile(path("log.txt"));
    EXPECT_EQ(readFile(plain), content(3000));
    EXPECT_EQ(listFolder(folder),
              (std::set<std::string>{"plain.txt", "plain.txt.qvl", "plain_key.txt"}));
}

// The child's side of the test below: a job that stops for good after its first block.
constexpr const char* killedJobFolder = "VESQUIN_KILLED_JOB_FOLDER";

[[noreturn]] void runJobUntilKilled(const char* folder) {
    SetCurrentDirectoryW(pathOf(folder).c_str());
    std::ostringstream trace;
    JobContext context{.clock = fixedClock(), .trace = &trace, .blockSize = 4096};
    context.progress = [](std::uint64_t, std::uint64_t) {
        writeFile("written", "");
        Sleep(INFINITE);
    };
    CryptionAction job("big.bin", "", context);
    (void)job.cryption();
    std::abort();
}

// A process ended mid-write cannot clean up: the temporary files go because the system
// deletes them, their deletion pending until they are placed.
TEST(WindowsKilledJob, LeavesNoTemporaryFile) {
    if (const char* folder = std::getenv(killedJobFolder)) {
        runJobUntilKilled(folder);
    }
    testing::ScratchDir scratch;
    writeFile(scratch.path() / "big.bin", content(100'000));
    writeFile(scratch.path() / "big.bin.qvl", "earlier");

    wchar_t program[MAX_PATH * 4];
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH * 4), 0u);
    std::wstring command =
        L"\"" + std::wstring(program) + L"\" --gtest_filter=WindowsKilledJob.LeavesNoTemporaryFile";
    SetEnvironmentVariableW(L"VESQUIN_KILLED_JOB_FOLDER", scratch.path().c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(L"VESQUIN_KILLED_JOB_FOLDER", nullptr);
    ASSERT_TRUE(started);
    // Bounded, so that a child that fails to start cannot hang the test.
    for (int wait = 0; wait < 600 && !fs::exists(scratch.path() / "written"); ++wait) {
        Sleep(100);
    }
    const bool wrote = fs::exists(scratch.path() / "written");
    const std::set<std::string> whileWriting = listFolder(scratch.path());
    TerminateProcess(child.hProcess, 9);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_TRUE(wrote) << "the child's job never wrote its first block";
    EXPECT_EQ(std::count_if(whileWriting.begin(), whileWriting.end(),
                            [](const std::string& name) { return name.starts_with("."); }),
              2)
        << "a temporary key file and output while it wrote";

    const std::set<std::string> left = {"big.bin", "big.bin.qvl", "log.txt", "written"};
    for (int wait = 0; wait < 100 && listFolder(scratch.path()) != left; ++wait) {
        Sleep(100);
    }
    EXPECT_EQ(listFolder(scratch.path()), left);
    EXPECT_EQ(readFile(scratch.path() / "big.bin.qvl"), "earlier");
}

}  // namespace
}  // namespace vesquin

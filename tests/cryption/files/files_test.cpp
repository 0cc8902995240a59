#include "cryption/files/files.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include "support/child_process.h"
#include "support/file_modes.h"
#endif
#include "support/test_support.h"

namespace vesquin {
namespace {

using testing::listFolder;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>(i * 7 + i / 251);
    }
    return text;
}

int errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().category(), std::generic_category());
        return error.code().value();
    }
    ADD_FAILURE() << "no system error";
    return 0;
}

#ifdef _WIN32
constexpr const char* posixOnly = "POSIX only; the Windows file layer has its own checks";
#else
// Every block of the file, read `blockSize` bytes at a time.
std::string readInBlocks(InputFile& file, std::size_t blockSize) {
    std::string text;
    std::vector<std::uint8_t> block(blockSize);
    for (std::size_t got; (got = file.readBlock(block)) > 0;) {
        text.append(reinterpret_cast<const char*>(block.data()), got);
    }
    return text;
}

using testing::modeOf;
using testing::UmaskGuard;
#endif

TEST(InputFile, RefusesWhatCannotBeRead) {
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.path() / "folder");
    EXPECT_EQ(errorOf([&] { InputFile file(scratch.file("folder")); }), testing::folderAsFileError);
    EXPECT_EQ(errorOf([&] { InputFile file(scratch.file("missing")); }), ENOENT);
}

// Every block is full but the last, which may be empty: a short block means the end.
TEST(InputFile, ReadsEveryByteInFullBlocks) {
    ScratchDir scratch;
    constexpr std::size_t blockSize = 65'536;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, blockSize, std::size_t{300'000}}) {
        const std::string content = pattern(size);
        writeFile(scratch.path() / "input", content);
        InputFile file(scratch.file("input"));
        EXPECT_EQ(file.size(), size);
        std::vector<std::uint8_t> block(blockSize);
        std::string got;
        std::vector<std::size_t> blocks;
        do {
            blocks.push_back(file.readBlock(block));
            got.append(reinterpret_cast<const char*>(block.data()), blocks.back());
        } while (blocks.back() == blockSize);
        EXPECT_EQ(got, content) << size;
        EXPECT_EQ(blocks.size(), size / blockSize + 1) << size;
    }
}

// Files that may never end, or never let the reader go on, are refused at once.
TEST(InputFile, RefusesFifosAndDevicesWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << posixOnly;
#else
    ScratchDir scratch;
    ASSERT_EQ(::mkfifo(scratch.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", scratch.path() / "zero-link");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    for (const std::string& path :
         {scratch.file("fifo"), std::string("/dev/zero"), scratch.file("zero-link"),
          "/dev/fd/" + std::to_string(ends[0])}) {
        EXPECT_EQ(errorOf([&] { InputFile file(path); }), ENXIO) << path;
    }
    ::close(ends[0]);
    ::close(ends[1]);
#endif
}

// Files under /proc report size 0 but hold data.
TEST(InputFile, ReadsASystemFileThatReportsNoSize) {
#ifdef _WIN32
    GTEST_SKIP() << posixOnly;
#else
    InputFile file("/proc/self/status");
    EXPECT_EQ(file.size(), 0u);
    EXPECT_NE(readInBlocks(file, 7).find("VmSize:"), std::string::npos);
#endif
}

// Where the file system has unnamed files, nothing but the target is ever seen in its
// folder; a named temporary file is the fallback elsewhere.
TEST(ReplacementFile, LeavesTheTargetAloneUntilCommit) {
#ifdef _WIN32
    constexpr unsigned unnamedNames = 2;  // Windows has no file without a name
#else
    constexpr unsigned unnamedNames = 1;
#endif
    for (auto [temporary, namesWhileWriting] :
         {std::pair{Temporary::unnamedWherePossible, unnamedNames},
          std::pair{Temporary::named, 2u}}) {
        ScratchDir scratch;
        const std::string target = scratch.file("out.qvl");
        writeFile(target, "old content");
        ReplacementFile replacement(target, FileAccess::everyone, nullptr, temporary);
        replacement.write(bytesOf("new "));
        replacement.write(bytesOf("content"));
        EXPECT_EQ(readFile(target), "old content");
        EXPECT_EQ(listFolder(scratch.path()).size(), namesWhileWriting);
        replacement.commit();
        EXPECT_TRUE(replacement.placed());
        EXPECT_EQ(readFile(target), "new content");
        EXPECT_EQ(listFolder(scratch.path()), std::set<std::string>{"out.qvl"});
    }
}

// A process killed while it writes cannot clean up: only an unnamed file goes with it.
TEST(ReplacementFile, AnUnnamedTemporaryGoesWithAKilledProcess) {
#ifdef _WIN32
    GTEST_SKIP() << posixOnly;
#else
    for (auto [temporary, namesLeft] :
         {std::pair{Temporary::unnamedWherePossible, 1u}, std::pair{Temporary::named, 2u}}) {
        ScratchDir scratch;
        const std::string target = scratch.file("out.qvl");
        writeFile(target, "old content");
        const std::string report = testing::runInChild([&, kind = temporary]() -> std::string {
            ReplacementFile replacement(target, FileAccess::everyone, nullptr, kind);
            replacement.write(bytesOf(pattern(100'000)));
            ::raise(SIGKILL);
            return "not killed";
        });
        EXPECT_TRUE(report.starts_with("the child died of signal 9")) << report;
        EXPECT_EQ(readFile(target), "old content");
        EXPECT_EQ(listFolder(scratch.path()).size(), namesLeft);
    }
#endif
}

TEST(ReplacementFile, ReplacesATargetWithALongName) {
    ScratchDir scratch;
    const std::string target = scratch.file(std::string(255, 'n'));
    ReplacementFile replacement(target, FileAccess::everyone);
    replacement.write(bytesOf("content"));
    replacement.commit();
    EXPECT_EQ(readFile(target), "content");
}

TEST(ReplacementFile, LeavesNothingBehindWhenNotCommitted) {
    ScratchDir scratch;
    writeFile(scratch.path() / "kept", "old");
    {
        ReplacementFile replacement(scratch.file("kept"), FileAccess::everyone);
        replacement.write(bytesOf("new"));
        replacement.discard();
        EXPECT_EQ(listFolder(scratch.path()), std::set<std::string>{"kept"});
    }
    {
        ReplacementFile replacement(scratch.file("fresh"), FileAccess::ownerOnly);
        replacement.write(bytesOf("new"));
    }
    EXPECT_EQ(listFolder(scratch.path()), std::set<std::string>{"kept"});
    EXPECT_EQ(readFile(scratch.path() / "kept"), "old");
}

TEST(ReplacementFile, GivesTheRequestedAccess) {
#ifdef _WIN32
    GTEST_SKIP() << posixOnly;
#else
    ScratchDir scratch;
    UmaskGuard umask(022);
    for (auto [access, mode] : {std::pair{FileAccess::everyone, mode_t{0644}},
                                std::pair{FileAccess::ownerOnly, mode_t{0600}}}) {
        const std::string target = scratch.file("file" + std::to_string(mode));
        ReplacementFile replacement(target, access);
        replacement.commit();
        EXPECT_EQ(modeOf(target), mode);
    }

    // A replaced file keeps its permissions; a key file is always its owner's alone.
    const std::string existing = scratch.file("existing");
    writeFile(existing, "old");
    std::filesystem::permissions(existing, std::filesystem::perms(0640));
    for (auto [access, mode] : {std::pair{FileAccess::everyone, mode_t{0640}},
                                std::pair{FileAccess::ownerOnly, mode_t{0600}}}) {
        ReplacementFile replacement(existing, access);
        replacement.commit();
        EXPECT_EQ(modeOf(existing), mode);
        std::filesystem::permissions(existing, std::filesystem::perms(0640));
    }
#endif
}

TEST(ReplacementFile, RefusesTargetsThatCannotBeReplaced) {
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.path() / "folder");
    EXPECT_EQ(errorOf([&] { ReplacementFile file(scratch.file("folder"), FileAccess::everyone); }),
              EISDIR);
    EXPECT_EQ(
        errorOf([&] { ReplacementFile file(scratch.file("missing/out"), FileAccess::everyone); }),
        ENOENT);
    EXPECT_EQ(listFolder(scratch.path()), std::set<std::string>{"folder"});
    EXPECT_TRUE(listFolder(scratch.path() / "folder").empty());
}

// Root may write any file, so the check runs as an ordinary user whoever runs the test.
TEST(ReplacementFile, RefusesAReadOnlyTarget) {
    ScratchDir scratch;
    const std::string target = scratch.file("read-only");
    writeFile(target, "old");
    std::filesystem::permissions(target, std::filesystem::perms(0444));
    const auto replace = [&]() -> std::string {
        try {
            ReplacementFile file(target, FileAccess::everyone);
            return "opened";
        } catch (const std::system_error& error) {
            return error.code().category() == std::generic_category()
                       ? std::to_string(error.code().value())
                       : error.what();
        }
    };
#ifdef _WIN32
    // No one gets past the read-only attribute on Windows.
    const std::string report = replace();
#else
    const std::string report = testing::runAsUnprivileged(scratch.path(), replace);
    if (report.starts_with(testing::noUnprivilegedIdentity)) {
        GTEST_SKIP() << report;
    }
#endif
    EXPECT_EQ(report, std::to_string(EACCES));
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(listFolder(scratch.path()), std::set<std::string>{"read-only"});
}

#ifndef _WIN32
// In a shared folder such as /tmp another user's file may be writable and still not be ours to
// replace; that is found out before anything is written, and a name nobody has is still free.
TEST(ReplacementFile, RefusesAnotherUsersFileInAStickyFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making another user's file needs root";
    }
    ScratchDir scratch;
    if (std::string failure = testing::giveToUnprivileged(scratch.path()); !failure.empty()) {
        GTEST_SKIP() << failure;
    }
    const std::filesystem::path shared = scratch.path() / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(01777));
    writeFile(shared / "theirs", "theirs");
    std::filesystem::permissions(shared / "theirs", std::filesystem::perms(0666));
    const std::string report = testing::runInChild([&]() -> std::string {
        if (std::string failure = testing::dropRoot(); !failure.empty()) {
            return failure;
        }
        std::string results;
        for (const char* name : {"theirs", "new"}) {
            std::optional<ReplacementFile> file;
            try {
                file.emplace((shared / name).string(), FileAccess::everyone);
            } catch (const std::system_error& error) {
                results += std::string(name) + " " + std::to_string(error.code().value()) + ";";
                continue;
            }
            file->write(bytesOf("ours"));
            file->commit();
            results += std::string(name) + " replaced;";
        }
        return results;
    });
    if (report.starts_with(testing::noUnprivilegedIdentity)) {
        GTEST_SKIP() << report;
    }
    EXPECT_EQ(report, "theirs " + std::to_string(EPERM) + ";new replaced;");
    EXPECT_EQ(readFile(shared / "theirs"), "theirs");
    EXPECT_EQ(readFile(shared / "new"), "ours");
}
#endif

TEST(ReplacementFile, FullDiskFailsAndKeepsTheFolderAsItWas) {
    auto disk = testing::TmpfsMount::create(64 * 1024);
    if (!disk) {
        GTEST_SKIP() << "mounting a tmpfs needs root on Linux";
    }
    writeFile(disk->file("out.qvl"), "old content");
    const auto before = listFolder(disk->path());
    const std::string big = pattern(1024 * 1024);
    EXPECT_EQ(errorOf([&] {
                  ReplacementFile replacement(disk->file("out.qvl"), FileAccess::everyone);
                  replacement.write(bytesOf(big));
                  replacement.commit();
              }),
              ENOSPC);
    EXPECT_EQ(listFolder(disk->path()), before);
    EXPECT_EQ(readFile(disk->file("out.qvl")), "old content");
}

TEST(AppendText, AppendsCreatingTheFile) {
    ScratchDir scratch;
    appendText(scratch.file("log.txt"), "[first]");
    appendText(scratch.file("log.txt"), "[second \u00E9]");
#ifdef _WIN32
    // The log is text in the ANSI code page, 1252 under the tests' Wine.
    EXPECT_EQ(readFile(scratch.path() / "log.txt"), "[first][second \xE9]");
#else
    EXPECT_EQ(readFile(scratch.path() / "log.txt"), "[first][second \u00E9]");
#endif
}

TEST(AppendText, ReportsTheSystemError) {
    ScratchDir scratch;
#ifndef _WIN32
    // A log must be a file: a device or a FIFO is refused, and a FIFO without waiting.
    EXPECT_EQ(errorOf([] { appendText("/dev/full", "text"); }), ENXIO);
    ASSERT_EQ(::mkfifo(scratch.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(errorOf([&] { appendText(scratch.file("fifo"), "text"); }), ENXIO);
    std::filesystem::remove(scratch.path() / "fifo");
#endif
    EXPECT_EQ(errorOf([&] { appendText(scratch.file("missing/log.txt"), "text"); }), ENOENT);
    EXPECT_TRUE(listFolder(scratch.path()).empty());
}

}  // namespace
}  // namespace vesquin

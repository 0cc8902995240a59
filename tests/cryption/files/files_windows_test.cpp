// The Windows file layer on Windows or under Wine: what the shared file tests cannot see,
// such as hidden attributes, UTF-16 names, access lists and the ANSI code page.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "cryption/failure.h"
#include "cryption/files/files.h"
#include "support/test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vesquin::appendText;
using vesquin::FileAccess;
using vesquin::InputFile;
using vesquin::JobFailure;
using vesquin::ReplacementFile;

// Names in this program are UTF-8, as the layer takes them.
std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::wstring wide(const std::string& utf8) {
    return pathOf(utf8).wstring();
}

void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(pathOf(name), std::ios::binary | std::ios::trunc) << content;
}

std::string readFile(const std::string& name) {
    std::ifstream in(pathOf(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> listFolder() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every byte of the file, read in blocks of 4096 bytes.
std::string readInBlocks(InputFile& file) {
    std::string text;
    std::vector<std::uint8_t> block(4096);
    for (std::size_t got; (got = file.readBlock(block)) > 0;) {
        text.append(reinterpret_cast<const char*>(block.data()), got);
    }
    return text;
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The errno of the std::system_error that `action` throws; -1 when it throws none.
int errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::system_error& error) {
        if (error.code().category() != std::generic_category()) {
            return -2;
        }
        return error.code().value();
    }
    return -1;
}

// The message of the JobFailure that `action` throws; empty when it throws none.
std::string jobFailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const JobFailure& failure) {
        return failure.what();
    }
    return {};
}

DWORD attributesOf(const std::string& name) {
    return GetFileAttributesW(wide(name).c_str());
}

// Run in a scratch folder of its own, which is the working folder: the names below are
// relative to it. Attributes that would keep its files from going are cleared at the end.
class WindowsFilesTest : public ::testing::Test {
  protected:
    ~WindowsFilesTest() override {
        for (const std::string& name : listFolder()) {
            SetFileAttributesW(wide(name).c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }

    vesquin::testing::ScratchDir scratch;
};

TEST_F(WindowsFilesTest, SystemMessagesAreThePosixWords) {
    const struct {
        int errorNumber;
        const char* message;
    } cases[] = {{ENOENT, "No such file or directory"},
                 {EACCES, "Permission denied"},
                 {ENOSPC, "No space left on device"}};
    for (const auto& row : cases) {
        EXPECT_EQ(vesquin::systemMessage(row.errorNumber), row.message) << row.errorNumber;
    }
}

TEST_F(WindowsFilesTest, InputFilesAreReadOrRefused) {
    std::filesystem::create_directory("folder");
    const struct {
        const char* path;
        int errorNumber;
    } refused[] = {{"missing.txt", ENOENT},
                   {"nowhere/missing.txt", ENOENT},
                   {"folder", EACCES},
                   {"NUL", ENODEV}};
    for (const auto& row : refused) {
        EXPECT_EQ(errorOf([&] { InputFile file(row.path); }), row.errorNumber) << row.path;
    }

    const struct {
        const char* name;
        std::size_t size;
    } readable[] = {{"empty", 0}, {"one", 1}, {"large", 300'000}, {"données日本.txt", 1000}};
    for (const auto& row : readable) {
        std::string content;
        for (std::size_t i = 0; i < row.size; ++i) {
            content.push_back(static_cast<char>(i * 7 + i / 251));
        }
        writeFile(row.name, content);
        InputFile file(row.name);
        EXPECT_EQ(file.size(), row.size) << row.name;
        EXPECT_EQ(readInBlocks(file), content) << row.name;
    }
}

// An ordinary path names what the system makes of it: a device for CON or NUL.txt, "both"
// for "both.". Such names are refused, saying why, before anything is opened or created; the
// \\?\ form, which the system takes as it is, reaches the file of exactly that name.
TEST_F(WindowsFilesTest, NamesTheSystemWouldChangeAreRefusedUnlessGivenAsTheyAre) {
    std::filesystem::create_directory("d");
    const std::wstring folder = std::filesystem::absolute("d").wstring();
    const std::string full = pathOf("d").string();
    const HANDLE dotted = CreateFileW((L"\\\\?\\" + folder + L"\\both.").c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(dotted, INVALID_HANDLE_VALUE);
    CloseHandle(dotted);
    writeFile("d/both", "plain both");
    const struct {
        std::string path;
        std::string says;
    } refused[] = {
        {"CON", "CON is a name that Windows keeps for a device"},
        {"d/NUL.txt", "NUL.txt is a name that Windows keeps for a device"},
        {"d\\com1.tar.gz", "com1.tar.gz is a name"},
        {"C:lpt9", "lpt9 is a name"},
        {"d\\conout$", "conout$ is a name"},
        {"d\\nul .txt", "nul .txt is a name"},
        {"d\\both.", "Windows drops the dots and spaces that end the name both."},
        {"d\\both ", "Windows drops the dots and spaces that end the name both "},
        {"d.\\both", "Windows drops the dots and spaces that end the name d."},
    };
    for (const auto& row : refused) {
        const std::string failure = jobFailureOf([&] { InputFile file(row.path); });
        EXPECT_THAT(failure, HasSubstr("cannot open " + row.path + ": " + row.says)) << row.path;
        EXPECT_THAT(jobFailureOf([&] { ReplacementFile file(row.path, FileAccess::everyone); }),
                    HasSubstr("cannot create"))
            << row.path;
    }
    EXPECT_EQ(listFolder(), std::vector<std::string>{"d"}) << "nothing was created";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("d"), {}), 2) << "nor in d";
    for (const char* allowed : {"d\\console.txt", "d\\nul_key.txt", "d\\com10", "d\\.\\..\\d\\x"}) {
        EXPECT_EQ(errorOf([&] { InputFile file(allowed); }), ENOENT) << allowed;
    }

    const std::string given = "\\\\?\\" + std::filesystem::absolute("d").string() + "\\both.";
    {
        InputFile input(given);
        EXPECT_EQ(readInBlocks(input), "") << "\\?\\...\\both. is both., not both";
        InputFile plain(std::filesystem::absolute("d").string() + "\\both");
        EXPECT_EQ(readInBlocks(plain), "plain both");
    }
    {
        ReplacementFile replacement(given + ".qvl", FileAccess::everyone);
        replacement.write(bytesOf("kept"));
        replacement.commit();
    }
    EXPECT_EQ(readFile("d/both..qvl"), "kept") << "a \\\\?\\ target keeps its name";
    // Only the same form removes it, which the scratch folder's cleanup does not use.
    EXPECT_TRUE(DeleteFileW((L"\\\\?\\" + folder + L"\\both.").c_str()));
}

// A file another program holds open without sharing it: not a question of permissions.
TEST_F(WindowsFilesTest, AFileHeldByAnotherProgramIsSaidToBeInUse) {
    writeFile("held.txt", "x");
    const HANDLE held =
        CreateFileW(L"held.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(errorOf([] { InputFile file("held.txt"); }), EBUSY);
    EXPECT_EQ(vesquin::systemMessage(EBUSY), "Another program is using the file");
    CloseHandle(held);
}

TEST_F(WindowsFilesTest, ReplacementFilesAreHiddenUntilCommitted) {
    writeFile("out", "old");
    {
        ReplacementFile replacement("out", FileAccess::everyone);
        replacement.write(bytesOf("new content"));
        EXPECT_EQ(readFile("out"), "old") << "the target is as it was until commit";
        const std::vector<std::string> names = listFolder();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_THAT(names[0], StartsWith(".out.")) << "the temporary file lies beside the target";
        EXPECT_TRUE(attributesOf(names[0]) & FILE_ATTRIBUTE_HIDDEN) << "and is hidden";
        replacement.discard();
        EXPECT_EQ(listFolder(), std::vector<std::string>{"out"}) << "discard leaves nothing";
        EXPECT_EQ(readFile("out"), "old");
    }
    {
        ReplacementFile abandoned("out", FileAccess::everyone);
        abandoned.write(bytesOf("abandoned"));
    }
    EXPECT_EQ(listFolder(), std::vector<std::string>{"out"}) << "an abandoned replacement goes";

    for (const FileAccess access : {FileAccess::everyone, FileAccess::ownerOnly}) {
        const std::string content = access == FileAccess::everyone ? "public" : "secret";
        ReplacementFile replacement("out", access);
        replacement.write(bytesOf(content));
        replacement.commit();
        EXPECT_EQ(readFile("out"), content);
        EXPECT_EQ(listFolder(), std::vector<std::string>{"out"}) << "commit leaves nothing beside";
        EXPECT_FALSE(attributesOf("out") & FILE_ATTRIBUTE_HIDDEN) << "the target is not hidden";
    }

    // A hidden file stays hidden when replaced.
    SetFileAttributesW(L"out", FILE_ATTRIBUTE_HIDDEN);
    {
        ReplacementFile replacement("out", FileAccess::everyone);
        replacement.commit();
        EXPECT_TRUE(attributesOf("out") & FILE_ATTRIBUTE_HIDDEN) << "a hidden target stays so";
        EXPECT_EQ(readFile("out"), "");
    }

    const std::string unicodeName = "clé-日本.txt";
    {
        ReplacementFile replacement(unicodeName, FileAccess::everyone);
        replacement.write(bytesOf("unicode"));
        EXPECT_FALSE(std::filesystem::exists(pathOf(unicodeName))) << "nothing in place yet";
        replacement.commit();
        EXPECT_TRUE(replacement.placed());
        EXPECT_EQ(listFolder(), (std::vector<std::string>{unicodeName, "out"}))
            << "a UTF-8 target name is kept";
        EXPECT_FALSE(attributesOf(unicodeName) & FILE_ATTRIBUTE_HIDDEN) << "a new target is seen";
    }
    std::vector<std::string> listed = vesquin::namesInFolder("");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, listFolder()) << "namesInFolder lists the working folder";
}

bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The DACL of a secret: protected, and one entry granting the process's user everything.
TEST_F(WindowsFilesTest, ASecretIsForItsOwnerOnly) {
    {
        ReplacementFile secret("secret", FileAccess::ownerOnly);
        secret.write(bytesOf("12345678901234"));
        secret.commit();
    }
    EXPECT_EQ(readFile("secret"), "12345678901234");
    // Wine shows entries of its own making, not the DACL as it was given; who may open the
    // file is read back by the job's tests there.
    if (underWine()) {
        GTEST_SKIP() << "under Wine the DACL shown is not the one given";
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetNamedSecurityInfoW(L"secret", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &dacl, nullptr, &descriptor);
    ASSERT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS)) << "the secret's security can be read";
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1) << "the secret's DACL holds exactly one entry";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the secret's DACL inherits nothing";
}

TEST_F(WindowsFilesTest, TargetsThatCannotBeReplacedAreRefused) {
    const std::string longName(256, 'n');
    std::filesystem::create_directory("folder");
    writeFile("locked", "kept");
    SetFileAttributesW(L"locked", FILE_ATTRIBUTE_READONLY);
    const struct {
        const char* target;
        int errorNumber;
    } refused[] = {{"folder", EISDIR},
                   {"locked", EACCES},
                   {"nowhere/out", ENOENT},
                   {longName.c_str(), ENAMETOOLONG}};
    for (const auto& row : refused) {
        EXPECT_EQ(errorOf([&] { ReplacementFile file(row.target, FileAccess::everyone); }),
                  row.errorNumber)
            << row.target;
    }
    EXPECT_EQ(listFolder(), (std::vector<std::string>{"folder", "locked"}))
        << "a refused replacement leaves nothing behind";
    EXPECT_EQ(readFile("locked"), "kept");
}

TEST_F(WindowsFilesTest, TextIsAppendedInTheAnsiCodePage) {
    appendText("log.txt", "[a]");
    EXPECT_EQ(readFile("log.txt"), "[a]") << "appendText creates the log";
    appendText("log.txt", "[b]");
    EXPECT_EQ(readFile("log.txt"), "[a][b]");
    appendText("log.txt", "");
    EXPECT_EQ(readFile("log.txt"), "[a][b]") << "appending nothing changes nothing";

    std::filesystem::create_directory("folder.txt");
    EXPECT_EQ(errorOf([] { appendText("folder.txt", "x"); }), EACCES);

    // Text the code page cannot take fails before writing, whether or not the log existed,
    // and the failure names the first character it cannot take.
    struct Unencodable {
        std::string label;
        std::string text;
        std::string named;
    };
    std::vector<Unencodable> unencodable = {
        {"invalid UTF-8", "[\xff]", "UTF-8"},
        {"an encoded lone surrogate", "[\xed\xb2\x80]", "UTF-8"}};
    if (GetACP() == 1252) {
        appendText("log.txt", "[é€]");
        EXPECT_EQ(readFile("log.txt"), "[a][b][\xe9\x80]") << "é€ in code page 1252";
        unencodable.push_back({"Japanese", "[x日本]", "U+65E5"});
        // Best fit would write a plain "a", a different character.
        unencodable.push_back({"a character with only a best fit", "[ā]", "U+0101"});
    } else {
        std::printf("note: ANSI code page %u, not 1252; unencodable characters not checked\n",
                    GetACP());
    }
    const std::string before = readFile("log.txt");
    for (const Unencodable& row : unencodable) {
        const std::string failure = jobFailureOf([&] { appendText("log.txt", row.text); });
        EXPECT_THAT(failure, HasSubstr(row.named)) << row.label;
        EXPECT_EQ(readFile("log.txt"), before) << row.label << ": the log is unchanged";
        EXPECT_THAT([&] { appendText("fresh.txt", row.text); }, ::testing::Throws<JobFailure>())
            << row.label;
        EXPECT_TRUE(std::filesystem::exists("fresh.txt") && readFile("fresh.txt").empty())
            << row.label << ": an absent log is left created and empty";
        std::filesystem::remove("fresh.txt");
    }
}

}  // namespace

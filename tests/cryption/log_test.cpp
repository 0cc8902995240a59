#include "cryption/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cryption.h"
#include "cryption/files/files.h"
#include "cryption/unicode.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

using testing::ScratchDir;

constexpr std::string_view logTime = "2024-01-31 09:15:00";

struct QuoteCase {
    const char* name;
    std::string item;
    std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << c.name;
}

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, QuotesTheItem) {
    EXPECT_EQ(quoteItem(GetParam().item), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Items, QuoteTest,
    ::testing::Values(
        QuoteCase{"empty", "", "''"}, QuoteCase{"plain", "/data/a.txt", "'/data/a.txt'"},
        QuoteCase{"apostropheOnly", "it's", R"("it's")"},
        QuoteCase{"doubleQuoteOnly", R"(say "hi")", R"('say "hi"')"},
        QuoteCase{"both", R"(it's "x")", R"('it\'s "x"')"},
        QuoteCase{"backslash", R"(C:\data\a.txt)", R"('C:\\data\\a.txt')"},
        QuoteCase{"backslashInDoubleQuotes", R"(it's\)", R"("it's\\")"},
        QuoteCase{"tabLineFeedReturn", "a\tb\nc\rd", R"('a\tb\nc\rd')"},
        QuoteCase{"otherControls", std::string("\0\x01\x1f\x7f", 4), R"('\x00\x01\x1f\x7f')"},
        QuoteCase{"latin1NonPrintables", "\u0085\u00A0\u00AD", R"('\x85\xa0\xad')"},
        QuoteCase{"bmpNonPrintables", "\u2028\u200B\u3000\uE000\u0378",
                  R"('\u2028\u200b\u3000\ue000\u0378')"},
        QuoteCase{"astralNonPrintable", "\U000E0001", R"('\U000e0001')"},
        QuoteCase{"printablesBeyondAscii", "caf\u00E9 \u4E2D \U0001F600",
                  "'caf\u00E9 \u4E2D \U0001F600'"},
        QuoteCase{"invalidByte", "caf\xE9.txt", R"('caf\udce9.txt')"},
        QuoteCase{"cutSequenceBeforeAscii", "\xE4\xB8.t\xC3\xA9", R"('\udce4\udcb8.té')"},
        QuoteCase{"encodedSurrogate", "\xED\xA0\x80", R"('\udced\udca0\udc80')"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string render(const std::vector<std::string>& record) {
    return renderRecord(record);
}

struct RecordCase {
    const char* name;
    std::vector<std::string> record;
    std::string rendering;
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, RendersEveryCharacter) {
    EXPECT_EQ(render(GetParam().record), GetParam().rendering);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordTest,
    ::testing::Values(
        RecordCase{"success", runSuccessRecord(logTime, "/data/a.txt"),
                   R"(['log: action successful!', "desc: open '/data/a.txt' ok!", )"
                   R"('time:2024-01-31 09:15:00', 'action:/data/a.txt'])"},
        RecordCase{
            "openFailure",
            openFailureRecord(logTime, errorText(ENOENT, "/data/missing.txt"), "/data/missing.txt"),
            R"(['error time:2024-01-31 09:15:00', "error log:[Errno 2] No such file or )"
            R"(directory: '/data/missing.txt'", 'error action:/data/missing.txt', )"
            R"('error desc: open /data/missing.txt error!'])"},
        RecordCase{
            "openFailureApostrophe",
            openFailureRecord(logTime, errorText(ENOENT, "/data/it's.txt"), "/data/it's.txt"),
            R"(['error time:2024-01-31 09:15:00', 'error log:[Errno 2] No such file or )"
            R"(directory: "/data/it\'s.txt"', "error action:/data/it's.txt", )"
            R"("error desc: open /data/it's.txt error!"])"},
        RecordCase{"successApostrophe", runSuccessRecord(logTime, "/data/it's.txt"),
                   R"(['log: action successful!', "desc: open '/data/it's.txt' ok!", )"
                   R"('time:2024-01-31 09:15:00', "action:/data/it's.txt"])"},
        RecordCase{"successBothMarks", runSuccessRecord(logTime, R"(/data/a'b".txt)"),
                   R"(['log: action successful!', 'desc: open \'/data/a\'b".txt\' ok!', )"
                   R"('time:2024-01-31 09:15:00', 'action:/data/a\'b".txt'])"},
        RecordCase{"openFailureBackslashes",
                   openFailureRecord(logTime, errorText(ENOENT, R"(C:\d\a.txt)"), R"(C:\d\a.txt)"),
                   R"(['error time:2024-01-31 09:15:00', "error log:[Errno 2] No such file or )"
                   R"(directory: 'C:\\\\d\\\\a.txt'", 'error action:C:\\d\\a.txt', )"
                   R"('error desc: open C:\\d\\a.txt error!'])"},
        RecordCase{"writeError", runWriteErrorRecord(logTime, errorText(ENOSPC), "/data/a.txt"),
                   R"(['log:[Errno 28] No space left on device', "desc: open '/data/a.txt' )"
                   R"(error!", 'time:2024-01-31 09:15:00', 'action:/data/a.txt'])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppendRecord, PutsRecordsBackToBackInTheWorkingDirectory) {
    ScratchDir scratch;
    const auto first = runSuccessRecord(logTime, "/data/a.txt");
    const auto second = runWriteErrorRecord(logTime, errorText(ENOSPC), "/data/b.txt");
    appendRecord(first);
    appendRecord(second);
    EXPECT_EQ(testing::readFile(scratch.file("log.txt")), render(first) + render(second));
}

TEST(AppendRecord, WritesInvalidBytesOfAPathAsEscapes) {
    ScratchDir scratch;
    appendRecord(runSuccessRecord(logTime, "/data/caf\xE9.txt"));
    const std::string content = testing::readFile(scratch.file("log.txt"));
    const auto isEscapedByte = [](char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; };
    EXPECT_TRUE(std::ranges::none_of(decodeUtf8(content), isEscapedByte)) << content;
    EXPECT_NE(content.find(R"('action:/data/caf\udce9.txt')"), std::string::npos) << content;
}

TEST(AppendRecord, FailsAsAJobFailureWhenLogIsAFolder) {
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.path() / "log.txt");
    // The errno travels as a system error's does, in the generic category.
    EXPECT_THAT([] { appendRecord(runSuccessRecord(logTime, "/data/a.txt")); },
                ::testing::ThrowsMessage<JobFailure>("cannot append to the activity log log.txt: " +
                                                     systemMessage(testing::folderAsFileError)));
    EXPECT_THAT([] { appendRecord(runSuccessRecord(logTime, "/data/a.txt")); },
                ::testing::Throws<std::system_error>(::testing::Property(
                    &std::system_error::code,
                    std::error_code(testing::folderAsFileError, std::generic_category()))));
    EXPECT_TRUE(testing::listFolder(scratch.path() / "log.txt").empty());
}

// What a record cannot get past is found before a job puts anything in place, and a log
// that can take it passes: a full disk, and the process's file-size limit.
TEST(CheckActivityLog, FindsAFullDiskBeforehand) {
    auto disk = testing::TmpfsMount::create(64 * 1024);
    if (!disk) {
        GTEST_SKIP() << "mounting a small tmpfs needs root on Linux";
    }
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(disk->path());
    // A whole block, so that the log holds no room of its own past its end.
    testing::writeFile(disk->file("log.txt"), std::string(4096, 'r'));
    checkActivityLog("/data/a.txt");
    for (int i = 0;; ++i) {
        std::ofstream filler(disk->file("filler" + std::to_string(i)), std::ios::binary);
        if (!(filler << std::string(4096, 'f') << std::flush)) {
            break;
        }
    }
    EXPECT_THAT([] { checkActivityLog("/data/a.txt"); },
                ::testing::ThrowsMessage<JobFailure>("cannot append to the activity log log.txt: " +
                                                     systemMessage(ENOSPC)));
    checkActivityLog();
    std::filesystem::current_path(before);
}

#ifndef _WIN32
TEST(CheckActivityLog, FindsTheFileSizeLimitBeforehand) {
    ScratchDir scratch;
    testing::writeFile(scratch.file("log.txt"), std::string(4096, 'r'));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit lowered{4096 + 100, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    EXPECT_THAT([] { checkActivityLog("/data/a.txt"); },
                ::testing::ThrowsMessage<JobFailure>("cannot append to the activity log log.txt: " +
                                                     systemMessage(EFBIG)));
    checkActivityLog();
    ::setrlimit(RLIMIT_FSIZE, &limit);
    checkActivityLog("/data/a.txt");
}
#endif

// A German locale made for the test, set for the process and restored afterwards.
#ifndef _WIN32
class GermanLocale {
  public:
    // Empty when this machine cannot make or speak it: the reason to skip.
    std::string unavailable;

    explicit GermanLocale(const std::filesystem::path& folder) {
        const std::string made = (folder / "de_DE.UTF-8").string();
        const std::string command = "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            unavailable = "localedef cannot make de_DE.UTF-8 (the locales package has its sources)";
            return;
        }
        ::setenv("LOCPATH", folder.c_str(), 1);
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
            ::unsetenv(name);
        }
        ::setenv("LANG", "de_DE.UTF-8", 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
            unavailable = "the locale made by localedef does not load";
        } else if (std::string(std::strerror(ENOENT)) == "No such file or directory") {
            unavailable = "the C library's German messages are not installed (libc-l10n)";
        }
    }
    ~GermanLocale() {
        std::setlocale(LC_ALL, "C");
        for (const char* name : {"LOCPATH", "LANG"}) {
            ::unsetenv(name);
        }
    }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;
};
#endif

// The log is a record for tools: what a window toolkit does with the user's locale (it
// calls setlocale(LC_ALL, "")) must not change its system messages.
TEST(ErrorText, SpeaksTheCLocaleWhateverTheUsersLocale) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX locales made with localedef";
#else
    ScratchDir scratch;
    const GermanLocale german(scratch.path());
    if (!german.unavailable.empty()) {
        GTEST_SKIP() << german.unavailable;
    }
    for (const char* chosen : {"de_DE.UTF-8", ""}) {
        SCOPED_TRACE(std::string("setlocale(LC_ALL, \"") + chosen + "\")");
        ASSERT_NE(std::setlocale(LC_ALL, chosen), nullptr);
        ASSERT_NE(std::string(std::strerror(ENOENT)), "No such file or directory");
        EXPECT_EQ(errorText(ENOENT, "/data/a.txt"),
                  "[Errno 2] No such file or directory: '/data/a.txt'");
        EXPECT_EQ(systemMessage(ENOSPC), "No space left on device");

        std::filesystem::remove(scratch.path() / "log.txt");
        std::ostringstream trace;
        CryptionAction missing(scratch.file("missing"), "", {.trace = &trace});
        EXPECT_NE(testing::readFile(scratch.file("log.txt")).find("No such file or directory"),
                  std::string::npos);
    }
#endif
}

}  // namespace
}  // namespace vesquin

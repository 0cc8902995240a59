// The program's text in a console of its own, read back from the console's screen: what a
// person in Command Prompt sees, whatever the console's code page.

#include <gtest/gtest.h>
#include <windows.h>

#include <iostream>
#include <string>

#include "program/console.h"

namespace {

// The console's line `row`, without the spaces that fill it.
std::wstring screenLine(HANDLE console, SHORT row) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    GetConsoleScreenBufferInfo(console, &screen);
    std::wstring line(static_cast<std::size_t>(screen.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(line.size()),
                                COORD{0, row}, &read);
    line.resize(read);
    while (!line.empty() && line.back() == L' ') {
        line.pop_back();
    }
    return line;
}

SHORT cursorRow(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    GetConsoleScreenBufferInfo(console, &screen);
    return screen.dwCursorPosition.Y;
}

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FreeConsole();
        if (!AllocConsole()) {
            GTEST_SKIP() << "no console can be made here";
        }
        console_ =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(console_, INVALID_HANDLE_VALUE);
        // The OEM code page of an English Windows, in which UTF-8 bytes read as "cafÃ©".
        SetConsoleOutputCP(437);
        SetStdHandle(STD_OUTPUT_HANDLE, console_);
        SetStdHandle(STD_ERROR_HANDLE, console_);
        vesquin::useParentConsole();
        // Wine without a terminal hands the text on to its own output and keeps no screen;
        // console_wine_test.sh reads what a terminal receives there.
        const SHORT row = cursorRow(console_);
        DWORD written = 0;
        WriteConsoleW(console_, L"probe", 5, &written, nullptr);
        if (screenLine(console_, row) != L"probe") {
            GTEST_SKIP() << "this console keeps no screen to read back";
        }
        WriteConsoleW(console_, L"\r\n", 2, &written, nullptr);
    }

    HANDLE console_ = INVALID_HANDLE_VALUE;
};

TEST_F(ConsoleTest, NamesReachTheConsoleAsCharactersWhateverItsCodePage) {
    const SHORT row = cursorRow(console_);
    // Given in pieces, as a stream may cut a character between two writes.
    std::cout << "encrypted\tcaf\xC3"
              << "\xA9 r\xC3\xA9sum\xC3\xA9 \xC5\x81\xC3\xB3" << std::flush;
    std::cout << "d\xC5\xBA \xE6\x97\xA5\xE6\x9C\xAC.txt" << std::endl;
    std::cerr << "vesquin: \xE6\x97\xA5\xE6\x9C\xAC" << std::endl;
    // A tab moves to the next stop: the console keeps spaces there.
    EXPECT_EQ(screenLine(console_, row).substr(0, 9), L"encrypted");
    EXPECT_NE(screenLine(console_, row).find(L"café résumé Łódź 日本.txt"), std::wstring::npos)
        << "line: "
        << std::string(screenLine(console_, row).begin(), screenLine(console_, row).end());
    EXPECT_EQ(screenLine(console_, row + 1), L"vesquin: 日本");
}

TEST_F(ConsoleTest, AProgressLineIsClearedWithoutLeavingAnEscapeBehind) {
    const SHORT row = cursorRow(console_);
    std::cerr << "long progress line: 10%" << std::flush;
    std::cerr << vesquin::clearLine(stderr) << "x: 99%" << std::flush;
    EXPECT_EQ(screenLine(console_, row), L"x: 99%");
    std::cerr << vesquin::clearLine(stderr) << std::flush;
    EXPECT_EQ(screenLine(console_, row), L"");
}

}  // namespace

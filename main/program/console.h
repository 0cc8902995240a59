#pragma once

// What the program asks of its console, the one place that differs between platforms.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vesquin {

// A Windows desktop program starts with no console, so its trace would go nowhere. When it
// was started from a console and its output is not redirected, this sends standard output
// and standard error to that console. On Windows it also makes std::cout and std::cerr,
// where they are a console, write their UTF-8 text as characters, whatever the console's
// code page; redirected, they write UTF-8 bytes. Elsewhere it does nothing.
void useParentConsole();
// The window is open. A Windows program started by its console companion, which waits so
// that the answer of a program that opens no window comes before the prompt, tells it that
// it may return now; the companion names its event in windowOpenedVariable. Elsewhere it
// does nothing.
void windowOpened();
inline constexpr const wchar_t* windowOpenedVariable = L"VESQUIN_WINDOW_OPENED";
// Past a file-size limit a write then fails with EFBIG, which a job records and the window
// reports, instead of the signal ending the program without a word. Windows has no such
// signal.
void ignoreFileSizeSignal();

// The arguments as the system passed them: bytes on POSIX systems, whatever their encoding;
// UTF-8 on Windows, from the wide command line, with unquoted * and ? patterns expanded to
// the names they match (a pattern that matches nothing stays) and "/?" read as --help, as
// Windows programs do.
std::vector<std::string> commandArguments(int argc, char** argv);
// Whether commandArguments gives UTF-8 text (Windows) rather than the system's bytes.
bool argumentsAreUtf8();
// A path or text as one tab-separated field of a result line. POSIX names may hold tabs,
// line breaks and backslashes, which are escaped; Windows names can hold none of them, so
// a Windows path is printed as it is, for `for /f` and PowerShell to read.
std::string resultField(std::string_view text);
// What returns to the start of the stream's line and clears it before a progress line is
// written over it: "\r\033[K" where escape sequences are understood (on Windows once the
// console's virtual-terminal mode is on), else "\r", spaces across the console and "\r".
std::string clearLine(std::FILE* stream);
// Writes UTF-8 text to standard output or standard error and flushes it; false, with errno
// set, when that failed. A Windows console is given characters rather than bytes, which it
// would read in its code page.
bool writeText(std::FILE* stream, std::string_view text);
bool isTerminal(std::FILE* stream);
// Lets the program hold as many files open as the system's hard limit allows, where it has
// one: a batch keeps a folder's outputs open until they are placed together.
void raiseOpenFileLimit();
// Makes room in the table of open files for `count` of them now, while the program has one
// thread: a batch holds a group's outputs open until they are placed together, and each
// doubling of that table once another thread runs waits for every processor (some 45 ms
// over the 2,000 files that 1,000 small encryptions hold). Windows has no such table.
void reserveOpenFiles(std::size_t count);
// The width of the terminal that `stream` writes to, in columns; 0 when it is none or does
// not say.
std::size_t terminalColumns(std::FILE* stream);
// A line typed on standard input, without its line end, waiting on the input and on `stop`
// together: an interrupt at a question ends the wait at once. Nothing once a stop has been
// requested, or at the end of the input. A longer line ends after `limit` + 1 characters,
// and the rest of it stays unread.
std::optional<std::string> readLineUnlessStopped(const std::stop_token& stop, std::size_t limit);
// A reader that has gone away (a closed pipe) then fails the write with EPIPE, which the
// program reports, instead of the signal ending it between two steps of placing its files.
// Windows has no such signal.
void ignoreBrokenPipeSignal();
// From now on an interrupt or a termination request (SIGINT, SIGTERM; Ctrl+C, Ctrl+Break
// and closing the console on Windows) requests a stop of `stop`; a second one ends the
// program at once, except while files are being placed, which always finishes first.
void stopOnInterrupt(const std::stop_source& stop);

}  // namespace vesquin

#include "program/console.h"

#include "cryption/files/files.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string_view>

namespace vesquin {

namespace {

bool hasHandle(DWORD stream) {
    const HANDLE handle = GetStdHandle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::string utf8Of(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int units = static_cast<int>(wide.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::wstring wideOf(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int bytes = static_cast<int>(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(units, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, wide.data(), units);
    return wide;
}

// How many bytes at the end of `text` begin a UTF-8 character that is not complete yet.
std::size_t incompleteTail(std::string_view text) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) != 0x80) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? back : 0;
        }
    }
    return 0;
}

// The program's text is UTF-8. A console shows characters, not bytes: written as bytes they
// would be read in the console's code page (437 shows "café" as "cafÃ©"). So a stream that
// is a console is written with WriteConsoleW; one redirected to a file or a pipe keeps its
// UTF-8 bytes.
class ConsoleBuffer final : public std::streambuf {
  public:
    explicit ConsoleBuffer(std::FILE* stream) : stream_(stream) {}
    ~ConsoleBuffer() override { sync(); }
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_.push_back(traits_type::to_char_type(c));
            if (pending_.size() >= flushSize) {
                sync();
            }
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        if (pending_.size() >= flushSize) {
            sync();
        }
        return count;
    }

    int sync() override {
        const bool written = writeText(stream_, pending_);
        pending_.clear();
        return written ? 0 : -1;
    }

  private:
    static constexpr std::size_t flushSize = 4096;
    std::FILE* stream_;
    std::string pending_;
};

// Sends the stream's text to its console as characters, when it is one.
void writeCharactersTo(std::ostream& stream, DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (!isConsole(handle)) {
        return;
    }
    // Kept for the life of the program, as the standard streams are.
    static ConsoleBuffer* buffers[2] = {};
    ConsoleBuffer*& buffer = buffers[which == STD_OUTPUT_HANDLE ? 0 : 1];
    if (buffer == nullptr) {
        stream.flush();
        buffer = new ConsoleBuffer(which == STD_OUTPUT_HANDLE ? stdout : stderr);
        stream.rdbuf(buffer);
    }
}

// An argument as the command line gave it, and whether any of it was quoted.
struct GivenArgument {
    std::wstring text;
    bool quoted = false;
};

// Splits the command line as the C runtime does, noting which arguments held a quote: a
// quoted "*.pdf" is a name, not a pattern. The program's own name ends at the first space
// or tab outside quotes and takes no backslash escapes.
std::vector<GivenArgument> splitCommandLine(std::wstring_view line) {
    std::vector<GivenArgument> arguments;
    std::size_t at = 0;
    GivenArgument program;
    bool inQuotes = false;
    for (; at < line.size() && (inQuotes || (line[at] != L' ' && line[at] != L'\t')); ++at) {
        if (line[at] == L'"') {
            inQuotes = !inQuotes;
            program.quoted = true;
        } else {
            program.text.push_back(line[at]);
        }
    }
    arguments.push_back(std::move(program));
    for (;;) {
        while (at < line.size() && (line[at] == L' ' || line[at] == L'\t')) {
            ++at;
        }
        if (at >= line.size()) {
            return arguments;
        }
        GivenArgument argument;
        inQuotes = false;
        while (at < line.size() && (inQuotes || (line[at] != L' ' && line[at] != L'\t'))) {
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == L'\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == L'"') {
                argument.text.append(backslashes / 2, L'\\');
                argument.quoted = true;
                if (backslashes % 2 == 1) {
                    argument.text.push_back(L'"');
                } else if (inQuotes && at + 1 < line.size() && line[at + 1] == L'"') {
                    // "" inside quotes is one quote, and the quotes go on.
                    argument.text.push_back(L'"');
                    ++at;
                } else {
                    inQuotes = !inQuotes;
                }
                ++at;
            } else {
                argument.text.append(backslashes, L'\\');
                if (at < line.size() && (inQuotes || (line[at] != L' ' && line[at] != L'\t'))) {
                    argument.text.push_back(line[at]);
                    ++at;
                }
            }
        }
        arguments.push_back(std::move(argument));
    }
}

wchar_t folded(wchar_t c) {
    const auto upper = reinterpret_cast<std::uintptr_t>(
        CharUpperW(reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(c))));
    return static_cast<wchar_t>(upper);
}

// `*` and `?` against a whole name, ignoring case as the file system does. The system's own
// match also tries each file's short 8.3 name, so "*.htm" would give "page.html" too.
bool matches(std::wstring_view pattern, std::wstring_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::wstring_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || folded(pattern[p]) == folded(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') {
        ++p;
    }
    return p == pattern.size();
}

// The names that an unquoted pattern in its last component stands for, in the folder it
// names, sorted as Explorer lists them; the pattern itself when nothing matches.
std::vector<std::wstring> expanded(const std::wstring& argument) {
    const std::size_t nameStart = argument.find_last_of(L"\\/:") + 1;
    const std::wstring_view pattern = std::wstring_view(argument).substr(nameStart);
    if (pattern.find_first_of(L"*?") == std::wstring_view::npos) {
        return {argument};
    }
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(argument.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring_view name = found.cFileName;
            if (name != L"." && name != L".." && matches(pattern, name)) {
                names.push_back(argument.substr(0, nameStart) + std::wstring(name));
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    if (names.empty()) {
        return {argument};
    }
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    return names;
}

}  // namespace

void useParentConsole() {
    // A stream that the starting program redirected to a file or a pipe already works.
    const bool hasOutput = hasHandle(STD_OUTPUT_HANDLE);
    const bool hasError = hasHandle(STD_ERROR_HANDLE);
    if (!(hasOutput && hasError) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Without a console the trace is lost, which is no reason to stop the program.
        if (!hasOutput) {
            static_cast<void>(std::freopen("CONOUT$", "w", stdout));
            SetStdHandle(STD_OUTPUT_HANDLE, CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                        OPEN_EXISTING, 0, nullptr));
        }
        if (!hasError) {
            static_cast<void>(std::freopen("CONOUT$", "w", stderr));
            SetStdHandle(STD_ERROR_HANDLE, CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                       OPEN_EXISTING, 0, nullptr));
        }
    }
    writeCharactersTo(std::cout, STD_OUTPUT_HANDLE);
    writeCharactersTo(std::cerr, STD_ERROR_HANDLE);
}

// The handle stays open: closing a number that was not the companion's event would close
// some other handle of this program, while setting it does no harm.
void windowOpened() {
    wchar_t number[32] = {};
    const DWORD length = GetEnvironmentVariableW(windowOpenedVariable, number, 32);
    SetEnvironmentVariableW(windowOpenedVariable, nullptr);
    if (length > 0 && length < 32) {
        SetEvent(reinterpret_cast<HANDLE>(
            static_cast<std::uintptr_t>(std::wcstoull(number, nullptr, 10))));
    }
}

void ignoreFileSizeSignal() {}

bool argumentsAreUtf8() {
    return true;
}

// The arguments that Windows programs expand are those with * or ? that were not quoted;
// the splitting itself is the system's. Where this reading of the command line disagrees
// with the system's, nothing is expanded: a name is never taken for a pattern.
std::vector<std::string> commandArguments(int, char**) {
    int count = 0;
    const wchar_t* const line = GetCommandLineW();
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(line, &count),
                                                             &LocalFree);
    const std::vector<GivenArgument> given = splitCommandLine(line);
    bool sameSplit = wide && given.size() == static_cast<std::size_t>(count);
    for (std::size_t index = 1; sameSplit && index < given.size(); ++index) {
        sameSplit = given[index].text == wide.get()[index];
    }
    std::vector<std::string> arguments;
    bool options = true;
    for (int index = 0; wide && index < count; ++index) {
        const std::wstring argument = wide.get()[index];
        // "/?" asks a Windows program for its help; a file of that name cannot exist.
        if (index > 0 && options && argument == L"/?") {
            arguments.emplace_back("--help");
            continue;
        }
        options = options && argument != L"--";
        if (index == 0 || !sameSplit || given[static_cast<std::size_t>(index)].quoted) {
            arguments.push_back(utf8Of(argument));
            continue;
        }
        for (const std::wstring& name : expanded(argument)) {
            arguments.push_back(utf8Of(name));
        }
    }
    return arguments;
}

std::string resultField(std::string_view text) {
    return std::string(text);
}

std::string clearLine(std::FILE* stream) {
    const HANDLE handle = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) {
        return "\r\033[K";
    }
    // Consoles before Windows 10 show escape sequences as text.
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
        SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        return "\r\033[K";
    }
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    const int width = GetConsoleScreenBufferInfo(handle, &screen) ? screen.dwSize.X : 80;
    return "\r" + std::string(static_cast<std::size_t>(std::max(width - 1, 0)), ' ') + "\r";
}

void raiseOpenFileLimit() {}

void reserveOpenFiles(std::size_t) {}

bool isTerminal(std::FILE* stream) {
    return isConsole(GetStdHandle(stream == stdin    ? STD_INPUT_HANDLE
                                  : stream == stdout ? STD_OUTPUT_HANDLE
                                                     : STD_ERROR_HANDLE));
}

std::size_t terminalColumns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(
            GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), &info)) {
        return 0;
    }
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// Ctrl+C ends a console's read with nothing, so the stop is seen as the read returns.
std::optional<std::string> readLineUnlessStopped(const std::stop_token& stop, std::size_t limit) {
    std::string line;
    char c = 0;
    while (!stop.stop_requested() && std::cin.get(c)) {
        if (c == '\n') {
            return line;
        }
        line += c;
        if (line.size() > limit) {
            return line;
        }
    }
    if (stop.stop_requested() || line.empty()) {
        return std::nullopt;
    }
    return line;
}

void ignoreBrokenPipeSignal() {}

namespace {

std::stop_source interruptStop;
std::atomic<int> interrupts{0};

// Called on a thread of its own, which may request the stop. A later interrupt ends the
// program at once, unless files are being placed: then the stop already requested lets that
// placing finish. Closing the console, logging off or shutting down ends the process once
// the handler returns, so the handler first waits for any placing under way.
BOOL WINAPI onInterrupt(DWORD event) {
    const bool first = interrupts.fetch_add(1) == 0;
    if (first) {
        interruptStop.request_stop();
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        afterPlacing([] { std::_Exit(130); });
    }
    if (!first) {
        unlessPlacing([] { std::_Exit(130); });
    }
    return TRUE;
}

}  // namespace

void stopOnInterrupt(const std::stop_source& stop) {
    interruptStop = stop;
    SetConsoleCtrlHandler(onInterrupt, TRUE);
}

bool writeText(std::FILE* stream, std::string_view text) {
    const HANDLE handle = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (!isConsole(handle)) {
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
               std::fflush(stream) == 0;
    }
    std::fflush(stream);
    // A character cut between two writes waits for its other bytes. Never destroyed: the
    // standard streams are flushed through here as the program ends.
    static auto* const pending = new std::string[2];
    std::string& waiting = pending[stream == stdout ? 0 : 1];
    waiting.append(text);
    const std::size_t complete = waiting.size() - incompleteTail(waiting);
    const std::wstring wide = wideOf(std::string_view(waiting).substr(0, complete));
    waiting.erase(0, complete);
    for (std::size_t written = 0; written < wide.size();) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - written, 8192));
        DWORD done = 0;
        if (!WriteConsoleW(handle, wide.data() + written, chunk, &done, nullptr) || done == 0) {
            errno = EIO;
            return false;
        }
        written += done;
    }
    return true;
}

}  // namespace vesquin

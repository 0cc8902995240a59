#include "program/console.h"

#include "cryption/files/files.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace vesquin {

namespace {

bool hasHandle(DWORD stream) {
    const HANDLE handle = GetStdHandle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void useParentConsole() {
    // A stream that the starting program redirected to a file or a pipe already works.
    const bool hasOutput = hasHandle(STD_OUTPUT_HANDLE);
    const bool hasError = hasHandle(STD_ERROR_HANDLE);
    if ((hasOutput && hasError) || !AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    // Without a console the trace is lost, which is no reason to stop the program.
    if (!hasOutput) {
        static_cast<void>(std::freopen("CONOUT$", "w", stdout));
    }
    if (!hasError) {
        static_cast<void>(std::freopen("CONOUT$", "w", stderr));
    }
}

void ignoreFileSizeSignal() {}

std::vector<std::string> commandArguments(int, char**) {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(
        CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    std::vector<std::string> arguments;
    for (int index = 0; wide && index < count; ++index) {
        const wchar_t* argument = wide.get()[index];
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, argument, -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, argument, -1, utf8.data(), bytes, nullptr, nullptr);
        utf8.pop_back();
        arguments.push_back(std::move(utf8));
    }
    return arguments;
}

void raiseOpenFileLimit() {}

void reserveOpenFiles(std::size_t) {}

bool isTerminal(std::FILE* stream) {
    const HANDLE handle = GetStdHandle(stream == stdin    ? STD_INPUT_HANDLE
                                       : stream == stdout ? STD_OUTPUT_HANDLE
                                                          : STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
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
        endOutsidePlacing(130);
    }
    if (!first) {
        endUnlessPlacing(130);
    }
    return TRUE;
}

}  // namespace

void stopOnInterrupt(const std::stop_source& stop) {
    interruptStop = std::move(stop);
    SetConsoleCtrlHandler(onInterrupt, TRUE);
}

}  // namespace vesquin

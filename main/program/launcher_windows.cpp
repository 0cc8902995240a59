// vesquin.com, the program's console companion on Windows: Command Prompt runs it for
// "vesquin" before vesquin.exe. --encrypt and --decrypt run here, without the window's
// toolkit; everything else is vesquin.exe's, started with the same command line. The
// prompt waits only until that program opens its window, or for its answer when it opens
// none (--help, --version, an error), so that its lines come before the next command's.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "program/batch_command.h"
#include "program/console.h"

namespace {

std::wstring ownPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// vesquin.exe beside this program.
std::wstring windowProgram() {
    std::wstring path = ownPath();
    const std::size_t dot = path.find_last_of(L".\\/");
    if (dot != std::wstring::npos && path[dot] == L'.') {
        path.resize(dot);
    }
    return path + L".exe";
}

std::string utf8Of(const std::wstring& wide) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(bytes, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), bytes, nullptr, nullptr);
    text.pop_back();
    return text;
}

std::string describe(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message =
        length > 0 ? utf8Of(std::wstring(text, length)) : "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message;
}

// This program's standard streams, handed on as they are (a console, a file or a pipe).
void inheritStandardHandles(STARTUPINFOW& startup) {
    const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE* const slots[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    for (int index = 0; index < 3; ++index) {
        const HANDLE handle = GetStdHandle(streams[index]);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
        *slots[index] = handle;
    }
    startup.dwFlags |= STARTF_USESTDHANDLES;
}

int startWindowProgram() {
    const std::wstring program = windowProgram();
    // The event that vesquin.exe sets once its window is open; its number is passed in the
    // environment, which vesquin.exe clears again for the programs it starts.
    SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                  .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
    const HANDLE opened = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    if (opened != nullptr) {
        SetEnvironmentVariableW(vesquin::windowOpenedVariable,
                                std::to_wstring(reinterpret_cast<std::uintptr_t>(opened)).c_str());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    inheritStandardHandles(startup);
    PROCESS_INFORMATION started{};
    std::wstring commandLine = GetCommandLineW();
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &started)) {
        const DWORD error = GetLastError();
        std::cerr << "vesquin: cannot start the window's program " << utf8Of(program) << ": "
                  << describe(error) << std::endl;
        return 1;
    }
    CloseHandle(started.hThread);
    const HANDLE waited[] = {started.hProcess, opened};
    const DWORD woken = WaitForMultipleObjects(opened != nullptr ? 2 : 1, waited, FALSE, INFINITE);
    DWORD status = 0;
    if (woken != WAIT_OBJECT_0 + 1 && !GetExitCodeProcess(started.hProcess, &status)) {
        status = 1;
    }
    CloseHandle(started.hProcess);
    if (opened != nullptr) {
        CloseHandle(opened);
    }
    return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
    vesquin::useParentConsole();
    if (const std::optional<int> status = vesquin::runIfBatch(argc, argv)) {
        return *status;
    }
    std::cout.flush();
    return startWindowProgram();
}

#include "run_console.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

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

}  // namespace vesquin

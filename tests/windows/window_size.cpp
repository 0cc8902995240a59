// Asks Windows to resize the top-level window with the given title, as dragging its border
// would, and prints the size of its client area afterwards as WIDTHxHEIGHT. A window of
// fixed size refuses the new size while it handles the request.
// Usage: window_size TITLE WIDTH HEIGHT

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: window_size TITLE WIDTH HEIGHT\n");
        return 2;
    }
    const HWND window = FindWindowA(nullptr, argv[1]);
    if (window == nullptr) {
        std::fprintf(stderr, "no window titled %s\n", argv[1]);
        return 1;
    }
    if (!SetWindowPos(window, nullptr, 0, 0, std::atoi(argv[2]), std::atoi(argv[3]),
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        std::fprintf(stderr, "SetWindowPos failed with error %lu\n", GetLastError());
        return 1;
    }
    RECT client{};
    GetClientRect(window, &client);
    std::printf("%ldx%ld\n", client.right - client.left, client.bottom - client.top);
    return 0;
}

#pragma once

#ifndef _WIN32
#include <csignal>
#endif

namespace vesquin {

#ifdef _WIN32
// A Windows desktop program starts with no console, so its trace would go nowhere. When it
// was started from a console and its output is not redirected, this sends standard output
// and standard error to that console.
void useParentConsole();
inline void ignoreFileSizeSignal() {}
#else
inline void useParentConsole() {}
// Past a file-size limit a write then fails with EFBIG, which a job records and the window
// reports, instead of the signal ending the program without a word.
inline void ignoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}
#endif

}  // namespace vesquin

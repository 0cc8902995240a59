#pragma once

namespace vesquin {

#ifdef _WIN32
// A Windows desktop program starts with no console, so its trace would go nowhere. When it
// was started from a console and its output is not redirected, this sends standard output
// and standard error to that console.
void useParentConsole();
#else
inline void useParentConsole() {}
#endif

}  // namespace vesquin

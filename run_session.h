#pragma once

// The application on the desktop's display, or a clear line where there is none.

#include <QApplication>
#include <memory>

#include "run_command_line.h"

namespace vesquin {

// Ends the program with one line on standard error and status 1, where the toolkit would
// abort, when there is no graphical session to open the window in.
std::unique_ptr<QApplication> openApplication(int& argc, char** argv,
                                              const CommandLine& commandLine);

}  // namespace vesquin

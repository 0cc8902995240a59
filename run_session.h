#pragma once

// The application on the desktop's display, or a clear line where there is none.

#include <QApplication>
#include <memory>

#include "run_command_line.h"

namespace vesquin {

// Where the toolkit's display is a desktop session (X11, Wayland), has it use a platform that
// needs none, for an application that only answers on the command line.
void useNoDisplay();

// Ends the program with one line on standard error and status 1, where the toolkit would
// abort, when there is no graphical session to open the window in.
std::unique_ptr<QApplication> openApplication(int& argc, char** argv,
                                              const CommandLine& commandLine);

}  // namespace vesquin

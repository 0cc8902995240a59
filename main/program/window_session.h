#pragma once

// The application on the desktop's display, or a clear line where there is none.

#include <QApplication>
#include <memory>

#include <QString>

namespace vesquin {

// Where the toolkit's display is a desktop session (X11, Wayland), has it use a platform that
// needs none, for an application that only answers on the command line.
void useNoDisplay();

// Called instead of the toolkit's abort when there is no graphical session to open the
// window in, with the reason; it must end the program, since the toolkit is half set up.
using NoSession = void (*)(const QString& reason);

// The application on the display. `namesPlatform`: the arguments name a platform or a
// display of their own, which may need no session.
std::unique_ptr<QApplication> openApplication(int& argc, char** argv, bool namesPlatform,
                                              NoSession noSession);

}  // namespace vesquin

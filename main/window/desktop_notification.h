#pragma once

// A message from the desktop itself, for a user who is looking at another window.

#include <QString>

class QWidget;

namespace vesquin {

// Shows `title` and `body` as the desktop's notification: over D-Bus where a freedesktop
// notification server runs (GNOME, KDE, most Linux desktops), else as a tray balloon where
// the platform has a tray (Windows). Says nothing where neither exists.
void notifyDesktop(QWidget* window, const QString& title, const QString& body);

}  // namespace vesquin

#include <QApplication>
#include <QIcon>

#include "main/window.h"
#include "run_console.h"

int main(int argc, char** argv) {
    vesquin::useParentConsole();
    QApplication app(argc, argv);
    // Lets desktops match the window to its menu entry and find the installed icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VESQUIN_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VESQUIN_APP_ID)));
    vesquin::window mainWindow;
    mainWindow.show();
    return app.exec();
}

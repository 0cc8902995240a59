#include <QApplication>

#include "main/window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vesquin::window mainWindow;
    mainWindow.show();
    return app.exec();
}

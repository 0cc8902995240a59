#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "window/desktop_notification.h"

namespace vesquin {

void notifyDesktop(QWidget* window, const QString& title, const QString& body) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    // A balloon needs an icon in the tray; it goes once the balloon has had its time.
    auto* tray = new QSystemTrayIcon(QApplication::windowIcon(), window);
    tray->show();
    tray->showMessage(title, body, QSystemTrayIcon::Information);
    const int shownMs = 15'000;
    QTimer::singleShot(shownMs, tray, &QObject::deleteLater);
}

}  // namespace vesquin

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>
#include <QWidget>

#include "window/desktop_notification.h"

namespace vesquin {

void notifyDesktop(QWidget* window, const QString& title, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop entry lets the server show the program's name and icon, and raise it.
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()},
        {QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)},
    };
    const int serverDefaultTimeout = -1;
    call << QGuiApplication::applicationDisplayName() << 0U << QString() << title << body
         << QStringList() << hints << serverDefaultTimeout;
    // Not waited for: a server that is slow to answer must not hold up the window.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), window);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, pending, &QObject::deleteLater);
}

}  // namespace vesquin

#include "program/window_session.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdlib>
#include <mutex>
#include <string>

namespace vesquin {

namespace {

// Set once by openApplication, before the toolkit can call the message handler.
NoSession noSessionHandler = nullptr;

[[noreturn]] void noSession(const QString& reason) {
    noSessionHandler(reason);
    std::abort();
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
constexpr bool desktopSessions = true;
#else
constexpr bool desktopSessions = false;
#endif

bool sessionMissing(bool namesPlatform) {
    if constexpr (!desktopSessions) {
        return false;
    }
    // X11 and Wayland clients find their display through these; a platform named on the
    // command line or in QT_QPA_PLATFORM may need neither (offscreen, vnc).
    return !namesPlatform && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
           qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// What the toolkit says while it connects to the display, held back: if the connection
// fails, its reason goes into the one line instead of Qt's abort; if it works, every
// message is passed on as it came.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
QList<HeldMessage>& heldMessages() {
    static QList<HeldMessage> held;
    return held;
}
// The platform's own threads may speak while it starts.
std::mutex& heldMessagesLock() {
    static std::mutex lock;
    return lock;
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const std::lock_guard lock(heldMessagesLock());
    const QList<HeldMessage>& held = heldMessages();
    if (type == QtFatalMsg) {
        for (const HeldMessage& message : held) {
            if (message.category.starts_with("qt.qpa")) {
                noSession(message.text);
            }
        }
        noSession(text.section(QLatin1Char('\n'), 0, 0));
    }
    heldMessages().append({type, context.category ? context.category : "", text});
}

}  // namespace

void useNoDisplay() {
    // Windows and macOS always have their display, and a static Qt there links no other platform.
    if constexpr (desktopSessions) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

std::unique_ptr<QApplication> openApplication(int& argc, char** argv, bool namesPlatform,
                                              NoSession whenNoSession) {
    noSessionHandler = whenNoSession;
    if (sessionMissing(namesPlatform)) {
        noSession(QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set"));
    }
    const QtMessageHandler previous = qInstallMessageHandler(holdMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    const std::lock_guard lock(heldMessagesLock());
    for (const HeldMessage& message : heldMessages()) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        previous(message.type, context, message.text);
    }
    heldMessages().clear();
    return app;
}

}  // namespace vesquin

#include "run_session.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesquin {

namespace {

[[noreturn]] void noSession(const QString& reason) {
    std::fprintf(stderr, "%s: needs a graphical session to open its window: %s\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(reason));
    std::fflush(stderr);
    // Not exit(): the toolkit is half set up, and its cleanup must not run.
    std::_Exit(exitNoSession);
}

bool sessionMissing(const CommandLine& commandLine) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // X11 and Wayland clients find their display through these; a platform named on the
    // command line or in QT_QPA_PLATFORM may need neither (offscreen, vnc).
    return !commandLine.namesPlatform() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
           qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    static_cast<void>(commandLine);
    return false;
#endif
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

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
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

std::unique_ptr<QApplication> openApplication(int& argc, char** argv,
                                              const CommandLine& commandLine) {
    if (sessionMissing(commandLine)) {
        noSession(QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set"));
    }
    const QtMessageHandler previous = qInstallMessageHandler(holdMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    for (const HeldMessage& message : heldMessages()) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        previous(message.type, context, message.text);
    }
    heldMessages().clear();
    return app;
}

}  // namespace vesquin

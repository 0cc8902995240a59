// A long job that ends while the user is in another window: the desktop's notification server,
// on a session bus of the test's own, is told that it has ended, without the key.
#include "window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QTest>
#include <QVariantMap>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace vesquin {
namespace {

using testing::fixedTimeKey;
using testing::writeFile;

// What a freedesktop notification server receives, kept.
class NotificationServer : public QDBusVirtualObject {
  public:
    struct Sent {
        QString summary;
        QString body;
        QVariantMap hints;
    };

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Notifications\"><method name=\"Notify\">"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
            "<arg type=\"u\" direction=\"out\"/></method></interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> arguments = message.arguments();
        if (message.member() != QLatin1String("Notify") || arguments.size() != 8) {
            return false;
        }
        sent.push_back({arguments[3].toString(), arguments[4].toString(),
                        qdbus_cast<QVariantMap>(arguments[6])});
        connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(sent.size()))));
        return true;
    }

    std::vector<Sent> sent;
};

struct NotifyCase {
    const char* name;
    bool away;   // another window is active when the job ends
    bool long_;  // the job lasts longer than window::notifyAfterMs
    bool notified;
};

void PrintTo(const NotifyCase& row, std::ostream* out) {
    *out << row.name;
}

class NotificationTest : public testing::WindowTest,
                         public ::testing::WithParamInterface<NotifyCase> {
  protected:
    void SetUp() override {
        bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("notification server"));
        if (!bus_.isConnected()) {
            GTEST_SKIP() << "no session bus (dbus-daemon is missing)";
        }
        ASSERT_TRUE(bus_.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(
            bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &server));
        WindowTest::SetUp();
    }
    void TearDown() override {
        gate.release();
        win.reset();
        if (bus_.isConnected()) {
            bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("notification server"));
    }

    NotificationServer server;
    testing::Hold gate;

  private:
    QDBusConnection bus_{QString()};
};

TEST_P(NotificationTest, ALongJobEndedBehindAnotherWindowIsNotifiedWithoutItsKey) {
    const NotifyCase& row = GetParam();
    const std::string plain = scratch.file("a.txt");
    writeFile(plain, std::string(4 * blockSize, 'v'));
    onProgress = [this](std::uint64_t done, std::uint64_t) {
        if (done > 0) {
            gate();
        }
    };
    choosePath(plain);
    QTest::mouseClick(start(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate.reached(); }, jobTimeoutMs));
    QWidget elsewhere;
    if (row.away) {
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    }
    if (row.long_) {
        QTest::qWait(window::notifyAfterMs + 500);
    }
    gate.release();
    waitForJob();
    ASSERT_EQ(status(), fixedTimeKey);
    // The reply comes back through the event loop; what is not sent by then is not sent.
    static_cast<void>(QTest::qWaitFor([this] { return !server.sent.empty(); }, 2000));
    ASSERT_EQ(server.sent.size(), row.notified ? 1U : 0U);
    if (row.notified) {
        const NotificationServer::Sent& sent = server.sent.front();
        EXPECT_FALSE(sent.summary.isEmpty());
        EXPECT_TRUE(sent.body.contains(QStringLiteral("a.txt"))) << sent.body.toStdString();
        EXPECT_FALSE((sent.summary + sent.body).contains(QString::fromStdString(fixedTimeKey)))
            << "a notification may be kept in the desktop's history";
        EXPECT_TRUE(sent.hints.contains(QStringLiteral("desktop-entry")));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, NotificationTest,
                         ::testing::Values(NotifyCase{"LongAndAway", true, true, true},
                                           NotifyCase{"LongInTheActiveWindow", false, true, false},
                                           NotifyCase{"ShortAndAway", true, false, false}),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace vesquin

// A session bus of the test's own, before the toolkit looks for one: notifications must not
// reach the desktop of whoever runs the tests, whose server would also hold the name.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::string(argv[i]).starts_with("--gtest_list_tests");
    }
    long busPid = 0;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!listing) {
        if (FILE* daemon = popen(
                "dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r")) {
            char address[512] = {};
            if (std::fgets(address, sizeof address, daemon) != nullptr &&
                std::fscanf(daemon, "%ld", &busPid) == 1) {
                std::string trimmed(address);
                trimmed.erase(trimmed.find_last_not_of('\n') + 1);
                setenv("DBUS_SESSION_BUS_ADDRESS", trimmed.c_str(), 1);
            }
            pclose(daemon);
        }
    }
    const int status = vesquin::testing::runWindowTests(argc, argv);
    if (busPid > 0) {
        kill(static_cast<pid_t>(busPid), SIGTERM);
    }
    return status;
}

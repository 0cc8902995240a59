// The one-window channel: what a message may hold, the private folder it lives in, and starts
// that hand their files over, through a real socket, to a window's side in this process.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <future>
#include <thread>

#include "window/single_window.h"
#include "window/window_channel.h"
#include "window/window_fixture.h"

namespace vesquin {
namespace {

QByteArray number(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray pathEntry(const QByteArray& utf8) {
    return number(static_cast<quint32>(utf8.size())) + utf8;
}

TEST(ArrivalMessage, KeepsPathsAndTheirStartInOrder) {
    const Arrival arrival{
        {QStringLiteral("/a b/ü.txt"), QStringLiteral("/x\ny"), QStringLiteral("/d")}, true};
    EXPECT_EQ(decodeArrival(encodeArrival(arrival)), arrival);
    const Arrival none{{}, false};
    EXPECT_EQ(decodeArrival(encodeArrival(none)), none);
}

TEST(ArrivalMessage, AListOverTheCapIsNotSent) {
    const QString longPath = QLatin1Char('/') + QString(4000, QLatin1Char('a'));
    QStringList paths;
    for (qsizetype size = 0; size <= maxMessageBytes; size += longPath.size()) {
        paths << longPath;
    }
    EXPECT_TRUE(encodeArrival({paths, false}).isEmpty());
}

struct Malformed {
    const char* name;
    QByteArray message;
};

class MalformedMessage : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedMessage, IsIgnored) {
    EXPECT_FALSE(decodeArrival(GetParam().message).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    ArrivalMessage, MalformedMessage,
    ::testing::Values(Malformed{"empty", {}},
                      Malformed{"unknown_kind", "x" + number(1) + pathEntry("/a")},
                      Malformed{"count_without_paths", "c" + number(2) + pathEntry("/a")},
                      Malformed{"count_cut_short", QByteArray("c\0\0", 3)},
                      Malformed{"path_longer_than_message", "c" + number(1) + number(100) + "/a"},
                      Malformed{"empty_path", "c" + number(1) + number(0)},
                      Malformed{"relative_path", "c" + number(1) + pathEntry("a.txt")},
                      Malformed{"nul_in_path", "c" + number(1) + pathEntry(QByteArray("/a\0b", 4))},
                      Malformed{"not_utf8", "c" + number(1) + pathEntry("/a\xff")},
                      Malformed{"bytes_left_over", "s" + number(1) + pathEntry("/a") + "junk"},
                      Malformed{"huge_count", "c" + number(0xffffffffU)}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

// A runtime folder of the test's own, as the session would give.
class Channel : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ::chmod(QFile::encodeName(runtime_.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", ":test");
    }
    void TearDown() override {
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("QT_QPA_PLATFORM");
        qunsetenv("DISPLAY");
    }

    // Hands the arrival over from another thread while this one serves the window's side.
    static bool handOverFromOtherStart(const QString& channel, const Arrival& arrival) {
        std::future<bool> sent =
            std::async(std::launch::async, [&] { return handOver(channel, arrival); });
        while (sent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            QCoreApplication::processEvents();
        }
        return sent.get();
    }

    QTemporaryDir runtime_;
};

TEST_F(Channel, LivesInAFolderOnlyTheUserCanOpen) {
    const QString channel = windowChannel(false);
    ASSERT_FALSE(channel.isEmpty());
    EXPECT_TRUE(channel.startsWith(runtime_.path() + QStringLiteral("/vesquin/")));
    struct stat folder {};
    ASSERT_EQ(::lstat(QFile::encodeName(runtime_.path() + QStringLiteral("/vesquin")).constData(),
                      &folder),
              0);
    EXPECT_EQ(folder.st_mode & 0777, 0700U);
    // Another display, another window.
    qputenv("DISPLAY", ":other");
    EXPECT_NE(windowChannel(false), channel);
    // A named platform, or one that shows nothing on the desktop: every start on its own.
    EXPECT_TRUE(windowChannel(true).isEmpty());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EXPECT_TRUE(windowChannel(false).isEmpty());
}

TEST_F(Channel, AFolderOthersCanOpenOrALinkIsNotUsed) {
    const QString folder = runtime_.path() + QStringLiteral("/vesquin");
    ASSERT_TRUE(QDir().mkdir(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_TRUE(windowChannel(false).isEmpty());
    ASSERT_TRUE(QDir().rmdir(folder));
    QTemporaryDir elsewhere;
    ::chmod(QFile::encodeName(elsewhere.path()).constData(), 0700);
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    EXPECT_TRUE(windowChannel(false).isEmpty());
}

TEST_F(Channel, StartsAMomentApartMakeOneSetAndNoWindowMeansNoHandOver) {
    const QString channel = windowChannel(false);
    const Arrival first{{QStringLiteral("/w/a.txt")}, true};
    EXPECT_FALSE(handOver(channel, first)) << "no window listens yet";

    SingleWindow single(channel);
    EXPECT_FALSE(single.handOverToOther(first));
    QList<Arrival> received;
    single.listen([&received](const Arrival& arrival) { received << arrival; });
    single.add(first);
    EXPECT_TRUE(handOverFromOtherStart(
        channel, {{QStringLiteral("/w/b.txt"), QStringLiteral("/w/a.txt")}, true}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 10000));
    EXPECT_EQ(received,
              (QList<Arrival>{{{QStringLiteral("/w/a.txt"), QStringLiteral("/w/b.txt")}, true}}));

    // A later start, on its own, is a set of its own; one that asks only to choose is shown
    // at once.
    received.clear();
    EXPECT_TRUE(handOverFromOtherStart(channel, {{QStringLiteral("/w/c.txt")}, false}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 10000));
    EXPECT_EQ(received.front(), (Arrival{{QStringLiteral("/w/c.txt")}, false}));
}

TEST_F(Channel, AMessageThatIsNotAListIsRefusedAndTheWindowListensOn) {
    const QString channel = windowChannel(false);
    SingleWindow single(channel);
    QList<Arrival> received;
    single.listen([&received](const Arrival& arrival) { received << arrival; });
    std::future<bool> junk = std::async(std::launch::async, [&] {
        return sendMessage(channel, "c" + number(1) + pathEntry("relative"), 5000);
    });
    while (junk.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(junk.get());
    EXPECT_TRUE(handOverFromOtherStart(channel, {{QStringLiteral("/w/a.txt")}, false}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 10000));
    EXPECT_EQ(received.size(), 1);
}

TEST_F(Channel, TheSocketOfAWindowGoneIsTakenOver) {
    const QString channel = windowChannel(false);
    {
        // A window that ended without removing its socket, as after a crash.
        QLocalServer gone;
        gone.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(gone.listen(channel));
        gone.close();
        QFile stale(channel);
        if (!stale.exists()) {
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        }
    }
    SingleWindow single(channel);
    QList<Arrival> received;
    single.listen([&received](const Arrival& arrival) { received << arrival; });
    EXPECT_TRUE(handOverFromOtherStart(channel, {{QStringLiteral("/w/a.txt")}, false}));
}

// What the window does with the files handed to it.
class ReceiveTest : public testing::WindowTest {
  protected:
    void TearDown() override {
        gate.release();
        win.reset();
    }

    std::string plainFile(const std::string& name) {
        const std::string path = scratch.file(name);
        testing::writeFile(path, testing::sample);
        return path;
    }

    testing::Hold gate;
};

TEST_F(ReceiveTest, StartNowEncryptsAtOnceAndADecryptionWaitsInTheKeyEntry) {
    const std::string plain = plainFile("a.txt");
    win->receiveFiles({testing::q(plain)}, true);
    waitForJob();
    EXPECT_TRUE(std::filesystem::exists(plain + ".qvl"));
    EXPECT_TRUE(transcript().ends_with("key:" + std::string(testing::fixedTimeKey)))
        << transcript();

    // No key yet: no "please retry your key!", and the keyboard is where the key goes.
    const std::string encrypted = encryptedSample("b.txt.qvl");
    win->receiveFiles({testing::q(encrypted)}, true);
    EXPECT_TRUE(transcript().ends_with("your file is:" + encrypted)) << transcript();
    EXPECT_TRUE(key()->hasFocus());
    // Without --start, as a double-click opens a file: chosen, nothing more.
    win->receiveFiles({testing::q(plainFile("c.txt"))}, false);
    EXPECT_FALSE(std::filesystem::exists(scratch.file("c.txt.qvl")));
}

TEST_F(ReceiveTest, FilesHandedOverDuringAJobWaitAndTheLatestIsChosenOnceItEnds) {
    blockSize = 64 * 1024;
    win.reset();
    SetUp();
    const std::string running = scratch.file("running.txt");
    testing::writeFile(running, std::string(4 * blockSize, 'v'));
    onProgress = [this](std::uint64_t done, std::uint64_t) {
        if (done > 0) {
            gate();
        }
    };
    choosePath(running);
    QTest::mouseClick(start(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate.reached(); }, jobTimeoutMs));

    const std::string replaced = plainFile("replaced.txt");
    const std::string latest = plainFile("latest.txt");
    win->receiveFiles({testing::q(replaced)}, true);
    win->receiveFiles({testing::q(latest), testing::q(plainFile("more.txt"))}, true);
    EXPECT_NE(transcript().find("1 more file waits for this job to end"), std::string::npos)
        << transcript();
    EXPECT_TRUE(transcript().ends_with("2 more files wait for this job to end")) << transcript();
    EXPECT_TRUE(start()->text() == "cancel") << "the running set changed";

    onProgress = nullptr;
    gate.release();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return std::filesystem::exists(latest + ".qvl"); }, jobTimeoutMs));
    waitForJob();
    EXPECT_TRUE(std::filesystem::exists(running + ".qvl"));
    EXPECT_TRUE(std::filesystem::exists(scratch.file("more.txt.qvl")));
    EXPECT_FALSE(std::filesystem::exists(replaced + ".qvl"));
}

}  // namespace
}  // namespace vesquin

int main(int argc, char** argv) {
    return vesquin::testing::runWindowTests(argc, argv);
}

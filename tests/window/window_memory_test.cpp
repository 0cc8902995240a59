// A file larger than the memory the program may use is encrypted as any other, and the
// window goes on to the next file as usual.

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/capped_memory.h"
#include "support/test_support.h"
#include "window.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using testing::fixedClock;
using testing::listFolder;
using testing::ScratchDir;

// Sparse, and beyond the cap whatever Qt itself has mapped by then.
constexpr std::uintmax_t largeSize = std::uintmax_t{1} << 30;
constexpr std::uint64_t headroom = 256 << 20;

// What the user saw, separated by NUL characters for the trip through the pipe.
struct Seen {
    std::string largeStatus;
    std::string largeLog;
    std::string laterStatus;
};

std::string encode(const Seen& seen) {
    return seen.largeStatus + '\0' + seen.largeLog + '\0' + seen.laterStatus;
}

std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '\0') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

std::string driveWindow(const std::string& large, const std::string& small) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int argc = 1;
    char name[] = "window_memory_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    QStringList answers{QString::fromStdString(large), QString::fromStdString(small)};
    std::ostringstream trace;
    window shown([&](QWidget*) { return QStringList{answers.takeFirst()}; },
                 {fixedClock(), &trace});
    shown.show();
    auto* message = shown.findChild<QLabel*>(QStringLiteral("message"));
    auto* log = shown.findChild<QPlainTextEdit*>(QStringLiteral("log"));
    auto* choose = shown.findChild<QPushButton*>(QStringLiteral("choose"));
    auto* start = shown.findChild<QPushButton*>(QStringLiteral("start"));
    if (!message || !log || !choose || !start) {
        return "the window lacks one of its widgets";
    }

    const std::uint64_t cap = testing::addressSpaceInUse() + headroom;
    if (cap >= largeSize || !testing::capAddressSpace(cap)) {
        return "cannot cap the address space below the file's size";
    }
    // The job runs off the event thread; the button's text comes back when it has ended.
    auto pressStart = [start] {
        QTest::mouseClick(start, Qt::LeftButton);
        return QTest::qWaitFor([start] { return start->text() == "start cryption"; }, 60'000);
    };
    Seen seen;
    QTest::mouseClick(choose, Qt::LeftButton);
    if (!pressStart()) {
        return "the job did not end";
    }
    seen.largeStatus = message->text().toStdString();
    seen.largeLog = log->toPlainText().toStdString();

    QTest::mouseClick(choose, Qt::LeftButton);
    if (!pressStart()) {
        return "the job did not end";
    }
    seen.laterStatus = message->text().toStdString();
    return encode(seen);
}

TEST(WindowUnderAMemoryCap, EncryptsALargeFileAndThenTheNextOne) {
#ifdef VESQUIN_UNDER_ASAN
    GTEST_SKIP() << testing::asanSkipReason;
#endif
    ScratchDir scratch;
    const fs::path largeFolder = scratch.path() / "large";
    fs::create_directory(largeFolder);
    const fs::path large = largeFolder / "large.bin";
    testing::writeFile(large, "vesquin");
    fs::resize_file(large, largeSize);
    const fs::path small = scratch.path() / "small.txt";
    testing::writeFile(small, "small");

    const std::string report =
        testing::runInChild([&] { return driveWindow(large.string(), small.string()); });

    const std::vector<std::string> seen = fields(report);
    ASSERT_EQ(seen.size(), 3u) << report;
    EXPECT_EQ(seen[0], testing::fixedTimeKey);
    EXPECT_NE(seen[1].find(testing::fixedTimeKey), std::string::npos) << seen[1];
    EXPECT_EQ(listFolder(largeFolder),
              (std::set<std::string>{"large.bin", "large.bin.qvl", "large_key.txt"}));
    EXPECT_EQ(fs::file_size(largeFolder / "large.bin.qvl"), largeSize);
    EXPECT_EQ(fs::file_size(large), largeSize);

    EXPECT_EQ(seen[2], testing::fixedTimeKey);
    EXPECT_EQ(testing::readFile(scratch.path() / "small.txt"), "small");
    EXPECT_TRUE(fs::exists(scratch.path() / "small.txt.qvl"));
    EXPECT_EQ(testing::readFile(scratch.path() / "small_key.txt"), testing::fixedTimeKey);
}

}  // namespace
}  // namespace vesquin

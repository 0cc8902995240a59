// The window with several files at once: chosen in the dialog or dropped, a folder standing
// for its files, one line per file, progress over the whole set, cancel, and the questions
// answered for all remaining files.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QLocale>
#include <QMimeData>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cryption/quoting.h"
#include "support/recording_files.h"
#include "support/test_support.h"
#include "window/chosen_files.h"
#include "window_fixture.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using testing::fixedTimeKey;
using testing::listFolder;
using testing::q;
using testing::readFile;
using testing::referenceTransform;
using testing::sample;
using testing::writeFile;

std::string under(const fs::path& folder, const std::string& name) {
    return (folder / name).string();
}

// What a folder stands for, as a table: the files made, and those taken in order.
struct FolderCase {
    const char* name;
    std::vector<std::string> made;  // a name ending in '/' is a folder
    std::vector<std::string> taken;
};

void PrintTo(const FolderCase& row, std::ostream* out) {
    *out << row.name;
}

class FolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderTest, StandsForItsRegularFilesButTheLogAndTheKeysOfItsQvlFiles) {
    const FolderCase& row = GetParam();
    testing::ScratchDir scratch;
    const fs::path top = scratch.path() / "top";
    fs::create_directory(top);
    for (const std::string& name : row.made) {
        if (name.ends_with('/')) {
            fs::create_directories(top / name);
        } else {
            writeFile(under(top, name), "x");
        }
    }
    std::vector<std::string> expected;
    for (const std::string& name : row.taken) {
        expected.push_back(under(top, name));
    }
    const ChosenFiles chosen = expandChoice({top.string()});
    EXPECT_EQ(chosen.files, expected);
    EXPECT_TRUE(chosen.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderTest,
    ::testing::Values(
        FolderCase{"Empty", {}, {}},
        FolderCase{"SortedAndSubfoldersAfter",
                   {"b.txt", "a.txt", "sub/", "sub/c.txt"},
                   {"a.txt", "b.txt", "sub/c.txt"}},
        FolderCase{"TheLogIsLeftOut", {"log.txt", "a.txt", "sub/", "sub/log.txt"}, {"a.txt"}},
        // a_key.txt holds the key of a.txt.qvl; b_key.txt belongs to no .qvl beside it.
        FolderCase{"KeysOfQvlFilesBesideThem",
                   {"a.txt.qvl", "a_key.txt", "b_key.txt", "sub/", "sub/a_key.txt"},
                   {"a.txt.qvl", "b_key.txt", "sub/a_key.txt"}},
        FolderCase{"EmptySubfolder", {"a.txt", "sub/"}, {"a.txt"}}),
    ::testing::PrintToStringParamName());

#ifndef _WIN32
TEST(ChosenFiles, LinksInsideAFolderAreNeitherFollowedNorTaken) {
    testing::ScratchDir scratch;
    const fs::path top = scratch.path() / "top";
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directories(top);
    fs::create_directories(elsewhere);
    writeFile(under(top, "a.txt"), "x");
    writeFile(under(elsewhere, "b.txt"), "x");
    fs::create_symlink(elsewhere, top / "folder-link");
    fs::create_symlink(elsewhere / "b.txt", top / "file-link");
    EXPECT_EQ(expandChoice({top.string()}).files, std::vector<std::string>{under(top, "a.txt")});
}
#endif

TEST(ChosenFiles, AFolderThatCannotBeReadIsNamedAndTheOthersAreStillTaken) {
    testing::ScratchDir scratch;
    const fs::path top = scratch.path() / "top";
    fs::create_directories(top / "closed");
    fs::create_directories(top / "open");
    writeFile(under(top / "closed", "a.txt"), "x");
    writeFile(under(top / "open", "b.txt"), "x");
    fs::permissions(top / "closed", fs::perms::none);
    const ChosenFiles chosen = expandChoice({top.string()});
    fs::permissions(top / "closed", fs::perms::owner_all);
    if (fs::exists(top / "closed" / "a.txt") && chosen.errors.empty()) {
        GTEST_SKIP() << "this user reads any folder";
    }
    EXPECT_EQ(chosen.files, std::vector<std::string>{under(top / "open", "b.txt")});
    ASSERT_EQ(chosen.errors.size(), 1u);
    EXPECT_TRUE(
        chosen.errors.front().starts_with("cannot list " + (top / "closed").string() + ": "))
        << chosen.errors.front();
}

TEST(ChosenFiles, KeepsTheOrderChosenAndTakesAFileOnce) {
    testing::ScratchDir scratch;
    const fs::path top = scratch.path() / "top";
    fs::create_directories(top);
    writeFile(under(top, "a.txt"), "x");
    writeFile(under(top, "b.txt"), "x");
    const std::string missing = under(scratch.path(), "missing.txt");
    // A missing file stays, so that its job says what is wrong with it.
    EXPECT_EQ(expandChoice({under(top, "b.txt"), missing, top.string()}).files,
              (std::vector<std::string>{under(top, "b.txt"), missing, under(top, "a.txt")}));
}

class SetTest : public testing::WindowTest {
  protected:
    void TearDown() override {
        gate.release();
        win.reset();
    }

    QProgressBar* progress() const { return find<QProgressBar>("progress"); }

    void drop(const std::vector<std::string>& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& path : paths) {
            urls << QUrl::fromLocalFile(q(path));
        }
        data.setUrls(urls);
        const QPoint centre = win->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(win.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(win.get(), &dropped);
        ASSERT_TRUE(dropped.isAccepted());
        waitForChoice();
    }

    testing::Hold gate;
};

enum class ChosenBy { Dialog, Drop };

struct SetCase {
    const char* name;
    ChosenBy by;
    std::vector<std::string> plain;      // made with `sample`
    std::vector<std::string> encrypted;  // made with `sample` encrypted by the fixed key
    std::vector<std::string> chosen;     // relative to the scratch folder; "." is all of it
    const char* typedKey;
    std::vector<std::string> files;  // the set, as the window lists it
    std::vector<std::string> ended;  // how each file ended, in order
    const char* summary;
};

void PrintTo(const SetCase& row, std::ostream* out) {
    *out << row.name;
}

class SeveralFilesTest : public SetTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SeveralFilesTest, SaysWhatWasChosenThenOneLinePerFileThenHowManyWereDone) {
    const SetCase& row = GetParam();
    for (const std::string& name : row.plain) {
        writeFile(scratch.file(name), sample);
    }
    for (const std::string& name : row.encrypted) {
        writeFile(scratch.file(name), referenceTransform(sample, fixedTimeKey));
    }
    std::vector<std::string> chosen;
    for (const std::string& name : row.chosen) {
        chosen.push_back(name == "." ? scratch.path().string() : scratch.file(name));
    }
    if (row.by == ChosenBy::Dialog) {
        choosePaths(chosen);
    } else {
        drop(chosen);
    }
    const std::string count = std::to_string(row.files.size());
    std::string expected = std::string(testing::greeting) + count + " files chosen:";
    for (const std::string& name : row.files) {
        expected += "\n" + scratch.file(name);
    }
    EXPECT_EQ(status(), count + " files chosen");
    EXPECT_EQ(transcript(), expected);

    typeKey(q(row.typedKey));
    ::testing::internal::CaptureStderr();
    pressStart();
    const std::string errors = ::testing::internal::GetCapturedStderr();

    if (!row.encrypted.empty()) {
        expected += "\nloading!";
    }
    for (std::size_t i = 0; i < row.files.size(); ++i) {
        expected += "\n" + scratch.file(row.files[i]) + ": " + row.ended[i];
    }
    expected += std::string("\n") + row.summary;
    // An error names its file's path and the system's words, which differ by platform.
    const std::string shown = transcript();
    EXPECT_EQ(shown.substr(0, std::min(shown.size(), expected.find("error: "))),
              expected.substr(0, expected.find("error: ")));
    EXPECT_TRUE(shown.ends_with(std::string("\n") + row.summary)) << shown;
    EXPECT_EQ(status(), row.summary);
    EXPECT_EQ(errors.empty(), expected.find("error: ") == std::string::npos) << errors;
    for (const std::string& name : row.files) {
        if (fs::exists(scratch.file(name))) {
            EXPECT_EQ(readFile(scratch.file(name)),
                      name.ends_with(".qvl") ? referenceTransform(sample, fixedTimeKey) : sample)
                << "the input is never changed";
        }
    }
}

const std::string key = std::string("key:") + fixedTimeKey;

INSTANTIATE_TEST_SUITE_P(Sets, SeveralFilesTest,
                         ::testing::Values(SetCase{"TwoEncryptionsInTheDialog",
                                                   ChosenBy::Dialog,
                                                   {"a.txt", "b.md"},
                                                   {},
                                                   {"b.md", "a.txt"},
                                                   "",
                                                   {"b.md", "a.txt"},
                                                   {key, key},
                                                   "all 2 files done!"},
                                           SetCase{"OneKeyDecryptsEveryQvlBesideAnEncryption",
                                                   ChosenBy::Dialog,
                                                   {"c.txt"},
                                                   {"a.txt.qvl", "b.txt.qvl"},
                                                   {"a.txt.qvl", "c.txt", "b.txt.qvl"},
                                                   fixedTimeKey,
                                                   {"a.txt.qvl", "c.txt", "b.txt.qvl"},
                                                   {"ok!", key, "ok!"},
                                                   "all 3 files done!"},
                                           SetCase{"AMissingFileStopsNoOther",
                                                   ChosenBy::Dialog,
                                                   {"a.txt", "c.txt"},
                                                   {},
                                                   {"a.txt", "missing.txt", "c.txt"},
                                                   "",
                                                   {"a.txt", "missing.txt", "c.txt"},
                                                   {key, "error: ", key},
                                                   "2 of 3 files done! not done: missing.txt"},
                                           // The folder's log.txt, written by each job, and the key
                                           // of a.txt.qvl are left out.
                                           SetCase{"ADroppedFolder",
                                                   ChosenBy::Drop,
                                                   {"b.txt", "log.txt", "a_key.txt"},
                                                   {"a.txt.qvl"},
                                                   {"."},
                                                   fixedTimeKey,
                                                   {"a.txt.qvl", "b.txt"},
                                                   {"ok!", key},
                                                   "all 2 files done!"},
                                           SetCase{"SeveralDroppedFiles",
                                                   ChosenBy::Drop,
                                                   {"a.txt", "b.txt"},
                                                   {},
                                                   {"a.txt", "b.txt"},
                                                   "",
                                                   {"a.txt", "b.txt"},
                                                   {key, key},
                                                   "all 2 files done!"}),
                         ::testing::PrintToStringParamName());

TEST_F(SetTest, AWrongKeyStartsNoFileOfTheSet) {
    writeFile(scratch.file("a.txt"), sample);
    const std::string encrypted = encryptedSample("b.txt.qvl");
    choosePaths({scratch.file("a.txt"), encrypted});
    typeKey("123");
    pressStart();
    EXPECT_EQ(status(), "please retry your key!");
    EXPECT_EQ(listFolder(scratch.path()), (std::set<std::string>{"a.txt", "b.txt.qvl"}));
}

TEST_F(SetTest, CancelStopsTheCurrentFileAndLeavesTheRestUntouched) {
    blockSize = 64 * 1024;
    win.reset();
    SetUp();
    const std::vector<std::string> names{"a.txt", "b.txt", "c.txt"};
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        paths.push_back(scratch.file(name));
        writeFile(paths.back(), std::string(8 * blockSize, 'v'));
    }
    onProgress = [this](std::uint64_t done, std::uint64_t) {
        if (done > 0) {
            gate();
        }
    };
    choosePaths(paths);
    QTest::mouseClick(start(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate.reached(); }, jobTimeoutMs));
    ASSERT_TRUE(QTest::qWaitFor([this] { return progress()->isVisible(); }, jobTimeoutMs));
    EXPECT_TRUE(progress()->text().startsWith("file 1 of 3: ")) << progress()->text().toStdString();
    EXPECT_LE(progress()->value(), progress()->maximum() / 3) << "the bar covers the whole set";

    QTest::mouseClick(start(), Qt::LeftButton);
    gate.release();
    waitForJob();

    EXPECT_TRUE(transcript().ends_with("\n" + paths[0] +
                                       ": cancelled!\n0 of 3 files done! not done: a.txt"))
        << transcript();
    EXPECT_EQ(listFolder(scratch.path()),
              (std::set<std::string>{"a.txt", "b.txt", "c.txt", "log.txt"}));
}

// A job long enough to need it says how much is done and about how long is left.
TEST_F(SetTest, ALongJobShowsTheAmountDoneAndTheTimeLeft) {
    writeFile(scratch.file("a.txt"), std::string(8 * blockSize, 'v'));
    writeFile(scratch.file("b.txt"), std::string(8 * blockSize, 'v'));
    testing::Hold later;
    std::atomic<int> blocks = 0;
    // Whatever fails below, the job ends while what it calls still exists.
    struct AtEnd {
        std::function<void()> act;
        ~AtEnd() { act(); }
    } endJob{[this, &later] {
        later.release();
        gate.release();
        win.reset();
    }};
    onProgress = [&](std::uint64_t done, std::uint64_t) {
        if (done == 0) {
            return;
        }
        // Held long enough at the first block for an estimate, then at the next one.
        const int block = ++blocks;
        if (block == 1) {
            gate();
        } else if (block == 2) {
            later();
        }
    };
    choosePaths({scratch.file("a.txt"), scratch.file("b.txt")});
    QTest::mouseClick(start(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate.reached(); }, jobTimeoutMs));
    QTest::qWait(3500);
    EXPECT_FALSE(progress()->text().contains(" left")) << "no estimate before the job has run long";
    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&later] { return later.reached(); }, jobTimeoutMs));
    ASSERT_TRUE(QTest::qWaitFor([this] { return progress()->text().contains(" left"); }, 5000))
        << progress()->text().toStdString();
    const QString text = progress()->text();
    const QString total = QLocale::system().formattedDataSize(
        16 * static_cast<qint64>(blockSize), 1, QLocale::DataSizeTraditionalFormat);
    EXPECT_TRUE(text.startsWith("file 1 of 2: ")) << text.toStdString();
    EXPECT_TRUE(text.contains(" of " + total + ", about ")) << text.toStdString();
    later.release();
    waitForJob();
    EXPECT_EQ(status(), "all 2 files done!");
}

// Three decryptions whose outputs exist and differ from what they give.
struct ForAllCase {
    const char* name;
    std::vector<Answer> answers;  // in the order asked
    std::vector<bool> replaced;
    const char* summary;
};

void PrintTo(const ForAllCase& row, std::ostream* out) {
    *out << row.name;
}

class ForAllTest : public SetTest, public ::testing::WithParamInterface<ForAllCase> {};

TEST_P(ForAllTest, AnAnswerForAllRemainingFilesIsNotAskedAgain) {
    const ForAllCase& row = GetParam();
    std::vector<std::string> encrypted;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        writeFile(scratch.file(name), "v2\n");
        encrypted.push_back(encryptedSample(std::string(name) + ".qvl"));
    }
    std::vector<bool> offered;
    answerReplace = [&](const std::string&, bool offerAll) {
        offered.push_back(offerAll);
        return row.answers.at(offered.size() - 1);
    };
    choosePaths(encrypted);
    typeKey(q(fixedTimeKey));
    pressStart();

    EXPECT_EQ(offered.size(), row.answers.size());
    for (std::size_t i = 0; i < offered.size(); ++i) {
        EXPECT_EQ(offered[i], i < 2) << "no answer for all remaining files on the last";
    }
    for (std::size_t i = 0; i < row.replaced.size(); ++i) {
        const std::string plain = encrypted[i].substr(0, encrypted[i].size() - 4);
        EXPECT_EQ(readFile(plain), row.replaced[i] ? sample : "v2\n") << plain;
    }
    EXPECT_EQ(status(), row.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ForAllTest,
    ::testing::Values(
        ForAllCase{"ReplaceAll", {Answer::replaceAll}, {true, true, true}, "all 3 files done!"},
        ForAllCase{"KeepAll",
                   {Answer::keepAll},
                   {false, false, false},
                   "0 of 3 files done! not done: a.txt.qvl, b.txt.qvl, c.txt.qvl"},
        ForAllCase{"KeepThenReplaceAll",
                   {Answer::keep, Answer::replaceAll},
                   {false, true, true},
                   "2 of 3 files done! not done: a.txt.qvl"},
        ForAllCase{"EachOnItsOwn",
                   {Answer::replace, Answer::keep, Answer::replace},
                   {true, false, true},
                   "2 of 3 files done! not done: b.txt.qvl"}),
    ::testing::PrintToStringParamName());

// A name that is not UTF-8 ("caf\xe9.txt" in Latin-1), found in a chosen folder or dropped as
// an address with the byte escaped: the file is encrypted under its own name, not one with
// U+FFFD in it.
TEST_F(SetTest, ANameThatIsNotUtf8IsEncryptedByItsOwnName) {
    const std::string latin1 = "caf\xe9";
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "in a chosen folder");
        const fs::path folder = scratch.path() / (dropped ? "dropped" : "chosen");
        fs::create_directory(folder);
        writeFile(under(folder, latin1 + ".txt"), sample);
        writeFile(under(folder, "b.txt"), sample);
        if (dropped) {
            QMimeData data;
            data.setUrls({QUrl::fromEncoded(QByteArray::fromStdString("file://" + folder.string() +
                                                                      "/caf%E9.txt")),
                          QUrl::fromLocalFile(q(under(folder, "b.txt")))});
            const QPoint centre = win->rect().center();
            QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(win.get(), &enter);
            ASSERT_TRUE(enter.isAccepted());
            QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(win.get(), &drop);
            waitForChoice();
        } else {
            choosePaths({folder.string()});
        }
        EXPECT_EQ(status(), "2 files chosen");
        pressStart();
        EXPECT_EQ(status(), "all 2 files done!") << transcript();
        EXPECT_EQ(listFolder(folder),
                  (std::set<std::string>{"b.txt", "b.txt.qvl", "b_key.txt", latin1 + ".txt",
                                         latin1 + ".txt.qvl", latin1 + "_key.txt"}));
        EXPECT_EQ(readFile(under(folder, latin1 + "_key.txt")), fixedTimeKey);
    }
    const std::string logged = quoteItem(under(scratch.path() / "dropped", latin1 + ".txt"));
    EXPECT_NE(readFile(scratch.file("log.txt")).find(logged), std::string::npos)
        << "the log records the name's own bytes as " << logged;
}

// A folder of 100,000 files is walked off the event thread: the window answers while the
// walk runs, and lists the files once it is done.
TEST_F(SetTest, AFolderOfManyFilesIsListedWithoutStoppingTheWindow) {
    const fs::path folder = scratch.path() / "many";
    fs::create_directory(folder);
    const int count = 100'000;
    for (int i = 0; i < count; ++i) {
        writeFile(under(folder, std::to_string(i)), "");
    }
    answers.push_back({q(folder.string())});
    QTest::mouseClick(choose(), Qt::LeftButton);
    int ticks = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&ticks] { ++ticks; });
    ticking.start(0);
    waitForChoice();
    EXPECT_GT(ticks, 0) << "the event loop did not run during the walk";
    EXPECT_EQ(status(), std::to_string(count) + " files chosen");
    EXPECT_EQ(log()->document()->blockCount(), count + 2) << "the greeting, the count, each file";
}

// The set runs as one batch: a folder's files are flushed together and their names placed
// together, not once for each file.
class BatchedSetTest : public SetTest {
  protected:
    void SetUp() override {
        files = &recording;
        SetTest::SetUp();
    }

    std::size_t stepsOf(testing::Step::Kind kind) const {
        std::size_t count = 0;
        for (const testing::Step& step : recording.steps) {
            count += step.kind == kind;
        }
        return count;
    }

    testing::RecordingFiles recording;
};

TEST_F(BatchedSetTest, AFolderOfFilesIsFlushedOnce) {
    writeFile(scratch.file("a.txt"), sample);
    writeFile(scratch.file("b.txt"), sample);
    const std::string encrypted = encryptedSample("c.txt.qvl");
    choosePaths({scratch.file("a.txt"), scratch.file("b.txt"), encrypted});
    typeKey(q(fixedTimeKey));
    pressStart();

    EXPECT_EQ(status(), "all 3 files done!");
    EXPECT_EQ(readFile(scratch.file("c.txt")), sample);
    // A group this small flushes each file rather than the whole file system.
    EXPECT_EQ(stepsOf(testing::Step::flushAll), 0u);
    EXPECT_EQ(stepsOf(testing::Step::flushFile), 5u);
    // The keys' names, then the outputs' names.
    EXPECT_EQ(stepsOf(testing::Step::flushFolder), 2u);
}

}  // namespace
}  // namespace vesquin

int main(int argc, char** argv) {
    return vesquin::testing::runWindowTests(argc, argv);
}

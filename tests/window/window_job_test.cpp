// The window during a job: progress, cancel, close, and the questions before a job
// replaces something that it cannot give back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cryption/log.h"
#include "support/test_support.h"
#include "window_fixture.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using testing::fixedLogTime;
using testing::fixedTimeKey;
using testing::Hold;
using testing::listFolder;
using testing::q;
using testing::readFile;
using testing::referenceTransform;
using testing::sample;
using testing::writeFile;

// Small blocks, and an input of several, so that a job held after its first is part-way.
constexpr std::size_t block = 64 * 1024;
constexpr std::size_t largeSize = 8 * block;

// The record of a run that was cancelled, or declined at a question.
std::string cancelRecord(const std::string& input) {
    return renderRecord(runWriteErrorRecord(fixedLogTime, errorText(ECANCELED), input));
}

class JobTest : public testing::WindowTest {
  protected:
    JobTest() { blockSize = block; }

    void TearDown() override {
        // The window waits for its job, which must not wait for a hold that is gone.
        hold.release();
        win.reset();
    }

    // Starts a job on a large input and returns once the job is held part-way.
    std::string startHeldJob(bool decrypt) {
        const std::string plain = scratch.file("a.txt");
        const std::string input = decrypt ? plain + ".qvl" : plain;
        writeFile(input, std::string(largeSize, 'v'));
        onProgress = [this](std::uint64_t, std::uint64_t) { hold(); };
        EXPECT_TRUE(QTest::qWaitForWindowActive(win.get()));
        choosePath(input);
        // A decryption starts from the key entry, with Enter; an encryption by the button.
        if (decrypt) {
            typeKey(q(fixedTimeKey));
            key()->setFocus();
            QTest::keyClick(key(), Qt::Key_Return);
        } else {
            QTest::mouseClick(start(), Qt::LeftButton);
        }
        EXPECT_TRUE(QTest::qWaitFor([this] { return hold.reached(); }, jobTimeoutMs))
            << "the job never reported progress";
        return input;
    }

    QProgressBar* progress() const { return find<QProgressBar>("progress"); }
    std::vector<QWidget*> fiveWidgets() const {
        return {message(), choose(), start(), key(), log()};
    }
    std::vector<QRect> geometries() const {
        std::vector<QRect> boxes;
        for (QWidget* widget : fiveWidgets()) {
            boxes.push_back(widget->geometry());
        }
        return boxes;
    }

    Hold hold;
};

bool dropAccepted(QWidget* target, const std::string& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(q(path))});
    QDragEnterEvent enter(target->rect().center(), Qt::CopyAction | Qt::LinkAction, &data,
                          Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    return enter.isAccepted();
}

enum class CancelBy { Button, Escape };

struct CancelCase {
    const char* name;
    bool decrypt;
    CancelBy by;
};

class CancelTest : public JobTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, AHeldJobShowsItsProgressAndEndsCancelledLeavingNothing) {
    const CancelCase& row = GetParam();
    const std::vector<QRect> before = geometries();
    const std::string input = startHeldJob(row.decrypt);
    const std::string chosen = "your file is:" + input;

    ASSERT_TRUE(QTest::qWaitFor([this] { return progress()->isVisible(); }, jobTimeoutMs));
    EXPECT_TRUE(QTest::qWaitFor([this] { return progress()->value() > 0; }, jobTimeoutMs));
    EXPECT_LT(progress()->value(), progress()->maximum()) << "part-way";
    EXPECT_TRUE(progress()->isTextVisible());
    EXPECT_EQ(
        progress()->text(),
        QString::number(progress()->value() * 100 / progress()->maximum()) + QLatin1Char('%'));
    EXPECT_GE(progress()->height(), QFontMetrics(progress()->font()).height()) << "room for it";
    EXPECT_EQ(start()->text(), "cancel");
    EXPECT_TRUE(start()->isEnabled());
    EXPECT_TRUE(start()->hasFocus()) << "on cancel, not in the text area";
    EXPECT_FALSE(choose()->isEnabled());
    EXPECT_FALSE(key()->isEnabled());
    EXPECT_FALSE(dropAccepted(win.get(), input)) << "no new choice during a job";
    EXPECT_EQ(status(), row.decrypt ? "loading!" : chosen);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_EQ(geometries(), before) << "the bar moves none of the five widgets";
    EXPECT_TRUE(win->rect().contains(progress()->geometry()));
    for (QWidget* widget : fiveWidgets()) {
        EXPECT_FALSE(progress()->geometry().intersects(widget->geometry()))
            << widget->objectName().toStdString();
    }

    if (row.by == CancelBy::Button) {
        QTest::mouseClick(start(), Qt::LeftButton);
    } else {
        QTest::keyClick(win.get(), Qt::Key_Escape);
    }
    hold.release();
    waitForJob();

    EXPECT_EQ(status(), "cancelled!");
    EXPECT_TRUE(transcript().ends_with((row.decrypt ? "loading!" : chosen) + "\ncancelled!"))
        << transcript();
    const QScrollBar* bar = log()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    const std::string name = fs::path(input).filename().string();
    EXPECT_EQ(listFolder(scratch.path()), (std::set<std::string>{name, "log.txt"}))
        << "no output, no temporary, no key file";
    EXPECT_EQ(readFile(scratch.file("log.txt")), cancelRecord(input)) << "one run, cancelled";
    EXPECT_EQ(fs::file_size(input), largeSize);

    EXPECT_FALSE(progress()->isVisible());
    EXPECT_TRUE(choose()->isEnabled());
    EXPECT_TRUE(key()->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(dropAccepted(win.get(), input));
    EXPECT_TRUE((row.decrypt ? static_cast<QWidget*>(key()) : start())->hasFocus())
        << "the focus is back where the job started";
}

INSTANTIATE_TEST_SUITE_P(
    Cancels, CancelTest,
    ::testing::Values(CancelCase{"EncryptionByTheButton", false, CancelBy::Button},
                      CancelCase{"DecryptionByEscape", true, CancelBy::Escape}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// What a double-click delivers: a click, then a press as a double-click, and its release.
void doubleClick(QWidget* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseDClick(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
}

TEST_F(JobTest, ADoubleClickOnStartRunsTheJobOnceToItsEnd) {
    // Held, the second click lands on "cancel"; short, the job has ended before it.
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "short");
        const std::string input = scratch.file("a.txt");
        writeFile(input, std::string(largeSize, 'v'));
        fs::remove(scratch.file("log.txt"));
        trace.str("");
        onProgress = [this, held](std::uint64_t, std::uint64_t) {
            if (held) {
                hold();
            }
        };
        choosePath(input);
        if (held) {
            doubleClick(start());
            ASSERT_TRUE(QTest::qWaitFor([this] { return hold.reached(); }, jobTimeoutMs));
            EXPECT_EQ(start()->text(), "cancel");
            hold.release();
        } else {
            QTest::mouseClick(start(), Qt::LeftButton);
            waitForJob();
            QTest::mouseDClick(start(), Qt::LeftButton);
            QTest::mouseRelease(start(), Qt::LeftButton);
        }
        waitForJob();

        EXPECT_EQ(status(), fixedTimeKey);
        EXPECT_TRUE(transcript().ends_with("your file is:" + input + "\nkey:" + fixedTimeKey))
            << transcript();
        EXPECT_EQ(fs::file_size(scratch.file("a.txt.qvl")), largeSize);
        EXPECT_EQ(readFile(scratch.file("a_key.txt")), fixedTimeKey);
        const std::string trail = trace.str();
        EXPECT_EQ(trail.find("open st"), trail.rfind("open st")) << "one run: " << trail;
        fs::remove(scratch.file("a.txt.qvl"));
        fs::remove(scratch.file("a_key.txt"));
    }
}

TEST_F(JobTest, ClosingDuringAJobClosesOnceTheJobHasCleanedUp) {
    const std::string input = startHeldJob(false);
    win->close();
    EXPECT_TRUE(win->isVisible()) << "the window waits for its job";
    hold.release();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !win->isVisible(); }, jobTimeoutMs));
    EXPECT_EQ(listFolder(scratch.path()), (std::set<std::string>{"a.txt", "log.txt"}));
    EXPECT_EQ(readFile(scratch.file("log.txt")), cancelRecord(input));
}

TEST_F(JobTest, AFailureOnceTheOutputIsInPlaceShowsTheKeyAndThenTheError) {
    startHeldJob(false);
    // The run record cannot be appended at the end.
    fs::remove(scratch.file("log.txt"));
    fs::create_directory(scratch.file("log.txt"));
    ::testing::internal::CaptureStderr();
    hold.release();
    waitForJob();
    const std::string errors = ::testing::internal::GetCapturedStderr();

    const std::string shown = status();
    ASSERT_TRUE(shown.starts_with("error: ")) << shown;
    EXPECT_NE(shown.find("log.txt"), std::string::npos) << shown;
    EXPECT_EQ(errors, shown.substr(7) + "\n");
    EXPECT_TRUE(transcript().ends_with(std::string("\nkey:") + fixedTimeKey + "\n" + shown))
        << transcript();
    EXPECT_EQ(readFile(scratch.file("a_key.txt")), fixedTimeKey);
    EXPECT_EQ(fs::file_size(scratch.file("a.txt.qvl")), largeSize);
}

TEST_F(JobTest, TheWholeRoundTripReadsAsBeforeAndAsksNothing) {
    const std::string plain = scratch.file("a.txt");
    writeFile(plain, sample);
    choosePath(plain);
    pressStart();
    const QString shownKey = message()->text();
    choosePath(plain + ".qvl");
    typeKey(shownKey);
    // The plain file is still there, byte for byte what the decryption gives back.
    pressStart();

    EXPECT_EQ(transcript(), std::string(testing::greeting) + "your file is:" + plain + "\nkey:" +
                                fixedTimeKey + "your file is:" + plain + ".qvl" + "loading!ok!");
    EXPECT_EQ(log()->blockCount(), 3);
    EXPECT_EQ(status(), "ok!");
    EXPECT_EQ(readFile(plain), sample);
    EXPECT_FALSE(progress()->isVisible());
}

struct QuestionCase {
    const char* name;
    bool replace;  // the answer
};

void PrintTo(const QuestionCase& row, std::ostream* out) {
    *out << row.name;
}

class ReplaceQuestionTest : public JobTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(ReplaceQuestionTest, AsksBeforeADecryptionReplacesADifferentFile) {
    const QuestionCase& row = GetParam();
    const std::string plain = scratch.file("a.txt");
    writeFile(plain, "v2\n");
    std::vector<std::string> asked;
    confirmReplace = [&](const std::string& path) {
        asked.push_back(path);
        return row.replace;
    };
    choosePath(encryptedSample());
    typeKey(q(fixedTimeKey));
    pressStart();

    EXPECT_EQ(asked, std::vector<std::string>{plain});
    if (row.replace) {
        EXPECT_EQ(status(), "ok!");
        EXPECT_EQ(readFile(plain), sample);
    } else {
        EXPECT_EQ(status(), "cancelled!");
        EXPECT_TRUE(transcript().ends_with("loading!\ncancelled!")) << transcript();
        EXPECT_EQ(readFile(plain), "v2\n");
        EXPECT_EQ(readFile(scratch.file("log.txt")), cancelRecord(plain + ".qvl"));
    }
    EXPECT_EQ(listFolder(scratch.path()), (std::set<std::string>{"a.txt", "a.txt.qvl", "log.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Answers, ReplaceQuestionTest,
                         ::testing::Values(QuestionCase{"Replace", true},
                                           QuestionCase{"Keep", false}),
                         ::testing::PrintToStringParamName());

TEST_F(JobTest, AClosedWindowAnswersKeepToAQuestionStillOpen) {
    const std::string plain = scratch.file("a.txt");
    writeFile(plain, "v2\n");
    confirmReplace = [this](const std::string&) {
        win->close();
        return true;
    };
    choosePath(encryptedSample());
    typeKey(q(fixedTimeKey));
    pressStart();

    EXPECT_EQ(status(), "cancelled!");
    EXPECT_EQ(readFile(plain), "v2\n");
    EXPECT_FALSE(win->isVisible());
}

struct KeyFileCase {
    const char* name;
    const char* input;
    bool asked;
    bool replace;  // the answer, if asked
};

void PrintTo(const KeyFileCase& row, std::ostream* out) {
    *out << row.name;
}

class KeyReplaceQuestionTest : public JobTest, public ::testing::WithParamInterface<KeyFileCase> {};

TEST_P(KeyReplaceQuestionTest, AsksBeforeAnEncryptionReplacesAnotherFilesKey) {
    const KeyFileCase& row = GetParam();
    // hello.txt was encrypted earlier, with a key of its own.
    const std::string otherKey = "20230101000000";
    writeFile(scratch.file("hello.txt.qvl"), referenceTransform(sample, otherKey));
    const std::string keyFile = scratch.file("hello_key.txt");
    writeFile(keyFile, otherKey);
    const std::string input = scratch.file(row.input);
    writeFile(input, sample);
    std::vector<std::string> asked;
    confirmKeyReplace = [&](const std::string& path) {
        asked.push_back(path);
        return row.replace;
    };
    choosePath(input);
    pressStart();

    EXPECT_EQ(asked, row.asked ? std::vector<std::string>{keyFile} : std::vector<std::string>{});
    std::set<std::string> expected{"hello.txt.qvl", "hello_key.txt", row.input, "log.txt"};
    if (row.asked && !row.replace) {
        EXPECT_EQ(status(), "cancelled!");
        EXPECT_EQ(readFile(keyFile), otherKey);
        EXPECT_EQ(readFile(scratch.file("log.txt")), cancelRecord(input));
    } else {
        EXPECT_EQ(status(), fixedTimeKey);
        EXPECT_EQ(readFile(keyFile), fixedTimeKey);
        expected.insert(std::string(row.input) + ".qvl");
    }
    EXPECT_EQ(listFolder(scratch.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    KeyFiles, KeyReplaceQuestionTest,
    ::testing::Values(KeyFileCase{"AnotherFileOfTheStemKeepsIt", "hello.md", true, false},
                      KeyFileCase{"AnotherFileOfTheStemReplacesIt", "hello.md", true, true},
                      KeyFileCase{"TheSameFileAgain", "hello.txt", false, true}),
    ::testing::PrintToStringParamName());

// The program's own question, open over a window that is closed or destroyed: the job keeps
// the existing file and ends, and nothing that the window owned is used after it has gone.
enum class Gone { Closed, Destroyed };

class OpenQuestionTest : public ::testing::TestWithParam<Gone> {};

TEST_P(OpenQuestionTest, AWindowGoneWhileAQuestionIsOpenKeepsTheFile) {
    testing::ScratchDir scratch;
    const std::string plain = scratch.file("a.txt");
    writeFile(plain, "v2\n");
    writeFile(plain + ".qvl", referenceTransform(sample, fixedTimeKey));
    std::ostringstream trace;
    auto win =
        std::make_unique<window>([&plain](QWidget*) { return QStringList{q(plain + ".qvl")}; },
                                 JobContext{.clock = testing::fixedClock(), .trace = &trace});
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    QTest::mouseClick(win->findChild<QPushButton*>("choose"), Qt::LeftButton);
    win->findChild<QLineEdit*>("key")->setText(q(fixedTimeKey));
    QTest::mouseClick(win->findChild<QPushButton*>("start"), Qt::LeftButton);
    auto shownQuestion = [&win] {
        auto* box = win->findChild<QuestionBox*>();
        return box != nullptr && box->isVisible() ? box : nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownQuestion() != nullptr; }, 60'000))
        << "no question";
    QPointer<QWidget> box = shownQuestion();

    if (GetParam() == Gone::Closed) {
        auto* start = win->findChild<QPushButton*>("start");
        win->close();
        EXPECT_TRUE(
            QTest::qWaitFor([&start] { return start->text() == "start cryption"; }, 60'000));
        EXPECT_FALSE(win->isVisible()) << "closed once the job has ended";
        EXPECT_EQ(win->findChild<QLabel*>("message")->text(), "cancelled!");
        EXPECT_TRUE(QTest::qWaitFor([&box] { return box == nullptr; }, 60'000))
            << "the question went with the job";
    } else {
        win.reset();
        EXPECT_EQ(box, nullptr);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(readFile(plain), "v2\n");
    EXPECT_EQ(listFolder(scratch.path()), (std::set<std::string>{"a.txt", "a.txt.qvl", "log.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Windows, OpenQuestionTest,
                         ::testing::Values(Gone::Closed, Gone::Destroyed),
                         [](const ::testing::TestParamInfo<Gone>& info) {
                             return info.param == Gone::Closed ? "Closed" : "Destroyed";
                         });

// The questions as the program asks them: only a click on a "Replace" button replaces; the
// answers for all remaining files are offered only when files remain.
TEST(PlatformQuestions, KeepUnlessReplaceIsClicked) {
    QWidget parent;
    struct Row {
        const char* name;
        const char* button;  // clicked, or none for Esc
        bool offerAll;
        Answer answer;
    };
    const Row rows[] = {
        {"Replace", "Replace", false, Answer::replace},
        {"Keep", "Keep", false, Answer::keep},
        {"Esc", nullptr, false, Answer::keep},
        {"ReplaceOfSeveral", "Replace", true, Answer::replace},
        {"ReplaceAll", "Replace for all remaining files", true, Answer::replaceAll},
        {"KeepAll", "Keep for all remaining files", true, Answer::keepAll},
        {"EscOfSeveral", nullptr, true, Answer::keep},
    };
    for (const auto& question :
         {window::platformReplaceQuestion, window::platformKeyReplaceQuestion}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            QPointer<QuestionBox> box =
                question(&parent, QStringLiteral("/data/a.txt"), row.offerAll);
            EXPECT_NE(box->text().indexOf(QStringLiteral("/data/a.txt")), -1);
            EXPECT_EQ(box->buttons().size(), row.offerAll ? 4 : 2);
            std::optional<Answer> answered;
            QObject::connect(box, &QDialog::finished, [&answered, &box] {
                EXPECT_FALSE(answered) << "answered once";
                answered = box->answer();
            });
            box->open();
            if (row.button == nullptr) {
                QTest::keyClick(box, Qt::Key_Escape);
            }
            for (QAbstractButton* button : box->buttons()) {
                if (row.button != nullptr && button->text() == QLatin1String(row.button)) {
                    button->click();
                }
            }
            EXPECT_EQ(answered, row.answer);
            delete box;
        }
    }
}

}  // namespace
}  // namespace vesquin

int main(int argc, char** argv) {
    return vesquin::testing::runWindowTests(argc, argv);
}

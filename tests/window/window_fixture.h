#pragma once

// A shown window driven the way a user drives it, for the window's tests.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "window.h"
#include "window/questions.h"

// Lets failures show Qt's text as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vesquin::testing {

inline constexpr const char* greeting = "please choose a file \n";
inline const std::string sample = "The quick brown fox jumps over the lazy dog, 0123456789!";

inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Holds a job on its own thread, in the progress report that calls it, until released.
class Hold {
  public:
    void operator()() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        released_.wait(lock, [this] { return open_; });
    }
    bool reached() const { return reached_; }
    void release() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::atomic<bool> reached_ = false;
    bool open_ = false;
};

// The five widgets of the window that `Holder::win` points at, found by their names as a
// user finds them by their places.
template <class Holder>
class WindowWidgets {
  public:
    template <class Widget>
    Widget* find(const char* name) const {
        auto* widget = static_cast<const Holder*>(this)->win->template findChild<Widget*>(
            QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLabel* message() const { return find<QLabel>("message"); }
    QPushButton* choose() const { return find<QPushButton>("choose"); }
    QPushButton* start() const { return find<QPushButton>("start"); }
    QLineEdit* key() const { return find<QLineEdit>("key"); }
    QPlainTextEdit* log() const { return find<QPlainTextEdit>("log"); }
};

// A shown window in a scratch folder (also the working directory, so log.txt lands
// there), with a fixed clock, a captured console trace, a scripted file dialog and
// scripted replace questions.
class WindowTest : public ::testing::Test, public WindowWidgets<WindowTest> {
    friend class WindowWidgets<WindowTest>;

  protected:
    using Question = std::function<bool(const std::string& path)>;
    // With "for all remaining files" offered when `offerAll`.
    using SetQuestion = std::function<Answer(const std::string& path, bool offerAll)>;

    void SetUp() override {
        auto dialog = [this](QWidget* parent) {
            EXPECT_EQ(parent, win.get()) << "the dialog is modal over the window";
            if (answers.empty()) {
                ADD_FAILURE() << "the file dialog opened more often than expected";
                return QStringList();
            }
            QStringList answer = answers.front();
            answers.pop_front();
            return answer;
        };
        auto progress = [this](std::uint64_t done, std::uint64_t total) {
            if (onProgress) {
                onProgress(done, total);
            }
        };
        // The program's own box, whose button for the answer is clicked as soon as the event
        // loop runs, unless the window has closed the box by then.
        auto question = [this](const Question& answer, const SetQuestion& setAnswer) {
            return [this, &answer, &setAnswer](QWidget* parent, const QString& path,
                                               bool offerAll) -> QuestionBox* {
                EXPECT_EQ(parent, win.get()) << "the question is modal over the window";
                QuestionBox* box = replaceQuestion(parent, path, offerAll);
                QTimer::singleShot(0, box, [box, &answer, &setAnswer, path, offerAll] {
                    if (!box->isVisible()) {
                        return;
                    }
                    const std::string asked = path.toStdString();
                    Answer given = Answer::replace;
                    if (setAnswer) {
                        given = setAnswer(asked, offerAll);
                    } else if (answer) {
                        given = answer(asked) ? Answer::replace : Answer::keep;
                    } else {
                        ADD_FAILURE() << "an unexpected question about " << asked;
                    }
                    QAbstractButton* button = box->buttonFor(given);
                    EXPECT_NE(button, nullptr) << "not offered";
                    if (box->isVisible() && button != nullptr) {
                        button->click();
                    }
                });
                return box;
            };
        };
        win = std::make_unique<window>(dialog,
                                       JobContext{.clock = fixedClock(),
                                                  .trace = &trace,
                                                  .progress = progress,
                                                  .blockSize = blockSize,
                                                  .files = files},
                                       question(confirmReplace, answerReplace),
                                       question(confirmKeyReplace, answerKeyReplace));
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    }

    std::string status() const { return message()->text().toStdString(); }
    std::string transcript() const { return log()->toPlainText().toStdString(); }

    // An empty path stands for a cancelled dialog.
    void choosePath(const std::string& path) {
        answers.push_back(path.empty() ? QStringList() : QStringList{q(path)});
        QTest::mouseClick(choose(), Qt::LeftButton);
        EXPECT_TRUE(answers.empty());
        waitForChoice();
    }
    // Chosen folders are walked off the event thread, under a busy cursor; the window shows
    // the choice once the walk is done.
    static void waitForChoice() {
        EXPECT_TRUE(
            QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }, jobTimeoutMs))
            << "the chosen folders were not walked";
    }
    // Several paths chosen at once in the dialog.
    void choosePaths(const std::vector<std::string>& paths) {
        QStringList chosen;
        for (const std::string& path : paths) {
            chosen << q(path);
        }
        answers.push_back(chosen);
        QTest::mouseClick(choose(), Qt::LeftButton);
        EXPECT_TRUE(answers.empty());
        waitForChoice();
    }
    // One key press per character, as a keyboard or an input method delivers it; QTest's
    // own keyClicks knows ASCII only.
    void typeKey(const QString& text) {
        key()->clear();
        for (char32_t character : text.toUcs4()) {
            const QString typed = QString::fromUcs4(&character, 1);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, typed);
            QApplication::sendEvent(key(), &press);
            QApplication::sendEvent(key(), &release);
        }
    }
    // Presses start and lets the job, if one starts, run to its end.
    void pressStart() {
        QTest::mouseClick(start(), Qt::LeftButton);
        waitForJob();
    }
    // The job runs off the event thread; the button reads "start cryption" again once the
    // window has shown how it ended.
    void waitForJob() {
        EXPECT_TRUE(
            QTest::qWaitFor([this] { return start()->text() == "start cryption"; }, jobTimeoutMs))
            << "the job did not end";
    }

    // A ".qvl" file that decrypts to `sample` with the fixed key.
    std::string encryptedSample(const std::string& name = "a.txt.qvl") {
        const std::string path = scratch.file(name);
        writeFile(path, referenceTransform(sample, fixedTimeKey));
        return path;
    }

    static constexpr int jobTimeoutMs = 60'000;
    // The job's block size; a derived fixture may set it before SetUp.
    std::size_t blockSize = JobContext{}.blockSize;
    // Where the jobs create and place their files; a derived fixture may set it before SetUp.
    FileSystem* files = nullptr;

    ScratchDir scratch;
    std::ostringstream trace;
    std::deque<QStringList> answers;
    // Called on the job's thread after each block.
    std::function<void(std::uint64_t done, std::uint64_t total)> onProgress;
    // Answers to the window's questions; unset, a question fails the test.
    Question confirmReplace;
    Question confirmKeyReplace;
    // Used instead of the two above when set.
    SetQuestion answerReplace;
    SetQuestion answerKeyReplace;
    std::unique_ptr<window> win;
};

// The main() of a window test program: a QApplication, then every test.
inline int runWindowTests(int argc, char** argv) {
    // Runs without a display unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace vesquin::testing

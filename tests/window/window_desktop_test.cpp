// The window as a desktop program: a file given from outside the dialog, the keyboard, and
// what screen readers are told.
#include "main/window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"
#include "tests/window/window_fixture.h"

namespace vesquin {
namespace {

using testing::fixedClock;
using testing::fixedTimeKey;
using testing::readFile;
using testing::ScratchDir;
using testing::WindowWidgets;
using testing::writeFile;

// A shown window whose file dialog answers `answer` and counts how often it opened.
struct ShownWindow : WindowWidgets<ShownWindow> {
    explicit ShownWindow(std::ostringstream& trace) {
        auto dialog = [this](QWidget*) {
            ++dialogs;
            return answer;
        };
        win = std::make_unique<window>(dialog, JobContext{.clock = fixedClock(), .trace = &trace});
        win->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(win.get()));
    }

    // What the user sees: the label and the transcript.
    std::pair<QString, QString> shown() const { return {message()->text(), log()->toPlainText()}; }

    QString answer;
    int dialogs = 0;
    std::unique_ptr<window> win;
};

class DesktopTest : public ::testing::Test {
  protected:
    ScratchDir scratch;
    std::ostringstream trace;
};

TEST_F(DesktopTest, AGivenFileIsChosenAsTheDialogWouldChooseIt) {
    const std::string encrypted = scratch.file("a.txt.qvl");
    writeFile(encrypted, "encrypted");
    // An empty path is the dialog's cancel; start on a .qvl with no key shows that a file is
    // chosen, and start with nothing chosen does nothing.
    for (const std::string& path : {encrypted, std::string()}) {
        SCOPED_TRACE(path);
        ShownWindow byDialog(trace);
        ShownWindow given(trace);
        byDialog.answer = QString::fromStdString(path);
        QTest::mouseClick(byDialog.choose(), Qt::LeftButton);
        given.win->chooseGivenFile(QString::fromStdString(path));
        EXPECT_EQ(given.shown(), byDialog.shown());
        EXPECT_EQ(given.dialogs, 0);

        QTest::mouseClick(byDialog.start(), Qt::LeftButton);
        QTest::mouseClick(given.start(), Qt::LeftButton);
        EXPECT_EQ(given.shown(), byDialog.shown());
    }
}

TEST_F(DesktopTest, AGivenPlainFileIsEncryptedOnStart) {
    const std::string plain = scratch.file("a.txt");
    writeFile(plain, "plain");
    ShownWindow given(trace);
    given.win->chooseGivenFile(QString::fromStdString(plain));
    EXPECT_EQ(given.message()->text().toStdString(), "your file is:" + plain);
    QTest::mouseClick(given.start(), Qt::LeftButton);
    // The job runs off the event thread; its key shows once it has ended.
    EXPECT_TRUE(QTest::qWaitFor(
        [&given] { return given.message()->text().toStdString() == fixedTimeKey; }, 60'000));
    EXPECT_EQ(readFile(scratch.file("a_key.txt")), fixedTimeKey);
}

TEST_F(DesktopTest, TabLeavesTheTextAreaWithoutTypingIntoIt) {
    ShownWindow shown(trace);
    const QString before = shown.log()->toPlainText();
    shown.log()->setFocus();
    QTest::keyClick(shown.log(), Qt::Key_Tab);
    EXPECT_FALSE(shown.log()->hasFocus());
    EXPECT_EQ(shown.log()->toPlainText(), before);
}

TEST_F(DesktopTest, CtrlOOpensTheDialogFromAnyWidget) {
    ShownWindow shown(trace);
    const std::string plain = scratch.file("a.txt");
    shown.answer = QString::fromStdString(plain);
    int expected = 0;
    for (QWidget* focus :
         std::initializer_list<QWidget*>{shown.choose(), shown.key(), shown.log()}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_O, Qt::ControlModifier);
        EXPECT_EQ(shown.dialogs, ++expected);
        EXPECT_EQ(shown.message()->text().toStdString(), "your file is:" + plain);
    }
    // The shortcut lives beside the buttons, not in their texts.
    EXPECT_EQ(shown.choose()->text(), "choose a file");
    EXPECT_EQ(shown.start()->text(), "start cryption");
}

TEST_F(DesktopTest, CtrlQAndCtrlWCloseTheWindowFromAnyWidget) {
    for (const Qt::Key letter : {Qt::Key_Q, Qt::Key_W}) {
        for (const char* name : {"start", "key", "log"}) {
            SCOPED_TRACE(name);
            ShownWindow shown(trace);
            auto* focus = shown.find<QWidget>(name);
            focus->setFocus();
            QTest::keyClick(focus, letter, Qt::ControlModifier);
            EXPECT_FALSE(shown.win->isVisible());
        }
    }
}

TEST_F(DesktopTest, ScreenReadersHearANameAndADescriptionForEachWidget) {
    ShownWindow shown(trace);
    struct Row {
        QWidget* widget;
        QAccessible::Role role;
        const char* name;
        bool tip;
    };
    const Row rows[] = {
        {shown.choose(), QAccessible::Button, "choose a file", true},
        {shown.start(), QAccessible::Button, "start cryption", true},
        {shown.key(), QAccessible::EditableText, "key for .qvl files", true},
        {shown.log(), QAccessible::EditableText, "messages", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(row.widget);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), row.role);
        EXPECT_EQ(face->text(QAccessible::Name), row.name);
        EXPECT_FALSE(face->text(QAccessible::Description).isEmpty());
        EXPECT_EQ(row.widget->toolTip().isEmpty(), !row.tip);
    }
    EXPECT_TRUE(shown.key()->accessibleDescription().contains(QStringLiteral("14")));

    // The status label is read by its message, which changes.
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(shown.message());
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->text(QAccessible::Description).isEmpty());
    EXPECT_EQ(label->text(QAccessible::Name), "not choose file");
    shown.win->chooseGivenFile(QStringLiteral("/data/a.txt"));
    EXPECT_EQ(label->text(QAccessible::Name), "your file is:/data/a.txt");
}

}  // namespace
}  // namespace vesquin

int main(int argc, char** argv) {
    return vesquin::testing::runWindowTests(argc, argv);
}

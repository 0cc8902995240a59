// The window as a desktop program: a file given from outside the dialog, the keyboard, and
// what screen readers are told.
#include "window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "support/test_support.h"
#include "window/focus_colours.h"
#include "window_fixture.h"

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
            return answer.isEmpty() ? QStringList() : QStringList{answer};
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

// The file manager's "Open" on a .qvl file: what is left to do is type its key.
TEST_F(DesktopTest, AGivenQvlFilePutsTheKeyboardInTheKeyEntry) {
    const std::string encrypted = scratch.file("a.txt.qvl");
    writeFile(encrypted, "encrypted");
    const std::string plain = scratch.file("a.txt");
    writeFile(plain, "plain");
    for (const auto& [path, inKey] : {std::pair{encrypted, true}, std::pair{plain, false}}) {
        SCOPED_TRACE(path);
        ShownWindow given(trace);
        given.choose()->setFocus();
        given.win->chooseGivenFile(QString::fromStdString(path));
        EXPECT_EQ(given.key()->hasFocus(), inKey);
    }
}

// Shown after an encryption, the key is heard in groups that a listener can type back, is
// reached with Tab, and is copied alone, by Ctrl+C or the label's menu.
TEST_F(DesktopTest, TheKeyIsSpokenInGroupsAndCopiedAlone) {
    const std::string plain = scratch.file("a.txt");
    writeFile(plain, "plain");
    ShownWindow shown(trace);
    QLabel* label = shown.message();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus) << "no key, no stop for the keyboard";

    shown.win->chooseGivenFile(QString::fromStdString(plain));
    QTest::mouseClick(shown.start(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->text() == fixedTimeKey; }, 60'000));
    const QString spoken = QStringLiteral("key 2024 01 31 09 15 00");
    ASSERT_EQ(fixedTimeKey, std::string("20240131091500"));
    EXPECT_EQ(face->text(QAccessible::Name), spoken);
    EXPECT_EQ(face->text(QAccessible::Description), spoken);

    // Shift+Tab from "choose a file", the first widget after it.
    shown.choose()->setFocus();
    QTest::keyClick(shown.choose(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(label->hasFocus());
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), fixedTimeKey);

    QGuiApplication::clipboard()->clear();
    QContextMenuEvent asked(QContextMenuEvent::Keyboard, label->rect().center(),
                            label->mapToGlobal(label->rect().center()));
    QApplication::sendEvent(label, &asked);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "no context menu";
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), "Copy key");
    menu->actions().front()->trigger();
    menu->close();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), fixedTimeKey);

    // The next message takes the key away, and the label leaves the tab order.
    shown.win->chooseGivenFile(QString::fromStdString(plain));
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(label->hasFocus());
    EXPECT_EQ(face->text(QAccessible::Name), "your file is:" + QString::fromStdString(plain));
}

// Screen readers name a frame as the program's window; a filler they pass over.
TEST_F(DesktopTest, TheWindowIsAFrame) {
    ShownWindow shown(trace);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(shown.win.get());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Window);
    EXPECT_EQ(face->text(QAccessible::Name), "Vesquin");
}

// A desktop font larger than the default: the window grows until it holds every widget with
// the spaces between them, and the status label is no smaller than the buttons' text.
TEST_F(DesktopTest, ALargerDesktopFontGrowsTheWindowAroundItsWidgets) {
    const QFont before = QApplication::font();
    QFont larger = before;
    larger.setPointSize(18);
    // At start, and changed while the window is open.
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "at start" : "while open");
        QApplication::setFont(atStart ? larger : before);
        ShownWindow shown(trace);
        if (!atStart) {
            QApplication::setFont(larger);
            QApplication::processEvents();
        }
        const QRect inside = shown.win->rect();
        fprintf(stderr, "PROBE %d %g %d %d\n", atStart, shown.choose()->font().pointSizeF(),
                shown.log()->width(), inside.width());
        EXPECT_GE(inside.width(), 400);
        EXPECT_GE(inside.height(), 400);
        EXPECT_EQ(shown.win->minimumSize(), shown.win->maximumSize()) << "still fixed";
        int bottom = 0;
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 shown.message(), shown.choose(), shown.start(), shown.key(), shown.log()}) {
            SCOPED_TRACE(widget->objectName().toStdString());
            EXPECT_TRUE(inside.contains(widget->geometry())) << "cut off";
            EXPECT_GE(widget->y(), bottom) << "overlaps the widget above";
            bottom = widget->geometry().bottom();
            EXPECT_NEAR(widget->geometry().center().x(), inside.center().x(), 1) << "centred";
        }
        EXPECT_GE(shown.message()->font().pointSizeF(), shown.choose()->font().pointSizeF());
        // Each sized in characters of the font it now has.
        const struct {
            QWidget* widget;
            int columns;
        } sized[] = {
            {shown.choose(), 30}, {shown.start(), 30}, {shown.key(), 33}, {shown.log(), 35}};
        for (const auto& [widget, columns] : sized) {
            EXPECT_GE(widget->width(), columns * QFontMetrics(widget->font()).averageCharWidth())
                << widget->objectName().toStdString();
        }
    }
    QApplication::setFont(before);
    ShownWindow usual(trace);
    EXPECT_EQ(usual.win->size(), QSize(400, 400)) << "at the default font";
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
}

// Screen readers speak a notification as it shows (the AT-SPI test listens to that); here,
// what they and the tooltip read from the label.
TEST_F(DesktopTest, TheStatusLabelIsANotificationThatHoldsTheWholeMessage) {
    ShownWindow shown(trace);
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(shown.message());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->role(), QAccessible::Notification);
    EXPECT_EQ(shown.message()->focusPolicy(), Qt::NoFocus) << "only a key takes the focus";

    // The label shows only the middle of a long path; the tooltip and the description hold
    // all of it.
    const QString path = QStringLiteral("/data/") + QString(300, QLatin1Char('p')) + ".qvl";
    struct Step {
        std::function<void()> act;
        QString message;
    };
    const Step steps[] = {
        {[&] { shown.win->chooseGivenFile(path); }, "your file is:" + path},
        {[&] { QTest::mouseClick(shown.start(), Qt::LeftButton); }, "please retry your key!"},
        {[&] { QTest::mouseClick(shown.choose(), Qt::LeftButton); }, "not choose file"},
    };
    for (const auto& [act, message] : steps) {
        SCOPED_TRACE(message.left(40).toStdString());
        act();
        EXPECT_EQ(shown.message()->text(), message);
        EXPECT_EQ(label->text(QAccessible::Name), message);
        EXPECT_EQ(label->text(QAccessible::Description), message);
        EXPECT_EQ(shown.message()->toolTip(), message);
    }
}

TEST_F(DesktopTest, EnterAndSpacePressTheFocusedButton) {
    const std::string encrypted = scratch.file("a.txt.qvl");
    writeFile(encrypted, "encrypted");
    for (const Qt::Key press : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(press);
        ShownWindow shown(trace);
        shown.answer = QString::fromStdString(encrypted);
        shown.choose()->setFocus();
        QTest::keyClick(shown.choose(), press);
        EXPECT_EQ(shown.dialogs, 1);
        // Start with an empty key on the chosen .qvl file.
        ASSERT_TRUE(shown.start()->hasFocus()) << "the dialog hands the focus to start";
        QTest::keyClick(shown.start(), press);
        EXPECT_EQ(shown.message()->text(), "please retry your key!");
    }
}

TEST_F(DesktopTest, AfterTheDialogTheFocusIsOnStart) {
    for (const char* answer : {"/data/a.txt", ""}) {
        SCOPED_TRACE(answer);
        ShownWindow shown(trace);
        shown.answer = QString::fromLatin1(answer);
        for (QWidget* from :
             {static_cast<QWidget*>(shown.key()), static_cast<QWidget*>(shown.choose())}) {
            from->setFocus();
            QTest::keyClick(from, Qt::Key_O, Qt::ControlModifier);
            EXPECT_TRUE(shown.start()->hasFocus()) << from->objectName().toStdString();
        }
    }
}

// The relative luminance of a colour and the contrast ratio of two, as WCAG defines them.
double luminance(const QColor& colour) {
    auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor& one, const QColor& other) {
    const auto [darker, lighter] = std::minmax({luminance(one), luminance(other)});
    return (lighter + 0.05) / (darker + 0.05);
}

QColor colourAt(const QImage& image, QPointF logical) {
    const QPointF device = logical * image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(device.x()), static_cast<int>(device.y()));
}

// A light palette (Qt's own) and dark ones, with a highlight that stands out from the window
// and one that does not.
struct PaletteCase {
    const char* name;
    QColor window;
    QColor base;
    QColor text;
    QColor highlight;
};

void PrintTo(const PaletteCase& row, std::ostream* out) {
    *out << row.name;
}

QPalette paletteOf(const PaletteCase& row) {
    if (!row.window.isValid()) {
        return QApplication::palette();
    }
    QPalette palette(row.window);
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::AlternateBase}) {
        palette.setColor(role, row.base);
    }
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
        palette.setColor(role, row.text);
    }
    palette.setColor(QPalette::Highlight, row.highlight);
    palette.setColor(QPalette::HighlightedText, row.text);
    return palette;
}

class FocusRingTest : public DesktopTest,
                      public ::testing::WithParamInterface<std::tuple<PaletteCase, bool>> {
  protected:
    void SetUp() override { before_ = QApplication::palette(); }
    void TearDown() override { QApplication::setPalette(before_); }

  private:
    QPalette before_;
};

// The border colours as the style draws them from the window's style sheet: a focused
// widget's border stands out by 3:1 from its unfocused border, its inside and the window,
// with the palette the window started with or one the desktop switched to while it was open.
TEST_P(FocusRingTest, TheFocusStandsOutByAtLeastThreeToOne) {
    const auto& [palette, whileOpen] = GetParam();
    if (!whileOpen) {
        QApplication::setPalette(paletteOf(palette));
    }
    ShownWindow shown(trace);
    if (whileOpen) {
        QApplication::setPalette(paletteOf(palette));
        QApplication::processEvents();
    }
    struct Row {
        QWidget* widget;
        int border;
    };
    const Row rows[] = {
        {shown.choose(), 2}, {shown.start(), 2}, {shown.key(), 2}, {shown.log(), 1}};
    for (const auto& [widget, border] : rows) {
        SCOPED_TRACE(widget->objectName().toStdString());
        (widget == shown.choose() ? shown.start() : shown.choose())->setFocus();
        const QImage unfocused = widget->grab().toImage();
        widget->setFocus();
        ASSERT_TRUE(widget->hasFocus());
        const QImage focused = widget->grab().toImage();
        const QImage window = shown.win->grab().toImage();

        const double width = widget->width();
        const double height = widget->height();
        const QColor inside = colourAt(focused, {border + 0.5, height - border - 1.5});
        const QColor outside = colourAt(window, {widget->x() - 1.5, widget->y() + height / 2});
        const QPointF edges[] = {{0.5, height / 2},
                                 {width - 0.5, height / 2},
                                 {width / 2, 0.5},
                                 {width / 2, height - 0.5}};
        for (const QPointF edge : edges) {
            const QColor ring = colourAt(focused, edge);
            EXPECT_GE(contrast(ring, colourAt(unfocused, edge)), 3.0)
                << "against unfocused, at " << edge.x() << "," << edge.y();
            EXPECT_GE(contrast(ring, inside), 3.0)
                << "against the inside " << inside.name().toStdString();
            EXPECT_GE(contrast(ring, outside), 3.0)
                << "against the window " << outside.name().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, FocusRingTest,
    ::testing::Combine(
        ::testing::Values(PaletteCase{"Light", {}, {}, {}, {}},
                          PaletteCase{"Dark", "#323232", "#1e1e1e", "#ffffff", "#3daee9"},
                          PaletteCase{"DarkWithAHighlightTooDark", "#323232", "#1e1e1e", "#ffffff",
                                      "#1a4a96"},
                          // Where Qt's own light highlight would vanish.
                          PaletteCase{"Blue", "#3080c0", "#ffffff", "#000000", "#ffff00"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<PaletteCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "WhileOpen" : "AtStart");
    });

// Where the palette's highlight cannot mark the focus, its text colour does.
TEST(FocusColours, TheRingIsTheHighlightWhereItStandsOutElseTheText) {
    const QPalette dark = paletteOf({"", "#323232", "#1e1e1e", "#ffffff", "#1a4a96"});
    EXPECT_EQ(focusColours(dark).ring, QColor("#ffffff"));
    const QPalette light = paletteOf({"", "#efefef", "#ffffff", "#000000", "#1a4a96"});
    EXPECT_EQ(focusColours(light).ring, QColor("#1a4a96"));
    for (const QPalette& palette : {dark, light}) {
        const FocusColours colours = focusColours(palette);
        EXPECT_GE(contrastRatio(colours.ring, palette.color(QPalette::Window)), focusContrast);
        EXPECT_GE(contrastRatio(colours.ring, colours.border), focusContrast);
    }
}

TEST_F(DesktopTest, TheFileDialogOffersEncryptedFilesAndStartsOnAllFiles) {
    ShownWindow shown(trace);
    QStringList filters;
    QString selected;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no modal file dialog";
        filters = dialog->nameFilters();
        selected = dialog->selectedNameFilter();
        dialog->reject();
    });
    EXPECT_EQ(window::platformOpenFileDialog(shown.win.get()), QStringList());
    EXPECT_EQ(filters, (QStringList{"All files (*)", "Encrypted files (*.qvl)"}));
    EXPECT_EQ(selected, "All files (*)");
}

}  // namespace
}  // namespace vesquin

int main(int argc, char** argv) {
    return vesquin::testing::runWindowTests(argc, argv);
}

#include "window.h"

#include "window/status_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRawFont>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "support/test_support.h"
#include "window_fixture.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using testing::fixedClock;
using testing::fixedLogTime;
using testing::fixedTimeKey;
using testing::listFolder;
using testing::readFile;
using testing::referenceTransform;
using testing::ScratchDir;
using testing::writeFile;

using testing::greeting;
using testing::q;
using testing::sample;
using testing::WindowTest;

TEST_F(WindowTest, LaysOutTheFiveWidgetsInAFixedWindow) {
    EXPECT_EQ(win->windowTitle(), "Vesquin");
    EXPECT_EQ(win->size(), QSize(400, 400));
    EXPECT_EQ(win->minimumSize(), QSize(400, 400));
    EXPECT_EQ(win->maximumSize(), QSize(400, 400));

    EXPECT_EQ(message()->font().family(), "Arial");
    EXPECT_EQ(message()->font().pointSize(), 14);
    const QFont substitute = QApplication::font();
    struct Row {
        QWidget* widget;
        int characters;
    };
    const Row rows[] = {{message(), 25}, {choose(), 30}, {start(), 30}, {key(), 33}, {log(), 35}};
    int above = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.widget->objectName().toStdString());
        if (row.widget != message()) {
            EXPECT_EQ(row.widget->font().family(), "5");
            EXPECT_EQ(row.widget->font().pointSizeF(), substitute.pointSizeF());
        }
        const QRect box = row.widget->geometry();
        const int content = row.characters * QFontMetrics(row.widget->font()).averageCharWidth();
        EXPECT_GE(box.width(), content);
        EXPECT_LE(box.width(), content + 12) << "only borders and margins beyond the text";
        EXPECT_LE(std::abs(box.left() - (400 - box.right() - 1)), 1) << "centred across";
        EXPECT_GE(box.top(), above) << "stacked in order";
        above = box.bottom() + 1;
    }
    EXPECT_EQ(message()->y(), 40);
    // Its height, five of its own lines, is checked with the label's layout.
    EXPECT_EQ(log()->geometry().bottom() + 1, 395);
    EXPECT_GE(log()->height(), 4 * QFontMetrics(log()->font()).lineSpacing());

    // Equal shares of the spare height, each widget centred in its own.
    const int spareTop = message()->geometry().bottom() + 1 + 40;
    const int spareBottom = log()->y() - 5;
    const double share = (spareBottom - spareTop) / 3.0;
    int index = 0;
    for (QWidget* widget : {static_cast<QWidget*>(choose()), static_cast<QWidget*>(start()),
                            static_cast<QWidget*>(key())}) {
        const double centre = widget->y() + widget->height() / 2.0;
        EXPECT_NEAR(centre, spareTop + share * (index + 0.5), 1.5)
            << widget->objectName().toStdString();
        ++index;
    }
}

TEST_F(WindowTest, StartsWithNoFileAndTheCursorOnTheSecondLine) {
    EXPECT_EQ(status(), "not choose file");
    EXPECT_EQ(transcript(), greeting);
    EXPECT_EQ(log()->textCursor().blockNumber(), 1);
    EXPECT_TRUE(log()->textCursor().atEnd());
    EXPECT_EQ(key()->text(), "");
    EXPECT_EQ(log()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(log()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(WindowTest, StartWithoutAChosenFileDoesNothing) {
    pressStart();
    typeKey(fixedTimeKey);
    QTest::keyClick(key(), Qt::Key_Return);
    EXPECT_EQ(status(), "not choose file");
    EXPECT_EQ(transcript(), greeting);
    EXPECT_EQ(trace.str(), "");
    EXPECT_TRUE(listFolder(scratch.path()).empty());
}

TEST_F(WindowTest, CancellingTheDialogForgetsTheChosenFile) {
    const std::string plain = scratch.file("a.txt");
    writeFile(plain, sample);
    choosePath(plain);
    EXPECT_EQ(status(), "your file is:" + plain);
    choosePath("");
    EXPECT_EQ(status(), "not choose file");
    EXPECT_EQ(transcript(), greeting + ("your file is:" + plain) + "please choose your file!");

    pressStart();
    EXPECT_EQ(status(), "not choose file");
    EXPECT_EQ(listFolder(scratch.path()), std::set<std::string>{"a.txt"});
}

TEST_F(WindowTest, EncryptsThenDecryptsWithTheKeyItShowed) {
    const std::string plain = scratch.file("a.txt");
    writeFile(plain, sample);
    choosePath(plain);
    pressStart();
    const QString shownKey = message()->text();
    EXPECT_EQ(shownKey.toStdString(), fixedTimeKey);
    EXPECT_EQ(readFile(scratch.file("a_key.txt")), fixedTimeKey);
    EXPECT_EQ(readFile(plain + ".qvl"), referenceTransform(sample, fixedTimeKey));

    fs::remove(plain);
    choosePath(plain + ".qvl");
    typeKey(shownKey);
    pressStart();
    EXPECT_EQ(status(), "ok!");
    EXPECT_EQ(readFile(plain), sample);

    EXPECT_EQ(transcript(), std::string(greeting) + "your file is:" + plain + "\nkey:" +
                                fixedTimeKey + "your file is:" + plain + ".qvl" + "loading!ok!");
    EXPECT_EQ(log()->blockCount(), 3);
    const std::string run = std::string("open st :") + fixedLogTime +
                            "\nstart wri :" + fixedLogTime + "\nend wri :" + fixedLogTime + "\n";
    EXPECT_EQ(trace.str(), run + "start\n" + run) << "no key in the trace";
}

struct KeyCase {
    const char* name;
    const char* typed;  // UTF-8
    bool accepted;
};

void PrintTo(const KeyCase& row, std::ostream* out) {
    *out << row.name;
}

class KeyEntryTest : public WindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyEntryTest, AcceptsFourteenDecimalDigitsOfAnyScript) {
    const KeyCase& row = GetParam();
    choosePath(encryptedSample());
    typeKey(QString::fromUtf8(row.typed));
    ASSERT_EQ(key()->text(), QString::fromUtf8(row.typed));
    pressStart();

    const std::string plain = scratch.file("a.txt");
    if (row.accepted) {
        EXPECT_EQ(status(), "ok!");
        EXPECT_TRUE(transcript().ends_with("loading!ok!"));
        EXPECT_EQ(readFile(plain), sample);
    } else {
        EXPECT_EQ(status(), "please retry your key!");
        EXPECT_TRUE(transcript().ends_with(".qvlplease retry your key!"));
        EXPECT_FALSE(fs::exists(plain));
        EXPECT_FALSE(fs::exists(scratch.file("log.txt"))) << "no job was made";
        EXPECT_EQ(trace.str(), "");
        EXPECT_EQ(key()->text(), QString::fromUtf8(row.typed)) << "the entry keeps its text";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEntryTest,
    ::testing::Values(
        KeyCase{"AsciiDigits", "20240131091500", true},
        KeyCase{
            "FullWidthDigits",
            "\uFF12\uFF10\uFF12\uFF14\uFF10\uFF11\uFF13\uFF11\uFF10\uFF19\uFF11\uFF15\uFF10\uFF10",
            true},
        // Fourteen characters in fifteen UTF-16 units.
        KeyCase{"NonBmpDigitCountsOnce", "2024013109150\U0001D7CE", true},
        // Thirteen characters in fourteen UTF-16 units.
        KeyCase{"ThirteenCharactersInFourteenUnits", "202401310915\U0001D7CE", false},
        KeyCase{"ThirteenDigits", "2024013109150", false},
        KeyCase{"FifteenDigits", "202401310915000", false}, KeyCase{"Empty", "", false},
        KeyCase{"FourteenSpaces", "              ", false},
        KeyCase{"LetterWhereTheTransformNeverLooks", "2024013109150x", false},
        KeyCase{"SuperscriptDigit", "2024013109150\u00B9", false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, EncryptsWhateverTheEntryHoldsUnlessTheNameEndsInLowerCaseQvl) {
    struct Row {
        const char* input;
        const char* output;
        const char* keyFile;
    };
    for (const Row& row :
         {Row{"a.txt", "a.txt.qvl", "a_key.txt"}, Row{"b.QVL", "b.QVL.qvl", "b_key.txt"}}) {
        SCOPED_TRACE(row.input);
        const std::string input = scratch.file(row.input);
        writeFile(input, sample);
        typeKey("123");
        choosePath(input);
        pressStart();
        EXPECT_EQ(status(), fixedTimeKey);
        EXPECT_TRUE(transcript().ends_with(std::string("\nkey:") + fixedTimeKey));
        EXPECT_EQ(readFile(scratch.file(row.output)), referenceTransform(sample, fixedTimeKey));
        EXPECT_EQ(readFile(scratch.file(row.keyFile)), fixedTimeKey);
        EXPECT_EQ(readFile(input), sample);
        EXPECT_EQ(key()->text(), "123");
    }
}

TEST_F(WindowTest, EnterInTheKeyEntryStartsTheJobAndKeepsTheFocusThere) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    choosePath(encryptedSample());
    typeKey(fixedTimeKey);
    key()->setFocus();
    QTest::keyClick(key(), Qt::Key_Return);
    // The entry is disabled during the job; the focus must not fall into the text area.
    EXPECT_FALSE(log()->hasFocus());
    waitForJob();
    EXPECT_EQ(status(), "ok!");
    EXPECT_EQ(readFile(scratch.file("a.txt")), sample);
    EXPECT_TRUE(key()->hasFocus());
}

struct FailureCase {
    const char* name;
    const char* input;
    const char* typedKey;
    bool inputExists;
    bool logIsFolder;
    const char* shownBefore;  // what the transcript holds right before the error
    const char* mentions;     // the name that the error names
    const char* success;      // the status once the cause is gone
};

void PrintTo(const FailureCase& row, std::ostream* out) {
    *out << row.name;
}

class JobFailureTest : public WindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(JobFailureTest, ShowsTheErrorAndTheNextPressStillWorks) {
    const FailureCase& row = GetParam();
    const std::string input = scratch.file(row.input);
    const std::string content = referenceTransform(sample, fixedTimeKey);
    if (row.inputExists) {
        writeFile(input, content);
    }
    if (row.logIsFolder) {
        fs::create_directory(scratch.file("log.txt"));
    }
    choosePath(input);
    typeKey(row.typedKey);

    ::testing::internal::CaptureStderr();
    pressStart();
    const std::string errors = ::testing::internal::GetCapturedStderr();

    const std::string shown = status();
    ASSERT_TRUE(shown.starts_with("error: ")) << shown;
    EXPECT_NE(shown.find(row.mentions), std::string::npos) << shown;
    EXPECT_EQ(errors, shown.substr(7) + "\n");
    EXPECT_TRUE(transcript().ends_with(row.shownBefore + ("\n" + shown)))
        << "a failure starts on a new line: " << transcript();
    EXPECT_FALSE(fs::exists(scratch.file("a_key.txt")));
    EXPECT_FALSE(fs::exists(scratch.file("a.txt.qvl"))) << "nothing is written";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is gone";
    if (row.inputExists) {
        EXPECT_EQ(readFile(input), content);
    }

    if (row.logIsFolder) {
        fs::remove(scratch.file("log.txt"));
    } else {
        writeFile(input, content);
    }
    pressStart();
    EXPECT_EQ(status(), row.success);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, JobFailureTest,
    ::testing::Values(
        FailureCase{"MissingInput", "a.txt", "", false, false, ".txt", "a.txt", fixedTimeKey},
        FailureCase{"MissingEncryptedInput", "a.txt.qvl", fixedTimeKey, false, false, "loading!",
                    "a.txt.qvl", "ok!"},
        FailureCase{"LogIsAFolder", "a.txt", "", true, true, ".txt", "log.txt", fixedTimeKey}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, AFailedWriteIsReportedNotCelebrated) {
    std::optional<testing::TmpfsMount> disk = testing::TmpfsMount::create(64 * 1024);
    if (!disk) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    struct Row {
        const char* input;
        const char* output;
        const char* typedKey;
    };
    const std::string content(40 * 1024, 'v');
    for (const Row& row :
         {Row{"a.txt", "a.txt.qvl", ""}, Row{"b.txt.qvl", "b.txt", fixedTimeKey}}) {
        SCOPED_TRACE(row.input);
        const std::string input = disk->file(row.input);
        writeFile(input, content);
        choosePath(input);
        typeKey(row.typedKey);
        ::testing::internal::CaptureStderr();
        pressStart();
        ::testing::internal::GetCapturedStderr();

        const std::string shown = status();
        EXPECT_TRUE(shown.starts_with("error: cannot write " + disk->file(row.output) + ": "))
            << shown;
        EXPECT_NE(shown.find("[Errno 28]"), std::string::npos) << shown;
        EXPECT_TRUE(transcript().ends_with(shown));
        EXPECT_EQ(readFile(input), content);
        fs::remove(input);
        EXPECT_EQ(listFolder(disk->path()), std::set<std::string>{}) << "no output, no key file";
    }
    EXPECT_EQ(transcript().find("key:"), std::string::npos);
    EXPECT_EQ(transcript().find("ok!"), std::string::npos);
}

TEST_F(WindowTest, MessagesGoWhereTheUserLeftTheTextCursor) {
    QTest::mouseClick(log()->viewport(), Qt::LeftButton, {}, QPoint(1, 1));
    QTest::keyClicks(log(), "note ");
    const std::string plain = scratch.file("a.txt");
    choosePath(plain);
    EXPECT_EQ(transcript(), "note your file is:" + plain + greeting);
}

TEST_F(WindowTest, EveryMessageScrollsTheTextAreaToItsEnd) {
    const std::string plain = scratch.file(std::string(60, 'p'));
    for (int i = 0; i < 6; ++i) {
        choosePath(plain);
    }
    const QScrollBar* bar = log()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0) << "the transcript is longer than the area";
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(WindowTest, TheStatusLabelKeepsItsSizeAndShowsTheMiddleOfALongMessage) {
    auto* label = dynamic_cast<StatusLabel*>(message());
    ASSERT_NE(label, nullptr);
    const QSize size = label->size();
    const QRectF box(QPointF(0, 0), QSizeF(size));
    // As many characters as the face fits in the wrap length, whatever their width.
    const QFontMetricsF metrics(label->font());
    int perLine = 1;
    while (metrics.horizontalAdvance(QString(perLine + 1, QLatin1Char('x'))) <=
           StatusLabel::wrapLength) {
        ++perLine;
    }
    const qreal oneMore = metrics.horizontalAdvance(QLatin1Char('x'));
    constexpr qreal near = 0.5;
    struct Row {
        const char* name;
        int lines;
        bool cutAtTopAndBottom;
    };
    for (const Row& row :
         {Row{"one line", 1, false}, Row{"three lines", 3, false}, Row{"five lines", 5, false},
          Row{"six lines", 6, true}, Row{"twelve lines", 12, true}}) {
        SCOPED_TRACE(row.name);
        // No spaces, like a path: it must still break at the wrap length. The last line is
        // half full.
        const int length = row.lines * perLine - perLine / 2;
        label->setText(QString(length, QLatin1Char('x')));
        EXPECT_EQ(label->size(), size);

        const QList<QRectF> lines = label->lineRects();
        ASSERT_EQ(lines.size(), row.lines);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(i);
            const QRectF& line = lines[i];
            EXPECT_LE(line.width(), StatusLabel::wrapLength + near);
            if (i + 1 < lines.size()) {
                EXPECT_GT(line.width() + oneMore, StatusLabel::wrapLength)
                    << "broken only when full";
                // Line heights are whole pixels; the text's own height need not be.
                EXPECT_GE(lines[i + 1].top(), line.bottom()) << "one below the other";
                EXPECT_LT(lines[i + 1].top(), line.bottom() + 1) << "with no gap between";
            }
            EXPECT_NEAR(line.center().x(), box.center().x(), near) << "centred across";
            // A line wider than the label shows its middle and loses both ends.
            EXPECT_EQ(line.left() < 0, line.width() > box.width());
        }
        const QRectF block = lines.front().united(lines.back());
        EXPECT_NEAR(block.center().y(), box.center().y(), 1) << "centred from top to bottom";
        EXPECT_EQ(block.top() < box.top(), row.cutAtTopAndBottom);
        EXPECT_EQ(block.bottom() > box.bottom(), row.cutAtTopAndBottom);
        if (row.lines == 5) {
            EXPECT_NEAR(block.height(), box.height(), 1) << "the label is five lines high";
        }
    }
    // The wrap length is in pixels, the label's width in characters: at the usual screen
    // scale a full line is wider than the label, so a long path is cut at both sides.
    if (StatusLabel::wrapLength > size.width()) {
        EXPECT_LT(label->lineRects().front().left(), 0);
    }
}

// Whether any pixel of `image` within `strip` is dark, that is, text.
bool inked(const QImage& image, const QRect& strip) {
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                return true;
            }
        }
    }
    return false;
}

// A full block fills its whole line box in any face, so its ink shows where the label
// draws its lines without depending on the shapes of letters.
TEST_F(WindowTest, TheStatusLabelDrawsItsLinesWhereItLaysThemOut) {
    auto* label = dynamic_cast<StatusLabel*>(message());
    ASSERT_NE(label, nullptr);
    const char32_t block = 0x2588;
    // Where the label's own face lacks the block, another would draw it, with another
    // height than the line's; a face that has it keeps the test about where lines go.
    if (!QRawFont::fromFont(label->font()).supportsCharacter(block)) {
        const QStringList families = QFontDatabase::families();
        const auto face = std::find_if(families.begin(), families.end(), [](const QString& family) {
            return QRawFont::fromFont(QFont(family)).supportsCharacter(block);
        });
        if (face == families.end()) {
            GTEST_SKIP() << "no installed face draws U+2588";
        }
        QFont font = label->font();
        font.setFamily(*face);
        label->setFont(font);
    }
    struct Row {
        const char* name;
        int blocks;
    };
    for (const Row& row : {Row{"a few blocks", 3}, Row{"more blocks than fit", 2000}}) {
        SCOPED_TRACE(row.name);
        label->setText(QString(row.blocks, QChar(block)));
        QImage image = label->grab().toImage();
        // Device pixels to the label's own, whatever the screen scale.
        image.setDevicePixelRatio(1);
        image = image.scaled(label->size());
        const QRect all = image.rect();
        QRectF lines;
        for (const QRectF& line : label->lineRects()) {
            lines |= line;
        }
        // The middle of the line nearest the label's centre.
        const QList<QRectF> each = label->lineRects();
        const QPointF centre = QRectF(all).center();
        const QRectF nearest = *std::min_element(each.begin(), each.end(),
                                                 [&centre](const QRectF& a, const QRectF& b) {
                                                     return std::abs(a.center().y() - centre.y()) <
                                                            std::abs(b.center().y() - centre.y());
                                                 });
        EXPECT_TRUE(
            inked(image, QRect(QPoint(int(centre.x()), int(nearest.center().y())), QSize(1, 1))))
            << "ink in the middle";
        // Nothing drawn beside, above or below the lines (one pixel for smoothing).
        const QRect ink = lines.toAlignedRect().adjusted(-1, -1, 1, 1);
        auto strip = [&all](int left, int top, int right, int bottom) {
            if (right < left || bottom < top) {
                return QRect();
            }
            return QRect(QPoint(left, top), QPoint(right, bottom)).intersected(all);
        };
        EXPECT_FALSE(inked(image, strip(all.left(), all.top(), ink.left() - 1, all.bottom())));
        EXPECT_FALSE(inked(image, strip(ink.right() + 1, all.top(), all.right(), all.bottom())));
        EXPECT_FALSE(inked(image, strip(all.left(), all.top(), all.right(), ink.top() - 1)));
        EXPECT_FALSE(inked(image, strip(all.left(), ink.bottom() + 1, all.right(), all.bottom())));
        // Drawn up to an edge wherever the lines reach past it, so they are cut off there.
        // Some faces leave a gap between the block and the next line, or the next block;
        // within one line's height or one block's width of the edge there is ink.
        const int w = all.width();
        const int h = all.height();
        const int deep = qCeil(each.front().height());
        const int wide = qCeil(QFontMetricsF(label->font()).horizontalAdvance(QChar(block)));
        const struct {
            QRect strip;
            bool overflows;
        } edges[] = {{QRect(0, 0, w, deep), lines.top() < 0},
                     {QRect(0, h - deep, w, deep), lines.bottom() > h},
                     {QRect(0, 0, wide, h), lines.left() < 0},
                     {QRect(w - wide, 0, wide, h), lines.right() > w}};
        for (const auto& edge : edges) {
            if (edge.overflows) {
                EXPECT_TRUE(inked(image, edge.strip));
            }
        }
    }
}

std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    data->setText(list.isEmpty() ? QString() : list.front().toString());
    return data;
}

// Drags and drops one event at a time onto `target`; true when the drag was taken.
bool dropOnto(QWidget* target, const QMimeData& data, Qt::DropActions actions) {
    const QPoint centre = target->rect().center();
    QDragEnterEvent enter(centre, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    EXPECT_NE(enter.dropAction(), Qt::MoveAction) << "the file manager must keep its file";
    QDropEvent drop(centre, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_NE(drop.dropAction(), Qt::MoveAction);
    return drop.isAccepted();
}

constexpr Qt::DropActions fileManagerActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

TEST_F(WindowTest, DroppingOneFileAnywhereChoosesIt) {
    const std::string plain = scratch.file("a.txt");
    writeFile(plain, sample);
    const auto data = urls({QUrl::fromLocalFile(q(plain))});
    std::string expected = greeting;
    for (QWidget* target : {static_cast<QWidget*>(win.get()), static_cast<QWidget*>(key()),
                            log()->viewport(), static_cast<QWidget*>(start())}) {
        SCOPED_TRACE(target->objectName().toStdString());
        choosePath("");
        expected += "please choose your file!";
        ASSERT_TRUE(dropOnto(target, *data, fileManagerActions));
        expected += "your file is:" + plain;
        EXPECT_EQ(status(), "your file is:" + plain);
        EXPECT_EQ(transcript(), expected) << "a dropped file is a choice, not text";
        EXPECT_EQ(key()->text(), "");
    }
    pressStart();
    EXPECT_EQ(status(), fixedTimeKey);
}

// Several files and folders are taken as a set (see the set's tests).
TEST_F(WindowTest, RefusesDragsOfAnythingButLocalFiles) {
    const std::string a = scratch.file("a.txt");
    writeFile(a, sample);
    struct Row {
        const char* name;
        QList<QUrl> urls;
        Qt::DropActions actions;
    };
    const Row rows[] = {
        {"a remote file", {QUrl(QStringLiteral("https://example.org/a.txt"))}, fileManagerActions},
        {"a local and a remote file",
         {QUrl::fromLocalFile(q(a)), QUrl(QStringLiteral("https://example.org/b.txt"))},
         fileManagerActions},
        {"nothing", {}, fileManagerActions},
        {"a move only", {QUrl::fromLocalFile(q(a))}, Qt::MoveAction},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(dropOnto(win.get(), *urls(row.urls), row.actions));
    }
    EXPECT_EQ(status(), "not choose file");
    EXPECT_EQ(transcript(), greeting);
}

}  // namespace
}  // namespace vesquin

int main(int argc, char** argv) {
    return vesquin::testing::runWindowTests(argc, argv);
}

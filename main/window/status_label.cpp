#include "window/status_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QStringList>
#include <QTextLayout>
#include <QTimer>
#include <QtMath>

#include "window/focus_colours.h"

namespace vesquin {

namespace {

// Screen readers (Orca over AT-SPI) speak an object of the notification role when it becomes
// showing, and stay silent when a label that has no focus changes its text, or for an alert
// or a status bar. The label is therefore a notification, named by its message.
class AnnouncedLabel : public QAccessibleWidget {
  public:
    explicit AnnouncedLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return static_cast<const QLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* announcedLabelFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(StatusLabel::staticMetaObject.className())) {
        return new AnnouncedLabel(static_cast<StatusLabel*>(object));
    }
    return nullptr;
}

}  // namespace

StatusLabel::StatusLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(announcedLabelFactory);
        return true;
    }();
    static_cast<void>(factoryInstalled);
    showMessage(text);
}

void StatusLabel::showMessage(const QString& text) {
    showMessage(text, QString());
}

void StatusLabel::showMessage(const QString& text, const QString& spoken) {
    key_.clear();
    if (hasFocus()) {
        // Only a key is worth the keyboard's visit.
        if (QWidget* next = nextInFocusChain(); next != nullptr && next != this) {
            next->setFocus(Qt::TabFocusReason);
        }
    }
    setFocusPolicy(Qt::NoFocus);
    setText(text);
    // The label shows only the middle of a long message; these hold all of it.
    setToolTip(text);
    // Before the announcement, which reads the name.
    setAccessibleName(spoken);
    setAccessibleDescription(spoken.isEmpty() ? text : spoken);
    // A message set before the window shows is announced as the window shows it.
    if (deferred_) {
        pending_ = true;
    } else if (isVisible()) {
        announce();
    }
}

void StatusLabel::announce() {
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void StatusLabel::holdAnnouncement() {
    deferred_ = true;
}

void StatusLabel::releaseAnnouncement(int ms) {
    QTimer::singleShot(ms, this, [this] {
        if (!deferred_) {
            return;
        }
        deferred_ = false;
        if (pending_ && isVisible()) {
            announce();
        }
        pending_ = false;
    });
}

void StatusLabel::showKey(const QString& key) {
    showMessage(key, spokenKey(key));
    key_ = key;
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(key + QStringLiteral(" (Ctrl+C copies it)"));
}

void StatusLabel::copyKey() const {
    if (showsKey()) {
        QGuiApplication::clipboard()->setText(key_);
    }
}

QString StatusLabel::spokenKey(const QString& key) {
    QStringList groups{QStringLiteral("key"), key.left(4)};
    for (qsizetype at = 4; at < key.size(); at += 2) {
        groups << key.mid(at, 2);
    }
    return groups.join(QLatin1Char(' '));
}

void StatusLabel::setWrapWidth(int width) {
    wrapWidth_ = width;
    update();
}

void StatusLabel::keyPressEvent(QKeyEvent* event) {
    if (showsKey() && event->matches(QKeySequence::Copy)) {
        copyKey();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

// Also reached by the keyboard's menu key and Shift+F10 while the label has the focus.
void StatusLabel::contextMenuEvent(QContextMenuEvent* event) {
    if (!showsKey()) {
        QLabel::contextMenuEvent(event);
        return;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(QStringLiteral("Copy key"), this, &StatusLabel::copyKey);
    copy->setShortcut(QKeySequence::Copy);
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                  : mapToGlobal(rect().center());
    menu->popup(at, copy);
    event->accept();
}

// Lines wrapped at the wrap length and centred in it, the whole block centred in the
// label, so that drawing at the origin shows the middle of whatever does not fit.
std::unique_ptr<QTextLayout> StatusLabel::layOut() const {
    QString shown = text();
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto layout = std::make_unique<QTextLayout>(shown, font());
    QTextOption option(Qt::AlignHCenter);
    // A path has no spaces; it must still break at the wrap length, not run on.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(wrapWidth_);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout->endLayout();
    layout->setPosition(QPointF((width() - wrapWidth_) / 2.0, (this->height() - height) / 2.0));
    return layout;
}

void StatusLabel::setFixedSizeInText(int columns, int lines) {
    // A laid-out line is the face's ascent and descent rounded up to whole pixels, which in
    // some faces is more than the font's rounded line spacing; measure a line instead.
    QTextLayout layout(QStringLiteral("x"), font());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    setFixedSize(columns * QFontMetrics(font()).averageCharWidth(), lines * qCeil(line.height()));
}

QList<QRectF> StatusLabel::lineRects() const {
    const std::unique_ptr<QTextLayout> layout = layOut();
    QList<QRectF> lines;
    for (int i = 0; i < layout->lineCount(); ++i) {
        lines.append(layout->lineAt(i).naturalTextRect().translated(layout->position()));
    }
    return lines;
}

void StatusLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layOut()->draw(&painter, QPointF(0, 0));
    if (hasFocus()) {
        // The same ring as the other widgets', around the whole label.
        const int ringWidth = 2;
        painter.setPen(QPen(focusColours(palette()).ring, ringWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

}  // namespace vesquin

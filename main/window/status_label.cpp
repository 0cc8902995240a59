#include "window/status_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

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
    setText(text);
    // The label shows only the middle of a long message; these hold all of it.
    setToolTip(text);
    setAccessibleDescription(text);
    // A message set before the window shows is announced as the window shows it.
    if (isVisible()) {
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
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
        line.setLineWidth(wrapLength);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout->endLayout();
    layout->setPosition(QPointF((width() - wrapLength) / 2.0, (this->height() - height) / 2.0));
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
}

}  // namespace vesquin

#include "main/window/status_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

namespace vesquin {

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

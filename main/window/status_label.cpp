#include "main/window/status_label.h"

#include <QPainter>
#include <QTextLayout>

namespace vesquin {

void StatusLabel::paintEvent(QPaintEvent*) {
    QString shown = text();
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font());
    QTextOption option(Qt::AlignHCenter);
    // A path has no spaces; it must still break at the wrap length, not run on.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(wrapLength);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();

    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF((width() - wrapLength) / 2.0, (this->height() - height) / 2.0));
}

}  // namespace vesquin

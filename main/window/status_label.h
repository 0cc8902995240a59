#pragma once

#include <QLabel>
#include <QList>
#include <QRectF>
#include <memory>

class QTextLayout;

namespace vesquin {

// A label of fixed size whose lines wrap at a length of their own, wider than the label,
// and stay centred: a long message shows its middle, cut off at both sides, and one of
// more lines than fit is cut off at top and bottom. Its tooltip and accessible description
// hold the whole message, and a screen reader announces each message as it appears.
class StatusLabel : public QLabel {
    Q_OBJECT

  public:
    static constexpr int wrapLength = 350;

    StatusLabel(const QString& text, QWidget* parent);

    void showMessage(const QString& text);

    // Fixes the label's size at `columns` average characters of its font by `lines` of its
    // own lines, so that exactly that many lines fit whatever the face's rounding.
    void setFixedSizeInText(int columns, int lines);

    // Where the text's lines go, in the label's own coordinates, as painting draws them:
    // each rectangle covers one line's text. Parts outside the label's rectangle are cut off.
    QList<QRectF> lineRects() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::unique_ptr<QTextLayout> layOut() const;
};

}  // namespace vesquin

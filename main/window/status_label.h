#pragma once

#include <QLabel>

namespace vesquin {

// A label of fixed size whose lines wrap at a length of their own, wider than the label,
// and stay centred: a long message shows its middle, cut off at both sides, and one of
// more lines than fit is cut off at top and bottom.
class StatusLabel : public QLabel {
  public:
    static constexpr int wrapLength = 350;

    using QLabel::QLabel;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vesquin

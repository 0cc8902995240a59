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
//
// A key shows as its digits; a screen reader hears them in groups that a listener can type
// back. While it shows a key the label takes the keyboard's focus, and Ctrl+C or its context
// menu's "Copy key" puts the digits alone on the clipboard.
class StatusLabel : public QLabel {
    Q_OBJECT

  public:
    // At the label's first font, 14 points; it grows with a larger font.
    static constexpr int wrapLength = 350;

    StatusLabel(const QString& text, QWidget* parent);

    void showMessage(const QString& text);
    // `spoken` is what a screen reader says instead of the text; empty: the text itself.
    void showMessage(const QString& text, const QString& spoken);
    void showKey(const QString& key);
    // Holds back the announcement of what is shown from now on until released, and then
    // announces the latest message `ms` milliseconds later, if one came. A screen reader drops
    // what it hears while a closing dialog floods it with events.
    void holdAnnouncement();
    void releaseAnnouncement(int ms);
    bool showsKey() const { return !key_.isEmpty(); }
    void copyKey() const;

    // "key 2026 12 25 21 49 30": the year, then two digits at a time, so that a speech
    // synthesiser reads numbers a listener can type back rather than one of 14 digits.
    static QString spokenKey(const QString& key);

    // The length at which lines wrap, wrapLength at the default font.
    int wrapWidth() const { return wrapWidth_; }
    void setWrapWidth(int width);

    // Fixes the label's size at `columns` average characters of its font by `lines` of its
    // own lines, so that exactly that many lines fit whatever the face's rounding.
    void setFixedSizeInText(int columns, int lines);

    // Where the text's lines go, in the label's own coordinates, as painting draws them:
    // each rectangle covers one line's text. Parts outside the label's rectangle are cut off.
    QList<QRectF> lineRects() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    std::unique_ptr<QTextLayout> layOut() const;

    void announce();

    QString key_;            // the key shown, if any
    bool deferred_ = false;  // held
    bool pending_ = false;   // a message came while held
    int wrapWidth_ = wrapLength;
};

}  // namespace vesquin

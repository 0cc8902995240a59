#pragma once

// The questions a job asks before it replaces something that it cannot give back: boxes on
// the heap, shown without a nested event loop, so that the window can close or go away while
// one is open.

#include <QMessageBox>
#include <QString>
#include <utility>
#include <vector>

class QAbstractButton;
class QWidget;

namespace vesquin {

enum class Answer {
    keep,
    replace,
    keepAll,     // keep, and for every remaining file of the set
    replaceAll,  // replace, and for every remaining file of the set
};

bool replaces(Answer answer);
bool forAllRemaining(Answer answer);

// The two things a job asks about.
enum class QuestionKind { replaceFile, replaceKey };

// A question whose answer is the button clicked. Keeping is the default, also for Esc, for
// closing the box and for a box rejected from outside: only a deliberate choice destroys the
// existing file.
class QuestionBox : public QMessageBox {
    Q_OBJECT

  public:
    // With `offerAll`, it also offers each answer for all remaining files.
    QuestionBox(QWidget* parent, const QString& question, bool offerAll);

    Answer answer() const;
    QAbstractButton* buttonFor(Answer answer) const;  // none if not offered

  private:
    std::vector<std::pair<QAbstractButton*, Answer>> answers_;
};

// Boxes, not shown yet, that ask whether a job may replace `path`, over `parent`.
QuestionBox* replaceQuestion(QWidget* parent, const QString& path, bool offerAll);
QuestionBox* keyReplaceQuestion(QWidget* parent, const QString& keyFilePath, bool offerAll);

}  // namespace vesquin

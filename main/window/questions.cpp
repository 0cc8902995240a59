#include "window/questions.h"

#include <QAbstractButton>
#include <QPushButton>

namespace vesquin {

bool replaces(Answer answer) {
    return answer == Answer::replace || answer == Answer::replaceAll;
}

bool forAllRemaining(Answer answer) {
    return answer == Answer::keepAll || answer == Answer::replaceAll;
}

QuestionBox::QuestionBox(QWidget* parent, const QString& question, bool offerAll)
    : QMessageBox(parent) {
    setIcon(QMessageBox::Question);
    setWindowTitle(QStringLiteral("Vesquin"));
    setText(question);
    auto add = [this](const QString& text, QMessageBox::ButtonRole role, Answer answer) {
        QPushButton* button = addButton(text, role);
        answers_.emplace_back(button, answer);
        return button;
    };
    add(QStringLiteral("Replace"), QMessageBox::DestructiveRole, Answer::replace);
    QPushButton* keep = add(QStringLiteral("Keep"), QMessageBox::RejectRole, Answer::keep);
    if (offerAll) {
        add(QStringLiteral("Replace for all remaining files"), QMessageBox::DestructiveRole,
            Answer::replaceAll);
        add(QStringLiteral("Keep for all remaining files"), QMessageBox::NoRole, Answer::keepAll);
    }
    setDefaultButton(keep);
    setEscapeButton(keep);
}

Answer QuestionBox::answer() const {
    for (const auto& [button, answer] : answers_) {
        if (clickedButton() == button) {
            return answer;
        }
    }
    return Answer::keep;
}

QAbstractButton* QuestionBox::buttonFor(Answer answer) const {
    for (const auto& [button, answered] : answers_) {
        if (answered == answer) {
            return button;
        }
    }
    return nullptr;
}

QuestionBox* replaceQuestion(QWidget* parent, const QString& path, bool offerAll) {
    return new QuestionBox(parent,
                           QStringLiteral("%1 already exists and differs from what this "
                                          "decryption gives, as it does with a wrong key. "
                                          "Replace it, or keep it?")
                               .arg(path),
                           offerAll);
}

QuestionBox* keyReplaceQuestion(QWidget* parent, const QString& keyFilePath, bool offerAll) {
    return new QuestionBox(parent,
                           QStringLiteral("%1 holds the key of another encrypted file, "
                                          "which cannot be decrypted without it. Replace "
                                          "it with the new key, or keep it?")
                               .arg(keyFilePath),
                           offerAll);
}

}  // namespace vesquin

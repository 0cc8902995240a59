#pragma once

// The program's one window: choose a file, start the job, read what happened.

#include <QString>
#include <QWidget>
#include <functional>

#include "main/cryption.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vesquin {

class window : public QWidget {
    Q_OBJECT

  public:
    // Shows a modal open-file dialog and returns the chosen path, or empty text on cancel.
    using OpenFileDialog = std::function<QString(QWidget* parent)>;
    static QString platformOpenFileDialog(QWidget* parent);

    explicit window(OpenFileDialog openFileDialog = platformOpenFileDialog,
                    JobContext context = {});

    // Chooses a file named outside the dialog (on the command line, or by a file manager's
    // "Open with") exactly as if the dialog had returned it.
    void chooseGivenFile(const QString& path);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showMain();
    void chooseFile();
    void startCommand();
    void fileChosen(const QString& path);

    void showStatus(const QString& text);
    void insertLog(const QString& text);
    void scrollLogToEnd();
    void say(const QString& text);  // status label and text area, then scroll
    void reportFailure(const std::string& description);

    OpenFileDialog openFileDialog_;
    JobContext context_;

    bool haveFile = false;
    QString file;
    QLabel* message = nullptr;
    QPushButton* choose = nullptr;
    QPushButton* start = nullptr;
    QLineEdit* key = nullptr;
    QPlainTextEdit* log = nullptr;
};

}  // namespace vesquin

#pragma once

// The program's one window: choose a file, start the job, read what happened.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "main/cryption.h"

class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vesquin {

class BackgroundJob;
class StatusLabel;
struct JobResult;

class window : public QWidget {
    Q_OBJECT

  public:
    // Shows a modal open-file dialog and returns the chosen path, or empty text on cancel.
    using OpenFileDialog = std::function<QString(QWidget* parent)>;
    static QString platformOpenFileDialog(QWidget* parent);

    // Asks whether a job may replace the file at `path`; true replaces it, false keeps it.
    // Shown over the window while its job waits for the answer.
    using Question = std::function<bool(QWidget* parent, const QString& path)>;
    static bool platformReplaceQuestion(QWidget* parent, const QString& path);
    static bool platformKeyReplaceQuestion(QWidget* parent, const QString& keyFilePath);

    explicit window(OpenFileDialog openFileDialog = platformOpenFileDialog, JobContext context = {},
                    Question confirmReplace = platformReplaceQuestion,
                    Question confirmKeyReplace = platformKeyReplaceQuestion);
    ~window() override;

    // Chooses a file named outside the dialog (on the command line, or by a file manager's
    // "Open with") exactly as if the dialog had returned it.
    void chooseGivenFile(const QString& path);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void showMain();
    void chooseFile();
    void startCommand();
    void fileChosen(const QString& path);
    void cancelJob();
    void showStartAs(const QString& text);  // "start cryption", or "cancel" during a job
    void jobStarted();
    void jobFinished(const JobResult& result);
    void showProgress();
    bool ask(const Question& question, const std::string& path);

    void showStatus(const QString& text);
    void insertLog(const QString& text);
    void scrollLogToEnd();
    void say(const QString& text);  // status label and text area, then scroll
    void reportFailure(const std::string& description);
    void sayOnNewLine(const QString& text);  // a failure or a cancel, apart from what came before

    OpenFileDialog openFileDialog_;
    JobContext context_;

    bool haveFile = false;
    QString file;
    StatusLabel* message = nullptr;
    QPushButton* choose = nullptr;
    QPushButton* start = nullptr;
    QLineEdit* key = nullptr;
    QPlainTextEdit* log = nullptr;
    QProgressBar* progress = nullptr;
    QTimer* progressDelay = nullptr;
    QElapsedTimer sinceJobStart;  // a press of "cancel" this soon ends a double-click on start
    bool closeAfterJob = false;
    QPointer<QWidget> focusBeforeJob;  // given back once the widgets a job disables are back
    // Last, so that it is destroyed first: a running job is stopped and waited for while
    // everything it reports to still exists.
    std::unique_ptr<BackgroundJob> job;
};

}  // namespace vesquin

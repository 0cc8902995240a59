#pragma once

// The program's one window: choose files, start the job, read what happened.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cryption.h"
#include "window/questions.h"

class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
template <typename T>
class QFutureWatcher;

namespace vesquin {

struct ChosenFiles;
class FileSet;
class StatusLabel;
struct JobResult;
class TaskbarProgress;

class window : public QWidget {
    Q_OBJECT

  public:
    // Shows a modal open-file dialog and returns the chosen paths, or none on cancel.
    using OpenFileDialog = std::function<QStringList(QWidget* parent)>;
    static QStringList platformOpenFileDialog(QWidget* parent);

    // Makes, without showing it, a box over `parent` that asks whether a job may replace the
    // file at `path`. The window shows it, without a nested event loop, while its job waits,
    // and rejects it (keep) when the job stops or the window closes. `offerAll` when more files of
    // the set follow.
    using Question =
        std::function<QuestionBox*(QWidget* parent, const QString& path, bool offerAll)>;
    static QuestionBox* platformReplaceQuestion(QWidget* parent, const QString& path,
                                                bool offerAll);
    static QuestionBox* platformKeyReplaceQuestion(QWidget* parent, const QString& keyFilePath,
                                                   bool offerAll);

    explicit window(OpenFileDialog openFileDialog = platformOpenFileDialog, JobContext context = {},
                    Question confirmReplace = platformReplaceQuestion,
                    Question confirmKeyReplace = platformKeyReplaceQuestion);
    ~window() override;

    // Chooses files or folders named outside the dialog (on the command line, or by a file
    // manager's "Open with") as if the dialog had returned them; a ".qvl" file among them
    // puts the keyboard in the key entry, where its key is typed.
    void chooseGivenFiles(const QStringList& paths);
    void chooseGivenFile(const QString& path);
    // Files handed over by a file manager's action or by another start of the program: chosen
    // as above, with the window brought forward. While a job runs they wait, and the window
    // says so, until it has ended. `startNow` starts on them at once, unless they are to be
    // decrypted: then the keyboard goes to the key entry, for their key.
    void receiveFiles(const QStringList& paths, bool startNow);

    // A job that lasts longer than this and ends while the window is not active is told by a
    // desktop notification.
    static constexpr int notifyAfterMs = 5000;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void showMain();
    void chooseFile();
    void startCommand();
    bool busy() const;  // a job runs, or chosen folders are being walked
    void pathsChosen(std::vector<std::string> paths, bool fromOutside);
    void takeWaitingFiles();
    void choiceExpanded(const ChosenFiles& expanded, bool fromOutside);
    void filesChosen(std::vector<std::string> paths);
    void applyFocusColours();
    void fitToFonts();
    bool dropped(QEvent* event);
    void cancelJob();
    void showStartAs(const QString& text);  // "start cryption", or "cancel" during a job
    QString startDescription() const;
    void jobStarted();
    void fileFinished(int index, const JobResult& result);
    void jobEnded();
    void setEnded();
    void showProgress();
    void progressed(int steps, int index, std::uint64_t done, std::uint64_t total);
    void reportOneFile(const JobResult& result);
    void reportFileOfSet(int index, const JobResult& result);
    void ask(QuestionKind kind, const std::string& path, bool offerAll,
             std::function<void(Answer)> reply);
    void rejectQuestion();

    void showStatus(const QString& text);
    void insertLog(const QString& text);
    void scrollLogToEnd();
    void say(const QString& text);  // status label and text area, then scroll
    void reportFailure(const std::string& description);
    void noteFailed(int index, const QString& why);
    QString setSummary() const;
    void notifyIfAway();
    void sayOnNewLine(const QString& text);  // a failure or a cancel, apart from what came before

    OpenFileDialog openFileDialog_;
    JobContext context_;
    Question confirmReplace_;
    Question confirmKeyReplace_;

    bool haveFile = false;
    // Paths as the system's bytes, shown as text only (window/path_text.h).
    std::string file;                 // the first chosen file
    std::vector<std::string> files_;  // every chosen file, folders stood for by their files
    StatusLabel* message = nullptr;
    QPushButton* choose = nullptr;
    QPushButton* start = nullptr;
    QLineEdit* key = nullptr;
    QPlainTextEdit* log = nullptr;
    QProgressBar* progress_ = nullptr;
    QTimer* progressDelay_ = nullptr;
    bool closeAfterJob_ = false;
    QStringList waiting_;  // files handed over during a job, chosen once it has ended
    bool waitingStarts_ = false;
    bool startWhenChosen_ = false;     // the files being chosen start once they are
    bool awaitingActivation_ = false;  // after the dialog, to announce the choice
    bool longJob_ = false;             // the bar showed
    bool jobShown_ = false;            // from jobStarted() until jobEnded()
    int filesWritten_ = 0;             // of the set that runs
    // The files of the set that were not done, and why, for its summary.
    std::vector<std::pair<int, QString>> failed_;
    QElapsedTimer jobClock_;
    QString lastShown_;  // what the status label said last, for a notification
    QFutureWatcher<ChosenFiles>* walk_ = nullptr;  // chosen folders walked off the event thread
    QPointer<QWidget> focusBeforeJob_;  // given back once the widgets a job disables are back
    QPointer<QuestionBox> question_;    // open while the job waits for its answer
    // Last, so that it is destroyed first: a running job is stopped and waited for while
    // everything it reports to still exists.
    std::unique_ptr<TaskbarProgress> taskbar_;
    std::unique_ptr<FileSet> set_;
};

}  // namespace vesquin

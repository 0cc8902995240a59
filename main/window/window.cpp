#include "window.h"

#include "window/background_job.h"
#include "window/chosen_files.h"
#include "window/file_drop.h"
#include "window/file_set.h"
#include "window/status_label.h"
#include "window/taskbar_progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDropEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>
#include <vector>

namespace vesquin {

namespace {

const QString noFileText = QStringLiteral("not choose file");
const QString startText = QStringLiteral("start cryption");
const QString cancelText = QStringLiteral("cancel");

// A job that ends sooner shows no bar: it would only flicker.
constexpr int progressDelayMs = 300;
// The bar sits in the fixed space above the status label, so no widget moves for it.
constexpr int progressMinHeight = 12;

// Borders in fixed greys, whatever the platform's style. A focused widget's border is a solid
// dark blue that stands out by at least 3:1 from the unfocused border, the widget's inside
// and the window around it, so that the keyboard's place is seen.
const QString borderGrey = QStringLiteral("#b4b4b4");
const QString focusBlue = QStringLiteral("#1a4a96");

// What a screen reader says for a widget, and the hint that shows under the mouse.
void describe(QWidget* widget, const QString& name, const QString& description,
              const QString& tip = {}) {
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description);
    widget->setToolTip(tip);
}

}  // namespace

QuestionBox* window::platformReplaceQuestion(QWidget* parent, const QString& path, bool offerAll) {
    return replaceQuestion(parent, path, offerAll);
}

QuestionBox* window::platformKeyReplaceQuestion(QWidget* parent, const QString& keyFilePath,
                                                bool offerAll) {
    return keyReplaceQuestion(parent, keyFilePath, offerAll);
}

window::window(OpenFileDialog openFileDialog, JobContext context, Question confirmReplace,
               Question confirmKeyReplace)
    : openFileDialog_(std::move(openFileDialog)),
      context_(std::move(context)),
      confirmReplace_(std::move(confirmReplace)),
      confirmKeyReplace_(std::move(confirmKeyReplace)) {
    setWindowTitle(QStringLiteral("Vesquin"));
    setFixedSize(400, 400);
    showMain();

    set_ = std::make_unique<FileSet>(
        context_, [this](QuestionKind kind, const std::string& path, bool offerAll,
                         FileSet::Reply reply) { ask(kind, path, offerAll, std::move(reply)); });
    connect(set_.get(), &FileSet::progressed, this, &window::progressed);
    taskbar_ = std::make_unique<TaskbarProgress>(this);
    connect(set_.get(), &FileSet::fileFinished, this, &window::fileFinished);
    connect(set_.get(), &FileSet::finished, this, &window::setEnded);
    progressDelay_ = new QTimer(this);
    progressDelay_->setSingleShot(true);
    progressDelay_->setInterval(progressDelayMs);
    connect(progressDelay_, &QTimer::timeout, this, &window::showProgress);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &window::cancelJob);

    setAcceptDrops(true);
    installEventFilter(this);
    // Both accept text drops of their own; a dropped file is a choice, not text.
    key->installEventFilter(this);
    log->viewport()->installEventFilter(this);
    // The second click of a double-click on start must not cancel what the first started.
    start->installEventFilter(this);
}

window::~window() {
    // The question may not answer into a window half gone; the job, stopped by the set's
    // destruction, no longer waits for it.
    if (question_ != nullptr) {
        question_->disconnect(this);
        delete question_;
        QApplication::restoreOverrideCursor();
    }
    if (set_->running()) {
        QApplication::restoreOverrideCursor();
    }
}

void window::showMain() {
    // Borders of exact widths; the platform style would pick its own.
    // A pressed button keeps its focus colour and shows the press by its inset border.
    setStyleSheet(
        QStringLiteral("#choose, #start { border: 2px outset %1; background: palette(button); }"
                       "#choose:focus, #start:focus { border: 2px solid %2; }"
                       "#choose:pressed, #start:pressed { border-style: inset; }"
                       "#key { border: 2px inset %1; background: palette(base); padding: 0px; }"
                       "#key:focus { border: 2px solid %2; }"
                       "#log { border: 1px inset %1; background: palette(base); }"
                       "#log:focus { border: 1px solid %2; }")
            .arg(borderGrey, focusBlue));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetNoConstraint);
    // Fixed space above and below; an item aligned vertically also takes a share of the
    // spare height and is centred in it without being stretched.
    auto place = [column](QWidget* widget, int space, int share, Qt::Alignment alignment) {
        column->addSpacing(space);
        column->addWidget(widget, share, alignment);
        column->addSpacing(space);
    };
    // The family "5" names no installed font, so Qt falls back to its default face; the
    // size is left unset, so it stays the default size too.
    const QFont defaultFace(QStringLiteral("5"));

    message = new StatusLabel(noFileText, this);
    message->setObjectName(QStringLiteral("message"));
    message->setFont(QFont(QStringLiteral("Arial"), 14));
    message->setFrameShape(QFrame::NoFrame);
    message->setMargin(0);
    message->setFixedSizeInText(25, 5);
    place(message, 40, 0, Qt::AlignHCenter);

    const int buttonBorder = 2;
    const int buttonPadding = 3;
    auto makeButton = [&](const QString& name, const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        // Enter presses the focused button, as Space does and as in most desktop programs.
        button->setAutoDefault(true);
        button->setFont(defaultFace);
        const QFontMetrics metrics(button->font());
        button->setFixedSize(30 * metrics.averageCharWidth() + 2 * buttonBorder,
                             metrics.lineSpacing() + 2 * (buttonBorder + buttonPadding));
        place(button, 5, 1, Qt::AlignCenter);
        return button;
    };
    choose = makeButton(QStringLiteral("choose"), QStringLiteral("choose a file"));
    start = makeButton(QStringLiteral("start"), startText);

    key = new QLineEdit(this);
    key->setObjectName(QStringLiteral("key"));
    key->setFont(defaultFace);
    {
        // QLineEdit keeps a 2-pixel margin of its own inside the border on each side.
        const int entryBorder = 2;
        const int entryMargin = 2;
        const QFontMetrics metrics(key->font());
        key->setFixedSize(33 * metrics.averageCharWidth() + 2 * (entryBorder + entryMargin),
                          key->sizeHint().height());
    }
    place(key, 5, 1, Qt::AlignCenter);

    log = new QPlainTextEdit(this);
    log->setObjectName(QStringLiteral("log"));
    log->setFont(defaultFace);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log->setWordWrapMode(QTextOption::WrapAnywhere);
    {
        const int logBorder = 1;
        const int logMargin = 2;
        log->document()->setDocumentMargin(logMargin);
        const QFontMetrics metrics(log->font());
        log->setFixedSize(35 * metrics.averageCharWidth() + 2 * (logBorder + logMargin),
                          4 * metrics.lineSpacing() + 2 * (logBorder + logMargin));
    }
    place(log, 5, 0, Qt::AlignHCenter);

    insertLog(QStringLiteral("please choose a file \n"));
    scrollLogToEnd();

    // Outside the layout: it appears and goes without moving the five widgets.
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, BackgroundJob::progressSteps);
    progress_->setTextVisible(true);
    progress_->setAlignment(Qt::AlignCenter);
    progress_->setAccessibleName(QStringLiteral("progress of the job"));
    progress_->hide();

    connect(choose, &QPushButton::clicked, this, &window::chooseFile);
    connect(start, &QPushButton::clicked, this, &window::startCommand);
    connect(key, &QLineEdit::returnPressed, this, &window::startCommand);

    describe(choose, choose->text(), QStringLiteral("Opens a dialog to choose a file"),
             QStringLiteral("Choose the file to encrypt or decrypt (Ctrl+O)"));
    showStartAs(startText);
    describe(key, QStringLiteral("key for .qvl files"),
             QStringLiteral("The 14 digits shown when the file was encrypted"),
             QStringLiteral("The 14-digit key of the .qvl file to decrypt"));
    describe(log, QStringLiteral("messages"), QStringLiteral("Everything the window has said"));

    log->setTabChangesFocus(true);
    connect(new QShortcut(Qt::CTRL | Qt::Key_O, this), &QShortcut::activated, this,
            &window::chooseFile);
    for (const QKeyCombination keys : {Qt::CTRL | Qt::Key_Q, Qt::CTRL | Qt::Key_W}) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    }
}

void window::showStartAs(const QString& text) {
    start->setText(text);
    if (text == cancelText) {
        describe(start, text, QStringLiteral("Stops the job; its output path stays as it was"),
                 QStringLiteral("Stop the job (Esc)"));
    } else {
        describe(
            start, text,
            QStringLiteral("Encrypts the chosen file, or decrypts it if its name ends in .qvl"),
            QStringLiteral("Encrypt the file, or decrypt a .qvl file with the key below"));
    }
}

void window::chooseGivenFiles(const QStringList& paths) {
    if (set_->running()) {
        return;
    }
    pathsChosen(paths);
}

void window::receiveFiles(const QStringList& paths, bool startNow) {
    if (!paths.isEmpty() && set_->running()) {
        // A later arrival replaces one that waits, as a new choice replaces the last.
        waiting_ = paths;
        waitingStarts_ = startNow;
        sayOnNewLine(
            paths.size() == 1
                ? QStringLiteral("1 more file waits for this job to end")
                : QStringLiteral("%1 more files wait for this job to end").arg(paths.size()));
        return;
    }
    // Another start's files: the window comes forward, where the system lets it.
    if (isVisible()) {
        if (isMinimized()) {
            showNormal();
        }
        raise();
        activateWindow();
    }
    if (paths.isEmpty()) {
        return;
    }
    chooseGivenFiles(paths);
    if (!startNow || !haveFile) {
        return;
    }
    const bool decrypts = std::any_of(files_.cbegin(), files_.cend(), [](const QString& path) {
        return isEncryptedPath(path.toStdString());
    });
    if (decrypts) {
        key->setFocus(Qt::OtherFocusReason);
    } else {
        startCommand();
    }
}

void window::chooseGivenFile(const QString& path) {
    chooseGivenFiles(path.isEmpty() ? QStringList() : QStringList{path});
}

void window::chooseFile() {
    // Ctrl+O reaches here too; the choice stays until the job has ended.
    if (set_->running()) {
        return;
    }
    pathsChosen(openFileDialog_(this));
    // Where the keyboard goes next. Without this, once the dialog has gone, no window may
    // hold the focus (X11 leaves it to a window manager), and a screen reader finds none.
    activateWindow();
    start->setFocus(Qt::OtherFocusReason);
}

void window::pathsChosen(const QStringList& paths) {
    std::vector<std::string> chosen;
    for (const QString& path : paths) {
        if (!path.isEmpty()) {
            chosen.push_back(path.toStdString());
        }
    }
    const ChosenFiles expanded = expandChoice(chosen);
    QStringList found;
    for (const std::string& path : expanded.files) {
        found << QString::fromStdString(path);
    }
    filesChosen(found);
    for (const std::string& error : expanded.errors) {
        reportFailure(error);
    }
}

void window::filesChosen(const QStringList& paths) {
    files_ = paths;
    file = files_.isEmpty() ? QString() : files_.front();
    haveFile = !files_.isEmpty();
    if (files_.size() == 1) {
        const QString chosen = QStringLiteral("your file is:") + file;
        showStatus(chosen);
        insertLog(chosen);
    } else if (haveFile) {
        const QString chosen = QStringLiteral("%1 files chosen").arg(files_.size());
        showStatus(chosen);
        insertLog(chosen + QLatin1Char(':'));
        for (const QString& path : files_) {
            insertLog(QLatin1Char('\n') + path);
        }
    } else {
        showStatus(noFileText);
        insertLog(QStringLiteral("please choose your file!"));
    }
    scrollLogToEnd();
}

void window::startCommand() {
    if (set_->running()) {
        // Only a single click reaches here during a job: the second click of a double-click
        // on start is held back before it can press "cancel".
        cancelJob();
        return;
    }
    if (!haveFile) {
        return;
    }
    std::vector<std::string> paths;
    bool decrypts = false;
    for (const QString& path : files_) {
        paths.push_back(path.toStdString());
        decrypts = decrypts || isEncryptedPath(paths.back());
    }
    std::string typedKey;
    if (decrypts) {
        typedKey = key->text().toStdString();
        if (!isAcceptableKey(typedKey)) {
            say(QStringLiteral("please retry your key!"));
            return;
        }
        // Several files: below the list of them, not run on after its last path.
        files_.size() == 1 ? say(QStringLiteral("loading!"))
                           : sayOnNewLine(QStringLiteral("loading!"));
    }
    jobStarted();
    set_->start(std::move(paths), typedKey);
}

void window::cancelJob() {
    if (set_->running()) {
        set_->cancel();
        rejectQuestion();
    }
}

void window::jobStarted() {
    jobShown_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A disabled widget hands its focus to the next one, the text area, where Enter would
    // type; "cancel" is what the keyboard may want during a job.
    focusBeforeJob_ = focusWidget();
    if (choose->hasFocus() || key->hasFocus()) {
        start->setFocus(Qt::OtherFocusReason);
    }
    choose->setEnabled(false);
    key->setEnabled(false);
    showStartAs(cancelText);
    filesWritten_ = 0;
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%p%"));
    progressDelay_->start();
}

void window::showProgress() {
    // High enough for its percentage, centred in the space above the label.
    const QRect label = message->geometry();
    const int height = std::clamp(QFontMetrics(progress_->font()).height() + 2, progressMinHeight,
                                  std::max(progressMinHeight, label.top() - 4));
    progress_->setGeometry(label.left(), (label.top() - height) / 2, label.width(), height);
    progress_->show();
}

void window::progressed(int steps, int index) {
    if (set_->count() > 1) {
        progress_->setFormat(
            QStringLiteral("file %1 of %2: %p%").arg(index + 1).arg(set_->count()));
    }
    progress_->setValue(steps);
    // As the bar does, the button shows only a job that lasts.
    if (progress_->isVisible()) {
        taskbar_->setValue(steps, progress_->maximum());
    }
}

void window::fileFinished(int index, const JobResult& result) {
    if (!set_->running()) {
        jobEnded();
    }
    // A file whose output is in place but whose record failed is not done: its line says why.
    if (result.failure.empty() && result.outcome.end == RunEnd::written) {
        ++filesWritten_;
    }
    if (set_->count() == 1) {
        reportOneFile(result);
    } else {
        reportFileOfSet(index, result);
    }
}

void window::jobEnded() {
    jobShown_ = false;
    // A long job that ended while the user was elsewhere: the taskbar entry asks for attention.
    longJob_ = progress_->isVisible();
    progressDelay_->stop();
    progress_->hide();
    showStartAs(startText);
    choose->setEnabled(true);
    key->setEnabled(true);
    if (focusBeforeJob_ != nullptr && start->hasFocus()) {
        focusBeforeJob_->setFocus(Qt::OtherFocusReason);
    }
    QApplication::restoreOverrideCursor();
}

void window::setEnded() {
    // A cancel that came after a file ended and before the next began ends the set with no
    // file of its own.
    if (jobShown_) {
        jobEnded();
    }
    taskbar_->clear();
    if (set_->count() > 1) {
        sayOnNewLine(
            filesWritten_ == set_->count()
                ? QStringLiteral("all %1 files done!").arg(set_->count())
                : QStringLiteral("%1 of %2 files done!").arg(filesWritten_).arg(set_->count()));
    }
    if (closeAfterJob_) {
        close();
        return;
    }
    if (longJob_ && !isActiveWindow()) {
        QApplication::alert(this);
    }
    if (!waiting_.isEmpty()) {
        // Once the set that ended has finished its own reports.
        QTimer::singleShot(0, this, [this] {
            if (!set_->running() && !waiting_.isEmpty()) {
                receiveFiles(std::exchange(waiting_, {}), waitingStarts_);
            }
        });
    }
}

void window::reportOneFile(const JobResult& result) {
    if (!result.failure.empty()) {
        reportFailure(result.failure);
    } else if (result.outcome.end == RunEnd::cancelled) {
        sayOnNewLine(QStringLiteral("cancelled!"));
    } else if (result.outcome.end == RunEnd::failed) {
        reportFailure("cannot write " + result.outputPath + ": " + result.outcome.error);
    } else {
        if (result.timeKey.empty()) {
            say(QStringLiteral("ok!"));
        } else {
            const QString timeKey = QString::fromStdString(result.timeKey);
            showStatus(timeKey);
            insertLog(QStringLiteral("\nkey:") + timeKey);
        }
        // The output is in place, and the key must be seen, even though a later step failed.
        if (result.outcome.end == RunEnd::failedAfterPlacing) {
            reportFailure(result.outcome.error);
        }
    }
}

// One line for each file of a set: its path, then how it ended as one file would say it.
void window::reportFileOfSet(int index, const JobResult& result) {
    std::string failure = result.failure;
    QString ended;
    if (failure.empty() && result.outcome.end == RunEnd::cancelled) {
        ended = QStringLiteral("cancelled!");
    } else if (failure.empty() && result.outcome.end == RunEnd::failed) {
        failure = "cannot write " + result.outputPath + ": " + result.outcome.error;
    } else if (failure.empty()) {
        ended = result.timeKey.empty()
                    ? QStringLiteral("ok!")
                    : QStringLiteral("key:") + QString::fromStdString(result.timeKey);
        if (result.outcome.end == RunEnd::failedAfterPlacing) {
            failure = result.outcome.error;
        }
    }
    if (!failure.empty()) {
        std::cerr << failure << std::endl;
        ended += (ended.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("error: ") +
                 QString::fromStdString(failure);
    }
    sayOnNewLine(files_.value(index) + QStringLiteral(": ") + ended);
}

void window::ask(QuestionKind kind, const std::string& path, bool offerAll,
                 std::function<void(Answer)> reply) {
    const Question& make = kind == QuestionKind::replaceFile ? confirmReplace_ : confirmKeyReplace_;
    QuestionBox* box = make(this, QString::fromStdString(path), offerAll);
    question_ = box;
    // Over a busy window the cursor waits; over a question the user must answer it must not.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    taskbar_->setPaused(true);
    connect(box, &QDialog::finished, this, [this, box, reply = std::move(reply)] {
        if (question_ != box) {
            return;  // answered already, or rejected
        }
        question_ = nullptr;
        box->deleteLater();
        QApplication::restoreOverrideCursor();
        taskbar_->setPaused(false);
        reply(box->answer());
    });
    // Not open(): a box modal to the window would keep the desktop from closing the window
    // (Qt drops the close of a blocked window), and the window has nothing to block during a
    // job but cancel, which rejects the box too. Over the window all the same, and active.
    box->setWindowModality(Qt::NonModal);
    box->show();
    box->raise();
    box->activateWindow();
}

void window::rejectQuestion() {
    if (question_ != nullptr) {
        question_->reject();
    }
}

void window::closeEvent(QCloseEvent* event) {
    if (set_->running()) {
        // Closes once the job has removed its temporary file and written its record.
        closeAfterJob_ = true;
        cancelJob();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void window::showStatus(const QString& text) {
    message->showMessage(text);
}

void window::insertLog(const QString& text) {
    // At the text cursor, wherever the user has left it.
    log->insertPlainText(text);
}

void window::scrollLogToEnd() {
    QScrollBar* bar = log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void window::say(const QString& text) {
    showStatus(text);
    insertLog(text);
    scrollLogToEnd();
}

void window::reportFailure(const std::string& description) {
    std::cerr << description << std::endl;
    taskbar_->setFailed();
    sayOnNewLine(QStringLiteral("error: ") + QString::fromStdString(description));
}

void window::sayOnNewLine(const QString& text) {
    showStatus(text);
    if (!log->textCursor().atBlockStart()) {
        insertLog(QStringLiteral("\n"));
    }
    insertLog(text);
    scrollLogToEnd();
}

bool window::eventFilter(QObject* watched, QEvent* event) {
    if (watched == start && event->type() == QEvent::MouseButtonDblClick) {
        // Held back whether or not a job runs: a short job that ended between the two
        // clicks must not run again, nor a running one be cancelled.
        return true;
    }
    if (dropped(event)) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// True when `event` is a drag of files or folders, handled here.
bool window::dropped(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
        return false;
    }
    // Enter and move events are drop events too: each carries the drag's data.
    auto* drag = static_cast<QDropEvent*>(event);
    const QStringList paths = draggedPaths(drag->mimeData());
    if (paths.isEmpty()) {
        return false;
    }
    if (set_->running()) {
        // No new choice during a job, and no path dropped into the text area as text.
        drag->ignore();
        return true;
    }
    if (!acceptFileDrag(drag)) {
        return false;
    }
    if (type == QEvent::Drop) {
        pathsChosen(paths);
    }
    return true;
}

}  // namespace vesquin

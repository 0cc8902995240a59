#include "main/window.h"

#include "main/window/background_job.h"
#include "main/window/status_label.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyleHints>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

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

// The dialog starts on all files, as before; the filter narrows it to what can be decrypted.
const QString openFileFilters = QStringLiteral("All files (*);;Encrypted files (*.qvl)");

// Over a busy window the cursor waits; over a question the user must answer it must not.
class ArrowCursor {
  public:
    ArrowCursor() { QApplication::setOverrideCursor(Qt::ArrowCursor); }
    ~ArrowCursor() { QApplication::restoreOverrideCursor(); }
    ArrowCursor(const ArrowCursor&) = delete;
    ArrowCursor& operator=(const ArrowCursor&) = delete;
};

// Keeping is the default, also for Esc and for closing the question: only a deliberate
// choice destroys the existing file.
bool askToReplace(QWidget* parent, const QString& question) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Vesquin"), question,
                    QMessageBox::NoButton, parent);
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QStringLiteral("Keep"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == replace;
}

// The path of the one local file that a drag carries, or empty text if it carries
// anything else (several files, a folder, a remote address, plain text).
QString draggedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return {};
    }
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) {
        return {};
    }
    QString path = urls.front().toLocalFile();
    if (path.isEmpty() || QFileInfo(path).isDir()) {
        return {};
    }
    return path;
}

// Takes a file drag as a link or a copy, never as a move, so that the file manager that
// started it never removes the file.
bool acceptFileDrag(QDropEvent* drag) {
    for (Qt::DropAction action : {Qt::LinkAction, Qt::CopyAction}) {
        if (drag->possibleActions() & action) {
            drag->setDropAction(action);
            drag->accept();
            return true;
        }
    }
    return false;
}

// What a screen reader says for a widget, and the hint that shows under the mouse.
void describe(QWidget* widget, const QString& name, const QString& description,
              const QString& tip = {}) {
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description);
    widget->setToolTip(tip);
}

}  // namespace

QString window::platformOpenFileDialog(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), openFileFilters);
}

bool window::platformReplaceQuestion(QWidget* parent, const QString& path) {
    return askToReplace(parent, QStringLiteral("%1 already exists and differs from what this "
                                               "decryption gives, as it does with a wrong key. "
                                               "Replace it, or keep it?")
                                    .arg(path));
}

bool window::platformKeyReplaceQuestion(QWidget* parent, const QString& keyFilePath) {
    return askToReplace(parent, QStringLiteral("%1 holds the key of another encrypted file, "
                                               "which cannot be decrypted without it. Replace "
                                               "it with the new key, or keep it?")
                                    .arg(keyFilePath));
}

window::window(OpenFileDialog openFileDialog, JobContext context, Question confirmReplace,
               Question confirmKeyReplace)
    : openFileDialog_(std::move(openFileDialog)), context_(std::move(context)) {
    setWindowTitle(QStringLiteral("Vesquin"));
    setFixedSize(400, 400);
    showMain();

    job = std::make_unique<BackgroundJob>(
        context_,
        [this, confirmReplace = std::move(confirmReplace)](const std::string& path) {
            return ask(confirmReplace, path);
        },
        [this, confirmKeyReplace = std::move(confirmKeyReplace)](const std::string& path) {
            return ask(confirmKeyReplace, path);
        });
    connect(job.get(), &BackgroundJob::progressed, progress, &QProgressBar::setValue);
    connect(job.get(), &BackgroundJob::finished, this, &window::jobFinished);
    progressDelay = new QTimer(this);
    progressDelay->setSingleShot(true);
    progressDelay->setInterval(progressDelayMs);
    connect(progressDelay, &QTimer::timeout, this, &window::showProgress);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &window::cancelJob);

    setAcceptDrops(true);
    installEventFilter(this);
    // Both accept text drops of their own; a dropped file is a choice, not text.
    key->installEventFilter(this);
    log->viewport()->installEventFilter(this);
}

window::~window() = default;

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
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setRange(0, BackgroundJob::progressSteps);
    progress->setTextVisible(true);
    progress->setAlignment(Qt::AlignCenter);
    progress->setAccessibleName(QStringLiteral("progress of the job"));
    progress->hide();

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

void window::chooseGivenFile(const QString& path) {
    if (job->running()) {
        return;
    }
    fileChosen(path);
}

void window::chooseFile() {
    // Ctrl+O reaches here too; the choice stays until the job has ended.
    if (job->running()) {
        return;
    }
    fileChosen(openFileDialog_(this));
    // Where the keyboard goes next. Without this, once the dialog has gone, no window may
    // hold the focus (X11 leaves it to a window manager), and a screen reader finds none.
    activateWindow();
    start->setFocus(Qt::OtherFocusReason);
}

void window::fileChosen(const QString& path) {
    file = path;
    if (!file.isEmpty()) {
        const QString chosen = QStringLiteral("your file is:") + file;
        showStatus(chosen);
        insertLog(chosen);
        haveFile = true;
    } else {
        showStatus(noFileText);
        insertLog(QStringLiteral("please choose your file!"));
        haveFile = false;
    }
    scrollLogToEnd();
}

void window::startCommand() {
    if (job->running()) {
        // The second click of a double-click on start lands on "cancel": a habit, not a
        // request to stop the job it has just started.
        if (sinceJobStart.hasExpired(QGuiApplication::styleHints()->mouseDoubleClickInterval())) {
            cancelJob();
        }
        return;
    }
    if (!haveFile) {
        return;
    }
    const std::string path = file.toStdString();
    std::string typedKey;
    if (isEncryptedPath(path)) {
        typedKey = key->text().toStdString();
        if (!isAcceptableKey(typedKey)) {
            say(QStringLiteral("please retry your key!"));
            return;
        }
        say(QStringLiteral("loading!"));
        *context_.trace << "start\n" << std::flush;
    }
    jobStarted();
    job->start({.path = path, .typedKey = typedKey});
}

void window::cancelJob() {
    if (job->running()) {
        job->cancel();
    }
}

void window::jobStarted() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A disabled widget hands its focus to the next one, the text area, where Enter would
    // type; "cancel" is what the keyboard may want during a job.
    focusBeforeJob = focusWidget();
    if (choose->hasFocus() || key->hasFocus()) {
        start->setFocus(Qt::OtherFocusReason);
    }
    choose->setEnabled(false);
    key->setEnabled(false);
    showStartAs(cancelText);
    progress->setValue(0);
    progressDelay->start();
    sinceJobStart.start();
}

void window::showProgress() {
    // High enough for its percentage, centred in the space above the label.
    const QRect label = message->geometry();
    const int height = std::clamp(QFontMetrics(progress->font()).height() + 2, progressMinHeight,
                                  std::max(progressMinHeight, label.top() - 4));
    progress->setGeometry(label.left(), (label.top() - height) / 2, label.width(), height);
    progress->show();
}

void window::jobFinished(const JobResult& result) {
    // A long job that ended while the user was elsewhere: the taskbar entry asks for attention.
    const bool longJob = progress->isVisible();
    progressDelay->stop();
    progress->hide();
    showStartAs(startText);
    choose->setEnabled(true);
    key->setEnabled(true);
    if (focusBeforeJob != nullptr && start->hasFocus()) {
        focusBeforeJob->setFocus(Qt::OtherFocusReason);
    }
    QApplication::restoreOverrideCursor();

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
    if (closeAfterJob) {
        close();
    } else if (longJob && !isActiveWindow()) {
        QApplication::alert(this);
    }
}

bool window::ask(const Question& question, const std::string& path) {
    const ArrowCursor answering;
    return question(this, QString::fromStdString(path));
}

void window::closeEvent(QCloseEvent* event) {
    if (job->running()) {
        // Closes once the job has removed its temporary file and written its record.
        closeAfterJob = true;
        job->cancel();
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
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
        return QWidget::eventFilter(watched, event);
    }
    // Enter and move events are drop events too: each carries the drag's data.
    auto* drag = static_cast<QDropEvent*>(event);
    const QString path = draggedFile(drag->mimeData());
    if (path.isEmpty()) {
        return QWidget::eventFilter(watched, event);
    }
    if (job->running()) {
        // No new choice during a job, and no path dropped into the text area as text.
        drag->ignore();
        return true;
    }
    if (!acceptFileDrag(drag)) {
        return QWidget::eventFilter(watched, event);
    }
    if (type == QEvent::Drop) {
        fileChosen(path);
    }
    return true;
}

}  // namespace vesquin

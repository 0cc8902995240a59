#include "window.h"

#include "cryption/files/files.h"
#include "window/background_job.h"
#include "window/chosen_files.h"
#include "window/desktop_notification.h"
#include "window/file_drop.h"
#include "window/file_set.h"
#include "window/focus_colours.h"
#include "window/path_text.h"
#include "window/status_label.h"
#include "window/taskbar_progress.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>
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

// The size at the default font; a larger font makes the window as large as its widgets need.
constexpr int windowSide = 400;
// Between the text area's border and its text.
constexpr int logMargin = 2;
// The status label's face; a desktop font larger than this size makes it larger too.
constexpr int labelPoints = 14;
// Below this the time left is not worth saying: the job is about to end.
constexpr qint64 estimateAfterMs = 3000;
// Orca prunes the events that come while a closed dialog's objects go, and with them the
// choice's announcement; it hears one made once the window is active again and Orca has said
// so. Without an activation (no window system tells it) the announcement comes all the same.
constexpr int afterActivationMs = 300;
constexpr int activationTimeoutMs = 2000;
// Files named in a spoken choice or summary before "and N more".
constexpr int namesSpoken = 5;

// Screen readers take a top-level widget for a filler; the window is a frame, which they
// name as the window of the program.
class FrameAccessible : public QAccessibleWidget {
  public:
    explicit FrameAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Window) {}
};

QAccessibleInterface* frameFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(window::staticMetaObject.className()) && object != nullptr &&
        object->isWidgetType()) {
        return new FrameAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

// "a.txt, b.txt and 3 more": the file names, for a listener who knows where they are.
QString namesOf(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths.mid(0, namesSpoken)) {
        names << QFileInfo(path).fileName();
    }
    QString spoken = names.join(QStringLiteral(", "));
    if (paths.size() > namesSpoken) {
        spoken += QStringLiteral(" and %1 more").arg(paths.size() - namesSpoken);
    }
    return spoken;
}

QString amount(std::uint64_t bytes) {
    return QLocale::system().formattedDataSize(static_cast<qint64>(bytes), 1,
                                               QLocale::DataSizeTraditionalFormat);
}

QString duration(qint64 ms) {
    const qint64 seconds = std::max<qint64>(1, (ms + 999) / 1000);
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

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
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(frameFactory);
        return true;
    }();
    static_cast<void>(factoryInstalled);
    setWindowTitle(QStringLiteral("Vesquin"));
    setFixedSize(windowSide, windowSide);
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
    if (walk_ != nullptr) {
        // The walk itself goes on in the thread pool, and its answer is dropped.
        walk_->disconnect(this);
        QApplication::restoreOverrideCursor();
    }
}

void window::showMain() {
    applyFocusColours();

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
    message->setFrameShape(QFrame::NoFrame);
    message->setMargin(0);
    place(message, 40, 0, Qt::AlignHCenter);

    auto makeButton = [&](const QString& name, const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        // Enter presses the focused button, as Space does and as in most desktop programs.
        button->setAutoDefault(true);
        button->setFont(defaultFace);
        place(button, 5, 1, Qt::AlignCenter);
        return button;
    };
    choose = makeButton(QStringLiteral("choose"), QStringLiteral("choose a file"));
    start = makeButton(QStringLiteral("start"), startText);

    key = new QLineEdit(this);
    key->setObjectName(QStringLiteral("key"));
    key->setFont(defaultFace);
    place(key, 5, 1, Qt::AlignCenter);

    log = new QPlainTextEdit(this);
    log->setObjectName(QStringLiteral("log"));
    log->setFont(defaultFace);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log->setWordWrapMode(QTextOption::WrapAnywhere);
    log->document()->setDocumentMargin(logMargin);
    place(log, 5, 0, Qt::AlignHCenter);

    insertLog(QStringLiteral("please choose a file \n"));
    scrollLogToEnd();
    fitToFonts();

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

// The style sheet gives borders of exact widths, which the platform's style would pick for
// itself; their colours come from the palette. A pressed button keeps its focus colour and
// shows the press by its inset border.
void window::applyFocusColours() {
    // The desktop's palette, not the widget's, which the style sheet itself changes.
    const FocusColours colours = focusColours(QApplication::palette(this));
    const QString sheet =
        QStringLiteral(
            "#choose, #start { border: 2px outset %1; background: palette(button); }"
            "#choose:focus, #start:focus { border: 2px solid %2; }"
            "#choose:pressed, #start:pressed { border-style: inset; }"
            "#key { border: 2px inset %1; background: palette(base); padding: 0px; }"
            "#key:focus { border: 2px solid %2; }"
            "#log { border: 1px inset %1; background: palette(base); }"
            "#log:focus { border: 1px solid %2; }")
            .arg(colours.border.name(), colours.ring.name());
    if (sheet != styleSheet()) {
        setStyleSheet(sheet);
    }
}

// Each widget's size in characters and lines of its font, and the window's: 400 by 400 at
// the default font. A larger desktop font, at start or later, or a scale that the widgets'
// sizes follow must not push them out of the window, so it grows to hold them with their
// spaces, and stays fixed; the window manager centres it as it centres any new window.
void window::fitToFonts() {
    {
        // Never smaller than the buttons' text: a desktop font above 14 points takes it along,
        // and its wrap length with it.
        const double points = std::max<double>(labelPoints, QApplication::font().pointSizeF());
        QFont face(QStringLiteral("Arial"));
        face.setPointSizeF(points);
        message->setFont(face);
        message->setWrapWidth(static_cast<int>(
            std::lround(StatusLabel::wrapLength * points / static_cast<double>(labelPoints))));
        message->setFixedSizeInText(25, 5);
    }
    for (QPushButton* button : {choose, start}) {
        const int buttonBorder = 2;
        const int buttonPadding = 3;
        const QFontMetrics metrics(button->font());
        button->setFixedSize(30 * metrics.averageCharWidth() + 2 * buttonBorder,
                             metrics.lineSpacing() + 2 * (buttonBorder + buttonPadding));
    }
    {
        // QLineEdit keeps a 2-pixel margin of its own inside the border on each side.
        const int entryBorder = 2;
        const int entryMargin = 2;
        const QFontMetrics metrics(key->font());
        key->setFixedSize(33 * metrics.averageCharWidth() + 2 * (entryBorder + entryMargin),
                          key->sizeHint().height());
    }
    {
        const int logBorder = 1;
        const QFontMetrics metrics(log->font());
        log->setFixedSize(35 * metrics.averageCharWidth() + 2 * (logBorder + logMargin),
                          4 * metrics.lineSpacing() + 2 * (logBorder + logMargin));
    }
    layout()->invalidate();
    const QSize needed = layout()->totalMinimumSize();
    const int sideSpace = 10;
    int width = windowSide;
    for (QWidget* widget : std::initializer_list<QWidget*>{message, choose, start, key, log}) {
        width = std::max(width, widget->width() + 2 * sideSpace);
    }
    setFixedSize(width, std::max(windowSide, needed.height()));
}

void window::changeEvent(QEvent* event) {
    // The desktop's font changed while the window is open (the window's own font follows
    // it): the widgets take it again, as the style sheet keeps the size they first had, and
    // their sizes and the window's follow.
    if (event->type() == QEvent::FontChange && log != nullptr) {
        const QFont defaultFace(QStringLiteral("5"));
        for (QWidget* widget : std::initializer_list<QWidget*>{choose, start, key, log}) {
            widget->setFont(defaultFace);
        }
        fitToFonts();
    }
    if (event->type() == QEvent::ActivationChange && awaitingActivation_ && isActiveWindow()) {
        awaitingActivation_ = false;
        message->releaseAnnouncement(afterActivationMs);
    }
    // A desktop that switches between light and dark colours while the window is open.
    // The style sheet changes the window's palette too; it is set again only when it differs.
    if (event->type() == QEvent::PaletteChange && message != nullptr) {
        applyFocusColours();
    }
    QWidget::changeEvent(event);
}

void window::showStartAs(const QString& text) {
    start->setText(text);
    if (text == cancelText) {
        describe(start, text, QStringLiteral("Stops the job; its output path stays as it was"),
                 QStringLiteral("Stop the job (Esc)"));
    } else {
        describe(start, text, startDescription(),
                 QStringLiteral("Encrypt the file, or decrypt a .qvl file with the key below"));
    }
}

// What start will do with the choice. A screen reader says it with the button as the focus
// comes back from the dialog, an event it never drops, where it may drop the announcement of
// the choice among the many that a closing dialog sends.
QString window::startDescription() const {
    if (files_.empty()) {
        return QStringLiteral("Encrypts the chosen file, or decrypts it if its name ends in .qvl");
    }
    if (files_.size() == 1) {
        const QString name = QFileInfo(pathText(file)).fileName();
        return isEncryptedPath(file) ? QStringLiteral("Decrypts %1 with the key below").arg(name)
                                     : QStringLiteral("Encrypts %1").arg(name);
    }
    QStringList shown;
    for (const std::string& path : files_) {
        shown << pathText(path);
    }
    return QStringLiteral("Encrypts or decrypts the %1 files chosen: %2")
        .arg(files_.size())
        .arg(namesOf(shown));
}

bool window::busy() const {
    return set_->running() || walk_ != nullptr;
}

void window::chooseGivenFiles(const QStringList& paths) {
    if (busy()) {
        return;
    }
    pathsChosen(pathBytes(paths), true);
}

void window::receiveFiles(const QStringList& paths, bool startNow) {
    if (!paths.isEmpty() && busy()) {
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
    // A folder is walked before the choice is known: the start waits for it.
    startWhenChosen_ = startNow;
    chooseGivenFiles(paths);
}

// Files handed over while the window was busy, once what kept it busy has finished its
// own reports.
void window::takeWaitingFiles() {
    if (waiting_.isEmpty()) {
        return;
    }
    QTimer::singleShot(0, this, [this] {
        if (!busy() && !waiting_.isEmpty()) {
            receiveFiles(std::exchange(waiting_, {}), waitingStarts_);
        }
    });
}

void window::chooseGivenFile(const QString& path) {
    chooseGivenFiles(path.isEmpty() ? QStringList() : QStringList{path});
}

void window::chooseFile() {
    // Ctrl+O reaches here too; the choice stays until the job has ended.
    if (busy()) {
        return;
    }
    const QStringList chosen = openFileDialog_(this);
    // Where the keyboard goes next. Without this, once the dialog has gone, no window may
    // hold the focus (X11 leaves it to a window manager), and a screen reader finds none.
    // Before the choice is shown, so that the reader says where the focus is, then what
    // was chosen.
    activateWindow();
    start->setFocus(Qt::OtherFocusReason);
    message->holdAnnouncement();
    awaitingActivation_ = true;
    QTimer::singleShot(activationTimeoutMs, this, [this] {
        if (awaitingActivation_) {
            awaitingActivation_ = false;
            message->releaseAnnouncement(0);
        }
    });
    pathsChosen(pathBytes(chosen), false);
}

// A folder may hold many thousands of files: it is walked off the event thread, and the
// window shows the choice once the walk is done. Files alone are taken at once.
void window::pathsChosen(std::vector<std::string> paths, bool fromOutside) {
    if (std::ranges::none_of(paths, [](const std::string& path) { return isFolder(path); })) {
        choiceExpanded(expandChoice(paths), fromOutside);
        return;
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
    walk_ = new QFutureWatcher<ChosenFiles>(this);
    connect(walk_, &QFutureWatcher<ChosenFiles>::finished, this, [this, fromOutside] {
        QFutureWatcher<ChosenFiles>* walk = walk_;
        walk_ = nullptr;
        walk->deleteLater();
        QApplication::restoreOverrideCursor();
        choiceExpanded(walk->result(), fromOutside);
    });
    walk_->setFuture(QtConcurrent::run([paths = std::move(paths)] { return expandChoice(paths); }));
}

void window::choiceExpanded(const ChosenFiles& expanded, bool fromOutside) {
    filesChosen(expanded.files);
    for (const std::string& error : expanded.errors) {
        reportFailure(error);
    }
    // Opened from outside (a file manager, the command line, a drop), a .qvl file waits for
    // its key; other files start at once when their start asked for it.
    const bool decrypts =
        std::ranges::any_of(files_, [](const std::string& path) { return isEncryptedPath(path); });
    if (fromOutside && decrypts) {
        key->setFocus(Qt::OtherFocusReason);
    } else if (std::exchange(startWhenChosen_, false) && haveFile) {
        startCommand();
    }
    startWhenChosen_ = false;
    takeWaitingFiles();
}

void window::filesChosen(std::vector<std::string> paths) {
    files_ = std::move(paths);
    file = files_.empty() ? std::string() : files_.front();
    haveFile = !files_.empty();
    if (files_.size() == 1) {
        const QString chosen = QStringLiteral("your file is:") + pathText(file);
        showStatus(chosen);
        insertLog(chosen);
    } else if (haveFile) {
        const QString chosen = QStringLiteral("%1 files chosen").arg(files_.size());
        QStringList shown;
        shown.reserve(static_cast<qsizetype>(files_.size()));
        for (const std::string& path : files_) {
            shown << pathText(path);
        }
        message->showMessage(chosen, chosen + QStringLiteral(": ") + namesOf(shown));
        lastShown_ = chosen;
        // One insert for the whole list: one per path makes the text area lay itself out again
        // for each, which for a folder of many thousands of files takes seconds.
        insertLog(chosen + QLatin1Char(':') + QLatin1Char('\n') + shown.join(QLatin1Char('\n')));
    } else {
        showStatus(noFileText);
        insertLog(QStringLiteral("please choose your file!"));
    }
    scrollLogToEnd();
    start->setAccessibleDescription(startDescription());
}

void window::startCommand() {
    if (set_->running()) {
        // Only a single click reaches here during a job: the second click of a double-click
        // on start is held back before it can press "cancel".
        cancelJob();
        return;
    }
    if (!haveFile || walk_ != nullptr) {
        return;
    }
    const std::vector<std::string> paths = files_;
    const bool decrypts =
        std::ranges::any_of(paths, [](const std::string& path) { return isEncryptedPath(path); });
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
    set_->start(paths, typedKey);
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
    failed_.clear();
    jobClock_.start();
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

// "file 2 of 3: 40%, 1.2 GB of 3.0 GB, about 12 s left": how far, and for a job long enough to
// need it, how long still.
void window::progressed(int steps, int index, std::uint64_t done, std::uint64_t total) {
    QString format = QStringLiteral("%p%");
    if (set_->count() > 1) {
        format = QStringLiteral("file %1 of %2: %p%").arg(index + 1).arg(set_->count());
    }
    const qint64 elapsed = jobClock_.isValid() ? jobClock_.elapsed() : 0;
    if (total > 0 && elapsed >= estimateAfterMs) {
        format += QStringLiteral(", %1 of %2").arg(amount(done), amount(total));
        if (done > 0 && done < total) {
            const double left = static_cast<double>(elapsed) * static_cast<double>(total - done) /
                                static_cast<double>(done);
            format += QStringLiteral(", about %1 left").arg(duration(std::llround(left)));
        }
    }
    // Not "%p%" alone written into the text: the bar puts in its own percentage.
    progress_->setFormat(format);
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
    if (!result.failure.empty()) {
        noteFailed(index, pathText(result.failure));
    } else if (result.outcome.end == RunEnd::failed) {
        noteFailed(index, QStringLiteral("cannot write %1: %2")
                              .arg(pathText(result.outputPath), pathText(result.outcome.error)));
    } else if (result.outcome.end == RunEnd::failedAfterPlacing) {
        noteFailed(index, pathText(result.outcome.error));
    } else if (result.outcome.end == RunEnd::cancelled) {
        noteFailed(index, QStringLiteral("cancelled"));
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
        const QString summary = setSummary();
        // A listener hears why each file was not done; the text area has it on each file's line.
        QString spoken = failed_.empty() ? summary : summary + QLatin1Char('.');
        for (const auto& [index, why] : failed_) {
            spoken +=
                QStringLiteral(" %1: %2.")
                    .arg(QFileInfo(pathText(files_.at(static_cast<std::size_t>(index)))).fileName(),
                         why);
        }
        if (!log->textCursor().atBlockStart()) {
            insertLog(QStringLiteral("\n"));
        }
        message->showMessage(summary, spoken);
        lastShown_ = summary;
        insertLog(summary);
        scrollLogToEnd();
    }
    if (closeAfterJob_) {
        close();
        return;
    }
    if (longJob_ && !isActiveWindow()) {
        QApplication::alert(this);
    }
    takeWaitingFiles();
    notifyIfAway();
}

// "2 of 3 files done! not done: b.txt": the count, and the files that were not done by name.
QString window::setSummary() const {
    if (filesWritten_ == set_->count() && failed_.empty()) {
        return QStringLiteral("all %1 files done!").arg(set_->count());
    }
    QString summary = QStringLiteral("%1 of %2 files done!").arg(filesWritten_).arg(set_->count());
    if (!failed_.empty()) {
        QStringList notDone;
        for (const auto& [index, why] : failed_) {
            notDone << pathText(files_.at(static_cast<std::size_t>(index)));
        }
        summary += QStringLiteral(" not done: ") + namesOf(notDone);
    }
    return summary;
}

void window::noteFailed(int index, const QString& why) {
    if (set_->count() > 1) {
        failed_.emplace_back(index, why);
    }
}

// The user went elsewhere while a long job ran: the desktop says that it has ended. The
// key stays in the window: a notification may be kept in the desktop's history.
void window::notifyIfAway() {
    if (!jobClock_.isValid() || jobClock_.elapsed() < notifyAfterMs || isActiveWindow()) {
        return;
    }
    QString body = lastShown_;
    if (message->showsKey()) {
        body = QStringLiteral("%1 is encrypted; its key is in the window.")
                   .arg(QFileInfo(pathText(file)).fileName());
    }
    notifyDesktop(this, QStringLiteral("Vesquin: the job has ended"), body);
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
            message->showKey(timeKey);
            lastShown_.clear();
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
                 pathText(failure);
    }
    const std::size_t at = static_cast<std::size_t>(index);
    sayOnNewLine((at < files_.size() ? pathText(files_[at]) : QString()) + QStringLiteral(": ") +
                 ended);
}

void window::ask(QuestionKind kind, const std::string& path, bool offerAll,
                 std::function<void(Answer)> reply) {
    const Question& make = kind == QuestionKind::replaceFile ? confirmReplace_ : confirmKeyReplace_;
    QuestionBox* box = make(this, pathText(path), offerAll);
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
    lastShown_ = text;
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
    sayOnNewLine(QStringLiteral("error: ") + pathText(description));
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
    std::vector<std::string> paths = draggedPaths(drag->mimeData());
    if (paths.empty()) {
        return false;
    }
    if (busy()) {
        // No new choice during a job, and no path dropped into the text area as text.
        drag->ignore();
        return true;
    }
    if (!acceptFileDrag(drag)) {
        return false;
    }
    if (type == QEvent::Drop) {
        pathsChosen(std::move(paths), true);
    }
    return true;
}

}  // namespace vesquin

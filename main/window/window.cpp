#include "main/window.h"

#include "main/window/status_label.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <iostream>
#include <utility>

namespace vesquin {

namespace {

const QString noFileText = QStringLiteral("not choose file");

// The job runs on the event thread; the cursor tells the user the window is busy.
class WaitCursor {
  public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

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
    return QFileDialog::getOpenFileName(parent);
}

window::window(OpenFileDialog openFileDialog, JobContext context)
    : openFileDialog_(std::move(openFileDialog)), context_(std::move(context)) {
    setWindowTitle(QStringLiteral("Vesquin"));
    setFixedSize(400, 400);
    showMain();

    setAcceptDrops(true);
    installEventFilter(this);
    // Both accept text drops of their own; a dropped file is a choice, not text.
    key->installEventFilter(this);
    log->viewport()->installEventFilter(this);
}

void window::showMain() {
    // Borders of exact widths; the platform style would pick its own.
    setStyleSheet(QStringLiteral(
        "#choose, #start { border: 2px outset #b4b4b4; background: palette(button); }"
        "#choose:pressed, #start:pressed { border-style: inset; }"
        "#choose:focus, #start:focus { border-color: #8fa8d0; }"
        "#key { border: 2px inset #b4b4b4; background: palette(base); padding: 0px; }"
        "#log { border: 1px inset #b4b4b4; background: palette(base); }"));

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

    auto* label = new StatusLabel(noFileText, this);
    message = label;
    message->setObjectName(QStringLiteral("message"));
    message->setFont(QFont(QStringLiteral("Arial"), 14));
    message->setFrameShape(QFrame::NoFrame);
    message->setMargin(0);
    label->setFixedSizeInText(25, 5);
    place(message, 40, 0, Qt::AlignHCenter);

    const int buttonBorder = 2;
    const int buttonPadding = 3;
    auto makeButton = [&](const QString& name, const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setFont(defaultFace);
        const QFontMetrics metrics(button->font());
        button->setFixedSize(30 * metrics.averageCharWidth() + 2 * buttonBorder,
                             metrics.lineSpacing() + 2 * (buttonBorder + buttonPadding));
        place(button, 5, 1, Qt::AlignCenter);
        return button;
    };
    choose = makeButton(QStringLiteral("choose"), QStringLiteral("choose a file"));
    start = makeButton(QStringLiteral("start"), QStringLiteral("start cryption"));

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

    connect(choose, &QPushButton::clicked, this, &window::chooseFile);
    connect(start, &QPushButton::clicked, this, &window::startCommand);
    connect(key, &QLineEdit::returnPressed, this, &window::startCommand);

    // The label's accessible name stays its text, so that a screen reader reads each message.
    message->setAccessibleDescription(QStringLiteral("The latest message"));
    describe(choose, choose->text(), QStringLiteral("Opens a dialog to choose a file"),
             QStringLiteral("Choose the file to encrypt or decrypt (Ctrl+O)"));
    describe(start, start->text(),
             QStringLiteral("Encrypts the chosen file, or decrypts it if its name ends in .qvl"),
             QStringLiteral("Encrypt the file, or decrypt a .qvl file with the key below"));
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

void window::chooseGivenFile(const QString& path) {
    fileChosen(path);
}

void window::chooseFile() {
    fileChosen(openFileDialog_(this));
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
    if (!haveFile) {
        return;
    }
    const std::string path = file.toStdString();
    const bool decrypt = isEncryptedPath(path);
    std::string typedKey;
    if (decrypt) {
        typedKey = key->text().toStdString();
        if (!isAcceptableKey(typedKey)) {
            say(QStringLiteral("please retry your key!"));
            return;
        }
        say(QStringLiteral("loading!"));
        *context_.trace << "start\n" << std::flush;
    }
    try {
        const WaitCursor busy;
        CryptionAction job(path, typedKey, context_);
        const RunOutcome outcome = job.cryption();
        if (!outcome.written) {
            reportFailure("cannot write " + job.outPutFileName() + ": " + outcome.errorText);
            return;
        }
        if (decrypt) {
            say(QStringLiteral("ok!"));
        } else {
            const QString timeKey = QString::fromStdString(job.put_key());
            showStatus(timeKey);
            insertLog(QStringLiteral("\nkey:") + timeKey);
        }
    } catch (const std::exception& failure) {
        reportFailure(failure.what());
    }
}

void window::showStatus(const QString& text) {
    message->setText(text);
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
    say(QStringLiteral("error: ") + QString::fromStdString(description));
}

bool window::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!draggedFile(drag->mimeData()).isEmpty() && acceptFileDrag(drag)) {
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString path = draggedFile(drop->mimeData());
            if (!path.isEmpty() && acceptFileDrag(drop)) {
                fileChosen(path);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vesquin

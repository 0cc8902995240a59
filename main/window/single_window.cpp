#include "window/single_window.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QStringDecoder>
#include <QtEndian>
#include <array>

#include "window/window_channel.h"

namespace vesquin {

namespace {

constexpr char chooseKind = 'c';
constexpr char startKind = 's';
// Long enough for a window whose program is still starting to answer, on a loaded machine.
constexpr int answerTimeoutMs = 5000;
// A second start waits this long for the first to finish becoming the window.
constexpr int claimTimeoutMs = 10000;

void appendNumber(QByteArray& bytes, quint32 number) {
    std::array<char, 4> big{};
    qToBigEndian(number, big.data());
    bytes.append(big.data(), big.size());
}

// Reads a number at `offset` and moves past it; false when the bytes end first.
bool readNumber(const QByteArray& bytes, qsizetype& offset, quint32& number) {
    if (bytes.size() - offset < 4) {
        return false;
    }
    number = qFromBigEndian<quint32>(bytes.constData() + offset);
    offset += 4;
    return true;
}

// The platforms that show no window on the user's desktop: every start there is its own.
bool headless(const QByteArray& platform) {
    return platform.startsWith("offscreen") || platform.startsWith("minimal") ||
           platform.startsWith("vnc");
}

}  // namespace

QByteArray encodeArrival(const Arrival& arrival) {
    QByteArray body;
    body.append(arrival.startNow ? startKind : chooseKind);
    appendNumber(body, static_cast<quint32>(arrival.paths.size()));
    for (const QString& path : arrival.paths) {
        const QByteArray utf8 = path.toUtf8();
        appendNumber(body, static_cast<quint32>(utf8.size()));
        body.append(utf8);
        if (body.size() > maxMessageBytes) {
            return {};
        }
    }
    if (arrival.paths.size() > maxMessagePaths) {
        return {};
    }
    return body;
}

std::optional<Arrival> decodeArrival(const QByteArray& message) {
    if (message.isEmpty() || message.size() > maxMessageBytes ||
        (message[0] != chooseKind && message[0] != startKind)) {
        return std::nullopt;
    }
    Arrival arrival;
    arrival.startNow = message[0] == startKind;
    qsizetype offset = 1;
    quint32 count = 0;
    if (!readNumber(message, offset, count) || count > maxMessagePaths) {
        return std::nullopt;
    }
    for (quint32 index = 0; index < count; ++index) {
        quint32 length = 0;
        if (!readNumber(message, offset, length) || length == 0 ||
            length > static_cast<quint64>(message.size() - offset)) {
            return std::nullopt;
        }
        const QByteArray utf8 = message.mid(offset, length);
        offset += length;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString path = decoder(utf8);
        if (decoder.hasError() || utf8.contains('\0') || !QDir::isAbsolutePath(path)) {
            return std::nullopt;
        }
        arrival.paths << path;
    }
    if (offset != message.size()) {
        return std::nullopt;
    }
    return arrival;
}

QString windowChannel(bool namesPlatform) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (namesPlatform || headless(platform)) {
        return {};
    }
    const QString folder = privateFolder();
    if (folder.isEmpty()) {
        return {};
    }
    // A user may have several displays (a second session, a test's own server): a window
    // takes only the files of starts on its own.
    QCryptographicHash display(QCryptographicHash::Sha256);
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        display.addData(qgetenv(name));
        display.addData(QByteArrayView("\n"));
    }
    return channelPath(folder, QString::fromLatin1(display.result().toHex().left(16)));
}

bool handOver(const QString& channel, const Arrival& arrival) {
    const QByteArray body = encodeArrival(arrival);
    if (channel.isEmpty() || body.isEmpty()) {
        return false;
    }
    return sendMessage(channel, body, answerTimeoutMs);
}

SingleWindow::SingleWindow(QString channel) : channel_(std::move(channel)) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(quietMs);
    longest_.setSingleShot(true);
    longest_.setInterval(longestMs);
    connect(&quiet_, &QTimer::timeout, this, &SingleWindow::gathered);
    connect(&longest_, &QTimer::timeout, this, &SingleWindow::gathered);
    if (channel_.isEmpty()) {
        return;
    }
    claim_ = std::make_unique<QLockFile>(claimPath(channel_));
    // Only a process that is gone leaves a stale claim, whatever its age.
    claim_->setStaleLockTime(0);
    if (!claim_->tryLock(claimTimeoutMs)) {
        claim_.reset();
    }
}

SingleWindow::~SingleWindow() = default;

bool SingleWindow::handOverToOther(const Arrival& arrival) const {
    return claim_ != nullptr && handOver(channel_, arrival);
}

void SingleWindow::listen(Receive receive) {
    receive_ = std::move(receive);
    if (claim_ != nullptr) {
        listener_ =
            ArrivalListener::listen(channel_, [this](const Arrival& arrival) { add(arrival); });
        claim_.reset();
        // Once the window has closed, a later start opens its own rather than wait for it.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { listener_.reset(); });
    }
}

void SingleWindow::add(const Arrival& arrival) {
    // A start without files only brings the window forward, unless a set is gathering.
    if (listener_ == nullptr || (arrival.paths.isEmpty() && !havePending_)) {
        // Alone: nothing else can join.
        receive_(arrival);
        return;
    }
    if (arrival.paths.isEmpty()) {
        return;
    }
    if (!havePending_) {
        pending_ = Arrival{{}, true};
        havePending_ = true;
        longest_.start();
    }
    for (const QString& path : arrival.paths) {
        if (!pending_.paths.contains(path)) {
            pending_.paths << path;
        }
    }
    // The set starts at once only if every start in it asked so, and only once it is whole;
    // one only to choose is shown at once, and grows as more join it.
    pending_.startNow = pending_.startNow && arrival.startNow;
    quiet_.start();
    if (!pending_.startNow) {
        receive_(pending_);
    }
}

void SingleWindow::gathered() {
    quiet_.stop();
    longest_.stop();
    if (!havePending_) {
        return;
    }
    havePending_ = false;
    const Arrival whole = std::exchange(pending_, {});
    if (whole.startNow) {
        receive_(whole);
    }
}

}  // namespace vesquin

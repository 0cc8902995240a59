// The one-window channel on POSIX systems: a local socket in a folder of the user's own.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>
#include <cerrno>

#include "window/single_window.h"
#include "window/window_channel.h"

namespace vesquin {

namespace {

// What a sender may take to send its message once connected.
constexpr int readTimeoutMs = 5000;
constexpr char accepted = '1';
constexpr char refused = '0';

// The folder, made owner-only if missing, when it is a real folder of this user that no one
// else can open; anything else (a link, another owner, wider modes) is not used.
bool ownPrivateFolder(const QByteArray& path) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

class LocalSocketListener final : public ArrivalListener {
  public:
    explicit LocalSocketListener(Take take) : take_(std::move(take)) {
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
            while (QLocalSocket* socket = server_.nextPendingConnection()) {
                serve(socket);
            }
        });
    }

    bool listen(const QString& channel) {
        if (server_.listen(channel)) {
            return true;
        }
        // The caller holds the claim and no window answered there: what is left is a
        // socket of a window that is gone.
        QLocalServer::removeServer(channel);
        return server_.listen(channel);
    }

  private:
    void serve(QLocalSocket* socket) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A sender that stalls is dropped, so that it holds nothing for long.
        QTimer::singleShot(readTimeoutMs, socket, [socket] { socket->abort(); });
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            QByteArray& buffer = buffers_[socket];
            buffer.append(socket->readAll());
            if (buffer.size() < 4) {
                return;
            }
            const quint32 length = qFromBigEndian<quint32>(buffer.constData());
            if (length > maxMessageBytes || buffer.size() > 4 + qsizetype{length}) {
                buffers_.remove(socket);
                socket->abort();
                return;
            }
            if (buffer.size() < 4 + qsizetype{length}) {
                return;
            }
            const std::optional<Arrival> arrival = decodeArrival(buffer.mid(4));
            buffers_.remove(socket);
            socket->write(arrival ? &accepted : &refused, 1);
            if (arrival) {
                take_(*arrival);
            }
            socket->disconnectFromServer();
        });
        QObject::connect(socket, &QObject::destroyed, &server_,
                         [this, socket] { buffers_.remove(socket); });
    }

    Take take_;
    QLocalServer server_;
    QHash<QLocalSocket*, QByteArray> buffers_;
};

}  // namespace

QString privateFolder() {
    // The runtime folder is the user's own by definition; where there is none, a folder of
    // the user's in the temporary folder, which another user may have taken first.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QByteArray folder;
    if (!runtime.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(runtime))) {
        folder = runtime + "/vesquin";
    } else {
        folder = QDir::tempPath().toLocal8Bit() + "/vesquin-" + QByteArray::number(::geteuid());
    }
    return ownPrivateFolder(folder) ? QString::fromLocal8Bit(folder) : QString();
}

QString channelPath(const QString& folder, const QString& displayTag) {
    return folder + QStringLiteral("/window-") + displayTag;
}

QString claimPath(const QString& channel) {
    return channel + QStringLiteral(".lock");
}

std::unique_ptr<ArrivalListener> ArrivalListener::listen(const QString& channel, Take take) {
    auto listener = std::make_unique<LocalSocketListener>(std::move(take));
    if (!listener->listen(channel)) {
        return nullptr;
    }
    return listener;
}

bool sendMessage(const QString& channel, const QByteArray& body, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(channel);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    QByteArray message(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), message.data());
    message.append(body);
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    char answer = refused;
    return socket.read(&answer, 1) == 1 && answer == accepted;
}

}  // namespace vesquin

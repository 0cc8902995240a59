// The one-window channel on Windows: a named pipe that only this user can open, served by a
// thread of its own, since the Windows Qt is built without its local sockets.

#include <windows.h>

#include <sddl.h>

#include <QCryptographicHash>
#include <QDir>
#include <QMetaObject>
#include <QObject>
#include <QStandardPaths>
#include <QtEndian>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "window/single_window.h"
#include "window/window_channel.h"

namespace vesquin {

namespace {

constexpr char accepted = '1';
constexpr char refused = '0';
const QString pipePrefix = QStringLiteral("\\\\.\\pipe\\vesquin-window-");

std::wstring wide(const QString& text) {
    return text.toStdWString();
}

// Reads exactly `size` bytes; false when the other end goes first.
bool readAll(HANDLE pipe, char* data, DWORD size) {
    while (size > 0) {
        DWORD read = 0;
        if (ReadFile(pipe, data, size, &read, nullptr) == FALSE || read == 0) {
            return false;
        }
        data += read;
        size -= read;
    }
    return true;
}

bool writeAll(HANDLE pipe, const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (WriteFile(pipe, data, size, &written, nullptr) == FALSE || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Full access for this user alone: the default would let every user read the pipe.
class UserOnly {
  public:
    UserOnly() {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) {
            return;
        }
        std::array<char, 256> buffer{};
        DWORD size = 0;
        LPWSTR sid = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer.data(), buffer.size(), &size) != FALSE &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid) !=
                FALSE) {
            const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
            LocalFree(sid);
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
                    sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr) != FALSE) {
                attributes_.nLength = sizeof(attributes_);
                attributes_.lpSecurityDescriptor = descriptor;
                attributes_.bInheritHandle = FALSE;
            }
        }
        CloseHandle(token);
    }
    ~UserOnly() {
        if (attributes_.lpSecurityDescriptor != nullptr) {
            LocalFree(attributes_.lpSecurityDescriptor);
        }
    }
    UserOnly(const UserOnly&) = delete;
    UserOnly& operator=(const UserOnly&) = delete;

    SECURITY_ATTRIBUTES* get() {
        return attributes_.lpSecurityDescriptor != nullptr ? &attributes_ : nullptr;
    }

  private:
    SECURITY_ATTRIBUTES attributes_{};
};

class PipeListener final : public ArrivalListener {
  public:
    PipeListener(HANDLE pipe, Take take) : pipe_(pipe), take_(std::move(take)) {
        thread_ = std::thread([this] { serve(); });
    }

    ~PipeListener() override {
        stop_ = true;
        // The thread waits in a call that only a cancel ends; one sent between two calls
        // is lost, so it is sent until the thread has gone.
        while (!done_) {
            if (const HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, threadId_)) {
                CancelSynchronousIo(thread);
                CloseHandle(thread);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        thread_.join();
        CloseHandle(pipe_);
    }
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

  private:
    void serve() {
        threadId_ = GetCurrentThreadId();
        // One sender at a time on the one instance, which keeps the name for this window.
        while (!stop_) {
            if (ConnectNamedPipe(pipe_, nullptr) != FALSE ||
                GetLastError() == ERROR_PIPE_CONNECTED) {
                answer();
            }
            DisconnectNamedPipe(pipe_);
        }
        done_ = true;
    }

    void answer() {
        std::array<char, 4> prefix{};
        if (!readAll(pipe_, prefix.data(), prefix.size())) {
            return;
        }
        const quint32 length = qFromBigEndian<quint32>(prefix.data());
        if (length > maxMessageBytes) {
            return;
        }
        QByteArray body(static_cast<qsizetype>(length), '\0');
        if (!readAll(pipe_, body.data(), length)) {
            return;
        }
        const std::optional<Arrival> arrival = decodeArrival(body);
        writeAll(pipe_, arrival ? &accepted : &refused, 1);
        FlushFileBuffers(pipe_);
        if (arrival && !stop_) {
            // Posted to the window's thread; the context outlives this thread.
            QMetaObject::invokeMethod(
                &context_, [this, taken = *arrival] { take_(taken); }, Qt::QueuedConnection);
        }
    }

    HANDLE pipe_;
    Take take_;
    QObject context_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> done_ = false;
    std::atomic<DWORD> threadId_ = 0;
    std::thread thread_;
};

QString hashOf(const QString& channel) {
    return channel.mid(pipePrefix.size());
}

}  // namespace

QString privateFolder() {
    // The user's local application data, which the system keeps to the user.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return !folder.isEmpty() && QDir().mkpath(folder) ? folder : QString();
}

QString channelPath(const QString& folder, const QString& displayTag) {
    // Pipe names are one namespace for every user: the user's own folder makes the name theirs.
    const QByteArray user =
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return pipePrefix + QString::fromLatin1(user) + QLatin1Char('-') + displayTag;
}

QString claimPath(const QString& channel) {
    return privateFolder() + QStringLiteral("/window-") + hashOf(channel) + QStringLiteral(".lock");
}

std::unique_ptr<ArrivalListener> ArrivalListener::listen(const QString& channel, Take take) {
    UserOnly security;
    // The first instance only: a pipe of that name made by another start or another user
    // is not taken over.
    const HANDLE pipe = CreateNamedPipeW(
        wide(channel).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
        0, security.get());
    if (pipe == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::make_unique<PipeListener>(pipe, std::move(take));
}

bool sendMessage(const QString& channel, const QByteArray& body, int timeoutMs) {
    const std::wstring name = wide(channel);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        // Identification only: the window may learn who sends, never act as them.
        pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            break;
        }
        // Busy with another start's files: wait for it, as long as the deadline allows.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (GetLastError() != ERROR_PIPE_BUSY || left.count() <= 0 ||
            WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left.count())) == FALSE) {
            return false;
        }
    }
    // A start from Explorer may bring a window forward; the window that takes its files may
    // not, unless this start lets it.
    AllowSetForegroundWindow(ASFW_ANY);
    QByteArray message(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), message.data());
    message.append(body);
    char answer = refused;
    const bool sent = writeAll(pipe, message.constData(), static_cast<DWORD>(message.size())) &&
                      readAll(pipe, &answer, 1);
    CloseHandle(pipe);
    return sent && answer == accepted;
}

}  // namespace vesquin

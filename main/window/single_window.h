#pragma once

// One window per user and display: a later start of the program hands its files to the
// window already open, over a local socket in a folder only the user can open. What comes
// over it is untrusted: a list of absolute paths, size-capped, or nothing at all.

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace vesquin {

// The files of one start, and whether it asked to start on them at once.
struct Arrival {
    QStringList paths;
    bool startNow = false;

    bool operator==(const Arrival&) const = default;
};

// The most a message may hold; a longer list opens a window of its own instead.
inline constexpr qsizetype maxMessageBytes = qsizetype{1} << 20;
inline constexpr int maxMessagePaths = 20000;

// The message body for an arrival: a kind byte, the count of paths, then each path's length
// and its UTF-8 bytes, lengths as 32-bit big-endian numbers. Empty when over the cap.
QByteArray encodeArrival(const Arrival& arrival);
// The arrival in a message, or nothing when the message is not exactly such a list of
// absolute paths (a path empty, not UTF-8, holding a NUL, relative; bytes left over).
std::optional<Arrival> decodeArrival(const QByteArray& message);

// Where the windows of this user on this display listen, or empty text when the program runs
// each start alone: the arguments name a platform or display, the platform shows no window
// on a desktop, or the user's private folder is missing or open to others.
QString windowChannel(bool namesPlatform);

// Gives the arrival to the window listening at `channel`: true once it has taken it.
bool handOver(const QString& channel, const Arrival& arrival);

class ArrivalListener;

// The window's side: listens at the channel and collects what arrives within a moment of
// each other (a file manager may start the program once per selected file) into one set,
// which it gives to `receive`. The program's own files go through add() so that they join.
class SingleWindow : public QObject {
    Q_OBJECT

  public:
    using Receive = std::function<void(const Arrival&)>;

    // Claims the channel for one window, or finds that another start holds it. Before the
    // application exists, so that a start that only hands over needs no display.
    explicit SingleWindow(QString channel);
    ~SingleWindow() override;

    // Hands the arrival to a window that became reachable while the claim was waited for.
    bool handOverToOther(const Arrival& arrival) const;
    // Starts listening (the application must exist), then lets the next start find it.
    void listen(Receive receive);
    void add(const Arrival& arrival);

    // The pause after the last arrival that closes a set, and the longest a set may gather.
    static constexpr int quietMs = 500;
    static constexpr int longestMs = 3000;

  private:
    void gathered();

    QString channel_;
    std::unique_ptr<QLockFile> claim_;
    std::unique_ptr<ArrivalListener> listener_;
    Receive receive_;
    Arrival pending_;
    bool havePending_ = false;
    QTimer quiet_;
    QTimer longest_;
};

}  // namespace vesquin

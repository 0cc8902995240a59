#pragma once

// What the one-window rule needs from the system, shared by single_window.cpp and the file of
// each transport: a private folder, a listener and a sender of one framed message.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include "window/single_window.h"

namespace vesquin {

// A folder that only this user can open, made if missing; empty text when there is none
// that is safe to use.
QString privateFolder();

// The name of the channel for one display, and the file whose lock decides which start
// listens there.
QString channelPath(const QString& folder, const QString& displayTag);
QString claimPath(const QString& channel);

// Listens at a channel. Every message (a 32-bit big-endian length, then that many bytes, at
// most maxMessageBytes) that decodes as an arrival goes to `take` on the thread that made the
// listener, and the sender learns whether it did.
class ArrivalListener {
  public:
    using Take = std::function<void(const Arrival& arrival)>;
    virtual ~ArrivalListener() = default;
    // Null when the channel cannot be listened at; a stale one of a window gone is replaced.
    static std::unique_ptr<ArrivalListener> listen(const QString& channel, Take take);
};

// Sends one message and waits for the answer: true when the window took it.
bool sendMessage(const QString& channel, const QByteArray& body, int timeoutMs);

}  // namespace vesquin

#pragma once

#include "server/shared/CommTCPSocket.h"
#include "server/shared/SimpleThread.h"

#include <atomic>
#include <deque>
#include <memory>

namespace Corvane::RemoteAPI {

// A socket with a thread of its own that reads packets, acknowledges those that ask for it and
// queues them for the owner. A listening channel reads from the peer it accepted; a connecting
// channel reads from itself. The socket's lock guards the peer, the queue and the Ack and Reject
// sends.
class CommTCPSocketThreaded : public CommTCPSocket, public SimpleThread
{
public:
    CommTCPSocketThreaded() = default;
    ~CommTCPSocketThreaded() override;

    // Listens, then starts the thread.
    bool Listen(const ChannelConfig* config) override;

    void ReceiveLoop(CommTCPSocket* source);
    void ClearQueue();
    // The front packet, owned by the caller, or null.
    Packet* PopPacket();
    size_t GetQueueLength();

protected:
    // Sets the running flag and starts the thread; without a thread the socket is closed.
    bool _StartThread();
    // Ends the loops, reports the peer closed and wakes a blocked accept or receive.
    void WakeThread() override;
    // The channel's own socket stops: shut down while the thread may sit in accept or recv on it
    // (the thread or the destructor closes the handle later), closed at once otherwise.
    void _CloseOwnSocket();
    // Blocking accept, with interrupted calls retried; -1 when the listening socket failed.
    int _Accept();
    // Detaches the peer under the lock and lets it go outside it, so that its closing report never
    // runs under the channel's lock.
    void _DropPeer();
    std::shared_ptr<CommTCPSocket> _GetPeer();

    std::atomic<bool> _running{false};
    std::shared_ptr<CommTCPSocket> _peer;
    std::deque<Packet*> _queue;
};

}

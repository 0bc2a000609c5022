#pragma once

#include "server/shared/CommTCPSocket.h"
#include "server/shared/SimpleThread.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

namespace Corvane::RemoteAPI {

// A socket with a thread of its own that reads packets, acknowledges those that ask for it and
// queues them for the owner. A listening channel reads from the peer it accepted; a connecting
// channel reads from itself. The socket's lock guards the peer pointer and the queue, and is never
// held across a blocking call: the Ack and Reject sends go out without it (the socket's writer lock
// keeps packets whole), so a peer that stops reading never stalls the owner's calls.
//
// The queue holds at most the queue limit's bytes (packets with their headers), together with what
// the owner still holds of packets it took: a packet that would pass it while others wait is refused
// with a log line and ends the connection, so a client that keeps sending while its messages are not
// dispatched (or not applied) cannot take the server's memory. One packet is always taken when
// nothing is held.
class CommTCPSocketThreaded : public CommTCPSocket, public SimpleThread
{
public:
    // Well above what a scene's worth of undispatched meshes takes, well below what hurts a machine.
    static constexpr uint64_t kDefaultQueueLimitBytes = uint64_t(1) << 30;

    CommTCPSocketThreaded() = default;
    ~CommTCPSocketThreaded() override;

    // Listens, then starts the thread.
    bool Listen(const ChannelConfig* config) override;

    void ReceiveLoop(CommTCPSocket* source);
    void ClearQueue();
    // The front packet, owned by the caller, or null.
    Packet* PopPacket();
    size_t GetQueueLength();
    // Bytes of the queued packets, headers included.
    uint64_t GetQueuedBytes();
    void SetQueueLimit(uint64_t bytes) { _queueLimitBytes = bytes; }
    uint64_t GetQueueLimit() const { return _queueLimitBytes.load(); }
    // What the owner holds of packets it took (see IRPC::SetHeldBytesSource); before Listen.
    void SetHeldBytesSource(std::function<uint64_t()> source) { _heldBytes = std::move(source); }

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
    // Whether a packet with this header may be read into the queue; logs a refusal.
    bool _AdmitToQueue(const uint8_t* header);
    // Called before each packet is read from `source`; false ends the loop. The request channel
    // waits here so that it can turn away other connections meanwhile.
    virtual bool _WaitForPacket(CommTCPSocket* source);

    std::atomic<bool> _running{false};
    std::shared_ptr<CommTCPSocket> _peer;
    std::deque<Packet*> _queue;
    uint64_t _queuedBytes = 0; // guarded by the lock, like the queue
    std::atomic<uint64_t> _queueLimitBytes{kDefaultQueueLimitBytes};
    std::function<uint64_t()> _heldBytes; // set before the thread starts
    // One client per server: set by the first hello taken in, for every later connection too.
    std::atomic<bool> _helloTaken{false};
};

}

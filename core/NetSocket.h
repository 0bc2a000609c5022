#pragma once

#include <cstdint>
#include <list>
#include <memory>

namespace Corvane::Network {

class IPacket;
class MgrSocketBase;

// System socket descriptor; kInvalidSocket when there is none.
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// One TCP connection: an output queue drained when the socket can take more, and a receive
// buffer cut into packets, either length-prefixed binary frames or carriage-return-ended lines.
class NetSocket
{
public:
    // Receive buffer size, and the largest binary frame accepted (prefix included).
    static constexpr unsigned kReceiveBufferSize = 131072;
    static constexpr unsigned long kMaxBinaryFrame = 256;

    // State bit 0: the connection is dead and is dropped at the end of the next service pass.
    static constexpr int kStateDead = 1;

    NetSocket();
    // An accepted connection; the peer address is in host byte order.
    NetSocket(SocketHandle socket, unsigned peerAddress, MgrSocketBase* mgr, bool binary);
    virtual ~NetSocket();

    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    virtual int HasOutput();
    virtual void HandleOutput();
    virtual void HandleInput();
    virtual void TimeOut();

    bool Connect(unsigned address, unsigned short port, int delayAllowed);
    void CloseConnection();
    void HandleException();
    void QueueSend(IPacket* packet, bool clearTimeOut);
    int SendNow(IPacket* packet);
    void SetBlocking(int blocking);
    void SetTimeOut(int milliseconds);
    void SetMgrSocketBase(MgrSocketBase* mgr);
    int GetID() const { return _id; }

    SocketHandle GetSocket() const { return _socket; }
    int GetState() const { return _state; }
    void SetState(int state) { _state = state; }
    bool IsDead() const { return (_state & kStateDead) != 0; }
    bool IsBinary() const { return _binary; }
    unsigned GetPeerAddress() const { return _peerAddress; }
    bool IsInternalPeer() const { return _internal; }
    uint64_t GetTimeOutInstant() const { return _timeOut; }
    uint64_t GetCreationInstant() const { return _created; }
    // Packets cut out of the incoming stream, oldest first; the connection owns them.
    const std::list<IPacket*>& GetInputList() const { return _lInList; }
    size_t GetOutputCount() const { return _lOutList.size(); }

    // Milliseconds of the monotonic clock that time-outs are measured on.
    static uint64_t NowMilliseconds();

protected:
    friend class MgrSocketBase;

    void MarkDead() { _state |= kStateDead; }
    void CutBinaryFrames(bool& madePacket);
    void CutTextLines(bool& madePacket);

    SocketHandle _socket = kInvalidSocket;
    int _id = -1;
    int _state = 0;
    MgrSocketBase* _mgr = nullptr;
    std::list<IPacket*> _lOutList;
    std::list<IPacket*> _lInList;
    std::unique_ptr<char[]> _receiveBuffer;
    unsigned _bufferedBytes = 0;
    unsigned _bufferOffset = 0;
    bool _binary = false;
    // The last text line ended at the last buffered byte, so its line feed may still be coming.
    bool _lineEndPending = false;
    unsigned long _sentOfFront = 0;
    uint64_t _timeOut = 0;
    unsigned _peerAddress = 0;
    bool _internal = false;
    uint64_t _created = 0;
};

}

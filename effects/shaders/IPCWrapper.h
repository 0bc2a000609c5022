#pragma once

#include <cstddef>

// A byte-stream connection of the statistics dump: the server end waits for one client, the
// client end connects without blocking. Unblock may be called from another thread to end a
// pending wait; every other operation belongs to the thread that owns the connection.
class IPCWrapper
{
public:
    virtual ~IPCWrapper() = default;

    virtual void Unblock() = 0;
    virtual bool WaitForClient() = 0;
    virtual bool Connect() = 0;
    virtual int GetCountBytesAvailable() = 0;
    virtual bool Poll() = 0;
    virtual void Close() = 0;
    // Waits for `size` bytes; answers how many came before the peer closed, or -1 for none.
    virtual int Receive(char* buffer, int size) = 0;
    // Sends everything; answers the count sent, or -1 when nothing could be sent.
    virtual int Send(const char* data, size_t length) = 0;
};

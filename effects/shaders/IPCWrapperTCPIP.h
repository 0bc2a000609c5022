#pragma once

#include <netinet/in.h>

#include <atomic>
#include <mutex>

#include "effects/shaders/IPCWrapper.h"

// A TCP connection on the loopback address. As a server it binds the first free port of its range
// and accepts one client; as a client it connects to the first port of the range.
//
// The statistics it carries are unauthenticated, so it never listens beyond 127.0.0.1. Sends never
// raise SIGPIPE. Unblock ends a pending wait by shutting the socket down and setting the cancel
// flag; the socket itself is closed only by the owning thread, so a handle is never closed while
// another thread might still reach a reused number.
class IPCWrapperTCPIP : public IPCWrapper
{
public:
    IPCWrapperTCPIP(int firstPort, int lastPort);
    ~IPCWrapperTCPIP() override;

    IPCWrapperTCPIP(const IPCWrapperTCPIP&) = delete;
    IPCWrapperTCPIP& operator=(const IPCWrapperTCPIP&) = delete;

    void Unblock() override;
    bool WaitForClient() override;
    bool Connect() override;
    int GetCountBytesAvailable() override;
    bool Poll() override;
    void Close() override;
    int Receive(char* buffer, int size) override;
    int Send(const char* data, size_t length) override;

    virtual int GetSocket();

    // The listening port while waiting (0 before, -1 after a failed wait).
    int GetBoundPort() const { return _boundPort.load(); }

private:
    // Waits until fd is ready for `events` or the wait was cancelled; answers the poll events.
    short WaitFor(int fd, short events);
    void CloseHandle(std::atomic<int>& handle);

    std::atomic<int> _socket{-1};
    std::atomic<int> _listening{-1};
    bool _connected = false;
    sockaddr_in _address{};
    std::atomic<int> _boundPort{0};
    int _firstPort;
    int _lastPort;
    std::atomic<bool> _cancel{false};
    // Held while a handle is shut down from another thread or closed by its owner.
    std::mutex _handleLock;
};

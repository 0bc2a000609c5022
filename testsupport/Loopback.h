#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Corvane::Testing {

// Upper bound of every wait in socket tests: long enough for a loaded machine, short enough that
// a broken test fails instead of hanging.
inline constexpr std::chrono::milliseconds kNetWait{10000};

// A plain blocking TCP client of 127.0.0.1, for talking to the code under test byte by byte.
class LoopbackClient
{
public:
    LoopbackClient() = default;
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool Connect(unsigned short port);
    bool Send(const std::string& bytes);
    // Reads exactly `count` bytes, or what arrived before the peer closed or kNetWait ran out.
    std::string Receive(size_t count);
    // True when the peer closes the connection within kNetWait (data before the close is skipped).
    bool WaitForClose();
    void Close();
    int Handle() const { return _fd; }

private:
    int _fd = -1;
};

// A listening socket on 127.0.0.1 at a free port, accepting one connection at a time.
class LoopbackListener
{
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    unsigned short Port() const { return _port; }
    // Waits up to kNetWait for a connection. This object keeps the accepted handle, and the
    // handles of earlier connections until it is destroyed.
    bool Accept();
    // Reads from the accepted connection until the peer closes or `count` bytes came.
    std::string Receive(size_t count);
    // Reads what the accepted connection sends until it has been quiet for `quiet`.
    std::string ReceiveUntilQuiet(std::chrono::milliseconds quiet);
    int AcceptedHandle() const { return _accepted; }
    void CloseAccepted();

private:
    int _fd = -1;
    int _accepted = -1;
    std::vector<int> _older;
    unsigned short _port = 0;
};

// A port on 127.0.0.1 with nobody listening, as far as can be known.
unsigned short UnusedLoopbackPort();
// A port whose next one is free too (for a server that listens on both), or 0: both are bound at
// once before they are let go, so neither is another listener's or a connection's at that moment.
unsigned short UnusedLoopbackPortPair();

// Calls `step` until `done` answers true (true) or kNetWait passes (false); `done` is asked once
// per round, so it may itself do the work it checks.
bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done);

}

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ILoad;
class IPrismhost;
class IPrismhostRPCPlugin;
struct SessionRecordHeader;

namespace Corvane::RemoteAPI {
struct ClientHello;
}

// A recorded session opened for playback: its header's hello, then its records, which the
// endpoint's playback thread replays.
class IPlaybackSource
{
public:
    virtual ~IPlaybackSource() = default;
    virtual const Corvane::RemoteAPI::ClientHello& GetHello() const = 0;
    // The first (next) record's header, and a reader standing at its payload; null at the end of
    // the recording or at a record that cannot be read.
    virtual ILoad* ReadFirst(SessionRecordHeader* out)
    {
        (void)out;
        return nullptr;
    }
    virtual ILoad* ReadNext(SessionRecordHeader* out)
    {
        (void)out;
        return nullptr;
    }
    // Why the last read found no record, empty at the recording's clean end.
    virtual std::string GetReadError() const { return {}; }
};

// The server's end of the host session: it listens for the client (or plays a recorded session
// back), hands each message to the RPC plug-in and decides when queued messages are dispatched.
// Deleting it closes the channels and ends its threads.
class IPrismhostRPC
{
public:
    enum DispatchMode
    {
        kListening = 0,
        kPluginsReady = 1,
        kRenderingReady = 2,
    };

    virtual ~IPrismhostRPC() = default;
    virtual bool SetServer(IPrismhost* server) = 0;
    // Request port `port` (7500 for 0) and back channel one higher, on the loopback address.
    virtual bool Listen(int port) = 0;
    // Keeps the plug-in and answers its Init with this endpoint and the client's hello.
    virtual bool SetRPCPlugin(IPrismhostRPCPlugin* plugin) = 0;
    virtual IPrismhostRPCPlugin* GetRPCPlugin() = 0;
    virtual void SetHello(const Corvane::RemoteAPI::ClientHello& hello) = 0;
    // True once the client's hello arrived, until it goes away.
    virtual bool IsConnected() = 0;
    // Takes the source over.
    virtual bool StartPlayback(IPlaybackSource* source) = 0;
    // Clears a pause and dispatches what queued meanwhile.
    virtual void SetDispatchMode(int mode) = 0;
    // From now on received messages stay queued.
    virtual void PauseDispatch() = 0;
    // The bytes the server holds of received messages not yet applied (its queued scene events),
    // which the receive queue's limit bounds together with the queue. Before Listen.
    virtual void SetHeldBytesCounter(std::shared_ptr<std::atomic<uint64_t>> counter) { (void)counter; }
    // A playback handed over its last record and every one was dispatched.
    virtual bool IsPlaybackDone() { return false; }
    // The playback stopped before the recording's end, at a record it could not replay, and logged
    // why.
    virtual bool IsPlaybackCutShort() { return false; }
};

#pragma once

#include "server/engine/IPrismhostRPC.h"
#include "server/engine/IPrismhostRPCAPI.h"
#include "server/shared/IRPC.h"
#include "server/shared/RemoteTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class PhostEventPlayback;
class Serializer;

// The server's end of the host session. It owns the transport, records every message when
// "session_record" names a file, hands messages to the RPC plug-in and decides when queued packets
// are dispatched: one per arrival while the server starts (modes 0 and 1), none while paused for
// the rendering set-up, all of them once rendering is ready (mode 2). A playback thread can stand
// in for the client and feeds the same dispatch.
//
// Lock order: this endpoint's lock, then the event manager's; the dispatch runs under the lock.
class PrismhostRPC : public Corvane::RemoteAPI::IRPCHandler, public IPrismhostRPC, public IPrismhostRPCAPI
{
public:
    using TransportFactory = std::function<Corvane::RemoteAPI::IServerRPC*()>;
    // Seconds of the calendar clock, for the playback's pace.
    using Clock = std::function<int64_t()>;

    static constexpr uint32_t kChannelMagic = 0x42494E00;

    explicit PrismhostRPC(TransportFactory createTransport = {});
    ~PrismhostRPC() override;
    PrismhostRPC(const PrismhostRPC&) = delete;
    PrismhostRPC& operator=(const PrismhostRPC&) = delete;

    // IPrismhostRPC
    bool SetServer(IPrismhost* server) override;
    bool Listen(int port) override;
    bool SetRPCPlugin(IPrismhostRPCPlugin* plugin) override;
    IPrismhostRPCPlugin* GetRPCPlugin() override { return _rpcPlugin; }
    void SetHello(const Corvane::RemoteAPI::ClientHello& hello) override;
    bool IsConnected() override { return _connected.load(); }
    bool StartPlayback(IPlaybackSource* source) override;
    void SetDispatchMode(int mode) override;
    void PauseDispatch() override;

    // IRPCHandler
    void OnPacket() override;
    void OnHello(const Corvane::RemoteAPI::ClientHello* hello) override;
    void OnConnectionClosed() override;
    bool OnMessage(uint32_t type, const void* data, uint32_t length) override;

    // IPrismhostRPCAPI
    IPrismhost* GetServer() override { return _server; }
    bool SendMessage(uint32_t type, const void* data, uint32_t length) override;

    // The playback's clock and the longest it sleeps between looks at it (tests shorten neither
    // nor lengthen anything else). Before StartPlayback.
    void SetPlaybackClock(Clock clock, int tickMs);
    // The playback has handed over its last record and nothing of it waits for dispatch.
    void SetHeldBytesCounter(std::shared_ptr<std::atomic<uint64_t>> counter) override { _heldBytes = std::move(counter); }
    bool IsPlaybackDone() override;
    bool IsPlaybackCutShort() override;
    int GetDispatchMode();
    int GetPending();
    bool IsPaused();
    bool IsRecording();
    const Corvane::RemoteAPI::ClientHello& GetHello() const { return _hello; }
    // At level Error (or Debug) through the server's console, else on standard error.
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    // Under _lock.
    void Dispatch();
    bool DispatchOne();

    IPrismhost* _server = nullptr;
    TransportFactory _createTransport;
    std::atomic<Corvane::RemoteAPI::IServerRPC*> _transport{nullptr};
    Corvane::RemoteAPI::ClientHello _hello{};
    IPrismhostRPCPlugin* _rpcPlugin = nullptr;
    Serializer* _recorder = nullptr;
    PhostEventPlayback* _playback = nullptr;
    int _dispatchMode = kListening;
    std::recursive_mutex _lock;
    bool _paused = true;
    std::atomic<bool> _connected{false};
    int _pending = 0;
    std::shared_ptr<std::atomic<uint64_t>> _heldBytes;
    Clock _playbackClock;
    int _playbackTickMs = 33;
};

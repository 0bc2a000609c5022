/*
 * Turns packets from a live transport or a playback into ordered calls of the plug-in's OnMessage.
 * Arrival and dispatch are separate steps: OnPacket counts a packet in _pending and, unless
 * paused, Dispatch pulls from the source through DispatchOne. For a playback that leads back into
 * OnMessage on the same thread with _lock already held, hence the recursive mutex. OnHello pauses
 * the flow and may open a recorder, into which OnMessage writes before the plug-in sees the
 * message. SetDispatchMode lifts the pause and takes up what was counted meanwhile.
 */
#include "server/engine/session/PrismhostRPC.h"

#include "core/IConsole.h"
#include "core/IMgrConsole.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/MgrConfig.h"
#include "server/engine/session/PhostEventPlayback.h"
#include "server/engine/session/Serializer.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

using namespace Corvane::RemoteAPI;

PrismhostRPC::PrismhostRPC(TransportFactory createTransport) : _createTransport(std::move(createTransport))
{
    if (!_createTransport)
        _createTransport = [] { return CreateServerRPC(); };
}

PrismhostRPC::~PrismhostRPC()
{
    // The threads that dispatch (a playback, the transport's receive thread) end first: until they
    // have, they may still be recording a message.
    delete _playback;
    // Both deletes run before _lock is taken: deleting the playback joins its thread, which may be
    // inside OnPacket waiting for that lock, so holding it here would deadlock.
    _playback = nullptr;
    delete _transport.exchange(nullptr);
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_recorder) {
        _recorder->Close();
        delete _recorder;
        _recorder = nullptr;
    }
    _dispatchMode = kListening;
    _pending = 0;
    _paused = true;
}

void PrismhostRPC::Log(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measures only; the text is written by the second call. The first call uses up its argument
    // list, so it gets a copy. A negative length (a format error) leaves a one-byte buffer and an
    // empty text.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    Corvane::IMgrConsole* console = _server ? _server->GetMgrConsole() : nullptr;
    if (!console) {
        std::fputs(text.data(), stderr);
        return;
    }
    if (level == Corvane::IConsole::Error)
        console->Error("%s", text.data());
    else
        console->Debug("%s", text.data());
}

bool PrismhostRPC::SetServer(IPrismhost* server)
{
    _server = server;
    return server != nullptr;
}

bool PrismhostRPC::Listen(int port)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_transport.load())
        return true;
    IServerRPC* transport = _createTransport();
    if (!transport)
        return false;
    int queueMb = 0;
    // Zero or a negative number leaves the transport's own limit. The value is widened before the
    // shift so that large settings do not overflow an int: 64 becomes 67108864 bytes.
    if (_server && _server->GetMgrConfig() && _server->GetMgrConfig()->GetInt("rpc_receive_queue_mb", &queueMb) &&
        queueMb > 0)
        transport->SetReceiveQueueLimit(static_cast<uint64_t>(queueMb) << 20);
    // During a sync the parsed scene changes wait for its end: one limit bounds them and the queue.
    if (std::shared_ptr<std::atomic<uint64_t>> held = _heldBytes)
        transport->SetHeldBytesSource([held] { return held->load(); });
    // The constructor's pause would keep the hello queued for ever: mode 0 clears it.
    SetDispatchMode(kListening);
    ChannelConfig request;
    request.format = kChannelMagic;
    request.port = static_cast<uint16_t>(port == 0 ? ChannelConfig::kDefaultPort : port);
    ChannelConfig back = request;
    back.port = static_cast<uint16_t>(request.port + 1);
    // Published before Open, which receives this object as handler: a packet announced during Open
    // makes DispatchOne load the pointer. If Open fails, it is cleared again before the delete.
    _transport = transport;
    if (!transport->Open(&request, &back, this)) {
        _transport = nullptr;
        delete transport;
        return false;
    }
    return true;
}

bool PrismhostRPC::SetRPCPlugin(IPrismhostRPCPlugin* plugin)
{
    if (!plugin)
        return false;
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _rpcPlugin = plugin;
    return plugin->Init(this, &_hello);
}

void PrismhostRPC::SetHello(const ClientHello& hello)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _hello = hello;
}

void PrismhostRPC::SetPlaybackClock(Clock clock, int tickMs)
{
    _playbackClock = std::move(clock);
    _playbackTickMs = tickMs;
}

// Owns the source from the call on, even when it refuses and deletes it. _playback is reset only
// by the destructor, so an endpoint takes one playback in its life. It is set before Start because
// the new thread's packets are dispatched through it.
bool PrismhostRPC::StartPlayback(IPlaybackSource* source)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!source || _playback) {
        delete source;
        return false;
    }
    _playback = new PhostEventPlayback(this, source, _playbackClock, _playbackTickMs);
    return _playback->Start();
}

bool PrismhostRPC::IsPlaybackDone()
{
    return _playback && _playback->IsDone();
}

bool PrismhostRPC::IsPlaybackCutShort()
{
    return _playback && _playback->IsCutShort();
}

// Dispatches on the caller's thread before returning. With three packets counted during a pause,
// mode 1 hands over one and leaves _pending at 2; mode 2 then drains the rest and sets it to 0, if
// no message pauses again.
void PrismhostRPC::SetDispatchMode(int mode)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _dispatchMode = mode;
    _paused = false;
    if (_pending != 0)
        Dispatch();
}

void PrismhostRPC::PauseDispatch()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _paused = true;
}

int PrismhostRPC::GetDispatchMode()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _dispatchMode;
}

int PrismhostRPC::GetPending()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _pending;
}

bool PrismhostRPC::IsPaused()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _paused;
}

bool PrismhostRPC::IsRecording()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _recorder != nullptr;
}

// A playback takes precedence over the transport, even after its last record. For a playback, true
// means that a packet was taken from the queue, not that the plug-in accepted it.
bool PrismhostRPC::DispatchOne()
{
    if (_playback)
        return _playback->DispatchNext();
    IServerRPC* transport = _transport.load();
    return transport && transport->DispatchNext();
}

void PrismhostRPC::Dispatch()
{
    if (_dispatchMode == kListening || _dispatchMode == kPluginsReady) {
        if (DispatchOne())
            --_pending;
    } else if (_dispatchMode == kRenderingReady) {
        // A message that pauses (a new session's set-up) stops the drain; the rest waits for the
        // next SetDispatchMode, which must then find something pending.
        while (!_paused && DispatchOne()) {
        }
        _pending = _paused ? 1 : 0;
    }
}

void PrismhostRPC::OnPacket()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    // Counted even while paused, since SetDispatchMode dispatches only when _pending is not 0.
    ++_pending;
    if (_paused)
        return;
    Dispatch();
}

void PrismhostRPC::OnHello(const ClientHello* hello)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    // Packets that follow the hello are counted but held until the next SetDispatchMode.
    _paused = true;
    if (hello)
        _hello = *hello;
    Log(Corvane::IConsole::Debug, "New connection from %s. Plugin ID: %d\n", _hello.clientName,
        static_cast<int>(_hello.pluginId));
    std::string path;
    MgrConfig* config = _server ? _server->GetMgrConfig() : nullptr;
    if (config && config->GetString("session_record", &path) && !path.empty()) {
        // Deleting the old recorder closes its file before the path is opened again. If opening
        // fails, the session goes on unrecorded.
        delete _recorder;
        _recorder = new Serializer();
        if (!_recorder->OpenForWriting(path.c_str(), _hello)) {
            delete _recorder;
            _recorder = nullptr;
            Log(Corvane::IConsole::Error, "Could not start serializer using %s\n", path.c_str());
        }
    }
    _connected = true;
}

void PrismhostRPC::OnConnectionClosed()
{
    Log(Corvane::IConsole::Debug, "Connection closed. We should exit now.\n");
    if (_server)
        _server->OnClientDisconnected();
    _connected = false;
}

bool PrismhostRPC::OnMessage(uint32_t type, const void* data, uint32_t length)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_rpcPlugin)
        return false;
    if (_recorder) {
        ISave* save = _recorder->BeginRecord(type);
        // A message without payload becomes a record with a header alone. A failure at any step
        // ends the recording, but the message still reaches the plug-in below.
        const bool ok = save && (!data || length == 0 || save->Write(data, length)) && _recorder->EndRecord();
        if (!ok) {
            _recorder->Close();
            delete _recorder;
            _recorder = nullptr;
            Log(Corvane::IConsole::Error, "Serializer error. Shutting it down.\n");
        }
    }
    return _rpcPlugin->OnMessage(type, data, length);
}

bool PrismhostRPC::SendMessage(uint32_t type, const void* data, uint32_t length)
{
    // Works without _lock, so a sender does not wait for a dispatch in progress.
    IServerRPC* transport = _transport.load();
    return transport && transport->Send(type, data, length);
}

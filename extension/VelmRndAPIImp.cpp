/*
 * Turns script calls into messages to the render server, and the server's messages into flags and
 * save data for the script to poll. Outgoing calls check the scene lock, the session or both,
 * build their payload and end in _Send, which waits inside _Wait. Incoming packets are drained by
 * OnPacket, and OnMessage stores what they carry. connect has to succeed before anything can go
 * out, and close joins the back-channel thread before the endpoint is deleted. A call skipped
 * because the scene is locked reports true, so the script does not take it for a failure.
 */
#include "extension/VelmRndAPIImp.h"

#include "extension/ExtensionConsole.h"
#include "extension/Payloads.h"
#include "extension/ProcessControl.h"
#include "extension/StatManager.h"

#include "server/shared/RemoteMessages.h"
#include "server/shared/RemoteTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

using namespace Corvane::RemoteAPI;

namespace {

// Messages carry their type as a plain 32-bit number; OnMessage casts it back.
constexpr uint32_t Type(RemoteMessageType type)
{
    return uint32_t(type);
}

// Toward zero; outside the 32-bit range, or not a number, the value the processor's conversion
// gives for those: the smallest integer.
int32_t TruncateToInt32(float value)
{
    // The test is negated so that a NaN, which fails both comparisons, takes this branch too. A
    // cast from outside the range would be undefined in C++. The upper bound is exclusive because
    // 2147483647 has no exact float. 1919.7 becomes 1919 and -0.5 becomes 0.
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return INT32_MIN;
    return int32_t(value);
}

}

VelmRndAPIImp::~VelmRndAPIImp()
{
    // The back-channel thread calls into this object, so it has to be joined before any member is
    // destroyed.
    close();
}

void VelmRndAPIImp::release()
{
    // The object must have been made with new, and the caller's pointer is dead after this call.
    delete this;
}

int64_t VelmRndAPIImp::_Now() const
{
    // Whole seconds; connect subtracts two of these readings.
    return _clock ? _clock() : int64_t(std::time(nullptr));
}

void VelmRndAPIImp::SetConnectionForTesting(uint16_t requestPort, uint16_t backPort, uint32_t retryTotalMs,
                                            uint32_t retryIntervalMs)
{
    // These values are read when connect builds its channels, so a session already open keeps its
    // own.
    _requestPort = requestPort;
    _backPort = backPort;
    _retryTotalMs = retryTotalMs;
    _retryIntervalMs = retryIntervalMs;
}

// --- session and counters

bool VelmRndAPIImp::_Wait(const std::function<void()>& wait, const std::function<void()>& cancel)
{
    // In place there is nobody to interrupt the wait, so cancel is left unused and the wait counts
    // as run.
    if (!_region) {
        wait();
        return true;
    }
    // When the region does not run the wait, variables it should have set keep their initial
    // value. connect and _Send therefore start theirs at false, and close checks this result
    // instead.
    return _region->Run(wait, cancel);
}

bool VelmRndAPIImp::connect(bool binary)
{
    // An endpoint still held goes first, its back-channel thread joined, so that only one endpoint
    // ever calls into this object.
    close();
    // Kept for the whole session: _SendPrimitive and _SendInstance look at it before they build a
    // payload.
    _binary = binary;
    auto* endpoint = new (std::nothrow) ClientRPC();
    if (!endpoint)
        return false;
    endpoint->SetConnectRetry(_retryTotalMs, _retryIntervalMs);
    ChannelConfig request;
    request.port = _requestPort;
    request.format = binary ? kFormatBinary : kFormatText;
    ChannelConfig back;
    back.port = _backPort;
    // The back channel is binary even when the request channel is text, so OnMessage has one
    // payload layout to read.
    back.format = kFormatBinary;

    // The session flags are cleared before the back channel can deliver anything, so that a
    // message the server sends at once is not wiped out; a failed connect gives them back.
    const bool wasLocked = _sceneLocked.exchange(false);
    const bool wasSyncPending = _syncPending.exchange(false);
    const bool wasCancelPending = _cancelPending.exchange(false);
    // Published before Connect, because the back channel may deliver a packet while Connect still
    // runs, and OnPacket finds the endpoint only through this member.
    _endpoint = endpoint;
    bool connected = false;
    _Wait([&] { connected = endpoint->Connect(&request, &back, this); }, [endpoint] { endpoint->Cancel(); });
    // An interrupt that came as the connection stood has cut it already.
    if (!connected || endpoint->IsCancelled()) {
        // Closing first joins the back-channel thread, so no late message can change the flags
        // once they have been put back.
        close();
        _sceneLocked = wasLocked;
        _syncPending = wasSyncPending;
        _cancelPending = wasCancelPending;
        return false;
    }
    // Whatever server this is, it holds none of the textures handed over before.
    _textures.NewServer();
    if (ExtensionModule::IsStatisticsActive()) {
        int64_t seconds = _Now() - _serverStartTime;
        // Zero stands for a server that was not started from here, or started over an hour ago.
        // Started at 1000 and connected at 1012, the event says 12; connected at 5000, the 4000
        // seconds become 0.
        if (_serverStartTime == 0 || seconds > 3600)
            seconds = 0;
        ExtensionModule::PostStatisticsEvent("glintview", "connect", "timeToConnect", std::to_string(seconds).c_str());
    }
    return true;
}

bool VelmRndAPIImp::is_connected()
{
    // Stricter than _IsConnected, which asks only whether an endpoint is held: one whose
    // connection has dropped still counts there.
    ClientRPC* endpoint = _endpoint.load();
    return endpoint && endpoint->IsConnected();
}

bool VelmRndAPIImp::close()
{
    ClientRPC* endpoint = _endpoint.load();
    if (!endpoint)
        return false;
    // Set before Close, since OnConnectionClosed may run during it and would otherwise end the
    // viewer session.
    _closing = true;
    // Close joins the back-channel thread; until then it may still read _endpoint and dispatch.
    // The endpoint must go whatever happens, so an interrupted caller closes it in place.
    const auto teardown = [&] {
        // The order matters: Close joins the thread that may read the pointer, then the pointer is
        // cleared, and only then is the object deleted.
        endpoint->Close();
        _endpoint = nullptr;
        delete endpoint;
    };
    // The second call relies on Run returning false only when the teardown did not run; running it
    // twice would delete the endpoint twice.
    if (!_Wait(teardown, [] {}))
        teardown();
    _closing = false;
    return true;
}

bool VelmRndAPIImp::reset_counters()
{
    ClientRPC* endpoint = _endpoint.load();
    if (!endpoint)
        return false;
    endpoint->ResetCounters();
    return true;
}

ICounters* VelmRndAPIImp::get_counters()
{
    // Each call makes a new object and keeps no pointer to it. Without an endpoint its values stay
    // as constructed, and the script still gets an object rather than null.
    auto* counters = new CountersImp();
    if (ClientRPC* endpoint = _endpoint.load()) {
        CommCounters values;
        endpoint->GetCounters(&values);
        counters->bytesSent = values.bytesSent;
        counters->bytesReceived = values.bytesReceived;
        counters->timeSending = values.sendMs;
        counters->timeReceiving = values.receiveMs;
    }
    return counters;
}

int VelmRndAPIImp::plugin_version_major()
{
    // Goes through the handler's own getter, so the script and the client endpoint get the same
    // number.
    return int(GetVersionMajor());
}

int VelmRndAPIImp::plugin_version_minor()
{
    return int(GetVersionMinor());
}

int VelmRndAPIImp::plugin_version_build()
{
    return int(GetVersionBuild());
}

// --- local machine

bool VelmRndAPIImp::start_server(const char* executablePath, const char* commandLine)
{
    // The start time is noted only while statistics are on, and connect uses it only for its
    // event. It is taken before the process starts, so the launch itself counts towards the time
    // to connect.
    if (ExtensionModule::IsStatisticsActive()) {
        _serverStartTime = _Now();
        ExtensionModule::BeginViewerSession();
    }
    return ProcessControl::StartProcess(executablePath ? executablePath : "", commandLine ? commandLine : "");
}

bool VelmRndAPIImp::is_server_already_running(const char* executableName)
{
    return ProcessControl::IsProcessRunning(executableName ? executableName : "");
}

bool VelmRndAPIImp::terminate_server(const char* executableName)
{
    return ProcessControl::TerminateProcess(executableName ? executableName : "");
}

bool VelmRndAPIImp::is_file(const char* path)
{
    return ProcessControl::IsFile(path ? path : "");
}

std::string VelmRndAPIImp::install_path()
{
    return ProcessControl::InstallPath();
}

// --- factories

IRenderSettings* VelmRndAPIImp::create_render_settings()
{
    return new RenderSettings();
}

IMaterial* VelmRndAPIImp::create_material()
{
    return new Material();
}

IPrimitive* VelmRndAPIImp::create_primitive()
{
    return new Primitive();
}

IPrimitiveInstance* VelmRndAPIImp::create_primitive_instance()
{
    return new PrimitiveInstance();
}

// --- sending

bool VelmRndAPIImp::_Send(uint32_t type, const void* data, uint32_t length)
{
    ClientRPC* endpoint = _endpoint.load();
    if (!endpoint)
        return false;
    // The lambda captures this and the arguments by reference, so the wait must be over when _Wait
    // returns and the payload must live until then.
    bool sent = false;
    // A send cut short leaves half a packet on the wire: the cancel ends the session with it.
    _Wait([&] { sent = endpoint->Send(type, data, length); }, [endpoint] { endpoint->Cancel(); });
    return sent;
}

bool VelmRndAPIImp::_SendText(uint32_t type, const char* text)
{
    if (!_IsConnected())
        return false;
    const char* value = text ? text : "";
    const size_t length = std::strlen(value);
    // The terminator is sent too, so length plus one has to fit in 32 bits. "abc" goes out as 4
    // bytes, and a null text as a single zero byte.
    if (length >= UINT32_MAX)
        return false;
    return _Send(type, value, uint32_t(length + 1));
}

bool VelmRndAPIImp::_SendWords(uint32_t type, std::initializer_list<uint32_t> words)
{
    if (!_IsConnected())
        return false;
    // Room for two words, the most a caller passes: front and back material, or width and height.
    // A message with three words needs a larger buffer, as the loop does not check.
    uint8_t payload[8];
    uint32_t length = 0;
    for (uint32_t word : words) {
        WriteU32(payload + length, word);
        length += 4;
    }
    return _Send(type, payload, length);
}

bool VelmRndAPIImp::_SendCommand(uint32_t type, const char* action, const char* label, const char* category)
{
    if (!_IsConnected())
        return false;
    // Posted only with an endpoint at hand, but before the send, so the event counts the user's
    // action even when the send then fails.
    if (action)
        ExtensionModule::PostStatisticsEvent(category, action, label, nullptr);
    return _Send(type, nullptr, 0);
}

bool VelmRndAPIImp::send_init_glintview(IRenderSettings* settings)
{
    if (!_IsConnected())
        return false;
    // Accepts only objects of the class that create_render_settings makes; null or another
    // implementation ends in false.
    auto* values = dynamic_cast<RenderSettings*>(settings);
    if (!values)
        return false;
    const auto payload = SerializeSessionRecord(*values);
    return _Send(Type(RemoteMessageType::InitSession), payload.data(), uint32_t(payload.size()));
}

bool VelmRndAPIImp::reset()
{
    if (_sceneLocked)
        return true;
    // Cleared before the message goes out, so a request the server raises in answer to it is kept.
    // While the scene is locked, the flags stay as they were.
    _syncPending = false;
    _cancelPending = false;
    return _SendCommand(Type(RemoteMessageType::SyncBegin));
}

bool VelmRndAPIImp::start_renderer()
{
    if (_sceneLocked)
        return true;
    // Requests that came in during the sync are dropped here, before the end of the sync is
    // announced.
    _syncPending = false;
    _cancelPending = false;
    return _SendCommand(Type(RemoteMessageType::SyncEnd));
}

bool VelmRndAPIImp::take_picture()
{
    // Pictures may be taken while the scene is locked, so there is no lock check; a pending cancel
    // is left standing.
    _syncPending = false;
    return _SendCommand(Type(RemoteMessageType::TakePicture), "shutter");
}

bool VelmRndAPIImp::send_save_data(ISaveData* saveData)
{
    auto* values = dynamic_cast<SaveDataImpl*>(saveData);
    // Declared outside the block so that it outlives the lock: the bytes are copied under the lock
    // and sent without it.
    std::array<uint8_t, 24> payload;
    {
        std::lock_guard<std::mutex> guard(_saveDataLock);
        // The values are stored even without a session, so get_save_data returns them later. A
        // null object changes nothing and the call gives false.
        if (values) {
            _saveData.focusBlur = values->focusBlur;
            _saveData.focusCenterX = values->focusCenterX;
            _saveData.focusCenterY = values->focusCenterY;
            _saveData.exposureCenterX = values->exposureCenterX;
            _saveData.exposureCenterY = values->exposureCenterY;
            _saveData.regionsLinked = values->regionsLinked;
        }
        payload = SerializeSaveData(_saveData);
    }
    if (!_IsConnected() || !values)
        return false;
    return _Send(Type(RemoteMessageType::SaveData), payload.data(), uint32_t(payload.size()));
}

bool VelmRndAPIImp::_SendMaterial(uint32_t type, IMaterial* material)
{
    // Checked before the session, so a locked scene gives true even when no endpoint is held.
    if (_sceneLocked)
        return true;
    if (!_IsConnected())
        return false;
    auto* values = dynamic_cast<Material*>(material);
    if (!values)
        return false;
    // The server reads texture files only in its own folder, and only for the textured kinds.
    const bool textured = values->type == MaterialType::Texture || values->type == MaterialType::ColorizedTexture;
    if (!textured || values->texturePath.empty()) {
        const PayloadBuffer payload = SerializeMaterial(*values);
        // A serializer that returns no data makes the call fail before anything is sent.
        return payload.data && _Send(type, payload.data.get(), payload.size);
    }
    // A copy, because the hand-over replaces the path with the one meant for the server, and the
    // script's own material has to keep its path for the next update.
    Material sent = *values;
    std::string error;
    if (!_textures.HandOver(values->texturePath, sent.texturePath, error)) {
        _Warn("texture " + values->texturePath + " of material " + std::to_string(values->materialId) + " (" +
              values->name + ") cannot be handed over to the render server: " + error +
              "; the material is sent without it");
        sent.texturePath.clear();
    } else {
        // Keeps the script's path, not the server's, because remove_material passes it to Forget.
        _materialTextures[values->materialId] = values->texturePath;
    }
    const PayloadBuffer payload = SerializeMaterial(sent);
    return payload.data && _Send(type, payload.data.get(), payload.size);
}

void VelmRndAPIImp::_Warn(const std::string& text)
{
    // A sink replaces standard error altogether; the text goes to it without the console's line
    // format.
    if (_warn) {
        _warn(text);
        return;
    }
    const std::string line = ExtensionConsole::FormatLine(Corvane::IConsole::Warning, text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool VelmRndAPIImp::_SendPrimitive(uint32_t type, IPrimitive* primitive)
{
    if (_sceneLocked)
        return true;
    // Mesh payloads exist in binary form only, so a text session refuses them before the work of
    // serializing.
    if (!_IsConnected() || !_binary)
        return false;
    auto* values = dynamic_cast<Primitive*>(primitive);
    if (!values)
        return false;
    const PayloadBuffer payload = SerializePrimitiveMesh(*values);
    return payload.data && _Send(type, payload.data.get(), payload.size);
}

bool VelmRndAPIImp::_SendInstance(uint32_t type, IPrimitiveInstance* instance)
{
    // No lock check here: send_primitive_instance makes its own, and update_primitive_instance
    // goes without one.
    if (!_IsConnected() || !_binary)
        return false;
    auto* values = dynamic_cast<PrimitiveInstance*>(instance);
    if (!values)
        return false;
    const auto payload = SerializeInstance(*values);
    return _Send(type, payload.data(), uint32_t(payload.size()));
}

bool VelmRndAPIImp::send_material(IMaterial* material)
{
    return _SendMaterial(Type(RemoteMessageType::NewMaterial), material);
}

bool VelmRndAPIImp::update_material(IMaterial* material)
{
    return _SendMaterial(Type(RemoteMessageType::UpdateMaterial), material);
}

bool VelmRndAPIImp::send_primitive(IPrimitive* primitive)
{
    return _SendPrimitive(Type(RemoteMessageType::NewMesh), primitive);
}

bool VelmRndAPIImp::update_primitive(IPrimitive* primitive)
{
    return _SendPrimitive(Type(RemoteMessageType::UpdateMesh), primitive);
}

bool VelmRndAPIImp::send_primitive_instance(IPrimitiveInstance* instance)
{
    if (_sceneLocked)
        return true;
    return _SendInstance(Type(RemoteMessageType::NewInstance), instance);
}

bool VelmRndAPIImp::update_primitive_instance(IPrimitiveInstance* instance)
{
    // Sent while the scene is locked too.
    return _SendInstance(Type(RemoteMessageType::UpdateInstance), instance);
}

bool VelmRndAPIImp::remove_primitive(int id)
{
    // Sent while the scene is locked too. The id keeps its bits, so -1 would travel as 4294967295.
    return _SendWords(Type(RemoteMessageType::RemoveMesh), {uint32_t(id)});
}

bool VelmRndAPIImp::remove_primitive_instance(int id)
{
    return _SendWords(Type(RemoteMessageType::RemoveInstance), {uint32_t(id)});
}

bool VelmRndAPIImp::remove_material(int id)
{
    // Gone from the host's scene whether or not the server hears of it now (a resync sends only
    // the materials that stand), so its texture's kept copy is needed no more.
    if (const auto texture = _materialTextures.find(uint32_t(id)); texture != _materialTextures.end()) {
        // Copied, because erasing the entry destroys the string that the iterator refers to.
        const std::string path = texture->second;
        _materialTextures.erase(texture);
        // Searched after the erase, so the removed material does not count itself. If materials 7
        // and 9 both use one file, removing 7 keeps its copy and removing 9 then forgets it.
        const bool named = std::any_of(_materialTextures.begin(), _materialTextures.end(),
                                       [&](const auto& other) { return other.second == path; });
        if (!named)
            _textures.Forget(path);
    }
    return _SendWords(Type(RemoteMessageType::RemoveMaterial), {uint32_t(id)});
}

bool VelmRndAPIImp::update_view(const char* text)
{
    if (_sceneLocked)
        return true;
    return _SendText(Type(RemoteMessageType::UpdateView), text);
}

bool VelmRndAPIImp::update_view_size(float width, float height)
{
    if (!_IsConnected())
        return true;
    // Fractions are cut, not rounded: 1279.9 by 720.5 goes out as 1279 and 720. A NaN goes out as
    // the bits of the smallest integer.
    return _SendWords(Type(RemoteMessageType::ViewSize),
                      {uint32_t(TruncateToInt32(width)), uint32_t(TruncateToInt32(height))});
}

bool VelmRndAPIImp::update_time_of_day(const char* text)
{
    if (_sceneLocked)
        return true;
    return _SendText(Type(RemoteMessageType::TimeOfDay), text);
}

bool VelmRndAPIImp::update_sun_direction(float x, float y, float z)
{
    if (_sceneLocked)
        return true;
    if (!_IsConnected())
        return false;
    // The formatted string is a temporary that lives until the end of this full expression, and so
    // through the whole send.
    return _SendText(Type(RemoteMessageType::SunDirection), FormatSunDirection(x, y, z).c_str());
}

bool VelmRndAPIImp::update_fog(bool on, float firstDistance, float secondDistance, float red, float green, float blue)
{
    if (_sceneLocked)
        return true;
    if (!_IsConnected())
        return false;
    return _SendText(Type(RemoteMessageType::Fog),
                     FormatFog(on, firstDistance, secondDistance, red, green, blue).c_str());
}

bool VelmRndAPIImp::update_default_material(uint32_t front, uint32_t back)
{
    if (_sceneLocked)
        return true;
    return _SendWords(Type(RemoteMessageType::DefaultMaterial), {front, back});
}

bool VelmRndAPIImp::update_rendering_options(bool shadowsOnGeometry, bool shadowsOnGround, bool layerColors)
{
    if (_sceneLocked)
        return true;
    // Each call sends the full set of options, so one passed as false is switched off, not left as
    // it was.
    uint32_t bits = 0;
    if (shadowsOnGeometry)
        bits |= RenderingOptionBits::ShadowsOnGeometry;
    if (shadowsOnGround)
        bits |= RenderingOptionBits::ShadowsOnGround;
    if (layerColors)
        bits |= RenderingOptionBits::ShowLayerColors;
    return _SendWords(Type(RemoteMessageType::RenderingOptions), {bits});
}

bool VelmRndAPIImp::update_section_plane(const char* text)
{
    if (_sceneLocked)
        return true;
    return _SendText(Type(RemoteMessageType::SectionPlane), text);
}

bool VelmRndAPIImp::about_dialog()
{
    return _SendCommand(Type(RemoteMessageType::AboutDialog));
}

bool VelmRndAPIImp::notifications_dialog()
{
    return _SendCommand(Type(RemoteMessageType::NotificationsDialog));
}

bool VelmRndAPIImp::show_glintview()
{
    return _SendCommand(Type(RemoteMessageType::ShowWindow));
}

bool VelmRndAPIImp::start_tutorial()
{
    return _SendCommand(Type(RemoteMessageType::StartTutorial));
}

bool VelmRndAPIImp::reset_settings()
{
    return _SendCommand(Type(RemoteMessageType::ResetSettings));
}

bool VelmRndAPIImp::sync_aborted()
{
    return _SendCommand(Type(RemoteMessageType::SyncAborted));
}

bool VelmRndAPIImp::show_sync_lost()
{
    return _SendCommand(Type(RemoteMessageType::SyncLost));
}

bool VelmRndAPIImp::document_closed()
{
    return _SendCommand(Type(RemoteMessageType::DocumentClosed));
}

bool VelmRndAPIImp::keep_on_top()
{
    return _SendCommand(Type(RemoteMessageType::KeepOnTop), "pin");
}

bool VelmRndAPIImp::scene_lock()
{
    // Only asks: _sceneLocked changes when the server's own message arrives in OnMessage, so
    // is_scene_locked may still give the former state right after this call.
    return _SendCommand(Type(RemoteMessageType::SceneLock), "lock");
}

bool VelmRndAPIImp::increase_focus_blur()
{
    // The check comes before _SendCommand, so a locked scene posts no statistics event either.
    if (_sceneLocked)
        return true;
    return _SendCommand(Type(RemoteMessageType::IncreaseFocusBlur), "DOF", "increase");
}

bool VelmRndAPIImp::decrease_focus_blur()
{
    if (_sceneLocked)
        return true;
    return _SendCommand(Type(RemoteMessageType::DecreaseFocusBlur), "DOF", "decrease");
}

// --- sync progress

bool VelmRndAPIImp::_SendSyncProgress(int32_t percent)
{
    return _SendWords(Type(RemoteMessageType::SyncProgress), {uint32_t(percent)});
}

bool VelmRndAPIImp::start_sync_size()
{
    // Purely local, like the counting that follows: nothing is sent until start_sync_progress, so
    // sizing works without a session.
    _syncTotal = 0;
    return true;
}

bool VelmRndAPIImp::increment_sync_size()
{
    // Stops at the maximum, since going past it would be signed overflow.
    if (_syncTotal < INT32_MAX)
        ++_syncTotal;
    return true;
}

bool VelmRndAPIImp::start_sync_progress()
{
    // The total is left alone, because increment_sync_progress divides by it.
    _syncDone = 0;
    _lastPercent = 0;
    return _SendSyncProgress(0);
}

bool VelmRndAPIImp::increment_sync_progress()
{
    // Nothing was counted, or end_sync_progress has cleared the total: false here also keeps the
    // division below from a zero.
    if (_syncTotal <= 0)
        return false;
    if (_syncDone < INT32_MAX)
        ++_syncDone;
    // In single precision, as the server's progress display expects: 1 of 300 items is 0, not 0.33.
    const float product = float(_syncDone) * 100.0f;
    const int32_t percent = TruncateToInt32(product / float(_syncTotal));
    // Only a higher whole percent is sent. With 300 items, the first two give 0 and stay silent,
    // and the third gives 1 and is sent, so 300 calls make 100 messages.
    if (percent <= _lastPercent)
        return true;
    // Noted before the send, so a percent that fails to go out is not tried again.
    _lastPercent = percent;
    return _SendSyncProgress(percent);
}

bool VelmRndAPIImp::end_sync_progress()
{
    // With the total at zero, increments that come after the end return false until a new count is
    // made.
    _syncTotal = 0;
    _syncDone = 0;
    _lastPercent = 100;
    return _SendSyncProgress(100);
}

// --- polled state

bool VelmRndAPIImp::is_sync_pending()
{
    const bool pending = _syncPending.exchange(false);
    // Taking the sync request clears a cancel even when no sync was pending, so poll
    // is_cancel_pending first if both matter.
    _cancelPending = false;
    return pending;
}

bool VelmRndAPIImp::is_cancel_pending()
{
    // Reading does not clear it; is_sync_pending, reset, start_renderer and a new connect do.
    return _cancelPending.load();
}

bool VelmRndAPIImp::is_save_data_pending()
{
    // OnMessage raises this flag after it has written the data, so a true here means get_save_data
    // already holds the change. Several changes between two polls count as one.
    return _saveDataPending.exchange(false);
}

ISaveData* VelmRndAPIImp::get_save_data()
{
    std::lock_guard<std::mutex> guard(_saveDataLock);
    // A snapshot made under the lock, so the script never sees a focus point with the x of one
    // message and the y of another.
    return new SaveDataImpl(_saveData);
}

bool VelmRndAPIImp::is_scene_locked()
{
    return _sceneLocked.load();
}

bool VelmRndAPIImp::is_glintview_pinned()
{
    return _pinned.load() != 0;
}

// --- handler

void VelmRndAPIImp::OnPacket()
{
    // Repeats until DispatchNext returns false, so one notification can handle several packets.
    if (ClientRPC* endpoint = _endpoint.load())
        while (endpoint->DispatchNext()) {
        }
}

void VelmRndAPIImp::OnConnectionClosed()
{
    // The viewer session ends when the server ends the connection; the script's own close (or its
    // release of the object) posts nothing.
    if (!_closing)
        ExtensionModule::EndViewerSession();
}

bool VelmRndAPIImp::OnMessage(uint32_t type, const void* payload, uint32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(payload);
    // A payload shorter than the fields a message carries is ignored; 48 and 49 (scene texts for
    // the host to run) build nothing: no host-script hook exists.
    switch (RemoteMessageType(type)) {
    case RemoteMessageType::SceneLocked:
        // From here on, the scene updates that check the lock are skipped but still report
        // success.
        _sceneLocked = true;
        break;
    case RemoteMessageType::SceneUnlocked:
        // The sync it asks for is set first: a host that sees the scene unlocked sees it too.
        _syncPending = true;
        _sceneLocked = false;
        break;
    case RemoteMessageType::SyncRequest:
        _syncPending = true;
        break;
    case RemoteMessageType::CancelRequest:
        _cancelPending = true;
        break;
    case RemoteMessageType::PinnedState:
        // The guard also covers an empty payload, whose pointer must not be read. The byte is kept
        // as it came, and any nonzero value counts as pinned.
        if (length >= 1)
            _pinned = bytes[0];
        break;
    case RemoteMessageType::FocusBlur:
        if (length >= 4) {
            {
                std::lock_guard<std::mutex> guard(_saveDataLock);
                _saveData.focusBlur = ReadF32(bytes);
            }
            // Raised once the inner block has released the lock; raised earlier, a poll could
            // fetch the former value and miss the new one.
            _saveDataPending = true;
        }
        break;
    case RemoteMessageType::FocusPoint:
    case RemoteMessageType::ExposurePoint:
        if (length >= 8) {
            {
                std::lock_guard<std::mutex> guard(_saveDataLock);
                // Both messages share one layout, x in the first four bytes and y in the next
                // four; the type only picks which pair of fields to fill.
                const bool focus = type == Type(RemoteMessageType::FocusPoint);
                (focus ? _saveData.focusCenterX : _saveData.exposureCenterX) = ReadF32(bytes);
                (focus ? _saveData.focusCenterY : _saveData.exposureCenterY) = ReadF32(bytes + 4);
            }
            _saveDataPending = true;
        }
        break;
    case RemoteMessageType::FocusLinked:
        if (length >= 1) {
            {
                std::lock_guard<std::mutex> guard(_saveDataLock);
                _saveData.regionsLinked = bytes[0];
            }
            _saveDataPending = true;
        }
        break;
    default:
        break;
    }
    // Ignored and unknown messages give true as well, so the result does not tell whether anything
    // was stored.
    return true;
}

uint32_t VelmRndAPIImp::GetPluginId()
{
    return ExtensionBuild::kPluginId;
}

uint32_t VelmRndAPIImp::GetVersionMajor()
{
    return ExtensionBuild::kVersionMajor;
}

uint32_t VelmRndAPIImp::GetVersionMinor()
{
    return ExtensionBuild::kVersionMinor;
}

uint32_t VelmRndAPIImp::GetVersionBuild()
{
    return ExtensionBuild::kVersionBuild;
}

const char* VelmRndAPIImp::GetClientName()
{
    return ExtensionBuild::kClientName;
}

const char* VelmRndAPIImp::GetProductName()
{
    return ExtensionBuild::kProductName;
}

#pragma once

// The scripting API object: each one holds at most one RPC session with the render server.
//
// Two threads meet here. The host's script thread runs every operation and is the only one that
// sends; the client endpoint's back-channel thread runs OnPacket, OnMessage and
// OnConnectionClosed, which set the five flags and the camera save data and never send. The flags
// are atomics (the reads that clear take and clear in one exchange); the save data has a lock that
// is never held while sending. The endpoint pointer is atomic because the back-channel thread reads
// it while `connect` installs it; it is deleted only after its threads were joined.
//
// The waits on the network (connecting, sending, closing) run in the blocking region the host's
// interpreter lends (SetBlockingRegion), after every payload was built; an interrupt there cancels
// the endpoint, which ends the session. The caller makes sure that only one script thread at a
// time runs the operations of one object.

#include "extension/BlockingRegion.h"
#include "extension/SceneObjects.h"
#include "extension/TextureHandOver.h"
#include "extension/VelmRndAPI.h"

#include "server/shared/ClientRPC.h"
#include "server/shared/IRPC.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class VelmRndAPIImp : public VelmRndAPI, public Corvane::RemoteAPI::IRPCHandlerClient
{
public:
    VelmRndAPIImp() = default;
    ~VelmRndAPIImp() override;
    VelmRndAPIImp(const VelmRndAPIImp&) = delete;
    VelmRndAPIImp& operator=(const VelmRndAPIImp&) = delete;

    void release() override;

    // --- session and counters
    bool connect(bool binary) override;
    bool is_connected() override;
    bool close() override;
    bool reset_counters() override;
    ICounters* get_counters() override;
    int plugin_version_major() override;
    int plugin_version_minor() override;
    int plugin_version_build() override;

    // --- local machine
    bool start_server(const char* executablePath, const char* commandLine) override;
    bool is_server_already_running(const char* executableName) override;
    bool terminate_server(const char* executableName) override;
    bool is_file(const char* path) override;
    std::string install_path() override;
    bool debug_print(const char*) override { return true; }
    bool is_installed() override { return true; }
    bool is_debug() override { return false; }
    bool is_windows() override { return false; }
    bool is_mac() override { return false; }
    bool is_goat() override { return true; }
    bool bring_hexloft_forward() override { return true; }
    bool is_beta() override { return false; }

    // --- factories
    IRenderSettings* create_render_settings() override;
    IMaterial* create_material() override;
    IPrimitive* create_primitive() override;
    IPrimitiveInstance* create_primitive_instance() override;

    // --- messages
    bool send_init_glintview(IRenderSettings* settings) override;
    bool reset() override;
    bool start_renderer() override;
    bool take_picture() override;
    bool send_save_data(ISaveData* saveData) override;
    bool send_material(IMaterial* material) override;
    bool send_primitive(IPrimitive* primitive) override;
    bool send_primitive_instance(IPrimitiveInstance* instance) override;
    bool update_material(IMaterial* material) override;
    bool update_primitive(IPrimitive* primitive) override;
    bool update_primitive_instance(IPrimitiveInstance* instance) override;
    bool remove_primitive(int id) override;
    bool remove_primitive_instance(int id) override;
    bool remove_material(int id) override;
    bool update_view(const char* text) override;
    bool update_view_size(float width, float height) override;
    bool update_time_of_day(const char* text) override;
    bool update_sun_direction(float x, float y, float z) override;
    bool update_fog(bool on, float firstDistance, float secondDistance, float red, float green, float blue) override;
    bool update_default_material(uint32_t front, uint32_t back) override;
    bool update_rendering_options(bool shadowsOnGeometry, bool shadowsOnGround, bool layerColors) override;
    bool update_section_plane(const char* text) override;
    bool about_dialog() override;
    bool notifications_dialog() override;
    bool show_glintview() override;
    bool start_tutorial() override;
    bool reset_settings() override;
    bool sync_aborted() override;
    bool show_sync_lost() override;
    bool document_closed() override;
    bool keep_on_top() override;
    bool scene_lock() override;
    bool increase_focus_blur() override;
    bool decrease_focus_blur() override;
    bool start_sync_size() override;
    bool increment_sync_size() override;
    bool start_sync_progress() override;
    bool increment_sync_progress() override;
    bool end_sync_progress() override;

    // --- polled state
    bool is_sync_pending() override;
    bool is_cancel_pending() override;
    bool is_save_data_pending() override;
    ISaveData* get_save_data() override;
    bool is_scene_locked() override;
    bool is_glintview_pinned() override;

    // --- the client endpoint's handler (back-channel thread)
    void OnPacket() override;
    void OnHello(const Corvane::RemoteAPI::ClientHello*) override {}
    void OnConnectionClosed() override;
    bool OnMessage(uint32_t type, const void* payload, uint32_t length) override;
    uint32_t GetPluginId() override;
    uint32_t GetVersionMajor() override;
    uint32_t GetVersionMinor() override;
    uint32_t GetVersionBuild() override;
    const char* GetInterfaceVersion() override { return "1.1"; }
    const char* GetClientName() override;
    const char* GetProductName() override;

    // Where the waits on the network run; without one (null) they run in place.
    void SetBlockingRegion(IBlockingRegion* region) { _region = region; }

    // --- seams for tests: the ports stay 7500 and 7501 and the clock the system's otherwise
    void SetConnectionForTesting(uint16_t requestPort, uint16_t backPort, uint32_t retryTotalMs,
                                 uint32_t retryIntervalMs);
    void SetClockForTesting(std::function<int64_t()> clock) { _clock = std::move(clock); }
    // The server's texture folder otherwise, and standard error.
    void SetTextureFolderForTesting(const std::string& folder)
    {
        _textures = TextureHandOver(folder);
        _materialTextures.clear();
    }
    void SetWarningSinkForTesting(std::function<void(const std::string&)> sink) { _warn = std::move(sink); }
    int64_t GetServerStartTimeForTesting() const { return _serverStartTime; }

private:
    // Sends one message when connected; false without an endpoint or when the send fails.
    bool _Send(uint32_t type, const void* data, uint32_t length);
    bool _SendText(uint32_t type, const char* text);
    bool _SendWords(uint32_t type, std::initializer_list<uint32_t> words);
    // A textured material's file is handed over to the server first (TextureHandOver.h); one that
    // cannot be gives one warning, and the material goes out without it.
    bool _SendMaterial(uint32_t type, IMaterial* material);
    bool _SendPrimitive(uint32_t type, IPrimitive* primitive);
    bool _SendInstance(uint32_t type, IPrimitiveInstance* instance);
    // A command without payload, with its statistics event when one is named.
    bool _SendCommand(uint32_t type, const char* action = nullptr, const char* label = nullptr,
                      const char* category = "menu");
    bool _SendSyncProgress(int32_t percent);
    bool _IsConnected() const { return _endpoint.load() != nullptr; }
    void _Warn(const std::string& text);
    int64_t _Now() const;
    // Runs a wait on the network in the blocking region; false when the region did not run it.
    bool _Wait(const std::function<void()>& wait, const std::function<void()>& cancel);

    std::atomic<bool> _sceneLocked{false};
    bool _binary = true;
    std::atomic<bool> _syncPending{false};
    std::atomic<bool> _cancelPending{false};
    std::atomic<bool> _saveDataPending{false};
    std::atomic<uint8_t> _pinned{0};
    int64_t _serverStartTime = 0;
    std::mutex _saveDataLock;
    SaveDataImpl _saveData;
    std::atomic<Corvane::RemoteAPI::ClientRPC*> _endpoint{nullptr};
    // Set while the script closes the session: the closing it reports is its own doing, not the
    // end of the viewer session, so nothing is posted for it.
    std::atomic<bool> _closing{false};
    IBlockingRegion* _region = nullptr;
    int32_t _syncTotal = 0;
    int32_t _syncDone = 0;
    int32_t _lastPercent = 0;

    uint16_t _requestPort = 7500;
    uint16_t _backPort = 7501;
    uint32_t _retryTotalMs = Corvane::RemoteAPI::CommTCPSocket::kConnectRetryTotalMs;
    uint32_t _retryIntervalMs = Corvane::RemoteAPI::CommTCPSocket::kConnectRetryIntervalMs;
    std::function<int64_t()> _clock;
    TextureHandOver _textures;
    // The script's texture path each material last handed over; a removed material's texture is
    // forgotten by the hand-over once no other material names it.
    std::map<uint32_t, std::string> _materialTextures;
    std::function<void(const std::string&)> _warn;
};

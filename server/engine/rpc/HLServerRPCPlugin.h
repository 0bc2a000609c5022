#pragma once

// The server's RPC plug-in: it turns the client's request messages into scene events and window
// commands, drops the scene's messages while the user has locked the scene, and is the server's
// only sender on the back channel.

#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/shared/RemoteTypes.h"

#include <atomic>
#include <mutex>
#include <string>

class IPrismhost;
class IPrismhostAppUIPlugin;

class HLServerRPCPlugin : public IPrismhostRPCPlugin
{
public:
    // An empty texture folder means the default one, made at Init.
    explicit HLServerRPCPlugin(std::string textureFolder = {});
    ~HLServerRPCPlugin() override = default;

    void Shutdown() override {}
    void Destroy() override;
    bool IsServerPlugin() override { return true; }
    const char* GetClientName() override;
    const char* GetProductName() override;
    const char* GetClientVersion() override;
    const char* GetStartPath() override;
    bool IsEnabled() override { return true; }
    bool GetHostGeneration(const Corvane::RemoteAPI::ClientHello*) override { return false; }
    bool Init(IPrismhostRPCAPI* api, const Corvane::RemoteAPI::ClientHello* hello) override;
    bool OnMessage(uint32_t type, const void* payload, uint32_t length) override;
    void OnRenderNotify(int, const RenderProgress*) override {}
    bool SendMessage(uint32_t type, const void* data, uint32_t length) override;
    bool SendSaveScene(const char* text) override;
    bool SendLoadScene(const char* text) override;

    bool SendFStop(float aperture);
    bool SendFocusPoint(float x, float y);
    bool SendExposureRegion(float x, float y);
    bool SendFocusSplit(bool linked);
    bool IsDetached() const override { return _detached.load(); }
    // The folder textures must lie in; empty when it could not be made.
    const std::string& GetTextureFolder() const { return _textureFolder; }

    // The types that still pass while the scene is locked.
    static bool PassesWhileDetached(uint32_t type);

private:
    bool SendText(uint32_t type, const char* text);
    bool RunSceneParser(uint32_t type, const void* payload, uint32_t length);

    // Written by the window's senders and read by the dispatcher on another thread.
    std::atomic<bool> _detached{false};
    IPrismhostRPCAPI* _api = nullptr;
    IPrismhost* _server = nullptr;
    IPrismhostAppUIPlugin* _appUI = nullptr;
    Corvane::RemoteAPI::ClientHello _hello;
    std::once_flag _versionOnce;
    std::string _version;
    std::string _textureFolder;
    bool _defaultTextureFolder = false;
};

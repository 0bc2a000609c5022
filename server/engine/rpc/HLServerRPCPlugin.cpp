/*
 * Receives numbered client messages with raw payloads and turns them into engine events, renderer
 * calls or window commands, and sends the window's own messages back through the API object. Init
 * must succeed first: it supplies the API, server, window and client greeting that the other
 * methods use. OnMessage filters by the lock flag, gives scene messages to the parsers and posts
 * the events they return, then handles the remaining types in a switch. SendMessage sets that flag
 * as lock and unlock messages go out, so the sending side steers what the receiving side drops.
 */
#include "server/engine/rpc/HLServerRPCPlugin.h"

#include "core/IMgrConsole.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostAppUIPlugin.h"
#include "server/engine/IPrismhostRPCAPI.h"
#include "server/engine/events/Events.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/rpc/SceneMessageParsers.h"
#include "server/shared/RemoteMessages.h"
#include "server/shared/TextureFolder.h"

#include <cstring>

namespace RA = Corvane::RemoteAPI;

namespace {

// Parses a scene message; the texture file it names becomes the server's, whether or not the
// message is then applied, so that the file goes at the server's end if nothing reads it.
SceneMessages::ParseOutcome ParseAndOwn(IPrismhost* server, const std::string& textureFolder, uint32_t type,
                                        const void* payload, uint32_t length)
{
    SceneMessages::ParseContext context;
    context.textureFolder = textureFolder;
    SceneMessages::ParseOutcome outcome = SceneMessages::Parse(type, payload, length, context);
    if (!outcome.textureFile.empty() && server)
        server->OwnTextureFile(textureFolder, outcome.textureFile);
    return outcome;
}

}

// The flag is worked out from the member, not from the parameter, which has been moved from by
// then. This relies on _textureFolder being declared before _defaultTextureFolder, since members
// are initialised in declaration order.
HLServerRPCPlugin::HLServerRPCPlugin(std::string textureFolder)
    : _textureFolder(std::move(textureFolder)), _defaultTextureFolder(_textureFolder.empty())
{
}

void HLServerRPCPlugin::Destroy()
{
    // The object must have been made with new, and nothing may touch it after this call.
    delete this;
}

const char* HLServerRPCPlugin::GetClientName()
{
    return _hello.clientName;
}

const char* HLServerRPCPlugin::GetProductName()
{
    return _hello.productName;
}

const char* HLServerRPCPlugin::GetClientVersion()
{
    // The text is built once, on the first call, so the returned pointer stays valid for the
    // plug-in's life. Call it only after Init: a text built earlier would be kept. Versions 3, 1
    // and 20 give "3.1.20".
    std::call_once(_versionOnce, [this] {
        _version = std::to_string(_hello.versionMajor) + "." + std::to_string(_hello.versionMinor) + "." +
                   std::to_string(_hello.versionBuild);
    });
    return _version.c_str();
}

const char* HLServerRPCPlugin::GetStartPath()
{
    return "/hexloft/glintview/start";
}

bool HLServerRPCPlugin::Init(IPrismhostRPCAPI* api, const RA::ClientHello* hello)
{
    if (!api || !hello)
        return false;
    // A new connection starts unlocked, whatever lock state an earlier one left behind.
    _detached = false;
    _api = api;
    _server = api->GetServer();
    if (!_server)
        return false;
    _appUI = _server->GetAppUIPlugin();
    // The greeting is copied whole, so the getters do not depend on the caller's memory after Init
    // returns.
    std::memcpy(static_cast<void*>(&_hello), hello, sizeof(_hello));
    // The names are read as texts for the rest of the process, whatever the client put there.
    _hello.clientName[sizeof(_hello.clientName) - 1] = 0;
    _hello.productName[sizeof(_hello.productName) - 1] = 0;

    // Only the default folder is prepared here; one given to the constructor is used as it stands.
    // A failure is logged and leaves the path empty, but Init still succeeds.
    if (_defaultTextureFolder) {
        std::string error;
        _textureFolder = TextureFolder::DefaultPath();
        if (!TextureFolder::Prepare(_textureFolder, error)) {
            if (Corvane::IMgrConsole* console = _server->GetMgrConsole())
                console->Error("No texture folder, materials are used without their textures: %s\n", error.c_str());
            _textureFolder.clear();
        }
    }
    return true;
}

bool HLServerRPCPlugin::PassesWhileDetached(uint32_t type)
{
    // These types reach window commands in OnMessage, not the scene. Type 30 has to be among them,
    // because it carries the client's request to toggle the lock itself. The aperture steps, 31
    // and 32, are held back.
    switch (type) {
    case 25: case 27: case 29: case 30: case 33: case 34:
        return true;
    default:
        return false;
    }
}

bool HLServerRPCPlugin::RunSceneParser(uint32_t type, const void* payload, uint32_t length)
{
    SceneMessages::ParseOutcome outcome = ParseAndOwn(_server, _textureFolder, type, payload, length);
    if (Corvane::IMgrConsole* console = _server ? _server->GetMgrConsole() : nullptr) {
        // The log is written before the outcome is judged, so a refused message still shows its
        // reason. Each text goes through "%s" because client names in it may contain percent
        // signs.
        for (const SceneMessages::LogLine& line : outcome.log) {
            switch (line.level) {
            case SceneMessages::LogLevel::Error: console->Error("%s", line.text.c_str()); break;
            case SceneMessages::LogLevel::Warning: console->Warning("%s", line.text.c_str()); break;
            case SceneMessages::LogLevel::Debug: console->Debug("%s", line.text.c_str()); break;
            }
        }
    }
    if (!outcome.accepted)
        return false;
    // Session parameters go straight to the window instead of through the event queue. Without a
    // window they are dropped and the message still counts as handled.
    if (outcome.session) {
        if (_appUI)
            _appUI->OnBeginRenderSession(*outcome.session);
        return true;
    }
    // Events are posted in the parser's order, and release() gives up ownership of each one. A
    // camera message, for example, posts its position before its image plane.
    for (std::unique_ptr<IEvent>& event : outcome.events)
        PostServerEvent(_server, event.release());
    return true;
}

bool HLServerRPCPlugin::OnMessage(uint32_t type, const void* payload, uint32_t length)
{
    // A dropped message reports true, as if handled, so the client sees no refusal. The sync
    // messages 2 and 3 are dropped too.
    if (_detached.load() && !PassesWhileDetached(type)) {
        // The texture a dropped material names stays for the resync after the unlock to read; the
        // server owns it all the same, so that it goes at the end if nothing reads it.
        if ((type == uint32_t(RA::RemoteMessageType::NewMaterial) ||
             type == uint32_t(RA::RemoteMessageType::UpdateMaterial)) &&
            payload && _server)
            ParseAndOwn(_server, _textureFolder, type, payload, length);
        return true;
    }
    // A missing payload counts as empty whatever length came with it, so the size checks below
    // refuse it instead of reading through null.
    if (!payload)
        length = 0;
    if (SceneMessages::IsSceneMessage(type))
        return RunSceneParser(type, payload, length);

    auto refuseLength = [&](const char* expected) {
        if (Corvane::IMgrConsole* console = _server ? _server->GetMgrConsole() : nullptr)
            console->Error("Message %u refused: %u bytes, %s expected\n", type, length, expected);
        return false;
    };
    IPrismhostAppUIPlugin* ui = _appUI;
    switch (type) {
    case 2:
        // The renderer is stopped directly, before the begin event is posted; type 3 posts the
        // event that resumes it.
        if (_server)
            _server->StopRenderer();
        PostServerEvent(_server, new EventSyncBegin);
        if (ui)
            ui->SyncBegin();
        return true;
    case 3:
        // The end event goes ahead of the resume event, and a frame is requested only after both.
        // The window's SyncEnd is not called here but on type 22 or 23.
        PostServerEvent(_server, new EventSyncEnd);
        PostServerEvent(_server, new EventResumeRenderer);
        if (_server)
            _server->RenderFrame(true);
        return true;
    case 18:
        // The size is checked before the window, so a wrong length is refused even when there is
        // no window.
        if (length != RA::kSaveDataSize)
            return refuseLength("24");
        if (ui)
            ui->SetCameraState(payload, length);
        return true;
    case 22:
    case 23:
        if (ui)
            ui->SyncEnd();
        return true;
    case 24: if (ui) ui->ShowSyncLost(); return true;
    case 25: if (ui) ui->TakePicture(); return true;
    case 27: if (ui) ui->ShowNotificationsDialog(); return true;
    case 29: if (ui) ui->TogglePin(); return true;
    case 30: if (ui) ui->ToggleSceneLock(); return true;
    case 31: if (ui) ui->ApertureStepUp(); return true;
    case 32: if (ui) ui->ApertureStepDown(); return true;
    case 33: if (ui) ui->ShowWindow(); return true;
    case 34: if (ui) ui->ShowAboutDialog(); return true;
    case 35: if (ui) ui->StartTutorial(); return true;
    case 36: if (ui) ui->ResetSettings(); return true;
    case 37: {
        uint32_t words[2] = {};
        if (!RA::ReadWords(payload, length, words, 2))
            return refuseLength("8");
        // The words arrive unsigned and are reinterpreted as signed: 0xFFFFFFFF becomes -1. No
        // range is enforced here.
        if (ui)
            ui->SetHostViewSize(int32_t(words[0]), int32_t(words[1]));
        return true;
    }
    case 38: {
        uint32_t percent = 0;
        if (!RA::ReadWords(payload, length, &percent, 1))
            return refuseLength("4");
        if (ui)
            ui->SetProgressValue(int(percent));
        return true;
    }
    default:
        // 0, 14, 28 and the back channel's own types carry no action.
        return true;
    }
}

bool HLServerRPCPlugin::SendMessage(uint32_t type, const void* data, uint32_t length)
{
    if (!_api)
        return false;
    // The flag changes before the message leaves, so scene messages arriving during the send
    // already meet the new state. It keeps that state whatever the send returns.
    if (type == uint32_t(RA::RemoteMessageType::SceneLocked))
        _detached = true;
    else if (type == uint32_t(RA::RemoteMessageType::SceneUnlocked))
        _detached = false;
    return _api->SendMessage(type, data, length);
}

bool HLServerRPCPlugin::SendText(uint32_t type, const char* text)
{
    if (!_api)
        return false;
    // The whole zero-filled field is sent whatever the text's length: "abc" travels as three
    // characters and 509 zeros, and a null text as zeros alone.
    char buffer[RA::kSceneTextSize] = {};
    // The first 512 characters; a longer text fills the field without a terminating zero.
    if (text)
        std::memcpy(buffer, text, ::strnlen(text, sizeof(buffer)));
    return _api->SendMessage(type, buffer, sizeof(buffer));
}

bool HLServerRPCPlugin::SendSaveScene(const char* text)
{
    return SendText(uint32_t(RA::RemoteMessageType::SaveScene), text);
}

bool HLServerRPCPlugin::SendLoadScene(const char* text)
{
    return SendText(uint32_t(RA::RemoteMessageType::LoadScene), text);
}

bool HLServerRPCPlugin::SendFStop(float aperture)
{
    if (!_api)
        return false;
    // The aperture travels as a one-float payload, without a range check.
    const RA::Payload payload = RA::WriteFloats({aperture});
    return _api->SendMessage(uint32_t(RA::RemoteMessageType::FocusBlur), payload.data(), uint32_t(payload.size()));
}

bool HLServerRPCPlugin::SendFocusPoint(float x, float y)
{
    if (!_api)
        return false;
    const RA::Payload payload = RA::WriteFloats({x, y});
    return _api->SendMessage(uint32_t(RA::RemoteMessageType::FocusPoint), payload.data(), uint32_t(payload.size()));
}

bool HLServerRPCPlugin::SendExposureRegion(float x, float y)
{
    if (!_api)
        return false;
    const RA::Payload payload = RA::WriteFloats({x, y});
    return _api->SendMessage(uint32_t(RA::RemoteMessageType::ExposurePoint), payload.data(),
                             uint32_t(payload.size()));
}

bool HLServerRPCPlugin::SendFocusSplit(bool linked)
{
    if (!_api)
        return false;
    const RA::Payload payload = RA::WriteFlag(linked);
    return _api->SendMessage(uint32_t(RA::RemoteMessageType::FocusLinked), payload.data(), uint32_t(payload.size()));
}

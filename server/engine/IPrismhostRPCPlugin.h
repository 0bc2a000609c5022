#pragma once

#include "server/engine/IPrismhostPlugin.h"

#include <cstdint>

class IPrismhostRPCAPI;
struct RenderProgress;

namespace Corvane::RemoteAPI {
struct ClientHello;
}

// The RPC plug-in: it parses the client's messages into scene events and window commands and is
// the server's only sender on the back channel. It keeps a copy of the client's hello.
class IPrismhostRPCPlugin : public IPrismhostPlugin
{
public:
    // The hello's client name.
    virtual const char* GetClientName() = 0;
    // The hello's product name.
    virtual const char* GetProductName() = 0;
    // The hello's three version numbers joined by "." ("1.2.24"), the same text for the process.
    virtual const char* GetClientVersion() = 0;
    // The statistics document path of a host session.
    virtual const char* GetStartPath() = 0;
    virtual bool GetHostGeneration(const Corvane::RemoteAPI::ClientHello* hello) = 0;
    // False when either argument is null.
    virtual bool Init(IPrismhostRPCAPI* api, const Corvane::RemoteAPI::ClientHello* hello) = 0;
    // The payload is valid only during the call; called on the dispatching thread.
    virtual bool OnMessage(uint32_t type, const void* payload, uint32_t length) = 0;
    virtual void OnRenderNotify(int code, const RenderProgress* progress) = 0;
    virtual bool SendMessage(uint32_t type, const void* data, uint32_t length) = 0;
    virtual bool SendSaveScene(const char* text) = 0;
    virtual bool SendLoadScene(const char* text) = 0;
    // Whether the scene is locked: set by sending 39 and cleared by 40 or a new client; the
    // window reads it on the GUI thread while the dispatcher reads it on its own.
    virtual bool IsDetached() const { return false; }
};

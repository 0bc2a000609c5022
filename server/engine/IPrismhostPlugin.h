#pragma once

// What every plug-in of the server answers. The server gives a plug-in back with Destroy.
class IPrismhostPlugin
{
public:
    virtual ~IPrismhostPlugin() = default;
    virtual void Shutdown() {}
    virtual void Destroy() = 0;
    // True only for the RPC plug-in; the app-UI plug-in asks before it keeps a plug-in as its server.
    virtual bool IsServerPlugin() { return false; }
    virtual bool IsEnabled() { return true; }
};

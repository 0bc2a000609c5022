#pragma once

#include <string>

class IPrismhost;
class IPrismhostSettings;

namespace TalStats {

class TalEvent;

// How the rest of the render server reaches its statistics worker.
class PhStats
{
public:
    virtual ~PhStats() = default;
    // Once, at start-up: the server, the user's settings store and the default document path.
    virtual bool Init(IPrismhost* server, IPrismhostSettings* settings, const char* documentPath) = 0;
    // The user's opt-in.
    virtual bool IsCollectingAllowed() = 0;
    // Takes the event over whatever the answer.
    virtual bool PostEvent(TalEvent* event, bool synchronous) = 0;
    virtual bool IsNewerVersionAvailable() = 0;
    virtual std::string BuildLinkQuery(const char* prefix) = 0;
    virtual std::string GetSiteURL(const char* path, bool withLinkQuery) = 0;
};

}

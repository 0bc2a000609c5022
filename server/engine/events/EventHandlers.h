#pragma once

#include "server/engine/events/IEvent.h"

#include <memory>
#include <vector>

class IMgrEvents;
class IPrismhost;
class IPrismhostTranslatorPlugin;

// One handler per event name, registered with the event manager in the order the session start
// expects: the resume and save handlers reach the server, all others the translator. The handlers
// are appended to `keep`, which owns them; the manager does not. False when a registration fails.
bool RegisterEventHandlers(IMgrEvents* events, IPrismhost* server, IPrismhostTranslatorPlugin* translator,
                           std::vector<std::unique_ptr<IEventHandler>>& keep);

#pragma once

// What both user interfaces (the window and the one without) do alike when a host's render session
// starts and when a picture is named; each adds its own steps around these.

#include "server/engine/RenderSessionParams.h"

#include <functional>
#include <string>

class HLSettings;
class IPrismhost;

namespace Corvane {
class IMgrConsole;
}

namespace SessionStartup {

// The host's session at the size the user last had (the stored window size, whatever the host
// asks for); unchanged without a store.
RenderSessionParams AtStoredSize(const RenderSessionParams& params, HLSettings* settings);

// With an RPC plug-in the dispatch pauses and `post` queues the start-up for the main thread's
// event loop (messages that arrive meanwhile wait for it); without one (a played-back session)
// `runNow` runs it at once on the calling thread.
void Schedule(IPrismhost* server, bool viaRPC, const std::function<void()>& runNow,
              const std::function<void()>& post);

// The start-up's steps in their order: rendering, the user interface's own steps before the session
// (its window), the session, its steps after it, then full dispatch with an RPC plug-in. False at
// the first step that fails (rendering with its console error; the others report their own); the
// caller then ends the program with code 1 rather than leaving the dispatch paused.
bool Run(IPrismhost* server, bool viaRPC, const RenderSessionParams& params,
         const std::function<bool()>& beforeSession, const std::function<bool()>& afterSession);

// The stored picture counter held to its range: pictures count from 1 ("GLV_0001"), and a store
// edited by hand may hold less, which would name pictures "GLV_-005". A count below 1 is stored as 1
// with one warning; nothing is written for a count in range or never stored.
void HoldStoredPictureCount(HLSettings& settings, Corvane::IMgrConsole* console);

// Where the next picture goes: directory (with a trailing "/") + prefix + the stored counter in
// four digits + extension, the counter advanced past every name already taken.
std::string NextFreePicturePath(HLSettings& settings);

// The image library's format code for a picture extension (case ignored): .png 1, .jpg/.jpeg 2,
// .exr 0, else -1.
int PictureTypeFromExtension(const std::string& extension);

}

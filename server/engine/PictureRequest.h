#pragma once

#include "core/IMgrConsole.h"
#include "server/engine/IMgrEvents.h"
#include "server/engine/RenderProgress.h"

#include <cstdint>
#include <mutex>

// A picture the host asks for (TakePicture) before its scene has a finished pass would show nothing
// of it: the request waits for the scene's first finished pass instead. Likewise a picture asked for
// after a change of the scene: the frame buffer still holds the passes from before it (or the first
// fractional passes of the frame it restarted) until the render thread has applied the change and
// finished a full pass, so the request waits for that pass. Each user interface keeps one. The
// requests come on the dispatching thread and the passes on the render thread, hence the lock.
class PictureRequest
{
public:
    // True: a pass that shows the scene as asked has finished, take the picture now. False: it
    // waits. `events`: the server's scene-event queue (or null), which counts the image changes
    // posted before the request and those a pass shows.
    bool Ask(IMgrEvents* events)
    {
        const uint64_t changes = events ? events->GetImageChangesPosted() : 0;
        std::lock_guard<std::mutex> guard(_lock);
        _changesWanted = changes;
        const bool now = _passFinished && _changesShown >= _changesWanted;
        _waiting = !now;
        return now;
    }

    // A pass finished (the record of a post-pass notification, or null): true when it was a full
    // pass of the main picture (fractional passes count below 0, sub-renders are no pass of it)
    // and a picture waited for it, to be taken now. On the render thread, whose pre-pass alone
    // takes image changes off the queue: the count taken now is the count this pass shows.
    bool OnPass(const RenderProgress* progress, IMgrEvents* events)
    {
        if (!progress || progress->pass < 0 || progress->subRender >= 0)
            return false;
        return OnPassFinished(events ? events->GetImageChangesTaken() : 0);
    }

    // A new scene is on its way (a sync began): the passes so far show the old one.
    void OnNewScene()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _passFinished = false;
    }

    // The render session ends (a new one begins, or the client left): a picture that still waited
    // is not taken, and the console (when there is one) says so.
    void DropWaiting(Corvane::IMgrConsole* console)
    {
        if (OnSessionEnd() && console)
            console->Warning("The picture asked for was not taken: its render session ended before a pass "
                             "finished\n");
    }

private:
    // A full pass has finished: true when a picture waited for it, to be taken now.
    bool OnPassFinished(uint64_t changesShown)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _passFinished = true;
        _changesShown = changesShown;
        const bool take = _waiting && _changesShown >= _changesWanted;
        if (take)
            _waiting = false;
        return take;
    }

    // The render session ends (a new one begins, or the client left): true when a picture still
    // waited.
    bool OnSessionEnd()
    {
        std::lock_guard<std::mutex> guard(_lock);
        const bool waited = _waiting;
        _waiting = false;
        _passFinished = false;
        return waited;
    }

    std::mutex _lock;
    bool _passFinished = false;
    bool _waiting = false;
    uint64_t _changesShown = 0;
    uint64_t _changesWanted = 0;
};

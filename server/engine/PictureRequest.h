#pragma once

#include "core/IMgrConsole.h"
#include "server/engine/RenderProgress.h"

#include <mutex>

// A picture the host asks for (TakePicture) before its scene has a finished pass would show nothing
// of it: the request waits for the scene's first finished pass instead. Each user interface keeps
// one. The requests come on the dispatching thread and the passes on the render thread, hence the
// lock.
class PictureRequest
{
public:
    // True: a pass of the scene has finished, take the picture now. False: it waits.
    bool Ask()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _waiting = !_passFinished;
        return _passFinished;
    }

    // A pass finished (the record of a post-pass notification, or null): true when it was a full
    // pass of the main picture (fractional passes count below 0, sub-renders are no pass of it)
    // and a picture waited for it, to be taken now.
    bool OnPass(const RenderProgress* progress)
    {
        return progress && progress->pass >= 0 && progress->subRender < 0 && OnPassFinished();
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
    bool OnPassFinished()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _passFinished = true;
        const bool waited = _waiting;
        _waiting = false;
        return waited;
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
};

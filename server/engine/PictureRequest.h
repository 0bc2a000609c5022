#pragma once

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

    // A full pass has finished: true when a picture waited for it, to be taken now.
    bool OnPassFinished()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _passFinished = true;
        const bool waited = _waiting;
        _waiting = false;
        return waited;
    }

    // A new scene is on its way (a sync began): the passes so far show the old one.
    void OnNewScene()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _passFinished = false;
    }

    // The render session ends (a new one begins, or the client left): true when a picture still
    // waited; it is not taken, and the caller says so.
    bool OnSessionEnd()
    {
        std::lock_guard<std::mutex> guard(_lock);
        const bool waited = _waiting;
        _waiting = false;
        _passFinished = false;
        return waited;
    }

private:
    std::mutex _lock;
    bool _passFinished = false;
    bool _waiting = false;
};

#pragma once

namespace Corvane {

class IBeamkitContext;

// For a scope, the runtime context of `context` is the calling thread's current one; after it, the
// one current before is again. The wrapper's objects name handles of their own context, and the
// render library calls some of them (a resize, a filter change, a clear) from threads that have
// another context current, or none: the calls must reach the objects' context, and leave the
// thread's as it was.
class ScopedBeamkitContext
{
public:
    explicit ScopedBeamkitContext(IBeamkitContext* context);
    // The same for a runtime context named by its handle (null: the thread's stays current).
    // Objects that may outlive their context object keep the handle rather than the object.
    explicit ScopedBeamkitContext(void* runtimeContext);
    ~ScopedBeamkitContext();
    // The wanted runtime context is gone (destroyed): it could not be made current, and a call
    // meant for it would reach whatever context the thread has.
    bool Lost() const { return _lost; }
    ScopedBeamkitContext(const ScopedBeamkitContext&) = delete;
    ScopedBeamkitContext& operator=(const ScopedBeamkitContext&) = delete;

private:
    void* _previous = nullptr;
    bool _switched = false;
    bool _lost = false;
};

// The runtime context a wrapper context speaks to; null for none or a context of another kind.
void* RuntimeContextOf(IBeamkitContext* context);

}

#pragma once

// Every C entry point runs its body through Call: it finds the calling thread's current context
// (no context: the call does nothing and returns the fallback), holds the context's lock, and
// turns an exhausted allocation into BK_OUT_OF_MEMORY, so no C++ exception crosses the C boundary.

#include "api/Context.h"

#include <new>
#include <type_traits>

namespace beamkit::api {

// kEvenDestroyed: the body also runs on a context another thread destroyed while this thread
// still has it current (the error register and the frame call still answer then).
template <bool kEvenDestroyed = false, class R, class F>
R Call(const char* name, R fallback, F&& body)
{
    // Holding a reference keeps the context alive even if user code called from inside the body
    // (the notification callback) destroys it.
    std::shared_ptr<Context> keep = Context::CurrentShared();
    Context* context = keep.get();
    if (!context)
        return fallback;
    std::lock_guard lock(context->mutex);
    if (context->destroyed && !kEvenDestroyed)
        return fallback;
    const char* outer = context->call;
    context->call = name;
    R result = fallback;
    try {
        result = body(*context);
    } catch (const std::bad_alloc&) {
        context->Raise(BK_OUT_OF_MEMORY, "out of memory");
        result = fallback;
    } catch (...) {
        context->Raise(BK_INVALID_OPERATION, "internal failure");
        result = fallback;
    }
    context->call = outer;
    return result;
}

template <bool kEvenDestroyed = false, class F>
void Call(const char* name, F&& body)
{
    Call<kEvenDestroyed>(name, 0, [&](Context& context) {
        body(context);
        return 0;
    });
}

}

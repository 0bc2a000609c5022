// Contexts, the error register and state queries.

#include "api/ApiCall.h"
#include "api/TestHooks.h"

namespace {

using beamkit::api::Call;
using beamkit::api::Context;

// Manages contexts and answers queries about errors, strings, limits and frame statistics. The
// Beamkit functions go straight to Context, while the bk functions run through Call and so need a
// context current on the calling thread; without one the getters leave their destination
// untouched. Each numeric getter settles the name first and the pointer second, so an unknown name
// is the error raised even when the pointer is null too, and nothing is written on either error.
constexpr const char* kVersion = "1.4.0";
constexpr const char* kProfile = "CPU";

// Serves both bkGetIntegerv and bkGetLongv, so the two accept the same names. For an unknown name
// it returns false, leaves out alone and lets the caller raise.
bool IntegerState(Context& c, BKenum pname, BKint64& out)
{
    switch (pname) {
    // This limit and the next are the ones bkFrameParameter1i checks against, so a value read here
    // is accepted there.
    case BK_MAX_RAY_DEPTH: out = beamkit::api::kMaxRayDepth; return true;
    case BK_MAX_FILTER_TABLE_SIZE: out = beamkit::api::MaxFilterTableSize(beamkit::api::kMaxFilterTableSize); return true;
    case BK_STAT_FRAMES_RENDERED: out = c.stats.framesRendered; return true;
    case BK_STAT_RAYS_TRACED: out = c.stats.raysTraced; return true;
    case BK_STAT_PRIMARY_RAYS: out = c.stats.primaryRays; return true;
    case BK_STAT_SHADOW_RAYS: out = c.stats.shadowRays; return true;
    case BK_STAT_RAYS_DROPPED: out = c.stats.raysDropped; return true;
    default: return false;
    }
}

}

extern "C" {

BKcontext BeamkitCreateContext(const BKint64* attributes, BKnotificationCallback callback, void* user)
{
    // The caller gets a bare pointer with no share in ownership; BeamkitDestroyContext is what
    // ends the context.
    return Context::Create(attributes, callback, user).get();
}

BKint BeamkitDestroyContext(BKcontext context)
{
    return Context::Destroy(context) ? 1 : 0;
}

BKint BeamkitSetCurrentContext(BKcontext context)
{
    return Context::MakeCurrent(context) ? 1 : 0;
}

BKcontext BeamkitGetCurrentContext(void)
{
    return Context::Current();
}

void BeamkitStopContext(BKcontext context)
{
    // Does not go through Call: bkRenderFrame holds the context's mutex for the whole frame, so a
    // stop from another thread that waited for it there would come too late.
    Context::Stop(context);
}

BKint BeamkitGetHardwareAcceleratorCount(void)
{
    return 0;
}

// Taking the error also resets the register, which is how bkRenderFrame starts clean. With no
// current context the answer is BK_NO_ERROR.
BKenum bkGetError(void)
{
    // A frame cut short because another thread destroyed the context still reports so.
    return Call<true>("bkGetError", BKenum{BK_NO_ERROR}, [](Context& c) { return c.TakeError(); });
}

const BKchar* bkGetString(BKenum name)
{
    return Call("bkGetString", static_cast<const BKchar*>(nullptr), [&](Context& c) -> const BKchar* {
        switch (name) {
        case BK_VERSION: return beamkit::api::VersionString(kVersion);
        case BK_PROFILE: return kProfile;
        default: c.Raise(BK_INVALID_ENUM, "unknown string name"); return nullptr;
        }
    });
}

void bkGetIntegerv(BKenum pname, BKint* data)
{
    Call("bkGetIntegerv", [&](Context& c) {
        BKint64 value = 0;
        // Read at 64 bits, then narrowed to BKint; bkGetLongv gives large counters whole.
        if (!IntegerState(c, pname, value))
            return c.Raise(BK_INVALID_ENUM, "unknown parameter");
        if (!data)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        *data = static_cast<BKint>(value);
    });
}

void bkGetLongv(BKenum pname, BKint64* data)
{
    Call("bkGetLongv", [&](Context& c) {
        BKint64 value = 0;
        if (!IntegerState(c, pname, value))
            return c.Raise(BK_INVALID_ENUM, "unknown parameter");
        if (!data)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        *data = value;
    });
}

void bkGetFloatv(BKenum pname, BKfloat* data)
{
    Call("bkGetFloatv", [&](Context& c) {
        if (pname != BK_STAT_SAMPLES_PER_PIXEL)
            return c.Raise(BK_INVALID_ENUM, "unknown parameter");
        if (!data)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        *data = c.stats.samplesPerPixel;
    });
}

void bkGetDoublev(BKenum pname, BKdouble* data)
{
    Call("bkGetDoublev", [&](Context& c) {
        double value = 0.0;
        // bkRenderFrame updates the two times only for a frame that ran to its end. After frames
        // of 10 ms and 30 ms and then a stopped one, the last is 30 and the total has grown by 40.
        switch (pname) {
        case BK_STAT_LAST_FRAME_MS: value = c.stats.lastFrameMs; break;
        case BK_STAT_TOTAL_FRAME_MS: value = c.stats.totalFrameMs; break;
        case BK_STAT_RAYS_PER_SECOND: value = c.stats.raysPerSecond; break;
        default: return c.Raise(BK_INVALID_ENUM, "unknown parameter");
        }
        if (!data)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        *data = value;
    });
}

void bkGetBooleanv(BKenum pname, BKboolean* data)
{
    Call("bkGetBooleanv", [&](Context& c) {
        BKboolean value = BK_FALSE;
        // These answers are constants, not context state, yet they still need a current context
        // because the body runs inside Call.
        switch (pname) {
        case BK_HARDWARE_ACCELERATED: value = BK_FALSE; break;
        case BK_DIFFERENTIALS_ENABLED: value = BK_FALSE; break;
        case BK_FILTERED_ACCUMULATES_ENABLED: value = BK_TRUE; break;
        default: return c.Raise(BK_INVALID_ENUM, "unknown parameter");
        }
        if (!data)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        *data = value;
    });
}

}

#pragma once

// One runtime context: every object it made, its bindings, its frame state and its error
// register. All API state lives in plain structures here so that frame execution can read it.

#include "api/Buffer.h"
#include "api/Framebuffer.h"
#include "api/Object.h"
#include "api/Primitive.h"
#include "api/Program.h"
#include "api/Shader.h"
#include "api/Texture.h"
#include "api/TestHooks.h"
#include "beamkit/bk.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace beamkit::rt {
class Renderer;
}

namespace beamkit::api {

constexpr BKint kMaxRayDepth = 32;
constexpr BKint kDefaultRayDepthLimit = 8;
constexpr BKint kMaxFilterTableSize = 64;
constexpr BKint kMaxTextureSize = 16384;
constexpr BKint kMaxAttributeLocation = 4095;
// Attribute lists longer than this are taken as missing their terminator.
constexpr int kMaxContextAttributes = 256;
// Far more objects or primitives than any scene has; a larger request is refused as out of
// memory instead of exhausting the host.
constexpr std::size_t kMaxObjects = std::size_t{1} << 24;

// A clear recorded for the next frame (BK_CLEAR_WITH_FRAME).
struct PendingClear
{
    Texture* texture = nullptr;
    float rgba[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    BKint stride = 1;
    BKint offset[2] = {0, 0};
};

struct FrameState
{
    BKint viewport[4] = {0, 0, 0, 0};
    float clearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    BKint rayDepthLimit = kDefaultRayDepthLimit;
    float filterRadius = 1.0f;
    BKint filterTableSize = 1;
    // filterTableSize² weights, one quadrant of the kernel: entry [i * n + j] is the weight at
    // offset (j, i) * radius / n from the pixel centre.
    std::vector<float> filterTable{1.0f};
    // The pixels the frame program runs for (BK_PIXEL_STRIDE, BK_PIXEL_OFFSET_X/Y, BK_PIXEL_MASK).
    BKint pixelStride = 1;
    BKint pixelOffset[2] = {0, 0};
    const Texture* pixelMask = nullptr;
    // BK_CLEAR_WITH_FRAME, and the clears it recorded for the next frame, in call order.
    bool clearWithFrame = false;
    std::vector<PendingClear> pendingClears;
};

struct Statistics
{
    double lastFrameMs = 0.0;
    double totalFrameMs = 0.0;
    double raysPerSecond = 0.0;
    std::int64_t raysTraced = 0;
    std::int32_t framesRendered = 0;
    std::int64_t primaryRays = 0;
    std::int64_t shadowRays = 0;
    std::int64_t raysDropped = 0; // emitted but beyond what the tracer can take
    float samplesPerPixel = 0.0f;
};

class Context
{
public:
    Context(BKnotificationCallback callback, void* user);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The calling thread's current context, or null. Stays valid for the thread's next calls
    // even if another thread destroys the context (it is then marked destroyed).
    static Context* Current();
    static std::shared_ptr<Context> CurrentShared();
    static std::shared_ptr<Context> Create(const BKint64* attributes, BKnotificationCallback callback, void* user);
    static bool Destroy(BKcontext handle);
    static bool MakeCurrent(BKcontext handle);
    static void Stop(BKcontext handle);

    // The first error raised stays until read; later ones are dropped. The text says which call
    // failed and why; it goes to the notification callback when a frame starts with it pending.
    void Raise(BKenum code, const std::string& message);
    BKenum TakeError();

    // The object of kind T behind a handle (live or tombstone), or null for anything else.
    template <class T>
    T* Lookup(const void* handle) const
    {
        auto it = handles.find(handle);
        if (it == handles.end() || it->second->kind != T::kKind)
            return nullptr;
        return static_cast<T*>(it->second);
    }

    // Registers a new object; throws std::bad_alloc when memory (or the test hook) refuses.
    template <class T>
    T* Make()
    {
        static_assert(alignof(T) <= alignof(std::max_align_t), "objects come from ObjectMemory()");
        if (ShouldFailAllocation() || objects.size() >= kMaxObjects)
            throw std::bad_alloc();
        auto object = std::make_unique<T>();
        T* raw = object.get();
        // Room first, so that nothing throws once the handle is registered; in steps that double,
        // since a list grown by one at a time copies itself whole at every object made.
        if (objects.size() == objects.capacity())
            objects.reserve(std::max<std::size_t>(64, 2 * objects.capacity()));
        handles.emplace(raw, raw);
        objects.push_back(std::move(object));
        return raw;
    }

    // The binding slot of a buffer target, or null for a target that is not one.
    Buffer** BufferTarget(BKenum target);
    // The bound buffer named by a binding query (BK_ARRAY_BUFFER_BINDING ...), or false when
    // pname is not a binding query.
    bool BufferBinding(BKenum pname, Buffer*& out);
    Primitive& BoundPrimitive() { return *primitives[boundPrimitive]; }
    // The live primitive behind an id, or null for an id never made or deleted.
    Primitive* FindPrimitive(BKprimitive id) { return id < primitives.size() ? primitives[id].get() : nullptr; }
    // Whether an id was ever made (deleted ones included): ids are never handed out twice.
    bool KnownPrimitive(BKprimitive id) const { return id < primitives.size(); }

    // Deletion helpers shared by the delete calls and context teardown.
    void DeleteBuffer(Buffer& buffer);
    void DeleteTexture(Texture& texture);
    void DeleteFramebuffer(Framebuffer& framebuffer);
    void DeleteProgram(Program& program);
    void DetachShader(Program& program, Shader& shader);
    void ReleaseShaderIfUnused(Shader& shader);

    std::recursive_mutex mutex;
    bool destroyed = false;
    const char* call = ""; // the API function being run, for error texts
    BKnotificationCallback callback = nullptr;
    void* user = nullptr;
    std::vector<std::pair<BKint64, BKint64>> attributes; // as given at creation, in order
    // Set by BeamkitStopContext from any thread without the lock; the frame in progress ends with
    // BK_FRAME_STOPPED at its next check, or when none runs, the next frame ends so at its start.
    // The frame that heeds it clears it.
    std::atomic<bool> stopRequested{false};
    // Set for good when another thread destroys the context: every frame from then on stops.
    std::atomic<bool> closing{false};

    BKenum error = BK_NO_ERROR;
    std::string errorText;
    // The pending error went to the notification callback when it was raised (frame-time
    // problems): the next frame clears it without handing it over a second time.
    bool errorNotified = false;
    // What the notification callback last heard each primitive's frame leaves out
    // (BK_GEOMETRY_LEFT_OUT): it hears again only when that changes.
    std::map<std::uint32_t, std::string> leftOutTold;

    std::vector<std::unique_ptr<Object>> objects;
    std::pmr::unordered_map<const void*, Object*> handles{&ObjectMemory()};
    // By id; [0] is the default primitive. A deleted primitive leaves an empty slot: its id stays
    // known (a stale one reports its error) and is never handed out again.
    std::vector<std::unique_ptr<Primitive>> primitives;
    // The ids of the live primitives, ascending: what frames walk, so that neither their set-up
    // nor their per-primitive tables grow with every primitive a long session ever made. Read
    // through LivePrimitives(): a deleted primitive's id stays here until then (or until half the
    // list is such ids), as taking it out at once moves every later id, and a host deleting a
    // forest of instances one at a time from the oldest would move the forest at every deletion.
    std::vector<BKprimitive> livePrimitives{0};
    std::size_t deletedLive = 0; // ids in livePrimitives whose primitives went since
    const std::vector<BKprimitive>& LivePrimitives();
    // Takes the ids of deleted primitives out of livePrimitives.
    void DropDeletedLive();
    // Primitives deleted while a frame runs (from the notification callback it calls during its
    // set-up) are still the frame's: they go when it ends.
    int framesRunning = 0;
    std::vector<std::unique_ptr<Primitive>> deletedDuringFrame;

    Buffer* arrayBuffer = nullptr;
    Buffer* elementArrayBuffer = nullptr;
    Buffer* pixelPackBuffer = nullptr;
    Buffer* pixelUnpackBuffer = nullptr;
    Buffer* uniformBlockBuffer = nullptr;
    Texture* texture2D = nullptr;
    Framebuffer* framebuffer = nullptr;
    BKprimitive boundPrimitive = 0;
    bool clientStorage = false;

    FrameState frame;
    Statistics stats;
    int threads = 0; // rendering workers (BK_CONTEXT_THREADS); 0 = one per hardware thread
    std::shared_ptr<rt::Renderer> renderer; // made at the first frame
    std::uint64_t bufferSerial = 0;
};

// Clears now what BK_CLEAR_WITH_FRAME recorded (ApiFrame.cpp).
void FlushPendingClears(Context& c);

}

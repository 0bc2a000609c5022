#include "api/Context.h"

#include "api/TestHooks.h"

#include <algorithm>

namespace beamkit::api {

std::pmr::memory_resource& ObjectMemory()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return *std::pmr::new_delete_resource();
#else
    // Never destroyed: contexts still registered at exit free their objects into it then.
    static auto* pool = new std::pmr::synchronized_pool_resource;
    return *pool;
#endif
}

namespace {

// Live contexts by handle. A context leaves the registry when destroyed; threads that still have
// it current keep the object alive through their own reference and see it as destroyed.
std::mutex g_registryMutex;
std::unordered_map<const void*, std::shared_ptr<Context>> g_registry;
thread_local std::shared_ptr<Context> t_current;

std::shared_ptr<Context> FindRegistered(BKcontext handle)
{
    std::lock_guard lock(g_registryMutex);
    auto it = g_registry.find(handle);
    return it == g_registry.end() ? nullptr : it->second;
}

}

Context::Context(BKnotificationCallback cb, void* u) : callback(cb), user(u)
{
    primitives.push_back(std::make_unique<Primitive>());
}

Context::~Context() = default;

Context* Context::Current()
{
    return t_current.get();
}

std::shared_ptr<Context> Context::CurrentShared()
{
    return t_current;
}

std::shared_ptr<Context> Context::Create(const BKint64* attributes, BKnotificationCallback callback, void* user)
{
    if (ShouldFailAllocation())
        return nullptr;
    std::shared_ptr<Context> context;
    try {
        context = std::make_shared<Context>(callback, user);
        std::lock_guard lock(g_registryMutex);
        g_registry.emplace(context.get(), context);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Kept for the renderer to read its settings from; keys it does not know are ignored. The walk
    // stops at the terminator or after a sane number of pairs.
    if (attributes) {
        for (int i = 0; i < kMaxContextAttributes && attributes[2 * i] != BK_CONTEXT_ATTRIBUTE_END; ++i) {
            context->attributes.emplace_back(attributes[2 * i], attributes[2 * i + 1]);
            const BKint64 value = attributes[2 * i + 1];
            if (attributes[2 * i] == BK_CONTEXT_THREADS && value >= 0 && value <= 1024)
                context->threads = static_cast<int>(value);
        }
    }
    return context;
}

bool Context::Destroy(BKcontext handle)
{
    std::shared_ptr<Context> context;
    {
        std::lock_guard lock(g_registryMutex);
        auto it = g_registry.find(handle);
        if (it == g_registry.end())
            return false;
        context = it->second;
        g_registry.erase(it);
    }
    // A frame in progress on another thread ends at its next check instead of holding us up, and
    // one that starts before we hold the lock ends at once.
    context->closing = true;
    context->stopRequested = true;
    {
        std::lock_guard lock(context->mutex);
        context->destroyed = true;
        context->arrayBuffer = context->elementArrayBuffer = context->pixelPackBuffer = nullptr;
        context->pixelUnpackBuffer = context->uniformBlockBuffer = nullptr;
        context->texture2D = nullptr;
        context->framebuffer = nullptr;
        context->primitives.clear();
        context->livePrimitives.clear();
        context->deletedLive = 0;
        context->handles.clear();
        context->objects.clear();
    }
    if (t_current == context)
        t_current.reset();
    return true;
}

bool Context::MakeCurrent(BKcontext handle)
{
    if (!handle) {
        t_current.reset();
        return true;
    }
    std::shared_ptr<Context> context = FindRegistered(handle);
    if (!context)
        return false;
    t_current = std::move(context);
    return true;
}

void Context::Stop(BKcontext handle)
{
    if (std::shared_ptr<Context> context = FindRegistered(handle))
        context->stopRequested = true;
}

void Context::Raise(BKenum code, const std::string& message)
{
    if (error != BK_NO_ERROR)
        return;
    error = code;
    errorNotified = false;
    try {
        errorText = std::string(call) + ": " + message;
    } catch (const std::bad_alloc&) {
        errorText.clear();
    }
}

BKenum Context::TakeError()
{
    const BKenum code = error;
    error = BK_NO_ERROR;
    errorText.clear();
    errorNotified = false;
    return code;
}

Buffer** Context::BufferTarget(BKenum target)
{
    switch (target) {
    case BK_ARRAY_BUFFER: return &arrayBuffer;
    case BK_ELEMENT_ARRAY_BUFFER: return &elementArrayBuffer;
    case BK_PIXEL_PACK_BUFFER: return &pixelPackBuffer;
    case BK_PIXEL_UNPACK_BUFFER: return &pixelUnpackBuffer;
    case BK_UNIFORM_BLOCK_BUFFER: return &uniformBlockBuffer;
    default: return nullptr;
    }
}

bool Context::BufferBinding(BKenum pname, Buffer*& out)
{
    switch (pname) {
    case BK_ARRAY_BUFFER_BINDING: out = arrayBuffer; return true;
    case BK_ELEMENT_ARRAY_BUFFER_BINDING: out = elementArrayBuffer; return true;
    case BK_PIXEL_PACK_BUFFER_BINDING: out = pixelPackBuffer; return true;
    case BK_PIXEL_UNPACK_BUFFER_BINDING: out = pixelUnpackBuffer; return true;
    case BK_UNIFORM_BLOCK_BUFFER_BINDING: out = uniformBlockBuffer; return true;
    default: return false;
    }
}

void Context::DeleteBuffer(Buffer& buffer)
{
    if (buffer.deleted)
        return;
    for (Buffer** slot : {&arrayBuffer, &elementArrayBuffer, &pixelPackBuffer, &pixelUnpackBuffer, &uniformBlockBuffer}) {
        if (*slot == &buffer)
            *slot = nullptr;
    }
    buffer.deleted = true;
    buffer.mapped = false;
    buffer.hasData = false;
    buffer.storage.Release();
    ++buffer.version;
}

void Context::DeleteTexture(Texture& texture)
{
    if (texture.deleted)
        return;
    if (texture2D == &texture)
        texture2D = nullptr;
    if (frame.pixelMask == &texture)
        frame.pixelMask = nullptr;
    // A deleted texture leaves every frame buffer it was attached to.
    for (auto& object : objects) {
        if (object->kind != ObjectKind::Framebuffer)
            continue;
        for (Attachment& a : static_cast<Framebuffer&>(*object).attachments) {
            if (a.texture == &texture)
                a.texture = nullptr;
        }
    }
    texture.deleted = true;
    texture.storage.Release();
    texture.client = nullptr;
    texture.mipmaps.clear();
    texture.mipmapStorage.Release();
    texture.width = texture.height = 0;
    texture.format = texture.type = 0;
    ++texture.version;
}

void Context::DeleteFramebuffer(Framebuffer& framebuffer_)
{
    if (framebuffer_.deleted)
        return;
    if (framebuffer == &framebuffer_)
        framebuffer = nullptr;
    framebuffer_.deleted = true;
    framebuffer_.attachments = {};
}

const std::vector<BKprimitive>& Context::LivePrimitives()
{
    if (deletedLive > 0)
        DropDeletedLive();
    return livePrimitives;
}

void Context::DropDeletedLive()
{
    // The default primitive (id 0) is never deleted; an empty slot is a deleted primitive, also
    // one a running frame still holds.
    std::erase_if(livePrimitives, [this](BKprimitive id) { return id != 0 && !primitives[id]; });
    deletedLive = 0;
}

void Context::DeleteProgram(Program& program)
{
    if (program.deleted)
        return;
    while (!program.shaders.empty())
        DetachShader(program, *program.shaders.back());
    program.deleted = true;
    // Primitives that still use the program keep rendering with it; the values kept for it by
    // other primitives are dropped.
    bool inUse = false;
    for (BKprimitive id : LivePrimitives()) {
        Primitive* primitive = primitives[id].get();
        if (primitive->program == &program)
            inUse = true;
        else
            primitive->values.erase(&program);
    }
    if (!inUse) {
        program.executable.reset();
        program.lowered.reset();
        program.ClearLayout();
        program.linked = false;
    }
}

void Context::DetachShader(Program& program, Shader& shader)
{
    auto it = std::find(program.shaders.begin(), program.shaders.end(), &shader);
    if (it == program.shaders.end())
        return;
    program.shaders.erase(it);
    --shader.attachCount;
    ReleaseShaderIfUnused(shader);
}

void Context::ReleaseShaderIfUnused(Shader& shader)
{
    if (!shader.deletePending || shader.attachCount > 0 || shader.deleted)
        return;
    shader.deleted = true;
    shader.source.clear();
    shader.source.shrink_to_fit();
    shader.log.clear();
    shader.log.shrink_to_fit();
    shader.unit.reset();
    shader.compiled = false;
}

}

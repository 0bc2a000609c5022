// Buffer objects: storage, sub-data, mapping and binding queries.

#include "api/ApiCall.h"

#include <cstring>
#include <string>

namespace {

using namespace beamkit::api;

// Creates, binds, fills, maps and deletes buffers in the calling thread's current context. A
// handle is a Buffer pointer cast to BKbuffer, and Lookup turns it back into a Buffer before it is
// bound or deleted. The calls that touch contents name a target, not a handle, so a buffer has to
// be bound there first. The mapped flag ties them together: sub-data and a second map are refused
// while it is set. The version goes up when the contents are replaced, written or unmapped after a
// writable map.
bool ValidUsage(BKenum usage)
{
    switch (usage) {
    case BK_STREAM_DRAW: case BK_STREAM_READ: case BK_STREAM_COPY:
    case BK_STATIC_DRAW: case BK_STATIC_READ: case BK_STATIC_COPY:
    case BK_DYNAMIC_DRAW: case BK_DYNAMIC_READ: case BK_DYNAMIC_COPY:
        return true;
    default:
        return false;
    }
}

// The buffer bound at target; raises and gives null for a bad target or an empty binding.
Buffer* BoundBuffer(Context& c, BKenum target)
{
    // Two levels of null mean two errors: a null slot is a target that does not exist, a null
    // inside the slot is a known target with nothing bound.
    Buffer** slot = c.BufferTarget(target);
    if (!slot)
        return c.Raise(BK_INVALID_ENUM, "unknown buffer target"), nullptr;
    if (!*slot)
        return c.Raise(BK_INVALID_OPERATION, "no buffer is bound to the target"), nullptr;
    return *slot;
}

}

extern "C" {

void bkGenBuffers(BKsizei n, BKbuffer* buffers)
{
    Call("bkGenBuffers", [&](Context& c) {
        if (n < 0)
            return c.Raise(BK_INVALID_VALUE, "negative count");
        if (n > 0 && !buffers)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        // Clears the whole array before the first Make. If an allocation throws on the second of
        // three, Call turns it into BK_OUT_OF_MEMORY and the caller finds one handle and two
        // nulls, not leftover values.
        for (BKsizei i = 0; i < n; ++i)
            buffers[i] = nullptr;
        for (BKsizei i = 0; i < n; ++i) {
            Buffer* b = c.Make<Buffer>();
            // The serial is raised before use and kept in the context, so numbering runs on from
            // one call to the next. bkGetBufferParameterString hands this name out.
            b->name = "buffer " + std::to_string(++c.bufferSerial);
            buffers[i] = reinterpret_cast<BKbuffer>(b);
        }
    });
}

void bkDeleteBuffers(BKsizei n, const BKbuffer* buffers)
{
    Call("bkDeleteBuffers", [&](Context& c) {
        if (n < 0)
            return c.Raise(BK_INVALID_VALUE, "negative count");
        if (n > 0 && !buffers)
            return c.Raise(BK_INVALID_VALUE, "null handle list");
        // One bad handle does not end the loop: with a valid, an unknown and another valid handle,
        // both valid buffers are deleted and the error is raised for the middle one. Null handles
        // are skipped without an error.
        for (BKsizei i = 0; i < n; ++i) {
            if (!buffers[i])
                continue;
            if (Buffer* b = c.Lookup<Buffer>(buffers[i]))
                c.DeleteBuffer(*b);
            else
                c.Raise(BK_INVALID_VALUE, "unknown buffer");
        }
    });
}

void bkBindBuffer(BKenum target, BKbuffer buffer)
{
    Call("bkBindBuffer", [&](Context& c) {
        Buffer** slot = c.BufferTarget(target);
        if (!slot)
            return c.Raise(BK_INVALID_ENUM, "unknown buffer target");
        // A null handle unbinds. The target has been checked by now, so a bad target raises even
        // when unbinding.
        if (!buffer) {
            *slot = nullptr;
            return;
        }
        Buffer* b = c.Lookup<Buffer>(buffer);
        if (!b)
            return c.Raise(BK_INVALID_VALUE, "unknown buffer");
        // Finding the object is not enough: Lookup can still give a buffer already marked deleted,
        // and that one must not be bound again.
        if (b->deleted)
            return c.Raise(BK_INVALID_OPERATION, "buffer was deleted");
        *slot = b;
    });
}

BKbuffer bkGetBuffer(BKenum binding)
{
    return Call("bkGetBuffer", BKbuffer{nullptr}, [&](Context& c) -> BKbuffer {
        Buffer* b = nullptr;
        // A null handle without an error means that nothing is bound; an unknown query also gives
        // null but raises.
        if (!c.BufferBinding(binding, b))
            return c.Raise(BK_INVALID_ENUM, "unknown binding query"), nullptr;
        return reinterpret_cast<BKbuffer>(b);
    });
}

void bkBufferData(BKenum target, BKsizeiptr size, const void* data, BKenum usage)
{
    Call("bkBufferData", [&](Context& c) {
        // BoundBuffer tests the target too. Testing it here first lets a bad target, usage or size
        // be reported ahead of an empty binding.
        if (!c.BufferTarget(target))
            return c.Raise(BK_INVALID_ENUM, "unknown buffer target");
        if (!ValidUsage(usage))
            return c.Raise(BK_INVALID_ENUM, "unknown usage");
        if (size < 0)
            return c.Raise(BK_INVALID_VALUE, "negative size");
        Buffer* b = BoundBuffer(c, target);
        if (!b)
            return;
        // Filled aside, so a failed allocation leaves the buffer's old contents, map and version
        // as they were.
        Storage fresh;
        // Without data the contents read as zeros; with data every byte is copied over at once.
        const bool copies = data && size > 0;
        if (!fresh.Allocate(static_cast<std::size_t>(size),
                            copies ? Storage::Contents::kOverwritten : Storage::Contents::kZeroed))
            return c.Raise(BK_OUT_OF_MEMORY, "cannot allocate " + std::to_string(size) + " bytes");
        if (copies)
            std::memcpy(fresh.Data(), data, static_cast<std::size_t>(size));
        // New storage ends any map of the old one.
        b->mapped = false;
        // The old storage is replaced only after the copy, so data may point into it, for example
        // at what bkMapBuffer returned. That pointer must not be used afterwards.
        b->storage = std::move(fresh);
        // Set for size 0 and for null data as well: it tells that storage was specified, not that
        // there are bytes in it.
        b->hasData = true;
        b->usage = usage;
        ++b->version;
    });
}

void bkBufferSubData(BKenum target, BKintptr offset, BKsizeiptr size, const void* data)
{
    Call("bkBufferSubData", [&](Context& c) {
        Buffer* b = BoundBuffer(c, target);
        if (!b)
            return;
        if (offset < 0 || size < 0)
            return c.Raise(BK_INVALID_VALUE, "negative offset or size");
        // Compares with the room left instead of adding offset and size, which could overflow; the
        // first test keeps the subtraction from wrapping. In a 100-byte buffer, offset 60 takes 40
        // bytes but not 41, and offset 100 takes only size 0.
        if (static_cast<std::size_t>(offset) > b->storage.Size() || static_cast<std::size_t>(size) > b->storage.Size() - static_cast<std::size_t>(offset))
            return c.Raise(BK_INVALID_VALUE, "range outside the buffer");
        if (size > 0 && !data)
            return c.Raise(BK_INVALID_VALUE, "null data");
        if (b->mapped)
            return c.Raise(BK_INVALID_OPERATION, "buffer is mapped");
        // An empty update is valid, even with null data, and leaves the version alone since no
        // byte changed.
        if (size > 0) {
            std::memcpy(b->storage.Data() + offset, data, static_cast<std::size_t>(size));
            ++b->version;
        }
    });
}

void* bkMapBuffer(BKenum target, BKenum access)
{
    return Call("bkMapBuffer", static_cast<void*>(nullptr), [&](Context& c) -> void* {
        if (!c.BufferTarget(target))
            return c.Raise(BK_INVALID_ENUM, "unknown buffer target"), nullptr;
        if (access != BK_READ_ONLY && access != BK_WRITE_ONLY && access != BK_READ_WRITE)
            return c.Raise(BK_INVALID_ENUM, "unknown access"), nullptr;
        Buffer* b = BoundBuffer(c, target);
        if (!b)
            return nullptr;
        if (b->mapped)
            return c.Raise(BK_INVALID_OPERATION, "buffer is mapped already"), nullptr;
        if (b->storage.Empty())
            return c.Raise(BK_INVALID_OPERATION, "buffer has no storage"), nullptr;
        b->mapped = true;
        // The access does not alter the pointer returned; it is kept for bkUnmapBuffer, which
        // decides by it whether the contents count as changed.
        b->mapAccess = access;
        // This is the buffer's own storage, not a copy, so writes land at once while the version
        // moves only at the unmap.
        return b->storage.Data();
    });
}

BKboolean bkUnmapBuffer(BKenum target)
{
    return Call("bkUnmapBuffer", BKboolean{BK_FALSE}, [&](Context& c) -> BKboolean {
        Buffer* b = BoundBuffer(c, target);
        if (!b)
            return BK_FALSE;
        // Also the outcome when bkBufferData ran during the map, as it has already cleared the
        // flag.
        if (!b->mapped)
            return c.Raise(BK_INVALID_OPERATION, "buffer is not mapped"), BK_FALSE;
        b->mapped = false;
        if (b->mapAccess != BK_READ_ONLY)
            ++b->version;
        return BK_TRUE;
    });
}

// The text returned is the buffer's own name string, not a copy, so it must not be used once the
// buffer is gone.
const BKchar* bkGetBufferParameterString(BKenum target, BKenum pname)
{
    return Call("bkGetBufferParameterString", static_cast<const BKchar*>(nullptr), [&](Context& c) -> const BKchar* {
        Buffer** slot = c.BufferTarget(target);
        if (!slot)
            return c.Raise(BK_INVALID_ENUM, "unknown buffer target"), nullptr;
        if (pname != BK_BUFFER_NAME)
            return c.Raise(BK_INVALID_ENUM, "unknown buffer parameter"), nullptr;
        // Asked while reporting a failed bind, so an empty binding is an answer, not an error.
        return *slot ? (*slot)->name.c_str() : nullptr;
    });
}

}

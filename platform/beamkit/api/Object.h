#pragma once

// Every pointer handle (BKbuffer, BKtexture, BKshader, BKprogram, BKframebuffer) is the address of
// an Object of its context. Objects are never freed before their context: a deleted object stays
// as a tombstone (deleted set, heavy data released) so that a stale handle is recognised instead
// of dangling.

#include <cstddef>
#include <memory_resource>

namespace beamkit::api {

// Where objects and their handle entries live: a pool of their own, apart from the blocks of
// buffers, textures and frames. A session of edits makes fresh buffers at every mesh rebuild and
// deletes the last ones, whose markers stay. On the general heap each new object settled in the
// gap a freed buffer block had just left, so the next rebuild's blocks no longer fitted and the
// heap grew by about their size at every rebuild, freed but resident (50 KB a mesh sent again,
// without end). Under the sanitizers objects come from the general heap, where freed ones are
// still caught.
std::pmr::memory_resource& ObjectMemory();

enum class ObjectKind { Buffer, Texture, Shader, Program, Framebuffer };

struct Object
{
    explicit Object(ObjectKind k) : kind(k) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    static void* operator new(std::size_t size) { return ObjectMemory().allocate(size, alignof(std::max_align_t)); }
    static void operator delete(void* p, std::size_t size) noexcept
    {
        ObjectMemory().deallocate(p, size, alignof(std::max_align_t));
    }

    const ObjectKind kind;
    bool deleted = false;
};

}

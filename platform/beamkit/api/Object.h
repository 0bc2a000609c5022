#pragma once

// Every pointer handle (BKbuffer, BKtexture, BKshader, BKprogram, BKframebuffer) is the address of
// an Object of its context. Objects are never freed before their context: a deleted object stays
// as a tombstone (deleted set, heavy data released) so that a stale handle is recognised instead
// of dangling.

namespace beamkit::api {

enum class ObjectKind { Buffer, Texture, Shader, Program, Framebuffer };

struct Object
{
    explicit Object(ObjectKind k) : kind(k) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const ObjectKind kind;
    bool deleted = false;
};

}

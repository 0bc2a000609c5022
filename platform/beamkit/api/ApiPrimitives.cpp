// Primitives: creation, binding, parameters, transform, front face and geometry.

#include "api/ApiCall.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using namespace beamkit::api;

// The location of a per-attribute call: -1 is a silent no-op (the program has no such
// attribute), anything else outside 0..kMaxAttributeLocation is an error.
bool AttributeLocation(Context& c, BKint location, bool& skip)
{
    skip = location == -1;
    if (skip)
        return true;
    if (location < 0 || location > kMaxAttributeLocation)
        return c.Raise(BK_INVALID_VALUE, "attribute location out of range"), false;
    return true;
}

}

extern "C" {

void bkGenPrimitives(BKsizei n, BKprimitive* primitives)
{
    Call("bkGenPrimitives", [&](Context& c) {
        if (n < 0)
            return c.Raise(BK_INVALID_VALUE, "negative count");
        if (n > 0 && !primitives)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        for (BKsizei i = 0; i < n; ++i)
            primitives[i] = 0;
        for (BKsizei i = 0; i < n; ++i) {
            if (c.primitives.size() >= kMaxObjects)
                return c.Raise(BK_OUT_OF_MEMORY, "too many primitives");
            if (ShouldFailAllocation())
                return c.Raise(BK_OUT_OF_MEMORY, "out of memory");
            // Room in both lists first, so that nothing throws once the id is made; the live list
            // grows by doubling, as one slot more each time would copy it whole at every primitive
            // (a host sending a forest of 50,000 instances one at a time).
            if (c.livePrimitives.size() == c.livePrimitives.capacity())
                c.livePrimitives.reserve(2 * c.livePrimitives.size() + 1);
            auto primitive = std::make_unique<Primitive>();
            const auto id = static_cast<BKprimitive>(c.primitives.size());
            c.primitives.push_back(std::move(primitive));
            c.livePrimitives.push_back(id); // the newest id is the highest: the list stays ascending
            primitives[i] = id;
        }
    });
}

void bkDeletePrimitives(BKsizei n, const BKprimitive* primitives)
{
    Call("bkDeletePrimitives", [&](Context& c) {
        if (n < 0)
            return c.Raise(BK_INVALID_VALUE, "negative count");
        if (n > 0 && !primitives)
            return c.Raise(BK_INVALID_VALUE, "null handle list");
        for (BKsizei i = 0; i < n; ++i) {
            const BKprimitive id = primitives[i];
            if (id == 0)
                continue; // the default primitive lives as long as its context
            if (!c.KnownPrimitive(id)) {
                c.Raise(BK_INVALID_VALUE, "unknown primitive");
                continue;
            }
            if (!c.FindPrimitive(id))
                continue; // deleted before
            if (c.boundPrimitive == id)
                c.boundPrimitive = 0;
            // The slot stays, empty, so that the id is never handed out again and a stale one is
            // told apart from one never made; the primitive itself goes with all it held.
            if (c.framesRunning)
                c.deletedDuringFrame.push_back(std::move(c.primitives[id]));
            else
                c.primitives[id].reset();
            // Its id leaves the live list when the list is next read, or once half of it is such ids.
            if (++c.deletedLive > c.livePrimitives.size() / 2)
                c.DropDeletedLive();
        }
    });
}

void bkBindPrimitive(BKenum target, BKprimitive primitive)
{
    Call("bkBindPrimitive", [&](Context& c) {
        if (target != BK_PRIMITIVE)
            return c.Raise(BK_INVALID_ENUM, "unknown primitive target");
        if (!c.KnownPrimitive(primitive))
            return c.Raise(BK_INVALID_VALUE, "unknown primitive");
        if (!c.FindPrimitive(primitive))
            return c.Raise(BK_INVALID_OPERATION, "primitive was deleted");
        c.boundPrimitive = primitive;
    });
}

BKprimitive bkGetPrimitive(BKenum binding)
{
    return Call("bkGetPrimitive", BKprimitive{0}, [&](Context& c) -> BKprimitive {
        if (binding != BK_PRIMITIVE_BINDING)
            return c.Raise(BK_INVALID_ENUM, "unknown binding query"), 0;
        return c.boundPrimitive;
    });
}

void bkPrimitiveParameterString(BKenum target, BKenum pname, const BKchar* value)
{
    Call("bkPrimitiveParameterString", [&](Context& c) {
        if (target != BK_PRIMITIVE)
            return c.Raise(BK_INVALID_ENUM, "unknown primitive target");
        if (pname != BK_PRIMITIVE_NAME)
            return c.Raise(BK_INVALID_ENUM, "unknown primitive parameter");
        c.BoundPrimitive().name = value ? value : "";
    });
}

void bkPrimitiveParameter1i(BKenum target, BKenum pname, BKint value)
{
    Call("bkPrimitiveParameter1i", [&](Context& c) {
        if (target != BK_PRIMITIVE)
            return c.Raise(BK_INVALID_ENUM, "unknown primitive target");
        Primitive& p = c.BoundPrimitive();
        switch (pname) {
        case BK_PRIMITIVE_VISIBLE:
        case BK_PRIMITIVE_OCCLUDER:
            if (value != 0 && value != 1)
                return c.Raise(BK_INVALID_VALUE, "flag is 0 or 1");
            (pname == BK_PRIMITIVE_VISIBLE ? p.visible : p.occluder) = value == 1;
            break;
        case BK_PRIMITIVE_ANIMATION_HINT: {
            const auto hint = static_cast<BKenum>(value);
            if (hint != BK_ANIMATION_HINT_DEFAULT && hint != BK_ANIMATION_HINT_DYNAMIC && hint != BK_ANIMATION_HINT_STATIC)
                return c.Raise(BK_INVALID_ENUM, "unknown animation hint");
            p.animationHint = hint;
            break;
        }
        default:
            return c.Raise(BK_INVALID_ENUM, "unknown primitive parameter");
        }
        ++p.version;
    });
}

void bkPrimitiveParameterMatrixf(BKenum target, BKenum pname, const BKfloat* value)
{
    Call("bkPrimitiveParameterMatrixf", [&](Context& c) {
        if (target != BK_PRIMITIVE)
            return c.Raise(BK_INVALID_ENUM, "unknown primitive target");
        if (pname != BK_PRIMITIVE_OBJECT_TO_WORLD)
            return c.Raise(BK_INVALID_ENUM, "unknown primitive parameter");
        if (!value)
            return c.Raise(BK_INVALID_VALUE, "null matrix");
        // A transform with NaN or infinity would poison the scene's bounds; keep the old one.
        for (int i = 0; i < 16; ++i) {
            if (!std::isfinite(value[i]))
                return c.Raise(BK_INVALID_VALUE, "matrix holds a value that is not a finite number");
        }
        Primitive& p = c.BoundPrimitive();
        std::copy(value, value + 16, p.objectToWorld);
        ++p.version;
    });
}

void bkFrontFace(BKenum mode)
{
    Call("bkFrontFace", [&](Context& c) {
        if (mode != BK_CW && mode != BK_CCW)
            return c.Raise(BK_INVALID_ENUM, "unknown front face");
        Primitive& p = c.BoundPrimitive();
        p.frontFace = mode;
        ++p.version;
    });
}

void bkVertexAttribBuffer(BKint location, BKint size, BKenum type, BKboolean normalized, BKsizei stride, BKintptr offset)
{
    Call("bkVertexAttribBuffer", [&](Context& c) {
        bool skip = false;
        if (!AttributeLocation(c, location, skip) || skip)
            return;
        if (size < 1 || size > 4)
            return c.Raise(BK_INVALID_VALUE, "size is 1 to 4");
        if (type != BK_FLOAT)
            return c.Raise(BK_INVALID_ENUM, "vertex data must be float");
        if (stride < 0 || offset < 0)
            return c.Raise(BK_INVALID_VALUE, "negative stride or offset");
        if (!c.arrayBuffer)
            return c.Raise(BK_INVALID_OPERATION, "no buffer is bound to the array target");
        Primitive& p = c.BoundPrimitive();
        AttributeBinding& a = p.attributes[location];
        a.source = AttributeBinding::Source::Buffer;
        a.vertices = c.arrayBuffer;
        a.size = size;
        a.type = type;
        a.normalized = normalized != 0;
        a.stride = stride;
        a.offset = offset;
        ++p.version;
    });
}

void bkVertexAttribIndicesBuffer(BKint location, BKenum type, BKsizei stride, BKintptr offset)
{
    Call("bkVertexAttribIndicesBuffer", [&](Context& c) {
        bool skip = false;
        if (!AttributeLocation(c, location, skip) || skip)
            return;
        if (type != BK_UNSIGNED_INT)
            return c.Raise(BK_INVALID_ENUM, "indices must be unsigned int");
        if (stride < 0 || offset < 0)
            return c.Raise(BK_INVALID_VALUE, "negative stride or offset");
        if (!c.elementArrayBuffer)
            return c.Raise(BK_INVALID_OPERATION, "no buffer is bound to the element array target");
        Primitive& p = c.BoundPrimitive();
        AttributeBinding& a = p.attributes[location];
        a.indices = c.elementArrayBuffer;
        a.indexType = type;
        a.indexStride = stride;
        a.indexOffset = offset;
        ++p.version;
    });
}

void bkVertexAttrib3f(BKint location, BKfloat x, BKfloat y, BKfloat z)
{
    Call("bkVertexAttrib3f", [&](Context& c) {
        bool skip = false;
        if (!AttributeLocation(c, location, skip) || skip)
            return;
        Primitive& p = c.BoundPrimitive();
        AttributeBinding& a = p.attributes[location];
        a = AttributeBinding{};
        a.source = AttributeBinding::Source::Constant;
        a.constant[0] = x;
        a.constant[1] = y;
        a.constant[2] = z;
        a.constant[3] = 1.0f;
        ++p.version;
    });
}

void bkDrawVertexAttribIndices(BKenum mode, BKsizei count)
{
    Call("bkDrawVertexAttribIndices", [&](Context& c) {
        if (mode != BK_TRIANGLES)
            return c.Raise(BK_INVALID_ENUM, "only triangles are drawn");
        if (count < 0)
            return c.Raise(BK_INVALID_VALUE, "negative count");
        if (count % 3 != 0)
            return c.Raise(BK_INVALID_VALUE, "triangle index count must be a multiple of 3");
        // Attributes usually arrive after the draw (the material binds them later); the geometry
        // is assembled at frame time from whatever is bound then.
        Primitive& p = c.BoundPrimitive();
        p.drawMode = mode;
        p.drawCount = count;
        ++p.version;
    });
}

}

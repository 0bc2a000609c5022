// Uniform values and uniform-block bindings of the bound primitive, for the program it uses.

#include "api/ApiCall.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace beamkit::api;
using beamkit::bksl::BaseType;

enum class Family { Float, Int, Matrix3, Matrix4, Texture, Primitive };

bool IsBool(BaseType t)
{
    return t == BaseType::Bool || t == BaseType::BVec2 || t == BaseType::BVec3 || t == BaseType::BVec4;
}

// Whether a call of `family` with `width` values per element may set a uniform of `type`.
// Bools take both float and int calls; callers commonly send them as ints.
bool Accepts(Family family, int width, BaseType type)
{
    switch (family) {
    case Family::Float:
        switch (type) {
        case BaseType::Float: case BaseType::Bool: return width == 1;
        case BaseType::Vec2: case BaseType::BVec2: return width == 2;
        case BaseType::Vec3: case BaseType::BVec3: return width == 3;
        case BaseType::Vec4: case BaseType::BVec4: return width == 4;
        default: return false;
        }
    case Family::Int:
        switch (type) {
        case BaseType::Int: case BaseType::Bool: return width == 1;
        case BaseType::IVec2: case BaseType::BVec2: return width == 2;
        case BaseType::IVec3: case BaseType::BVec3: return width == 3;
        case BaseType::IVec4: case BaseType::BVec4: return width == 4;
        default: return false;
        }
    case Family::Matrix3: return type == BaseType::Mat3;
    case Family::Matrix4: return type == BaseType::Mat4;
    case Family::Texture: return type == BaseType::Sampler2D || type == BaseType::Sampler3D || type == BaseType::SamplerCube;
    case Family::Primitive: return type == BaseType::Primitive;
    }
    return false;
}

// The uniform that a set at `location` writes, and how many of `count` elements fit.
// Gives null with nothing raised for location -1 (the program has no such uniform).
UniformValue* Resolve(Context& c, BKint location, BKsizei count, Family family, int width, const void* data,
                      int& element, int& elements)
{
    if (location == -1)
        return nullptr;
    if (count < 0)
        return c.Raise(BK_INVALID_VALUE, "negative count"), nullptr;
    Primitive& prim = c.BoundPrimitive();
    Program* program = prim.program;
    if (!program)
        return c.Raise(BK_INVALID_OPERATION, "the bound primitive uses no program"), nullptr;
    if (!program->linked)
        return c.Raise(BK_INVALID_OPERATION, "the bound primitive's program is not linked"), nullptr;
    UniformSlot slot;
    if (!program->FindLocation(location, slot))
        return c.Raise(BK_INVALID_OPERATION, "no uniform at location " + std::to_string(location)), nullptr;
    UniformValue& value = prim.ValuesFor(*program).uniforms[static_cast<std::size_t>(slot.uniform)];
    if (!Accepts(family, width, value.type))
        return c.Raise(BK_INVALID_OPERATION, "call does not match the type of uniform '" + program->uniforms[static_cast<std::size_t>(slot.uniform)].name + "'"), nullptr;
    if (count > 1 && value.arraySize == 1)
        return c.Raise(BK_INVALID_OPERATION, "count above 1 for a uniform that is not an array"), nullptr;
    if (count > 0 && !data)
        return c.Raise(BK_INVALID_VALUE, "null values"), nullptr;
    element = slot.element;
    // Values past the end of the array are ignored.
    elements = std::min(count, value.arraySize - slot.element);
    ++prim.version;
    return &value;
}

void SetFloats(const char* name, BKint location, BKsizei count, int width, const BKfloat* data)
{
    Call(name, [&](Context& c) {
        int element = 0, elements = 0;
        UniformValue* u = Resolve(c, location, count, Family::Float, width, data, element, elements);
        if (!u)
            return;
        const std::size_t first = static_cast<std::size_t>(element) * static_cast<std::size_t>(width);
        const std::size_t n = static_cast<std::size_t>(elements) * static_cast<std::size_t>(width);
        for (std::size_t i = 0; i < n; ++i) {
            if (IsBool(u->type))
                u->ints[first + i] = data[i] != 0.0f ? 1 : 0;
            else
                u->floats[first + i] = data[i];
        }
    });
}

void SetInts(const char* name, BKint location, BKsizei count, int width, const BKint* data)
{
    Call(name, [&](Context& c) {
        int element = 0, elements = 0;
        UniformValue* u = Resolve(c, location, count, Family::Int, width, data, element, elements);
        if (!u)
            return;
        const std::size_t first = static_cast<std::size_t>(element) * static_cast<std::size_t>(width);
        const std::size_t n = static_cast<std::size_t>(elements) * static_cast<std::size_t>(width);
        for (std::size_t i = 0; i < n; ++i)
            u->ints[first + i] = IsBool(u->type) ? (data[i] != 0 ? 1 : 0) : data[i];
    });
}

// Matrices are kept column-major. With transpose set the caller's matrices are row-major: a
// caller's row-vector matrix M arrives that way, and shaders then apply it as v * M.
void SetMatrices(const char* name, BKint location, BKsizei count, BKboolean transpose, int order, const BKfloat* data)
{
    Call(name, [&](Context& c) {
        int element = 0, elements = 0;
        UniformValue* u = Resolve(c, location, count, order == 3 ? Family::Matrix3 : Family::Matrix4, 1, data, element, elements);
        if (!u)
            return;
        const std::size_t size = static_cast<std::size_t>(order * order);
        for (int m = 0; m < elements; ++m) {
            const BKfloat* in = data + static_cast<std::size_t>(m) * size;
            float* out = &u->floats[static_cast<std::size_t>(element + m) * size];
            for (int col = 0; col < order; ++col) {
                for (int row = 0; row < order; ++row)
                    out[col * order + row] = transpose ? in[row * order + col] : in[col * order + row];
            }
        }
    });
}

void SetTextures(const char* name, BKint location, BKsizei count, const BKtexture* textures)
{
    Call(name, [&](Context& c) {
        int element = 0, elements = 0;
        UniformValue* u = Resolve(c, location, count, Family::Texture, 1, textures, element, elements);
        if (!u)
            return;
        // Check every handle before the uniform changes, so a bad list changes nothing.
        std::vector<Texture*> resolved(static_cast<std::size_t>(elements), nullptr);
        for (int i = 0; i < elements; ++i) {
            if (!textures[i])
                continue;
            resolved[static_cast<std::size_t>(i)] = c.Lookup<Texture>(textures[i]);
            if (!resolved[static_cast<std::size_t>(i)])
                return c.Raise(BK_INVALID_VALUE, "unknown texture");
        }
        std::copy(resolved.begin(), resolved.end(), u->textures.begin() + element);
    });
}

void SetPrimitives(const char* name, BKint location, BKsizei count, const BKprimitive* primitives)
{
    Call(name, [&](Context& c) {
        int element = 0, elements = 0;
        UniformValue* u = Resolve(c, location, count, Family::Primitive, 1, primitives, element, elements);
        if (!u)
            return;
        for (int i = 0; i < elements; ++i) {
            // A deleted primitive may still be named: it is simply never run.
            if (!c.KnownPrimitive(primitives[i]))
                return c.Raise(BK_INVALID_VALUE, "unknown primitive");
        }
        std::copy(primitives, primitives + elements, u->primitives.begin() + element);
    });
}

}

extern "C" {

void bkUniform1f(BKint location, BKfloat v0) { SetFloats("bkUniform1f", location, 1, 1, &v0); }
void bkUniform1i(BKint location, BKint v0) { SetInts("bkUniform1i", location, 1, 1, &v0); }
void bkUniform1fv(BKint location, BKsizei count, const BKfloat* value) { SetFloats("bkUniform1fv", location, count, 1, value); }
void bkUniform2fv(BKint location, BKsizei count, const BKfloat* value) { SetFloats("bkUniform2fv", location, count, 2, value); }
void bkUniform3fv(BKint location, BKsizei count, const BKfloat* value) { SetFloats("bkUniform3fv", location, count, 3, value); }
void bkUniform4fv(BKint location, BKsizei count, const BKfloat* value) { SetFloats("bkUniform4fv", location, count, 4, value); }
void bkUniform1iv(BKint location, BKsizei count, const BKint* value) { SetInts("bkUniform1iv", location, count, 1, value); }
void bkUniform2iv(BKint location, BKsizei count, const BKint* value) { SetInts("bkUniform2iv", location, count, 2, value); }
void bkUniform3iv(BKint location, BKsizei count, const BKint* value) { SetInts("bkUniform3iv", location, count, 3, value); }
void bkUniform4iv(BKint location, BKsizei count, const BKint* value) { SetInts("bkUniform4iv", location, count, 4, value); }

void bkUniformMatrix3fv(BKint location, BKsizei count, BKboolean transpose, const BKfloat* value)
{
    SetMatrices("bkUniformMatrix3fv", location, count, transpose, 3, value);
}

void bkUniformMatrix4fv(BKint location, BKsizei count, BKboolean transpose, const BKfloat* value)
{
    SetMatrices("bkUniformMatrix4fv", location, count, transpose, 4, value);
}

void bkUniformt(BKint location, BKtexture texture) { SetTextures("bkUniformt", location, 1, &texture); }
void bkUniformtv(BKint location, BKsizei count, const BKtexture* textures) { SetTextures("bkUniformtv", location, count, textures); }
void bkUniformp(BKint location, BKprimitive primitive) { SetPrimitives("bkUniformp", location, 1, &primitive); }
void bkUniformpv(BKint location, BKsizei count, const BKprimitive* primitives) { SetPrimitives("bkUniformpv", location, count, primitives); }

void bkUniformBlockBuffer(BKint blockIndex, BKbuffer buffer)
{
    Call("bkUniformBlockBuffer", [&](Context& c) {
        if (blockIndex == -1)
            return;
        Primitive& prim = c.BoundPrimitive();
        Program* program = prim.program;
        if (!program)
            return c.Raise(BK_INVALID_OPERATION, "the bound primitive uses no program");
        if (!program->linked)
            return c.Raise(BK_INVALID_OPERATION, "the bound primitive's program is not linked");
        if (blockIndex < 0 || blockIndex >= program->blockSlots)
            return c.Raise(BK_INVALID_VALUE, "no uniform block at index " + std::to_string(blockIndex));
        Buffer* b = nullptr;
        if (buffer) {
            b = c.Lookup<Buffer>(buffer);
            if (!b)
                return c.Raise(BK_INVALID_VALUE, "unknown buffer");
            if (b->deleted)
                return c.Raise(BK_INVALID_OPERATION, "buffer was deleted");
        }
        prim.ValuesFor(*program).blocks[static_cast<std::size_t>(blockIndex)] = b;
        ++prim.version;
    });
}

}

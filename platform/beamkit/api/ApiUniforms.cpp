// Uniform values and uniform-block bindings of the bound primitive, for the program it uses.

#include "api/ApiCall.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace beamkit::api;
using beamkit::bksl::BaseType;

// Writes uniform values, textures and block buffers into the storage that the bound primitive
// keeps for its current program. The entry points forward to one setter per kind of data; the
// setter calls Resolve to check the call and find the target, then writes 32-bit words or texture
// pointers. A linked program must be in use on the primitive first. Storage stays empty while
// everything is at its default, and setters avoid filling it for a write that changes nothing.
// Resolve advances the primitive's version, so that a change can be noticed.
enum class Family { Float, Int, Matrix3, Matrix4, Texture, Primitive };

// Bool uniforms need their own test because the setters reduce their values to 0 or 1 instead of
// storing the caller's bits.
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
        // The type must match in both base and width: three floats per element set a Vec3 or a
        // BVec3, but not an IVec3 or a Vec4.
        switch (type) {
        case BaseType::Float: case BaseType::Bool: return width == 1;
        case BaseType::Vec2: case BaseType::BVec2: return width == 2;
        case BaseType::Vec3: case BaseType::BVec3: return width == 3;
        case BaseType::Vec4: case BaseType::BVec4: return width == 4;
        default: return false;
        }
    // There is no conversion between int and float, so an int call on a Float uniform is refused.
    case Family::Int:
        switch (type) {
        case BaseType::Int: case BaseType::Bool: return width == 1;
        case BaseType::IVec2: case BaseType::BVec2: return width == 2;
        case BaseType::IVec3: case BaseType::BVec3: return width == 3;
        case BaseType::IVec4: case BaseType::BVec4: return width == 4;
        default: return false;
        }
    // Matrices, textures and primitives ignore width; their setters pass 1.
    case Family::Matrix3: return type == BaseType::Mat3;
    case Family::Matrix4: return type == BaseType::Mat4;
    case Family::Texture: return type == BaseType::Sampler2D || type == BaseType::Sampler3D || type == BaseType::SamplerCube;
    case Family::Primitive: return type == BaseType::Primitive;
    }
    return false;
}

// What a set call writes: the values of the bound primitive for its program, the uniform's slot
// and type, and which of its elements.
struct Target
{
    // The pointers are borrowed from the primitive and the program. A Target lives only within one
    // call, because a relink may replace what slot points to.
    ProgramValues* values = nullptr;
    const Program* program = nullptr;
    const ValueSlot* slot = nullptr;
    BaseType type = BaseType::Void;
    // Where the write starts, above 0 when the location names an element inside the array.
    int element = 0;
    int elements = 0; // of `count`, those that fit
};

// Gives at least 1, so a uniform recorded without an array size counts as a single element in the
// range checks.
int ArraySize(const beamkit::bksl::UniformInfo& info)
{
    return info.arraySize > 0 ? info.arraySize : 1;
}

// The uniform that a set at `location` writes, and how many of `count` elements fit.
// Gives false with nothing raised for location -1 (the program has no such uniform).
bool Resolve(Context& c, BKint location, BKsizei count, Family family, int width, const void* data, Target& out)
{
    // Tested before everything else, so a lookup that found nothing can be passed straight on,
    // even with no program in use.
    if (location == -1)
        return false;
    if (count < 0)
        return c.Raise(BK_INVALID_VALUE, "negative count"), false;
    Primitive& prim = c.BoundPrimitive();
    Program* program = prim.program;
    if (!program)
        return c.Raise(BK_INVALID_OPERATION, "the bound primitive uses no program"), false;
    // Possible even though bkUseProgram demands a linked program: a later relink can fail while
    // the primitive still points at it.
    if (!program->linked)
        return c.Raise(BK_INVALID_OPERATION, "the bound primitive's program is not linked"), false;
    UniformSlot slot;
    if (!program->FindLocation(location, slot))
        return c.Raise(BK_INVALID_OPERATION, "no uniform at location " + std::to_string(location)), false;
    const auto index = static_cast<std::size_t>(slot.uniform);
    const beamkit::bksl::UniformInfo& info = program->uniforms[index];
    if (!Accepts(family, width, info.type))
        return c.Raise(BK_INVALID_OPERATION, "call does not match the type of uniform '" + info.name + "'"), false;
    const int arraySize = ArraySize(info);
    // An array of size 1 falls under this rule as well. For larger arrays an excessive count is
    // cut down below and raises nothing.
    if (count > 1 && arraySize == 1)
        return c.Raise(BK_INVALID_OPERATION, "count above 1 for a uniform that is not an array"), false;
    // Null data is accepted with a count of 0, since nothing is read then.
    if (count > 0 && !data)
        return c.Raise(BK_INVALID_VALUE, "null values"), false;
    // The primitive is touched only after all checks have passed, so a refused call changes
    // neither its values nor its version.
    out.values = &prim.ValuesFor(*program);
    out.program = program;
    out.slot = &program->valueSlots[index];
    out.type = info.type;
    // In an array of 8 at location 10, a set at location 14 with count 6 starts at element 4 and
    // writes min(6, 8 - 4) = 4 elements.
    out.element = slot.element;
    // Values past the end of the array are ignored.
    out.elements = std::min(count, arraySize - slot.element);
    // Marks a possible change, not a proven one: the version also advances for a count of 0 or for
    // defaults written over defaults.
    ++prim.version;
    return true;
}

// Writes `n` words from element word `first` of the target's run. While the run is still all
// defaults, a write of defaults leaves it empty.
template <class Word>
void WriteWords(Target& t, std::size_t first, std::size_t n, Word word)
{
    // An empty run stands for all zeros. Since word may be called twice for the same index, here
    // and in the copy below, it must give the same result each time and have no side effects.
    if (t.values->words.empty()) {
        bool allDefault = true;
        for (std::size_t i = 0; i < n && allDefault; ++i)
            allDefault = word(i) == 0u;
        if (allDefault)
            return;
    }
    // The run covers all uniforms of the program. The slot's first word finds this uniform in it,
    // and first then skips to the element being set.
    std::uint32_t* words = t.values->WritableWords(*t.program) + t.slot->first + first;
    for (std::size_t i = 0; i < n; ++i)
        words[i] = word(i);
}

void SetFloats(const char* name, BKint location, BKsizei count, int width, const BKfloat* data)
{
    Call(name, [&](Context& c) {
        Target t;
        if (!Resolve(c, location, count, Family::Float, width, data, t))
            return;
        // Offsets count words, not elements. For a Vec3 array, element 2 with 4 elements to write
        // gives first = 6 and n = 12.
        const std::size_t first = static_cast<std::size_t>(t.element) * static_cast<std::size_t>(width);
        const std::size_t n = static_cast<std::size_t>(t.elements) * static_cast<std::size_t>(width);
        const bool isBool = IsBool(t.type);
        WriteWords(t, first, n, [&](std::size_t i) -> std::uint32_t {
            // The comparison is made on the float's value, so 0.5 becomes 1 and negative zero
            // becomes 0, although its bits are not all zero.
            if (isBool)
                return data[i] != 0.0f ? 1u : 0u;
            // Floats are stored as their bit pattern, without conversion to an integer. Negative
            // zero therefore does not count as a default word.
            return std::bit_cast<std::uint32_t>(data[i]);
        });
    });
}

void SetInts(const char* name, BKint location, BKsizei count, int width, const BKint* data)
{
    Call(name, [&](Context& c) {
        Target t;
        if (!Resolve(c, location, count, Family::Int, width, data, t))
            return;
        const std::size_t first = static_cast<std::size_t>(t.element) * static_cast<std::size_t>(width);
        const std::size_t n = static_cast<std::size_t>(t.elements) * static_cast<std::size_t>(width);
        const bool isBool = IsBool(t.type);
        WriteWords(t, first, n, [&](std::size_t i) -> std::uint32_t {
            if (isBool)
                return data[i] != 0 ? 1u : 0u;
            // Negative values keep their two's complement bits, so -1 is stored as 0xFFFFFFFF.
            return static_cast<std::uint32_t>(data[i]);
        });
    });
}

// Matrices are kept column-major. With transpose set the caller's matrices are row-major: a
// caller's row-vector matrix M arrives that way, and shaders then apply it as v * M.
void SetMatrices(const char* name, BKint location, BKsizei count, BKboolean transpose, int order, const BKfloat* data)
{
    Call(name, [&](Context& c) {
        Target t;
        // Any order other than 3 is taken as a 4 by 4 matrix; the entry points pass only 3 and 4.
        if (!Resolve(c, location, count, order == 3 ? Family::Matrix3 : Family::Matrix4, 1, data, t))
            return;
        const auto size = static_cast<std::size_t>(order * order);
        const auto o = static_cast<std::size_t>(order);
        WriteWords(t, static_cast<std::size_t>(t.element) * size, static_cast<std::size_t>(t.elements) * size,
                   [&](std::size_t i) -> std::uint32_t {
                       // Picks the source float for output word i. With order 3 and i = 14, the
                       // matrix is number 1, starting at data + 9, and the remainder 5 gives
                       // column 1, row 2. That reads in[5] as it stands, or in[7] with transpose.
                       const BKfloat* in = data + (i / size) * size;
                       const std::size_t col = (i % size) / o, row = (i % size) % o;
                       return std::bit_cast<std::uint32_t>(transpose ? in[row * o + col] : in[col * o + row]);
                   });
    });
}

void SetTextures(const char* name, BKint location, BKsizei count, const BKtexture* textures)
{
    Call(name, [&](Context& c) {
        Target t;
        if (!Resolve(c, location, count, Family::Texture, 1, textures, t))
            return;
        // Check every handle before the uniform changes, so a bad list changes nothing.
        std::vector<Texture*> resolved(static_cast<std::size_t>(t.elements), nullptr);
        for (int i = 0; i < t.elements; ++i) {
            // A null handle is valid and clears the texture of that element.
            if (!textures[i])
                continue;
            resolved[static_cast<std::size_t>(i)] = c.Lookup<Texture>(textures[i]);
            if (!resolved[static_cast<std::size_t>(i)])
                return c.Raise(BK_INVALID_VALUE, "unknown texture");
        }
        // The rule of WriteWords applied to textures: clearing elements while no texture has been
        // stored leaves the storage empty. Once it exists, nulls must be written to replace
        // earlier textures.
        const bool none = std::all_of(resolved.begin(), resolved.end(), [](Texture* x) { return !x; });
        if (none && t.values->textures.empty())
            return;
        // Textures have a run of their own with one pointer per element, so the offset has no
        // width factor.
        std::copy(resolved.begin(), resolved.end(), t.values->WritableTextures(*t.program) + t.slot->first + t.element);
    });
}

void SetPrimitives(const char* name, BKint location, BKsizei count, const BKprimitive* primitives)
{
    Call(name, [&](Context& c) {
        Target t;
        if (!Resolve(c, location, count, Family::Primitive, 1, primitives, t))
            return;
        // The list is checked in full before the first write, so an unknown handle leaves the
        // stored values as they were.
        for (int i = 0; i < t.elements; ++i) {
            // A deleted primitive may still be named: it is simply never run.
            if (!c.KnownPrimitive(primitives[i]))
                return c.Raise(BK_INVALID_VALUE, "unknown primitive");
        }
        // A primitive handle is a number and is stored directly as the word. Handle 0 is the
        // default primitive and equals the default word, so setting it on an untouched run stores
        // nothing.
        WriteWords(t, static_cast<std::size_t>(t.element), static_cast<std::size_t>(t.elements),
                   [&](std::size_t i) -> std::uint32_t { return primitives[i]; });
    });
}

}

extern "C" {

// The single-value calls pass the address of their own parameter, which is enough because the
// setter reads it before returning.
void bkUniform1f(BKint location, BKfloat v0) { SetFloats("bkUniform1f", location, 1, 1, &v0); }
void bkUniform1i(BKint location, BKint v0) { SetInts("bkUniform1i", location, 1, 1, &v0); }
void bkUniform1fv(BKint location, BKsizei count, const BKfloat* value) { SetFloats("bkUniform1fv", location, count, 1, value); }
void bkUniform2fv(BKint location, BKsizei count, const BKfloat* value) { SetFloats("bkUniform2fv", location, count, 2, value); }
// The count is in elements, not floats: a count of 2 here reads up to six floats.
void bkUniform3fv(BKint location, BKsizei count, const BKfloat* value) { SetFloats("bkUniform3fv", location, count, 3, value); }
void bkUniform4fv(BKint location, BKsizei count, const BKfloat* value) { SetFloats("bkUniform4fv", location, count, 4, value); }
void bkUniform1iv(BKint location, BKsizei count, const BKint* value) { SetInts("bkUniform1iv", location, count, 1, value); }
void bkUniform2iv(BKint location, BKsizei count, const BKint* value) { SetInts("bkUniform2iv", location, count, 2, value); }
void bkUniform3iv(BKint location, BKsizei count, const BKint* value) { SetInts("bkUniform3iv", location, count, 3, value); }
void bkUniform4iv(BKint location, BKsizei count, const BKint* value) { SetInts("bkUniform4iv", location, count, 4, value); }

// The count is in matrices, with nine consecutive floats for each.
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
        // Like location -1, index -1 is what the lookup gives for an unknown name, and it is
        // ignored without an error.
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
        // A null handle leaves b null, which removes the binding.
        Buffer* b = nullptr;
        if (buffer) {
            b = c.Lookup<Buffer>(buffer);
            if (!b)
                return c.Raise(BK_INVALID_VALUE, "unknown buffer");
            // A deleted buffer has already released its contents, so it cannot be bound anew.
            if (b->deleted)
                return c.Raise(BK_INVALID_OPERATION, "buffer was deleted");
        }
        ProgramValues& values = prim.ValuesFor(*program);
        // Removing a binding when none was ever stored needs no table. Once the table exists, null
        // has to be written to undo an earlier binding.
        if (b || !values.blocks.empty())
            values.WritableBlocks(*program)[blockIndex] = b;
        ++prim.version;
    });
}

}

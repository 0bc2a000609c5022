/*
 * Works out where each uniform's values lie in a primitive's flat runs and which uniform a
 * location names. IndexLocations lays out the runs in uniform order and fills the location table,
 * which FindLocation tries first. Value slots share their index with the uniforms, so a changed
 * uniform list needs IndexLocations again before either is used.
 */
#include "api/Program.h"

namespace beamkit::api {
namespace {

int Components(bksl::BaseType type)
{
    using T = bksl::BaseType;
    switch (type) {
    case T::Vec2: case T::BVec2: case T::IVec2: return 2;
    case T::Vec3: case T::BVec3: case T::IVec3: return 3;
    case T::Vec4: case T::BVec4: case T::IVec4: case T::Mat2: return 4;
    case T::Mat3: return 9;
    case T::Mat4: return 16;
    default: return 1;
    }
}

}

void Program::IndexLocations()
{
    using T = bksl::BaseType;
    baseLocations.clear();
    valueSlots.clear();
    valueSlots.reserve(uniforms.size());
    valueWords = 0;
    valueTextures = 0;
    for (std::size_t i = 0; i < uniforms.size(); ++i) {
        const bksl::UniformInfo& u = uniforms[i];
        // A uniform with a negative location still gets a value slot, but no location finds it. If
        // two share a location, emplace keeps the first.
        if (u.location >= 0)
            baseLocations.emplace(u.location, static_cast<int>(i));
        const auto elements = static_cast<std::uint32_t>(u.arraySize > 0 ? u.arraySize : 1);
        // Each slot starts where its run ends so far: a Vec3 array of 2, a sampler and a Float
        // give words 0 to 5, texture 0 and word 6.
        ValueSlot slot;
        switch (u.type) {
        case T::Float: case T::Vec2: case T::Vec3: case T::Vec4: case T::Mat2: case T::Mat3: case T::Mat4:
            slot = {ValueSlot::Kind::Float, valueWords, elements * static_cast<std::uint32_t>(Components(u.type))};
            break;
        case T::Int: case T::IVec2: case T::IVec3: case T::IVec4:
        case T::Bool: case T::BVec2: case T::BVec3: case T::BVec4:
            slot = {ValueSlot::Kind::Int, valueWords, elements * static_cast<std::uint32_t>(Components(u.type))};
            break;
        case T::Sampler2D: case T::Sampler3D: case T::SamplerCube:
            slot = {ValueSlot::Kind::Texture, valueTextures, elements};
            break;
        case T::Primitive:
            slot = {ValueSlot::Kind::Primitive, valueWords, elements};
            break;
        default:
            // Holds no value (the old per-uniform vectors were all empty for it).
            slot = {ValueSlot::Kind::Float, valueWords, 0};
            break;
        }
        (slot.kind == ValueSlot::Kind::Texture ? valueTextures : valueWords) += slot.count;
        valueSlots.push_back(slot);
    }
    blockSlots = 0;
    for (const bksl::UniformBlockInfo& block : blocks) {
        // Sized by the highest index, not the number of blocks: indices 0 and 3 give four slots,
        // so an index addresses its slot directly.
        if (block.index >= 0 && block.index + 1 > blockSlots)
            blockSlots = block.index + 1;
    }
}

// Leaves linkGeneration alone: primitives drop their old values when that number changes, not
// because the layout was cleared.
void Program::ClearLayout()
{
    uniforms.clear();
    blocks.clear();
    attributes.clear();
    baseLocations.clear();
    valueSlots.clear();
    valueWords = 0;
    valueTextures = 0;
    blockSlots = 0;
}

bool Program::FindLocation(int location, UniformSlot& out) const
{
    if (location < 0)
        return false;
    if (auto it = baseLocations.find(location); it != baseLocations.end()) {
        out = {it->second, 0};
        return true;
    }
    // An element location: the nearest uniform below whose array reaches it.
    int best = -1;
    for (std::size_t i = 0; i < uniforms.size(); ++i) {
        const bksl::UniformInfo& u = uniforms[i];
        if (u.location < 0 || u.location >= location)
            continue;
        if (best >= 0 && uniforms[static_cast<std::size_t>(best)].location > u.location)
            continue;
        best = static_cast<int>(i);
    }
    if (best < 0)
        return false;
    // Only the nearest lower base is tried: with base 2 and array size 4, location 5 is element 3
    // and location 6 fails.
    const bksl::UniformInfo& u = uniforms[static_cast<std::size_t>(best)];
    const long long element = static_cast<long long>(location) - u.location;
    if (element >= u.arraySize)
        return false;
    out = {best, static_cast<int>(element)};
    return true;
}

int Program::UniformIndex(const std::string& uniformName) const
{
    for (std::size_t i = 0; i < uniforms.size(); ++i) {
        if (uniforms[i].name == uniformName)
            return static_cast<int>(i);
    }
    return -1;
}

}

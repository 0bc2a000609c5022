#include "api/Primitive.h"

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

UniformValue ZeroValue(const bksl::UniformInfo& info)
{
    using T = bksl::BaseType;
    UniformValue v;
    v.type = info.type;
    v.arraySize = info.arraySize > 0 ? info.arraySize : 1;
    v.components = Components(info.type);
    const std::size_t n = static_cast<std::size_t>(v.arraySize) * static_cast<std::size_t>(v.components);
    switch (info.type) {
    case T::Float: case T::Vec2: case T::Vec3: case T::Vec4: case T::Mat2: case T::Mat3: case T::Mat4:
        v.floats.assign(n, 0.0f);
        break;
    case T::Int: case T::IVec2: case T::IVec3: case T::IVec4:
    case T::Bool: case T::BVec2: case T::BVec3: case T::BVec4:
        v.ints.assign(n, 0);
        break;
    case T::Sampler2D: case T::Sampler3D: case T::SamplerCube:
        v.textures.assign(static_cast<std::size_t>(v.arraySize), nullptr);
        break;
    case T::Primitive:
        v.primitives.assign(static_cast<std::size_t>(v.arraySize), 0);
        break;
    default:
        break;
    }
    return v;
}

}

ProgramValues& Primitive::ValuesFor(const Program& p)
{
    ProgramValues& values = this->values[&p];
    if (values.linkGeneration != p.linkGeneration || values.uniforms.size() != p.uniforms.size()) {
        values.linkGeneration = p.linkGeneration;
        values.uniforms.clear();
        values.uniforms.reserve(p.uniforms.size());
        for (const bksl::UniformInfo& info : p.uniforms)
            values.uniforms.push_back(ZeroValue(info));
        values.blocks.assign(static_cast<std::size_t>(p.blockSlots), nullptr);
    }
    return values;
}

}

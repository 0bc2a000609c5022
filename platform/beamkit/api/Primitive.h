#pragma once

#include "beamkit/bk.h"
#include "bksl/Compiler.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace beamkit::api {

struct Buffer;
struct Program;
struct Texture;

// The value of one uniform on one primitive as its own vectors, for inspection: only the vector of
// the uniform's kind is filled. Floats (float and vector types; matrices column-major), ints (int,
// ivec, and bool/bvec as 0 or 1), textures (samplers), primitives.
struct UniformValue
{
    std::vector<float> floats;
    std::vector<std::int32_t> ints;
    std::vector<Texture*> textures;
    std::vector<BKprimitive> primitives;
};

// A primitive's state for one program. Kept per program because a primitive may switch between
// programs (the default primitive alternates between two renderers every frame) without losing
// the values it holds for each.
//
// Every part of a model holds one, with some forty uniforms: the values lie in two flat runs laid
// out by the program's value slots, and each run stays empty while all its values are still the
// defaults (zero, no texture, no buffer), so that a part whose values were never set holds none.
struct ProgramValues
{
    std::uint64_t linkGeneration = 0;
    std::vector<std::uint32_t> words; // empty, or Program::valueWords long
    std::vector<Texture*> textures;   // empty, or Program::valueTextures long
    std::vector<Buffer*> blocks;      // by uniform-block index; empty, or Program::blockSlots long

    std::uint32_t Word(std::size_t i) const { return i < words.size() ? words[i] : 0u; }
    Texture* TextureAt(std::size_t i) const { return i < textures.size() ? textures[i] : nullptr; }
    Buffer* Block(std::size_t i) const { return i < blocks.size() ? blocks[i] : nullptr; }
    // The runs made full length, all defaults, for a write.
    std::uint32_t* WritableWords(const Program& program);
    Texture** WritableTextures(const Program& program);
    Buffer** WritableBlocks(const Program& program);
    // The value of uniform `index` of `program` (whose layout these values follow).
    UniformValue Read(const Program& program, std::size_t index) const;
};

struct AttributeBinding
{
    enum class Source { Buffer, Constant };
    Source source = Source::Constant;
    Buffer* vertices = nullptr;
    BKint size = 3;
    BKenum type = BK_FLOAT;
    bool normalized = false;
    BKsizei stride = 0;
    BKintptr offset = 0;
    Buffer* indices = nullptr; // this attribute's own index buffer
    BKenum indexType = BK_UNSIGNED_INT;
    BKsizei indexStride = 0;
    BKintptr indexOffset = 0;
    float constant[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

struct Primitive
{
    // Values of `program`, made or reset to the program's current layout.
    ProgramValues& ValuesFor(const Program& program);

    bool live = true;
    std::string name;
    Program* program = nullptr;
    std::map<const Program*, ProgramValues> values;
    std::map<BKint, AttributeBinding> attributes; // by attribute location
    BKenum drawMode = 0;
    BKsizei drawCount = 0; // index count of the last draw; 0 = no geometry
    // Object-to-world, sixteen floats row-major with points as row vectors (translation in row 3).
    float objectToWorld[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    BKenum frontFace = BK_CCW;
    bool visible = true;
    bool occluder = true;
    BKenum animationHint = BK_ANIMATION_HINT_DEFAULT;
    std::uint64_t version = 0; // bumps on every change that a scene build must see
};

}

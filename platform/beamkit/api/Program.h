#pragma once

#include "api/Object.h"
#include "api/Shader.h"
#include "bksl/Compiler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace beamkit::vm {
struct Program;
}

namespace beamkit::api {

// Where a uniform location points: the uniform (index into Program::uniforms) and the array element.
struct UniformSlot
{
    int uniform = -1;
    int element = 0;
};

// Where one uniform's values lie among a primitive's values for the program: `count` elements from
// `first`, in the run of words (numbers, matrices column-major, bools as 0 or 1, primitives) or in
// the run of textures (samplers).
struct ValueSlot
{
    enum class Kind : std::uint8_t { Float, Int, Texture, Primitive };
    Kind kind = Kind::Float;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

struct Program : Object
{
    static constexpr ObjectKind kKind = ObjectKind::Program;
    Program() : Object(kKind) {}

    // What a uniform location names: a uniform's own location is its element 0; the locations
    // after it, up to its array size, name its further elements unless another uniform owns them.
    bool FindLocation(int location, UniformSlot& out) const;
    int UniformIndex(const std::string& name) const;
    // Fills the location table and the value slots from `uniforms` after a link.
    void IndexLocations();
    // Forgets the linked layout: uniforms, blocks, attributes and what is worked out from them.
    void ClearLayout();

    std::vector<Shader*> shaders; // attached, in order of attaching
    std::string name;
    std::string log;
    bool linked = false;
    Stage stage = Stage::Ray; // the non-vertex stage of the linked program
    // Bumps on every link attempt: primitives drop values kept for an older layout.
    std::uint64_t linkGeneration = 0;
    std::shared_ptr<const bksl::LinkedProgram> executable;
    // The executable in the wide machine's code, made at link time so that whatever cannot run
    // fails the link with its line instead of the first frame.
    std::shared_ptr<const vm::Program> lowered;
    std::vector<bksl::UniformInfo> uniforms;
    std::vector<bksl::UniformBlockInfo> blocks;
    std::vector<bksl::AttributeInfo> attributes;
    std::unordered_map<int, int> baseLocations; // uniform location -> index into uniforms
    std::vector<ValueSlot> valueSlots;          // indexed like uniforms
    std::uint32_t valueWords = 0;               // the length of a primitive's run of words
    std::uint32_t valueTextures = 0;            // and of its run of textures
    int blockSlots = 0; // 1 + the highest block index
};

}

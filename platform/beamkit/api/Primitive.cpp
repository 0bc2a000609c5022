/*
 * Keeps a primitive's uniform values for each program in flat runs that stay empty until a write
 * needs them. ValuesFor picks the record and resets it after a relink; the Writable calls then
 * size a run from the program's layout, and Read decodes it through the value slots. Go through
 * ValuesFor first, so that the values match the layout that indexes them.
 */
#include "api/Primitive.h"

#include "api/Program.h"

#include <bit>

namespace beamkit::api {

std::uint32_t* ProgramValues::WritableWords(const Program& program)
{
    if (words.size() != program.valueWords)
        words.assign(program.valueWords, 0u);
    return words.data();
}

Texture** ProgramValues::WritableTextures(const Program& program)
{
    if (textures.size() != program.valueTextures)
        textures.assign(program.valueTextures, nullptr);
    return textures.data();
}

Buffer** ProgramValues::WritableBlocks(const Program& program)
{
    if (blocks.size() != static_cast<std::size_t>(program.blockSlots))
        blocks.assign(static_cast<std::size_t>(program.blockSlots), nullptr);
    return blocks.data();
}

UniformValue ProgramValues::Read(const Program& program, std::size_t index) const
{
    UniformValue v;
    if (index >= program.valueSlots.size())
        return v;
    const ValueSlot& slot = program.valueSlots[index];
    for (std::uint32_t i = 0; i < slot.count; ++i) {
        const std::size_t at = static_cast<std::size_t>(slot.first) + i;
        switch (slot.kind) {
        // Words hold raw bits, so 0x3F800000 reads back as 1.0f.
        case ValueSlot::Kind::Float: v.floats.push_back(std::bit_cast<float>(Word(at))); break;
        case ValueSlot::Kind::Int: v.ints.push_back(static_cast<std::int32_t>(Word(at))); break;
        case ValueSlot::Kind::Texture: v.textures.push_back(TextureAt(at)); break;
        case ValueSlot::Kind::Primitive: v.primitives.push_back(Word(at)); break;
        }
    }
    return v;
}

ProgramValues& Primitive::ValuesFor(const Program& p)
{
    ProgramValues& values = this->values[&p];
    // A reset frees the runs, so pointers taken earlier from the Writable calls dangle.
    if (values.linkGeneration != p.linkGeneration) {
        // The room goes with the layout it was made for.
        values = ProgramValues{};
        values.linkGeneration = p.linkGeneration;
    }
    return values;
}

}

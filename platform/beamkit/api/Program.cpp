#include "api/Program.h"

namespace beamkit::api {

void Program::IndexLocations()
{
    baseLocations.clear();
    for (std::size_t i = 0; i < uniforms.size(); ++i) {
        if (uniforms[i].location >= 0)
            baseLocations.emplace(uniforms[i].location, static_cast<int>(i));
    }
    blockSlots = 0;
    for (const bksl::UniformBlockInfo& block : blocks) {
        if (block.index >= 0 && block.index + 1 > blockSlots)
            blockSlots = block.index + 1;
    }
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

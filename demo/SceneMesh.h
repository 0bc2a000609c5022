#pragma once

#include <cstdint>
#include <vector>

namespace Corvane::Demo {

// Triangles as the runtime takes them: packed float triples for positions and normals, one index
// list that serves both, counter-clockwise seen from the side the normals point to.
struct SceneMesh
{
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;

    std::size_t VertexCount() const { return positions.size() / 3; }
};

// A latitude-longitude sphere around (cx, cy, cz) with its poles on the y axis; rings >= 2 and
// segments >= 3, or the mesh is empty.
SceneMesh MakeSphere(float cx, float cy, float cz, float radius, int rings, int segments);

// A square in the plane y = height, facing +y, spanning [-halfSize, halfSize] in x and z.
SceneMesh MakeGroundQuad(float height, float halfSize);

}

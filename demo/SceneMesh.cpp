/*
 * Generates a sphere and a ground square as lists of positions, unit normals and triangle indices;
 * a vertex's position and normal are appended together, so one index serves both.
 */
#include "demo/SceneMesh.h"

#include <cmath>
#include <numbers>

namespace Corvane::Demo {

SceneMesh MakeSphere(float cx, float cy, float cz, float radius, int rings, int segments)
{
    SceneMesh mesh;
    if (rings < 2 || segments < 3)
        return mesh;
    const float pi = std::numbers::pi_v<float>;
    for (int r = 0; r <= rings; ++r) {
        // From the north pole (+y) down to the south pole.
        const float theta = pi * static_cast<float>(r) / static_cast<float>(rings);
        // The last column repeats the first one's place, so the quad at the seam can use a + 1
        // without wrapping round.
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2.0f * pi * static_cast<float>(s) / static_cast<float>(segments);
            const float n[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), -std::sin(theta) * std::sin(phi)};
            mesh.positions.insert(mesh.positions.end(), {cx + radius * n[0], cy + radius * n[1], cz + radius * n[2]});
            mesh.normals.insert(mesh.normals.end(), {n[0], n[1], n[2]});
        }
    }
    const auto columns = static_cast<std::uint32_t>(segments + 1);
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // With 3 segments a row has 4 vertices: for r = 1 and s = 2, a is 6 and b is 10,
            // giving triangles 6, 10, 7 and 7, 10, 11.
            const std::uint32_t a = static_cast<std::uint32_t>(r) * columns + static_cast<std::uint32_t>(s);
            const std::uint32_t b = a + columns;
            mesh.indices.insert(mesh.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    return mesh;
}

SceneMesh MakeGroundQuad(float height, float halfSize)
{
    SceneMesh mesh;
    const float h = halfSize;
    mesh.positions = {-h, height, h, h, height, h, h, height, -h, -h, height, -h};
    mesh.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

}

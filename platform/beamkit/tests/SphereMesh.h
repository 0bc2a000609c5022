#pragma once

// The meshes the convex-mesh check is tried on: a sphere as mesh generators make it, shared by the
// check's tests and its benchmark.

#include "rt/SupportPlanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace beamkit::testing {

struct TestMesh
{
    std::vector<float> vertices; // x, y, z per vertex
    std::vector<std::uint32_t> indices;
    std::size_t VertexCount() const { return vertices.size() / 3; }
    std::size_t Triangles() const { return indices.size() / 3; }
    double Extent() const
    {
        double e = 0.0;
        for (const float v : vertices)
            e = std::max(e, static_cast<double>(std::fabs(v)));
        return e;
    }
    std::unique_ptr<rt::SupportPlanes> Support() const { return rt::SupportPlanes::For(vertices.data(), VertexCount(), indices.data(), Triangles(), Extent()); }
};

// A sphere of bands x 2 bands quads in float, counter-clockwise seen from outside, with its seam
// and poles as separate vertices at (nearly) the same place, as mesh generators make them.
inline TestMesh Sphere(int bands, float cx = 0.0f, float cy = 0.0f, float cz = 1.0f, float radius = 1.0f)
{
    constexpr float kPi = 3.14159265358979f;
    TestMesh m;
    const int segments = 2 * bands;
    for (int b = 0; b <= bands; ++b) {
        const float theta = kPi * static_cast<float>(b) / static_cast<float>(bands);
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(segments);
            m.vertices.insert(m.vertices.end(), {cx + radius * std::sin(theta) * std::cos(phi), cy + radius * std::sin(theta) * std::sin(phi),
                                                 cz + radius * std::cos(theta)});
        }
    }
    const auto row = static_cast<std::uint32_t>(segments + 1);
    for (std::uint32_t b = 0; b < static_cast<std::uint32_t>(bands); ++b)
        for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(segments); ++s) {
            const std::uint32_t a = b * row + s;
            m.indices.insert(m.indices.end(), {a, a + row, a + row + 1, a, a + row + 1, a + 1});
        }
    return m;
}

}

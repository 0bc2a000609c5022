#pragma once

// Faces whose plane has the whole mesh behind it. A ray that starts in front of such a plane and
// does not turn towards it cannot meet the mesh: the tracer lets rays that leave a convex mesh
// (a sphere, a box, a lens) skip that mesh, which is most of their cost on a large one.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace beamkit::rt {

class SupportPlanes
{
public:
    // How far (a share of the mesh's largest coordinate magnitude) a corner may stand in front
    // of a face's plane with the face still counted as supporting: far below the distance rays
    // leave a surface by, far above rounding. A ray is let skip the mesh only when it starts
    // twice as far in front.
    static constexpr double kSlackShare = 1.0 / 8388608.0; // 2^-23

    // The smallest mesh worth the check: smaller ones are cheap to trace anyway.
    static constexpr std::size_t kMinTriangles = 1024;

    // Null when the mesh is too small or a sample of its faces shows it is not convex (more than
    // one in eight of them with corners in front of their plane, either way round, by more than
    // the slack). `extent` is the largest coordinate magnitude of its corners. The vertices and
    // indices are read again later: they must outlive the result unchanged.
    static std::unique_ptr<SupportPlanes> For(const float* vertices, std::size_t vertexCount, const std::uint32_t* indices,
                                              std::size_t triangles, double extent);

    // Whether every corner of the mesh lies behind the plane of triangle t (its outward normal
    // being the counter-clockwise one times Outward()) by no more than the slack, and then that
    // plane as n . x <= limit for all of the mesh (n of unit length, rounded to float, the limit
    // rounded up); worked out on the first question, then remembered. Any thread may ask.
    bool Supports(std::size_t t, float n[3], float& limit);

    // +1: the faces' counter-clockwise normals point out of the mesh, -1: the clockwise ones.
    int Outward() const { return _outward; }
    double Slack() const { return _slack; }

    // The plane of triangle t, outward (unnormalised normal n and n . corner), in object space.
    void Plane(std::size_t t, double n[3], double& offset) const;

private:
    // A node bounds its corners twice: by a box, and by a cylinder about the axis through its
    // centre c along a (the direction from the mesh's centre): a . (v - c) within [lo, hi], the
    // rest of v - c no longer than radius. Near a face of a convex mesh the cylinder is the tight
    // one: the corners there lie nearly in the face's plane, which a box standing askew to it
    // crosses.
    struct Node
    {
        float boxLo[3], boxHi[3];
        double c[3], a[3], lo, hi, radius;
        std::uint32_t first, count; // a leaf's corners in _corners; an inner node's count is 0, first its right child
    };
    SupportPlanes(const float* vertices, const std::uint32_t* indices, std::size_t triangles, double extent);
    std::uint32_t Build(std::uint32_t begin, std::uint32_t end);
    bool Behind(const double n[3], double limit) const;

    const float* _vertices;
    const std::uint32_t* _indices;
    std::size_t _triangles;
    double _slack;
    double _slackScale; // the mesh's extent: the scale of rounding in the bounds
    double _centre[3] = {0.0, 0.0, 0.0};
    int _outward = 0;
    struct Corner
    {
        float p[3];
    };
    std::vector<Corner> _corners; // the positions of the vertices the triangles use, in tree order
    std::vector<Node> _nodes;
    std::unique_ptr<std::atomic<std::uint8_t>[]> _known; // per triangle: 0 not asked, 1 supports, 2 not
    std::unique_ptr<std::atomic<float>[]> _planes;       // per supporting triangle: n and limit, published by _known
};

}

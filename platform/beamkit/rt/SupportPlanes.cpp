#include "rt/SupportPlanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace beamkit::rt {

namespace {

constexpr std::uint32_t kLeafCorners = 8;
constexpr std::uint32_t kCylinderCorners = 2048;
constexpr std::size_t kSampledFaces = 64;

}

SupportPlanes::SupportPlanes(const float* vertices, const std::uint32_t* indices, std::size_t triangles, double extent)
    : _vertices(vertices), _indices(indices), _triangles(triangles), _slack(kSlackShare * extent), _slackScale(extent),
      _known(new std::atomic<std::uint8_t>[triangles]), _planes(new std::atomic<float>[triangles * 4])
{
    for (std::size_t t = 0; t < triangles; ++t)
        _known[t].store(0, std::memory_order_relaxed);
}

std::unique_ptr<SupportPlanes> SupportPlanes::For(const float* vertices, std::size_t vertexCount, const std::uint32_t* indices,
                                                  std::size_t triangles, double extent)
{
    if (triangles < kMinTriangles || vertexCount > 0xFFFFFFFFu || !(extent > 0.0))
        return nullptr;
    std::unique_ptr<SupportPlanes> s(new SupportPlanes(vertices, indices, triangles, extent));
    std::vector<char> used(vertexCount, 0);
    for (std::size_t i = 0; i < triangles * 3; ++i)
        used[indices[i]] = 1;
    // The corners' positions, copied so that the tree's build reorders them in place.
    s->_corners.reserve(static_cast<std::size_t>(std::count(used.begin(), used.end(), 1)));
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        if (used[v])
            s->_corners.push_back({vertices[static_cast<std::size_t>(v) * 3], vertices[static_cast<std::size_t>(v) * 3 + 1],
                                   vertices[static_cast<std::size_t>(v) * 3 + 2]});
    for (const Corner& v : s->_corners)
        for (std::size_t c = 0; c < 3; ++c)
            s->_centre[c] += v.p[c];
    for (double& c : s->_centre)
        c /= static_cast<double>(std::max<std::size_t>(1, s->_corners.size()));
    s->_nodes.reserve(2 * s->_corners.size() / kLeafCorners + 2);
    s->Build(0, static_cast<std::uint32_t>(s->_corners.size()));
    // Faces spread over the mesh: nearly all of them with the mesh behind their plane, the same
    // way round, or the mesh is not convex and asking is not worth it. (A few may fail or turn
    // the other way on a convex mesh: slivers whose corners rounding has moved, at a sphere's
    // poles. Each face is asked again on its own before it is used.)
    const std::size_t step = std::max<std::size_t>(1, triangles / kSampledFaces);
    int inward = 0, outward = 0, neither = 0;
    for (std::size_t t = step / 2; t < triangles; t += step) {
        double n[3], offset;
        s->_outward = 1;
        s->Plane(t, n, offset);
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(length > 0.0))
            continue; // a face without area says nothing
        const double m[3] = {-n[0], -n[1], -n[2]};
        if (s->Behind(n, offset + s->_slack * length))
            ++outward;
        else if (s->Behind(m, -offset + s->_slack * length))
            ++inward;
        else
            ++neither;
    }
    const int asked = inward + outward + neither;
    s->_outward = outward > inward ? 1 : -1;
    if (asked == 0 || 8 * std::max(inward, outward) < 7 * asked)
        return nullptr;
    return s;
}

std::uint32_t SupportPlanes::Build(std::uint32_t begin, std::uint32_t end)
{
    const auto index = static_cast<std::uint32_t>(_nodes.size());
    _nodes.push_back({});
    Node node{};
    const auto at = [&](std::uint32_t i, int c) { return _corners[i].p[c]; };
    for (int c = 0; c < 3; ++c) {
        node.boxLo[c] = at(begin, c);
        node.boxHi[c] = node.boxLo[c];
    }
    for (std::uint32_t i = begin; i < end; ++i)
        for (int c = 0; c < 3; ++c) {
            node.boxLo[c] = std::min(node.boxLo[c], at(i, c));
            node.boxHi[c] = std::max(node.boxHi[c], at(i, c));
        }
    double axis = 0.0;
    for (int c = 0; c < 3; ++c) {
        node.c[c] = 0.5 * (static_cast<double>(node.boxLo[c]) + node.boxHi[c]);
        node.a[c] = node.c[c] - _centre[c];
        axis += node.a[c] * node.a[c];
    }
    axis = std::sqrt(axis);
    for (int c = 0; c < 3; ++c)
        node.a[c] = axis > 0.0 ? node.a[c] / axis : (c == 2 ? 1.0 : 0.0);
    node.lo = std::numeric_limits<double>::infinity();
    node.hi = -node.lo;
    double square = 0.0;
    // Large nodes are curved too much for a cylinder to do better than their box: theirs is left
    // unbounded, and their corners are not walked through for it.
    const bool cylinder = end - begin <= kCylinderCorners;
    if (!cylinder) {
        node.lo = -node.lo;
        node.hi = -node.hi;
        node.radius = std::numeric_limits<double>::infinity();
    }
    for (std::uint32_t i = begin; cylinder && i < end; ++i) {
        const double d[3] = {at(i, 0) - node.c[0], at(i, 1) - node.c[1], at(i, 2) - node.c[2]};
        const double along = d[0] * node.a[0] + d[1] * node.a[1] + d[2] * node.a[2];
        node.lo = std::min(node.lo, along);
        node.hi = std::max(node.hi, along);
        const double p[3] = {d[0] - along * node.a[0], d[1] - along * node.a[1], d[2] - along * node.a[2]};
        square = std::max(square, p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    }
    // Widened past the rounding of the sums above, so that the bounds hold for the exact values.
    if (cylinder) {
        const double size = std::fabs(node.c[0]) + std::fabs(node.c[1]) + std::fabs(node.c[2]) + std::sqrt(square) + std::fabs(node.hi) + std::fabs(node.lo);
        node.radius = std::sqrt(square) * (1.0 + 1e-12) + 1e-14 * size;
        node.lo -= 1e-14 * size;
        node.hi += 1e-14 * size;
    }
    if (end - begin <= kLeafCorners) {
        node.first = begin;
        node.count = end - begin;
        _nodes[index] = node;
        return index;
    }
    int split = 0;
    for (int c = 1; c < 3; ++c)
        if (node.boxHi[c] - node.boxLo[c] > node.boxHi[split] - node.boxLo[split])
            split = c;
    const std::uint32_t middle = begin + (end - begin) / 2;
    std::nth_element(_corners.begin() + begin, _corners.begin() + middle, _corners.begin() + end,
                     [split](const Corner& a, const Corner& b) { return a.p[split] < b.p[split]; });
    Build(begin, middle);
    node.first = Build(middle, end);
    node.count = 0;
    _nodes[index] = node;
    return index;
}

// Whether n . v <= limit for every corner v, the boxes that cannot break it passed over whole.
bool SupportPlanes::Behind(const double n[3], double limit) const
{
    const double length2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    std::uint32_t stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& node = _nodes[stack[--top]];
        double box = 0.0, centre = 0.0, along = 0.0;
        for (int c = 0; c < 3; ++c) {
            box += n[c] * static_cast<double>(n[c] > 0.0 ? node.boxHi[c] : node.boxLo[c]);
            centre += n[c] * node.c[c];
            along += n[c] * node.a[c];
        }
        const double across = std::sqrt(std::max(0.0, length2 - along * along) * (1.0 + 1e-12)) + 1e-12 * std::sqrt(length2);
        const double cylinder = centre + (along > 0.0 ? along * node.hi : along * node.lo) + across * node.radius;
        if (std::min(box, cylinder) + 1e-12 * std::sqrt(length2) * _slackScale <= limit)
            continue;
        if (node.count) {
            for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
                const float* v = _corners[i].p;
                // NaN counts against.
                if (!(n[0] * v[0] + n[1] * v[1] + n[2] * v[2] <= limit))
                    return false;
            }
            continue;
        }
        if (top + 2 > static_cast<int>(std::size(stack)))
            return false;
        const std::uint32_t self = static_cast<std::uint32_t>(&node - _nodes.data());
        stack[top++] = node.first;
        stack[top++] = self + 1;
    }
    return true;
}

void SupportPlanes::Plane(std::size_t t, double n[3], double& offset) const
{
    double p[3][3];
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            p[i][c] = _vertices[static_cast<std::size_t>(_indices[t * 3 + static_cast<std::size_t>(i)]) * 3 + static_cast<std::size_t>(c)];
    const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    n[0] = _outward * (e1[1] * e2[2] - e1[2] * e2[1]);
    n[1] = _outward * (e1[2] * e2[0] - e1[0] * e2[2]);
    n[2] = _outward * (e1[0] * e2[1] - e1[1] * e2[0]);
    offset = n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2];
}

bool SupportPlanes::Supports(std::size_t t, float n[3], float& limit)
{
    if (t >= _triangles)
        return false;
    std::atomic<float>* plane = &_planes[t * 4];
    const std::uint8_t known = _known[t].load(std::memory_order_acquire);
    if (known == 0) {
        // The face's normal rounded to float, and the limit worked out for that normal itself:
        // the check below then holds for exactly the plane handed out.
        double m[3], offset;
        Plane(t, m, offset);
        const double length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        bool supports = length > 0.0 && std::isfinite(length);
        float f[3] = {0.0f, 0.0f, 0.0f};
        double rounded[3] = {0.0, 0.0, 0.0}, most = -std::numeric_limits<double>::infinity();
        if (supports) {
            for (int c = 0; c < 3; ++c) {
                f[c] = static_cast<float>(m[c] / length);
                rounded[c] = f[c];
            }
            for (int i = 0; i < 3; ++i) {
                const float* v = _vertices + static_cast<std::size_t>(_indices[t * 3 + static_cast<std::size_t>(i)]) * 3;
                most = std::max(most, rounded[0] * v[0] + rounded[1] * v[1] + rounded[2] * v[2]);
            }
            supports = Behind(rounded, most + _slack);
        }
        float up = static_cast<float>(most + _slack);
        if (static_cast<double>(up) < most + _slack)
            up = std::nextafter(up, std::numeric_limits<float>::infinity());
        for (int c = 0; c < 3; ++c)
            plane[c].store(f[c], std::memory_order_relaxed);
        plane[3].store(up, std::memory_order_relaxed);
        _known[t].store(supports ? 1 : 2, std::memory_order_release);
        if (!supports)
            return false;
    } else if (known != 1) {
        return false;
    }
    for (int c = 0; c < 3; ++c)
        n[c] = plane[c].load(std::memory_order_relaxed);
    limit = plane[3].load(std::memory_order_relaxed);
    return true;
}

}

#include "rt/SupportPlanes.h"

#include "rt/FrameData.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace beamkit::rt {

namespace {

constexpr std::uint32_t kCylinderCorners = 2048;
constexpr std::size_t kSampledFaces = 64;

}

SupportPlanes::SupportPlanes(const float* vertices, const std::uint32_t* indices, std::size_t triangles, double extent)
    : _vertices(vertices), _indices(indices), _triangles(triangles), _slack(kSlackShare * extent), _slackScale(extent),
      _records(triangles * 4)
{
}

SupportPlanes::~SupportPlanes() = default;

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
    const auto corners = static_cast<std::uint32_t>(s->_corners.size());
    s->_wide.resize(s->WideNodes(corners));
    s->Build(0, corners, 0, 1);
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

SupportPlanes::Node SupportPlanes::Bound(std::uint32_t begin, std::uint32_t end) const
{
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
        return node;
    }
    for (std::uint32_t i = begin; i < end; ++i) {
        const double d[3] = {at(i, 0) - node.c[0], at(i, 1) - node.c[1], at(i, 2) - node.c[2]};
        const double along = d[0] * node.a[0] + d[1] * node.a[1] + d[2] * node.a[2];
        node.lo = std::min(node.lo, along);
        node.hi = std::max(node.hi, along);
        const double p[3] = {d[0] - along * node.a[0], d[1] - along * node.a[1], d[2] - along * node.a[2]};
        square = std::max(square, p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    }
    // Widened past the rounding of the sums above, so that the bounds hold for the exact values.
    const double size = std::fabs(node.c[0]) + std::fabs(node.c[1]) + std::fabs(node.c[2]) + std::sqrt(square) + std::fabs(node.hi) + std::fabs(node.lo);
    node.radius = std::sqrt(square) * (1.0 + 1e-12) + 1e-14 * size;
    node.lo -= 1e-14 * size;
    node.hi += 1e-14 * size;
    return node;
}

int SupportPlanes::Slots(std::uint32_t begin, std::uint32_t end, Range* slots, bool sizesOnly)
{
    // Halves [b, e) at its median along the longest side of its box.
    const auto split = [&](std::uint32_t b, std::uint32_t e) {
        const std::uint32_t middle = b + (e - b) / 2;
        if (sizesOnly)
            return middle;
        float lo[3], hi[3];
        for (int c = 0; c < 3; ++c)
            lo[c] = hi[c] = _corners[b].p[c];
        for (std::uint32_t i = b; i < e; ++i)
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], _corners[i].p[c]);
                hi[c] = std::max(hi[c], _corners[i].p[c]);
            }
        int axis = 0;
        for (int c = 1; c < 3; ++c)
            if (hi[c] - lo[c] > hi[axis] - lo[axis])
                axis = c;
        std::nth_element(_corners.begin() + b, _corners.begin() + middle, _corners.begin() + e,
                         [axis](const Corner& x, const Corner& y) { return x.p[axis] < y.p[axis]; });
        return middle;
    };
    int count = 1;
    slots[0] = {begin, end};
    int depth[kWide] = {0};
    // The shallowest range of more than a leaf's corners first (leftmost among equals), as long
    // as its halves fit.
    while (count < kWide) {
        int pick = -1;
        for (int i = 0; i < count; ++i)
            if (slots[i].end - slots[i].begin > kLeafCorners && (pick < 0 || depth[i] < depth[pick]))
                pick = i;
        if (pick < 0)
            break;
        const Range whole = slots[pick];
        const std::uint32_t middle = split(whole.begin, whole.end);
        for (int i = count; i > pick + 1; --i) {
            slots[i] = slots[i - 1];
            depth[i] = depth[i - 1];
        }
        slots[pick] = {whole.begin, middle};
        slots[pick + 1] = {middle, whole.end};
        depth[pick + 1] = ++depth[pick];
        ++count;
    }
    return count;
}

std::uint32_t SupportPlanes::WideNodes(std::uint32_t n)
{
    for (const auto& [size, nodes] : _wideNodes)
        if (size == n)
            return nodes;
    Range slots[kWide];
    const int count = Slots(0, n, slots, true);
    std::uint32_t nodes = 1;
    for (int i = 0; i < count; ++i)
        if (slots[i].end - slots[i].begin > kLeafCorners)
            nodes += WideNodes(slots[i].end - slots[i].begin);
    _wideNodes.emplace_back(n, nodes);
    return nodes;
}

void SupportPlanes::Build(std::uint32_t begin, std::uint32_t end, std::uint32_t index, int spread)
{
    Range slots[kWide];
    const int count = Slots(begin, end, slots, false);
    WideNode& wide = _wide[index];
    wide.slots = 0;
    std::uint32_t next = index + 1;
    for (int i = count; i < kWide; ++i) {
        // Never opened; their bounds only kept as numbers.
        for (int c = 0; c < 3; ++c) {
            wide.box[0][c][i] = wide.box[1][c][i] = 0.0f;
            wide.c[c][i] = wide.a[c][i] = 0.0;
        }
        wide.lo[i] = wide.hi[i] = wide.radius[i] = 0.0;
        wide.first[i] = wide.count[i] = 0;
    }
    for (int i = 0; i < count; ++i) {
        const Node n = Bound(slots[i].begin, slots[i].end);
        for (int c = 0; c < 3; ++c) {
            wide.box[0][c][i] = n.boxLo[c];
            wide.box[1][c][i] = n.boxHi[c];
            wide.c[c][i] = n.c[c];
            wide.a[c][i] = n.a[c];
        }
        wide.lo[i] = n.lo;
        wide.hi[i] = n.hi;
        wide.radius[i] = n.radius;
        wide.slots |= 1u << i;
        const std::uint32_t size = slots[i].end - slots[i].begin;
        if (size <= kLeafCorners) {
            wide.first[i] = slots[i].begin;
            wide.count[i] = size;
        } else {
            wide.first[i] = next;
            wide.count[i] = 0;
            next += WideNodes(size); // worked out before the build: only read here
        }
    }
    // The nodes under the slots cover their own corners and their own run of wide nodes: near the
    // root, `spread` levels of them are built on threads of their own, the answer being the same.
    // Without memory or threads for that, they are built here one after the other.
    std::vector<std::thread> helpers;
    if (spread > 0) {
        try {
            helpers.reserve(kWide);
        } catch (const std::bad_alloc&) {
            spread = 0;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (wide.count[i])
            continue;
        const Range r = slots[i];
        const std::uint32_t at = wide.first[i];
        if (spread > 0 && i + 1 < count) {
            try {
                helpers.emplace_back([this, r, at, spread] { Build(r.begin, r.end, at, spread - 1); });
                continue;
            } catch (const std::system_error&) {
            }
        }
        Build(r.begin, r.end, at, spread - 1);
    }
    for (std::thread& t : helpers)
        t.join();
}

namespace {

// The furthest a corner in slot s's box can be from `at`, rounded up. Both builds compute it
// with the same operations in the same order.
template <typename Node>
[[gnu::always_inline]] inline double Furthest(const Node& node, int s, const double* at)
{
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double e = std::max(static_cast<double>(node.box[1][c][s]) - at[c], at[c] - static_cast<double>(node.box[0][c][s]));
        sum = sum + e * e;
    }
    return std::sqrt(sum * (1.0 + 1e-12));
}

// The most beta (u . (v - centre)) reaches for beta in [betaLo, betaHi] and v in slot s's box.
template <typename Node, typename Query>
[[gnu::always_inline]] inline double Turn(const Node& node, int s, const Query& q)
{
    double lo = 0.0, hi = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double below = q.u[c] * (static_cast<double>(node.box[0][c][s]) - q.centre[c]);
        const double above = q.u[c] * (static_cast<double>(node.box[1][c][s]) - q.centre[c]);
        lo = lo + (q.u[c] > 0.0 ? below : above);
        hi = hi + (q.u[c] > 0.0 ? above : below);
    }
    return std::max(std::max(q.betaLo * lo, q.betaLo * hi), std::max(q.betaHi * lo, q.betaHi * hi));
}

// For each of the node's slots (lane s of each row): whether its bounds leave the plane unproven,
// box = n . (the box's corner furthest along n), cylinder = n . c + (the end of [lo, hi] along
// a . n) + (the length of n across a) * radius, the node being passed over where the lesser of
// the two is at most the limit. Either build computes every bound with the same operations in
// the same order: the same bits.
template <bool Run, typename Node, typename Query>
[[gnu::always_inline]] inline std::uint32_t OpenLanes(const Node& node, const double* n, double length2, double acrossPad, double boundPad,
                                                      double limit, const Query& q)
{
    std::uint32_t open = 0;
    for (int s = 0; s < 8; ++s) {
        double box = 0.0, centre = 0.0, along = 0.0;
        for (int c = 0; c < 3; ++c) {
            box += n[c] * static_cast<double>(node.box[n[c] > 0.0 ? 1 : 0][c][s]);
            centre += n[c] * node.c[c][s];
            along += n[c] * node.a[c][s];
        }
        const double across = std::sqrt(std::max(0.0, length2 - along * along) * (1.0 + 1e-12)) + acrossPad;
        const double cylinder = centre + (along > 0.0 ? along * node.hi[s] : along * node.lo[s]) + across * node.radius[s];
        double least = std::min(box, cylinder);
        if constexpr (Run)
            least = least + Turn(node, s, q) + q.alpha * Furthest(node, s, q.centre);
        if (!(least + boundPad <= limit))
            open |= 1u << s;
    }
    return open;
}

#if defined(__x86_64__)
// std::max(x, y) lane by lane: y only where x < y.
__attribute__((target("avx512f"), always_inline)) inline __m512d MostAvx512(__m512d x, __m512d y)
{
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, y, _CMP_LT_OQ), x, y);
}

template <bool Run, typename Node, typename Query>
__attribute__((target("avx512f"))) std::uint32_t OpenLanesAvx512(const Node& node, const double* n, double length2, double acrossPad,
                                                                 double boundPad, double limit, const Query& q)
{
    __m512d box = _mm512_setzero_pd(), centre = _mm512_setzero_pd(), along = _mm512_setzero_pd();
    for (int c = 0; c < 3; ++c) {
        const __m512d nc = _mm512_set1_pd(n[c]);
        const __m512d corner = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(node.box[n[c] > 0.0 ? 1 : 0][c]));
        box = _mm512_add_pd(box, _mm512_mul_pd(nc, corner));
        centre = _mm512_add_pd(centre, _mm512_mul_pd(nc, _mm512_load_pd(node.c[c])));
        along = _mm512_add_pd(along, _mm512_mul_pd(nc, _mm512_load_pd(node.a[c])));
    }
    // max(0, x) gives 0 for a NaN x, as std::max(0.0, x) does. (The zero-masked forms over all
    // lanes: the plain ones trip GCC 12's uninitialized-value warning.)
    const __m512d rest = _mm512_maskz_max_pd(0xFF, _mm512_sub_pd(_mm512_set1_pd(length2), _mm512_mul_pd(along, along)), _mm512_setzero_pd());
    const __m512d across = _mm512_add_pd(_mm512_maskz_sqrt_pd(0xFF, _mm512_mul_pd(rest, _mm512_set1_pd(1.0 + 1e-12))), _mm512_set1_pd(acrossPad));
    const __mmask8 up = _mm512_cmp_pd_mask(along, _mm512_setzero_pd(), _CMP_GT_OQ);
    const __m512d end = _mm512_mask_blend_pd(up, _mm512_mul_pd(along, _mm512_load_pd(node.lo)), _mm512_mul_pd(along, _mm512_load_pd(node.hi)));
    const __m512d cylinder = _mm512_add_pd(_mm512_add_pd(centre, end), _mm512_mul_pd(across, _mm512_load_pd(node.radius)));
    // std::min(box, cylinder): the cylinder only where it is less (so not where it is NaN).
    __m512d least = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(cylinder, box, _CMP_LT_OQ), box, cylinder);
    if constexpr (Run) {
        // As Turn and Furthest.
        __m512d sum = _mm512_setzero_pd(), lo = _mm512_setzero_pd(), hi = _mm512_setzero_pd();
        for (int c = 0; c < 3; ++c) {
            const __m512d ac = _mm512_set1_pd(q.centre[c]), uc = _mm512_set1_pd(q.u[c]);
            const __m512d boxLo = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(node.box[0][c]));
            const __m512d boxHi = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(node.box[1][c]));
            const __m512d below = _mm512_mul_pd(uc, _mm512_sub_pd(boxLo, ac)), above = _mm512_mul_pd(uc, _mm512_sub_pd(boxHi, ac));
            lo = _mm512_add_pd(lo, q.u[c] > 0.0 ? below : above);
            hi = _mm512_add_pd(hi, q.u[c] > 0.0 ? above : below);
            const __m512d e = MostAvx512(_mm512_sub_pd(boxHi, ac), _mm512_sub_pd(ac, boxLo));
            sum = _mm512_add_pd(sum, _mm512_mul_pd(e, e));
        }
        const __m512d betaLo = _mm512_set1_pd(q.betaLo), betaHi = _mm512_set1_pd(q.betaHi);
        const __m512d turn = MostAvx512(MostAvx512(_mm512_mul_pd(betaLo, lo), _mm512_mul_pd(betaLo, hi)), MostAvx512(_mm512_mul_pd(betaHi, lo), _mm512_mul_pd(betaHi, hi)));
        const __m512d furthest = _mm512_maskz_sqrt_pd(0xFF, _mm512_mul_pd(sum, _mm512_set1_pd(1.0 + 1e-12)));
        least = _mm512_add_pd(least, _mm512_add_pd(turn, _mm512_mul_pd(_mm512_set1_pd(q.alpha), furthest)));
    }
    // Open unless bound <= limit, NaN included.
    return _mm512_cmp_pd_mask(_mm512_add_pd(least, _mm512_set1_pd(boundPad)), _mm512_set1_pd(limit), _CMP_NLE_UQ);
}
#endif

}

namespace {

std::atomic<bool> g_wideRegisters{true};

}

void SupportPlanes::SetWideRegisters(bool on)
{
    g_wideRegisters.store(on, std::memory_order_relaxed);
}

namespace {

bool UseWideRegisters()
{
#if defined(__x86_64__)
    static const bool wide = WidestRegisters() == Wide::Avx512;
    return wide && g_wideRegisters.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

}

template <bool Run>
std::uint32_t SupportPlanes::Open(const WideNode& node, const Query& q)
{
#if defined(__x86_64__)
    if (UseWideRegisters())
        return OpenLanesAvx512<Run>(node, q.n, q.length2, q.acrossPad, q.boundPad, q.limit, q) & node.slots;
#endif
    return OpenLanes<Run>(node, q.n, q.length2, q.acrossPad, q.boundPad, q.limit, q) & node.slots;
}

template <bool Run, typename Leaf>
bool SupportPlanes::Walk(const Query& q, Leaf&& leaf) const
{
    std::uint32_t stack[256];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const WideNode& node = _wide[stack[--top]];
        const std::uint32_t open = Open<Run>(node, q);
        std::uint32_t inner = 0;
        for (std::uint32_t rest = open; rest; rest &= rest - 1) {
            const int s = __builtin_ctz(rest);
            if (!node.count[s])
                inner |= 1u << s;
            else if (!leaf(node.first[s], node.count[s]))
                return false;
        }
        if (top + __builtin_popcount(inner) > static_cast<int>(std::size(stack)))
            return false;
        // The leftmost on top.
        for (std::uint32_t rest = inner; rest;) {
            const int s = 31 - __builtin_clz(rest);
            stack[top++] = node.first[s];
            rest &= ~(1u << s);
            if constexpr (Run) {
                // A run's walk goes down nearly every node it opens, which a frame's tracing has
                // mostly pushed out of the caches: their lines are asked for while the others
                // are looked at.
                const char* lines = reinterpret_cast<const char*>(&_wide[node.first[s]]);
                for (std::size_t at = 0; at < sizeof(WideNode); at += 64)
                    __builtin_prefetch(lines + at);
            }
        }
    }
    return true;
}

// Whether n . v <= limit for every corner v, the nodes that cannot break it passed over whole.
bool SupportPlanes::Behind(const double n[3], double limit) const
{
    Query q{n, n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 0.0, 0.0, limit};
    const double length = std::sqrt(q.length2);
    q.acrossPad = 1e-12 * length;
    q.boundPad = 1e-12 * length * _slackScale;
    return Walk<false>(q, [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = first; i < first + count; ++i) {
            const float* v = _corners[i].p;
            // NaN counts against.
            if (!(n[0] * v[0] + n[1] * v[1] + n[2] * v[2] <= limit))
                return false;
        }
        return true;
    });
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

namespace {

#if defined(__x86_64__)
// As the plain loop in NearBehind, eight corners at a time: the same operations in the same order.
__attribute__((target("avx512f"))) bool NearBehindAvx512(const double* x, const double* y, const double* z, std::size_t count, const double n[3],
                                                        double limit)
{
    const __m512d n0 = _mm512_set1_pd(n[0]), n1 = _mm512_set1_pd(n[1]), n2 = _mm512_set1_pd(n[2]), l = _mm512_set1_pd(limit);
    for (std::size_t i = 0; i < count; i += 8) {
        const __m512d d = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(n0, _mm512_loadu_pd(x + i)), _mm512_mul_pd(n1, _mm512_loadu_pd(y + i))),
                                        _mm512_mul_pd(n2, _mm512_loadu_pd(z + i)));
        if (_mm512_cmp_pd_mask(d, l, _CMP_NLE_UQ))
            return false;
    }
    return true;
}
#endif

}

bool SupportPlanes::NearBehind(const NearCorners& near, const double n[3], double limit)
{
#if defined(__x86_64__)
    if (UseWideRegisters())
        return NearBehindAvx512(near.x.data(), near.y.data(), near.z.data(), near.count, n, limit);
#endif
    for (std::size_t i = 0; i < near.count; ++i)
        if (!(n[0] * near.x[i] + n[1] * near.y[i] + n[2] * near.z[i] <= limit))
            return false;
    return true;
}

bool SupportPlanes::Near(const Query& q, NearCorners& out, std::size_t cap) const
{
    out.count = 0;
    const bool walked = Walk<true>(q, [&](std::uint32_t first, std::uint32_t count) {
        if (out.count + count > cap)
            return false;
        if (out.x.size() < out.count + count + 8) {
            out.x.resize(out.count + count + 8);
            out.y.resize(out.count + count + 8);
            out.z.resize(out.count + count + 8);
        }
        for (std::uint32_t i = first; i < first + count; ++i, ++out.count) {
            out.x[out.count] = _corners[i].p[0];
            out.y[out.count] = _corners[i].p[1];
            out.z[out.count] = _corners[i].p[2];
        }
        return true;
    });
    if (!walked)
        return false;
    // Up to a whole number of eights: the last corner again.
    if (out.count > 0)
        for (std::size_t i = out.count; i % 8; ++i) {
            out.x[i] = out.x[out.count - 1];
            out.y[i] = out.y[out.count - 1];
            out.z[i] = out.z[out.count - 1];
        }
    return true;
}

SupportPlanes::Face SupportPlanes::Prepare(std::size_t t) const
{
    // The face's normal rounded to float, and the limit worked out for that normal itself: the
    // check then holds for exactly the plane handed out.
    Face face{};
    face.t = t;
    double m[3], offset;
    Plane(t, m, offset);
    const double length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    face.usable = length > 0.0 && std::isfinite(length);
    face.most = -std::numeric_limits<double>::infinity();
    if (face.usable) {
        for (int c = 0; c < 3; ++c) {
            face.f[c] = static_cast<float>(m[c] / length);
            face.n[c] = face.f[c];
        }
        for (int i = 0; i < 3; ++i) {
            const float* v = _vertices + static_cast<std::size_t>(_indices[t * 3 + static_cast<std::size_t>(i)]) * 3;
            face.most = std::max(face.most, face.n[0] * v[0] + face.n[1] * v[1] + face.n[2] * v[2]);
            for (int c = 0; c < 3; ++c) {
                face.lo[c] = i == 0 ? v[c] : std::min(face.lo[c], v[c]);
                face.hi[c] = i == 0 ? v[c] : std::max(face.hi[c], v[c]);
            }
        }
    }
    face.limit = face.most + _slack;
    return face;
}

void SupportPlanes::Store(const Face& face, bool supports)
{
    std::uint32_t* words = _records.get() + face.t * 4;
    float up = static_cast<float>(face.limit);
    if (static_cast<double>(up) < face.limit)
        up = std::nextafter(up, std::numeric_limits<float>::infinity());
    std::uint32_t state = 1;
    if (supports) {
        state = std::bit_cast<std::uint32_t>(up);
        // 0 and 1 mean "not asked" and "does not support": such a limit goes up a float.
        if (state < 2)
            state = 2;
    }
    for (int c = 0; c < 3; ++c)
        std::atomic_ref<std::uint32_t>(words[c]).store(std::bit_cast<std::uint32_t>(face.f[c]), std::memory_order_relaxed);
    std::atomic_ref<std::uint32_t>(words[3]).store(state, std::memory_order_release);
}

void SupportPlanes::Answer(Face* faces, std::size_t count)
{
    if (count == 0)
        return;
    if (count == 1) {
        Store(faces[0], Behind(faces[0].n, faces[0].limit));
        return;
    }
    // For face f with normal n_f = n + d_f (n shared), d_f = beta_f u + r_f (r_f across u, no
    // longer than alpha), and any corner v, w = v - centre:
    // n_f . v = n . v + beta_f (u . w) + r_f . w + d_f . centre <= n . v + max beta (u . w) + alpha |w| + d_f . centre.
    // A node whose n . v + max beta (u . w) + alpha |w| stays within min over f of
    // (limit_f - d_f . centre) is then behind every face's plane. The faces of a run mostly
    // turn one way (along a strip of them), u being that way.
    double n[3] = {0.0, 0.0, 0.0}, centre[3] = {0.0, 0.0, 0.0}, u[3] = {0.0, 0.0, 0.0};
    float lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] = faces[0].lo[c];
        hi[c] = faces[0].hi[c];
    }
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            n[c] += faces[i].n[c];
            lo[c] = std::min(lo[c], faces[i].lo[c]);
            hi[c] = std::max(hi[c], faces[i].hi[c]);
        }
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    double alpha = 0.0, betaLo = 0.0, betaHi = 0.0, widest = 0.0;
    if (length > 0.0) {
        for (int c = 0; c < 3; ++c) {
            n[c] /= length;
            centre[c] = 0.5 * (static_cast<double>(lo[c]) + hi[c]);
        }
        const auto turn = [&](std::size_t i, int c) { return faces[i].n[c] - n[c]; };
        for (std::size_t i = 0; i < count; ++i) {
            const double d2 = turn(i, 0) * turn(i, 0) + turn(i, 1) * turn(i, 1) + turn(i, 2) * turn(i, 2);
            if (d2 > widest) {
                widest = d2;
                for (int c = 0; c < 3; ++c)
                    u[c] = turn(i, c);
            }
        }
        if (widest > 0.0)
            for (double& c : u)
                c /= std::sqrt(widest);
        for (std::size_t i = 0; i < count; ++i) {
            const double beta = turn(i, 0) * u[0] + turn(i, 1) * u[1] + turn(i, 2) * u[2];
            betaLo = std::min(betaLo, beta);
            betaHi = std::max(betaHi, beta);
            double r2 = 0.0;
            for (int c = 0; c < 3; ++c)
                r2 += (turn(i, c) - beta * u[c]) * (turn(i, c) - beta * u[c]);
            alpha = std::max(alpha, r2);
        }
        alpha = std::sqrt(alpha) * (1.0 + 1e-12) + 1e-15;
        betaLo -= 1e-15;
        betaHi += 1e-15;
    }
    // Faces turned far apart leave too much of the mesh unproven to be worth a walk together.
    constexpr double kWidestTurn = 0.5;
    static thread_local NearCorners near;
    bool together = length > 0.0 && std::isfinite(length) && widest <= kWidestTurn * kWidestTurn;
    if (together) {
        double limit = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < count; ++i)
            limit = std::min(limit, faces[i].limit - ((faces[i].n[0] - n[0]) * centre[0] + (faces[i].n[1] - n[1]) * centre[1]
                                                      + (faces[i].n[2] - n[2]) * centre[2]));
        // n has unit length; the pad covers the rounding of the bounds, of d_f and of the limit.
        Query q{n, n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1e-12, 4e-12 * _slackScale, limit, alpha, {centre[0], centre[1], centre[2]},
                {u[0], u[1], u[2]}, betaLo, betaHi};
        together = Near(q, near, kNearPerFace * count);
    }
    if (!together) {
        Answer(faces, count / 2);
        Answer(faces + count / 2, count - count / 2);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        Store(faces[i], NearBehind(near, faces[i].n, faces[i].limit));
}

bool SupportPlanes::Supports(std::size_t t, float n[3], float& limit)
{
    if (t >= _triangles)
        return false;
    std::uint32_t* words = _records.get() + t * 4;
    const auto state = [](std::uint32_t* w) { return std::atomic_ref<std::uint32_t>(w[3]).load(std::memory_order_acquire); };
    std::uint32_t answer = state(words);
    if (answer == 0) {
        // The run of faces about t, those not answered yet: neighbours by index are mostly
        // neighbours on the mesh, and rays that hit one face go on to hit those about it.
        const std::size_t begin = t / kRun * kRun, end = std::min(_triangles, begin + kRun);
        Face faces[kRun];
        std::size_t count = 0;
        for (std::size_t u = begin; u < end; ++u) {
            if (u != t && state(_records.get() + u * 4) != 0)
                continue;
            const Face face = Prepare(u);
            if (face.usable)
                faces[count++] = face;
            else
                Store(face, false);
        }
        Answer(faces, count);
        answer = state(words);
    }
    if (answer == 1)
        return false;
    for (int c = 0; c < 3; ++c)
        n[c] = std::bit_cast<float>(std::atomic_ref<std::uint32_t>(words[c]).load(std::memory_order_relaxed));
    limit = std::bit_cast<float>(answer);
    return true;
}

}

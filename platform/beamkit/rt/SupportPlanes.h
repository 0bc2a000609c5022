#pragma once

// Faces whose plane has the whole mesh behind it. A ray that starts in front of such a plane and
// does not turn towards it cannot meet the mesh: the tracer lets rays that leave a convex mesh
// (a sphere, a box, a lens) skip that mesh, which is most of their cost on a large one.

#include "platform/os/HugePages.h"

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

    ~SupportPlanes();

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

    // Whether the walks use the processor's 512-bit registers where it has them (the default);
    // off, the plain build (for tests: both give the same answers).
    static void SetWideRegisters(bool on);

private:
    // A node bounds its corners twice: by a box, and by a cylinder about the axis through its
    // centre c along a (the direction from the mesh's centre): a . (v - c) within [lo, hi], the
    // rest of v - c no longer than radius. Near a face of a convex mesh the cylinder is the tight
    // one: the corners there lie nearly in the face's plane, which a box standing askew to it
    // crosses. The tree splits its corners in halves at the median of the longest side of
    // their box, down to leaves of at most kLeafCorners, and is walked as nodes of up to eight
    // of those halves at once (WideNode): a plane is tried against all eight in one go.
    struct Node
    {
        float boxLo[3], boxHi[3];
        double c[3], a[3], lo, hi, radius;
    };
    static constexpr std::uint32_t kLeafCorners = 8;
    static constexpr int kWide = 8;
    // Up to kWide nodes side by side, one row per bound: slot s is a leaf (count[s] corners from
    // first[s]) or an inner node (count[s] 0, first[s] its WideNode). Its slots are the halves
    // of its corners, then the halves of those, the largest first, while they fit.
    struct alignas(64) WideNode
    {
        float box[2][3][kWide]; // [low, high][axis][slot]
        double c[3][kWide], a[3][kWide], lo[kWide], hi[kWide], radius[kWide];
        std::uint32_t first[kWide], count[kWide];
        std::uint32_t slots; // bit s: slot s holds a node
    };
    // What a walk with one plane works out once: n, |n|^2, and the pads of the bounds. A walk for
    // a run of faces at once asks of a node, w being v - centre:
    // n . v + max over beta in [betaLo, betaHi] of beta (u . w) + alpha |w| <= limit.
    struct Query
    {
        const double* n;
        double length2, acrossPad, boundPad, limit;
        double alpha = 0.0;
        double centre[3] = {0.0, 0.0, 0.0};
        double u[3] = {0.0, 0.0, 0.0};
        double betaLo = 0.0, betaHi = 0.0;
    };
    // One face's plane as its first question works it out: the normal rounded to float, that in
    // double, and the limit the mesh's corners are held to (the furthest own corner plus the
    // slack); `usable` false for a face without area.
    struct Face
    {
        std::size_t t;
        float f[3];
        double n[3];
        double most, limit;
        float lo[3], hi[3]; // the box of its corners
        bool usable;
    };
    // The corners a run's walk could not pass over, in double, one array per axis.
    struct NearCorners
    {
        std::vector<double> x, y, z;
        std::size_t count = 0;
    };
    // Faces answered a run at a time: the aligned run of kRun triangles about the one asked.
    static constexpr std::size_t kRun = 16;
    // A run whose walk leaves more corners than this per face to try is halved.
    static constexpr std::size_t kNearPerFace = 96;
    SupportPlanes(const float* vertices, const std::uint32_t* indices, std::size_t triangles, double extent);
    struct Range
    {
        std::uint32_t begin, end;
    };
    // The slots of a wide node over the corners [begin, end): their ranges, each split in halves
    // at its median (the corners reordered) unless `sizesOnly`. The sizes follow from
    // end - begin alone.
    int Slots(std::uint32_t begin, std::uint32_t end, Range* slots, bool sizesOnly);
    Node Bound(std::uint32_t begin, std::uint32_t end) const;
    // The wide nodes under (and with) one over n corners.
    std::uint32_t WideNodes(std::uint32_t n);
    // The wide node `index` over [begin, end) and those under it (at index + 1 on).
    void Build(std::uint32_t begin, std::uint32_t end, std::uint32_t index, int spread);
    // The walk from the root: leaf(first, count) for each leaf the bounds leave unproven (for a
    // run of faces, Run); false as soon as that says false, or where the walk is too deep.
    template <bool Run, typename Leaf>
    bool Walk(const Query& q, Leaf&& leaf) const;
    bool Behind(const double n[3], double limit) const;
    Face Prepare(std::size_t t) const;
    void Store(const Face& face, bool supports);
    // Answers the faces (all usable) together: one walk passes over the nodes that are behind
    // every one of their planes, and the corners left are tried against each plane in turn.
    void Answer(Face* faces, std::size_t count);
    // The corners of the nodes a run's walk cannot pass over, false past `cap` of them.
    bool Near(const Query& q, NearCorners& out, std::size_t cap) const;
    // Whether n . v <= limit for every corner gathered, computed as Behind does.
    static bool NearBehind(const NearCorners& near, const double n[3], double limit);
    // The slots of `node` whose bounds the plane (for a run of faces, Run: every plane of the
    // run) does not pass over: the ones to look into.
    template <bool Run>
    static std::uint32_t Open(const WideNode& node, const Query& q);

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
    // The arrays a question walks or reads at random lie on huge pages.
    std::vector<Corner, Corvane::Os::HugePageAllocator<Corner>> _corners; // the positions of the vertices the triangles use, in tree order
    // The tree walked; node 0 is the root. Not cleared when made: Build writes each node whole.
    std::vector<WideNode, Corvane::Os::ZeroedHugePageAllocator<WideNode>> _wide;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> _wideNodes; // WideNodes(n) worked out so far, by n
    // Per triangle four words: the plane's n as floats, then 0 (not asked yet), 1 (does not
    // support) or the limit's bits (any other value: a limit of 0 or the least float above it is
    // stored as the next float up, which stays above every corner). Zeroed pages untouched until
    // a face is asked, so the set-up does not write them all; a face's words share a line.
    Corvane::Os::ZeroedHugeArray<std::uint32_t> _records;
};

}

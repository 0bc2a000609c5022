#pragma once

// What shading reads at a hit, gathered per triangle once the geometry is known. A hit otherwise
// reads its triangle's indices and then each corner of every attribute, each from its own buffer,
// and the positions again from the scene's copy for the geometric normal: about ten scattered
// cache lines (and as many pages) per hit. A table holds, per triangle of one primitive, one
// record: the winding normal of the scene's positions, which attributes could be read, and the
// three corners of every attribute the primitive's program fetches, as the buffers hold them (the
// same floats, so the same sums). A record is a whole number of 32-byte pieces, the table lies on
// huge pages, and a hit reads one or two lines that no earlier read has to name. On a mesh whose
// faces may be supporting ones (SupportPlanes), the record also keeps its face's answer, read on
// the line of the normal, which the face's plane is made of: a ray leaving the face then costs
// no look at the mesh's own answers, a line of their own.
// Where each vertex of the mesh has one value of every attribute (the usual indexed mesh), the
// corners are kept once per vertex instead, in rows, and a record of 32 bytes names its corners'
// rows: a million-triangle mesh's table then takes some 45 MB instead of 96.

#include "platform/os/HugePages.h"
#include "rt/SupportPlanes.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace beamkit::vm {
struct Program;
}

namespace beamkit::rt {

struct FrameData;
struct Mesh;
class WorkerPool;

// The direction of the winding normal (v1 - v0) x (v2 - v0) of a triangle's corners, unit length
// (zero for a degenerate triangle): the table and the shading of a hit without a table compute it
// alike, so the geometric normal has the same bits either way. Worked out in double precision: the
// cross product of a triangle ten million units wide squares past single precision's range, and
// one a millionth of a unit wide below it, where its length could no longer be taken.
inline void WindingNormal(const float* v0, const float* v1, const float* v2, float n[3])
{
    const double e1[3] = {double{v1[0]} - v0[0], double{v1[1]} - v0[1], double{v1[2]} - v0[2]};
    const double e2[3] = {double{v2[0]} - v0[0], double{v2[1]} - v0[1], double{v2[2]} - v0[2]};
    const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    const double scale = length > 0.0 ? 1.0 / length : 0.0;
    for (int k = 0; k < 3; ++k)
        n[k] = static_cast<float>(c[k] * scale);
}

// Zeroed memory on cache lines, from the shared huge-page allocator: from 2 MB on, on its own
// 2 MB-aligned mapping asked to be backed by huge pages.
class HugeBlock
{
public:
    // A new block of `bytes` replaces the old one; false (and no block) when none can be had.
    bool Allocate(std::size_t bytes);
    void Release() { _block.reset(); }
    void* Data() const { return _block.get(); }
    // Bytes last asked for (0 without a block).
    std::size_t Size() const { return _block.size(); }

private:
    Corvane::Os::ZeroedHugeArray<std::byte> _block;
};

// One primitive's table, for its own program.
struct HitTable
{
    static constexpr int kNormal = 0; // first float of the winding normal
    static constexpr int kFlags = 3;  // word of the readable bits: bit a for attribute a of the program
    // With `support`, the word of the face's answer: kNotAsked, kNoPlane (the face does not
    // support), kAskTheMesh (its plane is not the winding normal turned outward, or its limit
    // reads as one of these words: the mesh's own answer holds), else the bits of the plane's
    // limit, the plane's normal being the winding normal times support->Outward(). Written by
    // the first hit that asks, any thread: every writer writes the same word.
    static constexpr int kSupport = 4;
    static constexpr std::uint32_t kNotAsked = 0, kNoPlane = 1, kAskTheMesh = 2;
    // With `rows`: the three words of the triangle's corners, each the number of its vertex in
    // the mesh (mesh->indices), whose row holds that corner of every attribute. A record is then
    // kIndexedStride words, a whole line or half of one.
    static constexpr int kCorners = 5;
    static constexpr std::size_t kIndexedStride = 8;

    const vm::Program* program = nullptr; // whose attributes the records hold
    const Mesh* mesh = nullptr;           // whose positions the normals come from
    std::size_t stride = 0;               // floats per record
    std::size_t triangles = 0;
    // Per attribute of the program: the first float of its corners in a record (corner after
    // corner, `size` floats each), or with `rows` its first float in a row; -1 where the attribute
    // does not come from a buffer.
    std::vector<int> fieldAt;
    std::vector<int> fieldSize;
    float* records = nullptr;
    // Where every vertex of the mesh has one value of each attribute (the triangles that share it
    // read the same one), those values once per vertex, `rowStride` floats a vertex, `vertices`
    // rows: a record then names its corners' rows instead of holding three copies of each value.
    // Null: the corners lie in the records.
    const float* rows = nullptr;
    std::size_t rowStride = 0;
    std::size_t vertices = 0;
    SupportPlanes* support = nullptr; // the mesh's, whose answers the records keep; null: none kept

    const float* Record(std::uint32_t triangle) const { return records + static_cast<std::size_t>(triangle) * stride; }
    // The first float of attribute `ai`'s `corner` for the triangle of `record`.
    const float* Corner(const float* record, std::size_t ai, std::size_t corner) const
    {
        if (!rows)
            return record + static_cast<std::size_t>(fieldAt[ai]) + corner * static_cast<std::size_t>(fieldSize[ai]);
        return Row(record, corner) + static_cast<std::size_t>(fieldAt[ai]);
    }
    // With `rows`: the row of the vertex at `corner` of the triangle of `record`.
    const float* Row(const float* record, std::size_t corner) const
    {
        std::uint32_t vertex;
        std::memcpy(&vertex, record + kCorners + corner, sizeof vertex);
        return rows + static_cast<std::size_t>(vertex) * rowStride;
    }

    // SupportPlanes::Supports of the mesh for the face `triangle`, the same answer, plane and
    // limit bits, mostly from the record alone. Needs `support`.
    bool Supports(std::uint32_t triangle, float n[3], float& limit) const
    {
        float* record = records + static_cast<std::size_t>(triangle) * stride;
        const std::uint32_t answer = std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(record + kSupport)).load(std::memory_order_relaxed);
        if (answer > kAskTheMesh) {
            const float outward = static_cast<float>(support->Outward());
            for (int c = 0; c < 3; ++c)
                n[c] = outward * record[kNormal + c];
            limit = std::bit_cast<float>(answer);
            return true;
        }
        if (answer == kNoPlane)
            return false;
        return AskTheMesh(triangle, answer == kNotAsked, n, limit);
    }
    static std::uint32_t Flags(const float* record)
    {
        std::uint32_t bits;
        std::memcpy(&bits, record + kFlags, sizeof bits);
        return bits;
    }

private:
    // The mesh's answer, kept in the record first when `keep`.
    bool AskTheMesh(std::uint32_t triangle, bool keep, float n[3], float& limit) const;
};

// The tables of a renderer's primitives, kept from frame to frame and rebuilt only when what they
// were gathered from changes.
class HitTables
{
public:
    HitTables();
    ~HitTables();
    HitTables(const HitTables&) = delete;
    HitTables& operator=(const HitTables&) = delete;

    // Brings the tables up to date with the frame's primitives and scene (building what changed
    // on `pool`) and points each primitive's state at its table. Needs f.prims and f.scene.
    void Update(FrameData& f, WorkerPool& pool);

    // Tables are used (the default); off, every hit reads the buffers themselves (for tests).
    static void SetEnabled(bool on);

    // Distinct tables in use after the last update, and tables gathered so far (for tests).
    std::size_t Count() const;
    // Of those, the tables whose attributes lie in rows.
    std::size_t WithRows() const { return _withRows; }
    std::uint64_t Builds() const { return _builds; }
    // Record blocks allocated so far (a table gathered again at the same size keeps its block).
    std::uint64_t RecordBlocks() const { return _recordBlocks; }

private:
    struct Entry;
    // By the last frame's primitives (their ids in _entryIds); primitives that read the same
    // records share one.
    std::vector<std::shared_ptr<Entry>> _entries;
    std::vector<std::uint32_t> _entryIds;
    std::size_t _inUse = 0;
    std::size_t _withRows = 0;
    std::uint64_t _builds = 0;
    std::uint64_t _recordBlocks = 0;
};

}

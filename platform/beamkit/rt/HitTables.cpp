#include "rt/HitTables.h"

#include "platform/os/HugePages.h"
#include "rt/TileWorker.h"
#include "rt/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <new>
#include <tuple>
#include <unordered_map>

namespace beamkit::rt {

namespace {

std::atomic<bool> gEnabled{true};

// Triangles one build task gathers.
constexpr std::size_t kTaskTriangles = 16384;
// Records past this many floats (many attributes) are not worth a table's memory.
constexpr std::size_t kMaxStride = 256;
// Triangles read at the mesh's start for a vertex with two values of an attribute before any
// memory is asked for: a faceted mesh shows one within its first few triangles.
constexpr std::size_t kRowsProbeTriangles = 256;

}

namespace {

// Visits the corners of every attribute the table holds that the triangle `tri` can read:
// each(ai, corners). False where one of them could not be read.
template <typename Each>
bool EachReadable(const HitTable& t, const std::vector<AttributeSource>& sources, std::size_t tri, Each&& each)
{
    bool all = true;
    for (std::size_t ai = 0; ai < t.fieldAt.size(); ++ai) {
        if (t.fieldAt[ai] < 0)
            continue;
        float c[3][4];
        if (!sources[ai].buffer.CornersOf(static_cast<std::uint32_t>(tri), c)) {
            all = false;
            continue;
        }
        each(ai, c);
    }
    return all;
}

// Writes the winding normal of the triangle `tri`, its readable bits `flags` and its face answer
// into its record `rec`.
void WriteRecordHead(const Mesh& m, bool support, std::size_t tri, std::uint32_t flags, float* rec)
{
    const std::uint32_t* idx = &m.indices[tri * 3];
    WindingNormal(&m.vertices[std::size_t{idx[0]} * 3], &m.vertices[std::size_t{idx[1]} * 3], &m.vertices[std::size_t{idx[2]} * 3],
                  rec + HitTable::kNormal);
    std::memcpy(rec + HitTable::kFlags, &flags, sizeof flags);
    if (support) {
        const std::uint32_t notAsked = HitTable::kNotAsked;
        std::memcpy(rec + HitTable::kSupport, &notAsked, sizeof notAsked);
    }
}

// Writes the readable bits and face answer of the triangle `tri` into its record `rec` (the
// winding normal besides), and with `each` visits the corners of every attribute the table holds
// that could be read: each(ai, corners).
template <typename Each>
void GatherRecord(const HitTable& t, const Mesh& m, const std::vector<AttributeSource>& sources, bool support, std::size_t tri, float* rec,
                  Each&& each)
{
    std::uint32_t flags = 0;
    EachReadable(t, sources, tri, [&](std::size_t ai, const float (&c)[3][4]) {
        flags |= 1u << ai;
        each(ai, c);
    });
    WriteRecordHead(m, support, tri, flags, rec);
}

// Runs body(first, last) over the table's triangles in tasks on `pool`.
template <typename Body>
void OverTriangles(std::size_t triangles, WorkerPool& pool, Body&& body)
{
    const int tasks = static_cast<int>((triangles + kTaskTriangles - 1) / kTaskTriangles);
    pool.Run(tasks, [&](int task, int) {
        const std::size_t first = static_cast<std::size_t>(task) * kTaskTriangles;
        body(first, std::min(triangles, first + kTaskTriangles));
    });
}

// Every record with the three corners of each attribute it holds.
void GatherCorners(const HitTable& t, const Mesh& m, const std::vector<AttributeSource>& sources, bool support, WorkerPool& pool)
{
    OverTriangles(t.triangles, pool, [&](std::size_t first, std::size_t last) {
        for (std::size_t tri = first; tri < last; ++tri) {
            float* rec = t.records + tri * t.stride;
            GatherRecord(t, m, sources, support, tri, rec, [&](std::size_t ai, const float (&c)[3][4]) {
                const std::size_t n = static_cast<std::size_t>(t.fieldSize[ai]);
                for (std::size_t corner = 0; corner < 3; ++corner)
                    std::memcpy(rec + static_cast<std::size_t>(t.fieldAt[ai]) + corner * n, c[corner], n * sizeof(float));
            });
        }
    });
}

// Whether the first triangles already give a vertex two values of one attribute, where every
// triangle reads: such a mesh can never have rows (every such pair of corners disagrees with the
// row one of them wrote), and is refused before its rows are allocated and written.
bool ProbeTwoValues(const HitTable& t, const Mesh& m, const std::vector<AttributeSource>& sources)
{
    const std::size_t triangles = std::min(t.triangles, kRowsProbeTriangles);
    // A vertex's row as read so far and which of its attributes were read.
    struct Seen
    {
        std::vector<float> row;
        std::vector<char> read;
    };
    std::unordered_map<std::uint32_t, Seen> seen;
    for (std::size_t tri = 0; tri < triangles; ++tri) {
        const std::uint32_t* idx = &m.indices[tri * 3];
        bool two = false;
        EachReadable(t, sources, tri, [&](std::size_t ai, const float (&c)[3][4]) {
            const std::size_t size = static_cast<std::size_t>(t.fieldSize[ai]) * sizeof(float);
            for (std::size_t corner = 0; corner < 3; ++corner) {
                Seen& vertex = seen[idx[corner]];
                if (vertex.row.empty()) {
                    vertex.row.assign(t.rowStride, 0.0f);
                    vertex.read.assign(t.fieldAt.size(), 0);
                }
                float* at = vertex.row.data() + t.fieldAt[ai];
                two = two || (vertex.read[ai] && std::memcmp(at, c[corner], size) != 0);
                std::memcpy(at, c[corner], size);
                vertex.read[ai] = 1;
            }
        });
        if (two)
            return true;
    }
    return false;
}

// Every vertex's row with the values its triangles read there, and whether that holds for every
// triangle: triangles that share a vertex write its row alike (word by word, so that any order of
// the writers is sound), unless their buffers give that vertex different values; a second look
// then finds a corner whose row is not what its triangle reads, and the table cannot have rows
// (false). Only the rows are touched: the records are allocated once this is known, at the size
// the answer needs, so a mesh that cannot have rows (faceted normals) is not given records it
// does not keep. `readable` gets, per task, whether every triangle of it could read every
// attribute (its records' bits are then all set); it is only filled when the rows hold.
bool GatherRows(const HitTable& t, const Mesh& m, const std::vector<AttributeSource>& sources, WorkerPool& pool,
                std::vector<char>& readable)
{
    auto* rows = const_cast<float*>(t.rows);
    const auto word = [](float& at) { return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(&at)); };
    OverTriangles(t.triangles, pool, [&](std::size_t first, std::size_t last) {
        for (std::size_t tri = first; tri < last; ++tri) {
            const std::uint32_t* idx = &m.indices[tri * 3];
            EachReadable(t, sources, tri, [&](std::size_t ai, const float (&c)[3][4]) {
                for (std::size_t corner = 0; corner < 3; ++corner) {
                    float* row = rows + std::size_t{idx[corner]} * t.rowStride + static_cast<std::size_t>(t.fieldAt[ai]);
                    for (int k = 0; k < t.fieldSize[ai]; ++k)
                        word(row[k]).store(std::bit_cast<std::uint32_t>(c[corner][k]), std::memory_order_relaxed);
                }
            });
        }
    });
    readable.assign((t.triangles + kTaskTriangles - 1) / kTaskTriangles, 1);
    std::atomic<bool> same{true};
    OverTriangles(t.triangles, pool, [&](std::size_t first, std::size_t last) {
        bool all = true;
        for (std::size_t tri = first; tri < last && same.load(std::memory_order_relaxed); ++tri) {
            const std::uint32_t* idx = &m.indices[tri * 3];
            all &= EachReadable(t, sources, tri, [&](std::size_t ai, const float (&c)[3][4]) {
                for (std::size_t corner = 0; corner < 3; ++corner) {
                    const float* row = t.rows + std::size_t{idx[corner]} * t.rowStride + static_cast<std::size_t>(t.fieldAt[ai]);
                    if (std::memcmp(row, c[corner], static_cast<std::size_t>(t.fieldSize[ai]) * sizeof(float)) != 0)
                        same.store(false, std::memory_order_relaxed);
                }
            });
        }
        readable[first / kTaskTriangles] = all ? 1 : 0;
    });
    return same.load();
}

// Every record of a table whose rows hold: its corners' vertices, normal, readable bits and face
// answer. A task whose triangles could all read every attribute sets every bit without reading
// the buffers again.
void GatherRowRecords(const HitTable& t, const Mesh& m, const std::vector<AttributeSource>& sources, bool support, WorkerPool& pool,
                      const std::vector<char>& readable)
{
    std::uint32_t every = 0;
    for (std::size_t ai = 0; ai < t.fieldAt.size(); ++ai)
        every |= t.fieldAt[ai] >= 0 ? 1u << ai : 0u;
    OverTriangles(t.triangles, pool, [&](std::size_t first, std::size_t last) {
        const bool all = readable[first / kTaskTriangles] != 0;
        for (std::size_t tri = first; tri < last; ++tri) {
            float* rec = t.records + tri * t.stride;
            const std::uint32_t* idx = &m.indices[tri * 3];
            std::memcpy(rec + HitTable::kCorners, idx, 3 * sizeof(std::uint32_t));
            if (all)
                WriteRecordHead(m, support, tri, every, rec);
            else
                GatherRecord(t, m, sources, support, tri, rec, [](std::size_t, const float (&)[3][4]) {});
        }
    });
}

}

bool HugeBlock::Allocate(std::size_t bytes)
{
    Release();
    if (bytes == 0 || bytes > (std::size_t{1} << 40))
        return false;
    _block = Corvane::Os::TryAllocateZeroed<std::byte>(bytes);
    return static_cast<bool>(_block);
}

struct HitTables::Entry
{
    // What the table was gathered from: the program (held, so that its address is not reused),
    // the mesh (likewise) and, per attribute of the program, where its words lay and in which
    // version of its buffers.
    std::shared_ptr<const vm::Program> program;
    std::shared_ptr<Mesh> mesh;
    std::vector<std::uint64_t> key;
    HugeBlock memory;
    HugeBlock rowMemory; // the attributes' rows, for a table that has them
    HitTable table;
    bool usable = false;
};

bool HitTable::AskTheMesh(std::uint32_t triangle, bool keep, float n[3], float& limit) const
{
    const bool supports = support->Supports(triangle, n, limit);
    if (!keep)
        return supports;
    float* record = records + static_cast<std::size_t>(triangle) * stride;
    std::uint32_t answer = kNoPlane;
    if (supports) {
        // Kept only where the record gives back the very plane: the normal the table worked out
        // and the mesh's are rounded apart from the same cross product, so a face here and there
        // may differ by a bit.
        const float outward = static_cast<float>(support->Outward());
        bool same = true;
        for (int c = 0; c < 3; ++c)
            same &= std::bit_cast<std::uint32_t>(outward * record[kNormal + c]) == std::bit_cast<std::uint32_t>(n[c]);
        answer = std::bit_cast<std::uint32_t>(limit);
        if (!same || answer <= kAskTheMesh)
            answer = kAskTheMesh;
    }
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(record + kSupport)).store(answer, std::memory_order_relaxed);
    return supports;
}

HitTables::HitTables() = default;
HitTables::~HitTables() = default;

std::size_t HitTables::Count() const
{
    return _inUse;
}

void HitTables::SetEnabled(bool on)
{
    gEnabled.store(on, std::memory_order_relaxed);
}

void HitTables::Update(FrameData& f, WorkerPool& pool)
{
    std::vector<std::shared_ptr<Entry>> kept(f.prims.size());
    _inUse = _withRows = 0;
    if (!gEnabled.load(std::memory_order_relaxed) || !f.scene) {
        _entries.clear();
        _entryIds.clear();
        return;
    }
    // Last frame's tables in this frame's order of primitives.
    std::vector<std::shared_ptr<Entry>> previous = FollowIds(std::move(_entries), _entryIds, f.ids);
    _entryIds = f.ids;
    // Primitives that draw the same mesh with the same program and attribute buffers (instances
    // of one model) read the same records: they share one table, not one each.
    std::map<std::tuple<const vm::Program*, const Mesh*, std::vector<std::uint64_t>>, std::shared_ptr<Entry>> shared;
    std::vector<AttributeSource> sources;
    for (std::size_t i = 0; i < f.scene->InstanceCount(); ++i) {
        const Instance& inst = *f.scene->InstanceOf(static_cast<unsigned>(i));
        if (inst.index >= f.prims.size() || !inst.mesh)
            continue;
        PrimState& ps = f.prims[inst.index];
        const vm::Program* prog = ps.program;
        if (!prog || !ps.attributesUsed)
            continue;
        const bool fetches = prog->vertexEntry >= 0 && prog->readsVaryings;
        const bool normals = prog->Uses(Builtin::GeometricNormal) || prog->Uses(Builtin::FrontFacing);
        if (!fetches && !normals)
            continue;
        if (prog->attributes.size() > 32)
            continue;
        // The attributes as the shading resolves them; only those it fetches from buffers go in.
        TileWorker::ResolveAttributes(*prog, ps, sources);
        std::vector<std::uint64_t> key;
        std::vector<int> fieldAt(sources.size(), -1), fieldSize(sources.size(), 0);
        // The same attributes laid out in a vertex's row, for a table that can have rows.
        std::vector<int> rowAt(sources.size(), -1);
        std::size_t rowStride = 0;
        // A mesh with supporting faces keeps their answers in the word after the flags.
        SupportPlanes* support = inst.mesh->support.get();
        std::size_t stride = support ? HitTable::kSupport + 1 : 4;
        for (std::size_t ai = 0; ai < sources.size(); ++ai) {
            const AttributeSource& s = sources[ai];
            if (!fetches || !(*ps.attributesUsed)[ai] || s.kind != AttributeSource::Kind::Buffer)
                continue;
            const BufferFetch& b = s.buffer;
            const api::AttributeBinding* binding = TileWorker::AttributeOf(ps, prog->attributes[ai].slot.name);
            key.insert(key.end(), {ai, reinterpret_cast<std::uintptr_t>(b.indices), b.indexBytes, b.indexSize, b.indexStride,
                                   b.indexOffset, reinterpret_cast<std::uintptr_t>(b.vertices), b.vertexBytes, b.stride, b.offset,
                                   static_cast<std::uint64_t>(b.size), binding->vertices->version, binding->indices->version});
            fieldAt[ai] = static_cast<int>(stride);
            fieldSize[ai] = b.size;
            stride += 3 * static_cast<std::size_t>(b.size);
            rowAt[ai] = static_cast<int>(rowStride);
            rowStride += static_cast<std::size_t>(b.size);
        }
        // Whole 32-byte pieces: a record of up to 96 bytes then lies on at most two lines.
        if (stride > 4)
            stride = (stride + 7) / 8 * 8;
        if (stride > kMaxStride)
            continue;
        key.push_back(stride);
        key.push_back(inst.mesh->indices.size() / 3);
        std::shared_ptr<Entry>& slot = kept[inst.index];
        std::shared_ptr<Entry> e = std::move(previous[inst.index]);
        std::shared_ptr<Entry>& same = shared[{prog, inst.mesh.get(), key}];
        if (same || (e && e->program == ps.shared && e->mesh == inst.mesh && e->key == key)) {
            slot = same ? same : std::move(e);
            same = slot;
            ps.hitTable = slot->usable ? &slot->table : nullptr;
            continue;
        }
        // An entry no other primitive still holds is gathered again in place: its old records go
        // before the new ones are allocated.
        if (!e || e.use_count() > 1)
            e = std::make_shared<Entry>();
        e->program = ps.shared;
        e->mesh = inst.mesh;
        e->key = std::move(key);
        // A table gathered again at the same size (new data in its buffers) keeps its memory: a
        // new block would be mapped, faulted in and cleared by the kernel page by page (some
        // 90 MB for a million triangles) only to be written over. What the old records leave
        // behind is never read: every record's normal, readable bits and face answer are written anew, and an
        // attribute's corners (in the record or in its vertices' rows) are read only where its bit
        // says the build wrote them.
        const Mesh& m = *inst.mesh;
        const std::size_t triangles = m.indices.size() / 3;
        HitTable& t = e->table;
        t.program = prog;
        t.mesh = &m;
        t.triangles = triangles;
        t.fieldSize = fieldSize;
        t.support = support;
        const auto reuse = [](HugeBlock& block, std::size_t bytes) {
            return (block.Data() && block.Size() == bytes) || block.Allocate(bytes);
        };
        // The records' block, kept when its size is the one asked for.
        const auto reuseRecords = [&](std::size_t bytes) {
            if (e->memory.Data() && e->memory.Size() == bytes)
                return true;
            ++_recordBlocks;
            return e->memory.Allocate(bytes);
        };
        e->usable = false;
        // Rows where the attributes have one value a vertex; the records hold the corners where
        // they do not (or the memory for the rows cannot be had). Only where they take less
        // memory than the corners would (a mesh may have far more vertices than its triangles use).
        const std::size_t rowWords = triangles * HitTable::kIndexedStride + m.vertexCount * rowStride;
        if (triangles > 0 && rowStride > 0 && rowWords < triangles * stride) {
            std::vector<char> readable;
            t.fieldAt = rowAt;
            t.rowStride = rowStride;
            if (m.vertexCount > 0 && !ProbeTwoValues(t, m, sources) && reuse(e->rowMemory, m.vertexCount * rowStride * sizeof(float))) {
                t.rows = static_cast<const float*>(e->rowMemory.Data());
                t.vertices = m.vertexCount;
                if (GatherRows(t, m, sources, pool, readable) && reuseRecords(triangles * HitTable::kIndexedStride * sizeof(float))) {
                    t.stride = HitTable::kIndexedStride;
                    t.records = static_cast<float*>(e->memory.Data());
                    GatherRowRecords(t, m, sources, support != nullptr, pool, readable);
                    e->usable = true;
                }
            }
            if (!e->usable)
                e->rowMemory.Release();
        }
        if (!e->usable) {
            t.rows = nullptr;
            t.rowStride = 0;
            t.vertices = 0;
            t.stride = stride;
            t.fieldAt = fieldAt;
            e->usable = triangles > 0 && reuseRecords(triangles * stride * sizeof(float));
            t.records = static_cast<float*>(e->memory.Data());
            if (e->usable)
                GatherCorners(t, m, sources, support != nullptr, pool);
        }
        _builds += e->usable ? 1 : 0;
        slot = std::move(e);
        same = slot;
        ps.hitTable = slot->usable ? &slot->table : nullptr;
    }
    for (const auto& [what, e] : shared) {
        _inUse += e->usable ? 1 : 0;
        _withRows += e->usable && e->table.rows ? 1 : 0;
    }
    // Tables of primitives no longer drawn, or whose programs need none, go.
    _entries = std::move(kept);
}

}

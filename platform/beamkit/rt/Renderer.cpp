#include "rt/Renderer.h"

#include "api/Context.h"
#include "ir/Lowering.h"
#include "ir/Operands.h"
#include "rt/HitTables.h"
#include "rt/RayRange.h"
#include "rt/Scene.h"
#include "rt/TextureSampler.h"
#include "rt/TileWorker.h"
#include "rt/WorkerPool.h"
#include "vm/Machine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_map>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace beamkit::rt {

namespace {

// A host for setup runs: nothing a setup does leaves the primitive, but what it says of the
// shadow rays that reach it unoccluded.
class SetupHost final : public vm::IHost
{
public:
    Delivery delivery;

    void Texture(vm::Frame& fr, const vm::Instr& in) override
    {
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < kLanes; ++k)
                fr[in.d + c].u[k] = 0;
    }
    void Accumulate(vm::Frame&, const vm::Instr&, std::uint32_t) override {}
    void Emit(vm::Frame&, const vm::Instr&, std::uint32_t) override {}
    void Invoke(vm::Frame&, const vm::Instr&, std::uint32_t) override {}
    void Deliver(vm::Frame& fr, const vm::Instr& in, std::uint32_t) override
    {
        delivery = Delivery{fr[in.a].i[0], in.imm, -1, in.imm2};
    }
};

// Which attributes of `p` its varyings are computed from, by a backward pass over the vertex
// stage from the varyings' registers: attributes that only feed bk_Position need no fetching at
// a hit (the generated programs all set it from a_Position). Only straight-line register
// arithmetic is followed; anything else in the stage, or an attribute named by another stage,
// keeps every attribute.
std::vector<char> AttributesForVaryings(const vm::Program& p)
{
    using vm::Opcode;
    std::vector<char> all(p.attributes.size(), 1);
    if (p.vertexEntry < 0 || p.attributesOutsideVertexStage)
        return all;
    std::size_t end = static_cast<std::size_t>(p.vertexEntry);
    while (end < p.code.size() && p.code[end].op != Opcode::End)
        ++end;
    if (end >= p.code.size())
        return all;
    std::vector<char> live(static_cast<std::size_t>(std::max(p.registers, 1)), 0);
    const auto inRange = [&](int r) { return r >= 0 && r < p.registers; };
    const auto mark = [&](int r, int n) {
        for (int i = r; i < r + n; ++i)
            if (inRange(i))
                live[static_cast<std::size_t>(i)] = 1;
    };
    const auto anyLive = [&](int r, int n) {
        for (int i = r; i < r + n; ++i)
            if (inRange(i) && live[static_cast<std::size_t>(i)])
                return true;
        return false;
    };
    for (const vm::Varying& v : p.varyings)
        mark(v.slot.reg, v.slot.count);
    for (std::size_t i = end; i-- > static_cast<std::size_t>(p.vertexEntry);) {
        const vm::Instr& in = p.code[i];
        // Plain arithmetic on registers only: anything else (loads by index, textures, calls
        // out, jumps) and the walk gives up and keeps every attribute.
        switch (in.op) {
        case Opcode::FMad: case Opcode::Sel: case Opcode::MovMasked: case Opcode::Dot2: case Opcode::Dot3: case Opcode::Dot4:
        case Opcode::Norm3: case Opcode::Cross3: case Opcode::ULoad:
            break;
        default:
            if (!ir::IsUnary(in.op) && !ir::IsBinary(in.op))
                return all;
        }
        const ir::Access access = ir::AccessOf(in);
        if (!anyLive(access.writes.first, access.writes.count))
            continue;
        for (int r = access.writes.first; r < access.writes.first + access.writes.count; ++r)
            if (inRange(r))
                live[static_cast<std::size_t>(r)] = 0;
        for (int k = 0; k < access.readCount; ++k)
            mark(access.reads[k].first, access.reads[k].count);
        if (access.readsExec)
            mark(vm::kExec, 1);
    }
    std::vector<char> used(p.attributes.size());
    for (std::size_t a = 0; a < used.size(); ++a)
        used[a] = anyLive(p.attributes[a].slot.reg, p.attributes[a].slot.count) ? 1 : 0;
    return used;
}

int BlendIndex(BKenum mode)
{
    switch (mode) {
    case BK_BLEND_MULTIPLY: return 1;
    case BK_BLEND_MIN: return 2;
    case BK_BLEND_MAX: return 3;
    default: return 0;
    }
}

void InverseTranspose4(const float m[16], float out[16])
{
    // Rows of the inverse transpose for an affine transform: the 3x3 normal matrix, no translation.
    auto a = [&](int r, int c) { return static_cast<double>(m[c * 4 + r]); };
    double inv[4][4];
    double tmp[16];
    for (int i = 0; i < 16; ++i)
        tmp[i] = a(i / 4, i % 4);
    // General 4x4 inverse by Gauss-Jordan on a copy.
    double aug[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c)
            aug[r][c] = c < 4 ? tmp[r * 4 + c] : (c - 4 == r ? 1.0 : 0.0);
    bool ok = true;
    for (int col = 0; col < 4 && ok; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(aug[r][col]) > std::fabs(aug[pivot][col]))
                pivot = r;
        if (std::fabs(aug[pivot][col]) < 1e-30) {
            ok = false;
            break;
        }
        for (int c = 0; c < 8; ++c)
            std::swap(aug[col][c], aug[pivot][c]);
        const double p = aug[col][col];
        for (int c = 0; c < 8; ++c)
            aug[col][c] /= p;
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            const double f = aug[r][col];
            for (int c = 0; c < 8; ++c)
                aug[r][c] -= f * aug[col][c];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            inv[r][c] = ok ? aug[r][4 + c] : (r == c ? 1.0 : 0.0);
    // out = transpose(inv), column-major: out[c*4 + r] = inv^T(r, c) = inv(c, r)
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out[c * 4 + r] = static_cast<float>(inv[c][r]);
}

// The share of the pixels of the stride's grid that the mask lets run, counted in the tiles of
// the grid that have any pixel running: what a larger tile would gather. A sampler retires pixels
// in regions (a converged sky) or scattered among active ones (every other row, noise); in the
// first case the tiles that still run are full and larger ones would only leave workers idle at
// the end of the pass, in the second each tile runs a share of its pixels. The look takes the
// first four rows of the grid in a few dozen tiles, an odd step apart so that a pattern of tiles
// does not fall on one phase of it: each row is a miss in the cache and the page tables (the
// sampler has just written the mask, a row a page apart), and whole tiles, 400 of them, took
// half a millisecond of a 24 ms pass. A guess off the mark costs speed alone, never a pixel.
double MaskShareInRunningTiles(const FrameData& f, int side)
{
    const int s = std::max(f.stride, 1);
    const auto first = [s](int from, int offset) { return from + ((offset - from) % s + s) % s; };
    const int tilesX = (f.rect[2] - f.rect[0] + side - 1) / side;
    const int tilesY = (f.rect[3] - f.rect[1] + side - 1) / side;
    const int tiles = tilesX * tilesY;
    constexpr int kLooks = 64, kRows = 4;
    const int step = std::max(1, tiles / kLooks) | 1;
    long long running = 0, inRunningTiles = 0;
    for (int tile = step / 2; tile < tiles; tile += step) {
        const int x0 = f.rect[0] + tile % tilesX * side, y0 = f.rect[1] + tile / tilesX * side;
        const int x1 = std::min(x0 + side, f.rect[2]), y1 = std::min(y0 + side, f.rect[3]);
        long long runs = 0, pixels = 0;
        for (int y = first(y0, f.offset[1]), row = 0; y < y1 && row < kRows; y += s, ++row)
            for (int x = first(x0, f.offset[0]); x < x1; x += s) {
                runs += f.MaskLets(x, y) ? 1 : 0;
                ++pixels;
            }
        if (runs > 0) {
            running += runs;
            inRunningTiles += pixels;
        }
    }
    return inRunningTiles > 0 ? static_cast<double>(running) / static_cast<double>(inRunningTiles) : 1.0;
}

// The side of a frame's tiles. A tile's pixels go through the frame program sixteen to a batch
// and its rays through its own streams, so a 16 x 16 tile of a fractional pass (one pixel of each
// 4 x 4 block) ran one batch, whose bounces then split into packets of a lane or two: the pass
// cost a sixth of a full pass, not a sixteenth. A frame over a pixel stride takes tiles wider by
// the stride (rounded up to a power of two), up to 128, so that each runs about as many pixels as
// a full frame's tile. A mask that lets only a share of the pixels of the tiles that run go
// (every other row retired: each tile ran half its pixels, and the pass cost 0.56 of a full one
// in place of a half) widens them further the same way while a tile would run fewer than three
// quarters of a full one's pixels. Tiles change the order in which samples splatted across their borders add up,
// so with a filter's apron a mask leaves them as they are: the pictures stay as they were.
int TileSideFor(const FrameData& f)
{
    constexpr int kLargest = 128;
    int side = kTileSize;
    for (int s = std::max(f.stride, 1); s > 1 && side < kLargest; s = (s + 1) / 2)
        side *= 2;
    if (!f.mask || f.apron > 0 || side >= kLargest)
        return side;
    const double share = MaskShareInRunningTiles(f, side);
    // A full frame's tile runs kTileSize^2 pixels; this one runs about side^2 x share / stride^2.
    const double stride = std::max(f.stride, 1);
    while (side < kLargest && static_cast<double>(side) * side * share / (stride * stride) < 0.75 * kTileSize * kTileSize)
        side *= 2;
    return side;
}

// A hash of what a primitive's setup image is made from: its program, uniform values and blocks.
std::size_t SetupKeyHash(const PrimState& ps)
{
    std::size_t hash = std::hash<const void*>{}(ps.program);
    const auto mix = [&hash](std::uint64_t v) { hash ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2); };
    for (std::uint32_t word : ps.uniforms)
        mix(word);
    for (const auto& [buffer, version] : ps.blockKeys) {
        mix(reinterpret_cast<std::uintptr_t>(buffer));
        mix(version);
    }
    return hash;
}

}

Renderer::Renderer() : _scene(std::make_unique<Scene>()), _hitTables(std::make_unique<HitTables>()) {}

// The pool's threads serve the next context's renderer (a render session started again), which
// takes it when it wants as many workers.
Renderer::~Renderer()
{
    WorkerPool::Keep(std::move(_pool));
}

std::shared_ptr<const vm::Program> Renderer::Compiled(const api::Program& program, std::string& error)
{
    CompiledEntry& e = _compiled[&program];
    if (e.generation != program.linkGeneration || (!e.program && e.error.empty())) {
        e = CompiledEntry{};
        e.generation = program.linkGeneration;
        if (!program.linked || !program.executable) {
            e.error = "the program is not linked";
        } else if (program.lowered) {
            e.program = program.lowered;
        } else {
            ir::LowerOutput out = ir::Lower(*program.executable);
            e.program = out.program;
            e.error = out.error;
        }
        if (e.program)
            e.attributesUsed = AttributesForVaryings(*e.program);
    }
    error = e.error;
    return e.program;
}

void Renderer::EnsurePool(const api::Context& c)
{
    const int wanted = c.threads > 0 ? c.threads : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    if (!_pool || _pool->Workers() != wanted) {
        WorkerPool::Keep(std::move(_pool));
        _pool = WorkerPool::Take(wanted);
    }
}

void Renderer::Clear(const api::Context& c, api::Texture& texture, const float rgba[4])
{
    ClearSubset(c, texture, rgba, c.frame.pixelStride, c.frame.pixelOffset[0], c.frame.pixelOffset[1]);
}

void Renderer::ClearSubset(const api::Context& c, api::Texture& texture, const float rgba[4], int stride,
                           int offsetX, int offsetY)
{
    constexpr int kRowsPerTask = 32;
    EnsurePool(c);
    stride = std::max(stride, 1);
    if (stride == 1) {
        const int tasks = (texture.height + kRowsPerTask - 1) / kRowsPerTask;
        _pool->Run(tasks, [&](int task, int) {
            texture.FillRows(rgba, task * kRowsPerTask, std::min(texture.height, (task + 1) * kRowsPerTask));
        });
    } else {
        // Only the pixels of the subset: a fractional pass clears what it renders, not the frame.
        // A strided row still writes every cache line of a full one up to a stride of four, so
        // tasks take a stride's share of the full frame's rows: 32 rows a task left a 720-row
        // frame at stride 4 six tasks, and two of eight workers idle while it waited for them.
        const int firstRow = offsetY, firstColumn = offsetX;
        const int rows = firstRow < texture.height ? (texture.height - firstRow + stride - 1) / stride : 0;
        const int rowsPerTask = std::max(1, kRowsPerTask / stride);
        const int tasks = (rows + rowsPerTask - 1) / rowsPerTask;
        _pool->Run(tasks, [&](int task, int) {
            for (int r = task * rowsPerTask; r < std::min(rows, (task + 1) * rowsPerTask); ++r)
                texture.FillColumns(rgba, firstRow + r * stride, firstColumn, stride);
        });
    }
    ++texture.version;
}

FrameResult Renderer::Render(api::Context& c, std::string& error)
{
    const auto start = std::chrono::steady_clock::now();
    EnsurePool(c);
    // However the frame ends, its last run is over then: the workers go to sleep at once and
    // leave the processors to what follows a pass (the display's refresh, the tone maps) instead
    // of waiting awake for a run that comes only with the next frame.
    struct RestAfterFrame
    {
        WorkerPool& pool;
        ~RestAfterFrame() { pool.Rest(); }
    } restAfterFrame{*_pool};

    FrameData f;
    f.context = &c;
    f.stop = &c.stopRequested;
    for (int i = 0; i < 4; ++i)
        f.viewport[i] = c.frame.viewport[i];
    f.depthLimit = c.frame.rayDepthLimit;
    f.radius = c.frame.filterRadius;
    f.tableSize = c.frame.filterTableSize;
    f.table = c.frame.filterTable;
    f.tableOk = f.tableSize > 0 && f.table.size() == static_cast<std::size_t>(f.tableSize * f.tableSize);
    f.stride = c.frame.pixelStride;
    f.offset[0] = c.frame.pixelOffset[0];
    f.offset[1] = c.frame.pixelOffset[1];
    if (const api::Texture* m = c.frame.pixelMask; m && !m->deleted && m->HasImage()) {
        f.mask = m->Pixels();
        f.maskWidth = m->width;
        f.maskHeight = m->height;
        f.maskTexel = m->TexelBytes();
        f.maskFloat = m->type == BK_FLOAT;
    }
    f.subset = f.stride > 1 || f.mask;

    // Programs and per-primitive data. A deleted program never runs again: its lowered code goes
    // now, not with the context, or every program a long session replaces stays in memory. Its
    // object stays as the context's tombstone, so the key can still be read.
    std::erase_if(_compiled, [](const auto& entry) { return entry.first->deleted; });
    std::unordered_map<const api::Texture*, int> textureIndex;
    f.textures.push_back(nullptr);
    std::vector<std::shared_ptr<const vm::Program>> keep;
    f.ids = c.LivePrimitives();
    f.prims.resize(f.ids.size());
    // The objects behind the ids, taken now: the notification callback below may delete one.
    std::vector<api::Primitive*> primitives(f.ids.size());
    // A primitive uniform holds a runtime id; the frame's code works with frame indices. Ids of
    // deleted primitives become 0, which never runs, as they did not either.
    const auto frameIndex = [&f](std::uint32_t id) -> std::uint32_t {
        auto it = std::lower_bound(f.ids.begin(), f.ids.end(), id);
        return it != f.ids.end() && *it == id ? static_cast<std::uint32_t>(it - f.ids.begin()) : 0u;
    };
    std::string notes;
    for (std::size_t index = 0; index < f.ids.size(); ++index) {
        const std::uint32_t id = f.ids[index];
        api::Primitive& p = *c.primitives[id];
        primitives[index] = &p;
        PrimState& ps = f.prims[index];
        ps.primitive = &p;
        std::memcpy(ps.transform, p.objectToWorld, sizeof ps.transform);
        InverseTranspose4(ps.transform, ps.transformIT);
        if (!p.program || p.program->deleted || !p.program->linked)
            continue;
        ps.apiProgram = p.program;
        // The frame program belongs to the default primitive alone.
        if ((id == 0) != (p.program->stage == api::Stage::Frame))
            continue;
        std::string why;
        std::shared_ptr<const vm::Program> prog = Compiled(*p.program, why);
        if (!prog) {
            if (id == 0) {
                error = "the frame program cannot run: " + why;
                return FrameResult::Failed;
            }
            notes += "primitive " + std::to_string(id) + ": " + why + "\n";
            continue;
        }
        keep.push_back(prog);
        ps.program = prog.get();
        ps.attributesUsed = &_compiled[p.program].attributesUsed;
        ps.shared = prog;
        // Uniform image.
        ps.uniforms.assign(static_cast<std::size_t>(prog->uniformWords) + 1, 0u);
        auto vals = p.values.find(p.program);
        const api::ProgramValues* values = vals != p.values.end() && vals->second.linkGeneration == p.program->linkGeneration ? &vals->second : nullptr;
        for (std::size_t ui = 0; ui < prog->uniforms.size(); ++ui) {
            const vm::UniformLayout& u = prog->uniforms[ui];
            if (!values)
                break;
            // Both lists follow the linked program's globals, so the same position names the same
            // uniform; the search is only a safety net.
            const auto same = [&](std::size_t i) {
                return i < p.program->uniforms.size() && p.program->uniforms[i].location == u.location && p.program->uniforms[i].name == u.name;
            };
            int index = same(ui) ? static_cast<int>(ui) : -1;
            for (std::size_t i = 0; index < 0 && i < p.program->uniforms.size(); ++i)
                if (same(i))
                    index = static_cast<int>(i);
            if (index < 0 || static_cast<std::size_t>(index) >= p.program->valueSlots.size())
                continue;
            const api::ValueSlot& slot = p.program->valueSlots[static_cast<std::size_t>(index)];
            using Kind = api::ValueSlot::Kind;
            // A word the uniform's values do not reach, or of another kind, stays zero.
            const auto bitsOf = [&](std::size_t wi) -> std::uint32_t {
                if (wi >= slot.count)
                    return 0u;
                const std::size_t at = slot.first + wi;
                if (u.sampler) {
                    api::Texture* texture = slot.kind == Kind::Texture ? values->TextureAt(at) : nullptr;
                    if (!texture)
                        return 0u;
                    auto [it, isNew] = textureIndex.emplace(texture, static_cast<int>(f.textures.size()));
                    if (isNew)
                        f.textures.push_back(texture);
                    return static_cast<std::uint32_t>(it->second);
                }
                if (u.primitive)
                    return slot.kind == Kind::Primitive ? frameIndex(values->Word(at)) : 0u;
                if (u.lane == vm::Lane::Float)
                    return slot.kind == Kind::Float ? values->Word(at) : 0u;
                return slot.kind == Kind::Int ? values->Word(at) : 0u;
            };
            for (int w = 0; w < u.words; ++w) {
                const std::uint32_t bits = bitsOf(static_cast<std::size_t>(w));
                ps.uniforms[static_cast<std::size_t>(u.word + w)] = bits;
            }
        }
        ps.blocks.assign(static_cast<std::size_t>(prog->blockCount) + 1, vm::BlockView{});
        if (values)
            for (std::size_t b = 0; b < values->blocks.size() && b < ps.blocks.size(); ++b) {
                const api::Buffer* buf = values->Block(b);
                if (buf && !buf->deleted && !buf->storage.Empty()) {
                    ps.blocks[b] = vm::BlockView{buf->storage.Data(), buf->storage.Size()};
                    ps.blockKeys.push_back({buf, buf->version});
                }
            }
        // Ray attribute slots shared by every program of the context.
        for (const vm::Slot& s : prog->rayAttributes) {
            auto [it, isNew] = _payloadWords.emplace(s.name, _payloadSize);
            if (isNew)
                _payloadSize += s.count;
            ps.payloadWords.push_back(it->second);
        }
    }
    f.payloadSize = _payloadSize;
    if (!f.prims[0].program) {
        error = "the default primitive has no runnable frame program";
        return FrameResult::Failed;
    }
    if (!notes.empty() && c.callback) {
        c.callback(BK_INVALID_OPERATION, 0, 0, notes.c_str(), c.user);
        // The callback may have destroyed the context and with it every object this frame holds.
        if (c.destroyed)
            return FrameResult::Stopped;
    }

    // Setup images: init and setup on one lane, once per image the primitives share.
    {
        SetupHost host;
        std::unordered_map<const vm::Program*, std::unique_ptr<vm::Frame>> frames;
        _setupImages = FollowIds(std::move(_setupImages), _setupIds, f.ids);
        _setupIds = f.ids;
        // This frame's images by a hash of what they were made from. The images still fitting
        // their primitives go in first, so that a primitive whose values changed to those of a
        // later one takes its image rather than making its own.
        std::unordered_multimap<std::size_t, std::shared_ptr<const SetupImage>> held;
        std::vector<std::size_t> hashes(f.prims.size());
        std::vector<char> fits(f.prims.size(), 0);
        const auto madeFrom = [](const SetupImage& s, const PrimState& ps) {
            return s.program == ps.shared && s.uniforms == ps.uniforms && s.blocks == ps.blockKeys;
        };
        const auto findHeld = [&held, &madeFrom](std::size_t hash, const PrimState& ps) -> const std::shared_ptr<const SetupImage>* {
            auto [first, last] = held.equal_range(hash);
            for (auto it = first; it != last; ++it)
                if (madeFrom(*it->second, ps))
                    return &it->second;
            return nullptr;
        };
        for (std::size_t index = 0; index < f.prims.size(); ++index) {
            const PrimState& ps = f.prims[index];
            std::shared_ptr<const SetupImage>& cached = _setupImages[index];
            if (!ps.program) {
                cached.reset();
                continue;
            }
            hashes[index] = SetupKeyHash(ps);
            if (!cached || !madeFrom(*cached, ps))
                continue;
            fits[index] = 1;
            if (const auto* same = findHeld(hashes[index], ps))
                cached = *same;
            else
                held.emplace(hashes[index], cached);
        }
        for (std::size_t index = 0; index < f.prims.size(); ++index) {
            PrimState& ps = f.prims[index];
            if (!ps.program)
                continue;
            std::shared_ptr<const SetupImage>& cached = _setupImages[index];
            const std::shared_ptr<const SetupImage>* same = fits[index] ? nullptr : findHeld(hashes[index], ps);
            if (same) {
                cached = *same;
            } else if (!fits[index]) {
                auto& fr = frames[ps.program];
                if (!fr)
                    fr = std::make_unique<vm::Frame>(*ps.program);
                std::memset(static_cast<void*>(fr->Data()), 0, sizeof(vm::Reg) * static_cast<std::size_t>(ps.program->registers));
                fr->Reset();
                fr->uniforms = ps.uniforms.data();
                fr->blocks = ps.blocks.data();
                fr->stop = &c.stopRequested;
                fr->SetLiveLanes(1u);
                host.delivery = Delivery{};
                ++_setupRuns;
                if (!vm::Run(*fr, ps.program->initEntry, host) || !vm::Run(*fr, ps.program->setupEntry, host))
                    return FrameResult::Stopped;
                std::vector<std::uint32_t> image(static_cast<std::size_t>(ps.program->registers));
                for (int r = 0; r < ps.program->registers; ++r)
                    image[static_cast<std::size_t>(r)] = (*fr)[r].u[0];
                cached = std::make_shared<const SetupImage>(SetupImage{ps.shared, ps.uniforms, ps.blockKeys, std::move(image), host.delivery});
                held.emplace(hashes[index], cached);
            }
            ps.image = &cached->image;
            ps.delivery = DeliveryOf(ps, cached->delivery);
            ps.uniformWords = cached->uniforms.data();
            std::vector<std::uint32_t>().swap(ps.uniforms);
        }
        _setupImagesHeld = held.size();
    }

    _scene->Update(f.ids, primitives);
    f.scene = _scene.get();
    _hitTables->Update(f, *_pool);

    // Attachments and their staging buffers.
    bool anyFilter = false;
    _staging.resize(BK_MAX_COLOR_ATTACHMENTS);
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
        const api::Attachment& a = c.framebuffer->attachments[static_cast<std::size_t>(i)];
        AttachmentState& s = f.attachments[i];
        if (!a.texture || a.texture->deleted || !a.texture->HasImage())
            continue;
        s.bound = true;
        s.pixels = reinterpret_cast<float*>(a.texture->Pixels());
        s.width = a.texture->width;
        s.height = a.texture->height;
        s.filter = a.filter;
        s.blend = BlendIndex(a.blendMode);
        f.bound[f.boundCount++] = i;
        anyFilter = anyFilter || (s.filter && s.blend == 0);
    }
    // Only pixels some attachment holds are rendered, whatever the viewport's extent.
    int maxW = 0, maxH = 0;
    for (const AttachmentState& s : f.attachments)
        if (s.bound) {
            maxW = std::max(maxW, s.width);
            maxH = std::max(maxH, s.height);
        }
    const auto clampTo = [](long long v, int hi) { return static_cast<int>(std::clamp<long long>(v, 0, hi)); };
    f.rect[0] = clampTo(f.viewport[0], maxW);
    f.rect[1] = clampTo(f.viewport[1], maxH);
    f.rect[2] = clampTo(static_cast<long long>(f.viewport[0]) + f.viewport[2], maxW);
    f.rect[3] = clampTo(static_cast<long long>(f.viewport[1]) + f.viewport[3], maxH);
    f.apron = anyFilter && f.tableOk ? static_cast<int>(std::ceil(f.radius)) + 1 : 0;
    f.apron = std::min(f.apron, 64);
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
        AttachmentState& s = f.attachments[i];
        if (!s.bound)
            continue;
        s.sx0 = std::clamp(f.rect[0] - f.apron, 0, s.width);
        s.sy0 = std::clamp(f.rect[1] - f.apron, 0, s.height);
        s.sx1 = std::clamp(f.rect[2] + f.apron, 0, s.width);
        s.sy1 = std::clamp(f.rect[3] + f.apron, 0, s.height);
        // Tiles overwrite their whole interior; only the ring around the viewport starts empty.
        // Started on a cache line, so that a tile adding up its samples in place there (see
        // PrepareTileBuffers) and the combine below split no wide access across two lines.
        constexpr std::uintptr_t kLine = 64;
        auto& st = _staging[static_cast<std::size_t>(i)];
        st.resize(static_cast<std::size_t>((s.sx1 - s.sx0) * (s.sy1 - s.sy0) * 4) + kLine / sizeof(float));
        s.staging = reinterpret_cast<float*>((reinterpret_cast<std::uintptr_t>(st.data()) + kLine - 1) & ~(kLine - 1));
        const float id = Identity(s.blend);
        const int vx0 = std::min(f.rect[0], s.width), vx1 = std::min(f.rect[2], s.width);
        const int vy0 = std::min(f.rect[1], s.height), vy1 = std::min(f.rect[3], s.height);
        for (int y = s.sy0; y < s.sy1; ++y)
            for (int x = s.sx0; x < s.sx1; ++x) {
                if (x >= vx0 && x < vx1 && y >= vy0 && y < vy1) {
                    x = vx1 - 1;
                    continue;
                }
                float* px = s.staging + static_cast<std::size_t>(((y - s.sy0) * (s.sx1 - s.sx0) + (x - s.sx0)) * 4);
                px[0] = px[1] = px[2] = px[3] = id;
            }
    }

    // Clears recorded for this frame (BK_CLEAR_WITH_FRAME) are done row by row as the staging
    // goes into the attachments, so that they cost no sweep of their own; those of a texture
    // that is no attachment here, or that a program of the frame reads, are done before any
    // tile runs.
    std::vector<api::PendingClear> clearsAtCombine[BK_MAX_COLOR_ATTACHMENTS];
    for (const api::PendingClear& clear : c.frame.pendingClears) {
        int attachment = -1;
        for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS && attachment < 0; ++i)
            if (f.attachments[i].bound && c.framebuffer->attachments[static_cast<std::size_t>(i)].texture == clear.texture)
                attachment = i;
        const bool read = clear.texture == c.frame.pixelMask ||
                          std::find(f.textures.begin(), f.textures.end(), clear.texture) != f.textures.end();
        if (attachment >= 0 && !read)
            clearsAtCombine[attachment].push_back(clear);
        else
            ClearSubset(c, *clear.texture, clear.rgba, clear.stride, clear.offset[0], clear.offset[1]);
    }
    c.frame.pendingClears.clear();
    // A frame that stops before its staging goes in still leaves them cleared.
    const auto clearNow = [&] {
        for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i)
            for (const api::PendingClear& clear : clearsAtCombine[i])
                ClearSubset(c, *clear.texture, clear.rgba, clear.stride, clear.offset[0], clear.offset[1]);
    };

    // Tiles.
    f.tileSize = TileSideFor(f);
    f.tilesX = (f.rect[2] - f.rect[0] + f.tileSize - 1) / f.tileSize;
    f.tilesY = (f.rect[3] - f.rect[1] + f.tileSize - 1) / f.tileSize;
    const int tiles = f.tilesX * f.tilesY;
    f.deferred.resize(static_cast<std::size_t>(tiles));
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
        if (f.attachments[i].bound)
            f.stagedRows[i].assign(static_cast<std::size_t>(tiles) * static_cast<std::size_t>(f.tileSize), 0);
        else
            f.stagedRows[i].clear();
    }
    _scratch.resize(static_cast<std::size_t>(_pool->Workers()));
    f.streamStaging = _pool->Workers() > 1;
    std::vector<std::unique_ptr<TileWorker>> workers(_scratch.size());
    for (std::size_t w = 0; w < workers.size(); ++w) {
        if (!_scratch[w])
            _scratch[w] = std::make_unique<WorkerScratch>();
        _scratch[w]->Trim();
        workers[w] = std::make_unique<TileWorker>(f, *_scratch[w]);
    }
    _pool->Run(tiles, [&](int tile, int worker) {
        if (!f.stopped && !f.stop->load(std::memory_order_relaxed))
            workers[static_cast<std::size_t>(worker)]->RenderTile(tile);
        if (f.stopped || f.stop->load(std::memory_order_relaxed)) {
            f.stopped = true;
            _pool->Cancel();
        }
    });
    if (f.stopped || c.stopRequested.load()) {
        clearNow();
        return FrameResult::Stopped;
    }
    for (const auto& w : workers)
        w->PublishCounts();

    // Contributions across tile borders, in tile order, then the frame's staging into the
    // attachments with their blend operators. A contribution to a row its tile left unstaged
    // starts that row of the attachment from the identity.
    const auto stagedRow = [&](int i, int x, int y) -> char* {
        if (x < f.rect[0] || x >= f.rect[2] || y < f.rect[1] || y >= f.rect[3])
            return nullptr; // the ring around the viewport: always staged
        const int tile = (y - f.rect[1]) / f.tileSize * f.tilesX + (x - f.rect[0]) / f.tileSize;
        return f.StagedRows(i, tile) + (y - f.rect[1]) % f.tileSize;
    };
    std::vector<Deferred> outside;
    for (const auto& list : f.deferred)
        for (const Deferred& d : list) {
            AttachmentState& s = f.attachments[d.attachment];
            if (d.x >= s.sx0 && d.x < s.sx1 && d.y >= s.sy0 && d.y < s.sy1) {
                if (char* staged = stagedRow(d.attachment, d.x, d.y); staged && !*staged) {
                    const int x0 = f.rect[0] + (d.x - f.rect[0]) / f.tileSize * f.tileSize;
                    const int x1 = std::min(x0 + f.tileSize, f.rect[2]);
                    const int from = std::clamp(x0, s.sx0, s.sx1), to = std::clamp(x1, s.sx0, s.sx1);
                    float* row = s.staging + static_cast<std::size_t>(((d.y - s.sy0) * (s.sx1 - s.sx0) + (from - s.sx0)) * 4);
                    std::fill(row, row + static_cast<std::size_t>(to - from) * 4, Identity(s.blend));
                    *staged = 1;
                }
                Blend(s.blend, s.staging + static_cast<std::size_t>(((d.y - s.sy0) * (s.sx1 - s.sx0) + (d.x - s.sx0)) * 4), d.v);
            } else {
                outside.push_back(d);
            }
        }
    // Every attachment's rows in one run of the workers: a run waits for its slowest worker, and
    // a coarse pass's staging is short.
    const auto combineRow = [&](int i, int y) {
        AttachmentState& s = f.attachments[i];
        const int w = s.sx1 - s.sx0;
        for (const api::PendingClear& clear : clearsAtCombine[i])
            if (y >= clear.offset[1] && (y - clear.offset[1]) % std::max(clear.stride, 1) == 0)
                clear.texture->FillColumns(clear.rgba, y, clear.offset[0], std::max(clear.stride, 1));
        if (y < s.sy0 || y >= s.sy1)
            return;
        const int row = y - s.sy0;
        float* dst = s.pixels + static_cast<std::size_t>((y * s.width + s.sx0) * 4);
        const float* src = s.staging + static_cast<std::size_t>(row * w * 4);
        if (y < f.rect[1] || y >= f.rect[3]) {
            CombineRow(s.blend, dst, src, w);
            return;
        }
        // Runs of staged pixels: the ring left of the viewport, the tiles' rows that were
        // staged, the ring right of it; neighbouring ones in one go.
        const char* staged = f.stagedRows[i].data() + static_cast<std::size_t>((y - f.rect[1]) / f.tileSize * f.tilesX) * static_cast<std::size_t>(f.tileSize) + static_cast<std::size_t>((y - f.rect[1]) % f.tileSize);
        int x = s.sx0, runStart = s.sx0;
        bool inRun = false;
        while (x < s.sx1) {
            int end = s.sx1;
            bool take = true;
            if (x >= f.rect[0] && x < f.rect[2]) {
                const int tx = (x - f.rect[0]) / f.tileSize;
                take = staged[static_cast<std::size_t>(tx) * static_cast<std::size_t>(f.tileSize)] != 0;
                end = std::min(f.rect[0] + (tx + 1) * f.tileSize, f.rect[2]);
            } else if (x < f.rect[0]) {
                end = f.rect[0];
            }
            end = std::min(end, s.sx1);
            if (take && !inRun)
                runStart = x;
            if (!take && inRun)
                CombineRow(s.blend, dst + (runStart - s.sx0) * 4, src + (runStart - s.sx0) * 4, x - runStart);
            inRun = take;
            x = end;
        }
        if (inRun)
            CombineRow(s.blend, dst + (runStart - s.sx0) * 4, src + (runStart - s.sx0) * 4, s.sx1 - runStart);
    };
    struct RowSpan
    {
        int attachment, firstRow, rows;
    };
    std::vector<RowSpan> spans;
    int combineRows = 0;
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
        const AttachmentState& s = f.attachments[i];
        if (!s.bound)
            continue;
        // With clears, every row of the attachment: those outside the staging are cleared only.
        const bool clears = !clearsAtCombine[i].empty();
        // An attachment no tile added to (an output the frame's programs do not write) has only
        // its ring around the viewport to go in, where the frame has a filter's apron.
        const bool ring = s.sx0 < f.rect[0] || s.sy0 < f.rect[1] || s.sx1 > f.rect[2] || s.sy1 > f.rect[3];
        if (!clears && !ring && std::none_of(f.stagedRows[i].begin(), f.stagedRows[i].end(), [](char c) { return c != 0; }))
            continue;
        spans.push_back({i, clears ? 0 : s.sy0, clears ? s.height : s.sy1 - s.sy0});
        combineRows += spans.back().rows;
    }
    _pool->Run(combineRows, [&](int task, int) {
        std::size_t k = 0;
        while (task >= spans[k].rows)
            task -= spans[k++].rows;
        combineRow(spans[k].attachment, spans[k].firstRow + task);
    });
    for (const RowSpan& span : spans)
        ++c.framebuffer->attachments[static_cast<std::size_t>(span.attachment)].texture->version;
    for (const Deferred& d : outside) {
        AttachmentState& s = f.attachments[d.attachment];
        Blend(s.blend, s.pixels + static_cast<std::size_t>((d.y * s.width + d.x) * 4), d.v);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.stats.raysPerSecond = seconds > 0.0 ? static_cast<double>(f.rays.load()) / seconds : 0.0;
    c.stats.raysTraced += f.rays.load();
    c.stats.primaryRays += f.primary.load();
    c.stats.shadowRays += f.shadow.load();
    c.stats.raysDropped += f.dropped.load();
    return FrameResult::Done;
}

}

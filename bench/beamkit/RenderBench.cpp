// The renderer's speed goals, each measured beside its yardstick in the same run:
// - primary rays end to end (frame program + surface program accumulating a constant) against a
//   bare Embree loop tracing the same rays over the same instanced scene (about 1 M triangles);
// - a 40-instruction shading kernel on the wide machine against the same kernel in plain C++;
// - a 1280x720 pass with one bounce and a sky, on all cores.

#include "beamkit/bk.h"
#include "bksl/Ast.h"
#include "bksl/Compiler.h"
#include "ir/Lowering.h"
#include "vm/Machine.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979f;

// A latitude-longitude sphere of radius 1: rings x segments x 2 triangles.
void Sphere(int rings, int segments, std::vector<float>& pos, std::vector<float>& nrm, std::vector<std::uint32_t>& idx)
{
    for (int r = 0; r <= rings; ++r) {
        const float theta = kPi * static_cast<float>(r) / static_cast<float>(rings);
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(segments);
            const float n[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            pos.insert(pos.end(), n, n + 3);
            nrm.insert(nrm.end(), n, n + 3);
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const std::uint32_t a = static_cast<std::uint32_t>(r * (segments + 1) + s), b = a + static_cast<std::uint32_t>(segments) + 1;
            idx.insert(idx.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
}

// 16 instances of a 65,536-triangle sphere on a 4 x 4 grid in front of the camera.
struct SceneData
{
    std::vector<float> pos, nrm;
    std::vector<std::uint32_t> idx;
    std::vector<std::array<float, 16>> transforms;
    SceneData()
    {
        Sphere(128, 256, pos, nrm, idx);
        for (int i = 0; i < 16; ++i) {
            const float x = -1.5f + static_cast<float>(i % 4), y = -1.5f + static_cast<float>(i / 4);
            transforms.push_back({0.45f, 0, 0, 0, 0, 0.45f, 0, 0, 0, 0, 0.45f, 0, x, y, 0, 1});
        }
    }
    std::size_t Triangles() const { return idx.size() / 3 * transforms.size(); }
};

const SceneData& Data()
{
    static const SceneData d;
    return d;
}

// Pinhole camera at z = 6 looking down -z, the same in BKSL and C++.
inline void CameraRay(int x, int y, int w, int h, float dir[3])
{
    const float px = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
    const float py = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    float d[3] = {((px * 2.0f) - 1.0f) * aspect, 1.0f - (py * 2.0f), -2.0f};
    const float inv = 1.0f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k)
        dir[k] = d[k] * inv;
}

const char* const kCameraFrame =
    "uniform primitive m_hEnvironment;\n"
    "rayattribute vec3 color;\n"
    "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
    "void main()\n{\n"
    "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
    "\tfloat aspect = (float(bk_Viewport.z)/float(bk_Viewport.w));\n"
    "\tcolor = vec3(1.0);\n"
    "\taccumulate(0, vec4(0.0, 0.0, 0.0, 1.0));\n"
    "\tbkEmitRay(vec3(0.0, 0.0, 6.0), normalize(vec3((((p.x*2.0)-1.0)*aspect), (1.0-(p.y*2.0)), -2.0)), 0.0, 100.0, m_hEnvironment);\n"
    "}\n";

const char* const kConstantSurface =
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, vec4(1.0, 0.5, 0.25, 0.0));\n}\n";

const char* const kBounceSurface =
    "varying vec3 Normal;\n"
    "rayattribute vec3 color;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n"
    "\tvec3 n = faceforward(Normal, bk_RayDirection, Normal);\n"
    "\tif ((bk_RayDepth<2))\n\t{\n"
    "\t\tint h = ((bk_FragCoord.x*73856093)^(bk_FragCoord.y*19349663));\n"
    "\t\tvec3 j = vec3((float((h&255))/255.0), (float(((h>>8)&255))/255.0), (float(((h>>16)&255))/255.0));\n"
    "\t\tcolor = (color*0.6);\n"
    "\t\tbkEmitRay(bk_HitPosition, normalize((n+((j*2.0)-vec3(1.0)))), 0.001, 100.0);\n"
    "\t}\n"
    "\taccumulate(0, vec4((color*max(dot(n, vec3(0.0, 0.0, 1.0)), 0.0)), 0.0));\n"
    "}\n";

const char* const kSky =
    "rayattribute vec3 color;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, vec4((color*mix(vec3(0.8, 0.9, 1.0), vec3(0.2, 0.4, 0.9), max(bk_RayDirection.y, 0.0))), 0.0));\n}\n";

const char* const kVertex =
    "attribute vec3 a_Position;\nattribute vec3 a_Normal;\n"
    "transformed normalized varying vec3 Normal;\n"
    "void main()\n{\n\tNormal = a_Normal;\n\tbk_Position = vec4(a_Position,1.0);\n}\n";

BKprogram Program(std::initializer_list<std::pair<BKenum, const char*>> shaders)
{
    BKprogram p = bkCreateProgram();
    for (auto [type, source] : shaders) {
        BKshader s = bkCreateShader(type);
        bkShaderSource(s, 1, &source, nullptr);
        bkCompileShader(s);
        bkAttachShader(p, s);
    }
    bkLinkProgram(p);
    BKint ok = 0;
    bkGetProgramiv(p, BK_LINK_STATUS, &ok);
    if (!ok)
        throw std::runtime_error("link failed");
    return p;
}

// A context with the instanced scene, a frame buffer of w x h and the given surface program.
struct RenderSetup
{
    BKcontext context = nullptr;
    std::vector<float> pixels;
    int width, height;

    RenderSetup(int w, int h, const char* surfaceSource, bool sky, int threads = 0) : width(w), height(h)
    {
        const BKint64 attributes[] = {BK_CONTEXT_THREADS, threads, 0};
        context = BeamkitCreateContext(attributes, nullptr, nullptr);
        BeamkitSetCurrentContext(context);
        const SceneData& d = Data();
        BKprogram surface = Program({{BK_RAY_SHADER, surfaceSource}, {BK_VERTEX_SHADER, kVertex}});
        BKbuffer buffers[3];
        bkGenBuffers(3, buffers);
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, buffers[0]);
        bkBufferData(BK_ELEMENT_ARRAY_BUFFER, static_cast<BKsizeiptr>(d.idx.size() * 4), d.idx.data(), BK_STATIC_DRAW);
        for (const auto& m : d.transforms) {
            BKprimitive p = 0;
            bkGenPrimitives(1, &p);
            bkBindPrimitive(BK_PRIMITIVE, p);
            bkUseProgram(surface);
            bkDrawVertexAttribIndices(BK_TRIANGLES, static_cast<BKsizei>(d.idx.size()));
            bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m.data());
            const char* names[2] = {"a_Position", "a_Normal"};
            const std::vector<float>* data[2] = {&d.pos, &d.nrm};
            for (int a = 0; a < 2; ++a) {
                bkBindBuffer(BK_ARRAY_BUFFER, buffers[1 + a]);
                if (m == d.transforms.front())
                    bkBufferData(BK_ARRAY_BUFFER, static_cast<BKsizeiptr>(data[a]->size() * 4), data[a]->data(), BK_STATIC_DRAW);
                const BKint loc = bkGetAttribLocation(surface, names[a]);
                bkVertexAttribBuffer(loc, 3, BK_FLOAT, BK_FALSE, 12, 0);
                bkVertexAttribIndicesBuffer(loc, BK_UNSIGNED_INT, 4, 0);
            }
        }
        BKprimitive env = 0;
        if (sky) {
            bkGenPrimitives(1, &env);
            bkBindPrimitive(BK_PRIMITIVE, env);
            bkUseProgram(Program({{BK_RAY_SHADER, kSky}}));
        }
        BKprogram frame = Program({{BK_FRAME_SHADER, kCameraFrame}});
        bkBindPrimitive(BK_PRIMITIVE, 0);
        bkUseProgram(frame);
        bkUniformp(bkGetUniformLocation(frame, "m_hEnvironment"), env);

        pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0.0f);
        BKtexture t = nullptr;
        bkGenTextures(1, &t);
        bkBindTexture(BK_TEXTURE_2D, t);
        bkPixelStorei(BK_CLIENT_STORAGE, 1);
        bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, w, h, 0, BK_RGBA, BK_FLOAT, pixels.data());
        bkPixelStorei(BK_CLIENT_STORAGE, 0);
        BKframebuffer f = nullptr;
        bkGenFramebuffers(1, &f);
        bkBindFramebuffer(BK_FRAMEBUFFER, f);
        bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_TEXTURE_2D, t, 0);
        bkViewport(0, 0, w, h);
        bkRenderFrame(); // builds the scene and compiles the programs once
        if (bkGetError() != BK_NO_ERROR)
            throw std::runtime_error("frame failed");
    }
    ~RenderSetup() { BeamkitDestroyContext(context); }
};

constexpr int kPrimaryW = 1920, kPrimaryH = 1080;

void BM_PrimaryRaysEndToEnd(benchmark::State& state)
{
    RenderSetup setup(kPrimaryW, kPrimaryH, kConstantSurface, false, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bkRenderFrame();
        benchmark::DoNotOptimize(setup.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kPrimaryW * kPrimaryH);
    state.counters["triangles"] = static_cast<double>(Data().Triangles());
}
// Argument: worker threads (0 = one per hardware thread).
BENCHMARK(BM_PrimaryRaysEndToEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rays through Embree alone: same instanced scene, rows split over all cores.
void BM_PrimaryRaysBareEmbree(benchmark::State& state)
{
    const SceneData& d = Data();
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene mesh = rtcNewScene(device);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    std::vector<float> vertices(d.pos);
    vertices.push_back(0.0f);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, vertices.data(), 0, 12, d.pos.size() / 3);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, d.idx.data(), 0, 12, d.idx.size() / 3);
    rtcCommitGeometry(g);
    rtcAttachGeometry(mesh, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(mesh);
    RTCScene top = rtcNewScene(device);
    for (std::size_t i = 0; i < d.transforms.size(); ++i) {
        RTCGeometry inst = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(inst, mesh);
        rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR, d.transforms[i].data());
        rtcCommitGeometry(inst);
        rtcAttachGeometryByID(top, inst, static_cast<unsigned>(i));
        rtcReleaseGeometry(inst);
    }
    rtcCommitScene(top);
    const bool packets = state.range(0) == 16;
    const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::atomic<long> hits{0};
    for (auto _ : state) {
        std::atomic<int> nextRow{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                RTCIntersectContext ctx;
                rtcInitIntersectContext(&ctx);
                long local = 0;
                for (int y; (y = nextRow.fetch_add(1)) < kPrimaryH;) {
                    if (packets) {
                        ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
                        for (int x0 = 0; x0 < kPrimaryW; x0 += 16) {
                            alignas(64) int valid[16];
                            alignas(64) RTCRayHit16 rh;
                            for (int k = 0; k < 16; ++k) {
                                float dir[3];
                                CameraRay(std::min(x0 + k, kPrimaryW - 1), y, kPrimaryW, kPrimaryH, dir);
                                valid[k] = x0 + k < kPrimaryW ? -1 : 0;
                                rh.ray.org_x[k] = 0.0f;
                                rh.ray.org_y[k] = 0.0f;
                                rh.ray.org_z[k] = 6.0f;
                                rh.ray.dir_x[k] = dir[0];
                                rh.ray.dir_y[k] = dir[1];
                                rh.ray.dir_z[k] = dir[2];
                                rh.ray.tnear[k] = 0.0f;
                                rh.ray.tfar[k] = 100.0f;
                                rh.ray.time[k] = 0.0f;
                                rh.ray.mask[k] = 1;
                                rh.ray.id[k] = 0;
                                rh.ray.flags[k] = 0;
                                rh.hit.geomID[k] = RTC_INVALID_GEOMETRY_ID;
                            }
                            rtcIntersect16(valid, top, &ctx, &rh);
                            for (int k = 0; k < 16; ++k)
                                local += valid[k] && rh.hit.geomID[k] != RTC_INVALID_GEOMETRY_ID;
                        }
                        continue;
                    }
                    for (int x = 0; x < kPrimaryW; ++x) {
                        float dir[3];
                        CameraRay(x, y, kPrimaryW, kPrimaryH, dir);
                        RTCRayHit rh{};
                        rh.ray.org_z = 6.0f;
                        rh.ray.dir_x = dir[0];
                        rh.ray.dir_y = dir[1];
                        rh.ray.dir_z = dir[2];
                        rh.ray.tfar = 100.0f;
                        rh.ray.mask = 1;
                        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                        rtcIntersect1(top, &ctx, &rh);
                        local += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
                    }
                }
                hits += local;
            });
        for (std::thread& t : pool)
            t.join();
    }
    benchmark::DoNotOptimize(hits.load());
    state.SetItemsProcessed(state.iterations() * kPrimaryW * kPrimaryH);
    rtcReleaseScene(top);
    rtcReleaseScene(mesh);
    rtcReleaseDevice(device);
}
// Arguments: 1 = one rtcIntersect1 per ray, 16 = coherent packets of sixteen (what the renderer
// uses); then threads (0 = one per hardware thread).
BENCHMARK(BM_PrimaryRaysBareEmbree)->Args({1, 0})->Args({16, 0})->Args({1, 1})->Args({16, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pass1280x720OneBounceSky(benchmark::State& state)
{
    RenderSetup setup(1280, 720, kBounceSurface, true);
    for (auto _ : state) {
        bkRenderFrame();
        benchmark::DoNotOptimize(setup.pixels.data());
    }
    double ms = 0.0;
    bkGetDoublev(BK_STAT_LAST_FRAME_MS, &ms);
    state.counters["last_frame_ms"] = ms;
}
BENCHMARK(BM_Pass1280x720OneBounceSky)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time from BeamkitStopContext to the return of a frame that would otherwise never end (every
// pixel of a 1280x720 frame spins in a loop): the restart goal is at most 10 ms.
void BM_StopLatency(benchmark::State& state)
{
    const char* const runaway =
        "void setup()\n{\n}\n"
        "void main()\n{\n\tint i = 0;\n\twhile ((i>=0))\n\t{\n\t\ti = ((i+1)&1023);\n\t}\n}\n";
    BKcontext context = BeamkitCreateContext(nullptr, nullptr, nullptr);
    BeamkitSetCurrentContext(context);
    std::vector<float> pixels(1280 * 720 * 4);
    BKtexture t = nullptr;
    bkGenTextures(1, &t);
    bkBindTexture(BK_TEXTURE_2D, t);
    bkPixelStorei(BK_CLIENT_STORAGE, 1);
    bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 1280, 720, 0, BK_RGBA, BK_FLOAT, pixels.data());
    BKframebuffer f = nullptr;
    bkGenFramebuffers(1, &f);
    bkBindFramebuffer(BK_FRAMEBUFFER, f);
    bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_TEXTURE_2D, t, 0);
    bkViewport(0, 0, 1280, 720);
    bkBindPrimitive(BK_PRIMITIVE, 0);
    bkUseProgram(Program({{BK_FRAME_SHADER, runaway}}));
    BeamkitSetCurrentContext(nullptr);
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point returned;
        std::thread frame([&] {
            BeamkitSetCurrentContext(context);
            bkRenderFrame();
            returned = std::chrono::steady_clock::now();
            if (bkGetError() != BK_FRAME_STOPPED)
                std::fprintf(stderr, "frame was not stopped\n");
            BeamkitSetCurrentContext(nullptr);
            done = true;
        });
        // Let the frame get well into its work first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto stop = std::chrono::steady_clock::now();
        BeamkitStopContext(context);
        frame.join();
        state.SetIterationTime(std::chrono::duration<double>(returned - stop).count());
    }
    BeamkitDestroyContext(context);
}
BENCHMARK(BM_StopLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// ------------------------------------------------------------------------------------------------
// A Blinn-Phong style kernel: two normalisations, N.L, N.H to a power, a tint: about forty
// scalar operations per sample.
const char* const kKernel =
    "rayattribute vec3 p;\nrayattribute vec3 n;\nrayattribute vec3 l;\nrayattribute vec3 result;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n"
    "\tvec3 N = normalize(n);\n"
    "\tvec3 L = normalize((l-p));\n"
    "\tvec3 V = normalize(-(p));\n"
    "\tvec3 H = normalize((L+V));\n"
    "\tfloat d = max(dot(N, L), 0.0);\n"
    "\tfloat s = pow(max(dot(N, H), 0.0), 16.0);\n"
    "\tresult = ((vec3(0.8, 0.6, 0.4)*d)+vec3(s));\n"
    "}\n";

struct KernelData
{
    static constexpr int kSamples = 1 << 16;
    std::vector<float> p, n, l, out; // SoA: x block, y block, z block
    KernelData() : p(3 * kSamples), n(3 * kSamples), l(3 * kSamples), out(3 * kSamples)
    {
        std::uint32_t s = 1;
        auto rnd = [&] { s = s * 1664525u + 1013904223u; return static_cast<float>(s >> 8) / 16777216.0f * 2.0f - 1.0f; };
        for (auto* v : {&p, &n, &l})
            for (float& x : *v)
                x = rnd();
        for (int i = 0; i < kSamples; ++i)
            p[static_cast<std::size_t>(2 * kSamples + i)] -= 3.0f;
    }
};

inline float Pow16(float x) { return std::pow(x, 16.0f); }

void BM_KernelNativeCpp(benchmark::State& state)
{
    KernelData d;
    const int N = KernelData::kSamples;
    for (auto _ : state) {
        for (int i = 0; i < N; ++i) {
            const float px = d.p[i], py = d.p[N + i], pz = d.p[2 * N + i];
            float nx = d.n[i], ny = d.n[N + i], nz = d.n[2 * N + i];
            float lx = d.l[i] - px, ly = d.l[N + i] - py, lz = d.l[2 * N + i] - pz;
            float vx = -px, vy = -py, vz = -pz;
            float inv = 1.0f / std::sqrt(nx * nx + ny * ny + nz * nz);
            nx *= inv; ny *= inv; nz *= inv;
            inv = 1.0f / std::sqrt(lx * lx + ly * ly + lz * lz);
            lx *= inv; ly *= inv; lz *= inv;
            inv = 1.0f / std::sqrt(vx * vx + vy * vy + vz * vz);
            vx *= inv; vy *= inv; vz *= inv;
            float hx = lx + vx, hy = ly + vy, hz = lz + vz;
            inv = 1.0f / std::sqrt(hx * hx + hy * hy + hz * hz);
            hx *= inv; hy *= inv; hz *= inv;
            const float dd = std::max(nx * lx + ny * ly + nz * lz, 0.0f);
            const float s = Pow16(std::max(nx * hx + ny * hy + nz * hz, 0.0f));
            d.out[i] = 0.8f * dd + s;
            d.out[N + i] = 0.6f * dd + s;
            d.out[2 * N + i] = 0.4f * dd + s;
        }
        benchmark::DoNotOptimize(d.out.data());
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_KernelNativeCpp);

class NoHost final : public beamkit::vm::IHost
{
public:
    void Texture(beamkit::vm::Frame&, const beamkit::vm::Instr&) override {}
    void Accumulate(beamkit::vm::Frame&, const beamkit::vm::Instr&, std::uint32_t) override {}
    void Emit(beamkit::vm::Frame&, const beamkit::vm::Instr&, std::uint32_t) override {}
    void Invoke(beamkit::vm::Frame&, const beamkit::vm::Instr&, std::uint32_t) override {}
};

void BM_KernelWideMachine(benchmark::State& state)
{
    using namespace beamkit;
    KernelData d;
    const int N = KernelData::kSamples;
    bksl::CompileOutput c = bksl::Compile(kKernel, bksl::Stage::Ray);
    bksl::LinkOutput linked = bksl::Link({c.unit});
    ir::LowerOutput lowered = ir::Lower(*linked.program);
    if (!lowered.ok) {
        state.SkipWithError(lowered.error.c_str());
        return;
    }
    const vm::Program& prog = *lowered.program;
    auto slot = [&](const char* name) {
        for (const vm::Slot& s : prog.globals)
            if (s.name == name)
                return s.reg;
        return -1;
    };
    const int rp = slot("p"), rn = slot("n"), rl = slot("l"), rr = slot("result");
    vm::Frame frame(prog);
    NoHost host;
    frame.SetLiveLanes(0xFFFFu);
    int instructions = 0;
    for (int i = prog.mainEntry; prog.code[static_cast<std::size_t>(i)].op != vm::Opcode::End; ++i)
        ++instructions;
    for (auto _ : state) {
        for (int base = 0; base < N; base += vm::kLanes) {
            for (int c3 = 0; c3 < 3; ++c3) {
                std::memcpy(frame[rp + c3].f, &d.p[static_cast<std::size_t>(c3 * N + base)], sizeof(float) * vm::kLanes);
                std::memcpy(frame[rn + c3].f, &d.n[static_cast<std::size_t>(c3 * N + base)], sizeof(float) * vm::kLanes);
                std::memcpy(frame[rl + c3].f, &d.l[static_cast<std::size_t>(c3 * N + base)], sizeof(float) * vm::kLanes);
            }
            vm::Run(frame, prog.mainEntry, host);
            for (int c3 = 0; c3 < 3; ++c3)
                std::memcpy(&d.out[static_cast<std::size_t>(c3 * N + base)], frame[rr + c3].f, sizeof(float) * vm::kLanes);
        }
        benchmark::DoNotOptimize(d.out.data());
    }
    state.SetItemsProcessed(state.iterations() * N);
    state.counters["instructions"] = instructions;
    state.SetLabel(vm::KernelName());
}
BENCHMARK(BM_KernelWideMachine);

}

#pragma once

// The scene the rendering benchmarks share, built twice: once through the runtime's C interface
// and once as a bare Embree scene, so that a benchmark can run the same rays over the same
// geometry both ways. About 1 M triangles: 16 instances of a 65,536-triangle sphere on a 4 x 4
// grid, optionally with a backdrop quad behind them, seen by a pinhole camera at z = 6.

#include "beamkit/bk.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace beamkit_bench {

constexpr float kPi = 3.14159265358979f;

// A latitude-longitude sphere of radius 1: rings x segments x 2 triangles.
inline void Sphere(int rings, int segments, std::vector<float>& pos, std::vector<float>& nrm, std::vector<std::uint32_t>& idx)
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

struct SceneData
{
    std::vector<float> pos, nrm;
    std::vector<std::uint32_t> idx;
    std::vector<std::array<float, 16>> transforms;
    // A 16 x 16 quad at z = -1 facing the camera, two triangles, placed with the identity.
    std::vector<float> backPos{-8, -8, -1, 8, -8, -1, 8, 8, -1, -8, 8, -1};
    std::vector<float> backNrm{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    std::vector<std::uint32_t> backIdx{0, 1, 2, 0, 2, 3};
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

inline const SceneData& Data()
{
    static const SceneData d;
    return d;
}

// Pinhole camera at z = 6 looking down -z, the same in BKSL (kCameraFrame) and C++.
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

inline const char* const kCameraFrame =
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

inline const char* const kVertex =
    "attribute vec3 a_Position;\nattribute vec3 a_Normal;\n"
    "transformed normalized varying vec3 Normal;\n"
    "void main()\n{\n\tNormal = a_Normal;\n\tbk_Position = vec4(a_Position,1.0);\n}\n";

inline const char* const kSky =
    "rayattribute vec3 color;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, vec4((color*mix(vec3(0.8, 0.9, 1.0), vec3(0.2, 0.4, 0.9), max(bk_RayDirection.y, 0.0))), 0.0));\n}\n";

inline BKprogram Program(std::initializer_list<std::pair<BKenum, const char*>> shaders)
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

// The camera (kCameraFrame, `env` its environment) on the default primitive and a frame buffer of
// w x h whose texels are `pixels`, then a first frame, which builds the scene and compiles the
// programs once.
inline void CameraAndFirstFrame(int w, int h, BKprimitive env, std::vector<float>& pixels)
{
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
    bkRenderFrame();
    if (bkGetError() != BK_NO_ERROR)
        throw std::runtime_error("frame failed");
}

struct RenderOptions
{
    const char* surface = nullptr; // ray program of every mesh primitive
    bool sky = false;              // a miss program (kSky) as the camera's environment
    bool backdrop = false;         // the backdrop quad besides the spheres
    const char* light = nullptr;   // a shadow-ray target program, given to surfaces as m_hLight
    int threads = 0;               // 0: one worker per hardware thread
};

// A context with the scene, a frame buffer of w x h and the given programs.
struct RenderSetup
{
    BKcontext context = nullptr;
    std::vector<float> pixels;
    int width, height;

    RenderSetup(int w, int h, const RenderOptions& o) : width(w), height(h)
    {
        const BKint64 attributes[] = {BK_CONTEXT_THREADS, o.threads, 0};
        context = BeamkitCreateContext(attributes, nullptr, nullptr);
        BeamkitSetCurrentContext(context);
        const SceneData& d = Data();
        BKprogram surface = Program({{BK_RAY_SHADER, o.surface}, {BK_VERTEX_SHADER, kVertex}});
        BKprimitive light = 0;
        if (o.light) {
            bkGenPrimitives(1, &light);
            bkBindPrimitive(BK_PRIMITIVE, light);
            bkUseProgram(Program({{BK_RAY_SHADER, o.light}}));
        }
        const char* names[2] = {"a_Position", "a_Normal"};
        // One mesh: its index buffer and attribute buffers, then one primitive per transform.
        const auto mesh = [&](const std::vector<std::uint32_t>& idx, const std::vector<float>* data[2],
                              const std::vector<std::array<float, 16>>& transforms) {
            BKbuffer buffers[3];
            bkGenBuffers(3, buffers);
            bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, buffers[0]);
            bkBufferData(BK_ELEMENT_ARRAY_BUFFER, static_cast<BKsizeiptr>(idx.size() * 4), idx.data(), BK_STATIC_DRAW);
            for (int a = 0; a < 2; ++a) {
                bkBindBuffer(BK_ARRAY_BUFFER, buffers[1 + a]);
                bkBufferData(BK_ARRAY_BUFFER, static_cast<BKsizeiptr>(data[a]->size() * 4), data[a]->data(), BK_STATIC_DRAW);
            }
            for (const auto& m : transforms) {
                BKprimitive p = 0;
                bkGenPrimitives(1, &p);
                bkBindPrimitive(BK_PRIMITIVE, p);
                bkUseProgram(surface);
                bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, buffers[0]);
                bkDrawVertexAttribIndices(BK_TRIANGLES, static_cast<BKsizei>(idx.size()));
                bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m.data());
                for (int a = 0; a < 2; ++a) {
                    bkBindBuffer(BK_ARRAY_BUFFER, buffers[1 + a]);
                    const BKint loc = bkGetAttribLocation(surface, names[a]);
                    bkVertexAttribBuffer(loc, 3, BK_FLOAT, BK_FALSE, 12, 0);
                    bkVertexAttribIndicesBuffer(loc, BK_UNSIGNED_INT, 4, 0);
                }
                if (light)
                    bkUniformp(bkGetUniformLocation(surface, "m_hLight"), light);
            }
        };
        const std::vector<float>* sphere[2] = {&d.pos, &d.nrm};
        mesh(d.idx, sphere, d.transforms);
        if (o.backdrop) {
            const std::vector<float>* back[2] = {&d.backPos, &d.backNrm};
            mesh(d.backIdx, back, {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}});
        }
        BKprimitive env = 0;
        if (o.sky) {
            bkGenPrimitives(1, &env);
            bkBindPrimitive(BK_PRIMITIVE, env);
            bkUseProgram(Program({{BK_RAY_SHADER, kSky}}));
        }
        CameraAndFirstFrame(w, h, env, pixels);
    }
    ~RenderSetup() { BeamkitDestroyContext(context); }
    RenderSetup(const RenderSetup&) = delete;
    RenderSetup& operator=(const RenderSetup&) = delete;
};

// The same scene in Embree alone: the sphere as one structure under 16 instances, the backdrop
// (when asked for) as instance 16. Normal matrices as the renderer makes them (inverse transpose
// of the upper 3x3; the instances only scale uniformly and translate).
struct BareScene
{
    RTCDevice device = nullptr;
    RTCScene top = nullptr;
    std::vector<RTCScene> meshes;
    std::vector<float> sphereVertices, backVertices; // padded for Embree's wide loads
    std::vector<std::array<float, 9>> normalMatrix;  // per instance, column-major
    std::vector<int> meshOf;                         // per instance: 0 sphere, 1 backdrop

    explicit BareScene(bool backdrop)
    {
        const SceneData& d = Data();
        device = rtcNewDevice(nullptr);
        sphereVertices = d.pos;
        sphereVertices.push_back(0.0f);
        backVertices = d.backPos;
        backVertices.push_back(0.0f);
        const auto build = [&](const std::vector<float>& v, const std::vector<std::uint32_t>& idx) {
            RTCScene s = rtcNewScene(device);
            RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
            rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, v.data(), 0, 12, (v.size() - 1) / 3);
            rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, idx.data(), 0, 12, idx.size() / 3);
            rtcCommitGeometry(g);
            rtcAttachGeometry(s, g);
            rtcReleaseGeometry(g);
            rtcCommitScene(s);
            meshes.push_back(s);
            return s;
        };
        RTCScene sphere = build(sphereVertices, d.idx);
        RTCScene back = backdrop ? build(backVertices, d.backIdx) : nullptr;
        top = rtcNewScene(device);
        const auto instance = [&](RTCScene mesh, const float* m, int which) {
            RTCGeometry inst = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
            rtcSetGeometryInstancedScene(inst, mesh);
            rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR, m);
            rtcCommitGeometry(inst);
            rtcAttachGeometryByID(top, inst, static_cast<unsigned>(meshOf.size()));
            rtcReleaseGeometry(inst);
            const float s = 1.0f / m[0];
            normalMatrix.push_back({s, 0, 0, 0, s, 0, 0, 0, s});
            meshOf.push_back(which);
        };
        for (const auto& m : d.transforms)
            instance(sphere, m.data(), 0);
        if (back) {
            const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            instance(back, identity, 1);
        }
        rtcCommitScene(top);
    }
    ~BareScene()
    {
        rtcReleaseScene(top);
        for (RTCScene s : meshes)
            rtcReleaseScene(s);
        rtcReleaseDevice(device);
    }
    BareScene(const BareScene&) = delete;
    BareScene& operator=(const BareScene&) = delete;
};

inline int Threads(int requested)
{
    return requested > 0 ? requested : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// fn(row) for every row in [0, rows), rows taken from a shared counter by `threads` threads.
template <typename Fn>
void ParallelRows(int threads, int rows, const Fn& fn)
{
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int y; (y = next.fetch_add(1)) < rows;)
            fn(y);
    };
    if (threads <= 1) {
        work();
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread& t : pool)
        t.join();
}

// The camera rays of pixels x0 .. x0 + 15 of row y as one packet; lanes past the row's end are
// not valid (they repeat its last pixel).
inline void CameraPacket(int x0, int y, int w, int h, RTCRayHit16& rh, int valid[16])
{
    for (int k = 0; k < 16; ++k) {
        float dir[3];
        CameraRay(std::min(x0 + k, w - 1), y, w, h, dir);
        valid[k] = x0 + k < w ? -1 : 0;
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
}

// The camera's rays through Embree alone, rows split over the threads: packets of sixteen
// (coherent, what the renderer uses) or one rtcIntersect1 per ray. Returns the number of hits.
inline long BarePrimaryFrame(const BareScene& scene, int w, int h, bool packets, int threads)
{
    std::atomic<long> hits{0};
    ParallelRows(Threads(threads), h, [&](int y) {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        long local = 0;
        if (packets) {
            ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
            for (int x0 = 0; x0 < w; x0 += 16) {
                alignas(64) int valid[16];
                alignas(64) RTCRayHit16 rh;
                CameraPacket(x0, y, w, h, rh, valid);
                rtcIntersect16(valid, scene.top, &ctx, &rh);
                for (int k = 0; k < 16; ++k)
                    local += valid[k] && rh.hit.geomID[k] != RTC_INVALID_GEOMETRY_ID;
            }
        } else {
            for (int x = 0; x < w; ++x) {
                float dir[3];
                CameraRay(x, y, w, h, dir);
                RTCRayHit rh{};
                rh.ray.org_z = 6.0f;
                rh.ray.dir_x = dir[0];
                rh.ray.dir_y = dir[1];
                rh.ray.dir_z = dir[2];
                rh.ray.tfar = 100.0f;
                rh.ray.mask = 1;
                rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(scene.top, &ctx, &rh);
                local += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
            }
        }
        hits += local;
    });
    return hits.load();
}

// Runs the renderer's side and its bare yardstick alternately within each iteration (their order
// swapped every iteration), so that a change of load on a shared machine reaches both. Reports
// each side's mean time and the speed ratio (yardstick time over renderer time; 1.0 is parity),
// as a ratio of the totals and as the median of the per-iteration ratios.
template <typename Ours, typename Theirs>
void Interleaved(benchmark::State& state, const Ours& ours, const Theirs& theirs)
{
    using Clock = std::chrono::steady_clock;
    double oursTotal = 0.0, theirsTotal = 0.0;
    std::vector<double> ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double t[2];
        for (int side = 0; side < 2; ++side) {
            const bool runOurs = (side == 0) == oursFirst;
            const auto start = Clock::now();
            if (runOurs)
                ours();
            else
                theirs();
            t[runOurs ? 0 : 1] = std::chrono::duration<double>(Clock::now() - start).count();
        }
        oursFirst = !oursFirst;
        oursTotal += t[0];
        theirsTotal += t[1];
        ratios.push_back(t[1] / t[0]);
        state.SetIterationTime(t[0]);
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const double n = static_cast<double>(ratios.size());
    state.counters["ours_ms"] = 1e3 * oursTotal / n;
    state.counters["embree_ms"] = 1e3 * theirsTotal / n;
    state.counters["ratio"] = theirsTotal / oursTotal;
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
}

}

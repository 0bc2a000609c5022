// Embree alone over the rays of one pass of the demo's scene (a 1,000,000-triangle sphere standing
// on a 4 km ground square, seen from the demo's camera at 1280 x 720): camera rays, then from
// every camera hit two shadow rays (towards the sun and towards a hashed sky direction) and one
// hashed bounce ray, about what a one-bounce pass with light sampling traces. The scene and the
// trace calls come in the variants the tracer could use, so that they can be compared on the
// same rays, one thread, CPU time per ray:
//   layout  0: every mesh its own scene, placed by an identity instance (two levels);
//           1: every identity-placed mesh a geometry of the top scene itself (one level);
//   quality 0: Embree's default build; 1: RTC_BUILD_QUALITY_HIGH for the mesh scenes;
//   calls   0: incoherent packets of sixteen; 1: one ray at a time; 2: the stream call;
//           3: incoherent packets of eight;
//   device  0: Embree's defaults; 1: "isa=avx2" (its 8-wide kernels); 2: RTC_SCENE_FLAG_COMPACT;
//           3: "frequency_level=simd512" (wide kernels also where Embree would hold back for the
//           clock); 4: "tri_accel=bvh8.triangle4v" (leaves that keep the corners, not the edges:
//           most hits differ in their last bits); 5: "tri_accel=bvh4.triangle4v". Measured on one
//           thread, none of 3-5 beats the defaults (they took about 5%, 20% and 50% longer).
// Every variant's hits are compared with those of the first one: "differences" counts rays whose
// closest hit (t, u, v, triangle, mesh) or occlusion answer is not bit for bit the same.
// BM_TraceRayKinds times the pass's rays by kind instead (camera, sun and sky shadow, bounce,
// shadows from bounce hits), with the shadow rays in the order the tracer gathers them or sorted
// by light. Secondary rays are timed apart by where they start: on the ground (most of them, cheap: the
// sphere's structure is seldom entered) or on the sphere (a ray leaving a surface of a million
// triangles visits every node around its origin, several times the cost of the others).
// BM_TracePacketMakeUp takes the pass's rays tile by tile, as the tracer holds them, and varies
// which rays share a packet (camera rows or 4 x 4 blocks; secondary rays in emission order or
// sorted by where they start, by direction octant, by light, by origin), timed once through (a
// pass's memory traffic) and warm (the traversal's own work).

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kWidth = 1280, kHeight = 720;

struct Vec
{
    float x, y, z;
};

Vec Normalized(Vec v)
{
    const float inv = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x * inv, v.y * inv, v.z * inv};
}

Vec Cross(Vec a, Vec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The demo's sphere (radius 1 at height 1) and ground, one padding float after the vertices.
struct Meshes
{
    std::vector<float> sphere, ground;
    std::vector<std::uint32_t> sphereIdx, groundIdx;
    Meshes()
    {
        const int bands = static_cast<int>(std::ceil(std::sqrt(1000000 / 4.0)));
        const int segments = 2 * bands;
        for (int b = 0; b <= bands; ++b) {
            const float theta = kPi * static_cast<float>(b) / static_cast<float>(bands);
            for (int s = 0; s <= segments; ++s) {
                const float phi = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(segments);
                sphere.insert(sphere.end(), {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), 1.0f + std::cos(theta)});
            }
        }
        sphere.push_back(0.0f);
        const auto row = static_cast<std::uint32_t>(segments + 1);
        for (std::uint32_t b = 0; b < static_cast<std::uint32_t>(bands); ++b)
            for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(segments); ++s) {
                const std::uint32_t a = b * row + s;
                sphereIdx.insert(sphereIdx.end(), {a, a + row, a + row + 1, a, a + row + 1, a + 1});
            }
        ground = {-2000, -2000, 0, 2000, -2000, 0, 2000, 2000, 0, -2000, 2000, 0, 0};
        groundIdx = {0, 1, 2, 0, 2, 3};
    }
};

const Meshes& TheMeshes()
{
    static const Meshes m;
    return m;
}

struct Variant
{
    RTCDevice device = nullptr;
    RTCScene top = nullptr;
    std::vector<RTCScene> meshes;
    double buildMs = 0.0;
    Variant(int layout, int quality, int config = 0)
    {
        const Meshes& m = TheMeshes();
        static const char* const kConfigs[] = {nullptr, "isa=avx2", nullptr, "frequency_level=simd512", "tri_accel=bvh8.triangle4v",
                                               "tri_accel=bvh4.triangle4v"};
        device = rtcNewDevice(config >= 0 && config < static_cast<int>(std::size(kConfigs)) ? kConfigs[config] : nullptr);
        const RTCSceneFlags flags = config == 2 ? RTC_SCENE_FLAG_COMPACT : RTC_SCENE_FLAG_NONE;
        const auto start = std::chrono::steady_clock::now();
        const auto geometry = [&](const std::vector<float>& v, const std::vector<std::uint32_t>& idx) {
            RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
            rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, v.data(), 0, 12, (v.size() - 1) / 3);
            rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, idx.data(), 0, 12, idx.size() / 3);
            if (quality)
                rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_HIGH);
            rtcCommitGeometry(g);
            return g;
        };
        top = rtcNewScene(device);
        rtcSetSceneFlags(top, flags);
        if (quality)
            rtcSetSceneBuildQuality(top, RTC_BUILD_QUALITY_HIGH);
        const std::pair<const std::vector<float>*, const std::vector<std::uint32_t>*> parts[2] = {{&m.sphere, &m.sphereIdx},
                                                                                                 {&m.ground, &m.groundIdx}};
        for (unsigned id = 0; id < 2; ++id) {
            RTCGeometry g = geometry(*parts[id].first, *parts[id].second);
            if (layout == 1) {
                rtcAttachGeometryByID(top, g, id);
                rtcReleaseGeometry(g);
                continue;
            }
            RTCScene s = rtcNewScene(device);
            rtcSetSceneFlags(s, flags);
            if (quality)
                rtcSetSceneBuildQuality(s, RTC_BUILD_QUALITY_HIGH);
            rtcAttachGeometry(s, g);
            rtcReleaseGeometry(g);
            rtcCommitScene(s);
            meshes.push_back(s);
            RTCGeometry inst = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
            rtcSetGeometryInstancedScene(inst, s);
            const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR, identity);
            rtcCommitGeometry(inst);
            rtcAttachGeometryByID(top, inst, id);
            rtcReleaseGeometry(inst);
        }
        rtcCommitScene(top);
        buildMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    ~Variant()
    {
        rtcReleaseScene(top);
        for (RTCScene s : meshes)
            rtcReleaseScene(s);
        rtcReleaseDevice(device);
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// What a ray found, in a form that does not depend on the layout.
struct Found
{
    float t, u, v;
    std::uint32_t prim, mesh;
    bool operator==(const Found& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

Found FoundOf(const RTCRayHit& rh)
{
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return {0, 0, 0, ~0u, ~0u};
    const std::uint32_t mesh = rh.hit.instID[0] != RTC_INVALID_GEOMETRY_ID ? rh.hit.instID[0] : rh.hit.geomID;
    return {rh.ray.tfar, rh.hit.u, rh.hit.v, rh.hit.primID, mesh};
}

RTCRay Ray(Vec o, Vec d, float tnear, float tfar, unsigned mask)
{
    RTCRay r{};
    r.org_x = o.x;
    r.org_y = o.y;
    r.org_z = o.z;
    r.dir_x = d.x;
    r.dir_y = d.y;
    r.dir_z = d.z;
    r.tnear = tnear;
    r.tfar = tfar;
    r.mask = mask;
    return r;
}

std::uint32_t Hash(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A cosine-distributed direction around the normal n from two hashed numbers.
Vec Around(Vec n, std::uint32_t seed)
{
    const float u1 = static_cast<float>(Hash(seed) >> 8) * (1.0f / 16777216.0f);
    const float u2 = static_cast<float>(Hash(seed ^ 0x9e3779b9U) >> 8) * (1.0f / 16777216.0f);
    const float r = std::sqrt(u1), phi = 2.0f * kPi * u2;
    const Vec a = std::fabs(n.x) > 0.5f ? Vec{0, 1, 0} : Vec{1, 0, 0};
    const Vec t = Normalized(Cross(a, n)), b = Cross(n, t);
    const float x = r * std::cos(phi), y = r * std::sin(phi), z = std::sqrt(std::max(0.0f, 1.0f - u1));
    return {t.x * x + b.x * y + n.x * z, t.y * x + b.y * y + n.y * z, t.z * x + b.z * y + n.z * z};
}

// The pass's rays, in the order the tracer meets them (pixel order within rows), and the answers
// of the reference variant.
struct Rays
{
    std::vector<RTCRay> camera, bounce[2], shadow[2]; // [0] from the ground, [1] from the sphere
    std::vector<Found> cameraFound, bounceFound[2];
    std::vector<char> shadowOccluded[2];
    std::size_t Count() const { return camera.size() + bounce[0].size() + bounce[1].size() + shadow[0].size() + shadow[1].size(); }
};

const Rays& TheRays()
{
    static const Rays rays = [] {
        Rays r;
        const Vec eye{0.6f, -6.0f, 2.4f}, target{0.0f, 0.0f, 0.8f};
        const Vec back = Normalized({eye.x - target.x, eye.y - target.y, eye.z - target.z});
        const Vec right = Normalized(Cross({0, 0, 1}, back)), up = Cross(back, right);
        const float h = std::tan(25.0f * kPi / 180.0f), w = h * kWidth / kHeight;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float px = ((static_cast<float>(x) + 0.5f) / kWidth * 2.0f - 1.0f) * w;
                const float py = (1.0f - (static_cast<float>(y) + 0.5f) / kHeight * 2.0f) * h;
                const Vec d = Normalized({right.x * px + up.x * py - back.x, right.y * px + up.y * py - back.y, right.z * px + up.z * py - back.z});
                r.camera.push_back(Ray(eye, d, 0.0f, 1e30f, 1));
            }
        Variant reference(0, 0);
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        const Vec sun = Normalized({0.4f, -0.5f, 0.75f});
        std::uint32_t seed = 1;
        for (const RTCRay& ray : r.camera) {
            RTCRayHit rh{};
            rh.ray = ray;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(reference.top, &ctx, &rh);
            r.cameraFound.push_back(FoundOf(rh));
            if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
                continue;
            const Vec p{ray.org_x + ray.dir_x * rh.ray.tfar, ray.org_y + ray.dir_y * rh.ray.tfar, ray.org_z + ray.dir_z * rh.ray.tfar};
            Vec n = Normalized({rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z});
            if (n.x * ray.dir_x + n.y * ray.dir_y + n.z * ray.dir_z > 0.0f)
                n = {-n.x, -n.y, -n.z};
            const std::size_t from = rh.hit.instID[0] == 0 ? 1 : 0; // instance 0 is the sphere
            r.shadow[from].push_back(Ray(p, sun, 1e-4f, 1e30f, 2));
            r.shadow[from].push_back(Ray(p, Around(n, seed++), 1e-4f, 1e30f, 2));
            r.bounce[from].push_back(Ray(p, Around(n, seed++), 1e-4f, 1e30f, 1));
        }
        for (std::size_t from = 0; from < 2; ++from) {
            for (const RTCRay& ray : r.bounce[from]) {
                RTCRayHit rh{};
                rh.ray = ray;
                rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(reference.top, &ctx, &rh);
                r.bounceFound[from].push_back(FoundOf(rh));
            }
            for (RTCRay ray : r.shadow[from]) {
                rtcOccluded1(reference.top, &ctx, &ray);
                r.shadowOccluded[from].push_back(ray.tfar == -std::numeric_limits<float>::infinity());
            }
        }
        return r;
    }();
    return rays;
}

template <std::size_t N, typename RayN>
void LoadN(const RTCRay* rays, std::size_t n, RayN& to, int valid[N])
{
    for (std::size_t k = 0; k < N; ++k) {
        const RTCRay& r = rays[k < n ? k : 0];
        valid[k] = k < n ? -1 : 0;
        to.org_x[k] = r.org_x;
        to.org_y[k] = r.org_y;
        to.org_z[k] = r.org_z;
        to.dir_x[k] = r.dir_x;
        to.dir_y[k] = r.dir_y;
        to.dir_z[k] = r.dir_z;
        to.tnear[k] = r.tnear;
        to.tfar[k] = r.tfar;
        to.time[k] = 0.0f;
        to.mask[k] = r.mask;
        to.id[k] = 0;
        to.flags[k] = 0;
    }
}

// Closest hits of `rays` in packets of N; returns how many differ from `expected`.
template <std::size_t N, typename RayHitN>
std::size_t IntersectPackets(const Variant& v, RTCIntersectContext& ctx, const std::vector<RTCRay>& rays, const std::vector<Found>& expected)
{
    alignas(64) RayHitN rh;
    alignas(64) int valid[N];
    std::size_t differ = 0;
    for (std::size_t g = 0; g < rays.size(); g += N) {
        const std::size_t n = std::min(N, rays.size() - g);
        LoadN<N>(&rays[g], n, rh.ray, valid);
        for (std::size_t k = 0; k < N; ++k) {
            rh.hit.geomID[k] = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0][k] = RTC_INVALID_GEOMETRY_ID;
        }
        if constexpr (N == 16)
            rtcIntersect16(valid, v.top, &ctx, &rh);
        else
            rtcIntersect8(valid, v.top, &ctx, &rh);
        for (std::size_t k = 0; k < n; ++k) {
            const RTCRayHit one = rtcGetRayHitFromRayHitN(reinterpret_cast<RTCRayHitN*>(&rh), N, static_cast<unsigned>(k));
            differ += !(FoundOf(one) == expected[g + k]);
        }
    }
    return differ;
}

template <std::size_t N, typename RayN>
std::size_t OccludedPackets(const Variant& v, RTCIntersectContext& ctx, const std::vector<RTCRay>& rays, const std::vector<char>& expected)
{
    alignas(64) RayN r;
    alignas(64) int valid[N];
    std::size_t differ = 0;
    for (std::size_t g = 0; g < rays.size(); g += N) {
        const std::size_t n = std::min(N, rays.size() - g);
        LoadN<N>(&rays[g], n, r, valid);
        if constexpr (N == 16)
            rtcOccluded16(valid, v.top, &ctx, &r);
        else
            rtcOccluded8(valid, v.top, &ctx, &r);
        for (std::size_t k = 0; k < n; ++k)
            differ += (r.tfar[k] == -std::numeric_limits<float>::infinity()) != static_cast<bool>(expected[g + k]);
    }
    return differ;
}

// Closest hits of `rays` by the variant's calls; returns how many differ from `expected`.
std::size_t Intersect(const Variant& v, int calls, bool coherent, const std::vector<RTCRay>& rays, const std::vector<Found>& expected)
{
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    ctx.flags = coherent ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
    std::size_t differ = 0;
    if (calls == 0) {
        differ = IntersectPackets<16, RTCRayHit16>(v, ctx, rays, expected);
    } else if (calls == 3) {
        differ = IntersectPackets<8, RTCRayHit8>(v, ctx, rays, expected);
    } else {
        std::vector<RTCRayHit> batch(calls == 2 ? 256 : 1);
        for (std::size_t g = 0; g < rays.size(); g += batch.size()) {
            const std::size_t n = std::min(batch.size(), rays.size() - g);
            for (std::size_t k = 0; k < n; ++k) {
                batch[k].ray = rays[g + k];
                batch[k].hit.geomID = RTC_INVALID_GEOMETRY_ID;
                batch[k].hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            }
            if (calls == 1)
                rtcIntersect1(v.top, &ctx, &batch[0]);
            else
                rtcIntersect1M(v.top, &ctx, batch.data(), static_cast<unsigned>(n), sizeof(RTCRayHit));
            for (std::size_t k = 0; k < n; ++k)
                differ += !(FoundOf(batch[k]) == expected[g + k]);
        }
    }
    return differ;
}

std::size_t Occluded(const Variant& v, int calls, const std::vector<RTCRay>& rays, const std::vector<char>& expected)
{
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
    constexpr float kBlocked = -std::numeric_limits<float>::infinity();
    std::size_t differ = 0;
    if (calls == 0) {
        differ = OccludedPackets<16, RTCRay16>(v, ctx, rays, expected);
    } else if (calls == 3) {
        differ = OccludedPackets<8, RTCRay8>(v, ctx, rays, expected);
    } else {
        std::vector<RTCRay> batch(calls == 2 ? 256 : 1);
        for (std::size_t g = 0; g < rays.size(); g += batch.size()) {
            const std::size_t n = std::min(batch.size(), rays.size() - g);
            std::copy(rays.begin() + static_cast<std::ptrdiff_t>(g), rays.begin() + static_cast<std::ptrdiff_t>(g + n), batch.begin());
            if (calls == 1)
                rtcOccluded1(v.top, &ctx, &batch[0]);
            else
                rtcOccluded1M(v.top, &ctx, batch.data(), static_cast<unsigned>(n), sizeof(RTCRay));
            for (std::size_t k = 0; k < n; ++k)
                differ += (batch[k].tfar == kBlocked) != static_cast<bool>(expected[g + k]);
        }
    }
    return differ;
}

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Rays that start on the sphere, traced as they are (apart 0) or, those that leave it, with the
// sphere's instance out of their mask (apart 1: a convex mesh can never be met again by a ray
// that starts in front of the face it leaves and does not turn back towards it). One thread,
// packets of sixteen, CPU time per ray; "leaving" is the share of rays let skip the sphere and
// "differences" counts rays whose answer is not bit for bit the one with the sphere in. What
// skipping the mesh a ray leaves would save the tracer, were it told which meshes are convex.
void BM_TraceLeavingSphere(benchmark::State& state)
{
    const Rays& rays = TheRays();
    Variant v(0, 0);
    const bool apart = state.range(0) != 0;
    // Instance 0 is the sphere: bit 2 only, which the rays carry or not.
    RTCGeometry sphere = rtcGetGeometry(v.top, 0);
    rtcSetGeometryMask(sphere, 4u);
    rtcCommitGeometry(sphere);
    rtcCommitScene(v.top);
    // Leaving: turned away from the sphere's centre (0, 0, 1) by more than a few degrees, so that
    // the face it starts on, a chord plane a few millionths inside the sphere, faces it too.
    std::vector<RTCRay> bounce = rays.bounce[1], shadow = rays.shadow[1];
    std::size_t leaving = 0;
    for (std::vector<RTCRay>* list : {&bounce, &shadow})
        for (RTCRay& r : *list) {
            const Vec out = Normalized({r.org_x, r.org_y, r.org_z - 1.0f});
            const bool leaves = out.x * r.dir_x + out.y * r.dir_y + out.z * r.dir_z > 0.05f;
            leaving += leaves;
            r.mask = apart && leaves ? r.mask : r.mask | 4u;
        }
    double bounceSeconds = 0.0, shadowSeconds = 0.0;
    std::size_t differ = 0;
    for (auto _ : state) {
        const double t0 = CpuSeconds();
        differ += Intersect(v, 0, false, bounce, rays.bounceFound[1]);
        const double t1 = CpuSeconds();
        differ += Occluded(v, 0, shadow, rays.shadowOccluded[1]);
        const double t2 = CpuSeconds();
        bounceSeconds += t1 - t0;
        shadowSeconds += t2 - t1;
        state.SetIterationTime(t2 - t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bounce_sphere_ns"] = bounce.empty() ? 0.0 : 1e9 * bounceSeconds / n / static_cast<double>(bounce.size());
    state.counters["shadow_sphere_ns"] = shadow.empty() ? 0.0 : 1e9 * shadowSeconds / n / static_cast<double>(shadow.size());
    state.counters["rays"] = static_cast<double>(bounce.size() + shadow.size());
    state.counters["leaving"] = static_cast<double>(leaving) / static_cast<double>(std::max<std::size_t>(1, bounce.size() + shadow.size()));
    state.counters["differences"] = static_cast<double>(differ) / n;
}
BENCHMARK(BM_TraceLeavingSphere)->Arg(0)->Arg(1)->ArgName("apart")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Arguments: layout, quality, calls, device (see the top), threads: that many threads trace all the
// rays at once, as the pass's workers share the caches and the memory; times are each thread's CPU
// time per ray, averaged over the threads.
void BM_TracePassRays(benchmark::State& state)
{
    const Rays& rays = TheRays();
    const Variant v(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(3)));
    const int calls = static_cast<int>(state.range(2));
    const int threads = static_cast<int>(state.range(4));
    struct Times
    {
        double camera = 0, bounce[2] = {0, 0}, shadow[2] = {0, 0};
        std::size_t differ = 0;
    };
    std::vector<Times> times(static_cast<std::size_t>(threads));
    const auto trace = [&](Times& t) {
        double t0 = CpuSeconds();
        t.differ += Intersect(v, 0, true, rays.camera, rays.cameraFound);
        double t1 = CpuSeconds();
        t.camera += t1 - t0;
        for (std::size_t from = 0; from < 2; ++from) {
            t0 = CpuSeconds();
            t.differ += Intersect(v, calls, false, rays.bounce[from], rays.bounceFound[from]);
            t1 = CpuSeconds();
            t.differ += Occluded(v, calls, rays.shadow[from], rays.shadowOccluded[from]);
            t.bounce[from] += t1 - t0;
            t.shadow[from] += CpuSeconds() - t1;
        }
    };
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (int i = 1; i < threads; ++i)
            pool.emplace_back(trace, std::ref(times[static_cast<std::size_t>(i)]));
        trace(times[0]);
        for (std::thread& t : pool)
            t.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    Times sum;
    for (const Times& t : times) {
        sum.camera += t.camera;
        for (std::size_t from = 0; from < 2; ++from) {
            sum.bounce[from] += t.bounce[from];
            sum.shadow[from] += t.shadow[from];
        }
        sum.differ += t.differ;
    }
    const double n = static_cast<double>(state.iterations()) * threads;
    const auto perRay = [&](double seconds, std::size_t count) { return count ? 1e9 * seconds / n / static_cast<double>(count) : 0.0; };
    state.counters["camera_ns"] = perRay(sum.camera, rays.camera.size());
    const char* const from[2] = {"ground", "sphere"};
    for (std::size_t f = 0; f < 2; ++f) {
        state.counters[std::string("bounce_") + from[f] + "_ns"] = perRay(sum.bounce[f], rays.bounce[f].size());
        state.counters[std::string("shadow_") + from[f] + "_ns"] = perRay(sum.shadow[f], rays.shadow[f].size());
    }
    state.counters["all_ns"] = perRay(sum.camera + sum.bounce[0] + sum.bounce[1] + sum.shadow[0] + sum.shadow[1], rays.Count());
    state.counters["build_ms"] = v.buildMs;
    state.counters["differences"] = static_cast<double>(sum.differ) / n;
}
BENCHMARK(BM_TracePassRays)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2}, {0}, {1}})
    ->Args({0, 0, 3, 0, 1})
    ->ArgsProduct({{0, 1}, {0, 1}, {0}, {1, 2}, {1}})
    ->ArgsProduct({{0}, {0}, {0}, {3, 4, 5}, {1}})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {0, 2}, {8}})
    ->ArgNames({"layout", "quality", "calls", "device", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);


RTCRayHit ClosestHit(const Variant& v, RTCIntersectContext& ctx, const RTCRay& ray)
{
    RTCRayHit rh{};
    rh.ray = ray;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(v.top, &ctx, &rh);
    return rh;
}

// Where a ray hit, and the geometric normal there turned towards the ray's origin.
std::pair<Vec, Vec> HitPointAndNormal(const RTCRay& ray, const RTCRayHit& rh)
{
    const Vec p{ray.org_x + ray.dir_x * rh.ray.tfar, ray.org_y + ray.dir_y * rh.ray.tfar, ray.org_z + ray.dir_z * rh.ray.tfar};
    Vec n = Normalized({rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z});
    if (n.x * ray.dir_x + n.y * ray.dir_y + n.z * ray.dir_z > 0.0f)
        n = {-n.x, -n.y, -n.z};
    return {p, n};
}

// The pass's rays by kind, as the shading programs emit them: camera rays; from every camera hit a
// shadow ray towards the sun and one towards a hashed sky direction (cosine-distributed about the
// zenith), each where the surface faces it, and a hashed bounce; from every bounce hit again a sun and a sky shadow ray. Shadow rays leave each
// batch of sixteen camera rays in emission order (the batch's sun rays, then its sky rays), so the
// packets the tracer gathers from them mix the two; `grouped` gathers the sun rays apart (all one
// direction: coherent packets) and the sky rays apart.
struct KindRays
{
    std::vector<RTCRay> camera, bounce;
    std::vector<RTCRay> shadow, bounceShadow;        // emission order, sun and sky mixed
    std::vector<RTCRay> sun, sky, bounceSun, bounceSky; // the same rays by kind
    std::vector<Found> cameraFound, bounceFound;
    std::vector<char> shadowOccluded, bounceShadowOccluded, sunOccluded, skyOccluded, bounceSunOccluded, bounceSkyOccluded;
};

const KindRays& TheKindRays()
{
    static const KindRays rays = [] {
        KindRays r;
        r.camera = TheRays().camera;
        r.cameraFound = TheRays().cameraFound;
        Variant reference(0, 0);
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        const Vec sun = Normalized({0.4f, -0.5f, 0.75f});
        std::uint32_t seed = 7;
        const auto closest = [&](const RTCRay& ray) { return ClosestHit(reference, ctx, ray); };
        const auto occluded = [&](RTCRay ray) {
            rtcOccluded1(reference.top, &ctx, &ray);
            return static_cast<char>(ray.tfar == -std::numeric_limits<float>::infinity());
        };
        // The shadow rays of one batch of hits, sun rays first, as the tracer finds them.
        const auto shade = [&](const std::vector<RTCRay>& from, const std::vector<RTCRayHit>& hits, std::size_t begin, std::size_t end,
                               std::vector<RTCRay>* bounce, std::vector<RTCRay>& mixed, std::vector<RTCRay>& sunRays, std::vector<RTCRay>& skyRays) {
            std::vector<RTCRay> sky;
            for (std::size_t i = begin; i < end; ++i) {
                const RTCRayHit& rh = hits[i];
                if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
                    continue;
                const RTCRay& ray = from[i];
                const auto [p, n] = HitPointAndNormal(ray, rh);
                if (n.x * sun.x + n.y * sun.y + n.z * sun.z > 0.0f) {
                    mixed.push_back(Ray(p, sun, 1e-4f, 1e30f, 2));
                    sunRays.push_back(mixed.back());
                }
                // The sky is sampled about the zenith; a direction the surface faces away from
                // carries nothing and is not traced.
                const Vec up = Around({0.0f, 0.0f, 1.0f}, seed++);
                if (n.x * up.x + n.y * up.y + n.z * up.z > 0.0f) {
                    sky.push_back(Ray(p, up, 1e-4f, 1e30f, 2));
                    skyRays.push_back(sky.back());
                }
                if (bounce)
                    bounce->push_back(Ray(p, Around(n, seed++), 1e-4f, 1e30f, 1));
            }
            mixed.insert(mixed.end(), sky.begin(), sky.end());
        };
        std::vector<RTCRayHit> cameraHits;
        for (const RTCRay& ray : r.camera)
            cameraHits.push_back(closest(ray));
        for (std::size_t b = 0; b < r.camera.size(); b += 16)
            shade(r.camera, cameraHits, b, std::min(b + 16, r.camera.size()), &r.bounce, r.shadow, r.sun, r.sky);
        std::vector<RTCRayHit> bounceHits;
        for (const RTCRay& ray : r.bounce) {
            bounceHits.push_back(closest(ray));
            r.bounceFound.push_back(FoundOf(bounceHits.back()));
        }
        for (std::size_t b = 0; b < r.bounce.size(); b += 16)
            shade(r.bounce, bounceHits, b, std::min(b + 16, r.bounce.size()), nullptr, r.bounceShadow, r.bounceSun, r.bounceSky);
        const std::pair<const std::vector<RTCRay>*, std::vector<char>*> lists[] = {
            {&r.shadow, &r.shadowOccluded}, {&r.bounceShadow, &r.bounceShadowOccluded}, {&r.sun, &r.sunOccluded},
            {&r.sky, &r.skyOccluded}, {&r.bounceSun, &r.bounceSunOccluded}, {&r.bounceSky, &r.bounceSkyOccluded}};
        for (const auto& [list, answers] : lists)
            for (const RTCRay& ray : *list)
                answers->push_back(occluded(ray));
        return r;
    }();
    return rays;
}

std::size_t OccludedAs(const Variant& v, bool coherent, const std::vector<RTCRay>& rays, const std::vector<char>& expected)
{
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    ctx.flags = coherent ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
    return OccludedPackets<16, RTCRay16>(v, ctx, rays, expected);
}

// Arguments: grouped (0: shadow rays in emission order, packets mixing sun and sky; 1: sun rays
// gathered apart, sky rays apart), sun_coherent (with grouped: the sun packets traced with the
// coherent flag; not registered: Embree 3.13's coherent path takes minutes over these packets of
// parallel rays from scattered origins, against 30 ms incoherent), camera_coherent (the camera packets traced with the coherent flag, as the tracer
// does). One thread;
// counters per kind: CPU time per ray and per pass.
void BM_TraceRayKinds(benchmark::State& state)
{
    const KindRays& rays = TheKindRays();
    const Variant v(0, 0);
    const bool grouped = state.range(0) != 0;
    const bool sunCoherent = state.range(1) != 0;
    const bool cameraCoherent = state.range(2) != 0;
    double camera = 0, bounce = 0, shadow = 0, bounceShadow = 0, sun = 0, sky = 0, bounceSun = 0, bounceSky = 0;
    std::size_t differ = 0;
    const auto timed = [](double& into, auto&& fn) {
        const double t0 = CpuSeconds();
        const std::size_t d = fn();
        into += CpuSeconds() - t0;
        return d;
    };
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        differ += timed(camera, [&] { return Intersect(v, 0, cameraCoherent, rays.camera, rays.cameraFound); });
        differ += timed(bounce, [&] { return Intersect(v, 0, false, rays.bounce, rays.bounceFound); });
        if (grouped) {
            differ += timed(sun, [&] { return OccludedAs(v, sunCoherent, rays.sun, rays.sunOccluded); });
            differ += timed(sky, [&] { return OccludedAs(v, false, rays.sky, rays.skyOccluded); });
            differ += timed(bounceSun, [&] { return OccludedAs(v, sunCoherent, rays.bounceSun, rays.bounceSunOccluded); });
            differ += timed(bounceSky, [&] { return OccludedAs(v, false, rays.bounceSky, rays.bounceSkyOccluded); });
        } else {
            differ += timed(shadow, [&] { return OccludedAs(v, false, rays.shadow, rays.shadowOccluded); });
            differ += timed(bounceShadow, [&] { return OccludedAs(v, false, rays.bounceShadow, rays.bounceShadowOccluded); });
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double n = static_cast<double>(state.iterations());
    const auto report = [&](const std::string& name, double seconds, std::size_t count) {
        state.counters[name + "_ns"] = count ? 1e9 * seconds / n / static_cast<double>(count) : 0.0;
        state.counters[name + "_ms"] = 1e3 * seconds / n;
    };
    report("camera", camera, rays.camera.size());
    report("bounce", bounce, rays.bounce.size());
    if (grouped) {
        report("sun_shadow", sun, rays.sun.size());
        report("sky_shadow", sky, rays.sky.size());
        report("bounce_sun_shadow", bounceSun, rays.bounceSun.size());
        report("bounce_sky_shadow", bounceSky, rays.bounceSky.size());
        shadow = sun + sky;
        bounceShadow = bounceSun + bounceSky;
    }
    report("shadow", shadow, rays.shadow.size());
    report("bounce_shadow", bounceShadow, rays.bounceShadow.size());
    state.counters["all_ms"] = 1e3 * (camera + bounce + shadow + bounceShadow) / n;
    state.counters["rays_per_pixel"] = static_cast<double>(rays.camera.size() + rays.bounce.size() + rays.shadow.size() + rays.bounceShadow.size())
                                       / static_cast<double>(rays.camera.size());
    state.counters["differences"] = static_cast<double>(differ) / n;
}
BENCHMARK(BM_TraceRayKinds)
    ->Args({0, 0, 1})
    ->Args({0, 0, 0})
    ->Args({1, 0, 1})
    ->ArgNames({"grouped", "sun_coherent", "camera_coherent"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);


// The pass's rays tile by tile (16 x 16 pixels), as the tracer holds them: a tile's camera rays are
// sixteen rows of sixteen; from every batch of sixteen camera hits the batch's sun shadow rays,
// its sky shadow rays (each where the surface faces them) and one bounce ray per hit, and from
// every batch of sixteen bounce hits their sun and sky shadow rays again. The tracer traces a
// tile's rays of one depth together, closest-hit rays apart from shadow rays; which of them share
// a packet is what BM_TracePacketMakeUp varies.
struct TileRay
{
    RTCRay ray;
    std::uint8_t kind;   // 0 camera, 1 bounce, 2 shadow from a camera hit, 3 shadow from a bounce hit
    std::uint8_t sphere; // starts on the sphere (else on the ground or at the eye)
    std::uint8_t sun;    // a shadow ray towards the sun
};

struct TileGroup
{
    std::size_t begin, end; // into TiledRays::rays
    int op;                 // 0 camera (coherent), 1 closest hit, 2 occlusion
};

struct TiledRays
{
    std::vector<TileRay> rays;
    std::vector<std::vector<TileGroup>> tiles; // per tile, in the order the tracer reaches them
};

const TiledRays& TheTiledRays()
{
    static const TiledRays rays = [] {
        TiledRays r;
        const KindRays& kinds = TheKindRays(); // for the camera rays, in pixel order
        Variant reference(0, 0);
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        const Vec sun = Normalized({0.4f, -0.5f, 0.75f});
        std::uint32_t seed = 11;
        const auto closest = [&](const RTCRay& ray) { return ClosestHit(reference, ctx, ray); };
        // The shadow rays (and bounce rays) from the hits of the rays [from, to): the tracer shades
        // hits grouped by the primitive hit (the sphere's first), in their order otherwise, sixteen
        // to a batch, and each batch emits its sun rays, then its sky rays.
        const auto shade = [&](std::size_t from, std::size_t to, std::uint8_t shadowKind, std::vector<TileRay>& shadows, std::vector<TileRay>* bounces) {
            std::vector<std::pair<RTCRay, RTCRayHit>> hits;
            for (std::size_t i = from; i < to; ++i) {
                const RTCRayHit rh = closest(r.rays[i].ray);
                if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID)
                    hits.emplace_back(r.rays[i].ray, rh);
            }
            std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.second.hit.instID[0] < b.second.hit.instID[0]; });
            for (std::size_t b = 0; b < hits.size(); b += 16) {
                std::vector<TileRay> sky;
                for (std::size_t i = b; i < std::min(b + 16, hits.size()); ++i) {
                    const RTCRay& ray = hits[i].first;
                    const RTCRayHit& rh = hits[i].second;
                    const auto [p, n] = HitPointAndNormal(ray, rh);
                    const auto onSphere = static_cast<std::uint8_t>(rh.hit.instID[0] == 0);
                    if (n.x * sun.x + n.y * sun.y + n.z * sun.z > 0.0f)
                        shadows.push_back({Ray(p, sun, 1e-4f, 1e30f, 2), shadowKind, onSphere, 1});
                    const Vec up = Around({0.0f, 0.0f, 1.0f}, seed++);
                    if (n.x * up.x + n.y * up.y + n.z * up.z > 0.0f)
                        sky.push_back({Ray(p, up, 1e-4f, 1e30f, 2), shadowKind, onSphere, 0});
                    if (bounces)
                        bounces->push_back({Ray(p, Around(n, seed++), 1e-4f, 1e30f, 1), 1, onSphere, 0});
                }
                shadows.insert(shadows.end(), sky.begin(), sky.end());
            }
        };
        constexpr int kTile = 16;
        for (int ty = 0; ty < kHeight; ty += kTile)
            for (int tx = 0; tx < kWidth; tx += kTile) {
                std::vector<TileGroup> groups;
                const std::size_t cameraBegin = r.rays.size();
                for (int y = ty; y < ty + kTile; ++y)
                    for (int x = tx; x < tx + kTile; ++x)
                        r.rays.push_back({kinds.camera[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)], 0, 0, 0});
                groups.push_back({cameraBegin, r.rays.size(), 0});
                std::vector<TileRay> bounces, shadows, bounceShadows;
                shade(cameraBegin, r.rays.size(), 2, shadows, &bounces);
                const auto add = [&](const std::vector<TileRay>& list, int op) {
                    groups.push_back({r.rays.size(), r.rays.size() + list.size(), op});
                    r.rays.insert(r.rays.end(), list.begin(), list.end());
                };
                add(bounces, 1);
                add(shadows, 2);
                shade(groups[1].begin, groups[1].end, 3, bounceShadows, nullptr);
                add(bounceShadows, 2);
                r.tiles.push_back(std::move(groups));
            }
        return r;
    }();
    return rays;
}

// A packet: up to sixteen rays of TiledRays::rays and how they are traced.
struct MakeUpPacket
{
    std::uint32_t ray[16];
    int n, op;
};

// The packets of every tile for one make-up:
//   0: in the order the tracer gathers them (camera rows; the rest in emission order);
//   1: camera rays in blocks of 4 x 4 pixels, the rest as 0;
//   2: the rays of a group sorted by where they start (ground, sphere), packets kept full;
//   3: sorted by the octant of their direction, packets kept full;
//   4: sun shadow rays ahead of sky shadow rays;
//   5: sorted by their origins along a Morton curve.
std::vector<std::vector<MakeUpPacket>> MakeUp(const TiledRays& rays, int makeUp)
{
    const auto octant = [](const RTCRay& r) { return (r.dir_x < 0) | (r.dir_y < 0) << 1 | (r.dir_z < 0) << 2; };
    const auto morton = [](const RTCRay& r) {
        const auto q = [](float v, float lo, float hi) { return static_cast<std::uint64_t>(std::clamp((v - lo) / (hi - lo) * 1023.0f, 0.0f, 1023.0f)); };
        const std::uint64_t x = q(r.org_x, -3, 3), y = q(r.org_y, -3, 3), z = q(r.org_z, -0.1f, 2.1f);
        std::uint64_t m = 0;
        for (int b = 0; b < 10; ++b)
            m |= (x >> b & 1) << (3 * b) | (y >> b & 1) << (3 * b + 1) | (z >> b & 1) << (3 * b + 2);
        return m;
    };
    const auto key = [&](const TileRay& t) -> std::uint64_t {
        switch (makeUp) {
        case 2: return t.sphere;
        case 3: return static_cast<std::uint64_t>(octant(t.ray));
        case 4: return t.sun ? 0 : 1;
        case 5: return morton(t.ray);
        default: return 0;
        }
    };
    std::vector<std::vector<MakeUpPacket>> out;
    std::vector<std::uint32_t> order;
    for (const auto& groups : rays.tiles) {
        std::vector<MakeUpPacket> packets;
        for (const TileGroup& g : groups) {
            order.clear();
            if (g.op == 0 && makeUp == 1) {
                for (std::size_t by = 0; by < 16; by += 4)
                    for (std::size_t bx = 0; bx < 16; bx += 4)
                        for (std::size_t y = by; y < by + 4; ++y)
                            for (std::size_t x = bx; x < bx + 4; ++x)
                                order.push_back(static_cast<std::uint32_t>(g.begin + y * 16 + x));
            } else {
                for (std::size_t i = g.begin; i < g.end; ++i)
                    order.push_back(static_cast<std::uint32_t>(i));
                if (g.op != 0)
                    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(rays.rays[a]) < key(rays.rays[b]); });
            }
            for (std::size_t i = 0; i < order.size(); i += 16) {
                MakeUpPacket p{};
                p.op = g.op;
                p.n = static_cast<int>(std::min<std::size_t>(16, order.size() - i));
                std::copy(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(i) + p.n, p.ray);
                packets.push_back(p);
            }
        }
        out.push_back(std::move(packets));
    }
    return out;
}

// One packet through Embree; its rays' answers into `found` (occlusion as t = 1). With `seconds`,
// the time of the Embree call alone: the rays come from a list far larger than the caches, which
// the tracer's own streams are not.
void TracePacket(const Variant& v, const TiledRays& rays, const MakeUpPacket& p, std::vector<Found>& found, double* seconds = nullptr)
{
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    ctx.flags = p.op == 0 ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
    alignas(64) RTCRayHit16 rh;
    alignas(64) int valid[16];
    RTCRay list[16];
    for (int k = 0; k < p.n; ++k)
        list[k] = rays.rays[p.ray[k]].ray;
    LoadN<16>(list, static_cast<std::size_t>(p.n), rh.ray, valid);
    for (int k = 0; k < 16; ++k) {
        rh.hit.geomID[k] = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0][k] = RTC_INVALID_GEOMETRY_ID;
    }
    const auto start = std::chrono::steady_clock::now();
    if (p.op == 2)
        rtcOccluded16(valid, v.top, &ctx, &rh.ray);
    else
        rtcIntersect16(valid, v.top, &ctx, &rh);
    if (seconds)
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (p.op == 2) {
        for (int k = 0; k < p.n; ++k)
            found[p.ray[k]] = {rh.ray.tfar[k] == -std::numeric_limits<float>::infinity() ? 1.0f : 0.0f, 0, 0, 0, 0};
        return;
    }
    for (int k = 0; k < p.n; ++k)
        found[p.ray[k]] = FoundOf(rtcGetRayHitFromRayHitN(reinterpret_cast<RTCRayHitN*>(&rh), 16, static_cast<unsigned>(k)));
}

// Arguments: make_up (see MakeUp), warm (0: every tile's packets traced once, tile after tile, so
// the memory traffic is a pass's; 1: each tile's packets traced three times and the last timed: the
// traversal's own work, nearly without cache misses). One thread. Counters: wall time of the Embree
// calls per ray by kind and by where the ray starts (a packet's time shared among its rays), the mean rays per
// packet, and "differences": rays whose answer is not bit for bit that of make-up 0.
void BM_TracePacketMakeUp(benchmark::State& state)
{
    const TiledRays& rays = TheTiledRays();
    const Variant v(0, 0);
    const int makeUp = static_cast<int>(state.range(0));
    const bool warm = state.range(1) != 0;
    const auto packets = MakeUp(rays, makeUp);
    static const std::vector<Found> expected = [&] {
        std::vector<Found> found(rays.rays.size());
        for (const auto& tile : MakeUp(rays, 0))
            for (const MakeUpPacket& p : tile)
                TracePacket(v, rays, p, found);
        return found;
    }();
    std::vector<Found> found(rays.rays.size());
    double seconds[4][2] = {}; // kind, starts on the sphere
    double all = 0.0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& tile : packets) {
            for (int round = warm ? 2 : 0; round >= 0; --round)
                for (const MakeUpPacket& p : tile) {
                    double call = 0.0;
                    TracePacket(v, rays, p, found, &call);
                    if (round)
                        continue;
                    const double s = call / p.n;
                    for (int k = 0; k < p.n; ++k) {
                        const TileRay& r = rays.rays[p.ray[k]];
                        seconds[r.kind][r.sphere] += s;
                    }
                    all += s * p.n;
                }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::size_t count[4][2] = {}, packetCount = 0, differ = 0;
    for (std::size_t i = 0; i < rays.rays.size(); ++i) {
        ++count[rays.rays[i].kind][rays.rays[i].sphere];
        differ += !(found[i] == expected[i]);
    }
    for (const auto& tile : packets)
        packetCount += tile.size();
    const double n = static_cast<double>(state.iterations());
    const char* const kinds[4] = {"camera", "bounce", "shadow", "bounce_shadow"};
    for (int k = 0; k < 4; ++k)
        for (int s = 0; s < 2; ++s)
            if (count[k][s])
                state.counters[std::string(kinds[k]) + (k == 0 ? "" : s ? "_sphere" : "_ground") + "_ns"] = 1e9 * seconds[k][s] / n / static_cast<double>(count[k][s]);
    state.counters["all_ms"] = 1e3 * all / n;
    state.counters["rays_per_packet"] = static_cast<double>(rays.rays.size()) / static_cast<double>(packetCount);
    state.counters["differences"] = static_cast<double>(differ);
}
BENCHMARK(BM_TracePacketMakeUp)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->ArgNames({"make_up", "warm"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);


// The make-ups' warm times side by side, robust to a loaded machine: tile after tile, every
// make-up's packets of the tile (in an order shuffled per tile) traced three times, the last
// timed, and each packet's least time over the iterations kept. Counters per make-up k: "mk_ms",
// the pass's rays, and "mk_sphere_ms", the share of rays that start on the sphere.
void BM_TracePacketMakeUpSideBySide(benchmark::State& state)
{
    const TiledRays& rays = TheTiledRays();
    const Variant v(0, 0);
    constexpr int kMakeUps = 6;
    std::vector<std::vector<std::vector<MakeUpPacket>>> packets;
    std::vector<std::vector<std::vector<double>>> least(kMakeUps);
    for (int m = 0; m < kMakeUps; ++m) {
        packets.push_back(MakeUp(rays, m));
        for (const auto& tile : packets.back())
            least[static_cast<std::size_t>(m)].emplace_back(tile.size(), std::numeric_limits<double>::infinity());
    }
    std::vector<Found> found(rays.rays.size());
    std::uint32_t seed = 3;
    int order[kMakeUps] = {0, 1, 2, 3, 4, 5};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t t = 0; t < rays.tiles.size(); ++t) {
            for (int i = kMakeUps - 1; i > 0; --i)
                std::swap(order[i], order[Hash(seed++) % static_cast<std::uint32_t>(i + 1)]);
            for (const int m : order) {
                const auto& tile = packets[static_cast<std::size_t>(m)][t];
                auto& times = least[static_cast<std::size_t>(m)][t];
                for (int round = 2; round >= 0; --round)
                    for (std::size_t i = 0; i < tile.size(); ++i) {
                        double call = 0.0;
                        TracePacket(v, rays, tile[i], found, &call);
                        if (!round)
                            times[i] = std::min(times[i], call);
                    }
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    for (int m = 0; m < kMakeUps; ++m) {
        double all = 0.0, sphere = 0.0;
        for (std::size_t t = 0; t < rays.tiles.size(); ++t)
            for (std::size_t i = 0; i < packets[static_cast<std::size_t>(m)][t].size(); ++i) {
                const MakeUpPacket& p = packets[static_cast<std::size_t>(m)][t][i];
                const double s = least[static_cast<std::size_t>(m)][t][i];
                all += s;
                for (int k = 0; k < p.n; ++k)
                    sphere += rays.rays[p.ray[k]].sphere ? s / p.n : 0.0;
            }
        state.counters["m" + std::to_string(m) + "_ms"] = 1e3 * all;
        state.counters["m" + std::to_string(m) + "_sphere_ms"] = 1e3 * sphere;
    }
}
BENCHMARK(BM_TracePacketMakeUpSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}

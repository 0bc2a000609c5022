// The renderer end to end against hand-written C++ on bare Embree doing the same work over the
// same scene, both run alternately in one process (see Interleaved) so that the ratio holds up
// on a loaded machine. Goals: primary rays at least 0.8 of Embree's packets of sixteen; a
// one-bounce diffuse pass with shadow rays at least 0.6 of the C++ loop.

#include "BenchScene.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace beamkit_bench;

constexpr int kPrimaryW = 1920, kPrimaryH = 1080;

const char* const kConstantSurface =
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, vec4(1.0, 0.5, 0.25, 0.0));\n}\n";

// Argument: worker threads on both sides (0 = one per hardware thread).
void BM_PrimaryRaysVersusEmbree16(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    RenderSetup setup(kPrimaryW, kPrimaryH, {.surface = kConstantSurface, .threads = threads});
    const BareScene bare(false);
    long hits = 0;
    Interleaved(state, [] { bkRenderFrame(); }, [&] { hits += BarePrimaryFrame(bare, kPrimaryW, kPrimaryH, true, threads); });
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kPrimaryW * kPrimaryH);
}
BENCHMARK(BM_PrimaryRaysVersusEmbree16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// ------------------------------------------------------------------------------------------------
// One bounce of diffuse light: at every hit a shadow ray towards a distant light (carrying the
// cosine term to the light's accumulator) and, for camera rays, one bounce ray in a hashed
// direction around the normal carrying 0.6 of the throughput; bounce rays that miss see the sky.

constexpr int kPassW = 1280, kPassH = 720;
constexpr float kLight = 0.57735027f; // each component of the unit light direction (1, 1, 1)/sqrt(3)

const char* const kDiffuseSurface =
    "varying vec3 Normal;\n"
    "rayattribute vec3 color;\n"
    "uniform primitive m_hLight;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n"
    "\tvec3 n = faceforward(Normal, bk_RayDirection, Normal);\n"
    "\tvec3 through = color;\n"
    "\tvec3 l = vec3(0.57735027, 0.57735027, 0.57735027);\n"
    "\tfloat c = dot(n, l);\n"
    "\tif ((c>0.0))\n\t{\n"
    "\t\tcolor = (through*c);\n"
    "\t\tbkEmitShadowRay(bk_HitPosition, l, 0.001, 100.0, m_hLight);\n"
    "\t}\n"
    "\tif ((bk_RayDepth<2))\n\t{\n"
    "\t\tint h = ((bk_FragCoord.x*73856093)^(bk_FragCoord.y*19349663));\n"
    "\t\tvec3 j = vec3((float((h&255))/255.0), (float(((h>>8)&255))/255.0), (float(((h>>16)&255))/255.0));\n"
    "\t\tcolor = (through*0.6);\n"
    "\t\tbkEmitRay(bk_HitPosition, normalize((n+((j*2.0)-vec3(1.0)))), 0.001, 100.0);\n"
    "\t}\n"
    "}\n";

const char* const kLightAccumulator =
    "rayattribute vec3 color;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, vec4(color, 0.0));\n}\n";

// The same pass written directly against Embree, in packets of sixteen pixels of a row: camera
// packet, then the shadow packet and the bounce packet of its hits, then the shadow packet of the
// bounce hits. Accumulates into `image` (RGBA) like the renderer's programs do.
class BareDiffusePass
{
public:
    explicit BareDiffusePass(const BareScene& scene) : _scene(scene), _image(static_cast<std::size_t>(kPassW * kPassH * 4), 0.0f) {}

    void Frame(int threads)
    {
        ParallelRows(Threads(threads), kPassH, [&](int y) {
            for (int x0 = 0; x0 < kPassW; x0 += 16)
                Packet(x0, y);
        });
    }

    double MeanRed() const
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < _image.size(); i += 4)
            sum += _image[i];
        return sum / static_cast<double>(kPassW * kPassH);
    }
    void Clear() { std::fill(_image.begin(), _image.end(), 0.0f); }

private:
    struct Lanes
    {
        alignas(64) int valid[16];
        float weight[16];
        int pixel[16]; // x of the lane's pixel
    };

    static void Sky(const float* dir, float weight, float* px)
    {
        const float t = std::max(dir[1], 0.0f);
        px[0] += weight * (0.8f + (0.2f - 0.8f) * t);
        px[1] += weight * (0.9f + (0.4f - 0.9f) * t);
        px[2] += weight * (1.0f + (0.9f - 1.0f) * t);
    }

    // The interpolated vertex normal at the hit, through the instance's normal matrix,
    // normalised, then turned towards the ray.
    void Normal(const RTCRayHit16& rh, int k, float n[3]) const
    {
        const unsigned inst = rh.hit.instID[0][k];
        const SceneData& d = Data();
        const bool back = _scene.meshOf[inst] == 1;
        const std::vector<std::uint32_t>& idx = back ? d.backIdx : d.idx;
        const std::vector<float>& nrm = back ? d.backNrm : d.nrm;
        const std::uint32_t* tri = &idx[static_cast<std::size_t>(rh.hit.primID[k]) * 3];
        const float u = rh.hit.u[k], v = rh.hit.v[k], w = 1.0f - u - v;
        float o[3];
        for (int c = 0; c < 3; ++c)
            o[c] = w * nrm[tri[0] * 3 + c] + u * nrm[tri[1] * 3 + c] + v * nrm[tri[2] * 3 + c];
        const auto& m = _scene.normalMatrix[inst];
        for (int r = 0; r < 3; ++r)
            n[r] = m[r] * o[0] + m[3 + r] * o[1] + m[6 + r] * o[2];
        const float inv = 1.0f / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const float dir[3] = {rh.ray.dir_x[k], rh.ray.dir_y[k], rh.ray.dir_z[k]};
        const float s = (n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2]) < 0.0f ? inv : -inv;
        for (int c = 0; c < 3; ++c)
            n[c] *= s;
    }

    static void Reset(RTCRay16& r, int k, unsigned mask)
    {
        r.time[k] = 0.0f;
        r.mask[k] = mask;
        r.id[k] = 0;
        r.flags[k] = 0;
    }

    // At each hit of `rh`: the shadow ray into `shadow` and, when `bounce` is given, the bounce
    // ray into it. Misses see the sky.
    void ShadeHits(const RTCRayHit16& rh, const Lanes& in, int y, RTCRay16& shadow, Lanes& shadowLanes, RTCRayHit16* bounce,
                   Lanes* bounceLanes)
    {
        for (int k = 0; k < 16; ++k) {
            shadowLanes.valid[k] = 0;
            if (bounceLanes)
                bounceLanes->valid[k] = 0;
            if (!in.valid[k])
                continue;
            float* px = &_image[static_cast<std::size_t>((y * kPassW + in.pixel[k]) * 4)];
            const float dir[3] = {rh.ray.dir_x[k], rh.ray.dir_y[k], rh.ray.dir_z[k]};
            if (rh.hit.geomID[k] == RTC_INVALID_GEOMETRY_ID) {
                Sky(dir, in.weight[k], px);
                continue;
            }
            float n[3];
            Normal(rh, k, n);
            const float t = rh.ray.tfar[k];
            const float p[3] = {rh.ray.org_x[k] + dir[0] * t, rh.ray.org_y[k] + dir[1] * t, rh.ray.org_z[k] + dir[2] * t};
            const float c = (n[0] + n[1] + n[2]) * kLight;
            if (c > 0.0f) {
                shadowLanes.valid[k] = -1;
                shadowLanes.weight[k] = in.weight[k] * c;
                shadowLanes.pixel[k] = in.pixel[k];
                shadow.org_x[k] = p[0];
                shadow.org_y[k] = p[1];
                shadow.org_z[k] = p[2];
                shadow.dir_x[k] = shadow.dir_y[k] = shadow.dir_z[k] = kLight;
                shadow.tnear[k] = 0.001f;
                shadow.tfar[k] = 100.0f;
                Reset(shadow, k, 2);
            }
            if (!bounce)
                continue;
            const int px0 = in.pixel[k];
            const std::int32_t h = static_cast<std::int32_t>(static_cast<std::uint32_t>(px0) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u);
            const float j[3] = {static_cast<float>(h & 255) / 255.0f, static_cast<float>((h >> 8) & 255) / 255.0f,
                                static_cast<float>((h >> 16) & 255) / 255.0f};
            float b[3];
            for (int i = 0; i < 3; ++i)
                b[i] = n[i] + (j[i] * 2.0f - 1.0f);
            const float inv = 1.0f / std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
            bounceLanes->valid[k] = -1;
            bounceLanes->weight[k] = in.weight[k] * 0.6f;
            bounceLanes->pixel[k] = px0;
            bounce->ray.org_x[k] = p[0];
            bounce->ray.org_y[k] = p[1];
            bounce->ray.org_z[k] = p[2];
            bounce->ray.dir_x[k] = b[0] * inv;
            bounce->ray.dir_y[k] = b[1] * inv;
            bounce->ray.dir_z[k] = b[2] * inv;
            bounce->ray.tnear[k] = 0.001f;
            bounce->ray.tfar[k] = 100.0f;
            Reset(bounce->ray, k, 1);
            bounce->hit.geomID[k] = RTC_INVALID_GEOMETRY_ID;
        }
    }

    void Occlude(RTCRay16& shadow, const Lanes& lanes, int y)
    {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        rtcOccluded16(lanes.valid, _scene.top, &ctx, &shadow);
        for (int k = 0; k < 16; ++k) {
            if (!lanes.valid[k] || shadow.tfar[k] < 0.0f) // occluded: tfar became -inf
                continue;
            float* px = &_image[static_cast<std::size_t>((y * kPassW + lanes.pixel[k]) * 4)];
            for (int c = 0; c < 3; ++c)
                px[c] += lanes.weight[k];
        }
    }

    void Packet(int x0, int y)
    {
        Lanes camera;
        alignas(64) RTCRayHit16 rh;
        CameraPacket(x0, y, kPassW, kPassH, rh, camera.valid);
        for (int k = 0; k < 16; ++k) {
            camera.pixel[k] = std::min(x0 + k, kPassW - 1);
            camera.weight[k] = 1.0f;
            if (camera.valid[k])
                _image[static_cast<std::size_t>((y * kPassW + camera.pixel[k]) * 4 + 3)] += 1.0f;
        }
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
        rtcIntersect16(camera.valid, _scene.top, &ctx, &rh);
        alignas(64) RTCRay16 shadow;
        alignas(64) RTCRayHit16 bounce;
        Lanes shadowLanes, bounceLanes;
        ShadeHits(rh, camera, y, shadow, shadowLanes, &bounce, &bounceLanes);
        Occlude(shadow, shadowLanes, y);
        ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        rtcIntersect16(bounceLanes.valid, _scene.top, &ctx, &bounce);
        ShadeHits(bounce, bounceLanes, y, shadow, shadowLanes, nullptr, nullptr);
        Occlude(shadow, shadowLanes, y);
    }

    const BareScene& _scene;
    std::vector<float> _image;
};

// Argument: worker threads on both sides (0 = one per hardware thread).
void BM_DiffuseBounceVersusEmbree16(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    RenderSetup setup(kPassW, kPassH, {.surface = kDiffuseSurface, .sky = true, .backdrop = true, .light = kLightAccumulator, .threads = threads});
    const BareScene scene(true);
    BareDiffusePass bare(scene);
    // One frame each from a clear image: both sides must make the same picture on average.
    std::fill(setup.pixels.begin(), setup.pixels.end(), 0.0f);
    bkRenderFrame();
    double ours = 0.0;
    for (std::size_t i = 0; i < setup.pixels.size(); i += 4)
        ours += setup.pixels[i];
    bare.Frame(threads);
    state.counters["ours_mean_red"] = ours / static_cast<double>(kPassW * kPassH);
    state.counters["embree_mean_red"] = bare.MeanRed();
    BKint64 before = 0, after = 0;
    bkGetLongv(BK_STAT_RAYS_TRACED, &before);
    Interleaved(state, [] { bkRenderFrame(); }, [&] { bare.Frame(threads); });
    bkGetLongv(BK_STAT_RAYS_TRACED, &after);
    if (state.iterations() > 0)
        state.counters["rays_per_frame"] = static_cast<double>(after - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DiffuseBounceVersusEmbree16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}

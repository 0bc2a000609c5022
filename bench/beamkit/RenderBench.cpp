// The renderer's speed goals, each measured beside its yardstick in the same run:
// - primary rays end to end (frame program + surface program accumulating a constant) against a
//   bare Embree loop tracing the same rays over the same instanced scene (about 1 M triangles);
// - a 40-instruction shading kernel on the wide machine against the same kernel in plain C++;
// - a 1280x720 pass with one bounce and a sky, on all cores.

#include "BenchScene.h"
#include "bksl/Ast.h"
#include "bksl/Compiler.h"
#include "ir/Lowering.h"
#include "vm/Machine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace beamkit_bench;

// Times whole frames, a stopped frame and a lone shading kernel, with scene building and shader
// compilation kept outside the timed loops. The frame benchmarks get their scene from RenderSetup,
// then call bkRenderFrame repeatedly; the bare Embree loop uses the same frame size and item
// count, so the rates can be compared directly. The two kernel benchmarks likewise share
// KernelData, whose fixed seed gives both the same samples, and one runs plain C++ while the other
// runs the compiled kernel text. A change to the kernel's arithmetic has to be made in both forms
// or the comparison loses its meaning.
const char* const kConstantSurface =
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, vec4(1.0, 0.5, 0.25, 0.0));\n}\n";

// The depth test ends the recursion: rays at depth 2 or more add their colour but emit nothing.
// The pixel hash supplies one byte per axis, which is scaled to 0..1 and then to -1..1 (51 gives
// 0.2, then -0.6) and added to the normal to scatter the bounce. The hash uses the pixel position
// alone, so repeated frames scatter alike. Since color is scaled before accumulate, a surface that
// bounces also adds the dimmed value.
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

// Shared by the renderer and the bare Embree loop; both count width times height items per frame,
// 2,073,600 here, so their items per second stand for the same work.
constexpr int kPrimaryW = 1920, kPrimaryH = 1080;

void BM_PrimaryRaysEndToEnd(benchmark::State& state)
{
    RenderSetup setup(kPrimaryW, kPrimaryH, {.surface = kConstantSurface, .threads = static_cast<int>(state.range(0))});
    for (auto _ : state) {
        bkRenderFrame();
        benchmark::DoNotOptimize(setup.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kPrimaryW * kPrimaryH);
    state.counters["triangles"] = static_cast<double>(Data().Triangles());
}
// Argument: worker threads (0 = one per hardware thread).
BENCHMARK(BM_PrimaryRaysEndToEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rays through Embree alone: same instanced scene, rows split over the threads.
void BM_PrimaryRaysBareEmbree(benchmark::State& state)
{
    const BareScene scene(false);
    // Summing the hits and handing the total to DoNotOptimize keeps the tracing from being
    // discarded as unused work.
    long hits = 0;
    for (auto _ : state)
        hits += BarePrimaryFrame(scene, kPrimaryW, kPrimaryH, state.range(0) == 16, static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kPrimaryW * kPrimaryH);
}
// Arguments: 1 = one rtcIntersect1 per ray, 16 = coherent packets of sixteen (what the renderer
// uses); then threads (0 = one per hardware thread).
BENCHMARK(BM_PrimaryRaysBareEmbree)->Args({1, 0})->Args({16, 0})->Args({1, 1})->Args({16, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pass1280x720OneBounceSky(benchmark::State& state)
{
    RenderSetup setup(1280, 720, {.surface = kBounceSurface, .sky = true});
    for (auto _ : state) {
        bkRenderFrame();
        benchmark::DoNotOptimize(setup.pixels.data());
    }
    // Read after the loop, so the counter holds the renderer's own figure for the final frame, not
    // a mean over the iterations.
    double ms = 0.0;
    bkGetDoublev(BK_STAT_LAST_FRAME_MS, &ms);
    state.counters["last_frame_ms"] = ms;
}
BENCHMARK(BM_Pass1280x720OneBounceSky)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time from BeamkitStopContext to the return of a frame that would otherwise never end (every
// pixel of a 1280x720 frame spins in a loop): the restart goal is at most 10 ms.
void BM_StopLatency(benchmark::State& state)
{
    // The mask keeps i within 0..1023 (1023 + 1 wraps to 0), so the loop condition never turns
    // false and the shader cannot finish by itself.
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
    // Released here because the thread started in each iteration makes the context current for
    // itself, and releases it again before it ends.
    BeamkitSetCurrentContext(nullptr);
    for (auto _ : state) {
        std::atomic<bool> done{false};
        // Written by the frame thread and read here after join, which orders the two accesses
        // without an atomic.
        std::chrono::steady_clock::time_point returned;
        std::thread frame([&] {
            BeamkitSetCurrentContext(context);
            bkRenderFrame();
            returned = std::chrono::steady_clock::now();
            // The error is read while the context is still current on this thread. Another result
            // is reported on stderr, but the iteration's time is still recorded.
            if (bkGetError() != BK_FRAME_STOPPED)
                std::fprintf(stderr, "frame was not stopped\n");
            BeamkitSetCurrentContext(nullptr);
            done = true;
        });
        // Let the frame get well into its work first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Taken before the stop call, so the cost of the call counts too. The end is stamped
        // inside the frame thread right after bkRenderFrame returns, which leaves thread shutdown
        // and the join out of the figure.
        const auto stop = std::chrono::steady_clock::now();
        BeamkitStopContext(context);
        // The join must come before returned is read and before the next iteration uses the
        // context again.
        frame.join();
        state.SetIterationTime(std::chrono::duration<double>(returned - stop).count());
    }
    BeamkitDestroyContext(context);
}
// Manual time leaves out the 50 ms wait. The fixed count bounds the run, since the library would
// otherwise add iterations until the short measured times reached its minimum.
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

// Input and output arrays for both kernel benchmarks. Component c of sample i lies at c * kSamples
// + i, so neighbouring samples of one component are contiguous and can be copied straight into a
// wide register.
struct KernelData
{
    static constexpr int kSamples = 1 << 16;
    std::vector<float> p, n, l, out; // SoA: x block, y block, z block
    KernelData() : p(3 * kSamples), n(3 * kSamples), l(3 * kSamples), out(3 * kSamples)
    {
        std::uint32_t s = 1;
        // The top 24 bits of the state fit a float exactly; dividing by 2^24 gives [0, 1), and the
        // last step maps that to [-1, 1).
        auto rnd = [&] { s = s * 1664525u + 1013904223u; return static_cast<float>(s >> 8) / 16777216.0f * 2.0f - 1.0f; };
        for (auto* v : {&p, &n, &l})
            for (float& x : *v)
                x = rnd();
        // Moves the z of p to between -4 and -2. Then -p and l - p both have positive z, so
        // neither they nor the sum of their unit vectors can have zero length when normalised.
        for (int i = 0; i < kSamples; ++i)
            p[static_cast<std::size_t>(2 * kSamples + i)] -= 3.0f;
    }
};

// Asks for a general power, as pow does in the kernel text, instead of four squarings.
inline float Pow16(float x) { return std::pow(x, 16.0f); }

// The kernel written out by hand, one sample at a time, reading x, y and z from the three blocks
// of each array.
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
            // Clamping at zero drops light from behind the surface; the same clamp below keeps a
            // negative cosine from turning positive under the even power.
            const float dd = std::max(nx * lx + ny * ly + nz * lz, 0.0f);
            const float s = Pow16(std::max(nx * hx + ny * hy + nz * hz, 0.0f));
            // The tint scales the diffuse part alone and the highlight is added equally: dd = 0.5
            // and s = 0.1 give 0.5, 0.4 and 0.3.
            d.out[i] = 0.8f * dd + s;
            d.out[N + i] = 0.6f * dd + s;
            d.out[2 * N + i] = 0.4f * dd + s;
        }
        benchmark::DoNotOptimize(d.out.data());
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_KernelNativeCpp);

// Satisfies the host argument of vm::Run. Empty bodies are enough because the kernel text reads no
// textures, accumulates nothing and emits no rays.
class NoHost final : public beamkit::vm::IHost
{
public:
    void Texture(beamkit::vm::Frame&, const beamkit::vm::Instr&) override {}
    void Accumulate(beamkit::vm::Frame&, const beamkit::vm::Instr&, std::uint32_t) override {}
    void Emit(beamkit::vm::Frame&, const beamkit::vm::Instr&, std::uint32_t) override {}
    void Invoke(beamkit::vm::Frame&, const beamkit::vm::Instr&, std::uint32_t) override {}
};

// Compiles, links and lowers the kernel once, then feeds it the samples a register's width at a
// time. Copying between the arrays and the frame is inside the timed loop, so it counts as part of
// the machine's cost.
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
    // Finds the first register of a named global, or -1. The results index the frame directly, so
    // each name asked for must be a global declared in kKernel.
    auto slot = [&](const char* name) {
        for (const vm::Slot& s : prog.globals)
            if (s.name == name)
                return s.reg;
        return -1;
    };
    const int rp = slot("p"), rn = slot("n"), rl = slot("l"), rr = slot("result");
    vm::Frame frame(prog);
    NoHost host;
    // One bit per lane, so all sixteen low lanes take part.
    frame.SetLiveLanes(0xFFFFu);
    int instructions = 0;
    // Counts the code from main's entry up to the first End, not including it. This is a static
    // count that follows no jumps, which suits the kernel's straight-line main.
    for (int i = prog.mainEntry; prog.code[static_cast<std::size_t>(i)].op != vm::Opcode::End; ++i)
        ++instructions;
    for (auto _ : state) {
        // The sample count must be a multiple of kLanes, or the last copy would run past its
        // block; with sixteen lanes, 65536 samples take 4096 runs.
        for (int base = 0; base < N; base += vm::kLanes) {
            // A vec3 occupies three consecutive registers, one per component. For base 32 and c3 =
            // 1, the copy starts at 65536 + 32, the y of sample 32.
            for (int c3 = 0; c3 < 3; ++c3) {
                std::memcpy(frame[rp + c3].f, &d.p[static_cast<std::size_t>(c3 * N + base)], sizeof(float) * vm::kLanes);
                std::memcpy(frame[rn + c3].f, &d.n[static_cast<std::size_t>(c3 * N + base)], sizeof(float) * vm::kLanes);
                std::memcpy(frame[rl + c3].f, &d.l[static_cast<std::size_t>(c3 * N + base)], sizeof(float) * vm::kLanes);
            }
            vm::Run(frame, prog.mainEntry, host);
            // The result has to be copied out before the next batch runs, because every batch uses
            // the same frame.
            for (int c3 = 0; c3 < 3; ++c3)
                std::memcpy(&d.out[static_cast<std::size_t>(c3 * N + base)], frame[rr + c3].f, sizeof(float) * vm::kLanes);
        }
        benchmark::DoNotOptimize(d.out.data());
    }
    // Counts samples, not batches, to match the plain C++ version.
    state.SetItemsProcessed(state.iterations() * N);
    state.counters["instructions"] = instructions;
    state.SetLabel(vm::KernelName());
}
BENCHMARK(BM_KernelWideMachine);

}

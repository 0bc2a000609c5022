// Cost of handing a parameter's values to the runtime: host arrays go to the uniform call as they
// lie in memory (bools through an int copy), buffer arrays are written once and bound as a block.

#include "beamkit/bk.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "effects/parameters/ParameterStorage.h"
#include "effects/parameters/ValueBuffer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace Corvane::Effects;

namespace {

// Must agree with the array lengths of 1024 written out in the program text in Runtime, which are
// not derived from this constant.
constexpr int kElements = 1024;

// A current context, a primitive and a frame program with one uniform array of each kind.
struct Runtime
{
    // Leaves the context current, the primitive bound and the program in use, which is the state
    // the uploads run in. A failed link does not stop construction; it shows only in linked.
    Runtime()
    {
        static const int64_t attributes[] = {9, 1, 6, 1, 10, 1, 12, 1, 0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), true, false, attributes);
        GetMgrBeamkit()->SetCurrentBeamkitContext(context);
        const std::string source = "uniform float m_f[1024];\nuniform bool m_b[1024];\nuniform vec3 m_v[1024];\n"
                                   "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\nvoid main()\n{\n}\n";
        const char* text = source.c_str();
        BKshader shader = bkCreateShader(BK_FRAME_SHADER);
        bkShaderSource(shader, 1, &text, nullptr);
        bkCompileShader(shader);
        program = bkCreateProgram();
        bkAttachShader(program, shader);
        bkLinkProgram(program);
        bkDeleteShader(shader);
        bkGetProgramiv(program, BK_LINK_STATUS, &linked);
        primitive = context->CreateIBKPrimitive();
        primitive->Bind();
        bkUseProgram(program);
    }
    // The primitive and the program go first, while the context they were made under still exists.
    ~Runtime()
    {
        context->DestroyIBKPrimitive(primitive);
        bkDeleteProgram(program);
        GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    IBeamkitContext* context = nullptr;
    IBKPrimitive* primitive = nullptr;
    BKprogram program = nullptr;
    BKint linked = 0;
};

// The name must be an array of Runtime's program whose element type matches T: m_f for float, m_b
// for bool, m_v for Vector3f.
template <typename T>
void HostUpload(benchmark::State& state, const char* name)
{
    Runtime runtime;
    ParameterStorage<T> storage;
    storage.Init(nullptr, kElements, false);
    // Looked up once before the loop, so the time covers Apply alone and not the search by name.
    const int location = bkGetUniformLocation(runtime.program, name);
    if (!runtime.linked || location < 0)
    {
        state.SkipWithError("the benchmark program did not link");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(storage.Apply(runtime.primitive, nullptr, name, location));
    // One array element is one item, whatever its size: 1,000 iterations count as 1,024,000 items,
    // for vectors as for floats.
    state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_HostUploadFloat(benchmark::State& state) { HostUpload<float>(state, "m_f"); }
void BM_HostUploadBool(benchmark::State& state) { HostUpload<bool>(state, "m_b"); }
void BM_HostUploadVector3f(benchmark::State& state) { HostUpload<Vector3f>(state, "m_v"); }

void BM_BufferWriteFloat(benchmark::State& state)
{
    Runtime runtime;
    // Declared after runtime and so destroyed before it, while the context passed in here is still
    // alive.
    ValueBuffer<float> value(runtime.context, kElements, false, 0.0f);
    const std::vector<float> values(kElements, 0.5f);
    // Only the write is timed; the buffer is not applied to a primitive here. The source values
    // are prepared before the loop and stay the same.
    for (auto _ : state)
        benchmark::DoNotOptimize(value.SetArray(values.data(), kElements));
    state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_BufferWriteMatrix33f(benchmark::State& state)
{
    Runtime runtime;
    ValueBuffer<Matrix33f> value(runtime.context, kElements, false, Matrix33f());
    const std::vector<Matrix33f> values(kElements, Matrix33f(1, 2, 3, 4, 5, 6, 7, 8, 9));
    for (auto _ : state)
        benchmark::DoNotOptimize(value.SetArray(values.data(), kElements));
    // A matrix counts as one item although it has nine components, so one iteration writes 9,216
    // numbers for 1,024 items. Item rates are therefore not comparable with the float case as
    // amounts of data.
    state.SetItemsProcessed(state.iterations() * kElements);
}

}

BENCHMARK(BM_HostUploadFloat);
BENCHMARK(BM_HostUploadBool);
BENCHMARK(BM_HostUploadVector3f);
BENCHMARK(BM_BufferWriteFloat);
BENCHMARK(BM_BufferWriteMatrix33f);

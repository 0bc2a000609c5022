// What a material costs when every material has its own root and network instances: building its
// description (root shader and network instantiated and connected). The library holds one network
// of a surface with a layer, and materials of it that differ in their values.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "material/FileNode.h"
#include "material/MaterialDesc.h"
#include "material/MaterialFileWriter.h"
#include "material/MaterialLib.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace Corvane;
using namespace Corvane::Material;

namespace {

// Builds a material library in memory and times turning one named material into a description.
// Setup adds this effect text to a manager, then loads the bytes from LibraryFile() into a
// MaterialLib that works on that manager. The benchmark asks for a different material in each
// iteration. Class and parameter names here and in LibraryFile() are joined only by their
// spelling, so a rename must be made in both.
const char* kLibrary = R"(
interface ISurface
{
    vec3 Shade(vec3 n);
}

interface ILayer
{
    vec3 Layer(vec3 c);
}

class Tint : ILayer
{
    input vec3 m_vTint = vec3(1.0, 1.0, 1.0);

    vec3 Layer(vec3 c)
    {
        return c * m_vTint;
    }
}

class Paint : ISurface
{
    output vec4 o_color;
    input vec3 m_vColor = vec3(1.0, 1.0, 1.0);
    input float m_fGloss = 0.5;
    input ILayer m_rBase;

    vec3 Shade(vec3 n)
    {
        return m_rBase.Layer(m_vColor) * max(dot(n, vec3(0.0, 0.0, 1.0)), m_fGloss);
    }
}

class SurfaceSingle : ISurface
{
    input ISurface m_rFrontSurface;
    coord vec2 m_vFrontCoord;

    vec3 Shade(vec3 n)
    {
        return m_rFrontSurface.Shade(n);
    }
}
)";

constexpr int kMaterials = 4096;

std::string LibraryFile()
{
    SingleFile file;
    auto network = std::make_unique<NetworkFile>();
    network->name = "painted";
    network->root.className = "Paint";
    // Ties the shader's input to a name of the network's own; the materials below supply their
    // values under that name, "colour", not under "m_vColor".
    network->root.params["m_vColor"] = std::make_unique<BindingFile>("colour");
    network->root.params["m_fGloss"] = std::make_unique<BindingFile>("gloss");
    auto tint = std::make_unique<ShaderTreeFile>();
    tint->className = "Tint";
    tint->params["m_vTint"] = std::make_unique<BindingFile>("tint");
    // Fills Paint's ILayer input with the Tint shader, which makes the network two shaders deep.
    network->root.children["m_rBase"] = std::move(tint);
    file.blobs.push_back(std::move(network));
    for (int i = 0; i < kMaterials; ++i)
    {
        auto material = std::make_unique<MaterialFile>();
        material->name = "m" + std::to_string(i);
        // Refers to the network by its name, so this must equal the name set above.
        material->templateName = "painted";
        // The red value differs for every material: m1024 gets 0.25. The cast matters, since
        // integer division would give 0 for all of them.
        material->params["colour"] = std::make_unique<Vec3ParamFile>(i / float(kMaterials), 0.5f, 0.25f);
        material->params["gloss"] = std::make_unique<FloatParamFile>(0.5f);
        file.blobs.push_back(std::move(material));
    }
    std::string bytes;
    MaterialFileWriter::WriteFile(file, bytes);
    return bytes;
}

struct Setup
{
    Setup()
    {
        // Only the presence of the variable counts; even an empty value turns the messages on.
        GetMgrConsole()->SetVerbosity(getenv("MATERIAL_BENCH_VERBOSE") ? 5 : 0);
        const int64_t attributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, attributes);
        GetMgrBeamkit()->SetCurrentBeamkitContext(context);
        mgr.Init(GetMgrConsole(), context, nullptr);
        Result result;
        // The effect text goes in before the materials, which name its classes. A failure is only
        // recorded here, as a constructor returns nothing; the benchmark checks it in its loop.
        ready = mgr.AddLibrary("material_bench.kfx", kLibrary, &result);
        lib = std::make_unique<MaterialLib>();
        lib->Init(&mgr);
        const std::string bytes = LibraryFile();
        // If the effect text failed, the material library is not loaded at all and ready stays
        // false.
        ready = ready && lib->LoadLibraryW(bytes.data(), static_cast<int>(bytes.size()), &result);
    }
    ~Setup()
    {
        // Undone in the reverse order of set-up: the library was given the manager, and the
        // manager the context, so each goes before what it was built on.
        lib.reset();
        mgr.Shutdown();
        GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    IBeamkitContext* context = nullptr;
    Effects::MgrEffects mgr;
    std::unique_ptr<MaterialLib> lib;
    bool ready = false;
};

// A new description per iteration: its root, its network of two shaders, its file values.
void BM_NewMaterial(benchmark::State& state)
{
    Setup setup;
    int next = 0;
    for (auto _ : state)
    {
        // Guards against asking for a name past m4095, the last one LibraryFile() writes.
        if (!setup.ready || next >= kMaterials)
        {
            state.SkipWithError("the library did not load or ran out of materials");
            break;
        }
        Result result;
        MaterialDesc* desc = setup.lib->GetMaterial("m" + std::to_string(next++), &result);
        if (!desc)
        {
            std::string text = "the material was not built:";
            for (const std::string& message : result.GetMessages())
                text += " " + message;
            state.SkipWithError(text.c_str());
            break;
        }
        benchmark::DoNotOptimize(desc);
    }
}
// The fixed count keeps each run within the 4096 materials; a count chosen by running time could
// go beyond them and end in the error above.
BENCHMARK(BM_NewMaterial)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}

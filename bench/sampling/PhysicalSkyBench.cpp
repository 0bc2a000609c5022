// One sky update as the server runs it while the user drags the sun: new parameters, the sky
// baked into its texture, and the importance sampler's 128 x 128 table rebuilt. Goal: 20 ms.

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "render/sampling/PhysicalSky.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace Corvane;
using namespace Corvane::Render;

namespace {

// Takes the image as an upload would, without a ray-tracing context.
class NullTexture : public IBKTexImage2D
{
public:
    bool SetImage(int, int, TextureFormat, int, int, int, void* pixels, bool) override
    {
        benchmark::DoNotOptimize(pixels);
        return true;
    }
    void SetWrapMode(int, int) override {}
    void SetMinFilter(int) override {}
    void SetMagFilter(int) override {}
    int GetWidth() override { return 0; }
    int GetHeight() override { return 0; }
    TextureFormat GetTextureFormat() override { return kTF_RGB32F; }
    BKtexture GetBKTexture() override { return 0; }
    void Shutdown() override {}
    bool GenerateMipMaps(const std::function<bool()>&) override { return true; }
};

}

// Arguments: the baked texture's width (its height is half of it).
static void BM_SkyUpdateWithBakeAndSampler(benchmark::State& state)
{
    PhysicalSky* sky = CreateNewPhysicalSky();
    NullTexture texture;
    const int width = static_cast<int>(state.range(0));
    float angle = 0.0f;
    for (auto _ : state) {
        angle += 0.01f;
        const Vector3f sun(std::cos(angle) * 0.6f, std::sin(angle) * 0.6f, 0.8f);
        sky->InitParams(sun, 2.0f, 0.0f, 0.0f, Color3f(), 1.0f, 0.0f);
        sky->BakeToTexture(&texture, width, width / 2, 1.0f / 25000.0f, false, PhysicalSky::ZenithAxisY);
        sky->UpdateImportanceSampler(1.0f / 25000.0f, true, PhysicalSky::ZenithAxisY, true);
    }
    sky->DeleteThis();
}
BENCHMARK(BM_SkyUpdateWithBakeAndSampler)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

// Saving rendered pictures, reading large textures and acquiring shared textures.

#include "bench/entities/BenchRuntime.h"
#include "platform/image/ImageReader.h"
#include "platform/image/Writer.h"
#include "textures/MgrTextures.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Corvane;
using namespace Corvane::Image;

// What a render looks like to a compressor: smooth shading with a little sampling noise.
std::vector<float> RenderedPicture(int width, int height)
{
    // Four floats per pixel, rows packed from y = 0. The sizes are widened before multiplying, so
    // the product is not limited to the range of int.
    std::vector<float> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // A fixed seed gives the same picture in every run, so file sizes and times can be compared.
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* p = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
            state = state * 1664525u + 1013904223u;
            // The top eight bits, 0 to 255, map to -0.01 to +0.01. The high bits are used because
            // the low bits of such a generator repeat with short periods.
            const float noise = static_cast<float>(state >> 24) / 255.0f * 0.02f - 0.01f;
            p[0] = 0.2f + 0.6f * static_cast<float>(x) / static_cast<float>(width) + noise;
            p[1] = 0.3f + 0.5f * static_cast<float>(y) / static_cast<float>(height) + noise;
            // Blue steps between 0.5 and 0.8 in a checkerboard of 64-pixel squares. With the noise
            // added, all three colours stay within 0 and 1.
            p[2] = 0.5f + 0.3f * static_cast<float>((x / 64 + y / 64) % 2) + noise;
            // Alpha is 0 in every third 128-pixel block along a row, shifted by one block per
            // block row: at y = 0, x = 0 to 127 and 384 to 511 are transparent. The colour beneath
            // is kept.
            p[3] = (x / 128 + y / 128) % 3 == 0 ? 0.0f : 1.0f;
        }
    }
    return pixels;
}

std::string Scratch(const std::string& name)
{
    // The process id keeps two runs at the same time from writing to each other's files.
    return (std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(getpid()) + "-" + name)).string();
}

void Save(benchmark::State& state, int format, unsigned flag)
{
    const bool alpha = state.range(0) != 0;
    // The picture has four channels in either case; the alpha argument only changes what the
    // writer is told.
    const std::vector<float> pixels = RenderedPicture(1920, 1080);
    const std::string path = Scratch("save");
    Writer writer;
    writer.AddMetadata("Comment", "Glintview 1.0.0");
    for (auto _ : state) {
        if (writer.Write(path, format, flag, 1920, 1080, alpha, pixels.data()) != kStatus_OK)
            state.SkipWithError(writer.GetError().c_str());
    }
    // Every iteration writes to the same path, so this is the size of one saved file, not a sum.
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}

void BM_SavePng1080p(benchmark::State& state)
{
    Save(state, kFormat_PNG, 0);
}
// Reports wall time, because the CPU time of the calling thread would leave out waits for the disk
// and work done on other threads.
BENCHMARK(BM_SavePng1080p)->ArgName("alpha")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveExr1080p(benchmark::State& state)
{
    Save(state, kFormat_OpenEXR, 1);
}
BENCHMARK(BM_SaveExr1080p)->ArgName("alpha")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadPng4096(benchmark::State& state)
{
    const bool alpha = state.range(0) != 0;
    const std::string path = Scratch("read.png");
    {
        // The inner scope frees the source floats, 4096 x 4096 x 16 bytes or 256 MiB, before the
        // timed reads begin.
        const std::vector<float> pixels = RenderedPicture(4096, 4096);
        Writer writer;
        if (writer.Write(path, kFormat_PNG, 0, 4096, 4096, alpha, pixels.data()) != kStatus_OK) {
            state.SkipWithError(writer.GetError().c_str());
            return;
        }
    }
    for (auto _ : state) {
        // Declared inside the loop, so no iteration reuses an earlier image, and releasing the
        // pixels is part of the measured time.
        ImageData image;
        std::string error;
        if (ReadImageFile(path, ReadLimits(), image, error) != kStatus_OK)
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image.pixels.get());
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadPng4096)->ArgName("alpha")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AcquireHeldTexture(benchmark::State& state)
{
    MgrTextures textures;
    textures.Init(Entities::Bench::Context());
    const std::string path = Scratch("held.png");
    const std::vector<float> pixels = RenderedPicture(256, 256);
    Writer writer;
    writer.Write(path, kFormat_PNG, 0, 256, 256, false, pixels.data());
    // Held by one user already; each round is a second user taking and giving back a hold.
    if (!textures.AcquireTexture(path, 0, 0, 1, 1))
        state.SkipWithError("the texture did not load");
    for (auto _ : state) {
        benchmark::DoNotOptimize(textures.AcquireTexture(path, 0, 0, 1, 1));
        // Takes the same path and numbers as the acquire, so each round returns the hold it took
        // and the first hold remains.
        textures.ReleaseTexture(path, 0, 0, 1, 1);
    }
    textures.Shutdown();
    std::filesystem::remove(path);
}
BENCHMARK(BM_AcquireHeldTexture)->Unit(benchmark::kNanosecond);

}

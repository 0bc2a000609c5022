// The mipmap chain of a host texture, which the server builds before the first picture that shows
// it: a photograph of 4096 x 4096 RGB texels (8-bit, as the image library uploads a JPEG), and the
// same with alpha. A 16384 x 16384 texture takes 16 times as long.

#include <beamkit/bk.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_GenerateMipmap(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const BKenum format = state.range(1) == 4 ? BK_RGBA : BK_RGB;
    const int channels = static_cast<int>(state.range(1));
    BKcontext context = BeamkitCreateContext(nullptr, nullptr, nullptr);
    BeamkitSetCurrentContext(context);
    std::vector<unsigned char> texels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * static_cast<std::size_t>(channels));
    std::uint32_t noise = 12345u;
    for (unsigned char& texel : texels) {
        noise = noise * 1664525u + 1013904223u;
        texel = static_cast<unsigned char>(noise >> 24);
    }
    BKtexture texture = nullptr;
    bkGenTextures(1, &texture);
    bkBindTexture(BK_TEXTURE_2D, texture);
    bkTexImage2D(BK_TEXTURE_2D, 0, static_cast<BKint>(format), size, size, 0, format, BK_UNSIGNED_BYTE, texels.data());
    for (auto _ : state)
        bkGenerateMipmap(BK_TEXTURE_2D);
    if (bkGetError() != BK_NO_ERROR)
        state.SkipWithError("bkGenerateMipmap failed");
    state.SetItemsProcessed(state.iterations() * size * size);
    bkDeleteTextures(1, &texture);
    BeamkitSetCurrentContext(nullptr);
    BeamkitDestroyContext(context);
}
BENCHMARK(BM_GenerateMipmap)->Args({4096, 3})->Args({4096, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

}

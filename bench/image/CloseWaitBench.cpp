// How long a close waits for a large texture's read: an 8k texture of each kind is being read, the
// stop is asked a while into its decode (and, for the upload, as its decode ends), and the time
// from the stop to the read's end is what a user closing the window or the session waits.

#include "bench/entities/BenchRuntime.h"
#include "platform/image/ImageReader.h"
#include "textures/MgrTextures.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Corvane;
using namespace Corvane::Image;
using Clock = std::chrono::steady_clock;

constexpr int kSide = 8192;

// A row of a texture as a modelling host exports it: smooth shading with some noise.
void TextureRow(int y, std::vector<std::uint8_t>& row)
{
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(y) * 2654435761u;
    for (int x = 0; x < kSide; ++x) {
        state = state * 1664525u + 1013904223u;
        const int noise = static_cast<int>(state >> 29);
        row[static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>(40 + x * 150 / kSide + noise);
        row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>(60 + y * 120 / kSide + noise);
        row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<std::uint8_t>(((x / 64 + y / 64) % 2) * 80 + 90 + noise);
    }
}

std::string Scratch(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("corvane-closewait-" + std::to_string(getpid()) + "-" + name)).string();
}

bool MakePng(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(kSide * 3);
    for (int y = 0; y < kSide; ++y) {
        TextureRow(y, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}

bool MakeTiff(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    std::vector<std::uint8_t> row(kSide * 3);
    bool written = true;
    for (int y = 0; y < kSide && written; ++y) {
        TextureRow(y, row);
        written = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) >= 0;
    }
    TIFFClose(tiff);
    return written;
}

bool MakeExr(const std::string& path)
{
    // Half floats in blocks of 32 lines (PIZ), as renderers save them.
    Imf::Header header(kSide, kSide);
    header.compression() = Imf::PIZ_COMPRESSION;
    const char* names[3] = {"R", "G", "B"};
    for (const char* name : names)
        header.channels().insert(name, Imf::Channel(Imf::HALF));
    Imf::OutputFile file(path.c_str(), header);
    constexpr int kBand = 256;
    std::vector<half> halves(static_cast<std::size_t>(kSide) * kBand * 3);
    std::vector<std::uint8_t> row(kSide * 3);
    for (int y0 = 0; y0 < kSide; y0 += kBand) {
        for (int y = y0; y < y0 + kBand; ++y) {
            TextureRow(y, row);
            for (std::size_t i = 0; i < row.size(); ++i)
                halves[static_cast<std::size_t>(y - y0) * row.size() + i] = half(static_cast<float>(row[i]) / 64.0f);
        }
        Imf::FrameBuffer frame;
        char* base = reinterpret_cast<char*>(halves.data()) - static_cast<std::ptrdiff_t>(y0) * kSide * 6;
        for (int c = 0; c < 3; ++c)
            frame.insert(names[c], Imf::Slice(Imf::HALF, base + c * 2, 6, static_cast<std::size_t>(kSide) * 6));
        file.setFrameBuffer(frame);
        file.writePixels(kBand);
    }
    return true;
}

// The stop is asked this long after the decode began (its first ask, once the file is in memory).
constexpr auto kStopAfter = std::chrono::milliseconds(150);

void CloseDuringRead(benchmark::State& state, const char* name, bool (*make)(const std::string&))
{
    const std::string path = Scratch(name);
    if (!make(path)) {
        state.SkipWithError("cannot make the texture");
        return;
    }
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<bool> began{false};
        ReadLimits limits;
        limits.maxBytes = std::size_t{4} << 30;
        limits.stopped = [&] {
            began.store(true);
            return stop.load();
        };
        int status = -1;
        Clock::time_point ended;
        std::thread reading([&] {
            ImageData image;
            std::string error;
            status = ReadImageFile(path, limits, image, error);
            ended = Clock::now();
        });
        while (!began.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(kStopAfter);
        const Clock::time_point asked = Clock::now();
        stop.store(true);
        reading.join();
        // A read that does not heed the stop ends well, later: the close waited all the same.
        benchmark::DoNotOptimize(status);
        if (ended < asked)
            state.SkipWithError("the read ended before the stop: no wait to measure");
        state.SetIterationTime(std::chrono::duration<double>(ended - asked).count());
    }
    std::filesystem::remove(path);
}

void BM_ClosePng(benchmark::State& state) { CloseDuringRead(state, "8k.png", MakePng); }
void BM_CloseTiff8(benchmark::State& state) { CloseDuringRead(state, "8k.tif", MakeTiff); }
void BM_CloseExr(benchmark::State& state) { CloseDuringRead(state, "8k.exr", MakeExr); }
BENCHMARK(BM_ClosePng)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloseTiff8)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloseExr)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// A manager that notes when the decode asked last: what follows is the upload and its mipmaps.
class TimedTextures : public MgrTextures
{
public:
    Clock::time_point lastAsk;

protected:
    bool ReadStopped() override
    {
        lastAsk = Clock::now();
        return MgrTextures::ReadStopped();
    }
};

// The stop asked as the decode ends: the wait is the upload's, with its mipmaps.
void BM_CloseUpload(benchmark::State& state)
{
    const std::string path = Scratch("upload.png");
    if (!MakePng(path)) {
        state.SkipWithError("cannot make the texture");
        return;
    }
    for (auto _ : state) {
        TimedTextures textures;
        textures.Init(Entities::Bench::Context());
        IBKTexImage2D* texture = textures.AcquireTexture(path, 0, 0, 1, 1);
        const Clock::time_point ended = Clock::now();
        if (!texture)
            state.SkipWithError("the texture did not load");
        state.SetIterationTime(std::chrono::duration<double>(ended - textures.lastAsk).count());
        textures.Shutdown();
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_CloseUpload)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}

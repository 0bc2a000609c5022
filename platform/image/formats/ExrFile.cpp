// OpenEXR through its C++ library, which reports every failure as an exception.

#include "platform/image/formats/Formats.h"

#include <ImfChannelList.h>
#include <ImfCheckFile.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <ImfTileDescription.h>

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Corvane::Image::Formats {

namespace {

void ToHalfPortable(const float* in, std::uint16_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = Imath::half(in[i]).bits();
}

// The processor's own conversion, eight values an instruction; a full-HD picture has eight
// million of them.
__attribute__((target("avx,f16c"))) void ToHalfF16c(const float* in, std::uint16_t* out, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), h);
    }
    ToHalfPortable(in + i, out + i, count - i);
}

void ToHalf(const float* in, std::uint16_t* out, std::size_t count)
{
    // Every processor with AVX2 converts halves too; not every compiler can ask for F16C itself.
    static const bool f16c = __builtin_cpu_supports("avx2");
    if (f16c)
        ToHalfF16c(in, out, count);
    else
        ToHalfPortable(in, out, count);
}

// OpenEXR compresses blocks of lines on its own worker threads; without them a full-HD save
// spends most of its time in zlib on one core.
void StartThreads()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        if (Imf::globalThreadCount() == 0)
            Imf::setGlobalThreadCount(static_cast<int>(std::min(cores, 8u)));
    });
}

class MemoryStream : public Imf::IStream
{
public:
    MemoryStream(const std::uint8_t* data, std::size_t size)
        : Imf::IStream("memory"), _data(data), _size(size)
    {
    }

    bool read(char c[], int n) override
    {
        if (n < 0 || static_cast<std::uint64_t>(n) > _size - _position)
            throw std::runtime_error("the file ends early");
        std::memcpy(c, _data + _position, static_cast<std::size_t>(n));
        _position += static_cast<std::size_t>(n);
        return _position < _size;
    }
    uint64_t tellg() override { return _position; }
    void seekg(uint64_t position) override
    {
        if (position > _size)
            throw std::runtime_error("a seek past the end of the file");
        _position = static_cast<std::size_t>(position);
    }
    void clear() override {}

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _position = 0;
};

// Lines of a read's bands: whole blocks of lines (whole rows of tiles), so that no block is
// decoded twice, and enough blocks at once for the library's threads to share them.
long long ExrBandLines(const Imf::Header& header)
{
    if (header.hasTileDescription())
        return std::max(1u, header.tileDescription().ySize);
    long long block = 1;
    switch (header.compression()) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION: block = 16; break;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION: block = 32; break;
    case Imf::DWAB_COMPRESSION: block = 256; break;
    default: block = 1; break;
    }
    return block * std::max(8, Imf::globalThreadCount());
}

// The library sizes attribute buffers and chunk tables by what the header declares, before it
// knows whether the file holds that much. Every declared size is checked against the bytes that
// are there first: a few hundred hostile bytes must not allocate gigabytes.
// `window` gets the first data window's width and height, when the header gives one.
bool CheckHeaderSizes(const std::uint8_t* data, std::size_t size, std::string& error, long long window[2])
{
    if (size < 8) {
        error = "the file ends inside its header";
        return false;
    }
    const std::uint32_t version = static_cast<std::uint32_t>(data[4]) | static_cast<std::uint32_t>(data[5]) << 8 |
                                  static_cast<std::uint32_t>(data[6]) << 16 | static_cast<std::uint32_t>(data[7]) << 24;
    const bool multipart = (version & 0x1000) != 0;
    std::size_t position = 8;
    const auto readName = [&](std::string& name) {
        const std::size_t start = position;
        while (position < size && position - start < 256 && data[position] != 0)
            ++position;
        if (position >= size || data[position] != 0)
            return false;
        name.assign(reinterpret_cast<const char*>(data + start), position - start);
        ++position;
        return true;
    };
    for (;;) {
        bool any = false;
        for (;;) {
            if (position >= size) {
                error = "the file ends inside its header";
                return false;
            }
            if (data[position] == 0) {
                ++position;
                break;
            }
            std::string name, type;
            if (!readName(name) || !readName(type) || size - position < 4) {
                error = "the file ends inside its header";
                return false;
            }
            std::int32_t length;
            std::memcpy(&length, data + position, 4);
            position += 4;
            if (length < 0 || static_cast<std::size_t>(length) > size - position) {
                error = "attribute " + name + " claims " + std::to_string(length) + " bytes, more than the file holds";
                return false;
            }
            if (name == "dataWindow" && type == "box2i" && length == 16 && window[0] == 0) {
                std::int32_t box[4];
                std::memcpy(box, data + position, 16);
                window[0] = static_cast<long long>(box[2]) - box[0] + 1;
                window[1] = static_cast<long long>(box[3]) - box[1] + 1;
            }
            if (name == "chunkCount" && type == "int" && length == 4) {
                std::int32_t chunks;
                std::memcpy(&chunks, data + position, 4);
                // Each chunk has an 8-byte offset in the file.
                if (chunks < 0 || static_cast<std::size_t>(chunks) > size / 8) {
                    error = "the header claims " + std::to_string(chunks) + " chunks, more than the file holds";
                    return false;
                }
            }
            position += static_cast<std::size_t>(length);
            any = true;
        }
        if (!multipart || !any)
            return true;
        if (position < size && data[position] == 0)
            return true;
    }
}

}

int WriteExr(const WriteJob& job, std::string& error)
{
    StartThreads();
    try {
        Imf::Header header(static_cast<int>(job.width), static_cast<int>(job.height));
        // PIZ: lossless like ZIP, smaller on noisy renders, and several times faster to write.
        header.compression() = Imf::PIZ_COMPRESSION;
        const char* names[4] = {"R", "G", "B", "A"};
        const int channels = job.alpha ? 4 : 3;
        for (int c = 0; c < channels; ++c)
            header.channels().insert(names[c], Imf::Channel(Imf::HALF));
        for (const auto& [key, value] : *job.metadata) {
            if (key == "Comment")
                Imf::addComments(header, value);
            else if (header.find(key.c_str()) == header.end())
                header.insert(key.c_str(), Imf::StringAttribute(value));
        }
        // The halves of the whole picture, converted on several threads, then handed over in
        // one call so that the library's threads share all of its 32-line blocks.
        const std::size_t rowHalves = static_cast<std::size_t>(job.width) * 4;
        PixelBuffer halfBytes = AllocatePixels(rowHalves * job.height * 2);
        if (!halfBytes)
            throw std::bad_alloc();
        std::uint16_t* halves = reinterpret_cast<std::uint16_t*>(halfBytes.get());
        const unsigned pieces = ParallelPieces(job.height, 64);
        RunParallel(pieces, [&](unsigned piece) {
            const unsigned first = static_cast<unsigned>(static_cast<unsigned long long>(job.height) * piece / pieces);
            const unsigned end = static_cast<unsigned>(static_cast<unsigned long long>(job.height) * (piece + 1) / pieces);
            std::vector<float> row(rowHalves);
            for (unsigned y = first; y < end; ++y) {
                const float* p = job.pixels + y * rowHalves;
                // OpenEXR colours are premultiplied by alpha.
                for (unsigned x = 0; x < job.width; ++x) {
                    const float a = job.alpha ? p[x * 4 + 3] : 1.0f;
                    row[x * 4] = p[x * 4] * a;
                    row[x * 4 + 1] = p[x * 4 + 1] * a;
                    row[x * 4 + 2] = p[x * 4 + 2] * a;
                    row[x * 4 + 3] = a;
                }
                ToHalf(row.data(), halves + y * rowHalves, rowHalves);
            }
        });
        Imf::FrameBuffer frame;
        for (int c = 0; c < channels; ++c)
            frame.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves + c), 8, rowHalves * 2));
        Imf::OutputFile file(job.path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(static_cast<int>(job.height));
    } catch (const std::bad_alloc&) {
        error = "OpenEXR: out of memory";
        return kStatus_OutOfMemory;
    } catch (const std::exception& e) {
        error = std::string("OpenEXR: ") + e.what();
        return kStatus_FailedWrite;
    }
    return kStatus_OK;
}

int ReadExr(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
            std::string& error)
{
    image = ImageData();
    StartThreads();
    long long window[2] = {0, 0};
    if (!CheckHeaderSizes(data, size, error, window)) {
        error = "OpenEXR: " + error;
        return kStatus_BadData;
    }
    // The library's checker refuses a window past the limits as a damaged file: the size is judged
    // first, in the words the other formats use.
    if (window[0] > limits.maxWidth || window[1] > limits.maxHeight)
        return CheckImageSize(window[0], window[1], 0, limits, error);
    try {
        // The header check refuses larger windows before the library sizes its tables by them.
        // The limits are the library's global ones: they are lifted again afterwards, so that
        // writing larger pictures stays possible.
        struct SizeLimits
        {
            SizeLimits(const ReadLimits& limits)
            {
                Imf::Header::setMaxImageSize(limits.maxWidth, limits.maxHeight);
                Imf::Header::setMaxTileSize(limits.maxWidth, limits.maxHeight);
            }
            ~SizeLimits()
            {
                Imf::Header::setMaxImageSize(0, 0);
                Imf::Header::setMaxTileSize(0, 0);
            }
        } sizeLimits(limits);
        // The library's own checker goes first: its core part validates the structure with
        // hostile input in mind, where the C++ reader would trust sizes it parsed on a path of
        // its own (a string attribute of gigabytes, say) before finding the file too short. It
        // then reads the whole file down every read path before we trust its structures.
        if (Imf::checkOpenEXRFile(reinterpret_cast<const char*>(data), size, true, true, true)) {
            error = "OpenEXR: the file is damaged";
            return kStatus_BadData;
        }
        MemoryStream stream(data, size);
        Imf::InputFile file(stream, Imf::globalThreadCount());
        const Imath::Box2i window = file.header().dataWindow();
        const long long width = static_cast<long long>(window.max.x) - window.min.x + 1;
        const long long height = static_cast<long long>(window.max.y) - window.min.y + 1;
        const Imf::ChannelList& channels = file.header().channels();
        const bool rgb = channels.findChannel("R") || channels.findChannel("G") || channels.findChannel("B");
        const bool grey = !rgb && channels.findChannel("Y");
        const bool alpha = channels.findChannel("A") != nullptr;
        if (!rgb && !grey) {
            error = "OpenEXR: no colour channels (R, G, B or Y)";
            return kStatus_Unsupported;
        }
        const int out = grey && !alpha ? 1 : (alpha ? 4 : 3);
        int status = AllocateImage(width, height, out, SampleType::Float32, 0, limits, image, error);
        if (status != kStatus_OK)
            return status;
        image.linear = true;
        const std::size_t xStride = static_cast<std::size_t>(out) * 4;
        const std::size_t yStride = xStride * static_cast<std::size_t>(width);
        char* base = reinterpret_cast<char*>(image.pixels.get());
        Imf::FrameBuffer frame;
        const char* names[4] = {grey ? "Y" : "R", "G", "B", "A"};
        const int used = out == 1 ? 1 : 3;
        for (int c = 0; c < used; ++c)
            frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, base + c * 4, window, xStride, yStride, 1, 1, 0.0));
        if (alpha)
            frame.insert("A", Imf::Slice::Make(Imf::FLOAT, base + (out - 1) * 4, window, xStride, yStride, 1, 1, 1.0));
        file.setFrameBuffer(frame);
        // Band by band, so that the stop is asked between bands.
        const long long band = ExrBandLines(file.header());
        for (long long y = window.min.y; y <= window.max.y; y += band) {
            if (ReadStopped(limits)) {
                image = ImageData();
                return StoppedRead(error);
            }
            file.readPixels(static_cast<int>(y), static_cast<int>(std::min<long long>(y + band - 1, window.max.y)));
        }
        float* f = reinterpret_cast<float*>(base);
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (grey && alpha) {
            for (std::size_t i = 0; i < count; ++i)
                f[i * 4 + 1] = f[i * 4 + 2] = f[i * 4];
        }
        if (alpha) {
            // Textures take straight alpha, like every other format.
            for (std::size_t i = 0; i < count; ++i) {
                const float a = f[i * 4 + 3];
                if (a > 0.0f && a != 1.0f) {
                    f[i * 4] /= a;
                    f[i * 4 + 1] /= a;
                    f[i * 4 + 2] /= a;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        image = ImageData();
        error = "OpenEXR: out of memory";
        return kStatus_OutOfMemory;
    } catch (const std::exception& e) {
        image = ImageData();
        error = std::string("OpenEXR: ") + e.what();
        return kStatus_BadData;
    }
    return kStatus_OK;
}

}

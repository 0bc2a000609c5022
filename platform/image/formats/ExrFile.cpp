// OpenEXR through its C++ library, which reports every failure as an exception.

#include "platform/image/formats/Formats.h"

#include <ImfChannelList.h>
#include <ImfCheckFile.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Corvane::Image::Formats {

namespace {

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

}

int WriteExr(const WriteJob& job, std::string& error)
{
    StartThreads();
    try {
        Imf::Header header(static_cast<int>(job.width), static_cast<int>(job.height));
        header.compression() = Imf::ZIP_COMPRESSION;
        for (const auto& [key, value] : *job.metadata) {
            if (key == "Comment")
                Imf::addComments(header, value);
            else if (header.find(key.c_str()) == header.end())
                header.insert(key.c_str(), Imf::StringAttribute(value));
        }
        const std::size_t count = static_cast<std::size_t>(job.width) * job.height;
        std::vector<Imf::Rgba> pixels(count);
        for (std::size_t i = 0; i < count; ++i) {
            const float* p = job.pixels + i * 4;
            // OpenEXR colours are premultiplied by alpha.
            const float a = job.alpha ? p[3] : 1.0f;
            pixels[i] = Imf::Rgba(p[0] * a, p[1] * a, p[2] * a, a);
        }
        Imf::RgbaOutputFile file(job.path.c_str(), header, job.alpha ? Imf::WRITE_RGBA : Imf::WRITE_RGB);
        file.setFrameBuffer(pixels.data(), 1, job.width);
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
    try {
        // The header check refuses larger windows before the library sizes its tables by them.
        Imf::Header::setMaxImageSize(limits.maxWidth, limits.maxHeight);
        Imf::Header::setMaxTileSize(limits.maxWidth, limits.maxHeight);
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
        // The whole file is read once by the library's own checker, which goes down every read
        // path with hostile input in mind, before we trust its structures.
        if (Imf::checkOpenEXRFile(reinterpret_cast<const char*>(data), size, true, true, true)) {
            image = ImageData();
            error = "OpenEXR: the file is damaged";
            return kStatus_BadData;
        }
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
        file.readPixels(window.min.y, window.max.y);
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

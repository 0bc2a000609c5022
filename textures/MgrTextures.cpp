#include "textures/MgrTextures.h"

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/IMgrConsole.h"
#include "platform/image/formats/Formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Corvane::Image {

namespace {

int WrapEnum(int mode)
{
    switch (mode) {
    case IMgrTextures::kWrap_Clamp: return BK_CLAMP_TO_EDGE;
    case IMgrTextures::kWrap_Mirror: return BK_MIRRORED_REPEAT;
    default: return BK_REPEAT;
    }
}

// The sRGB curve, continued past 1 (bright texels of a float picture stay bright); below 0 and
// NaN give 0.
float EncodeSrgb(float linear)
{
    if (!(linear > 0.0f))
        return 0.0f;
    if (linear < 0.0031308f)
        return linear * 12.92f;
    return 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

// Every texture holds display-encoded colours, which the surfaces decode as they read them: a
// linear picture's colours are encoded here, or they would be decoded twice and come out dark.
// Alpha is coverage, never encoded.
void EncodeLinearColours(ImageData& image)
{
    if (!image.linear || image.type != SampleType::Float32 || !image.pixels)
        return;
    const int colours = std::min(image.channels, 3);
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    float* f = reinterpret_cast<float*>(image.pixels.get());
    for (std::size_t i = 0; i < count; ++i) {
        for (int c = 0; c < colours; ++c)
            f[i * static_cast<std::size_t>(image.channels) + static_cast<std::size_t>(c)] =
                EncodeSrgb(f[i * static_cast<std::size_t>(image.channels) + static_cast<std::size_t>(c)]);
    }
    image.linear = false;
}

}

IBKTexImage::TextureFormat PrepareUpload(ImageData& image)
{
    Formats::DropOpaqueAlpha(image);
    EncodeLinearColours(image);
    const std::size_t rowBytes = image.RowBytes();
    std::vector<std::uint8_t> swap(rowBytes);
    std::uint8_t* pixels = image.pixels.get();
    for (int top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* a = pixels + static_cast<std::size_t>(top) * rowBytes;
        std::uint8_t* b = pixels + static_cast<std::size_t>(bottom) * rowBytes;
        std::memcpy(swap.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, swap.data(), rowBytes);
    }
    const bool floats = image.type == SampleType::Float32;
    switch (image.channels) {
    case 1: return floats ? IBKTexImage::kTF_L32F : IBKTexImage::kTF_L8;
    case 3: return floats ? IBKTexImage::kTF_RGB32F : IBKTexImage::kTF_RGB8;
    case 4: return floats ? IBKTexImage::kTF_RGBA32F : IBKTexImage::kTF_RGBA8;
    default: return IBKTexImage::kTF_None;
    }
}

IMgrTextures* GetMgrTextures()
{
    static MgrTextures manager;
    return &manager;
}

bool MgrTextures::Init(IBeamkitContext* context)
{
    std::lock_guard<std::mutex> hold(_lock);
    if (!context)
        return false;
    if (_pContext && _pContext != context) {
        _pContext->GetConsole()->Error("The texture manager is bound to another context\n");
        return false;
    }
    _pContext = context;
    _reads = 0;
    return true;
}

void MgrTextures::Shutdown()
{
    std::lock_guard<std::mutex> hold(_lock);
    if (!_pContext)
        return;
    for (auto& [key, entry] : _textures) {
        _pContext->GetConsole()->Verbose("Texture '%s' dropped at shutdown with %d holders\n",
                                         std::get<0>(key).c_str(), entry.holds);
        _pContext->DestroyIBKTexImage2D(entry.texture);
    }
    _textures.clear();
    _byTexture.clear();
    _pContext = nullptr;
}

void MgrTextures::SetReadLimits(const ReadLimits& limits)
{
    std::lock_guard<std::mutex> hold(_lock);
    _limits = limits;
}

std::size_t MgrTextures::GetTextureCount()
{
    std::lock_guard<std::mutex> hold(_lock);
    return _textures.size();
}

std::size_t MgrTextures::GetReadCount()
{
    std::lock_guard<std::mutex> hold(_lock);
    return _reads;
}

IBKTexImage2D* MgrTextures::AcquireTexture(const std::string& path, int wrapS, int wrapT,
                                           int filter, int mipmaps)
{
    std::lock_guard<std::mutex> hold(_lock);
    if (!_pContext)
        return nullptr;
    Key key(path, wrapS, wrapT, filter, mipmaps ? 1 : 0);
    auto found = _textures.find(key);
    if (found != _textures.end()) {
        ++found->second.holds;
        return found->second.texture;
    }
    IBKTexImage2D* texture = Upload(path, wrapS, wrapT, filter, mipmaps);
    if (!texture)
        return nullptr;
    _textures.emplace(std::move(key), Entry{texture, 1});
    _byTexture.insert(texture);
    return texture;
}

IBKTexImage2D* MgrTextures::Upload(const std::string& path, int wrapS, int wrapT, int filter,
                                   int mipmaps)
{
    IMgrConsole* console = _pContext->GetConsole();
    ImageData image;
    std::string error;
    ++_reads;
    ReadLimits limits = _limits;
    limits.stopped = [this] { return ReadStopped(); };
    const int status = ReadImageFile(path, limits, image, error);
    // Checked once more after a whole decode: the upload's mipmaps of a large texture take longer
    // than its decode.
    if (status == kStatus_OK ? ReadStopped() : _stopReads.load()) {
        console->Warning("Texture %s not loaded: its read was stopped as the renderer shuts down\n", path.c_str());
        return nullptr;
    }
    if (status != kStatus_OK) {
        // A texture over the read limits is refused as out of memory, but the cure is a smaller
        // texture, not more memory: its line says it is too large.
        if (IsTooLarge(status, error))
            console->Error("Could not read texture %s\n", error.c_str());
        else
            console->Error("Could not read texture (%s): %s\n", StatusText(status), error.c_str());
        return nullptr;
    }
    const IBKTexImage::TextureFormat format = PrepareUpload(image);
    IBKTexImage2D* texture = _pContext->CreateIBKTexImage2D();
    if (!texture) {
        // Takes the runtime's pending error, which would otherwise fail the next upload.
        _pContext->ErrorCheck();
        console->Error("Could not create a texture for %s\n", path.c_str());
        return nullptr;
    }
    const int magFilter = filter == kFilter_Nearest ? BK_NEAREST : BK_LINEAR;
    int minFilter = magFilter;
    if (mipmaps)
        minFilter = filter == kFilter_Nearest ? BK_NEAREST_MIPMAP_NEAREST : BK_LINEAR_MIPMAP_LINEAR;
    bool uploaded = texture->SetImage(image.width, image.height, format, WrapEnum(wrapS), minFilter,
                                      magFilter, image.pixels.get(), false);
    texture->SetWrapMode(WrapEnum(wrapS), WrapEnum(wrapT));
    // The mipmaps of a large texture take longer than its upload: a stop asked meanwhile is
    // heeded before them.
    if (uploaded && mipmaps && ReadStopped()) {
        _pContext->DestroyIBKTexImage2D(texture);
        console->Warning("Texture %s not loaded: its read was stopped as the renderer shuts down\n", path.c_str());
        return nullptr;
    }
    if (uploaded && mipmaps) {
        // Mipmap generation binds the texture directly; the binding save around it keeps the
        // caller's texture bound. The chain of a huge texture takes seconds: a shutdown's stop
        // ends it between rows (a scene change's stop of the pass does not), and the texture,
        // left without its levels, goes below.
        _pContext->BindTexture2D(texture->GetBKTexture());
        uploaded = texture->GenerateMipMaps([this] { return MipmapsStopped(); });
        _pContext->UnbindTexture2D();
        if (!uploaded && _stopReads.load()) {
            _pContext->DestroyIBKTexImage2D(texture);
            console->Warning("Texture %s not loaded: its read was stopped as the renderer shuts down\n",
                             path.c_str());
            return nullptr;
        }
    }
    if (!uploaded || _pContext->ErrorCheck()) {
        console->Error("Could not upload texture %s (%dx%d)\n", path.c_str(), image.width, image.height);
        _pContext->DestroyIBKTexImage2D(texture);
        return nullptr;
    }
    console->Verbose("Texture %s: %dx%d, format %d\n", path.c_str(), image.width, image.height,
                     static_cast<int>(format));
    return texture;
}

void MgrTextures::StopReads(bool stop)
{
    _stopReads.store(stop);
}

bool MgrTextures::ReadStopped()
{
    return _stopReads.load();
}

bool MgrTextures::MipmapsStopped()
{
    return _stopReads.load();
}

bool MgrTextures::CheckTexture(IBKTexImage2D* texture)
{
    std::lock_guard<std::mutex> hold(_lock);
    return texture && _pContext && _byTexture.count(texture) != 0;
}

bool MgrTextures::ReleaseTexture(const std::string& path, int wrapS, int wrapT, int filter,
                                 int mipmaps)
{
    std::lock_guard<std::mutex> hold(_lock);
    auto found = _textures.find(Key(path, wrapS, wrapT, filter, mipmaps ? 1 : 0));
    if (found == _textures.end()) {
        if (_pContext)
            _pContext->GetConsole()->Verbose("Texture %s released but not held\n", path.c_str());
        return false;
    }
    if (--found->second.holds > 0)
        return true;
    _byTexture.erase(found->second.texture);
    _pContext->DestroyIBKTexImage2D(found->second.texture);
    _textures.erase(found);
    return true;
}

}

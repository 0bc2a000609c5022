// Textures, pixel storage and frame buffers.

#include "api/ApiCall.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

using namespace beamkit::api;

bool ValidFilter(BKint value, bool minification)
{
    switch (value) {
    case BK_NEAREST: case BK_LINEAR:
        return true;
    case BK_NEAREST_MIPMAP_NEAREST: case BK_LINEAR_MIPMAP_NEAREST:
    case BK_NEAREST_MIPMAP_LINEAR: case BK_LINEAR_MIPMAP_LINEAR:
        return minification;
    default:
        return false;
    }
}

bool ValidWrap(BKint value)
{
    return value == BK_REPEAT || value == BK_CLAMP || value == BK_CLAMP_TO_EDGE || value == BK_MIRRORED_REPEAT;
}

bool ValidFormat(BKenum format)
{
    return format == BK_LUMINANCE || format == BK_RGB || format == BK_RGBA;
}

// The bound texture of a 2D target; raises and gives null otherwise.
Texture* BoundTexture(Context& c, BKenum target)
{
    if (target != BK_TEXTURE_2D)
        return c.Raise(BK_INVALID_ENUM, "unknown texture target"), nullptr;
    if (!c.texture2D)
        return c.Raise(BK_INVALID_OPERATION, "no texture is bound"), nullptr;
    return c.texture2D;
}

constexpr std::size_t kMipmapMappedBytes = std::size_t{64} << 10;

// The source texels of one texel of the level below, along one axis: two halves of the two texels
// above it, or, where the level above has an odd size, the three texels its area covers, each by
// its share. A 2 x 2 mean there left the last column or row of an odd-sized level out of every
// level below and shifted the rest by up to half a texel (a 5-texel row's last texel was in no
// level at all).
struct Taps
{
    int first = 0;
    int count = 0;
    float weight[3] = {0.0f, 0.0f, 0.0f};
};

std::vector<Taps> AxisTaps(int above, int below)
{
    std::vector<Taps> taps(static_cast<std::size_t>(below));
    for (int k = 0; k < below; ++k) {
        Taps& t = taps[static_cast<std::size_t>(k)];
        if (above == 1) {
            t = {0, 1, {1.0f, 0.0f, 0.0f}};
        } else if (above % 2 == 0) {
            t = {2 * k, 2, {0.5f, 0.5f, 0.0f}};
        } else {
            const float n = static_cast<float>(above);
            t = {2 * k, 3, {static_cast<float>(below - k) / n, static_cast<float>(below) / n, static_cast<float>(k + 1) / n}};
        }
    }
    return taps;
}

// A texel's four channels in one register: built from separate channels through memory, a texel
// read back whole stalled every read (the stores could not be forwarded to the load).
typedef float Texel4 __attribute__((vector_size(16)));

template <bool Coverage>
struct Blend
{
    Texel4 sum = {0, 0, 0, 0};
    Texel4 covered = {0, 0, 0, 0};
    float coverage = 0.0f;

    // The even sizes' four texels come with weight 1 (the products by it fold away), scaled by a
    // quarter as they are put.
    void Add(Texel4 texel, float w = 1.0f)
    {
        sum += w * texel;
        if constexpr (Coverage) {
            const float a = w * std::clamp(texel[3], 0.0f, 1.0f);
            covered += a * texel;
            coverage += a;
        }
    }

    void Put(float* out, float scale = 1.0f) const
    {
        Texel4 result = sum * scale;
        if constexpr (Coverage) {
            if (coverage > 0.0f) {
                const Texel4 colour = covered * (1.0f / coverage);
                result = Texel4{colour[0], colour[1], colour[2], result[3]};
            }
        }
        std::memcpy(out, &result, sizeof result);
    }
};

// One level of the chain from the level above (aboveWidth x aboveHeight, read through `read` as
// RGBA floats, colours linear): each texel the area-weighted mean of the texels above it. With
// `Coverage`, colours are weighted by their alpha (as coverage, 0 to 1), so that a transparent
// texel's colour does not bleed into its visible neighbours (a dark or white fringe round a leaf);
// where nothing is covered the plain mean stands. The level keeps straight colours. `stop` is
// asked before each row; false once it answers true.
template <bool Coverage, typename Read, typename Stop>
bool FilterLevel(int aboveWidth, int aboveHeight, TextureLevel& level, const Read& read, const Stop& stop)
{
    const auto at = [&level](int x, int y) {
        return &level.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(level.width) + static_cast<std::size_t>(x)) * 4];
    };
    // Even sizes, nearly every texture's, take the four texels above by a quarter each, in a loop
    // the compiler unrolls.
    if (aboveWidth % 2 == 0 && aboveHeight % 2 == 0) {
        for (int y = 0; y < level.height; ++y) {
            if (stop())
                return false;
            for (int x = 0; x < level.width; ++x) {
                Blend<Coverage> blend;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        blend.Add(read(static_cast<std::size_t>(2 * x + dx), static_cast<std::size_t>(2 * y + dy)));
                    }
                }
                blend.Put(at(x, y), 0.25f);
            }
        }
        return true;
    }
    const std::vector<Taps> columns = AxisTaps(aboveWidth, level.width);
    const std::vector<Taps> rows = AxisTaps(aboveHeight, level.height);
    for (int y = 0; y < level.height; ++y) {
        if (stop())
            return false;
        const Taps& ty = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < level.width; ++x) {
            const Taps& tx = columns[static_cast<std::size_t>(x)];
            Blend<Coverage> blend;
            for (int j = 0; j < ty.count; ++j) {
                for (int i = 0; i < tx.count; ++i) {
                    blend.Add(read(static_cast<std::size_t>(tx.first + i), static_cast<std::size_t>(ty.first + j)),
                              ty.weight[j] * tx.weight[i]);
                }
            }
            blend.Put(at(x, y));
        }
    }
    return true;
}

// 8-bit colours are sRGB-encoded (the surfaces decode them as they read them, docs/shading.md):
// their levels are averaged in linear light and encoded again, or a fine pattern of light and dark
// (a checker, text, brick joints) came out darker in the smaller levels than up close: the mean of
// encoded values is not the encoding of the mean. Alpha, and float texels, are taken as stored.
struct SrgbTables
{
    static constexpr int kSteps = 4096;
    std::array<float, 256> byteToLinear{};
    // The encoding at the squares of kSteps + 1 even steps over [0, 1]: the curve is smooth in the
    // square root of its argument, so a linear read between steps is within 1e-7 of it.
    std::array<float, kSteps + 2> encodeAtSquare{};

    SrgbTables()
    {
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            byteToLinear[static_cast<std::size_t>(i)] =
                static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        for (int i = 0; i <= kSteps + 1; ++i) {
            const double r = std::min(1.0, static_cast<double>(i) / kSteps);
            const double x = r * r;
            encodeAtSquare[static_cast<std::size_t>(i)] =
                static_cast<float>(x < 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055);
        }
    }

    float Encode(float linear) const
    {
        const float r = std::sqrt(std::clamp(linear, 0.0f, 1.0f)) * static_cast<float>(kSteps);
        const int i = static_cast<int>(r);
        const float f = r - static_cast<float>(i);
        const float a = encodeAtSquare[static_cast<std::size_t>(i)];
        return a + (encodeAtSquare[static_cast<std::size_t>(i) + 1] - a) * f;
    }
};

const SrgbTables& Srgb()
{
    static const SrgbTables tables;
    return tables;
}

// A texel of level 0 as DecodeTexel reads it, with 8-bit colours decoded to linear light.
template <int Channels, bool Float>
[[gnu::always_inline]] inline Texel4 DecodeLinearTexel(const std::byte* texel, const std::array<float, 256>& toLinear)
{
    const auto byte = [texel](int i) { return static_cast<std::size_t>(static_cast<unsigned char>(texel[i])); };
    if constexpr (Float) {
        float rgba[4];
        DecodeTexel<Channels, true>(texel, rgba);
        return Texel4{rgba[0], rgba[1], rgba[2], rgba[3]};
    } else if constexpr (Channels == 1) {
        const float l = toLinear[byte(0)];
        return Texel4{l, l, l, 1.0f};
    } else {
        return Texel4{toLinear[byte(0)], toLinear[byte(1)], toLinear[byte(2)], Channels == 4 ? kByteValues[byte(3)] : 1.0f};
    }
}

// The first level from level 0, read in its own format, settled once for the whole level.
template <int Channels, bool Float, typename Stop>
bool BuildFirstLevelAs(const Texture& t, TextureLevel& level, const Stop& stop)
{
    const std::byte* pixels = t.Pixels();
    const std::size_t width = static_cast<std::size_t>(t.width);
    constexpr std::size_t kTexelBytes = Channels * (Float ? 4 : 1);
    const std::array<float, 256>& toLinear = Srgb().byteToLinear;
    const auto read = [&](std::size_t x, std::size_t y) {
        return DecodeLinearTexel<Channels, Float>(pixels + (y * width + x) * kTexelBytes, toLinear);
    };
    return FilterLevel<Channels == 4>(t.width, t.height, level, read, stop);
}

template <typename Stop>
bool BuildFirstLevel(const Texture& t, TextureLevel& level, const Stop& stop)
{
    const bool isFloat = t.type == BK_FLOAT;
    switch (t.Channels()) {
    case 1: return isFloat ? BuildFirstLevelAs<1, true>(t, level, stop) : BuildFirstLevelAs<1, false>(t, level, stop);
    case 3: return isFloat ? BuildFirstLevelAs<3, true>(t, level, stop) : BuildFirstLevelAs<3, false>(t, level, stop);
    default: return isFloat ? BuildFirstLevelAs<4, true>(t, level, stop) : BuildFirstLevelAs<4, false>(t, level, stop);
    }
}

// The chain down to 1x1, each level half the size of the one above (rounded down), its colours
// weighted by coverage, 8-bit ones filtered in linear light and encoded back to sRGB at the end.
// `stopped` is asked before each row of every level; once it answers true the chain is dropped
// and the texture keeps the levels it had, so a stopped call leaves nothing half-made. False then. The first level reads level 0 in its own format: a copy of level 0 as RGBA floats,
// four times the size of an 8-bit RGBA texture, made a 16384 x 16384 texture (within the read
// limits) take 4 GB more for a moment, some 7 GB in all, and could end the server on a machine
// without it.
bool BuildMipmaps(Texture& t, BKstopQuery stopped, void* user)
{
    const auto stop = [&] { return stopped && stopped(user) != BK_FALSE; };
    std::size_t floats = 0;
    std::vector<TextureLevel> chain;
    for (int w = t.width, h = t.height; w > 1 || h > 1;) {
        TextureLevel level;
        level.width = w = std::max(1, w / 2);
        level.height = h = std::max(1, h / 2);
        floats += static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
        chain.push_back(level);
    }
    // A chain from 64 KB on (textures from about 110x110) is mapped on its own, away from the heap.
    Storage block;
    if (!chain.empty() && !block.Allocate(floats * sizeof(float), Storage::Contents::kOverwritten, kMipmapMappedBytes))
        throw std::bad_alloc();
    float* next = reinterpret_cast<float*>(block.Data());
    for (TextureLevel& level : chain) {
        level.rgba = std::span<float>(next, static_cast<std::size_t>(level.width) * static_cast<std::size_t>(level.height) * 4);
        next += level.rgba.size();
    }
    // The first level reads level 0 through a reader made for its upload format: a call per texel
    // that asked the format each time took two thirds of the server's work on a huge texture before
    // its first picture (BM_GenerateMipmap, 4096 x 4096: about twice as long).
    if (!chain.empty() && !BuildFirstLevel(t, chain.front(), stop))
        return false;
    const bool coverage = t.Channels() == 4;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const TextureLevel& above = chain[i - 1];
        const auto read = [&above](std::size_t x, std::size_t y) {
            Texel4 texel;
            std::memcpy(&texel, &above.rgba[(y * static_cast<std::size_t>(above.width) + x) * 4], sizeof texel);
            return texel;
        };
        const bool built = coverage ? FilterLevel<true>(above.width, above.height, chain[i], read, stop)
                                    : FilterLevel<false>(above.width, above.height, chain[i], read, stop);
        if (!built)
            return false;
    }
    if (t.type != BK_FLOAT) {
        const SrgbTables& srgb = Srgb();
        for (TextureLevel& level : chain)
            for (std::size_t i = 0; i < level.rgba.size(); i += 4)
                for (std::size_t k = 0; k < 3; ++k)
                    level.rgba[i + k] = srgb.Encode(level.rgba[i + k]);
    }
    t.mipmapStorage = std::move(block);
    t.mipmaps = std::move(chain);
    return true;
}

// The frame buffer bound to target and the attachment slot named; raises and gives null otherwise.
Attachment* FindAttachment(Context& c, BKenum target, BKenum attachment)
{
    if (target != BK_FRAMEBUFFER)
        return c.Raise(BK_INVALID_ENUM, "unknown frame buffer target"), nullptr;
    if (attachment < BK_COLOR_ATTACHMENT0 || attachment >= BK_COLOR_ATTACHMENT0 + BK_MAX_COLOR_ATTACHMENTS)
        return c.Raise(BK_INVALID_ENUM, "unknown attachment"), nullptr;
    if (!c.framebuffer)
        return c.Raise(BK_INVALID_OPERATION, "no frame buffer is bound"), nullptr;
    return &c.framebuffer->attachments[attachment - BK_COLOR_ATTACHMENT0];
}

// Both entry points build the chain here; each reports its errors under its own name.
void GenerateMipmap(const char* name, BKenum target, BKstopQuery stopped, void* user)
{
    Call(name, [&](Context& c) {
        Texture* t = BoundTexture(c, target);
        if (!t)
            return;
        if (!t->HasImage())
            return c.Raise(BK_INVALID_OPERATION, "texture has no image");
        if (!BuildMipmaps(*t, stopped, user))
            return c.Raise(BK_FRAME_STOPPED, "mipmap generation stopped by its caller");
        ++t->version;
    });
}

}

extern "C" {

void bkGenTextures(BKsizei n, BKtexture* textures)
{
    Call("bkGenTextures", [&](Context& c) {
        if (n < 0)
            return c.Raise(BK_INVALID_VALUE, "negative count");
        if (n > 0 && !textures)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        for (BKsizei i = 0; i < n; ++i)
            textures[i] = nullptr;
        for (BKsizei i = 0; i < n; ++i)
            textures[i] = reinterpret_cast<BKtexture>(c.Make<Texture>());
    });
}

void bkDeleteTextures(BKsizei n, const BKtexture* textures)
{
    Call("bkDeleteTextures", [&](Context& c) {
        if (n < 0)
            return c.Raise(BK_INVALID_VALUE, "negative count");
        if (n > 0 && !textures)
            return c.Raise(BK_INVALID_VALUE, "null handle list");
        // A clear recorded for the next frame must not outlive its texture.
        FlushPendingClears(c);
        for (BKsizei i = 0; i < n; ++i) {
            if (!textures[i])
                continue;
            if (Texture* t = c.Lookup<Texture>(textures[i]))
                c.DeleteTexture(*t);
            else
                c.Raise(BK_INVALID_VALUE, "unknown texture");
        }
    });
}

void bkBindTexture(BKenum target, BKtexture texture)
{
    Call("bkBindTexture", [&](Context& c) {
        if (target != BK_TEXTURE_2D)
            return c.Raise(BK_INVALID_ENUM, "unknown texture target");
        if (!texture) {
            c.texture2D = nullptr;
            return;
        }
        Texture* t = c.Lookup<Texture>(texture);
        if (!t)
            return c.Raise(BK_INVALID_VALUE, "unknown texture");
        if (t->deleted)
            return c.Raise(BK_INVALID_OPERATION, "texture was deleted");
        c.texture2D = t;
    });
}

BKtexture bkGetTexture(BKenum binding)
{
    return Call("bkGetTexture", BKtexture{nullptr}, [&](Context& c) -> BKtexture {
        if (binding != BK_TEXTURE_BINDING_2D)
            return c.Raise(BK_INVALID_ENUM, "unknown binding query"), nullptr;
        return reinterpret_cast<BKtexture>(c.texture2D);
    });
}

void bkPixelStorei(BKenum pname, BKint value)
{
    Call("bkPixelStorei", [&](Context& c) {
        if (pname != BK_CLIENT_STORAGE)
            return c.Raise(BK_INVALID_ENUM, "unknown pixel storage parameter");
        if (value != 0 && value != 1)
            return c.Raise(BK_INVALID_VALUE, "client storage is 0 or 1");
        c.clientStorage = value == 1;
    });
}

void bkTexImage2D(BKenum target, BKint level, BKint internalFormat, BKsizei width, BKsizei height, BKint border,
                  BKenum format, BKenum type, const void* pixels)
{
    Call("bkTexImage2D", [&](Context& c) {
        if (target != BK_TEXTURE_2D)
            return c.Raise(BK_INVALID_ENUM, "unknown texture target");
        // Format and type 0 together specify no image: the texture keeps its size and no texels.
        const bool none = format == 0 && type == 0 && internalFormat == 0;
        if (!none) {
            if (!ValidFormat(format) || !ValidFormat(static_cast<BKenum>(internalFormat)))
                return c.Raise(BK_INVALID_ENUM, "unknown format");
            if (type != BK_UNSIGNED_BYTE && type != BK_FLOAT)
                return c.Raise(BK_INVALID_ENUM, "unknown data type");
            if (static_cast<BKenum>(internalFormat) != format)
                return c.Raise(BK_INVALID_OPERATION, "internal format differs from format");
        }
        if (level != 0)
            return c.Raise(BK_INVALID_VALUE, "only level 0 is specified; bkGenerateMipmap makes the others");
        if (border != 0)
            return c.Raise(BK_INVALID_VALUE, "border must be 0");
        // A clear recorded for the next frame belongs to the image the texture has now.
        FlushPendingClears(c);
        if (width < 0 || height < 0 || width > kMaxTextureSize || height > kMaxTextureSize)
            return c.Raise(BK_INVALID_VALUE, "size out of range");
        Texture* t = BoundTexture(c, target);
        if (!t)
            return;
        Texture probe;
        probe.format = format;
        probe.type = type;
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * probe.TexelBytes();
        if (!none && width > 0 && height > 0 && ShouldFailTextureImage())
            return c.Raise(BK_OUT_OF_MEMORY, "cannot allocate the texture's image (a test asked for it)");
        Storage own;
        std::byte* client = nullptr;
        if (!none && c.clientStorage && pixels) {
            client = static_cast<std::byte*>(const_cast<void*>(pixels));
        } else if (!none && bytes > 0) {
            if (!own.Allocate(bytes))
                return c.Raise(BK_OUT_OF_MEMORY, "cannot allocate " + std::to_string(bytes) + " bytes of texels");
            if (pixels)
                std::memcpy(own.Data(), pixels, bytes);
        }
        t->width = width;
        t->height = height;
        t->format = none ? 0 : format;
        t->type = none ? 0 : type;
        t->storage = std::move(own);
        t->client = client;
        t->mipmaps.clear();
        t->mipmapStorage.Release();
        ++t->version;
    });
}

void bkTexParameteri(BKenum target, BKenum pname, BKint param)
{
    Call("bkTexParameteri", [&](Context& c) {
        if (target != BK_TEXTURE_2D)
            return c.Raise(BK_INVALID_ENUM, "unknown texture target");
        BKint* field = nullptr;
        bool valid = false;
        Texture* t = c.texture2D;
        switch (pname) {
        case BK_TEXTURE_MAG_FILTER: valid = ValidFilter(param, false); field = t ? &t->magFilter : nullptr; break;
        case BK_TEXTURE_MIN_FILTER: valid = ValidFilter(param, true); field = t ? &t->minFilter : nullptr; break;
        case BK_TEXTURE_WRAP_S: valid = ValidWrap(param); field = t ? &t->wrapS : nullptr; break;
        case BK_TEXTURE_WRAP_T: valid = ValidWrap(param); field = t ? &t->wrapT : nullptr; break;
        default: return c.Raise(BK_INVALID_ENUM, "unknown texture parameter");
        }
        if (!valid)
            return c.Raise(BK_INVALID_ENUM, "value not allowed for the parameter");
        if (!t)
            return c.Raise(BK_INVALID_OPERATION, "no texture is bound");
        *field = param;
        ++t->version;
    });
}

void bkGenerateMipmap(BKenum target)
{
    GenerateMipmap("bkGenerateMipmap", target, nullptr, nullptr);
}

void bkGenerateMipmapStoppable(BKenum target, BKstopQuery stopped, void* user)
{
    GenerateMipmap("bkGenerateMipmapStoppable", target, stopped, user);
}

void bkGenFramebuffers(BKsizei n, BKframebuffer* framebuffers)
{
    Call("bkGenFramebuffers", [&](Context& c) {
        if (n < 0)
            return c.Raise(BK_INVALID_VALUE, "negative count");
        if (n > 0 && !framebuffers)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        for (BKsizei i = 0; i < n; ++i)
            framebuffers[i] = nullptr;
        for (BKsizei i = 0; i < n; ++i)
            framebuffers[i] = reinterpret_cast<BKframebuffer>(c.Make<Framebuffer>());
    });
}

void bkDeleteFramebuffers(BKsizei n, const BKframebuffer* framebuffers)
{
    Call("bkDeleteFramebuffers", [&](Context& c) {
        if (n < 0)
            return c.Raise(BK_INVALID_VALUE, "negative count");
        if (n > 0 && !framebuffers)
            return c.Raise(BK_INVALID_VALUE, "null handle list");
        for (BKsizei i = 0; i < n; ++i) {
            if (!framebuffers[i])
                continue;
            if (Framebuffer* f = c.Lookup<Framebuffer>(framebuffers[i]))
                c.DeleteFramebuffer(*f);
            else
                c.Raise(BK_INVALID_VALUE, "unknown frame buffer");
        }
    });
}

void bkBindFramebuffer(BKenum target, BKframebuffer framebuffer)
{
    Call("bkBindFramebuffer", [&](Context& c) {
        if (target != BK_FRAMEBUFFER)
            return c.Raise(BK_INVALID_ENUM, "unknown frame buffer target");
        if (!framebuffer) {
            c.framebuffer = nullptr;
            return;
        }
        Framebuffer* f = c.Lookup<Framebuffer>(framebuffer);
        if (!f)
            return c.Raise(BK_INVALID_VALUE, "unknown frame buffer");
        if (f->deleted)
            return c.Raise(BK_INVALID_OPERATION, "frame buffer was deleted");
        c.framebuffer = f;
    });
}

BKframebuffer bkGetFramebuffer(BKenum binding)
{
    return Call("bkGetFramebuffer", BKframebuffer{nullptr}, [&](Context& c) -> BKframebuffer {
        if (binding != BK_FRAMEBUFFER_BINDING)
            return c.Raise(BK_INVALID_ENUM, "unknown binding query"), nullptr;
        return reinterpret_cast<BKframebuffer>(c.framebuffer);
    });
}

void bkFramebufferTexture2D(BKenum target, BKenum attachment, BKenum textarget, BKtexture texture, BKint level)
{
    Call("bkFramebufferTexture2D", [&](Context& c) {
        if (textarget != BK_TEXTURE_2D)
            return c.Raise(BK_INVALID_ENUM, "unknown texture target");
        Attachment* a = FindAttachment(c, target, attachment);
        if (!a)
            return;
        if (!texture) {
            a->texture = nullptr;
            return;
        }
        if (level != 0)
            return c.Raise(BK_INVALID_VALUE, "only level 0 can be attached");
        Texture* t = c.Lookup<Texture>(texture);
        if (!t)
            return c.Raise(BK_INVALID_VALUE, "unknown texture");
        if (t->deleted)
            return c.Raise(BK_INVALID_OPERATION, "texture was deleted");
        a->texture = t;
    });
}

void bkFramebufferAttachmentParameter1i(BKenum target, BKenum attachment, BKenum pname, BKint value)
{
    Call("bkFramebufferAttachmentParameter1i", [&](Context& c) {
        if (pname != BK_ATTACHMENT_FILTER && pname != BK_ATTACHMENT_BLEND_MODE)
            return c.Raise(BK_INVALID_ENUM, "unknown attachment parameter");
        Attachment* a = FindAttachment(c, target, attachment);
        if (!a)
            return;
        if (pname == BK_ATTACHMENT_FILTER) {
            if (value != 0 && value != 1)
                return c.Raise(BK_INVALID_VALUE, "filter switch is 0 or 1");
            a->filter = value == 1;
            return;
        }
        const auto mode = static_cast<BKenum>(value);
        if (mode != BK_BLEND_ADD && mode != BK_BLEND_MULTIPLY && mode != BK_BLEND_MIN && mode != BK_BLEND_MAX)
            return c.Raise(BK_INVALID_ENUM, "unknown blend mode");
        a->blendMode = mode;
    });
}

}

#pragma once

#include "api/Object.h"
#include "api/Storage.h"
#include "beamkit/bk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace beamkit::api {

// One level of the mipmap chain, kept as RGBA floats whatever the upload format, encoded as level 0
// is (8-bit colours sRGB) with straight colour; its texels lie in the texture's `mipmapStorage`.
struct TextureLevel
{
    int width = 0;
    int height = 0;
    std::span<float> rgba;
};

// An 8-bit channel's value: byte / 255.
inline constexpr std::array<float, 256> kByteValues = [] {
    std::array<float, 256> values{};
    for (int i = 0; i < 256; ++i)
        values[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
    return values;
}();

// A texel of level 0 with `Channels` channels, floats or bytes, as RGBA: luminance fills RGB,
// alpha is 1 where the format has none. For a format known before a loop over many texels.
template <int Channels, bool Float>
void DecodeTexel(const std::byte* texel, float rgba[4])
{
    float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < Channels; ++i) {
        if constexpr (Float)
            std::memcpy(&c[i], texel + 4 * i, 4);
        else
            c[i] = kByteValues[static_cast<unsigned char>(texel[i])];
    }
    if constexpr (Channels == 1) {
        rgba[0] = rgba[1] = rgba[2] = c[0];
        rgba[3] = 1.0f;
    } else {
        for (int i = 0; i < 4; ++i)
            rgba[i] = c[i];
    }
}

struct Texture : Object
{
    static constexpr ObjectKind kKind = ObjectKind::Texture;
    Texture() : Object(kKind) {}

    // Texels of level 0: the caller's memory in place with client storage, else our own copy.
    std::byte* Pixels() { return client ? client : storage.Data(); }
    const std::byte* Pixels() const { return client ? client : storage.Data(); }
    bool HasImage() const { return format != 0 && width > 0 && height > 0 && Pixels() != nullptr; }
    int Channels() const;       // 1, 3 or 4; 0 without a format
    std::size_t TexelBytes() const;

    // Texel (x, y) of level 0 as RGBA; luminance fills RGB, alpha is 1 where the format has none.
    void ReadTexel(int x, int y, float rgba[4]) const;
    // Writes the rows [firstRow, endRow) of level 0, without a new version: clears of
    // frame-buffer attachments, split over workers.
    void FillRows(const float rgba[4], int firstRow, int endRow);
    // The texel of level 0's format for `rgba`; its size in bytes.
    std::size_t EncodeTexel(const float rgba[4], unsigned char texel[16]) const;
    // Every `step`-th texel of row `row` from column `firstColumn` on.
    void FillColumns(const float rgba[4], int row, int firstColumn, int step);

    int width = 0;
    int height = 0;
    BKenum format = 0; // BK_LUMINANCE, BK_RGB, BK_RGBA, or 0 for no image
    BKenum type = 0;   // BK_UNSIGNED_BYTE or BK_FLOAT
    Storage storage;
    std::byte* client = nullptr; // client storage: the runtime reads and renders into it in place
    BKint minFilter = BK_NEAREST_MIPMAP_LINEAR;
    BKint magFilter = BK_LINEAR;
    BKint wrapS = BK_REPEAT;
    BKint wrapT = BK_REPEAT;
    std::vector<TextureLevel> mipmaps; // levels 1.. after bkGenerateMipmap
    // The texels of every level in one block. A level of its own on the general heap each (a dozen
    // blocks a texture, from a few bytes to megabytes, kept while the texture lives) left gaps that
    // the next textures' levels no longer fitted: a session that adds and drops textured materials
    // grew its heap by some 80 KB a texture, freed but resident, without end. A chain of some size
    // is mapped on its own.
    Storage mipmapStorage;
    std::uint64_t version = 0;
};

}

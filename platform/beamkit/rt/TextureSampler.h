#pragma once

// Texture lookups as a texture's parameters ask: nearest or bilinear, repeat, clamp or mirror,
// and mip levels when they were generated. Level 0 is read where it lives (client storage is the
// caller's memory, read live); further levels are the runtime's own float copies.

namespace beamkit::api {
struct Texture;
}

namespace beamkit::rt {

// Filtered sample at normalised (u, v); lod < 0 samples level 0 with the magnification filter.
void SampleTexture(const api::Texture* texture, float u, float v, float lod, float out[4]);
// Texel (x, y) of a level; outside the level or without an image gives (0, 0, 0, 0).
void FetchTexel(const api::Texture* texture, int x, int y, int level, float out[4]);
// Width and height of a level, (0, 0) when there is none.
void TextureLevelSize(const api::Texture* texture, int level, int& width, int& height);
// Direction to the (u, v) of a latitude-longitude image (cube samplers read the 2D storage).
void DirectionToUv(float x, float y, float z, float& u, float& v);

}

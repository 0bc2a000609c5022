#pragma once

// What the scene objects become on the wire: each builder fills the payload of one request message
// in the catalogue's layout. Mesh building changes the faces in place (correction transforms and
// the q fix), a contract host scripts rely on: every send transforms the stored points again.

#include "extension/SceneObjects.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// Frees a payload buffer the way it was allocated: large ones live on huge pages, which a
// mesh of millions of points fills with a few dozen page faults instead of thousands.
struct PayloadDeleter
{
    size_t bytes = 0;
    void operator()(uint8_t* data) const;
};

// A payload in a buffer of its own; `data` is null when it could not be allocated.
struct PayloadBuffer
{
    std::unique_ptr<uint8_t[], PayloadDeleter> data;
    uint32_t size = 0;
};

// Type 1, 84 bytes.
std::array<uint8_t, 84> SerializeSessionRecord(const RenderSettings& settings);
// Types 4 and 8: 304 bytes, or 305 + the texture path's length.
PayloadBuffer SerializeMaterial(const Material& material);
// Types 5 and 9: 16 + 24F + 48P + 12T bytes. The faces are transformed first, so they stay
// transformed even when the buffer cannot be allocated or would pass 4 GiB (null data then).
PayloadBuffer SerializePrimitiveMesh(Primitive& primitive);
// Types 6 and 10, 84 bytes; the matrix divided by its element 15 when that is not 0.
std::array<uint8_t, 84> SerializeInstance(const PrimitiveInstance& instance);
// Type 18, 24 bytes.
std::array<uint8_t, 24> SerializeSaveData(const SaveDataImpl& saveData);

void ApplyCorrectionTransforms(Face& face, const Matrix16& points, const Matrix16& normals);
void FixZeroUvqW(Face& face);

// Six significant digits, fixed notation for decimal exponents -4 to 5, trailing zeros dropped:
// the form a C++ stream gives a float by default, whatever the process locale.
std::string FormatStreamFloat(float value);
// Type 15: "x y z \n"; type 16: on, the distances and the colour divided by 255, each followed by
// a blank, then a line feed. The zero byte is added when sent.
std::string FormatSunDirection(float x, float y, float z);
std::string FormatFog(bool on, float firstDistance, float secondDistance, float red, float green, float blue);

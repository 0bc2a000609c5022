/*
 * Turns the scene objects' fields into the bytes or texts of request messages. Fixed-size records
 * are filled in zeroed arrays and returned by value, while materials and meshes, whose size
 * varies, are written into a buffer from Allocate that frees itself through PayloadDeleter.
 * Building a mesh first changes its faces in place, then measures them, then writes the header,
 * the face records and the data blocks in that order. The text builders share FormatStreamFloat,
 * so their numbers have one form.
 */
#include "extension/Payloads.h"

#include "platform/os/HugePages.h"
#include "server/shared/RemoteMessages.h"
#include "server/shared/RemoteTypes.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

using namespace Corvane::RemoteAPI;

// The blocks of points, normals, coordinates and indices are copied as they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

// The contents are not cleared here, so a caller must write each byte or zero the buffer itself.
// Null data reports failure; a size of 0 still allocates one byte, so that an empty payload is not
// taken for a failure.
PayloadBuffer Allocate(uint64_t size)
{
    PayloadBuffer buffer;
    // PayloadBuffer::size has 32 bits; a larger size must be refused here, before the cast below
    // would cut it.
    if (size > std::numeric_limits<uint32_t>::max())
        return buffer;
    const size_t bytes = size_t(size);
    uint8_t* data = nullptr;
    // PayloadDeleter repeats this comparison to choose how to free, so the two must change
    // together.
    if (bytes >= Corvane::Os::kHugePageThreshold)
        data = static_cast<uint8_t*>(Corvane::Os::AllocateHugePages(bytes));
    else
        data = new (std::nothrow) uint8_t[bytes ? bytes : 1];
    if (data) {
        // The deleter carries the byte count because the pointer alone does not tell which
        // allocator it came from.
        buffer.data = std::unique_ptr<uint8_t[], PayloadDeleter>(data, PayloadDeleter{bytes});
        buffer.size = uint32_t(size);
    }
    return buffer;
}

// A face may hold fewer normals or coordinates than points; the missing ones travel as `filler`
// so that the block keeps one entry per point.
uint8_t* WriteBlock(uint8_t* at, const std::vector<Float3>& values, size_t count, Float3 filler)
{
    // Entries beyond `count` are dropped. With 4 points and 3 normals, 36 bytes are copied and one
    // 12-byte filler follows, so the block still takes 48 bytes.
    const size_t present = std::min(values.size(), count);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (present)
        std::memcpy(at, values.data(), present * sizeof(Float3));
    at += present * sizeof(Float3);
    for (size_t i = present; i < count; ++i, at += sizeof(Float3))
        std::memcpy(at, &filler, sizeof(Float3));
    return at;
}

}

// Works only while `bytes` is the count that was allocated: it selects the matching release call
// and is passed on to FreeHugePages.
void PayloadDeleter::operator()(uint8_t* data) const
{
    if (bytes >= Corvane::Os::kHugePageThreshold)
        Corvane::Os::FreeHugePages(data, bytes);
    else
        delete[] data;
}

std::array<uint8_t, 84> SerializeSessionRecord(const RenderSettings& settings)
{
    std::array<uint8_t, 84> out{};
    WriteU32(&out[0], settings.renderWidth);
    WriteU32(&out[4], settings.renderHeight);
    WriteU32(&out[8], settings.maxPasses);
    WriteU32(&out[12], settings.fractionalPasses);
    WriteF32(&out[16], settings.denoiseThreshold);
    // A shorter text is followed by the zeros of the initialised array; a longer one is cut to
    // kToneOperatorSize bytes.
    std::memcpy(&out[20], settings.toneOperator.data(), std::min<size_t>(settings.toneOperator.size(), kToneOperatorSize));
    return out;
}

PayloadBuffer SerializeMaterial(const Material& material)
{
    const bool hasTexture = !material.texturePath.empty();
    // The extra byte is the path's terminating zero: a path of 10 bytes gives 304 + 11 = 315.
    // Without a texture the payload ends after the base part.
    PayloadBuffer buffer = Allocate(kMaterialBaseSize + (hasTexture ? material.texturePath.size() + 1 : 0));
    if (!buffer.data)
        return buffer;
    uint8_t* out = buffer.data.get();
    // Needed because the buffer arrives uninitialised: bytes 28 to 39, the rest of the name field
    // and the zero after the path are not written below.
    std::memset(out, 0, buffer.size);
    WriteU32(out + 0, material.materialId);
    WriteU32(out + 4, material.alpha);
    WriteU32(out + 8, material.useAlpha ? 1 : 0);
    WriteU32(out + 12, material.color);
    WriteU32(out + 16, material.type);
    WriteU32(out + 20, hasTexture ? TextureSource::File : TextureSource::None);
    WriteU32(out + 24, material.textureColor);
    WriteF32(out + 40, material.textureScaleU);
    WriteF32(out + 44, material.textureScaleV);
    // Copying at most one byte less than the field keeps a zero at the end of a long name.
    std::memcpy(out + 48, material.name.data(), std::min<size_t>(material.name.size(), kMaterialNameSize - 1));
    if (hasTexture)
        std::memcpy(out + kMaterialBaseSize, material.texturePath.data(), material.texturePath.size());
    return buffer;
}

// Treats each point as a row vector, with the translation in elements 12 to 14; elements 3, 7, 11
// and 15 are not read. With an identity matrix whose element 12 is 5, the point (1, 2, 3) becomes
// (6, 2, 3).
void ApplyCorrectionTransforms(Face& face, const Matrix16& t1, const Matrix16& t2)
{
    for (Float3& p : face.points) {
        // The copy is needed because x is overwritten before y and z are computed from the old
        // values.
        const Float3 q = p;
        p.x = q.x * t1[0] + q.y * t1[4] + q.z * t1[8] + t1[12];
        p.y = q.x * t1[1] + q.y * t1[5] + q.z * t1[9] + t1[13];
        p.z = q.x * t1[2] + q.y * t1[6] + q.z * t1[10] + t1[14];
    }
    // Normals beyond the number of points are not sent, so they are left untouched.
    const size_t normals = std::min(face.normals.size(), face.points.size());
    for (size_t i = 0; i < normals; ++i) {
        // Only the 3x3 part applies, since a direction has no position to move. The result is not
        // scaled back to unit length.
        const Float3 n = face.normals[i];
        face.normals[i].x = n.x * t2[0] + n.y * t2[4] + n.z * t2[8];
        face.normals[i].y = n.x * t2[1] + n.y * t2[5] + n.z * t2[9];
        face.normals[i].z = n.x * t2[2] + n.y * t2[6] + n.z * t2[10];
    }
}

// Covers only the coordinates that will be sent, at most one per point. For example (0.5, 0.5, 0)
// becomes (0.5, 0.5, 1).
void FixZeroUvqW(Face& face)
{
    const size_t count = face.points.size();
    for (std::vector<Float3>* uvqs : {&face.frontUvqs, &face.backUvqs}) {
        const size_t n = std::min(uvqs->size(), count);
        for (size_t i = 0; i < n; ++i)
            if ((*uvqs)[i].z == 0.0f) // negative zero too; NaN stays
                (*uvqs)[i].z = 1.0f;
    }
}

// One face with 4 points and 2 triangles takes 16 + 24 + 4 * 48 + 2 * 12 = 256 bytes. The 48 bytes
// per point are four blocks of 12: position, normal, front and back coordinates.
PayloadBuffer SerializePrimitiveMesh(Primitive& primitive)
{
    // Summed in 64 bits so that Allocate sees the true size and can refuse it.
    uint64_t points = 0;
    uint64_t triangles = 0;
    for (const auto& face : primitive.faces) {
        ApplyCorrectionTransforms(*face, primitive.correctionPoints, primitive.correctionNormals);
        FixZeroUvqW(*face);
        points += face->points.size();
        triangles += face->indices.size();
    }
    const uint64_t faceCount = primitive.faces.size();
    PayloadBuffer buffer = Allocate(kMeshHeaderSize + kMeshFaceSize * faceCount + kMeshBytesPerPoint * points +
                                    kMeshBytesPerTriangle * triangles);
    if (!buffer.data)
        return buffer;

    uint8_t* at = buffer.data.get();
    WriteU32(at + 0, primitive.primitiveId);
    WriteU32(at + 4, uint32_t(faceCount));
    WriteU32(at + 8, uint32_t(points));
    WriteU32(at + 12, uint32_t(triangles));
    at += kMeshHeaderSize;
    for (const auto& face : primitive.faces) {
        WriteU32(at + 0, face->faceId);
        WriteU32(at + 4, face->frontMaterialId);
        WriteU32(at + 8, face->backMaterialId);
        WriteU32(at + 12, uint32_t(face->points.size()));
        WriteU32(at + 16, uint32_t(face->indices.size()));
        WriteU32(at + 20, face->flags);
        at += kMeshFaceSize;
    }
    // Each block holds one kind of data for all faces, in the order of the face records. A face's
    // part is therefore found by adding up the point counts of the faces before it.
    for (const auto& face : primitive.faces)
        at = WriteBlock(at, face->points, face->points.size(), {0, 0, 0});
    for (const auto& face : primitive.faces)
        at = WriteBlock(at, face->normals, face->points.size(), {0, 0, 0});
    // Missing coordinates get 1 as their third value, the same value FixZeroUvqW puts in place of
    // a zero.
    for (const auto& face : primitive.faces)
        at = WriteBlock(at, face->frontUvqs, face->points.size(), {0, 0, 1});
    for (const auto& face : primitive.faces)
        at = WriteBlock(at, face->backUvqs, face->points.size(), {0, 0, 1});
    for (const auto& face : primitive.faces) {
        if (!face->indices.empty())
            std::memcpy(at, face->indices.data(), face->indices.size() * sizeof(IndexTriple));
        at += face->indices.size() * sizeof(IndexTriple);
    }
    return buffer;
}

std::array<uint8_t, 84> SerializeInstance(const PrimitiveInstance& instance)
{
    std::array<uint8_t, 84> out{};
    WriteU32(&out[0], instance.instanceId);
    WriteU32(&out[4], instance.primitiveId);
    WriteU32(&out[8], instance.materialId);
    uint32_t flags = 0;
    if (instance.visible)
        flags |= InstanceFlags::Visible;
    if (instance.dynamic)
        flags |= InstanceFlags::Dynamic;
    if (instance.castShadows)
        flags |= InstanceFlags::CastsShadows;
    if (instance.receiveShadows)
        flags |= InstanceFlags::ReceivesShadows;
    WriteU32(&out[12], flags);
    WriteU32(&out[16], instance.layerColor);
    const float w = instance.worldMatrix[15];
    // With element 15 at 2, a stored 6 in element 12 is sent as 3 and element 15 itself as 1. A
    // zero there sends the matrix as stored, avoiding a division by zero.
    const bool divide = !(w == 0.0f); // NaN divides
    for (int i = 0; i < 16; ++i)
        WriteF32(&out[20 + 4 * i], divide ? instance.worldMatrix[i] / w : instance.worldMatrix[i]);
    return out;
}

std::array<uint8_t, 24> SerializeSaveData(const SaveDataImpl& saveData)
{
    std::array<uint8_t, 24> out{};
    WriteF32(&out[0], saveData.focusBlur);
    WriteF32(&out[4], saveData.focusCenterX);
    WriteF32(&out[8], saveData.focusCenterY);
    WriteF32(&out[12], saveData.exposureCenterX);
    WriteF32(&out[16], saveData.exposureCenterY);
    // The stored byte is sent as it is, not reduced to 0 or 1; bytes 21 to 23 stay zero.
    out[20] = saveData.regionsLinked;
    return out;
}

std::string FormatStreamFloat(float value)
{
    char text[64];
    // Six significant digits with sign and exponent fit easily in the 64 characters, so the error
    // code is not examined. 0.1f gives "0.1" and 1234567 gives "1.23457e+06".
    const auto result = std::to_chars(text, text + sizeof text, double(value), std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

std::string FormatSunDirection(float x, float y, float z)
{
    return FormatStreamFloat(x) + ' ' + FormatStreamFloat(y) + ' ' + FormatStreamFloat(z) + " \n";
}

std::string FormatFog(bool on, float firstDistance, float secondDistance, float red, float green, float blue)
{
    std::string text = on ? "1 " : "0 ";
    // Fog that is on, with distances 10 and 200 and colour 255, 127.5, 0, gives "1 10 200 1 0.5 0
    // " and the line feed.
    for (float value : {firstDistance, secondDistance, red / 255.0f, green / 255.0f, blue / 255.0f})
        text += FormatStreamFloat(value) + ' ';
    return text + '\n';
}

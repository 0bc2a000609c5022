/*
 * Defines the wire format of the messages both endpoints exchange: a table giving each message
 * type its direction and payload shape, and the code that packs values into byte payloads and
 * unpacks them. Writers start from a zero-filled buffer and put fields at fixed offsets, so gaps
 * and text padding are zero without further work. Readers test the pointer and the length before
 * they touch the data. The length check by type looks only at the size, so content such as mesh
 * counts or a texture path's terminator is left to the reader concerned. An offset changed in a
 * writer must change in its reader too.
 */
#include "server/shared/RemoteMessages.h"

#include "server/shared/RemoteTypes.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace Corvane::RemoteAPI {

namespace {

using D = MessageDirection;
using S = PayloadShape;

// Ordered by type without gaps, because lookup uses type - 1 as the index. Types 14 and 28
// therefore keep a placeholder row with a null name. The last column is the exact size for Fixed
// rows and the minimum for AtLeast and Variable rows; the length check ignores it for None and
// Text.
constexpr MessageInfo kCatalogue[] = {
    {1, "InitSession", D::ToServer, S::Fixed, kInitSessionSize},
    {2, "SyncBegin", D::ToServer, S::None, 0},
    {3, "SyncEnd", D::ToServer, S::None, 0},
    {4, "NewMaterial", D::ToServer, S::AtLeast, kMaterialBaseSize},
    {5, "NewMesh", D::ToServer, S::Variable, kMeshHeaderSize},
    {6, "NewInstance", D::ToServer, S::Fixed, kInstanceSize},
    {7, "SceneText", D::ToServer, S::Text, 0},
    {8, "UpdateMaterial", D::ToServer, S::AtLeast, kMaterialBaseSize},
    {9, "UpdateMesh", D::ToServer, S::Variable, kMeshHeaderSize},
    {10, "UpdateInstance", D::ToServer, S::Fixed, kInstanceSize},
    {11, "UpdateView", D::ToServer, S::Text, 0},
    {12, "RenderingOptions", D::ToServer, S::Fixed, kRenderingOptionsSize},
    {13, "TimeOfDay", D::ToServer, S::Text, 0},
    {14, nullptr, D::Unused, S::None, 0},
    {15, "SunDirection", D::ToServer, S::Text, 0},
    {16, "Fog", D::ToServer, S::Text, 0},
    {17, "DefaultMaterial", D::ToServer, S::Fixed, kDefaultMaterialSize},
    {18, "SaveData", D::ToServer, S::Fixed, kSaveDataSize},
    {19, "RemoveMesh", D::ToServer, S::Fixed, kRemoveSize},
    {20, "RemoveInstance", D::ToServer, S::Fixed, kRemoveSize},
    {21, "RemoveMaterial", D::ToServer, S::Fixed, kRemoveSize},
    {22, "SyncAborted", D::ToServer, S::None, 0},
    {23, "SyncLost", D::ToServer, S::None, 0},
    {24, "DocumentClosed", D::ToServer, S::None, 0},
    {25, "TakePicture", D::ToServer, S::None, 0},
    {26, "SectionPlane", D::ToServer, S::Text, 0},
    {27, "NotificationsDialog", D::ToServer, S::None, 0},
    {28, nullptr, D::Unused, S::None, 0},
    {29, "KeepOnTop", D::ToServer, S::None, 0},
    {30, "SceneLock", D::ToServer, S::None, 0},
    {31, "IncreaseFocusBlur", D::ToServer, S::None, 0},
    {32, "DecreaseFocusBlur", D::ToServer, S::None, 0},
    {33, "ShowWindow", D::ToServer, S::None, 0},
    {34, "AboutDialog", D::ToServer, S::None, 0},
    {35, "StartTutorial", D::ToServer, S::None, 0},
    {36, "ResetSettings", D::ToServer, S::None, 0},
    {37, "ViewSize", D::ToServer, S::Fixed, kViewSizeSize},
    {38, "SyncProgress", D::ToServer, S::Fixed, kSyncProgressSize},
    {39, "SceneLocked", D::ToClient, S::None, 0},
    {40, "SceneUnlocked", D::ToClient, S::None, 0},
    {41, "SyncRequest", D::ToClient, S::None, 0},
    {42, "CancelRequest", D::ToClient, S::None, 0},
    {43, "PinnedState", D::ToClient, S::Fixed, kFlagMessageSize},
    {44, "FocusBlur", D::ToClient, S::Fixed, kFocusBlurSize},
    {45, "FocusPoint", D::ToClient, S::Fixed, kPointMessageSize},
    {46, "ExposurePoint", D::ToClient, S::Fixed, kPointMessageSize},
    {47, "FocusLinked", D::ToClient, S::Fixed, kFlagMessageSize},
    {48, "SaveScene", D::ToClient, S::Fixed, kSceneTextSize},
    {49, "LoadScene", D::ToClient, S::Fixed, kSceneTextSize},
};
// Catches a missing or surplus row but not two rows in the wrong order; the first column has to be
// kept in step by hand.
static_assert(std::size(kCatalogue) == kLastMessageType);

// A zero-terminated text of at most `limit` bytes starting at `at`; stops at the limit when
// there is no zero.
std::string ReadBoundedText(const uint8_t* at, size_t limit)
{
    // The search never goes past the limit, so a field filled to its last byte is read whole
    // although it has no terminator.
    const auto* end = static_cast<const uint8_t*>(std::memchr(at, 0, limit));
    return std::string(reinterpret_cast<const char*>(at), end ? size_t(end - at) : limit);
}

// Copies the text without a terminator and relies on the destination being zeroed already. The
// shortest of text, field and maxCharacters wins: passing the field size lets a text fill the
// field completely, passing one less keeps a final zero. The cut counts bytes, so it can split a
// multi-byte character.
void WriteBoundedText(uint8_t* at, size_t fieldSize, const std::string& text, size_t maxCharacters)
{
    std::memcpy(at, text.data(), std::min({text.size(), fieldSize, maxCharacters}));
}

}

// Gives null outside the known range. An unused type inside it still gets its row, so callers must
// check the direction, and must expect a null name there.
const MessageInfo* GetMessageInfo(uint32_t type)
{
    if (type < kFirstMessageType || type > kLastMessageType)
        return nullptr;
    return &kCatalogue[type - 1];
}

// Decides from type and length alone, without seeing the payload. Unknown and unused types fail
// whatever their length.
bool IsPayloadLengthValid(uint32_t type, uint32_t length)
{
    const MessageInfo* info = GetMessageInfo(type);
    if (!info || info->direction == MessageDirection::Unused)
        return false;
    switch (info->shape) {
    case PayloadShape::None:
        return length == 0;
    case PayloadShape::Fixed:
        return length == info->size;
    // Only the fixed front part can be checked here; how much must follow depends on fields inside
    // the payload, which the material and mesh readers examine.
    case PayloadShape::AtLeast:
    case PayloadShape::Variable:
        return length >= info->size;
    case PayloadShape::Text:
        return length > 0;
    }
    return false;
}

// --- InitSession

Payload InitSessionPayload::Write() const
{
    Payload out(kInitSessionSize, 0);
    WriteI32(&out[0], width);
    WriteI32(&out[4], height);
    WriteI32(&out[8], maxPasses);
    WriteI32(&out[12], fractionalPasses);
    WriteF32(&out[16], denoiseThreshold);
    // The operator name may use the whole field, leaving no zero at the end; the bounded read on
    // the other side allows for that.
    WriteBoundedText(&out[20], kToneOperatorSize, toneOperator, kToneOperatorSize);
    return out;
}

// Demands the exact size and leaves the members unchanged when it refuses.
bool InitSessionPayload::Read(const void* data, uint32_t length)
{
    if (!data || length != kInitSessionSize)
        return false;
    const auto* in = static_cast<const uint8_t*>(data);
    width = ReadI32(in + 0);
    height = ReadI32(in + 4);
    maxPasses = ReadI32(in + 8);
    fractionalPasses = ReadI32(in + 12);
    denoiseThreshold = ReadF32(in + 16);
    toneOperator = ReadBoundedText(in + 20, kToneOperatorSize);
    return true;
}

// --- materials

Payload MaterialPayload::Write() const
{
    // The path is appended only for a File texture, and the extra byte is its terminator, already
    // zero from the fill. A 10-character path thus adds 11 bytes to the base size.
    const bool withPath = textureSource == TextureSource::File;
    Payload out(kMaterialBaseSize + (withPath ? texturePath.size() + 1 : 0), 0);
    WriteU32(&out[0], id);
    WriteU32(&out[4], alpha);
    WriteU32(&out[8], useAlpha);
    WriteU32(&out[12], color);
    WriteU32(&out[16], materialType);
    WriteU32(&out[20], textureSource);
    WriteU32(&out[24], textureColor);
    // Bytes 28 to 39 are skipped: they go out as zero and the reader ignores them.
    WriteF32(&out[40], textureScaleU);
    WriteF32(&out[44], textureScaleV);
    WriteBoundedText(&out[48], kMaterialNameSize, name, kMaterialNameSize - 1);
    if (withPath)
        std::memcpy(&out[kMaterialBaseSize], texturePath.data(), texturePath.size());
    return out;
}

// Accepts only the None and File texture sources. The members are filled in before the source is
// checked, so after a false result the object holds a mix of new values and an empty path and must
// not be used.
bool MaterialPayload::Read(const void* data, uint32_t length)
{
    if (!data || length < kMaterialBaseSize)
        return false;
    const auto* in = static_cast<const uint8_t*>(data);
    id = ReadU32(in + 0);
    alpha = ReadU32(in + 4);
    useAlpha = ReadU32(in + 8);
    color = ReadU32(in + 12);
    materialType = ReadU32(in + 16);
    textureSource = ReadU32(in + 20);
    textureColor = ReadU32(in + 24);
    textureScaleU = ReadF32(in + 40);
    textureScaleV = ReadF32(in + 44);
    name = ReadBoundedText(in + 48, kMaterialNameSize);
    texturePath.clear();
    if (textureSource == TextureSource::None)
        return true;
    if (textureSource != TextureSource::File)
        return false;
    const uint8_t* path = in + kMaterialBaseSize;
    const size_t room = length - kMaterialBaseSize;
    // The terminator must lie within the received bytes. A File material of exactly the base size
    // has no room for one and is refused, while an empty path needs just the single zero byte.
    if (!std::memchr(path, 0, room))
        return false;
    texturePath = ReadBoundedText(path, room);
    return true;
}

// --- meshes

uint32_t MeshPayloadSize(uint64_t faces, uint64_t points, uint64_t triangles)
{
    // Bounding each count to 32 bits first keeps the 64-bit sum below from wrapping, so the final
    // comparison sees the true size. Zero means the mesh does not fit a 32-bit length; it cannot
    // be mistaken for a real size because the header alone is larger.
    if (faces > UINT32_MAX || points > UINT32_MAX || triangles > UINT32_MAX)
        return 0;
    const uint64_t size =
        kMeshHeaderSize + kMeshFaceSize * faces + kMeshBytesPerPoint * points + kMeshBytesPerTriangle * triangles;
    return size > UINT32_MAX ? 0 : uint32_t(size);
}

// Packs the header, then a record per face, then five streams shared by all faces: positions,
// normals, front UV, back UV and indices. Returns an empty payload when a face's arrays disagree
// or the total is too large.
Payload WriteMesh(uint32_t meshId, const std::vector<MeshFaceData>& faces)
{
    uint64_t points = 0;
    uint64_t triangles = 0;
    for (const MeshFaceData& face : faces) {
        const size_t n = face.positions.size();
        // Each point takes three floats in all four arrays, the UVs included, so the arrays must
        // have equal lengths divisible by three. Indices come in threes, one set per triangle.
        if (n % 3 || face.normals.size() != n || face.frontUV.size() != n || face.backUV.size() != n ||
            face.indices.size() % 3)
            return {};
        points += n / 3;
        triangles += face.indices.size() / 3;
    }
    const uint32_t size = MeshPayloadSize(faces.size(), points, triangles);
    if (size == 0)
        return {};
    Payload out(size, 0);
    WriteU32(&out[0], meshId);
    WriteU32(&out[4], uint32_t(faces.size()));
    WriteU32(&out[8], uint32_t(points));
    WriteU32(&out[12], uint32_t(triangles));
    uint8_t* face = &out[kMeshHeaderSize];
    // Three 4-byte floats per point. With faces of 4 and 3 points each stream is 84 bytes long,
    // and the second face's positions start 48 bytes into theirs.
    const size_t streamBytes = size_t(points) * 12;
    uint8_t* positions = face + kMeshFaceSize * faces.size();
    uint8_t* normals = positions + streamBytes;
    uint8_t* frontUV = normals + streamBytes;
    uint8_t* backUV = frontUV + streamBytes;
    uint8_t* indices = backUV + streamBytes;
    // Takes the cursor by reference, so each stream resumes where the previous face left it.
    auto putFloats = [](uint8_t*& at, const std::vector<float>& values) {
        for (float value : values) {
            WriteF32(at, value);
            at += 4;
        }
    };
    for (const MeshFaceData& data : faces) {
        WriteU32(face + 0, 0); // face ids are written as 0 and never read
        WriteI32(face + 4, data.frontMaterial);
        WriteI32(face + 8, data.backMaterial);
        WriteU32(face + 12, uint32_t(data.positions.size() / 3));
        WriteU32(face + 16, uint32_t(data.indices.size() / 3));
        WriteU32(face + 20, data.flags);
        face += kMeshFaceSize;
        putFloats(positions, data.positions);
        putFloats(normals, data.normals);
        putFloats(frontUV, data.frontUV);
        putFloats(backUV, data.backUV);
        for (uint32_t index : data.indices) {
            WriteU32(indices, index);
            indices += 4;
        }
    }
    return out;
}

// Checks a received mesh and works out where its streams begin, without copying them. The offsets
// are set only on success, whereas the id and the header counts are overwritten even when the
// result is false.
bool MeshLayout::Read(const void* data, uint32_t length)
{
    if (!data || length < kMeshHeaderSize)
        return false;
    const auto* in = static_cast<const uint8_t*>(data);
    meshId = ReadU32(in + 0);
    faceCount = ReadU32(in + 4);
    pointCount = ReadU32(in + 8);
    // The face records must fit before they are summed.
    if (uint64_t(kMeshHeaderSize) + uint64_t(kMeshFaceSize) * faceCount > length)
        return false;
    uint64_t points = 0;
    uint64_t triangles = 0;
    for (uint32_t i = 0; i < faceCount; ++i) {
        const MeshFace face = ReadFace(data, i);
        points += face.pointCount;
        triangles += face.triangleCount;
    }
    // The face records have to add up to the header's point count, as the stream offsets are
    // computed from the latter. The header's triangle count at byte 12 is not read; the sum over
    // the faces replaces it.
    if (points != pointCount)
        return false;
    const uint32_t size = MeshPayloadSize(faceCount, points, triangles);
    // An exact match refuses both truncated data and trailing bytes. It also means the 32-bit
    // offset sums below cannot wrap, since each offset lies within the payload length.
    if (size == 0 || size != length)
        return false;
    triangleCount = uint32_t(triangles);
    facesOffset = kMeshHeaderSize;
    positionsOffset = facesOffset + kMeshFaceSize * faceCount;
    normalsOffset = positionsOffset + 12 * pointCount;
    frontUVOffset = normalsOffset + 12 * pointCount;
    backUVOffset = frontUVOffset + 12 * pointCount;
    indicesOffset = backUVOffset + 12 * pointCount;
    return true;
}

// Does no bounds check: the index must be below a face count whose records are known to fit. It
// relies on the constant header size rather than the stored offsets, which lets Read call it
// before those are set. Records carry counts, not positions, so a face's place in the streams is
// the sum of the counts before it.
MeshFace MeshLayout::ReadFace(const void* data, uint32_t index)
{
    const auto* at = static_cast<const uint8_t*>(data) + kMeshHeaderSize + size_t(kMeshFaceSize) * index;
    MeshFace face;
    face.faceId = ReadU32(at + 0);
    face.frontMaterial = ReadI32(at + 4);
    face.backMaterial = ReadI32(at + 8);
    face.pointCount = ReadU32(at + 12);
    face.triangleCount = ReadU32(at + 16);
    face.flags = ReadU32(at + 20);
    return face;
}

// --- instances and save data

Payload InstancePayload::Write() const
{
    Payload out(kInstanceSize, 0);
    WriteU32(&out[0], id);
    WriteU32(&out[4], meshId);
    WriteU32(&out[8], materialId);
    WriteU32(&out[12], flags);
    WriteU32(&out[16], layerColor);
    // Sixteen floats from byte 20, the last at 80 to 83, in the order the array holds them.
    for (size_t k = 0; k < 16; ++k)
        WriteF32(&out[20 + 4 * k], matrix[k]);
    return out;
}

bool InstancePayload::Read(const void* data, uint32_t length)
{
    if (!data || length != kInstanceSize)
        return false;
    const auto* in = static_cast<const uint8_t*>(data);
    id = ReadU32(in + 0);
    meshId = ReadU32(in + 4);
    materialId = ReadU32(in + 8);
    flags = ReadU32(in + 12);
    layerColor = ReadU32(in + 16);
    for (size_t k = 0; k < 16; ++k)
        matrix[k] = ReadF32(in + 20 + 4 * k);
    return true;
}

Payload SaveDataPayload::Write() const
{
    Payload out(kSaveDataSize, 0);
    WriteF32(&out[0], focusBlur);
    WriteF32(&out[4], focusX);
    WriteF32(&out[8], focusY);
    WriteF32(&out[12], exposureX);
    WriteF32(&out[16], exposureY);
    out[20] = linked ? 1 : 0;
    return out;
}

bool SaveDataPayload::Read(const void* data, uint32_t length)
{
    if (!data || length != kSaveDataSize)
        return false;
    const auto* in = static_cast<const uint8_t*>(data);
    focusBlur = ReadF32(in + 0);
    focusX = ReadF32(in + 4);
    focusY = ReadF32(in + 8);
    exposureX = ReadF32(in + 12);
    exposureY = ReadF32(in + 16);
    // Only the value 1 counts as linked, unlike ReadFlag, where any non-zero byte means on.
    linked = in[20] == 1;
    return true;
}

// --- small payloads

Payload WriteWords(std::initializer_list<uint32_t> words)
{
    Payload out(words.size() * 4);
    size_t at = 0;
    for (uint32_t word : words) {
        WriteU32(&out[at], word);
        at += 4;
    }
    return out;
}

// Needs exactly count words and leaves the output alone otherwise. The product is taken in 64 bits
// because a count of 0x40000000 times 4 would wrap to 0 in 32 bits and match an empty payload.
bool ReadWords(const void* data, uint32_t length, uint32_t* words, uint32_t count)
{
    if (!data || uint64_t(length) != uint64_t(count) * 4)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        words[i] = ReadU32(static_cast<const uint8_t*>(data) + 4 * i);
    return true;
}

Payload WriteFlag(bool on)
{
    // Braces make one element with this value; parentheses would take the number as a length.
    return Payload{uint8_t(on ? 1 : 0)};
}

bool ReadFlag(const void* data, uint32_t length, bool& on)
{
    if (!data || length != kFlagMessageSize)
        return false;
    on = *static_cast<const uint8_t*>(data) != 0;
    return true;
}

Payload WriteFloats(std::initializer_list<float> values)
{
    Payload out(values.size() * 4);
    size_t at = 0;
    for (float value : values) {
        WriteF32(&out[at], value);
        at += 4;
    }
    return out;
}

bool ReadFloats(const void* data, uint32_t length, float* values, uint32_t count)
{
    if (!data || uint64_t(length) != uint64_t(count) * 4)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        values[i] = ReadF32(static_cast<const uint8_t*>(data) + 4 * i);
    return true;
}

Payload WriteSceneText(const std::string& text)
{
    Payload out(kSceneTextSize, 0);
    WriteBoundedText(out.data(), kSceneTextSize, text, kSceneTextSize);
    return out;
}

// Tolerates a payload shorter than the field and ignores anything beyond it. A null pointer gives
// an empty string, which the caller cannot tell from an empty text.
std::string ReadSceneText(const void* data, uint32_t length)
{
    if (!data)
        return {};
    return ReadBoundedText(static_cast<const uint8_t*>(data), std::min<uint32_t>(length, kSceneTextSize));
}

// --- texts made by the extension

namespace {

// Ends the text with a newline and a zero byte, both counted in the payload length.
Payload TextPayload(const std::ostringstream& stream)
{
    const std::string text = stream.str() + "\n";
    Payload out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

}

Payload WriteSunDirection(float x, float y, float z)
{
    std::ostringstream stream;
    // A new stream takes the global locale, which may use a decimal comma or group digits; the
    // classic one keeps the numbers in one form on every machine. Direction 0, 0.5, 1 becomes "0
    // 0.5 1 ", which is 10 bytes with newline and zero. Default precision keeps six significant
    // digits.
    stream.imbue(std::locale::classic());
    stream << x << ' ' << y << ' ' << z << ' ';
    return TextPayload(stream);
}

Payload WriteFog(bool on, float firstDistance, float secondDistance, int red, int green, int blue)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    // Colour channels are scaled from 0..255 to 0..1. Fog on, distances 10 and 50 and colour 255,
    // 51, 0 give "1 10 50 1 0.2 0 ".
    stream << (on ? 1 : 0) << ' ' << firstDistance << ' ' << secondDistance << ' ' << red / 255.0f << ' '
           << green / 255.0f << ' ' << blue / 255.0f << ' ';
    return TextPayload(stream);
}

}

#pragma once

// The catalogue of the session's messages: their numbers, directions and payload layouts, with
// writers and bounds-checked readers for the binary ones. Both ends follow these layouts byte for
// byte; the readers only check and copy fields, turning payloads into scene changes is the
// server's business.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::RemoteAPI {

enum class RemoteMessageType : uint32_t
{
    InitSession = 1,
    SyncBegin = 2,
    SyncEnd = 3,
    NewMaterial = 4,
    NewMesh = 5,
    NewInstance = 6,
    SceneText = 7,
    UpdateMaterial = 8,
    UpdateMesh = 9,
    UpdateInstance = 10,
    UpdateView = 11,
    RenderingOptions = 12,
    TimeOfDay = 13,
    // 14 is not used
    SunDirection = 15,
    Fog = 16,
    DefaultMaterial = 17,
    SaveData = 18,
    RemoveMesh = 19,
    RemoveInstance = 20,
    RemoveMaterial = 21,
    SyncAborted = 22,
    SyncLost = 23,
    DocumentClosed = 24,
    TakePicture = 25,
    SectionPlane = 26,
    NotificationsDialog = 27,
    // 28 is not used
    KeepOnTop = 29,
    SceneLock = 30,
    IncreaseFocusBlur = 31,
    DecreaseFocusBlur = 32,
    ShowWindow = 33,
    AboutDialog = 34,
    StartTutorial = 35,
    ResetSettings = 36,
    ViewSize = 37,
    SyncProgress = 38,
    SceneLocked = 39,
    SceneUnlocked = 40,
    SyncRequest = 41,
    CancelRequest = 42,
    PinnedState = 43,
    FocusBlur = 44,
    FocusPoint = 45,
    ExposurePoint = 46,
    FocusLinked = 47,
    SaveScene = 48,
    LoadScene = 49,
};

inline constexpr uint32_t kFirstMessageType = 1;
inline constexpr uint32_t kLastRequestMessageType = 38;
inline constexpr uint32_t kLastMessageType = 49;

enum class MessageDirection
{
    Unused,
    ToServer,
    ToClient,
};

enum class PayloadShape
{
    None,       // length 0
    Fixed,      // exactly `size` bytes
    AtLeast,    // `size` bytes or more (a material with its texture path)
    Variable,   // a mesh: its length follows from its counts
    Text,       // ASCII tokens ending in one zero byte
};

struct MessageInfo
{
    uint32_t type;
    const char* name; // null for the unused numbers
    MessageDirection direction;
    PayloadShape shape;
    uint32_t size;
};

// Every number from kFirstMessageType to kLastMessageType; null outside that range.
const MessageInfo* GetMessageInfo(uint32_t type);
// Whether a payload of this length fits the message's shape (a mesh's counts are checked by
// MeshLayout::Read, a text's tokens by its parser).
bool IsPayloadLengthValid(uint32_t type, uint32_t length);

// --- payload sizes
inline constexpr uint32_t kInitSessionSize = 84;
inline constexpr uint32_t kToneOperatorSize = 64;
inline constexpr uint32_t kMaterialBaseSize = 304;
inline constexpr uint32_t kMaterialNameSize = 256;
inline constexpr uint32_t kMeshHeaderSize = 16;
inline constexpr uint32_t kMeshFaceSize = 24;
inline constexpr uint32_t kMeshBytesPerPoint = 48;
inline constexpr uint32_t kMeshBytesPerTriangle = 12;
inline constexpr uint32_t kInstanceSize = 84;
inline constexpr uint32_t kRenderingOptionsSize = 4;
inline constexpr uint32_t kDefaultMaterialSize = 8;
inline constexpr uint32_t kSaveDataSize = 24;
inline constexpr uint32_t kRemoveSize = 4;
inline constexpr uint32_t kViewSizeSize = 8;
inline constexpr uint32_t kSyncProgressSize = 4;
inline constexpr uint32_t kFlagMessageSize = 1;  // 43, 47
inline constexpr uint32_t kFocusBlurSize = 4;    // 44
inline constexpr uint32_t kPointMessageSize = 8; // 45, 46
inline constexpr uint32_t kSceneTextSize = 512;  // 48, 49

// --- bits and codes
namespace MaterialType {
inline constexpr uint32_t Solid = 0;
inline constexpr uint32_t Texture = 1;
inline constexpr uint32_t ColorizedTexture = 2;
}
namespace TextureSource {
inline constexpr uint32_t None = 0;
inline constexpr uint32_t File = 1;
inline constexpr uint32_t Data = 2; // never written; readers refuse it
}
namespace FaceFlags {
inline constexpr uint32_t CastShadows = 1;
inline constexpr uint32_t ReceiveShadows = 2;
}
namespace InstanceFlags {
inline constexpr uint32_t Visible = 1;
inline constexpr uint32_t Dynamic = 2;
inline constexpr uint32_t CastsShadows = 4;
inline constexpr uint32_t ReceivesShadows = 8;
}
namespace RenderingOptionBits {
inline constexpr uint32_t ShadowsOnGeometry = 1;
inline constexpr uint32_t ShadowsOnGround = 2;
inline constexpr uint32_t ShowLayerColors = 4;
}

using Payload = std::vector<uint8_t>;

// Type 1.
struct InitSessionPayload
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxPasses = 0;
    int32_t fractionalPasses = 0;
    float denoiseThreshold = 0.0f;
    std::string toneOperator; // at most 64 characters travel

    Payload Write() const;
    bool Read(const void* data, uint32_t length);
};

// Types 4 and 8.
struct MaterialPayload
{
    uint32_t id = 0;
    uint32_t alpha = 255;
    uint32_t useAlpha = 0;
    uint32_t color = 0; // 0x00BBGGRR
    uint32_t materialType = MaterialType::Solid;
    uint32_t textureSource = TextureSource::None;
    uint32_t textureColor = 0;
    float textureScaleU = 1.0f;
    float textureScaleV = 1.0f;
    std::string name;        // at most 255 characters travel
    std::string texturePath; // travels when textureSource is File

    Payload Write() const;
    // Refuses texture data (source 2), unknown sources, a missing or unterminated path.
    bool Read(const void* data, uint32_t length);
};

// Types 5 and 9: faces, each with its own points and triangles.
struct MeshFace
{
    uint32_t faceId = 0;
    int32_t frontMaterial = 0;
    int32_t backMaterial = 0;
    uint32_t pointCount = 0;
    uint32_t triangleCount = 0;
    uint32_t flags = 0;
};

struct MeshFaceData
{
    int32_t frontMaterial = 0;
    int32_t backMaterial = 0;
    uint32_t flags = 0;
    std::vector<float> positions; // three per point
    std::vector<float> normals;
    std::vector<float> frontUV; // u, v, q per point
    std::vector<float> backUV;
    std::vector<uint32_t> indices; // three per triangle, from the face's first point
};

// 16 + 24F + 48P + 12T, or 0 when that does not fit in 32 bits.
uint32_t MeshPayloadSize(uint64_t faces, uint64_t points, uint64_t triangles);
// Empty when the point data of a face is not three floats per point, or the size overflows.
Payload WriteMesh(uint32_t meshId, const std::vector<MeshFaceData>& faces);

// Where each part of a received mesh lies; Read checks every count against the payload length
// before any offset is used.
struct MeshLayout
{
    uint32_t meshId = 0;
    uint32_t faceCount = 0;
    uint32_t pointCount = 0;
    uint32_t triangleCount = 0; // the sum over the faces; the header's own count is not read
    uint32_t facesOffset = 0;
    uint32_t positionsOffset = 0;
    uint32_t normalsOffset = 0;
    uint32_t frontUVOffset = 0;
    uint32_t backUVOffset = 0;
    uint32_t indicesOffset = 0;

    // False when the faces' point counts do not add up to the header's, or the length is not the
    // one the counts give.
    bool Read(const void* data, uint32_t length);
    static MeshFace ReadFace(const void* data, uint32_t index);
};

// Types 6 and 10.
struct InstancePayload
{
    uint32_t id = 0;
    uint32_t meshId = 0;
    uint32_t materialId = 0;
    uint32_t flags = 0;
    uint32_t layerColor = 0;
    std::array<float, 16> matrix{};

    Payload Write() const;
    bool Read(const void* data, uint32_t length);
};

// Type 18.
struct SaveDataPayload
{
    float focusBlur = 0.0f;
    float focusX = 0.5f;
    float focusY = 0.5f;
    float exposureX = 0.5f;
    float exposureY = 0.5f;
    bool linked = false;

    Payload Write() const;
    bool Read(const void* data, uint32_t length);
};

// Payloads of whole 32-bit words: 12, 17, 19-21, 37, 38 (and 44 as a float word).
Payload WriteWords(std::initializer_list<uint32_t> words);
// Reads `count` little-endian words; false unless the length is exactly 4 * count.
bool ReadWords(const void* data, uint32_t length, uint32_t* words, uint32_t count);

// Types 43 and 47: one byte, 1 or 0.
Payload WriteFlag(bool on);
bool ReadFlag(const void* data, uint32_t length, bool& on);
// Types 44 (one float), 45 and 46 (two floats).
Payload WriteFloats(std::initializer_list<float> values);
bool ReadFloats(const void* data, uint32_t length, float* values, uint32_t count);
// Types 48 and 49: a text in a 512-byte field; a longer text fills it without a terminating zero.
Payload WriteSceneText(const std::string& text);
// Reads at most 512 bytes, up to the first zero.
std::string ReadSceneText(const void* data, uint32_t length);

// Type 15 as the extension writes it: "x y z \n" and the zero byte.
Payload WriteSunDirection(float x, float y, float z);
// Type 16 as the extension writes it: on, the two distances and the colour in 0-1 (the 0-255
// components divided by 255), each followed by a space, then a line feed and the zero byte.
Payload WriteFog(bool on, float firstDistance, float secondDistance, int red, int green, int blue);

}

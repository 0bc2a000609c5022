/*
 * Splits each scene object into an abstract interface, through which scripts set or read values,
 * and a class that keeps those values in public fields for the payload builders. Most setters
 * simply overwrite a field, while a face's add methods append to its lists. Values are stored as
 * given, and the fitting to the message layout happens when a payload is built. Nothing here takes
 * a lock, so an object must not be changed while another thread reads it.
 */
#pragma once

// The small data objects that host scripts fill and hand to the scripting API object. Every object
// but a face belongs to the script that created it and ends with `release`; a face belongs to its
// primitive. The API object reads the implementations' fields directly when it builds a payload.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The implementations' `release` is `delete this`, so it may be called once, only on an object
// created with new, and the pointer is dead afterwards. The virtual destructor lets an object be
// deleted through its interface.
class IBase
{
public:
    virtual ~IBase() = default;
    virtual void release() = 0;
};

class IRenderSettings : public IBase
{
public:
    virtual void set_render_width(uint32_t width) = 0;
    virtual void set_render_height(uint32_t height) = 0;
    virtual void set_max_passes(uint32_t passes) = 0;
    virtual void set_fractional_passes(uint32_t passes) = 0;
    virtual void set_denoise_threshold(float threshold) = 0;
    // Null leaves the stored text as it was.
    virtual void set_tone_operator(const char* name) = 0;
};

// Does not derive from IBase and so has no `release`: the primitive's list owns the face and
// destroys it.
class IFace
{
public:
    virtual ~IFace() = default;
    // Accepted and ignored: the partition record's face id is always 0.
    virtual void set_id(uint32_t id) = 0;
    virtual void set_front_material_id(uint32_t id) = 0;
    virtual void set_back_material_id(uint32_t id) = 0;
    virtual void set_flags(uint32_t flags) = 0;
    // Points, normals and both coordinate lists run in parallel: the entry added as number i to
    // each belongs to point i. The number of points decides how many entries of the other lists
    // are sent.
    virtual void add_point(float x, float y, float z) = 0;
    virtual void add_normal(float x, float y, float z) = 0;
    virtual void add_front_uvq(float u, float v, float q) = 0;
    virtual void add_back_uvq(float u, float v, float q) = 0;
    // Each call adds one whole triangle, and the mesh header counts these triples, not single
    // indices.
    virtual void add_index(int32_t a, int32_t b, int32_t c) = 0;
};

class IPrimitive : public IBase
{
public:
    // The face lives as long as the primitive.
    virtual IFace* create_face() = 0;
    virtual void set_primitive_id(uint32_t id) = 0;
    // Two 16-float arrays, element 0 first; a null array leaves its transform unchanged.
    virtual void set_correction_transforms(const float* points, const float* normals) = 0;
};

class IPrimitiveInstance : public IBase
{
public:
    virtual void set_instance_id(uint32_t id) = 0;
    virtual void set_primitive_id(uint32_t id) = 0;
    virtual void set_material_id(uint32_t id) = 0;
    // 16 floats, element 0 first; null leaves the matrix unchanged.
    virtual void set_world_matrix(const float* matrix) = 0;
    virtual void set_visibility(bool visible) = 0;
    virtual void set_dynamic(bool dynamic) = 0;
    virtual void set_cast_shadows(bool cast) = 0;
    virtual void set_receive_shadows(bool receive) = 0;
    virtual void set_layer_color(uint32_t color) = 0;
};

class IMaterial : public IBase
{
public:
    virtual void set_name(const char* name) = 0;
    virtual void set_id(uint32_t id) = 0;
    virtual void set_alpha(uint32_t alpha) = 0;
    // Takes a number, not a bool; each nonzero value is stored as true and sent as 1.
    virtual void set_use_alpha(uint32_t use) = 0;
    virtual void set_color(uint32_t color) = 0;
    virtual void set_type(uint32_t type) = 0;
    virtual void set_texture(const char* path) = 0;
    virtual void set_texture_color(uint32_t color) = 0;
    virtual void set_texture_scale(float u, float v) = 0;
};

// Offers only getters: the values are written straight into the implementation's fields, not
// through this interface.
class ICounters : public IBase
{
public:
    virtual double get_bytes_sent() = 0;
    virtual double get_bytes_received() = 0;
    virtual double get_time_sending() = 0;
    virtual double get_time_receiving() = 0;
};

class ISaveData : public IBase
{
public:
    virtual float get_focus_blur() = 0;
    virtual float get_focus_center_x() = 0;
    virtual float get_focus_center_y() = 0;
    virtual float get_exposure_center_x() = 0;
    virtual float get_exposure_center_y() = 0;
    virtual bool get_regions_linked() = 0;
    virtual void set_focus_blur(float value) = 0;
    virtual void set_focus_center_x(float value) = 0;
    virtual void set_focus_center_y(float value) = 0;
    virtual void set_exposure_center_x(float value) = 0;
    virtual void set_exposure_center_y(float value) = 0;
    virtual void set_regions_linked(bool linked) = 0;
};

// --- implementations

// The server's own default pass limit, so that a script that never sets it renders as the server
// would on its own.
inline constexpr uint32_t kDefaultMaxPasses = 250000;

class RenderSettings : public IRenderSettings
{
public:
    void release() override { delete this; }
    void set_render_width(uint32_t width) override { renderWidth = width; }
    void set_render_height(uint32_t height) override { renderHeight = height; }
    void set_max_passes(uint32_t passes) override { maxPasses = passes; }
    void set_fractional_passes(uint32_t passes) override { fractionalPasses = passes; }
    void set_denoise_threshold(float threshold) override { denoiseThreshold = threshold; }
    void set_tone_operator(const char* name) override
    {
        // Assigning a null pointer to a std::string is undefined, hence the test. An empty text is
        // a real value and clears the stored one.
        if (name)
            toneOperator = name;
    }

    uint32_t renderWidth = 640;
    uint32_t renderHeight = 480;
    uint32_t maxPasses = kDefaultMaxPasses;
    uint32_t fractionalPasses = 1;
    float denoiseThreshold = 0.0f;
    // Kept at full length here and fitted to the record's field by SerializeSessionRecord. While
    // it is empty, the field is sent as zeros.
    std::string toneOperator;
};

// One layout serves positions, normals and texture coordinates; for coordinates x, y and z hold u,
// v and q.
struct Float3
{
    float x, y, z;
};
struct IndexTriple
{
    int32_t a, b, c;
};
// The mesh builder copies whole vectors of these with memcpy and advances by their size, so
// padding or a changed member would shift all data after it in the payload.
static_assert(sizeof(Float3) == 12 && sizeof(IndexTriple) == 12);

class Face : public IFace
{
public:
    void set_id(uint32_t) override {}
    void set_front_material_id(uint32_t id) override { frontMaterialId = id; }
    void set_back_material_id(uint32_t id) override { backMaterialId = id; }
    void set_flags(uint32_t value) override { flags = value; }
    void add_point(float x, float y, float z) override { points.push_back({x, y, z}); }
    void add_normal(float x, float y, float z) override { normals.push_back({x, y, z}); }
    void add_front_uvq(float u, float v, float q) override { frontUvqs.push_back({u, v, q}); }
    void add_back_uvq(float u, float v, float q) override { backUvqs.push_back({u, v, q}); }
    void add_index(int32_t a, int32_t b, int32_t c) override { indices.push_back({a, b, c}); }

    // No setter changes it, since set_id ignores its argument, yet it still fills the first word
    // of the face record.
    uint32_t faceId = 0;
    uint32_t frontMaterialId = 0;
    uint32_t backMaterialId = 0;
    uint32_t flags = 0;
    // Building a mesh payload writes the transformed points back here, so this is not always what
    // the script added.
    std::vector<Float3> points;
    // May be shorter than `points`, in which case zeros are sent for the rest, or longer, in which
    // case the surplus is left out.
    std::vector<Float3> normals;
    // A q of 0 is replaced by 1 in place when the mesh is built; points without an entry are sent
    // as (0, 0, 1).
    std::vector<Float3> frontUvqs;
    std::vector<Float3> backUvqs;
    std::vector<IndexTriple> indices;
};

using Matrix16 = std::array<float, 16>;
// Its zeros at elements 12 to 14 are the translation, as ApplyCorrectionTransforms reads the
// matrix.
inline constexpr Matrix16 kIdentity16 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class Primitive : public IPrimitive
{
public:
    // Written out because std::vector does not specify the order in which it destroys its
    // elements.
    ~Primitive() override;
    void release() override { delete this; }
    IFace* create_face() override;
    void set_primitive_id(uint32_t id) override { primitiveId = id; }
    void set_correction_transforms(const float* points, const float* normals) override;

    uint32_t primitiveId = 0;
    // Holds pointers rather than faces, so that the IFace pointers given to scripts stay valid
    // when the vector grows and moves its storage.
    std::vector<std::unique_ptr<Face>> faces;
    // The identity leaves points as they are however often the mesh is built. Any other matrix
    // adds up: with 5 in element 12 of an identity, a point at x = 1 is sent as 6 the first time
    // and 11 the second.
    Matrix16 correctionPoints = kIdentity16;
    // Only its 3x3 part is used, so a translation stored here has no effect on the normals.
    Matrix16 correctionNormals = kIdentity16;
};

class PrimitiveInstance : public IPrimitiveInstance
{
public:
    void release() override { delete this; }
    void set_instance_id(uint32_t id) override { instanceId = id; }
    void set_primitive_id(uint32_t id) override { primitiveId = id; }
    void set_material_id(uint32_t id) override { materialId = id; }
    void set_world_matrix(const float* matrix) override;
    void set_visibility(bool value) override { visible = value; }
    void set_dynamic(bool value) override { dynamic = value; }
    void set_cast_shadows(bool value) override { castShadows = value; }
    void set_receive_shadows(bool value) override { receiveShadows = value; }
    void set_layer_color(uint32_t color) override { layerColor = color; }

    uint32_t instanceId = 0;
    uint32_t primitiveId = 0;
    uint32_t materialId = 0;
    // Stays as the script gave it: the division by element 15 is applied to the values being sent,
    // so repeated sends give the same result.
    Matrix16 worldMatrix = kIdentity16;
    // SerializeInstance packs these four into one flags word. An instance left at its defaults is
    // visible, casts and receives shadows, and is not dynamic.
    bool visible = true;
    bool dynamic = false;
    bool castShadows = true;
    bool receiveShadows = true;
    uint32_t layerColor = 0xFFFFFFFF;
};

class Material : public IMaterial
{
public:
    void release() override { delete this; }
    void set_name(const char* text) override
    {
        if (text)
            name = text;
    }
    void set_id(uint32_t id) override { materialId = id; }
    void set_alpha(uint32_t value) override { alpha = value; }
    void set_use_alpha(uint32_t use) override { useAlpha = use != 0; }
    void set_color(uint32_t value) override { color = value; }
    void set_type(uint32_t value) override { type = value; }
    void set_texture(const char* path) override
    {
        // Null keeps the current path, while an empty text removes it, after which the material is
        // sent as having no texture.
        if (path)
            texturePath = path;
    }
    void set_texture_color(uint32_t value) override { textureColor = value; }
    void set_texture_scale(float u, float v) override
    {
        textureScaleU = u;
        textureScaleV = v;
    }

    uint32_t materialId = 0;
    std::string name;
    uint32_t alpha = 0;
    bool useAlpha = false;
    uint32_t color = 0;
    uint32_t type = 0;
    // Whether this is empty decides both the texture source sent and whether the payload has a
    // part after its base.
    std::string texturePath;
    uint32_t textureColor = 0;
    float textureScaleU = 1.0f;
    float textureScaleV = 1.0f;
};

class CountersImp : public ICounters
{
public:
    void release() override { delete this; }
    // A double holds whole numbers exactly up to 2^53; larger counts are rounded.
    double get_bytes_sent() override { return double(bytesSent); }
    double get_bytes_received() override { return double(bytesReceived); }
    double get_time_sending() override { return timeSending; }
    double get_time_receiving() override { return timeReceiving; }

    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    double timeSending = 0.0;
    double timeReceiving = 0.0;
};

// Copyable: the API object holds one by value and hands out copies.
class SaveDataImpl : public ISaveData
{
public:
    // Only for copies made with new. An instance held by value, as a member of another object,
    // must not be released.
    void release() override { delete this; }
    float get_focus_blur() override { return focusBlur; }
    float get_focus_center_x() override { return focusCenterX; }
    float get_focus_center_y() override { return focusCenterY; }
    float get_exposure_center_x() override { return exposureCenterX; }
    float get_exposure_center_y() override { return exposureCenterY; }
    bool get_regions_linked() override { return regionsLinked != 0; }
    void set_focus_blur(float value) override { focusBlur = value; }
    void set_focus_center_x(float value) override { focusCenterX = value; }
    void set_focus_center_y(float value) override { focusCenterY = value; }
    void set_exposure_center_x(float value) override { exposureCenterX = value; }
    void set_exposure_center_y(float value) override { exposureCenterY = value; }
    // Replaces a received byte with exactly 1 or 0. A received 5 reads as true and is sent back as
    // 5, but after setting true it is sent as 1.
    void set_regions_linked(bool linked) override { regionsLinked = linked ? 1 : 0; }

    float focusBlur = 0.0f;
    float focusCenterX = 0.5f;
    float focusCenterY = 0.5f;
    float exposureCenterX = 0.5f;
    float exposureCenterY = 0.5f;
    // The byte as it came: message 47 delivers a byte that travels back unchanged in message 18.
    uint8_t regionsLinked = 1;
};

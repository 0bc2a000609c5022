#include "server/engine/rpc/SceneMessageParsers.h"

#include "server/engine/RenderSize.h"
#include "server/engine/events/Events.h"
#include "entities/ParallelFor.h"
#include "server/shared/RemoteMessages.h"
#include "server/shared/TextureFolder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>
#include <map>
#include <streambuf>
#include <tuple>
#include <type_traits>

namespace SceneMessages {

namespace RA = Corvane::RemoteAPI;

namespace {

constexpr float kPi = 3.14159265358979f;

// What one thread of a large mesh's copy takes at a time.
constexpr size_t kPointsPerChunk = 65536;
constexpr size_t kFacesPerChunk = 16384;

uint32_t ReadU32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

float ReadF32(const uint8_t* at)
{
    const uint32_t bits = ReadU32(at);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// One log line: names and paths from the client are cut to a readable length, and a cut line says
// so and still ends with its line break, so that the next line starts on a line of its own.
std::string FormatLine(const char* format, va_list args)
{
    char text[kLongestLogLine + 1];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    if (length < 0)
        return "(a log line that could not be formatted)\n";
    if (size_t(length) <= kLongestLogLine)
        return text;
    return std::string(text, kLongestLogLine) + " ... (cut; the line has " + std::to_string(length) +
           " characters)\n";
}

void Log(ParseOutcome& outcome, LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Log(ParseOutcome& outcome, LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatLine(format, args);
    va_end(args);
    outcome.log.push_back({level, std::move(text)});
}

ParseOutcome Refuse(ParseOutcome outcome, const char* format, ...) __attribute__((format(printf, 2, 3)));
ParseOutcome Refuse(ParseOutcome outcome, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatLine(format, args);
    va_end(args);
    outcome.accepted = false;
    outcome.events.clear();
    outcome.session.reset();
    outcome.log.push_back({LogLevel::Error, std::move(text)});
    return outcome;
}

ParseOutcome RefuseLength(uint32_t type, uint32_t length, const char* expected)
{
    return Refuse({}, "Message %u refused: %u bytes, %s expected\n", type, length, expected);
}

Corvane::Vector3f Linearised(uint32_t colour)
{
    return {LinearisedChannel(colour, 0), LinearisedChannel(colour, 1), LinearisedChannel(colour, 2)};
}

float Scaled(uint32_t colour, int channel)
{
    return float((colour >> (8 * channel)) & 0xFF) / 255.0f;
}

// The read area is the payload itself, so reading stops at its end without a copy or a
// terminating zero.
class CharBufStream : public std::streambuf
{
public:
    CharBufStream(const void* data, uint32_t length)
    {
        char* begin = const_cast<char*>(static_cast<const char*>(data));
        setg(begin, begin, begin + (data ? length : 0));
    }
    ~CharBufStream() override = default;

    // What is left to read.
    const char* Next() const { return gptr(); }
    const char* End() const { return egptr(); }
};

// Whether the text at [at, end) spells a number that is not finite: an optional sign, then "inf"
// or "nan" in any case (so also "Infinity", "NaN", "nan(0x1)"). The stream's number reader stops at
// such a spelling as at any malformed token, which would take the message half-read.
bool SpellsNonFinite(const char* at, const char* end)
{
    if (at < end && (*at == '+' || *at == '-'))
        ++at;
    if (end - at < 3)
        return false;
    char word[4] = {};
    for (int i = 0; i < 3; ++i)
        word[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(at[i])));
    return std::strcmp(word, "inf") == 0 || std::strcmp(word, "nan") == 0;
}

// Reads the tokens of a text payload in order. The first token that cannot be read ends the
// reading: it and every later field keep their starting values. A number that is not finite
// (spelt so, or too large for a float) or out of its integer type's range is not a malformed
// token but a value, which refuses the whole message.
class TokenReader
{
public:
    TokenReader(const void* data, uint32_t length) : _buffer(data, length), _in(&_buffer) {}

    template <typename T>
    bool Read(T& field)
    {
        if (!_ok)
            return false;
        _in >> std::ws;
        if (SpellsNonFinite(_buffer.Next(), _buffer.End()))
            return Stop(_nonFinite);
        T value{};
        _in >> value;
        if constexpr (std::is_floating_point_v<T>) {
            const bool overflow = _in.fail() && std::fabs(value) == std::numeric_limits<T>::max();
            if (overflow || (!_in.fail() && !std::isfinite(value)))
                return Stop(_nonFinite);
        } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            // The reader gives a number past the type's range as its largest or smallest value.
            if (_in.fail() && (value == std::numeric_limits<T>::max() || value == std::numeric_limits<T>::min()))
                return Stop(_outOfRange);
        }
        if (_in.fail()) {
            _ok = false;
            return false;
        }
        field = value;
        return true;
    }
    // A double that a float can hold: a position keeps every digit the text gives (far from the
    // origin a float's are too few), and one past a float's range is refused as a float's is.
    bool ReadPosition(double& field)
    {
        double value = 0.0;
        if (!Read(value))
            return false;
        if (std::fabs(value) > double(std::numeric_limits<float>::max()))
            return Stop(_nonFinite);
        field = value;
        return true;
    }
    // Why the message is refused whole: a number not finite, or out of its range.
    bool OutOfRange() const { return _outOfRange; }
    bool Refused() const { return _nonFinite || _outOfRange; }

private:
    bool Stop(bool& reason)
    {
        reason = true;
        _ok = false;
        return false;
    }

    CharBufStream _buffer;
    std::istream _in;
    bool _ok = true;
    bool _nonFinite = false;
    bool _outOfRange = false;
};

ParseOutcome RefuseNumbers(uint32_t type, const TokenReader& reader)
{
    if (reader.OutOfRange())
        return Refuse({}, "Message %u refused: a number in it is out of range\n", type);
    return Refuse({}, "Message %u refused: a number in it is not finite\n", type);
}

HLWorldPoint ReadPoint(TokenReader& reader)
{
    HLWorldPoint p;
    reader.ReadPosition(p.x) && reader.ReadPosition(p.y) && reader.ReadPosition(p.z);
    return p;
}

Corvane::Vector3f ReadVector(TokenReader& reader)
{
    Corvane::Vector3f v;
    reader.Read(v.x) && reader.Read(v.y) && reader.Read(v.z);
    return v;
}

}

float LinearisedChannel(uint32_t colour, int channel)
{
    return std::pow(Scaled(colour, channel), 2.2f);
}

bool IsSceneMessage(uint32_t type)
{
    switch (type) {
    case 1: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 15:
    case 16: case 17: case 19: case 20: case 21: case 26:
        return true;
    default:
        return false;
    }
}

ParseOutcome Parse(uint32_t type, const void* payload, uint32_t length, const ParseContext& context)
{
    switch (type) {
    case 1: return ParseBeginSession(payload, length);
    case 4: return ParseMaterial(false, payload, length, context);
    case 8: return ParseMaterial(true, payload, length, context);
    case 5: return ParseMesh(false, payload, length);
    case 9: return ParseMesh(true, payload, length);
    case 6: return ParseInstance(false, payload, length);
    case 10: return ParseInstance(true, payload, length);
    case 7: return ParseSceneText(payload, length);
    case 11: return ParseCamera(payload, length);
    case 12: return ParseRenderingOptions(payload, length);
    case 13: return ParseTimeOfDay(payload, length);
    case 15: return ParseSunDirection(payload, length);
    case 16: return ParseFog(payload, length);
    case 17: return ParseDefaultMaterial(payload, length);
    case 19: case 20: case 21: return ParseRemoval(type, payload, length);
    case 26: return ParseSectionPlane(payload, length);
    default: return Refuse({}, "Message %u is not a scene message\n", type);
    }
}

ParseOutcome ParseBeginSession(const void* payload, uint32_t length)
{
    RA::InitSessionPayload in;
    if (!payload || !in.Read(payload, length))
        return RefuseLength(1, length, "84");
    ParseOutcome outcome;
    RenderSessionParams params;
    auto clampInt = [&](const char* what, int value, int low, int high) {
        if (value >= low && value <= high)
            return value;
        const int clamped = value < low ? low : high;
        Log(outcome, LogLevel::Warning, "Render session %s %d is out of range; %d is used\n", what, value, clamped);
        return clamped;
    };
    params.width = clampInt("width", in.width, RenderSize::kMin, RenderSize::kMax);
    params.height = clampInt("height", in.height, RenderSize::kMin, RenderSize::kMax);
    params.maxPasses = clampInt("maximum passes", in.maxPasses, 0, std::numeric_limits<int>::max());
    params.fractionalPasses = clampInt("fractional passes", in.fractionalPasses, 0, 8);
    params.denoiseThreshold = in.denoiseThreshold;
    if (!std::isfinite(in.denoiseThreshold) || in.denoiseThreshold < 0.0f) {
        Log(outcome, LogLevel::Warning, "Render session denoise threshold %g is out of range; 0 is used\n",
            double(in.denoiseThreshold));
        params.denoiseThreshold = 0.0f;
    }
    params.toneOperator = in.toneOperator;
    outcome.session = params;
    return outcome;
}

ParseOutcome ParseMaterial(bool update, const void* payload, uint32_t length, const ParseContext& context)
{
    const uint32_t type = update ? 8 : 4;
    if (!payload || length < RA::kMaterialBaseSize)
        return RefuseLength(type, length, "at least 304");
    const auto* in = static_cast<const uint8_t*>(payload);
    // The fixed part goes through the catalogue's reader; the source and the path are judged here,
    // where an unknown source means a colour material and the path may end with the payload.
    std::array<uint8_t, RA::kMaterialBaseSize> head;
    std::memcpy(head.data(), in, head.size());
    std::memset(head.data() + 20, 0, 4);
    RA::MaterialPayload material;
    material.Read(head.data(), uint32_t(head.size()));
    const uint32_t source = ReadU32(in + 20);

    ParseOutcome outcome;
    if (material.materialType > RA::MaterialType::ColorizedTexture)
        return Refuse(std::move(outcome), "Material Type not yet supported! %d\n", int(material.materialType));
    if (source == RA::TextureSource::Data)
        return Refuse(std::move(outcome), "Texture Data not yet supported! %s\n", material.name.c_str());

    std::string path;
    if (source == RA::TextureSource::File) {
        const uint8_t* at = in + RA::kMaterialBaseSize;
        const size_t room = length - RA::kMaterialBaseSize;
        const void* zero = std::memchr(at, 0, room);
        path.assign(reinterpret_cast<const char*>(at), zero ? size_t(static_cast<const uint8_t*>(zero) - at) : room);
        Log(outcome, LogLevel::Debug, update ? "Update texture material: %s (%s)\n" : "New texture material: %s (%s)\n",
            material.name.c_str(), path.c_str());
        std::string resolved;
        // A texture read before and sent again keeps its path: the material keeps what it holds.
        if (TextureFolder::IsSpent(context.textureFolder, path))
            resolved = path;
        else if (!path.empty() && !TextureFolder::Resolve(context.textureFolder, path, resolved)) {
            Log(outcome, LogLevel::Warning, "Texture %s of material %s is not in the texture folder; it is not used\n",
                path.c_str(), material.name.c_str());
            resolved.clear();
        } else {
            outcome.textureFile = resolved;
        }
        path = resolved;
    } else {
        Log(outcome, LogLevel::Debug, update ? "Update color material: %s\n" : "New color material: %s\n",
            material.name.c_str());
    }

    HostMaterial out;
    out.materialId = int32_t(material.id);
    out.name = material.name;
    out.kind = int32_t(material.materialType);
    const Corvane::Vector3f colour = Linearised(material.color);
    out.colour = {colour.x, colour.y, colour.z, material.useAlpha ? float(material.alpha) / 255.0f : 1.0f};
    out.texturePath = path;
    const Corvane::Vector3f textureColour = Linearised(material.textureColor);
    out.secondColour = {textureColour.x, textureColour.y, textureColour.z, 0.0f};
    out.scaleU = material.textureScaleU;
    out.scaleV = material.textureScaleV;
    if (update)
        outcome.events.push_back(std::make_unique<EventUpdateMaterial>(std::move(out)));
    else
        outcome.events.push_back(std::make_unique<EventNewMaterial>(std::move(out)));
    return outcome;
}

ParseOutcome ParseMesh(bool update, const void* payload, uint32_t length)
{
    const uint32_t type = update ? 9 : 5;
    RA::MeshLayout layout;
    if (!payload || !layout.Read(payload, length))
        return Refuse({}, "Message %u refused: %u bytes do not hold the mesh its counts describe\n", type, length);
    const auto* in = static_cast<const uint8_t*>(payload);

    // One walk over the faces checks every index against its face before the mesh's arrays are
    // allocated, and numbers the partitions in the order their triple first appears.
    using Triple = std::tuple<int32_t, int32_t, uint32_t>;
    // Corner counts fit in 32 bits: each corner takes 4 of the payload's bytes.
    struct FacePlace
    {
        int32_t partition;
        uint32_t triangles;
        uint32_t firstPoint;  // the face's points start here in the mesh's arrays
        uint32_t firstCorner; // its corners start here in the payload's indices
        uint32_t outCorner;   // and here in its partition's indices
    };
    std::map<Triple, int32_t> partitionOf;
    std::vector<FacePlace> places(layout.faceCount);
    std::vector<uint64_t> partitionIndices;
    std::vector<Triple> triples;
    {
        const uint8_t* index = in + layout.indicesOffset;
        uint32_t firstPoint = 0;
        uint64_t firstCorner = 0;
        // Faces come in runs of one triple: the map is asked only when the triple changes.
        Triple last{};
        int32_t lastPartition = -1;
        for (uint32_t f = 0; f < layout.faceCount; ++f) {
            const RA::MeshFace face = RA::MeshLayout::ReadFace(payload, f);
            const uint64_t corners = uint64_t(face.triangleCount) * 3;
            for (uint64_t k = 0; k < corners; ++k, index += 4) {
                if (ReadU32(index) >= face.pointCount)
                    return Refuse({}, "Message %u refused: mesh %u face %u has index %u beyond its %u points\n",
                                  type, layout.meshId, f, ReadU32(index), face.pointCount);
            }
            const Triple triple{face.frontMaterial, face.backMaterial, face.flags};
            if (lastPartition < 0 || triple != last) {
                auto [it, added] = partitionOf.try_emplace(triple, int32_t(triples.size()));
                if (added) {
                    triples.push_back(triple);
                    partitionIndices.push_back(0);
                }
                last = triple;
                lastPartition = it->second;
            }
            uint64_t& filled = partitionIndices[size_t(lastPartition)];
            places[f] = {lastPartition, face.triangleCount, firstPoint, uint32_t(firstCorner), uint32_t(filled)};
            filled += corners;
            firstPoint += face.pointCount;
            firstCorner += corners;
        }
    }

    ParseOutcome outcome;
    Log(outcome, LogLevel::Debug, "%s primitive id: %u (%u faces)\n", update ? "Updated" : "New", layout.meshId,
        layout.faceCount);

    const int32_t points = int32_t(layout.pointCount);
    HostMesh mesh = EventPrimitiveMesh::Allocate(int32_t(layout.meshId), points, points, points,
                                                 int32_t(triples.size()));
    if (mesh.partitionCount > 0) {
        for (size_t p = 0; p < triples.size(); ++p) {
            HostMeshPartition& partition = mesh.partitions[p];
            std::tie(partition.frontMaterialId, partition.backMaterialId, partition.flags) = triples[p];
            partition.indexCount = int32_t(partitionIndices[p]);
            partition.indices = new int32_t[partitionIndices[p]];
        }
        // A large mesh is copied on several threads; every value and index has its one place, so
        // the arrays come out the same as from one thread.
        Corvane::Vector3f* const streams[4] = {mesh.positions, mesh.normals, mesh.frontUVs, mesh.backUVs};
        const uint32_t offsets[4] = {layout.positionsOffset, layout.normalsOffset, layout.frontUVOffset,
                                     layout.backUVOffset};
        Corvane::Entities::ParallelFor(layout.pointCount, kPointsPerChunk, [&](size_t begin, size_t end, size_t) {
            for (int s = 0; s < 4; ++s) {
                const uint8_t* at = in + offsets[s] + size_t(12) * begin;
                if (std::endian::native == std::endian::little) {
                    std::memcpy(&streams[s][begin].x, at, (end - begin) * sizeof(Corvane::Vector3f));
                } else {
                    for (size_t p = begin; p < end; ++p, at += 12)
                        streams[s][p] = {ReadF32(at), ReadF32(at + 4), ReadF32(at + 8)};
                }
            }
        });
        const uint8_t* indices = in + layout.indicesOffset;
        Corvane::Entities::ParallelFor(places.size(), kFacesPerChunk, [&](size_t begin, size_t end, size_t) {
            for (size_t f = begin; f < end; ++f) {
                const FacePlace& place = places[f];
                int32_t* out = mesh.partitions[place.partition].indices + place.outCorner;
                const uint8_t* index = indices + size_t(4) * place.firstCorner;
                for (uint64_t k = 0; k < uint64_t(place.triangles) * 3; ++k, index += 4)
                    out[k] = int32_t(ReadU32(index) + place.firstPoint);
            }
        });
    }
    if (update)
        outcome.events.push_back(std::make_unique<EventUpdatePrimitiveMesh>(mesh));
    else
        outcome.events.push_back(std::make_unique<EventNewPrimitiveMesh>(mesh));
    return outcome;
}

ParseOutcome ParseInstance(bool update, const void* payload, uint32_t length)
{
    RA::InstancePayload in;
    if (!payload || !in.Read(payload, length))
        return RefuseLength(update ? 10 : 6, length, "84");
    // A transform with a number that is not finite places the mesh nowhere: the tracer cannot
    // build its frame, and no pass finishes while the instance is in the scene.
    if (!std::all_of(in.matrix.begin(), in.matrix.end(), [](float v) { return std::isfinite(v); }))
        return Refuse({}, "Message %u refused: instance %u has a transform with a number that is not finite\n",
                      update ? 10u : 6u, in.id);
    HostInstance instance;
    instance.instanceId = int32_t(in.id);
    instance.meshId = int32_t(in.meshId);
    instance.materialId = int32_t(in.materialId);
    instance.flags = in.flags;
    instance.layerColour = Linearised(in.layerColor);
    instance.transform = Corvane::Matrix44f(in.matrix.data());
    ParseOutcome outcome;
    if (update)
        outcome.events.push_back(std::make_unique<EventUpdatePrimitiveInstance>(instance));
    else
        outcome.events.push_back(std::make_unique<EventNewPrimitiveInstance>(instance));
    return outcome;
}

namespace {

// One section's text: its totals, then chunks that may not go beyond them. The geometry is read
// and discarded, so nothing is allocated from the counts.
bool ParseSection(ParseOutcome& outcome, const char* text, size_t length)
{
    TokenReader reader(text, uint32_t(length));
    auto streamError = [&](int line) {
        Log(outcome, LogLevel::Error, "Stream Error %s(%d)\n", "SceneMessageParsers.cpp", line);
        return false;
    };
    int32_t totalPoints = 0;
    int32_t totalTriangles = 0;
    if (!reader.Read(totalPoints))
        return streamError(__LINE__);
    if (!reader.Read(totalTriangles))
        return streamError(__LINE__);
    Log(outcome, LogLevel::Debug, "verts: %d\n", totalPoints);
    Log(outcome, LogLevel::Debug, "faces: %d\n", totalTriangles);
    if (totalPoints < 1)
        return true;
    int64_t points = 0;
    int64_t triangles = 0;
    while (triangles < totalTriangles && points < totalPoints) {
        int32_t n = 0;
        int32_t t = 0;
        if (!reader.Read(n))
            return streamError(__LINE__);
        if (!reader.Read(t))
            return streamError(__LINE__);
        if (n < 0 || t < 0 || points + n > totalPoints || triangles + t > totalTriangles) {
            Log(outcome, LogLevel::Error, "Scene chunk of %d points and %d triangles goes beyond its section\n", n, t);
            return false;
        }
        float value = 0.0f;
        for (int64_t k = 0; k < int64_t(n) * 12; ++k)
            if (!reader.Read(value))
                return streamError(__LINE__);
        int32_t index = 0;
        for (int64_t k = 0; k < int64_t(t) * 3; ++k)
            if (!reader.Read(index))
                return streamError(__LINE__);
        points += n;
        triangles += t;
    }
    return true;
}

}

ParseOutcome ParseSceneText(const void* payload, uint32_t length)
{
    ParseOutcome outcome;
    Log(outcome, LogLevel::Debug, "New scene (%d bytes long).\n", int(length));
    const char* text = static_cast<const char*>(payload);
    const char* end = text ? text + length : text;
    const char* at = text;
    while (at && at < end) {
        const char* open = static_cast<const char*>(std::memchr(at, '<', size_t(end - at)));
        if (!open)
            break;
        const char* close = static_cast<const char*>(std::memchr(open, '>', size_t(end - open)));
        if (!close)
            break;
        if (size_t(close - open) == 4 && std::memcmp(open, "<EOF>", 5) == 0)
            break;
        const char* next = static_cast<const char*>(std::memchr(close, '<', size_t(end - close)));
        if (!next)
            break;
        const char* body = close + 1;
        const char* bodyEnd = next - 1 > body ? next - 1 : body;
        if (!ParseSection(outcome, body, size_t(bodyEnd - body))) {
            outcome.accepted = false;
            Log(outcome, LogLevel::Error, "Error parsing primitive.\n");
            return outcome;
        }
        at = next - 1 > close ? next - 1 : next;
    }
    Log(outcome, LogLevel::Debug, "Scene parsing complete\n");
    return outcome;
}

ParseOutcome ParseCamera(const void* payload, uint32_t length)
{
    TokenReader reader(payload, length);
    const HLWorldPoint eye = ReadPoint(reader);
    const HLWorldPoint target = ReadPoint(reader);
    const Corvane::Vector3f up = ReadVector(reader);
    int32_t projection = 0;
    float lens1 = 0.0f, lens2 = 0.0f, lens3 = 0.0f, fov = 0.0f, offsetX = 0.0f, offsetY = 0.0f, scale = 1.0f;
    float orthoSize = 0.0f;
    reader.Read(projection) && reader.Read(lens1);
    if (projection == 0)
        reader.Read(lens2) && reader.Read(lens3) && reader.Read(fov) && reader.Read(offsetX) &&
            reader.Read(offsetY) && reader.Read(scale);
    else if (projection == 1)
        reader.Read(orthoSize);
    if (reader.Refused())
        return RefuseNumbers(11, reader);
    if (projection != 0 && projection != 1)
        return Refuse({}, "Camera projection %d is not supported\n", projection);
    ParseOutcome outcome;
    outcome.events.push_back(std::make_unique<EventUpdateCameraPosAndOrientation>(target, up, eye));
    // An angle of pi or more (degrees sent where radians belong) turns the picture upside down or
    // worse: the camera keeps the field of view it had.
    if (projection == 0 && !(fov > 0.0f && fov < kPi))
        Log(outcome, LogLevel::Warning,
            "Camera field of view %g is not between 0 and pi radians; the camera keeps its field of view\n",
            double(fov));
    else
        outcome.events.push_back(std::make_unique<EventUpdateCameraFOV>(fov, EventUpdateCameraFOV::kByAspect));
    outcome.events.push_back(
        std::make_unique<EventUpdateCameraFormat>(projection == 0, lens1, lens3, lens2, orthoSize));
    outcome.events.push_back(std::make_unique<EventUpdateCameraImagePlane>(offsetX, offsetY, scale));
    return outcome;
}

ParseOutcome ParseRenderingOptions(const void* payload, uint32_t length)
{
    uint32_t bits = 0;
    if (!payload || !RA::ReadWords(payload, length, &bits, 1))
        return RefuseLength(12, length, "4");
    ParseOutcome outcome;
    outcome.events.push_back(std::make_unique<EventUpdateRenderingOptions>(
        (bits & RA::RenderingOptionBits::ShadowsOnGeometry) != 0, (bits & RA::RenderingOptionBits::ShadowsOnGround) != 0,
        (bits & RA::RenderingOptionBits::ShowLayerColors) != 0));
    return outcome;
}

ParseOutcome ParseTimeOfDay(const void* payload, uint32_t length)
{
    TokenReader reader(payload, length);
    int32_t day = 0;
    float hours = 0.0f, zone = 0.0f, latitude = 0.0f, longitude = 0.0f;
    reader.Read(day) && reader.Read(hours) && reader.Read(zone) && reader.Read(latitude) && reader.Read(longitude);
    if (reader.Refused())
        return RefuseNumbers(13, reader);
    ParseOutcome outcome;
    // A value outside its range is no time or place on Earth: the sun would stand where no date
    // puts it. Each is held to its range with a line, as the session's values are.
    auto clamp = [&](const char* what, float value, float low, float high) {
        if (value >= low && value <= high)
            return value;
        const float clamped = value < low ? low : high;
        Log(outcome, LogLevel::Warning, "Time of day %s %g is out of range; %g is used\n", what, double(value),
            double(clamped));
        return clamped;
    };
    hours = clamp("hours", hours, 0.0f, 24.0f);
    zone = clamp("time zone", zone, -12.0f, 14.0f);
    latitude = clamp("latitude", latitude, -90.0f, 90.0f);
    longitude = clamp("longitude", longitude, -180.0f, 180.0f);
    Corvane::Date date;
    date.Set(day, hours, 0.0f, 0.0f, zone);
    outcome.events.push_back(std::make_unique<EventPhysicalSkySetDate>(date));
    outcome.events.push_back(std::make_unique<EventPhysicalSkySetLocation>(latitude, longitude));
    return outcome;
}

ParseOutcome ParseSunDirection(const void* payload, uint32_t length)
{
    TokenReader reader(payload, length);
    Corvane::Vector3f direction = ReadVector(reader);
    if (reader.Refused())
        return RefuseNumbers(15, reader);
    ParseOutcome outcome;
    // A direction of no length puts the sun nowhere: the sky and every light of it went black. The
    // sun keeps its direction instead.
    const double x = direction.x, y = direction.y, z = direction.z;
    const double norm = std::sqrt(x * x + y * y + z * z);
    if (norm == 0.0) {
        Log(outcome, LogLevel::Warning, "Sun direction (%g, %g, %g) has no length; the sun keeps its direction\n", x,
            y, z);
        return outcome;
    }
    // The sky squares the components in float: past about 1e19 (or below 1e-19) that overflows (or
    // vanishes) and the sun stood elsewhere. Such a direction goes as its unit vector; any other
    // as it came.
    const float squared = direction.x * direction.x + direction.y * direction.y + direction.z * direction.z;
    if (!std::isfinite(squared) || squared < std::numeric_limits<float>::min())
        direction = Corvane::Vector3f{float(x / norm), float(y / norm), float(z / norm)};
    outcome.events.push_back(std::make_unique<EventPhysicalSkySetSunDirection>(direction));
    return outcome;
}

ParseOutcome ParseFog(const void* payload, uint32_t length)
{
    TokenReader reader(payload, length);
    bool on = false;
    float first = 0.0f, second = 0.0f;
    Corvane::Vector3f colour;
    reader.Read(on) && reader.Read(first) && reader.Read(second) && reader.Read(colour.x) && reader.Read(colour.y) &&
        reader.Read(colour.z);
    if (reader.Refused())
        return RefuseNumbers(16, reader);
    ParseOutcome outcome;
    outcome.events.push_back(std::make_unique<EventFog>(on ? 1 : 0, first, second, colour));
    return outcome;
}

ParseOutcome ParseDefaultMaterial(const void* payload, uint32_t length)
{
    uint32_t words[2] = {};
    if (!payload || !RA::ReadWords(payload, length, words, 2))
        return RefuseLength(17, length, "8");
    ParseOutcome outcome;
    outcome.events.push_back(std::make_unique<EventUpdateDefaultMaterial>(
        Corvane::Vector3f{Scaled(words[0], 0), Scaled(words[0], 1), Scaled(words[0], 2)},
        Corvane::Vector3f{Scaled(words[1], 0), Scaled(words[1], 1), Scaled(words[1], 2)}));
    return outcome;
}

ParseOutcome ParseRemoval(uint32_t type, const void* payload, uint32_t length)
{
    uint32_t id = 0;
    if (!payload || !RA::ReadWords(payload, length, &id, 1))
        return RefuseLength(type, length, "4");
    ParseOutcome outcome;
    if (type == 19)
        outcome.events.push_back(std::make_unique<EventRemovePrimitive>(int32_t(id)));
    else if (type == 20)
        outcome.events.push_back(std::make_unique<EventRemovePrimitiveInstance>(int32_t(id)));
    else if (type == 21)
        outcome.events.push_back(std::make_unique<EventRemoveMaterial>(int32_t(id)));
    else
        return Refuse({}, "Message %u is not a removal\n", type);
    return outcome;
}

ParseOutcome ParseSectionPlane(const void* payload, uint32_t length)
{
    TokenReader reader(payload, length);
    int32_t on = 0;
    float a = 0.0f, b = 0.0f, c = 0.0f;
    double d = 0.0;
    reader.Read(on) && reader.Read(a) && reader.Read(b) && reader.Read(c) && reader.ReadPosition(d);
    if (reader.Refused())
        return RefuseNumbers(26, reader);
    ParseOutcome outcome;
    outcome.events.push_back(
        std::make_unique<EventUpdateSectionPlane>(on != 0, Corvane::Vector4f{a, b, c, static_cast<float>(-d)}, -d));
    return outcome;
}

}

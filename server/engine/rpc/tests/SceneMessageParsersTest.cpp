/*
 * Feeds hand-built payloads to Parse and checks its outcome: whether the message is accepted, the
 * events in their order, the session settings and the log lines of each level. Payloads come from
 * the RemoteAPI writers or from plain text, and a wrong one is mostly made by changing a few bytes
 * of a good one, so that one fault is tested at a time. Message types are plain numbers: 4, 5 and
 * 6 bring a new material, mesh and instance, and 8, 9 and 10 update them. Two outcomes are kept
 * apart throughout: a refused message leaves no event and logs an error, while an accepted one may
 * replace or drop a single value with a warning.
 */
#include "server/engine/rpc/SceneMessageParsers.h"
#include "server/engine/rpc/tests/RpcPluginFakes.h"
#include "server/shared/RemoteMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

using namespace SceneMessages;
using RpcTesting::Describe;
namespace RA = Corvane::RemoteAPI;

namespace {

// Gives one line per event in the order Parse produced them. Comparing the whole vector thus
// catches a missing, an additional or a misplaced event as well as a wrong field.
std::vector<std::string> Events(const ParseOutcome& outcome)
{
    std::vector<std::string> lines;
    for (const auto& event : outcome.events)
        lines.push_back(Describe(event.get()));
    return lines;
}

// Filters by level and keeps the order, so a test can require the exact warnings or errors without
// listing the debug lines beside them.
std::vector<std::string> Lines(const ParseOutcome& outcome, LogLevel level)
{
    std::vector<std::string> lines;
    for (const LogLine& line : outcome.log)
        if (line.level == level)
            lines.push_back(line.text);
    return lines;
}

// Sends the text with a closing zero that counts towards the message's length. With withZero false
// the payload is exactly the characters, which the scene test needs because its first log line
// states the length.
ParseOutcome ParseText(uint32_t type, const std::string& text, bool withZero = true)
{
    std::vector<char> bytes(text.begin(), text.end());
    if (withZero)
        bytes.push_back(0);
    return Parse(type, bytes.data(), uint32_t(bytes.size()), {});
}

// The default context has no texture folder. Tests that expect a texture path to be kept pass a
// context of their own.
ParseOutcome ParseBytes(uint32_t type, const RA::Payload& payload, const ParseContext& context = {})
{
    return Parse(type, payload.data(), uint32_t(payload.size()), context);
}

// Builds a face whose position values tell where they came from: point p holds p*10, p*10+1 and
// p*10+2, so point 1 is (10,11,12). The numbering starts again in each face. Normals and both
// texture coordinate streams hold different constants, so that a mix-up of streams shows.
RA::MeshFaceData Face(int32_t front, int32_t back, uint32_t flags, uint32_t points, std::vector<uint32_t> indices)
{
    RA::MeshFaceData face;
    face.frontMaterial = front;
    face.backMaterial = back;
    face.flags = flags;
    for (uint32_t p = 0; p < points; ++p) {
        for (int k = 0; k < 3; ++k) {
            face.positions.push_back(float(p * 10 + k));
            face.normals.push_back(0.5f);
            face.frontUV.push_back(0.25f);
            face.backUV.push_back(0.75f);
        }
    }
    face.indices = std::move(indices);
    return face;
}

// Overwrites four bytes in place, lowest byte first: 0x15555556 is stored as 56 55 55 15. The
// length stays the same, and the caller has to make sure that at + 4 lies within the payload, for
// nothing is checked here.
void PutU32(RA::Payload& payload, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        payload[at + size_t(k)] = uint8_t(value >> (8 * k));
}

// The material that the tests vary. It has no texture path, so what is written has the shortest
// length that Parse accepts.
RA::MaterialPayload Material()
{
    RA::MaterialPayload m;
    m.id = 7;
    m.name = "Brick";
    m.color = 0x000080FF; // red 255, green 128, blue 0
    // With red in the lowest byte this is pure blue. It appears in the expected lines as the
    // second colour, (0,0,1,0).
    m.textureColor = 0x00FF0000;
    m.textureScaleU = 2.0f;
    m.textureScaleV = 3.0f;
    return m;
}

}

// Faces with the same front material, back material and flags go into one partition, and
// partitions stand in the order in which their triple first appears. Each face's indices count
// from its own first point, so they are raised by the number of points in the faces before it.
TEST(SceneMessageParsers, MeshPartitionsByFirstAppearanceWithRebasedIndices)
{
    struct Case
    {
        const char* what;
        std::vector<RA::MeshFaceData> faces;
        std::string expected;
    };
    // In the A B A case the faces have 3, 4 and 3 points, so their indices are raised by 0, 3 and
    // 7. The third face's 0 1 2 becomes 7 8 9 and joins partition 0 behind 2 1 0, while the second
    // face's 0 1 2 0 2 3 becomes 3 4 5 3 5 6 in partition 1.
    const Case cases[] = {
        {"two faces of one triple share a partition, the second raised by the first's points",
         {Face(1, 2, 3, 3, {0, 1, 2}), Face(1, 2, 3, 3, {0, 1, 2})},
         "EventNewPrimitiveMesh 9 points 6 partitions 1 [1/2/3: 0 1 2 3 4 5]"},
        {"triples A B A give partition 0 = faces 1 and 3, partition 1 = face 2",
         {Face(1, 1, 0, 3, {2, 1, 0}), Face(2, 2, 0, 4, {0, 1, 2, 0, 2, 3}), Face(1, 1, 0, 3, {0, 1, 2})},
         "EventNewPrimitiveMesh 9 points 10 partitions 2 [1/1/0: 2 1 0 7 8 9] [2/2/0: 3 4 5 3 5 6]"},
        {"flags alone part faces", {Face(1, 1, 1, 3, {0, 1, 2}), Face(1, 1, 2, 3, {0, 1, 2})},
         "EventNewPrimitiveMesh 9 points 6 partitions 2 [1/1/1: 0 1 2] [1/1/2: 3 4 5]"},
        {"no faces", {}, "EventNewPrimitiveMesh 9 points 0 partitions 0"},
        {"a face without triangles still opens its partition", {Face(4, 5, 0, 2, {})},
         "EventNewPrimitiveMesh 9 points 2 partitions 1 [4/5/0:]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RA::Payload payload = RA::WriteMesh(9, c.faces);
        const ParseOutcome outcome = ParseBytes(5, payload);
        ASSERT_TRUE(outcome.accepted);
        EXPECT_EQ(Events(outcome), std::vector<std::string>{c.expected});
        // The debug line counts faces, not partitions: two faces that share one partition are
        // still logged as 2 faces.
        EXPECT_EQ(Lines(outcome, LogLevel::Debug),
                  std::vector<std::string>{"New primitive id: 9 (" + std::to_string(c.faces.size()) + " faces)\n"});
    }
}

TEST(SceneMessageParsers, MeshStreamsAreCopiedAndUpdatesPostTheirOwnEvent)
{
    const RA::Payload payload = RA::WriteMesh(4, {Face(1, 1, 0, 2, {}), Face(1, 1, 0, 1, {})});
    const ParseOutcome outcome = ParseBytes(9, payload);
    // An ASSERT, because events[0] is read next and an empty list must end the test here.
    ASSERT_EQ(outcome.events.size(), 1u);
    const auto* event = dynamic_cast<const EventUpdatePrimitiveMesh*>(outcome.events[0].get());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(Lines(outcome, LogLevel::Debug), std::vector<std::string>{"Updated primitive id: 4 (2 faces)\n"});
    const HostMesh& mesh = event->mesh;
    ASSERT_EQ(mesh.positionCount, 3);
    EXPECT_EQ(mesh.normalCount, 3);
    EXPECT_EQ(mesh.uvCount, 3);
    // The second face's first point follows the first face's two.
    EXPECT_EQ(RpcTesting::V(mesh.positions[1]), "(10,11,12)");
    // Face starts its numbering again, so (0,1,2) at place 2 is the second face's first point,
    // behind the two of the first face.
    EXPECT_EQ(RpcTesting::V(mesh.positions[2]), "(0,1,2)");
    EXPECT_EQ(RpcTesting::V(mesh.normals[2]), "(0.5,0.5,0.5)");
    EXPECT_EQ(RpcTesting::V(mesh.frontUVs[0]), "(0.25,0.25,0.25)");
    EXPECT_EQ(RpcTesting::V(mesh.backUVs[2]), "(0.75,0.75,0.75)");
}

// A mesh large enough for the copy to go in many slices on several threads: every value and every
// rebased index lands where one front-to-back copy puts it, and the partitions keep their faces in
// order although their faces alternate in runs.
TEST(SceneMessageParsers, ALargeMeshCopiesEveryValueAndIndexToItsPlace)
{
    constexpr uint32_t kFaces = 40000; // 160,000 points, 80,000 triangles
    std::vector<RA::MeshFaceData> faces(kFaces);
    for (uint32_t f = 0; f < kFaces; ++f) {
        RA::MeshFaceData& face = faces[f];
        // Faces change material in runs of three: 0 to 2 use material 5, 3 to 5 use 7, 6 to 8 use
        // 5 again. A partition therefore gathers indices from many separate places of the payload.
        const bool second = (f / 3) % 2 == 1;
        face.frontMaterial = second ? 7 : 5;
        face.backMaterial = 6;
        face.flags = 3;
        for (uint32_t p = 0; p < 4; ++p) {
            // Each point carries its own place in the mesh as a number. The largest is 159,999,
            // and a float holds it, its half and the quarter added to it exactly, so the checks
            // below can compare without a tolerance.
            const float base = float(f * 4 + p);
            face.positions.insert(face.positions.end(), {base, base + 0.25f, -base});
            face.normals.insert(face.normals.end(), {0.0f, 1.0f, base});
            face.frontUV.insert(face.frontUV.end(), {base * 0.5f, 1.0f, 1.0f});
            face.backUV.insert(face.backUV.end(), {2.0f, base, 1.0f});
        }
        // Odd and even faces list their corners in a different order, so indices swapped between
        // neighbouring faces do not pass unnoticed.
        face.indices = f % 2 ? std::vector<uint32_t>{0, 1, 2, 0, 2, 3} : std::vector<uint32_t>{3, 2, 1, 3, 1, 0};
    }
    const RA::Payload payload = RA::WriteMesh(11, faces);
    const ParseOutcome outcome = ParseBytes(5, payload);
    ASSERT_EQ(outcome.events.size(), 1u);
    // A cast to a reference throws if the event has another type, so no null check is needed here.
    const HostMesh& mesh = dynamic_cast<const EventNewPrimitiveMesh&>(*outcome.events[0]).mesh;
    ASSERT_EQ(mesh.positionCount, int32_t(kFaces * 4));
    ASSERT_EQ(mesh.partitionCount, 2);
    // The reference result, built by one plain loop over the faces. Face 3 is the first of the
    // second run; its 0 1 2 0 2 3 becomes 12 13 14 12 14 15 and opens partition 1.
    std::vector<int32_t> expected[2];
    for (uint32_t f = 0; f < kFaces; ++f)
        for (uint32_t i : faces[f].indices)
            expected[(f / 3) % 2].push_back(int32_t(f * 4 + i));
    for (int p = 0; p < 2; ++p) {
        const HostMeshPartition& partition = mesh.partitions[p];
        EXPECT_EQ(partition.frontMaterialId, p ? 7 : 5);
        // Has to come before the comparison below, which reads as many expected values as the
        // partition has indices and would run past the end of a shorter list.
        ASSERT_EQ(partition.indexCount, int32_t(expected[p].size()));
        EXPECT_TRUE(std::equal(partition.indices, partition.indices + partition.indexCount, expected[p].begin()))
            << "partition " << p;
    }
    // Misplaced points are counted and checked once, so a broken copy gives a single failure with
    // a number and not up to 160,000 messages.
    int wrong = 0;
    for (int32_t i = 0; i < mesh.positionCount; ++i) {
        const float base = float(i);
        const Corvane::Vector3f& position = mesh.positions[i];
        const Corvane::Vector3f& normal = mesh.normals[i];
        const Corvane::Vector3f& front = mesh.frontUVs[i];
        const Corvane::Vector3f& back = mesh.backUVs[i];
        wrong += position.x != base || position.y != base + 0.25f || position.z != -base || normal.z != base ||
                 front.x != base * 0.5f || back.y != base || back.x != 2.0f;
    }
    EXPECT_EQ(wrong, 0);
}

// Each case damages one thing in a good mesh. The offsets used follow the payload's layout: a
// 16-byte header with the face count at byte 4 and the point count at byte 8, then 24 bytes per
// face with its point count at 12 and its triangle count at 16. The indices of all faces stand at
// the end.
TEST(SceneMessageParsers, MeshRefusals)
{
    const RA::Payload good = RA::WriteMesh(3, {Face(1, 1, 0, 3, {0, 1, 2}), Face(2, 2, 0, 3, {0, 1, 2})});
    // Without this check the cases below could be refused for a fault in the common payload and
    // prove nothing about their own change.
    ASSERT_TRUE(ParseBytes(5, good).accepted);
    struct Case
    {
        const char* what;
        RA::Payload payload;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"header only, one byte short", RA::Payload(15, 0)});
    cases.push_back({"one byte short", RA::Payload(good.begin(), good.end() - 1)});
    RA::Payload longer = good;
    longer.push_back(0);
    cases.push_back({"one byte long", longer});
    // 12 * 0x15555556 = 0x100000008, which a 32-bit product wraps to 8 more bytes than one triangle.
    RA::Payload wraps = good;
    PutU32(wraps, 16 + 16, 0x15555556u);
    cases.push_back({"a triangle count whose 32-bit product wraps", wraps});
    RA::Payload hugeFaces = good;
    // 4,294,967,295 faces of 24 bytes each are far more than the payload holds.
    PutU32(hugeFaces, 4, 0xFFFFFFFFu);
    cases.push_back({"a huge face count", hugeFaces});
    RA::Payload pointsOff = good;
    // The two faces have 3 points each, 6 together, against the 5 now in the header.
    PutU32(pointsOff, 8, 5);
    cases.push_back({"the faces' point counts do not add up to the header's", pointsOff});
    RA::Payload shifted = good;
    // The first face now claims 4 points and the second 2. The sum is still 6 and the length still
    // fits, but the second face's index 2 is no longer below its own point count.
    PutU32(shifted, 16 + 12, 4);
    PutU32(shifted, 16 + 24 + 12, 2);
    cases.push_back({"counts add up but the faces' points shift", shifted});
    RA::Payload index = good;
    // The two triangles have six indices of 4 bytes, which are the last 24 bytes of the payload.
    const size_t indices = good.size() - 24;
    PutU32(index, indices + 4, 3);
    cases.push_back({"an index equal to its face's point count", index});
    RA::Payload secondFace = good;
    // The last index becomes 3. That is below the mesh's 6 points but not below the 3 of its own
    // face, so a check against the mesh's total alone would let it through.
    PutU32(secondFace, good.size() - 4, 3);
    cases.push_back({"an index of the second face at its own point count, inside the mesh's points", secondFace});
    RA::Payload hugeIndex = good;
    PutU32(hugeIndex, indices, 0xFFFFFFFFu);
    cases.push_back({"an index that would wrap when rebased", hugeIndex});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New and updated meshes have to pass the same checks, so each broken payload is sent as
        // both.
        for (uint32_t type : {5u, 9u}) {
            const ParseOutcome outcome = ParseBytes(type, c.payload);
            EXPECT_FALSE(outcome.accepted);
            EXPECT_TRUE(outcome.events.empty());
            ASSERT_EQ(Lines(outcome, LogLevel::Error).size(), 1u);
            // Only the start of the line is compared, since the reason after it differs from case
            // to case.
            EXPECT_NE(Lines(outcome, LogLevel::Error)[0].find("Message " + std::to_string(type) + " refused"),
                      std::string::npos);
        }
    }
}

TEST(SceneMessageParsers, MaterialColoursAlphaAndKinds)
{
    // Colour bytes become linear values through a power of 2.2: 128 / 255 is about 0.502, and
    // 0.502 to the power of 2.2 is about 0.2195. The check against the plain number keeps the
    // expected value from resting on this formula alone. Bytes 0 and 255 stay 0 and 1.
    const float green = std::pow(128.0f / 255.0f, 2.2f);
    EXPECT_NEAR(green, 0.2195f, 1e-4f);
    const std::string g = RpcTesting::F(green);
    struct Case
    {
        const char* what;
        uint32_t type;
        uint32_t alpha, useAlpha, materialType, source;
        std::string expected, debug;
    };
    // Alpha counts only if use-alpha is set, and then as a plain share without the power curve: 10
    // becomes 10 / 255, about 0.039. Otherwise the material is opaque with alpha 1. The kind is
    // carried over from the material type, even where the debug line calls the material a colour
    // material.
    const Case cases[] = {
        {"opaque: alpha 10 is not used", 4, 10, 0, 0, 0,
         "EventNewMaterial 7 'Brick' kind 0 (1," + g + ",0,1) '' (0,0,1,0) 2 3", "New color material: Brick\n"},
        {"use-alpha 1 applies alpha 10", 4, 10, 1, 0, 0,
         "EventNewMaterial 7 'Brick' kind 0 (1," + g + ",0," + RpcTesting::F(10.0f / 255.0f) +
             ") '' (0,0,1,0) 2 3",
         "New color material: Brick\n"},
        {"update of a colourised texture", 8, 255, 0, 2, 0,
         "EventUpdateMaterial 7 'Brick' kind 2 (1," + g + ",0,1) '' (0,0,1,0) 2 3", "Update color material: Brick\n"},
        {"an unknown texture source is a colour material", 4, 255, 0, 1, 3,
         "EventNewMaterial 7 'Brick' kind 1 (1," + g + ",0,1) '' (0,0,1,0) 2 3", "New color material: Brick\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RA::MaterialPayload m = Material();
        m.alpha = c.alpha;
        m.useAlpha = c.useAlpha;
        m.materialType = c.materialType;
        RA::Payload payload = m.Write();
        // Byte 20 holds the texture source. It is changed in the written bytes, so the value
        // arrives in the message exactly as the case gives it.
        PutU32(payload, 20, c.source);
        const ParseOutcome outcome = ParseBytes(c.type, payload);
        ASSERT_TRUE(outcome.accepted);
        EXPECT_EQ(Events(outcome), std::vector<std::string>{c.expected});
        EXPECT_EQ(Lines(outcome, LogLevel::Debug), std::vector<std::string>{c.debug});
    }
}

// A material of type 3 or with texture source 2 is refused with a message of its own. Source 3, in
// contrast, is taken as a colour material in the test above, so the parser must not treat each
// source it does not know alike.
TEST(SceneMessageParsers, MaterialRefusals)
{
    RA::MaterialPayload typeThree = Material();
    typeThree.materialType = 3;
    RA::Payload sourceTwo = Material().Write();
    PutU32(sourceTwo, 20, 2);
    // With an empty texture path the payload has the minimum of 304 bytes, so one byte less gives
    // the 303 in the expected error. The length is a minimum and not a fixed size because the path
    // makes a message longer.
    const RA::Payload good = Material().Write();
    struct Case
    {
        const char* what;
        RA::Payload payload;
        std::string error;
    };
    const Case cases[] = {
        {"type 3", typeThree.Write(), "Material Type not yet supported! 3\n"},
        {"texture source 2", sourceTwo, "Texture Data not yet supported! Brick\n"},
        {"one byte short", RA::Payload(good.begin(), good.end() - 1), "Message 4 refused: 303 bytes, at least 304 expected\n"},
        {"empty", {}, "Message 4 refused: 0 bytes, at least 304 expected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseOutcome outcome = ParseBytes(4, c.payload);
        EXPECT_FALSE(outcome.accepted);
        EXPECT_TRUE(outcome.events.empty());
        EXPECT_EQ(Lines(outcome, LogLevel::Error), std::vector<std::string>{c.error});
    }
}

// Sets up a real directory tree for each test, because whether a path stays inside the texture
// folder depends on links and on which files exist. Two directories stand side by side: "folder",
// which the context names, and "elsewhere", which has to stay out of reach.
class MaterialTextures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files. A tree left over from an earlier process with the same id is removed
        // first.
        root = std::filesystem::temp_directory_path() / ("rpc-textures-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "folder");
        std::filesystem::create_directories(root / "elsewhere");
        std::ofstream(root / "folder" / "brick.png") << "png";
        std::ofstream(root / "elsewhere" / "secret.png") << "secret";
        // Both links have names inside the folder but lead out of it. A comparison of the path's
        // text would accept them; only resolving the path shows where they end.
        std::filesystem::create_symlink(root / "elsewhere" / "secret.png", root / "folder" / "link.png");
        std::filesystem::create_directory_symlink(root / "elsewhere", root / "folder" / "linkdir");
        context.textureFolder = (root / "folder").string();
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the links do no harm
    // here.
    void TearDown() override { std::filesystem::remove_all(root); }

    // Sends a new material of type 1 with texture source 1, which makes the parser look at the
    // path. Without terminated, the payload loses its last byte, the zero that closes the path.
    ParseOutcome WithPath(const std::string& path, bool terminated = true)
    {
        RA::MaterialPayload m = Material();
        m.materialType = 1;
        m.textureSource = 1;
        m.texturePath = path;
        RA::Payload payload = m.Write();
        if (!terminated)
            payload.pop_back();
        return ParseBytes(4, payload, context);
    }

    std::filesystem::path root;
    ParseContext context;
};

TEST_F(MaterialTextures, OnlyFilesInsideTheFolderKeepTheirPath)
{
    const std::string folder = context.textureFolder;
    // The temporary directory may itself lie behind a link. The event carries the resolved path,
    // so the expected one has to be resolved in the same way.
    const std::string real = std::filesystem::canonical(root / "folder").string();
    const std::string inside = real + "/brick.png";
    struct Case
    {
        const char* what;
        std::string path;
        std::string kept; // the path the event carries; empty: refused with a Warning
    };
    // A file that exists is judged by its resolved path, however it was written. One that does not
    // exist is kept here only if the path is the resolved folder followed directly by a file name,
    // as for the spent texture. Given relative to the folder, through .. or in a sub-folder, a
    // missing file is refused.
    const Case cases[] = {
        {"a file in the folder", folder + "/brick.png", inside},
        {"relative to the folder", "brick.png", inside},
        {"through .. and back in", folder + "/../folder/brick.png", inside},
        // What the server read and deleted: the host sends the material again.
        {"a spent texture", real + "/spent.png", real + "/spent.png"},
        {".. out of the folder", folder + "/../elsewhere/secret.png", ""},
        {"relative .. out of the folder", "../elsewhere/secret.png", ""},
        {"a link in the folder to a file outside", folder + "/link.png", ""},
        {"through a linked folder", folder + "/linkdir/secret.png", ""},
        {"a file outside", (root / "elsewhere" / "secret.png").string(), ""},
        {"a system file", "/etc/passwd", ""},
        {"a missing file outside", (root / "elsewhere" / "missing.png").string(), ""},
        {"a missing file relative to the folder", "missing.png", ""},
        {"a missing file through ..", real + "/../folder/missing.png", ""},
        {"a missing file in a missing sub-folder", real + "/sub/missing.png", ""},
        {"the folder itself", folder, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseOutcome outcome = WithPath(c.path);
        // A refused path does not refuse the material: the event still arrives with kind 1 and an
        // empty texture path, and a warning tells why.
        ASSERT_TRUE(outcome.accepted);
        ASSERT_EQ(outcome.events.size(), 1u);
        const auto* event = dynamic_cast<const EventNewMaterial*>(outcome.events[0].get());
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->material.texturePath, c.kept);
        EXPECT_EQ(event->material.kind, 1);
        // The debug line names the path as the client wrote it, not the resolved one, and is
        // logged whether or not the texture is used.
        EXPECT_EQ(Lines(outcome, LogLevel::Debug),
                  std::vector<std::string>{"New texture material: Brick (" + c.path + ")\n"});
        if (!c.kept.empty())
            EXPECT_TRUE(Lines(outcome, LogLevel::Warning).empty());
        else
            EXPECT_EQ(Lines(outcome, LogLevel::Warning),
                      std::vector<std::string>{"Texture " + c.path +
                                               " of material Brick is not in the texture folder; it is not used\n"});
    }
}

TEST_F(MaterialTextures, APathEndingWithThePayloadAndAMissingFolder)
{
    // The path ends where the payload ends. It must be read in full, since a lost last character
    // would leave no "brick.png" to find, and without reading on past the end.
    const ParseOutcome unterminated = WithPath(context.textureFolder + "/brick.png", false);
    ASSERT_EQ(unterminated.events.size(), 1u);
    EXPECT_NE(Describe(unterminated.events[0].get()).find("brick.png"), std::string::npos);

    // With no texture folder nothing can lie inside it, so even a file that exists is dropped with
    // one warning.
    context.textureFolder.clear();
    const ParseOutcome noFolder = WithPath((root / "folder" / "brick.png").string());
    ASSERT_EQ(noFolder.events.size(), 1u);
    EXPECT_EQ(dynamic_cast<const EventNewMaterial*>(noFolder.events[0].get())->material.texturePath, "");
    EXPECT_EQ(Lines(noFolder, LogLevel::Warning).size(), 1u);
}

// A client's path of 70,000 characters is no line to read whole: each line that names it is cut,
// says so, and still ends with its line break, so that the next line starts on its own.
TEST_F(MaterialTextures, ALineWithAVeryLongPathIsCutAndEndsWithItsLineBreak)
{
    const std::string path = context.textureFolder + "/" + std::string(70000, 'a') + ".png";
    const ParseOutcome outcome = WithPath(path);
    ASSERT_TRUE(outcome.accepted);
    // The lines are read by their place below, first the material's line and then the warning, so
    // the count is settled first.
    ASSERT_EQ(outcome.log.size(), 2u) << "the material's line and the warning that the texture is not used";
    for (const LogLine& line : outcome.log) {
        SCOPED_TRACE(line.text.substr(0, 40));
        ASSERT_FALSE(line.text.empty());
        EXPECT_EQ(line.text.back(), '\n');
        EXPECT_EQ(std::count(line.text.begin(), line.text.end(), '\n'), 1);
        // The 64 characters on top of the limit leave room for the note that the line was cut.
        EXPECT_LE(line.text.size(), kLongestLogLine + 64);
        EXPECT_NE(line.text.find(" ... (cut; the line has "), std::string::npos);
    }
    // rfind from position 0 can match only at the very start, so a result of 0 means that the line
    // begins with this text.
    EXPECT_EQ(outcome.log[0].text.rfind("New texture material: Brick (" + context.textureFolder + "/aaa", 0), 0u);
    // The note states the length of the uncut line. "New texture material: Brick (" has 29
    // characters and the closing bracket with the line break 2, which makes the path's length plus
    // 31.
    EXPECT_NE(outcome.log[0].text.find("(cut; the line has " + std::to_string(path.size() + 31) + " characters)\n"),
              std::string::npos);
    EXPECT_EQ(outcome.log[1].text.rfind("Texture " + context.textureFolder + "/aaa", 0), 0u);
}

TEST(SceneMessageParsers, InstanceFields)
{
    RA::InstancePayload in;
    in.id = 11;
    in.meshId = 12;
    in.materialId = 13;
    in.flags = 5;
    in.layerColor = 0x00FF00FF; // red and blue; byte 3 unread
    // The top byte is set to show that it has no effect: the expected colour is still (1,0,1).
    in.layerColor |= 0x7F000000;
    for (size_t k = 0; k < 16; ++k)
        in.matrix[k] = float(k);
    // Each element holds its own place, so a transposed matrix would print as 0 4 8 12 and so on
    // and fail.
    const std::string matrix = " m 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";
    EXPECT_EQ(Events(ParseBytes(6, in.Write())),
              std::vector<std::string>{"EventNewPrimitiveInstance 11 mesh 12 material 13 flags 5 (1,0,1)" + matrix});
    EXPECT_EQ(Events(ParseBytes(10, in.Write())),
              std::vector<std::string>{"EventUpdatePrimitiveInstance 11 mesh 12 material 13 flags 5 (1,0,1)" + matrix});
}

// A new instance or an update whose transform holds a number that is not finite: no pass of the
// scene would finish while it is there, so the message is refused with one line naming it.
TEST(SceneMessageParsers, InstanceWithATransformNotFiniteIsRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The first element, the first of the last row and the very last one are tried, with NaN and
    // both infinities. A check that looks at only part of the matrix or at only one kind of value
    // would let one of them through.
    for (const auto& [index, value] : {std::pair{0, nan}, std::pair{12, inf}, std::pair{15, -inf}}) {
        for (uint32_t type : {6u, 10u}) {
            SCOPED_TRACE(std::to_string(type) + " at " + std::to_string(index));
            RA::InstancePayload in;
            in.id = 31;
            in.meshId = 1;
            // An identity matrix, so that the one element replaced below is the sole reason for
            // the refusal.
            in.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            in.matrix[size_t(index)] = value;
            const ParseOutcome outcome = ParseBytes(type, in.Write());
            EXPECT_FALSE(outcome.accepted);
            EXPECT_TRUE(outcome.events.empty());
            EXPECT_EQ(Lines(outcome, LogLevel::Error),
                      std::vector<std::string>{"Message " + std::to_string(type) +
                                               " refused: instance 31 has a transform with a number that is not finite\n"});
        }
    }
    // Singular, mirrored or of a huge scale, a transform is finite: the tracer takes or leaves it.
    RA::InstancePayload in;
    in.id = 31;
    in.matrix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(ParseBytes(6, in.Write()).accepted);
    // 1e30 is well below a float's limit of about 3.4e38, so the elements are finite. Their
    // products would not be, which is why the check must look at the elements themselves and not
    // at something computed from them.
    in.matrix = {1e30f, 0, 0, 0, 0, -1e30f, 0, 0, 0, 0, 1e30f, 0, 0, 0, 0, 1};
    EXPECT_TRUE(ParseBytes(6, in.Write()).accepted);
}

// Text messages are read number by number with any white space between them. A text that ends
// early or holds a word that is no number leaves the remaining fields at their starting values and
// is still accepted.
TEST(SceneMessageParsers, TextMessages)
{
    struct Case
    {
        const char* what;
        uint32_t type;
        std::string text;
        std::vector<std::string> expected;
    };
    // A camera text gives eye, target and up, then the projection, 0 for perspective or 1 for
    // orthographic. In perspective, 35 24 36 reaches the format event as 35 36 24, and the field
    // of view and the image plane follow. A field of view outside 0 to pi drops its own event and
    // no other. A section plane gives a switch, a normal and a distance, whose sign is turned: 5
    // becomes -5, and the empty text's 0 prints as -0.
    const Case cases[] = {
        {"perspective camera", 11, "1 2 3  4 5 6  0 0 1  0 35 24 36 0.7 0.1 0.2 2",
         {"EventUpdateCameraPosAndOrientation (4,5,6) (0,0,1) (1,2,3)", "EventUpdateCameraFOV 0.7 0",
          "EventUpdateCameraFormat 1 35 36 24 0", "EventUpdateCameraImagePlane 0.1 0.2 2"}},
        {"orthographic camera keeps field of view 0 and the plane (0, 0) scale 1", 11, "1 2 3 4 5 6 0 0 1 1 35 80",
         {"EventUpdateCameraPosAndOrientation (4,5,6) (0,0,1) (1,2,3)", "EventUpdateCameraFOV 0 0",
          "EventUpdateCameraFormat 0 35 0 0 80", "EventUpdateCameraImagePlane 0 0 1"}},
        {"camera text cut short keeps the starting values, but a field of view 0 is none", 11, "1 2 3 4 x",
         {"EventUpdateCameraPosAndOrientation (4,0,0) (0,0,0) (1,2,3)", "EventUpdateCameraFormat 1 0 0 0 0",
          "EventUpdateCameraImagePlane 0 0 1"}},
        // Degrees where radians belong: the rest of the view still arrives.
        {"a field of view of 35 (degrees) is none", 11, "1 2 3  4 5 6  0 0 1  0 35 24 36 35 0 0 1",
         {"EventUpdateCameraPosAndOrientation (4,5,6) (0,0,1) (1,2,3)", "EventUpdateCameraFormat 1 35 36 24 0",
          "EventUpdateCameraImagePlane 0 0 1"}},
        {"a negative field of view is none", 11, "1 2 3  4 5 6  0 0 1  0 35 24 36 -0.5 0 0 1",
         {"EventUpdateCameraPosAndOrientation (4,5,6) (0,0,1) (1,2,3)", "EventUpdateCameraFormat 1 35 36 24 0",
          "EventUpdateCameraImagePlane 0 0 1"}},
        {"a field of view just under pi", 11, "1 2 3  4 5 6  0 0 1  0 35 24 36 3.14 0 0 1",
         {"EventUpdateCameraPosAndOrientation (4,5,6) (0,0,1) (1,2,3)", "EventUpdateCameraFOV 3.14 0",
          "EventUpdateCameraFormat 1 35 36 24 0", "EventUpdateCameraImagePlane 0 0 1"}},
        {"section plane 1 0 0 1 5", 26, "1 0 0 1 5", {"EventUpdateSectionPlane 1 (0,0,1,-5)"}},
        {"section plane off", 26, "0 1 0 0 2", {"EventUpdateSectionPlane 0 (1,0,0,-2)"}},
        {"empty section plane", 26, "", {"EventUpdateSectionPlane 0 (0,0,0,-0)"}},
        {"sun direction as the extension writes it", 15, "0.5 -1 2 \n", {"EventPhysicalSkySetSunDirection (0.5,-1,2)"}},
        {"fog as the extension writes it", 16, "1 10 100 1 0.501961 0 \n",
         {"EventFog 1 10 100 (1,0.501961,0)"}},
        {"fog with an on token other than 0 or 1", 16, "2 10 100 1 1 1", {"EventFog 0 0 0 (0,0,0)"}},
        {"time of day", 13, "2451545 12.5 1 47.5 8.25",
         {"EventPhysicalSkySetDate", "EventPhysicalSkySetLocation 47.5 8.25"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseOutcome outcome = ParseText(c.type, c.text);
        EXPECT_TRUE(outcome.accepted);
        EXPECT_EQ(Events(outcome), c.expected);
        // Only errors are ruled out. The cases with an unusable field of view do log a warning,
        // which a test of its own checks.
        EXPECT_TRUE(Lines(outcome, LogLevel::Error).empty());
    }
}

// A small model far from the origin: its eye lies a ten-thousandth from its target, closer than a
// float there can tell. Eye and target keep every digit of the text; a number past a float's range
// is still refused (below).
TEST(SceneMessageParsers, AViewFarFromTheOriginKeepsItsEyeApartFromItsTarget)
{
    // Near 100,000 neighbouring floats lie about 0.0078 apart, so an offset of 0.0003 or 0.0001
    // would vanish and eye and target would become the same point. The view has to carry them as
    // doubles.
    const ParseOutcome outcome =
        ParseText(11, "100000.00030000001 -100000.00020000001 100000.0001 100000 -100000 100000 0 0 1 0 35 24 36 0.7 0 0 1");
    ASSERT_TRUE(outcome.accepted);
    ASSERT_FALSE(outcome.events.empty());
    const auto* view = dynamic_cast<const EventUpdateCameraPosAndOrientation*>(outcome.events[0].get());
    ASSERT_NE(view, nullptr);
    // Compared without a tolerance, because the literals here are the same decimals as in the text
    // and give the same doubles.
    EXPECT_EQ(view->eye, HLWorldPoint(100000.00030000001, -100000.00020000001, 100000.0001));
    EXPECT_EQ(view->target, HLWorldPoint(100000, -100000, 100000));
    EXPECT_EQ(view->up, Corvane::Vector3f(0, 0, 1));

    // A section plane there keeps its distance too.
    const ParseOutcome section = ParseText(26, "1 0 0 1 -100000.0003");
    ASSERT_TRUE(section.accepted);
    ASSERT_EQ(section.events.size(), 1u);
    const auto* plane = dynamic_cast<const EventUpdateSectionPlane*>(section.events[0].get());
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->distance, 100000.0003);
    EXPECT_EQ(plane->plane, Corvane::Vector4f(0, 0, 1, 100000.0f));
}

// A sun of no length turned the picture black: the sun keeps its direction, with one line. One of
// components too large (or too small) for the sky's float arithmetic goes as its unit vector.
TEST(SceneMessageParsers, ASunDirectionOfNoLengthIsLoggedAndAHugeOneKeepsItsDirection)
{
    // Minus zero has to count as zero too. The message is accepted in each case, but no event is
    // sent, and so the sky keeps the direction it had.
    for (const char* text : {"0 0 0", "-0 0 -0", "0 0 0 \n"}) {
        SCOPED_TRACE(text);
        const ParseOutcome outcome = ParseText(15, text);
        EXPECT_TRUE(outcome.accepted);
        EXPECT_TRUE(outcome.events.empty());
        ASSERT_EQ(Lines(outcome, LogLevel::Warning).size(), 1u);
        EXPECT_EQ(Lines(outcome, LogLevel::Warning)[0].rfind("Sun direction (", 0), 0u);
        EXPECT_NE(Lines(outcome, LogLevel::Warning)[0].find("has no length; the sun keeps its direction\n"),
                  std::string::npos);
    }
    struct Case
    {
        const char* text;
        std::string expected;
    };
    // The parser steps in where a float's squared length fails. For 3e37 and -4e37 the squares
    // pass the limit of about 3.4e38, and for 3e-30 and 4e-30 they sink to 0, so both go as unit
    // vectors: 3 and 4 against a length of 5 give 0.6 and 0.8. The square of 1e18 is 1e36, which
    // still fits, and that direction is sent unchanged.
    const Case cases[] = {
        {"3e37 0 -4e37", "EventPhysicalSkySetSunDirection (0.6,0,-0.8)"},
        {"0 1e20 0", "EventPhysicalSkySetSunDirection (0,1,0)"},
        {"3e-30 4e-30 0", "EventPhysicalSkySetSunDirection (0.6,0.8,0)"},
        {"1e-45 0 0", "EventPhysicalSkySetSunDirection (1,0,0)"},
        // Any other goes as it came, its length with it.
        {"0.5 -1 2", "EventPhysicalSkySetSunDirection (0.5,-1,2)"},
        {"1e18 0 0", "EventPhysicalSkySetSunDirection (1e+18,0,0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParseOutcome outcome = ParseText(15, c.text);
        EXPECT_TRUE(outcome.accepted);
        EXPECT_EQ(Events(outcome), std::vector<std::string>{c.expected});
        EXPECT_TRUE(Lines(outcome, LogLevel::Warning).empty());
    }
}

TEST(SceneMessageParsers, AFieldOfViewThatIsNoAngleIsLogged)
{
    // Both ends are excluded: 0 is no angle, and 3.1416 lies just above pi, whereas 3.14 is
    // accepted in the test of text messages. The warning repeats the number as it was sent.
    for (const char* fov : {"35", "-0.5", "3.1416", "0"}) {
        SCOPED_TRACE(fov);
        const ParseOutcome outcome = ParseText(11, std::string("1 2 3 4 5 6 0 0 1 0 35 24 36 ") + fov + " 0 0 1");
        EXPECT_TRUE(outcome.accepted);
        EXPECT_EQ(Lines(outcome, LogLevel::Warning),
                  std::vector<std::string>{std::string("Camera field of view ") + fov +
                                           " is not between 0 and pi radians; the camera keeps its field of view\n"});
    }
    // The orthographic lens has no field of view to judge.
    EXPECT_TRUE(Lines(ParseText(11, "1 2 3 4 5 6 0 0 1 1 35 80"), LogLevel::Warning).empty());
}

// The numbers are the Julian day, the hours, the time zone, the latitude and the longitude. Each
// of the last four is held to its own range, and the limits themselves pass without a warning, as
// the first two cases show.
TEST(SceneMessageParsers, TimeOfDayOutOfRangeIsClampedWithAWarning)
{
    struct Case
    {
        const char* text;
        float hours, zone, latitude, longitude;
        std::vector<std::string> warnings;
    };
    // Values are cut off at the limit and not wrapped round: a longitude of 720 becomes 180 and
    // not 0, and 25.5 hours become 24 and not 1.5 on the next day. Two values out of range give
    // two warnings in the order of the fields.
    const Case cases[] = {
        {"2451545 0 -12 -90 -180", 0, -12, -90, -180, {}},
        {"2451545 24 14 90 180", 24, 14, 90, 180, {}},
        {"2451545 25.5 0 0 0", 24, 0, 0, 0, {"Time of day hours 25.5 is out of range; 24 is used\n"}},
        {"2451545 -1 0 0 0", 0, 0, 0, 0, {"Time of day hours -1 is out of range; 0 is used\n"}},
        {"2451545 12 -13 0 0", 12, -12, 0, 0, {"Time of day time zone -13 is out of range; -12 is used\n"}},
        {"2451545 12 15 0 0", 12, 14, 0, 0, {"Time of day time zone 15 is out of range; 14 is used\n"}},
        {"2451545 12 0 91 -181", 12, 0, 90, -180,
         {"Time of day latitude 91 is out of range; 90 is used\n",
          "Time of day longitude -181 is out of range; -180 is used\n"}},
        {"2451545 12 0 -400 720", 12, 0, -90, 180,
         {"Time of day latitude -400 is out of range; -90 is used\n",
          "Time of day longitude 720 is out of range; 180 is used\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParseOutcome outcome = ParseText(13, c.text);
        EXPECT_TRUE(outcome.accepted);
        EXPECT_EQ(Lines(outcome, LogLevel::Warning), c.warnings);
        ASSERT_EQ(outcome.events.size(), 2u);
        const auto* date = dynamic_cast<const EventPhysicalSkySetDate*>(outcome.events[0].get());
        ASSERT_NE(date, nullptr);
        Corvane::Date expected;
        // The expected date is built by the same class from the clamped values, so the exact
        // comparison tests what the parser passed on and not the calendar arithmetic.
        expected.Set(int32_t(2451545), c.hours, 0.0f, 0.0f, c.zone);
        EXPECT_EQ(date->date.GetJulianDate(), expected.GetJulianDate());
        const auto* place = dynamic_cast<const EventPhysicalSkySetLocation*>(outcome.events[1].get());
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(place->latitude, c.latitude);
        EXPECT_EQ(place->longitude, c.longitude);
    }
}

// A number that cannot be held refuses the whole message, unlike a text that merely ends early. No
// event may come out, even if the fields before the bad number were read without trouble.
TEST(SceneMessageParsers, TextRefusals)
{
    struct Case
    {
        const char* what;
        uint32_t type;
        std::string text;
        std::string error;
    };
    // Two reasons are told apart. A real number is called not finite if it is spelt so or is too
    // large: 1e39 exceeds a float's limit of about 3.4e38, and -1e400 even a double's of about
    // 1.8e308. A whole number past the range of an int, such as 99999999999 against 2147483647, is
    // called out of range. An unknown projection has a line of its own.
    const Case cases[] = {
        {"projection 2", 11, "1 2 3 4 5 6 0 0 1 2 35", "Camera projection 2 is not supported\n"},
        {"a camera number beyond float", 11, "1e39 2 3 4 5 6 0 0 1 0 35",
         "Message 11 refused: a number in it is not finite\n"},
        {"a section plane beyond float", 26, "1 0 0 1 -1e400", "Message 26 refused: a number in it is not finite\n"},
        {"a sun direction beyond float", 15, "0 0 1e40", "Message 15 refused: a number in it is not finite\n"},
        {"fog beyond float", 16, "1 1e50 100 1 1 1", "Message 16 refused: a number in it is not finite\n"},
        {"time of day beyond float", 13, "2451545 1e39 0 0 0", "Message 13 refused: a number in it is not finite\n"},
        // Spelt as not finite, anywhere in the message: refused whole, never read up to the word
        // and taken with the fields after it at their starting values.
        {"a camera eye at inf", 11, "inf 2 3 4 5 6 0 0 1 0 35 24 36 0.6 0 0 1",
         "Message 11 refused: a number in it is not finite\n"},
        {"a camera target at -Infinity", 11, "1 2 3 -Infinity 5 6 0 0 1 0 35 24 36 0.6 0 0 1",
         "Message 11 refused: a number in it is not finite\n"},
        {"a camera up of NaN", 11, "1 2 3 4 5 6 0 NaN 1 0 35 24 36 0.6 0 0 1",
         "Message 11 refused: a number in it is not finite\n"},
        {"a camera field of view of +INF", 11, "1 2 3 4 5 6 0 0 1 0 35 24 36 +INF 0 0 1",
         "Message 11 refused: a number in it is not finite\n"},
        {"a camera plane offset of nan(0x1)", 11, "1 2 3 4 5 6 0 0 1 0 35 24 36 0.6 nan(0x1) 0 1",
         "Message 11 refused: a number in it is not finite\n"},
        {"an orthographic size of inf", 11, "1 2 3 4 5 6 0 0 1 1 35 inf", "Message 11 refused: a number in it is not finite\n"},
        {"a camera projection past int", 11, "1 2 3 4 5 6 0 0 1 99999999999 35",
         "Message 11 refused: a number in it is out of range\n"},
        {"a section plane of -nan", 26, "1 0 0 -nan 2", "Message 26 refused: a number in it is not finite\n"},
        {"a section plane switch past int", 26, "-3000000000 0 0 1 2", "Message 26 refused: a number in it is out of range\n"},
        {"a sun direction of inf", 15, "0 inf 1", "Message 15 refused: a number in it is not finite\n"},
        {"fog of NAN", 16, "1 NAN 100 1 1 1", "Message 16 refused: a number in it is not finite\n"},
        {"time of day on a day past int", 13, "99999999999 12 0 0 0", "Message 13 refused: a number in it is out of range\n"},
        {"time of day at a latitude of infinity", 13, "2451545 12 0 infinity 0",
         "Message 13 refused: a number in it is not finite\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseOutcome outcome = ParseText(c.type, c.text);
        EXPECT_FALSE(outcome.accepted);
        EXPECT_TRUE(outcome.events.empty());
        EXPECT_EQ(Lines(outcome, LogLevel::Error), std::vector<std::string>{c.error});
    }
}

TEST(SceneMessageParsers, TextIsReadOnlyInsideThePayload)
{
    // The digits after the payload's end must not extend its last number.
    const std::string text = "1 0 0 1 59999";
    // The length of 9 covers "1 0 0 1 5" and leaves the four nines in memory right behind it, with
    // no zero between. Reading on would give a distance of -59999.
    const ParseOutcome outcome = Parse(26, text.data(), 9, {});
    EXPECT_EQ(Events(outcome), std::vector<std::string>{"EventUpdateSectionPlane 1 (0,0,1,-5)"});
}

TEST(SceneMessageParsers, WordMessages)
{
    struct Case
    {
        const char* what;
        uint32_t type;
        RA::Payload payload;
        std::string expected;
    };
    // The options are bits: 5 is 1 + 4 and turns on shadows on geometry and layer colours, while 2
    // turns on shadows on the ground. The default material's bytes are only divided by 255, so
    // 0x33 gives 51 / 255 = 0.2 without the power curve used for materials. Ids are read as
    // signed, so 0xFFFFFFFF names mesh -1.
    const Case cases[] = {
        {"options 5", 12, RA::WriteWords({5}), "EventUpdateRenderingOptions 1 0 1"},
        {"options 2", 12, RA::WriteWords({2}), "EventUpdateRenderingOptions 0 1 0"},
        {"default material, scaled", 17, RA::WriteWords({0x00FF3300, 0x000000FF}),
         "EventUpdateDefaultMaterial (0,0.2,1) (1,0,0)"},
        {"remove mesh", 19, RA::WriteWords({0xFFFFFFFF}), "EventRemovePrimitive -1"},
        {"remove instance", 20, RA::WriteWords({42}), "EventRemovePrimitiveInstance 42"},
        {"remove material", 21, RA::WriteWords({43}), "EventRemoveMaterial 43"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Events(ParseBytes(c.type, c.payload)), std::vector<std::string>{c.expected});
    }
}

TEST(SceneMessageParsers, FixedLengthRefusals)
{
    struct Case
    {
        uint32_t type;
        uint32_t size;
        const char* expected;
    };
    // These types have one exact length, so a byte too many is refused just as a byte too few. The
    // expected size is kept as a number for building payloads and as text for the error line.
    const Case cases[] = {{1, 84, "84"},  {6, 84, "84"}, {10, 84, "84"}, {12, 4, "4"},
                          {17, 8, "8"},   {19, 4, "4"},  {20, 4, "4"},   {21, 4, "4"}};
    for (const Case& c : cases) {
        for (uint32_t length : {c.size - 1, c.size + 1, 0u}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + " with " + std::to_string(length) + " bytes");
            const RA::Payload payload(length, 1);
            // An empty message comes with a null pointer, so the length has to be checked before
            // the first byte is read.
            const ParseOutcome outcome = Parse(c.type, length ? payload.data() : nullptr, length, {});
            EXPECT_FALSE(outcome.accepted);
            EXPECT_TRUE(outcome.events.empty());
            EXPECT_FALSE(outcome.session.has_value());
            EXPECT_EQ(Lines(outcome, LogLevel::Error),
                      std::vector<std::string>{"Message " + std::to_string(c.type) + " refused: " +
                                               std::to_string(length) + " bytes, " + c.expected + " expected\n"});
        }
    }
}

// The session message yields its settings in the outcome's session and posts no event. Values out
// of range are replaced and logged, not refused, so a session can begin in any of these cases.
TEST(SceneMessageParsers, BeginSessionClampsWithWarnings)
{
    struct Case
    {
        const char* what;
        int width, height, maxPasses, fractional;
        float denoise;
        std::string expected;
        size_t warnings;
    };
    // Width and height are held to 1 to 16384 and the fractional passes to 0 to 8, while negative
    // passes become 0. A denoise threshold that is negative, infinite or not a number becomes 0.
    // Each replaced value gives one warning: a size of 0 by 20000 becomes 1 by 16384 with two, and
    // the 0 passes beside it are valid and give none.
    const Case cases[] = {
        {"in range", 800, 600, 100, 8, 0.5f, "800x600 passes 100 fractional 8 denoise 0.5", 0},
        {"zero and huge sizes", 0, 20000, 0, 0, 0.0f, "1x16384 passes 0 fractional 0 denoise 0", 2},
        {"negative passes", 16384, 1, -5, -1, 0.0f, "16384x1 passes 0 fractional 0 denoise 0", 2},
        {"fractional 9", 10, 10, 1, 9, 0.0f, "10x10 passes 1 fractional 8 denoise 0", 1},
        {"negative denoise", 10, 10, 1, 1, -0.1f, "10x10 passes 1 fractional 1 denoise 0", 1},
        {"denoise not a number", 10, 10, 1, 1, std::nanf(""), "10x10 passes 1 fractional 1 denoise 0", 1},
        {"infinite denoise", 10, 10, 1, 1, INFINITY, "10x10 passes 1 fractional 1 denoise 0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RA::InitSessionPayload in;
        in.width = c.width;
        in.height = c.height;
        in.maxPasses = c.maxPasses;
        in.fractionalPasses = c.fractional;
        in.denoiseThreshold = c.denoise;
        // Four numbers and the threshold take 20 of the message's 84 bytes, so 64 characters fill
        // the rest and leave no room for a closing zero. The name must still arrive whole and end
        // there.
        in.toneOperator = std::string(64, 'T');
        const ParseOutcome outcome = ParseBytes(1, in.Write());
        ASSERT_TRUE(outcome.accepted);
        ASSERT_TRUE(outcome.session.has_value());
        EXPECT_TRUE(outcome.events.empty());
        const RenderSessionParams& p = *outcome.session;
        EXPECT_EQ(std::to_string(p.width) + "x" + std::to_string(p.height) + " passes " + std::to_string(p.maxPasses) +
                      " fractional " + std::to_string(p.fractionalPasses) + " denoise " +
                      RpcTesting::F(p.denoiseThreshold),
                  c.expected);
        EXPECT_EQ(p.toneOperator, std::string(64, 'T'));
        EXPECT_EQ(Lines(outcome, LogLevel::Warning).size(), c.warnings);
    }
}

TEST(SceneMessageParsers, SceneText)
{
    // One chunk: its counts of 3 points and 1 triangle, four groups of nine numbers with three per
    // point, and then the triangle's three indices.
    const std::string chunk = "3 1 " + std::string("0 0 0 1 0 0 0 1 0 ") + "0 0 1 0 0 1 0 0 1 " +
                              "0 0 0 0 0 0 0 0 0 " + "0 0 0 0 0 0 0 0 0 " + "0 1 2";
    struct Case
    {
        const char* what;
        std::string text;
        bool accepted;
        std::vector<std::string> debug;
        std::vector<std::string> errors;
    };
    // A section is a tag followed by its total points and triangles and then by chunks until the
    // totals are reached. In the case of huge counts the chunk is as large as its section and
    // passes that check, so the failure comes from the text running out. A chunk of 4 points in a
    // section of 3 is refused by the check itself. Debug lines logged before a failure remain, but
    // the completion line is missing.
    const Case cases[] = {
        {"no tag at all", "just text", true, {"Scene parsing complete\n"}, {}},
        {"one section", "<mesh>\n3 1 " + chunk + "\n<EOF>", true,
         {"verts: 3\n", "faces: 1\n", "Scene parsing complete\n"}, {}},
        {"two sections", "<a>\n3 1 " + chunk + "\n<b>\n3 1 " + chunk + "\n<EOF>", true,
         {"verts: 3\n", "faces: 1\n", "verts: 3\n", "faces: 1\n", "Scene parsing complete\n"}, {}},
        {"a section without points ends at once", "<a>\n0 5\n<EOF>", true,
         {"verts: 0\n", "faces: 5\n", "Scene parsing complete\n"}, {}},
        {"EOF ends the scene before a broken section", "<EOF>\nx\n<a>", true, {"Scene parsing complete\n"}, {}},
        {"a tag without a following < is not read", "<a>\nnonsense", true, {"Scene parsing complete\n"}, {}},
        {"a chunk beyond the section's points", "<a>\n3 1 4 1 0\n<EOF>", false,
         {"verts: 3\n", "faces: 1\n"},
         {"Scene chunk of 4 points and 1 triangles goes beyond its section\n", "Error parsing primitive.\n"}},
        {"huge counts allocate nothing and fail", "<a>\n2000000000 2000000000 2000000000 2000000000 1\n<EOF>",
         false,
         {"verts: 2000000000\n", "faces: 2000000000\n"},
         {"Stream Error SceneMessageParsers.cpp(0)\n", "Error parsing primitive.\n"}},
        {"empty chunks are read past (each costs two tokens)", "<a>\n3 1 0 0 0 0 " + chunk + "\n<EOF>", true,
         {"verts: 3\n", "faces: 1\n", "Scene parsing complete\n"}, {}},
        {"empty chunks up to the payload's end fail the section", "<a>\n3 1 0 0 0 0\n<EOF>", false,
         {"verts: 3\n", "faces: 1\n"}, {"Stream Error SceneMessageParsers.cpp(0)\n", "Error parsing primitive.\n"}},
        {"a negative chunk", "<a>\n3 1 -1 1\n<EOF>", false, {"verts: 3\n", "faces: 1\n"},
         {"Scene chunk of -1 points and 1 triangles goes beyond its section\n", "Error parsing primitive.\n"}},
        {"a malformed total", "<a>\nx\n<EOF>", false, {},
         {"Stream Error SceneMessageParsers.cpp(0)\n", "Error parsing primitive.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sent without a closing zero, so that the length logged first is the size of the text.
        const ParseOutcome outcome = ParseText(7, c.text, false);
        EXPECT_EQ(outcome.accepted, c.accepted);
        // Even an accepted scene text gives no events; what was read shows in the log lines alone.
        EXPECT_TRUE(outcome.events.empty());
        std::vector<std::string> debug = c.debug;
        debug.insert(debug.begin(), "New scene (" + std::to_string(c.text.size()) + " bytes long).\n");
        EXPECT_EQ(Lines(outcome, LogLevel::Debug), debug);
        std::vector<std::string> errors = Lines(outcome, LogLevel::Error);
        // The stream error names a source line, which the table leaves open.
        for (std::string& e : errors)
            if (e.rfind("Stream Error ", 0) == 0)
                e = e.substr(0, e.find('(')) + "(0)" + e.substr(e.find(')') + 1);
        EXPECT_EQ(errors, c.errors);
    }
}

// IsSceneMessage and Parse have to agree on types that belong elsewhere. Parse gets a null pointer
// here, so it has to turn the type down without touching the data.
TEST(SceneMessageParsers, OtherTypesAreNotSceneMessages)
{
    for (uint32_t type : {0u, 2u, 3u, 14u, 18u, 25u, 38u, 49u, 1000u}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(IsSceneMessage(type));
        EXPECT_FALSE(Parse(type, nullptr, 0, {}).accepted);
    }
}

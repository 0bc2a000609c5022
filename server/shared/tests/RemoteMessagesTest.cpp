/*
 * Checks the byte layout of the remote messages by writing payloads, comparing their sizes and
 * single fields at fixed offsets, and reading them back. A catalogue of message numbers gives
 * direction and size, and the length check is tested apart from the payload readers. Variable
 * payloads (meshes, textured materials) are also damaged in one place at a time to show that the
 * reader refuses them. The tests share no state, only the Triangle helper. The literal offsets are
 * the wire format, so a change to a payload's fields has to be matched here.
 */
#include "server/shared/RemoteMessages.h"
#include "server/shared/RemoteTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace Corvane::RemoteAPI;

namespace {

// One face with three points and one triangle. Positions, normals and both UV sets hold three
// floats per point, nine in each array, so a face adds 4 * 36 bytes of point data and 12 bytes of
// indices.
MeshFaceData Triangle(int32_t front, int32_t back)
{
    MeshFaceData face;
    face.frontMaterial = front;
    face.backMaterial = back;
    face.flags = FaceFlags::CastShadows | FaceFlags::ReceiveShadows;
    face.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    face.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    face.frontUV = {0, 0, 1, 1, 0, 1, 0, 1, 1};
    face.backUV = face.frontUV;
    face.indices = {0, 1, 2};
    return face;
}

TEST(RemoteMessagesTest, CatalogueCoversEveryNumberWithItsDirection)
{
    std::set<std::string> names;
    for (uint32_t type = kFirstMessageType; type <= kLastMessageType; ++type) {
        const MessageInfo* info = GetMessageInfo(type);
        // ASSERT rather than EXPECT, because the lines below dereference the entry.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->type, type);
        // These two numbers have catalogue entries but carry no message: even an empty payload is
        // refused, and their names stay out of the set.
        if (type == 14 || type == 28) {
            EXPECT_EQ(info->direction, MessageDirection::Unused);
            EXPECT_FALSE(IsPayloadLengthValid(type, 0));
            continue;
        }
        names.insert(info->name);
        EXPECT_EQ(info->direction,
                  type <= kLastRequestMessageType ? MessageDirection::ToServer : MessageDirection::ToClient);
    }
    // Numbers 1 to 49 less the two unused ones. Since a set drops duplicates, 47 also proves that
    // no two messages share a name.
    EXPECT_EQ(names.size(), 47u);
    EXPECT_EQ(GetMessageInfo(0), nullptr);
    EXPECT_EQ(GetMessageInfo(50), nullptr);
    EXPECT_EQ(GetMessageInfo(uint32_t(RemoteMessageType::LoadScene))->size, 512u);
}

TEST(RemoteMessagesTest, PayloadLengthsFollowTheShapes)
{
    struct Case
    {
        RemoteMessageType type;
        uint32_t length;
        bool valid;
    };
    // Lengths on both sides of a limit. NewMaterial has a minimum of 304 and may be longer because
    // a texture path can follow; NewMesh needs at least its 16-byte header; InitSession and
    // SyncBegin must match exactly.
    const Case cases[] = {
        {RemoteMessageType::InitSession, 84, true},   {RemoteMessageType::InitSession, 83, false},
        {RemoteMessageType::SyncBegin, 0, true},      {RemoteMessageType::SyncBegin, 1, false},
        {RemoteMessageType::NewMaterial, 304, true},  {RemoteMessageType::NewMaterial, 310, true},
        {RemoteMessageType::NewMaterial, 303, false}, {RemoteMessageType::NewMesh, 15, false},
        {RemoteMessageType::NewInstance, 84, true},   {RemoteMessageType::UpdateView, 0, false},
        {RemoteMessageType::SaveData, 24, true},      {RemoteMessageType::ViewSize, 8, true},
        {RemoteMessageType::PinnedState, 1, true},    {RemoteMessageType::FocusPoint, 4, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPayloadLengthValid(uint32_t(c.type), c.length), c.valid)
            << uint32_t(c.type) << " with " << c.length << " bytes";
}

TEST(RemoteMessagesTest, MeshSizesAndIndicesPerFace)
{
    EXPECT_EQ(WriteMesh(7, {}).size(), 16u);
    // 16 for the header, 24 for the face record, 3 points * 48 for positions, normals and two UV
    // sets, and 12 for the indices: 16 + 24 + 144 + 12 = 196.
    EXPECT_EQ(MeshPayloadSize(1, 3, 1), 196u);
    // 0x20000000 triangles * 12 bytes is 0x180000000, which does not fit in 32 bits; 0 is the
    // answer for a size that cannot be sent.
    EXPECT_EQ(MeshPayloadSize(1, 0, 0x20000000), 0u); // over 32 bits

    const Payload one = WriteMesh(7, {Triangle(3, 4)});
    // Stops the test on a wrong size, since the reads below use fixed offsets up to byte 195.
    ASSERT_EQ(one.size(), 196u);
    MeshLayout layout;
    ASSERT_TRUE(layout.Read(one.data(), uint32_t(one.size())));
    EXPECT_EQ(layout.meshId, 7u);
    EXPECT_EQ(layout.indicesOffset, 184u);
    EXPECT_EQ(ReadU32(&one[184]), 0u);
    EXPECT_EQ(ReadU32(&one[188]), 1u);
    EXPECT_EQ(ReadU32(&one[192]), 2u);

    // Each face counts its indices from its own first point.
    const Payload two = WriteMesh(8, {Triangle(1, 1), Triangle(2, 2)});
    ASSERT_TRUE(layout.Read(two.data(), uint32_t(two.size())));
    EXPECT_EQ(layout.pointCount, 6u);
    EXPECT_EQ(layout.triangleCount, 2u);
    // Skips the first face's three indices (12 bytes). The value is 0, not 3: indices are not
    // rebased onto the joined point arrays.
    EXPECT_EQ(ReadU32(&two[layout.indicesOffset + 12]), 0u);
    const MeshFace second = MeshLayout::ReadFace(two.data(), 1);
    EXPECT_EQ(second.frontMaterial, 2);
    EXPECT_EQ(second.pointCount, 3u);
    EXPECT_EQ(second.flags, 3u);
    // Points of the faces lie one after another at 12 bytes each, so 12 * 4 skips the first face's
    // three and the second's first. The x of point (1, 0, 0) is read.
    EXPECT_EQ(ReadF32(&two[layout.positionsOffset + 12 * 4]), 1.0f); // second face's second point
}

TEST(RemoteMessagesTest, MeshReaderRefusesInconsistentCounts)
{
    const Payload good = WriteMesh(8, {Triangle(1, 1), Triangle(2, 2)});
    struct Case
    {
        const char* what;
        size_t offset;
        uint32_t value;
        size_t length;
    };
    // The header's totals must equal the sums over the faces: 5 points against 3 + 3, or 2 + 1
    // triangles against 2. The large values also probe 32-bit wrapping: 0x10000000 faces * 24
    // bytes is 0x180000000, and 0xFFFFFFFF + 3 points would wrap to 2. The short payload rewrites
    // the mesh id with the 8 it already holds, so only its length is wrong.
    const Case cases[] = {
        {"header point count", 8, 5, good.size()},
        {"face count beyond the payload", 4, 0x10000000, good.size()},
        {"face triangle count", 16 + 16, 2, good.size()},
        {"short payload", 0, 8, good.size() - 1},
        {"huge face point count", 16 + 12, 0xFFFFFFFF, good.size()},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one damaged field is the only cause of the refusal.
        Payload bad = good;
        WriteU32(&bad[c.offset], c.value);
        MeshLayout layout;
        EXPECT_FALSE(layout.Read(bad.data(), uint32_t(c.length))) << c.what;
    }
    MeshLayout layout;
    EXPECT_FALSE(layout.Read(good.data(), 15));
}

TEST(RemoteMessagesTest, MaterialWithAndWithoutTexturePath)
{
    MaterialPayload material;
    material.id = 12;
    material.color = 0x00112233;
    material.name = "Brick";
    // 48 bytes of fields and a 256-byte name. With no texture source, no path follows.
    EXPECT_EQ(material.Write().size(), 304u);

    material.textureSource = TextureSource::File;
    material.materialType = MaterialType::Texture;
    material.texturePath = "a.png";
    const Payload textured = material.Write();
    // The path starts at 304 and takes its five characters and a zero: 304 + 6 = 310.
    ASSERT_EQ(textured.size(), 310u);
    EXPECT_EQ(textured.back(), 0);
    // The test never sets this field; 1.0 is the default that a new MaterialPayload writes.
    EXPECT_EQ(ReadF32(&textured[40]), 1.0f);

    MaterialPayload read;
    ASSERT_TRUE(read.Read(textured.data(), uint32_t(textured.size())));
    EXPECT_EQ(read.id, 12u);
    EXPECT_EQ(read.name, "Brick");
    EXPECT_EQ(read.texturePath, "a.png");
    EXPECT_EQ(read.color, 0x00112233u);

    Payload unterminated = textured;
    // The path's last byte must be zero; otherwise the text would have no end inside the payload.
    unterminated.back() = 'x';
    EXPECT_FALSE(read.Read(unterminated.data(), uint32_t(unterminated.size())));
    Payload data = textured;
    // Offset 20 holds the texture source. The bytes are otherwise those just accepted, so the
    // source alone causes the refusal.
    WriteU32(&data[20], TextureSource::Data);
    EXPECT_FALSE(read.Read(data.data(), uint32_t(data.size())));

    material.name = std::string(300, 'n'); // cut to 255 characters and a zero
    material.textureSource = TextureSource::None;
    const Payload longName = material.Write();
    EXPECT_EQ(longName[48 + 254], 'n');
    EXPECT_EQ(longName[48 + 255], 0);
}

TEST(RemoteMessagesTest, InitSessionToneOperatorFillsItsField)
{
    InitSessionPayload session;
    session.width = 800;
    session.height = 600;
    session.maxPasses = 100;
    session.fractionalPasses = 3;
    session.denoiseThreshold = 0.25f;
    // Six characters more than the field holds. The 64 bytes may be filled without a closing zero,
    // so the reader has to stop at the field's end; with five 4-byte values that makes 84.
    session.toneOperator = std::string(70, 'T');
    const Payload bytes = session.Write();
    ASSERT_EQ(bytes.size(), 84u);
    InitSessionPayload read;
    ASSERT_TRUE(read.Read(bytes.data(), 84));
    EXPECT_EQ(read.toneOperator, std::string(64, 'T'));
    EXPECT_EQ(read.width, 800);
    EXPECT_EQ(read.denoiseThreshold, 0.25f);
    EXPECT_FALSE(read.Read(bytes.data(), 83));
}

TEST(RemoteMessagesTest, FixedPayloadsRoundTrip)
{
    InstancePayload instance;
    instance.id = 1;
    instance.meshId = 2;
    instance.flags = InstanceFlags::Visible | InstanceFlags::CastsShadows;
    instance.matrix[15] = 1.0f;
    instance.matrix[3] = 5.5f;
    const Payload instanceBytes = instance.Write();
    ASSERT_EQ(instanceBytes.size(), 84u);
    InstancePayload instanceRead;
    ASSERT_TRUE(instanceRead.Read(instanceBytes.data(), 84));
    EXPECT_EQ(instanceRead.matrix, instance.matrix);
    EXPECT_EQ(instanceRead.flags, 5u);

    SaveDataPayload save;
    save.focusBlur = 2.0f;
    save.linked = true;
    const Payload saveBytes = save.Write();
    ASSERT_EQ(saveBytes.size(), 24u);
    EXPECT_EQ(saveBytes[20], 1);
    // The flag takes one byte, and the three that pad it to a 4-byte word must be zero rather than
    // leftover memory.
    EXPECT_EQ(saveBytes[21] | saveBytes[22] | saveBytes[23], 0);
    SaveDataPayload saveRead;
    ASSERT_TRUE(saveRead.Read(saveBytes.data(), 24));
    EXPECT_TRUE(saveRead.linked);
    EXPECT_EQ(saveRead.focusX, 0.5f);

    // A negative value travels as its two's complement bits and comes back through the int32_t
    // cast.
    const Payload view = WriteWords({uint32_t(-3), 480});
    uint32_t words[2];
    ASSERT_TRUE(ReadWords(view.data(), 8, words, 2));
    EXPECT_EQ(int32_t(words[0]), -3);
    // The length must fit the word count exactly: 8 bytes are refused for one word, not cut short.
    EXPECT_FALSE(ReadWords(view.data(), 8, words, 1));

    bool on = false;
    EXPECT_TRUE(ReadFlag(WriteFlag(true).data(), 1, on));
    EXPECT_TRUE(on);
    float point[2];
    const Payload focus = WriteFloats({0.25f, 0.75f});
    ASSERT_TRUE(ReadFloats(focus.data(), 8, point, 2));
    EXPECT_EQ(point[1], 0.75f);
}

TEST(RemoteMessagesTest, SceneTextsAreBoundedTo512Bytes)
{
    EXPECT_EQ(ReadSceneText(WriteSceneText("Sketch.skp").data(), 512), "Sketch.skp");
    // A text of 512 bytes or more fills the payload with no closing zero, so the reader is bounded
    // by the length it is given, as the 100-byte read shows.
    const Payload full = WriteSceneText(std::string(600, 'x'));
    ASSERT_EQ(full.size(), 512u);
    EXPECT_EQ(ReadSceneText(full.data(), 512), std::string(512, 'x'));
    EXPECT_EQ(ReadSceneText(full.data(), 100), std::string(100, 'x'));
}

TEST(RemoteMessagesTest, HelloNamesAlwaysEndInAZero)
{
    uint8_t bytes[ClientHello::kSize];
    // No byte of either name is zero, so the terminators found below can only come from Read.
    std::memset(bytes, 'n', sizeof bytes);
    WriteU32(bytes, ClientHello::kMarkerValue);
    WriteU32(bytes + 4, 1001);
    ClientHello hello;
    EXPECT_FALSE(hello.Read(bytes, 531));
    ASSERT_TRUE(hello.Read(bytes, ClientHello::kSize));
    EXPECT_EQ(hello.pluginId, 1001u);
    // Each name field has 256 bytes, and Read gives up the last one for the zero.
    EXPECT_EQ(std::string(hello.clientName), std::string(255, 'n'));
    EXPECT_EQ(std::string(hello.productName), std::string(255, 'n'));

    hello.SetClientName(std::string(300, 'c').c_str());
    hello.SetProductName("Glintview For Hexloft");
    uint8_t written[ClientHello::kSize];
    hello.Write(written);
    // The client name occupies bytes 20 to 275 and the product name starts at 276; 20 + 256 + 256
    // gives the 532 bytes of a hello.
    EXPECT_EQ(written[20 + 254], 'c');
    EXPECT_EQ(written[20 + 255], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(written) + 276), "Glintview For Hexloft");
}

TEST(RemoteMessagesTest, TextsMadeByTheExtension)
{
    const Payload fog = WriteFog(true, 10, 100, 255, 128, 0);
    // Colours go from 0..255 to 0..1 with six significant digits: 128 / 255 becomes 0.501961. The
    // payload includes the closing zero, so the expected string needs its length of 24; built from
    // the literal alone it would stop before that zero.
    EXPECT_EQ(std::string(fog.begin(), fog.end()), std::string("1 10 100 1 0.501961 0 \n\0", 24));
    const Payload sun = WriteSunDirection(0.5f, -1, 0.25f);
    EXPECT_EQ(std::string(sun.begin(), sun.end()), std::string("0.5 -1 0.25 \n\0", 14));
}

}

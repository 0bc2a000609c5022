/*
 * Checks the bytes that the extension's serializers write for meshes, session settings, materials
 * and instances, along with the float formatting and the in-place face corrections. A typical test
 * fills an object through its setters, serializes it and reads the result with the server's own
 * readers or at fixed byte offsets, so a layout change on one side alone shows up here. The
 * correction tests work on a bare Face instead and look at its lists directly. Expected mesh sizes
 * are written as header, face records, points and indices, to show which part has moved.
 */
#include "extension/Payloads.h"

#include "server/shared/RemoteMessages.h"
#include "server/shared/RemoteTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(PayloadsTest, FloatsPrintAsAStreamPrintsThem)
{
    // Six significant digits are kept, as a default stream does: 128/255 is 0.50196078 and prints
    // as 0.501961, while 1234567 needs a seventh digit and so turns into 1.23457e+06.
    const std::pair<float, const char*> cases[] = {
        {0.5f, "0.5"},        {-1.0f, "-1"},       {100.0f, "100"},      {1e-07f, "1e-07"},
        {1.5e20f, "1.5e+20"}, {0.0001f, "0.0001"}, {123456.0f, "123456"}, {1234567.0f, "1.23457e+06"},
        {128.0f / 255.0f, "0.501961"}, {-0.0f, "-0"}, {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FormatStreamFloat(value), text) << value;
}

// The mesh reader of the server checks what the builder writes: counts, offsets and total length.
TEST(PayloadsTest, AMeshOfTwoFacesReadsBackThroughTheServersLayout)
{
    Primitive primitive;
    primitive.set_primitive_id(9);
    for (int f = 0; f < 2; ++f) {
        IFace* face = primitive.create_face();
        face->set_front_material_id(10 + f);
        face->set_back_material_id(20 + f);
        face->set_flags(3);
        for (int p = 0; p < 3; ++p) {
            face->add_point(float(p), float(f), 0);
            face->add_normal(0, 0, 1);
            face->add_front_uvq(0, 0, 1);
            face->add_back_uvq(0, 0, 1);
        }
        face->add_index(0, 1, 2);
    }
    const PayloadBuffer buffer = SerializePrimitiveMesh(primitive);
    ASSERT_TRUE(buffer.data);
    // 16 bytes of header, 24 for each of two faces, 48 for each of six points (position, normal,
    // front and back coordinates at 12 each) and 12 for each of two triangles: 16 + 48 + 288 + 24
    // = 376.
    EXPECT_EQ(buffer.size, 16u + 2 * 24 + 48 * 6 + 12 * 2);
    Corvane::RemoteAPI::MeshLayout layout;
    ASSERT_TRUE(layout.Read(buffer.data.get(), buffer.size));
    EXPECT_EQ(layout.meshId, 9u);
    EXPECT_EQ(layout.faceCount, 2u);
    EXPECT_EQ(layout.pointCount, 6u);
    const auto second = Corvane::RemoteAPI::MeshLayout::ReadFace(buffer.data.get(), 1);
    EXPECT_EQ(second.frontMaterial, 11);
    EXPECT_EQ(second.backMaterial, 21);
    EXPECT_EQ(second.flags, 3u);
    // The second face's indices count from its own first point again.
    EXPECT_EQ(Corvane::RemoteAPI::ReadU32(buffer.data.get() + layout.indicesOffset + 12), 0u);
    // Positions of all faces lie in one run. Skipping four points (three of the first face, one of
    // the second) and then one float lands on y of the second face's middle point, which was set
    // to f = 1.
    EXPECT_EQ(Corvane::RemoteAPI::ReadF32(buffer.data.get() + layout.positionsOffset + 12 * 4 + 4), 1.0f);
}

TEST(PayloadsTest, CorrectionTransformsMovePointsAndTurnNormalsWithoutTranslation)
{
    Face face;
    face.add_point(1, 2, 3);
    face.add_normal(1, 0, 0);
    // Points: a quarter turn about z (x -> y) and a shift by (10, 20, 30); normals: scale by 2.
    const Matrix16 points = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    const Matrix16 normals = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 5, 5, 1};
    ApplyCorrectionTransforms(face, points, normals);
    // The point is a row vector and the shift sits in elements 12 to 14: x = 1 * 0 + 2 * -1 + 10 =
    // 8, y = 1 * 1 + 2 * 0 + 20 = 21, z = 3 + 30 = 33.
    EXPECT_EQ(face.points[0].x, 1 * 0 + 2 * -1 + 10.0f);
    EXPECT_EQ(face.points[0].y, 1 * 1 + 20.0f);
    EXPECT_EQ(face.points[0].z, 33.0f);
    // The normals' matrix carries a shift of 5; had it been applied, x would be 7 and the other
    // two 5.
    EXPECT_EQ(face.normals[0].x, 2.0f);
    EXPECT_EQ(face.normals[0].y, 0.0f);
    EXPECT_EQ(face.normals[0].z, 0.0f);
}

TEST(PayloadsTest, OnlyAZeroQBecomesOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Negative zero compares equal to zero, so it is replaced as well; other values, negative ones
    // included, stay.
    const float cases[][2] = {{0.0f, 1.0f}, {-0.0f, 1.0f}, {2.0f, 2.0f}, {-1.0f, -1.0f}};
    for (const auto& c : cases) {
        Face face;
        face.add_point(0, 0, 0);
        face.add_front_uvq(0.5f, 0.5f, c[0]);
        face.add_back_uvq(0.5f, 0.5f, c[0]);
        FixZeroUvqW(face);
        EXPECT_EQ(face.frontUvqs[0].z, c[1]) << c[0];
        EXPECT_EQ(face.backUvqs[0].z, c[1]) << c[0];
    }
    Face face;
    face.add_point(0, 0, 0);
    face.add_front_uvq(0, 0, nan);
    FixZeroUvqW(face);
    // NaN is not equal to zero and so passes through unchanged.
    EXPECT_TRUE(std::isnan(face.frontUvqs[0].z));
}

// A face with fewer normals or coordinates than points still gives one entry per point, so the
// payload keeps the length its counts announce and nothing is read past a list's end.
TEST(PayloadsTest, MissingNormalsAndCoordinatesAreFilled)
{
    Primitive primitive;
    IFace* face = primitive.create_face();
    face->add_point(1, 1, 1);
    face->add_point(2, 2, 2);
    face->add_normal(0, 1, 0);
    face->add_front_uvq(0.25f, 0.5f, 3);
    const PayloadBuffer buffer = SerializePrimitiveMesh(primitive);
    ASSERT_TRUE(buffer.data);
    ASSERT_EQ(buffer.size, 16u + 24 + 48 * 2);
    // Behind the header and the single face record the floats run in four blocks of six: positions
    // from index 0, normals from 6, front coordinates from 12, back coordinates from 18.
    const uint8_t* at = buffer.data.get() + 16 + 24;
    auto f = [&](size_t index) { return Corvane::RemoteAPI::ReadF32(at + 4 * index); };
    // normals: (0, 1, 0) then (0, 0, 0)
    EXPECT_EQ(f(6 + 1), 1.0f);
    EXPECT_EQ(f(9), 0.0f);
    EXPECT_EQ(f(11), 0.0f);
    // front: (0.25, 0.5, 3) then (0, 0, 1); back: (0, 0, 1) twice
    EXPECT_EQ(f(12), 0.25f);
    EXPECT_EQ(f(14), 3.0f);
    EXPECT_EQ(f(17), 1.0f);
    EXPECT_EQ(f(20), 1.0f);
    EXPECT_EQ(f(23), 1.0f);
}

TEST(PayloadsTest, AFacesIdAndANameAtTheFieldsEdgeStayInTheirFields)
{
    Primitive primitive;
    primitive.create_face()->set_id(77);
    const PayloadBuffer mesh = SerializePrimitiveMesh(primitive);
    ASSERT_TRUE(mesh.data);
    // The id given to the face does not reach the payload: the first word of its record stays 0.
    EXPECT_EQ(Corvane::RemoteAPI::ReadU32(mesh.data.get() + 16), 0u);

    RenderSettings settings;
    settings.set_tone_operator(std::string(64, 'T').c_str());
    auto record = SerializeSessionRecord(settings);
    // A name of 64 characters fills the field to its last byte, with no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[20]), 64), std::string(64, 'T'));
    // Null leaves the name set before in place.
    settings.set_tone_operator(nullptr);
    EXPECT_EQ(settings.toneOperator, std::string(64, 'T'));
    EXPECT_EQ(settings.maxPasses, 250000u);

    Material material;
    material.set_name(std::string(255, 'n').c_str());
    const PayloadBuffer full = SerializeMaterial(material);
    // The name starts at byte 48; its 255 characters end at offset 254, and the byte after them is
    // the terminating zero.
    EXPECT_EQ(full.data[48 + 254], 'n');
    EXPECT_EQ(full.data[48 + 255], 0);
}

TEST(PayloadsTest, AnInstanceMatrixIsDividedByItsLastElementUnlessThatIsZero)
{
    PrimitiveInstance instance;
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = float(i + 1);
    instance.set_world_matrix(matrix);
    auto payload = SerializeInstance(instance);
    // The last element is 16, so the first is sent as 0.0625 and the last as 1.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Corvane::RemoteAPI::ReadF32(&payload[20 + 4 * i]), float(i + 1) / 16.0f) << i;
    EXPECT_EQ(instance.worldMatrix[0], 1.0f); // the object keeps its matrix

    // NaN is not zero, so the division takes place and carries the NaN into the other elements.
    matrix[15] = std::numeric_limits<float>::quiet_NaN();
    instance.set_world_matrix(matrix);
    payload = SerializeInstance(instance);
    EXPECT_TRUE(std::isnan(Corvane::RemoteAPI::ReadF32(&payload[20])));
}

}

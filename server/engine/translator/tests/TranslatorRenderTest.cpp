// Scenes sent to the server as the client's events and rendered through the real translator, host
// world and SDK, at a small size and a few passes.

#include "server/engine/translator/tests/ServerRender.h"
#include "server/engine/translator/tests/PictureLikeness.h"

#include "demo/SdkScene.h"
#include "render/pipeline/IView.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IImageFilter.h"
#include "render/sampling/IMgrImageFilters.h"
#include "server/engine/host/HLLighting.h"
#include "server/engine/host/HLPhysicalSky.h"
#include "server/engine/world/HLWorld.h"
#include "server/shared/RemoteMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>

namespace {

using Corvane::Vector3f;
using namespace ServerRendering;

constexpr float kPi = 3.14159265358979f;

float Radians(float degrees)
{
    return degrees * kPi / 180.0f;
}

void PostMesh(RenderServer& server, const HostMesh& mesh)
{
    server.Post(new EventNewPrimitiveMesh(mesh));
}

void PostInstance(RenderServer& server, const HostInstance& instance)
{
    server.Post(new EventNewPrimitiveInstance(instance));
}

void PostMaterial(RenderServer& server, const HostMaterial& material)
{
    server.Post(new EventNewMaterial(material));
}

void PostCamera(RenderServer& server, const Vector3f& eye, const Vector3f& target, float fieldOfView)
{
    server.Post(new EventUpdateCameraPosAndOrientation(target, Vector3f(0.0f, 0.0f, 1.0f), eye));
    server.Post(new EventUpdateCameraFOV(fieldOfView, EventUpdateCameraFOV::kAsGiven));
}

// The weighted centre of the pixels where one channel stands out from the other two.
struct Blob
{
    float column = 0.0f;
    float row = 0.0f;
    int pixels = 0;
};

Blob FindBlob(const Picture& picture, int channel)
{
    Blob blob;
    double weight = 0.0, sumColumn = 0.0, sumRow = 0.0;
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column < picture.width; ++column) {
            const float* p = picture.At(column, row);
            const float value = p[channel];
            const float others = p[(channel + 1) % 3] + p[(channel + 2) % 3];
            if (!(value > 1e-3f) || value < 4.0f * others)
                continue;
            weight += value;
            sumColumn += value * (column + 0.5);
            sumRow += value * (row + 0.5);
            ++blob.pixels;
        }
    if (weight > 0.0) {
        blob.column = static_cast<float>(sumColumn / weight);
        blob.row = static_cast<float>(sumRow / weight);
    }
    return blob;
}

class TranslatorRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = RenderServer::Get();
        ASSERT_NE(server, nullptr);
        server->NewScene();
    }

    RenderServer* server = nullptr;
};

// The camera frame, the instance matrices and the picture's rows all in one convention: a camera
// from (5, 5, 5) looking at the origin with z up sees a marker at the origin in the centre, a
// marker on +x where the row convention puts it (left of the centre and below it; the transposed
// frame would look elsewhere), and a marker whose instance is translated by (1, 2, 3), translation
// in elements 12-14, there and not at its mesh's origin.
TEST_F(TranslatorRenderTest, MarkersLandWhereTheRowConventionPutsThem)
{
    const Vector3f eye(5.0f, 5.0f, 5.0f);
    const float fieldOfView = Radians(50.0f);
    PostCamera(*server, eye, Vector3f(0.0f, 0.0f, 0.0f), fieldOfView);
    server->Post(new EventPhysicalSkySetSunDirection(Normalized(Vector3f(0.3f, 0.5f, 1.0f))));
    PostMaterial(*server, MakeColourMaterial(1, 0x0000FF));
    PostMaterial(*server, MakeColourMaterial(2, 0x00FF00));
    PostMaterial(*server, MakeColourMaterial(3, 0xFF0000));
    PostMesh(*server, MakeSquare(1, 0.0f, 0.0f, 0.5f, 1));
    PostMesh(*server, MakeSquare(2, 2.0f, 0.0f, 0.5f, 2));
    PostMesh(*server, MakeSquare(3, 0.0f, 0.0f, 0.5f, 3));
    PostInstance(*server, MakeInstance(1, 1, 1));
    PostInstance(*server, MakeInstance(2, 2, 2));
    PostInstance(*server, MakeInstance(3, 3, 3, Vector3f(1.0f, 2.0f, 3.0f)));
    Picture picture;
    ASSERT_TRUE(server->RenderFrame(4, picture));

    const Projector projector(eye, Vector3f(0.0f, 0.0f, 0.0f), fieldOfView);
    struct Marker
    {
        const char* what;
        int channel;
        Vector3f where;
    };
    const Marker markers[] = {
        {"the origin", 0, Vector3f(0.0f, 0.0f, 0.0f)},
        {"the marker on +x", 1, Vector3f(2.0f, 0.0f, 0.0f)},
        {"the instance translated by (1, 2, 3)", 2, Vector3f(1.0f, 2.0f, 3.0f)},
    };
    for (const Marker& marker : markers) {
        float column = 0.0f, row = 0.0f;
        ASSERT_TRUE(projector.Project(marker.where, column, row));
        const Blob blob = FindBlob(picture, marker.channel);
        std::printf("%s: expected %.2f %.2f, found %.2f %.2f over %d pixels\n", marker.what, column, row, blob.column,
                    blob.row, blob.pixels);
        ASSERT_GT(blob.pixels, 0) << marker.what << " is not in the picture";
        EXPECT_NEAR(blob.column, column, 1.0f) << marker.what;
        EXPECT_NEAR(blob.row, row, 1.0f) << marker.what;
    }
    float column = 0.0f, row = 0.0f;
    projector.Project(Vector3f(0.0f, 0.0f, 0.0f), column, row);
    EXPECT_EQ(column, 0.5f * RenderServer::kWidth);
    EXPECT_EQ(row, 0.5f * RenderServer::kHeight);
    projector.Project(Vector3f(2.0f, 0.0f, 0.0f), column, row);
    EXPECT_LT(column, 0.5f * RenderServer::kWidth - 4.0f) << "+x is on the left seen from (5, 5, 5)";
    EXPECT_GT(row, 0.5f * RenderServer::kHeight + 2.0f) << "and nearer, so lower";
}

// An instance's 16 floats are used as they come, as a row-vector matrix (p' = p M): a marker at
// (2, 0, 0) of its mesh, under a quarter turn about z (Matrix34f::RotateZ) lifted by 1, lands at
// (0, 2, 1), where the matrix turns it, and not where its transpose would.
TEST_F(TranslatorRenderTest, AnInstanceTurnedAboutZLandsWhereItsMatrixTurnsIt)
{
    const Vector3f eye(5.0f, 5.0f, 5.0f);
    const float fieldOfView = Radians(50.0f);
    PostCamera(*server, eye, Vector3f(0.0f, 0.0f, 0.0f), fieldOfView);
    server->Post(new EventPhysicalSkySetSunDirection(Normalized(Vector3f(0.3f, 0.5f, 1.0f))));
    PostMaterial(*server, MakeColourMaterial(1, 0x0000FF));
    PostMesh(*server, MakeSquare(1, 2.0f, 0.0f, 0.5f, 1));
    Corvane::Matrix34f turn;
    turn.RotateZ(kPi / 2.0f);
    HostInstance instance = MakeInstance(1, 1, 1);
    instance.transform = Corvane::Matrix44f(turn);
    instance.transform.m[3][2] = 1.0f;
    PostInstance(*server, instance);
    Picture picture;
    ASSERT_TRUE(server->RenderFrame(4, picture));

    const float p[4] = {2.0f, 0.0f, 0.0f, 1.0f};
    Vector3f rows, columns;
    float* r[3] = {&rows.x, &rows.y, &rows.z};
    float* c[3] = {&columns.x, &columns.y, &columns.z};
    for (int j = 0; j < 3; ++j) {
        *r[j] = 0.0f;
        *c[j] = instance.transform.m[3][j];
        for (int i = 0; i < 4; ++i)
            *r[j] += p[i] * instance.transform.m[i][j];
        for (int i = 0; i < 3; ++i)
            *c[j] += instance.transform.m[j][i] * p[i];
    }
    EXPECT_NEAR(rows.y, 2.0f, 1e-5f) << "RotateZ turns +x towards +y";
    ASSERT_GT(std::fabs(rows.y - columns.y), 1.0f) << "the two conventions must disagree here";
    const Projector projector(eye, Vector3f(0.0f, 0.0f, 0.0f), fieldOfView);
    float column = 0.0f, row = 0.0f;
    ASSERT_TRUE(projector.Project(rows, column, row));
    const Blob blob = FindBlob(picture, 0);
    ASSERT_GT(blob.pixels, 0) << "the marker is not in the picture";
    EXPECT_NEAR(blob.column, column, 1.0f);
    EXPECT_NEAR(blob.row, row, 1.0f);
}

}

namespace {

// Mean grey over the pixels whose ray meets the ground inside the rectangle centred on (x, y) with
// half sides hx, hy.
struct GroundZone
{
    float x, y, hx, hy;
};

double ZoneMean(const Picture& picture, const Projector& projector, const GroundZone& zone, int& count)
{
    double sum = 0.0;
    count = 0;
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column < picture.width; ++column) {
            Vector3f g;
            if (!projector.Ground(column, row, g) || std::fabs(g.x - zone.x) > zone.hx ||
                std::fabs(g.y - zone.y) > zone.hy)
                continue;
            sum += picture.GreyAt(column, row);
            ++count;
        }
    return count ? sum / count : 0.0;
}

// Squares of side 1.6 held 1 above a wide grey ground (material 1), seen from in front and above,
// the sun behind them so that their shadows fall towards the camera, clear of the squares. Their
// undersides are black: light the ground sends up does not come back, so the ground below a square
// loses only what the square holds back.
class ShadowStage
{
public:
    static constexpr float kSide = 1.6f;

    explicit ShadowStage(RenderServer& server)
        : _server(server), _projector(Vector3f(0.0f, -6.0f, 7.0f), Vector3f(0.0f, -0.5f, 0.0f), Radians(50.0f))
    {
        PostCamera(server, Vector3f(0.0f, -6.0f, 7.0f), Vector3f(0.0f, -0.5f, 0.0f), Radians(50.0f));
        server.Post(new EventPhysicalSkySetSunDirection(_sun));
        PostMaterial(server, MakeColourMaterial(1, 0xC8C8C8));
        PostMesh(server, MakeSquare(1, 0.0f, 0.0f, 30.0f));
        PostInstance(server, MakeInstance(1, 1, 1));
    }

    // A square's mesh whose two sides have the materials given.
    void AddSquareMesh(int meshId, int front, int back)
    {
        HostMesh square = MakeSquare(meshId, 0.0f, 0.0f, kSide);
        square.partitions[0].frontMaterialId = front;
        square.partitions[0].backMaterialId = back;
        PostMesh(_server, square);
    }

    // One square of that mesh, centred on (x, 0, 1).
    void AddSquare(int instanceId, int meshId, float x, bool castsShadows = true)
    {
        HostInstance instance = MakeInstance(instanceId, meshId, 0, Vector3f(x, 0.0f, 1.0f));
        if (!castsShadows)
            instance.flags &= ~uint32_t{HostInstance::kCastsShadows};
        PostInstance(_server, instance);
    }

    // The ground's loss in the inner half of the shadow of the square at x, as a share of its loss
    // in the shadow of the square at reference; the lit ground is open ground nearer the camera.
    double Loss(const Picture& picture, float x, float reference) const
    {
        const float shadowY = -_sun.y / _sun.z;
        int counts[3] = {0, 0, 0};
        const double lit = ZoneMean(picture, _projector, GroundZone{0.0f, -3.0f, 2.0f, 0.4f}, counts[0]);
        const double here = ZoneMean(picture, _projector, GroundZone{x, shadowY, 0.4f, 0.4f}, counts[1]);
        const double there = ZoneMean(picture, _projector, GroundZone{reference, shadowY, 0.4f, 0.4f}, counts[2]);
        for (int c : counts)
            EXPECT_GE(c, 8) << "too few pixels in a zone";
        EXPECT_GT(lit - there, 0.3 * lit) << "the reference square's shadow";
        std::printf("lit %.4f, shadow at %g %.4f, at %g %.4f: loss %.3f\n", lit, x, here, reference, there,
                    (lit - here) / (lit - there));
        return (lit - here) / (lit - there);
    }

private:
    RenderServer& _server;
    const Vector3f _sun = Normalized(Vector3f(0.0f, 0.8f, 1.0f));
    const Projector _projector;
};

// A square whose cover is half (a colour of alpha 0.5: partly transparent, so not an occluder)
// casts half the shadow of an opaque square of the same size beside it. Both hold back sun and sky
// alike, the half-covered one half as much, so the ground's loss in its shadow is half the loss in
// the opaque square's, whatever the sky adds; an opaque square that casts no shadow (the other
// non-occluder) holds back nothing. With the shadow accumulator's "m_bNonOccluders" false, as it
// may be only while every visible partition occludes, the half-covered square's shadow is lost:
// shadow rays pass what does not occlude and nothing looks for it any more.
TEST_F(TranslatorRenderTest, AHalfCoveredSquareCastsItsHalfShadow)
{
    ShadowStage stage(*server);
    PostMaterial(*server, MakeColourMaterial(2, 0xFFFFFF));
    PostMaterial(*server, MakeColourMaterial(3, 0xFFFFFF, 0.5f));
    PostMaterial(*server, MakeColourMaterial(4, 0x000000));
    PostMaterial(*server, MakeColourMaterial(5, 0x000000, 0.5f));
    stage.AddSquareMesh(2, 2, 4);
    stage.AddSquareMesh(3, 3, 5);
    stage.AddSquare(2, 2, -2.4f);
    stage.AddSquare(3, 3, 0.0f);
    stage.AddSquare(4, 2, 2.4f, false);
    Picture picture;
    ASSERT_TRUE(server->RenderFrame(16, picture));
    HLWorld* world = server->Translator()->GetHLWorld();
    ASSERT_NE(world, nullptr);
    EXPECT_TRUE(world->HasNonOccluders()) << "the half-covered square does not occlude";
    EXPECT_NEAR(stage.Loss(picture, 0.0f, -2.4f), 0.5, 0.12) << "the half-covered square holds back half";
    // Nothing but the ground's own light from below, which its black underside does not send back.
    EXPECT_NEAR(stage.Loss(picture, 2.4f, -2.4f), 0.0, 0.2) << "the square that casts no shadow holds back nothing";

    // The fault the switch guards against, for comparison.
    IHLLighting* lighting = server->Lighting();
    ASSERT_NE(lighting, nullptr);
    lighting->SetNonOccluders(false);
    const bool rendered = server->RenderFrame(16, picture);
    lighting->SetNonOccluders(true);
    ASSERT_TRUE(rendered);
    EXPECT_LT(stage.Loss(picture, 0.0f, -2.4f), 0.15) << "with the switch off the half shadow is lost";
}

// The switch follows the scene: while both squares are opaque it is off (every visible partition
// occludes) and the second square's shadow is whole; an update that makes that square half-covered
// turns it on with the events of the next pass, and its half shadow appears.
TEST_F(TranslatorRenderTest, AnUpdateThatHalfCoversASquareBringsItsHalfShadow)
{
    ShadowStage stage(*server);
    PostMaterial(*server, MakeColourMaterial(2, 0xFFFFFF));
    PostMaterial(*server, MakeColourMaterial(4, 0x000000));
    PostMaterial(*server, MakeColourMaterial(3, 0xFFFFFF));
    PostMaterial(*server, MakeColourMaterial(5, 0x000000));
    stage.AddSquareMesh(2, 2, 4);
    stage.AddSquareMesh(3, 3, 5);
    stage.AddSquare(2, 2, -1.2f);
    stage.AddSquare(3, 3, 1.2f);
    Picture picture;
    ASSERT_TRUE(server->RenderFrame(8, picture));
    HLWorld* world = server->Translator()->GetHLWorld();
    ASSERT_NE(world, nullptr);
    EXPECT_FALSE(world->HasNonOccluders());
    EXPECT_NEAR(stage.Loss(picture, 1.2f, -1.2f), 1.0, 0.12) << "two opaque squares, two whole shadows";

    server->Post(new EventUpdateMaterial(MakeColourMaterial(3, 0xFFFFFF, 0.5f)));
    server->Post(new EventUpdateMaterial(MakeColourMaterial(5, 0x000000, 0.5f)));
    ASSERT_TRUE(server->RenderFrame(16, picture));
    EXPECT_TRUE(world->HasNonOccluders());
    EXPECT_NEAR(stage.Loss(picture, 1.2f, -1.2f), 0.5, 0.12) << "the updated square holds back half";
}

}

namespace {

// The sky turned a quarter turn about z (the server's sky rotation, built by Matrix34f::RotateZ)
// lights the scene from where that matrix turns the sun's direction as a row vector, d' = d M: a
// square held above the ground casts its shadow there, not where the transposed turn or no turn
// would put it.
TEST_F(TranslatorRenderTest, TheSkyTurnedAboutZMovesTheSunWhereItsMatrixTurnsIt)
{
    const Vector3f eye(0.0f, -4.0f, 10.0f);
    const Vector3f target(0.0f, 0.0f, 0.0f);
    const float fieldOfView = Radians(50.0f);
    PostCamera(*server, eye, target, fieldOfView);
    const Vector3f sun = Normalized(Vector3f(0.0f, 1.0f, 1.2f));
    server->Post(new EventPhysicalSkySetSunDirection(sun));
    PostMaterial(*server, MakeColourMaterial(1, 0xC8C8C8));
    PostMesh(*server, MakeSquare(1, 0.0f, 0.0f, 30.0f));
    PostMesh(*server, MakeSquare(2, 0.0f, 0.0f, 0.8f));
    PostInstance(*server, MakeInstance(1, 1, 1));
    PostInstance(*server, MakeInstance(2, 2, 1, Vector3f(0.0f, 0.0f, 1.0f)));

    auto* lighting = dynamic_cast<HLLighting*>(server->Lighting());
    ASSERT_NE(lighting, nullptr);
    HLPhysicalSky* sky = lighting->GetSky();
    ASSERT_NE(sky, nullptr);
    const float quarter = kPi / 2.0f;
    ASSERT_TRUE(sky->SetRotationAngle(quarter));
    Picture picture;
    const bool rendered = server->RenderFrame(8, picture);
    sky->SetRotationAngle(0.0f);
    ASSERT_TRUE(rendered);

    // Written out, so that nothing rests on how the core's operators order their factors.
    Corvane::Matrix34f turn;
    turn.RotateZ(quarter);
    const float d[3] = {sun.x, sun.y, sun.z};
    Vector3f turned, transposed;
    float* rows[3] = {&turned.x, &turned.y, &turned.z};
    float* columns[3] = {&transposed.x, &transposed.y, &transposed.z};
    for (int j = 0; j < 3; ++j) {
        *rows[j] = d[0] * turn.m[0][j] + d[1] * turn.m[1][j] + d[2] * turn.m[2][j];
        *columns[j] = turn.m[j][0] * d[0] + turn.m[j][1] * d[1] + turn.m[j][2] * d[2];
    }
    ASSERT_GT(std::fabs(turned.x - transposed.x), 0.5f) << "the two conventions must disagree here";
    // Where the square's shadow falls for a light from direction l.
    const auto shadowOf = [](const Vector3f& l) { return GroundZone{-l.x / l.z, -l.y / l.z, 0.25f, 0.25f}; };
    const Projector projector(eye, target, fieldOfView);
    int counts[3] = {0, 0, 0};
    const double there = ZoneMean(picture, projector, shadowOf(turned), counts[0]);
    const double transposedZone = ZoneMean(picture, projector, shadowOf(transposed), counts[1]);
    const double unturned = ZoneMean(picture, projector, shadowOf(sun), counts[2]);
    std::printf("ground in the shadow %.4f; where the transposed turn would put it %.4f; unturned %.4f\n", there,
                transposedZone, unturned);
    for (int c : counts)
        EXPECT_GE(c, 4) << "too few pixels in a zone";
    EXPECT_LT(there, 0.6 * transposedZone) << "the shadow is where the row convention turns the sun";
    EXPECT_LT(there, 0.6 * unturned) << "and the sky did turn";
}

// Below the horizon the sky is black: the server builds its sky with a black ground, and the sky
// light gives nothing below the horizon. So a camera looking level over a finite ground sees the
// sky above the horizon, the lit ground, and black where its rays go down past the ground's edges.
TEST_F(TranslatorRenderTest, BelowTheHorizonBeyondTheGroundThePictureIsBlack)
{
    const Vector3f eye(0.0f, -10.0f, 1.0f);
    const Vector3f target(0.0f, 0.0f, 1.0f);
    const float fieldOfView = Radians(50.0f);
    PostCamera(*server, eye, target, fieldOfView);
    server->Post(new EventPhysicalSkySetSunDirection(Normalized(Vector3f(0.3f, 0.5f, 1.0f))));
    PostMaterial(*server, MakeColourMaterial(1, 0xC8C8C8));
    const float half = 4.0f;
    PostMesh(*server, MakeSquare(1, 0.0f, 0.0f, 2.0f * half));
    PostInstance(*server, MakeInstance(1, 1, 1));
    Picture picture;
    ASSERT_TRUE(server->RenderFrame(4, picture));

    // Each pixel's kind from its centre's ray: 0 sky, 1 ground, 2 below the horizon past the
    // ground. The pixel filter mixes neighbours, so only pixels whose neighbours two pixels round
    // are of the same kind are judged.
    const Projector projector(eye, target, fieldOfView);
    const int w = picture.width, h = picture.height;
    std::vector<int> kind(static_cast<size_t>(w * h));
    for (int row = 0; row < h; ++row)
        for (int column = 0; column < w; ++column) {
            Vector3f g;
            int k = 0;
            if (projector.Ground(column, row, g))
                k = std::fabs(g.x) < half && std::fabs(g.y) < half ? 1 : 2;
            kind[static_cast<size_t>(row * w + column)] = k;
        }
    int judged[3] = {0, 0, 0};
    double least[3] = {1e30, 1e30, 1e30}, most[3] = {0.0, 0.0, 0.0};
    for (int row = 2; row < h - 2; ++row)
        for (int column = 2; column < w - 2; ++column) {
            const int k = kind[static_cast<size_t>(row * w + column)];
            bool uniform = true;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    uniform = uniform && kind[static_cast<size_t>((row + dy) * w + column + dx)] == k;
            if (!uniform)
                continue;
            const double grey = picture.GreyAt(column, row);
            ++judged[k];
            least[k] = std::min(least[k], grey);
            most[k] = std::max(most[k], grey);
        }
    std::printf("sky %d pixels from %.4f, ground %d from %.4f, below the horizon %d up to %g\n", judged[0], least[0],
                judged[1], least[1], judged[2], most[2]);
    ASSERT_GT(judged[0], 10);
    ASSERT_GT(judged[1], 10);
    ASSERT_GT(judged[2], 10);
    EXPECT_GT(least[0], 0.01) << "the sky above the horizon";
    EXPECT_GT(least[1], 0.01) << "the lit ground";
    EXPECT_EQ(most[2], 0.0) << "below the horizon past the ground";
}

}

namespace {

using Corvane::Demo::SdkScene;
using Corvane::Demo::SdkSceneLayout;
using Corvane::Demo::SdkSceneMesh;
using Corvane::Demo::SdkSceneOptions;

HostMesh ToHostMesh(int meshId, const SdkSceneMesh& in)
{
    const int count = static_cast<int>(in.positions.size());
    HostMesh mesh = EventPrimitiveMesh::Allocate(meshId, count, count, count, 1);
    for (int i = 0; i < count; ++i) {
        mesh.positions[i] = in.positions[static_cast<size_t>(i)];
        mesh.normals[i] = in.normals[static_cast<size_t>(i)];
        mesh.frontUVs[i] = mesh.backUVs[i] = in.coords[static_cast<size_t>(i)];
    }
    HostMeshPartition& partition = mesh.partitions[0];
    partition.flags = 3;
    partition.indexCount = static_cast<int32_t>(in.faces.size() * 3);
    partition.indices = new int32_t[in.faces.size() * 3];
    for (size_t f = 0; f < in.faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            partition.indices[f * 3 + static_cast<size_t>(k)] = in.faces[f][static_cast<size_t>(k)];
    return mesh;
}

Vector3f Linear(uint32_t colour)
{
    return Vector3f(SceneMessages::LinearisedChannel(colour, 0), SceneMessages::LinearisedChannel(colour, 1),
                    SceneMessages::LinearisedChannel(colour, 2));
}

// The SDK demo's scene (sphere, ground, camera, sun and sky, two colours of the library's material)
// sent to the server as the client's events renders like the same scene built directly through the
// SDK, the colours being those the wire's bytes give (the materials go in as the client's messages,
// through the message parser; the SDK scene takes the parser's colours). Both render 32 passes at
// 48 x 36 with the session's pixel filter. Statistic: the grey value of every pixel, of each 6 x 6
// block and of the whole picture (1777 values), per pass; pass k of one picture against pass k of
// the other (both walk the same sample sequences, which only narrows the differences), the mean of
// the 32 differences over its standard error from their spread, with a floor of 1e-4 of the value
// where neither has noise (the sky seen directly). With independent passes z follows Student's t
// with 31 degrees of freedom: |z| > 6 has a chance of 1.2e-6 per value, about 2e-3 for a run's
// 1777. The passes of a pixel walk one stratified sequence, so the spread overstates the error and
// the real chance of a false alarm is lower still. Power: the same picture 1% brighter fails (z
// about 8 where the sky is seen directly; the test checks 3%), and so does the picture shifted by
// one column (16 pixels past the bound).
TEST_F(TranslatorRenderTest, TheDemoSceneSentAsEventsRendersLikeTheSdkScene)
{
    constexpr int kPasses = 32;
    constexpr int kBlock = 6;
    const uint32_t sphereBytes = 0x6180E0; // 224, 128, 97: the demo's red, as the host would send it
    const uint32_t groundBytes = 0xC2CACA; // 202, 202, 194
    SdkSceneOptions options;
    options.width = RenderServer::kWidth;
    options.height = RenderServer::kHeight;
    options.sphereColour = Linear(sphereBytes);
    options.groundColour = Linear(groundBytes);

    // The SDK's scene first: the server's own render manager need not exist yet.
    Picture direct;
    {
        SdkScene scene;
        Corvane::Result errors;
        ASSERT_TRUE(scene.Build(Corvane::GetMgrConsole(), Corvane::Demo::DefaultResourcesFolder(), options, errors));
        Corvane::Render::MgrRender* render = scene.GetMgrRender();
        Corvane::Render::IImageFilter* filter = Corvane::Render::GetMgrImageFilters()->Create("ImageFilterMitNet");
        ASSERT_NE(filter, nullptr);
        filter->Parameters()->SetValue<float>("blur", 0.5f);
        filter->Parameters()->SetValue<float>("ringing", 0.0f);
        ASSERT_TRUE(render->SetImageFilter(filter));
        ASSERT_TRUE(render->SetImageFilteringMethod(Corvane::Render::IView::kFiltering_Auto));
        ASSERT_TRUE(render->SetImageFilterAutoSwitchPassNo(32));
        PassRecorder recorder(render, options.width, options.height);
        recorder.KeepPasses(true);
        ASSERT_TRUE(render->RegisterNotifyCallback(&recorder));
        const bool rendered = scene.Render(0, kPasses, nullptr, 240);
        render->UnRegisterNotifyCallback(&recorder);
        ASSERT_TRUE(rendered);
        std::vector<float> rgba;
        ASSERT_TRUE(scene.ReadPicture(rgba));
        direct.width = options.width;
        direct.height = options.height;
        for (size_t i = 0; i < rgba.size(); i += 4)
            direct.rgb.insert(direct.rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        direct.passes = recorder.PassEstimates();
        scene.Shutdown();
        filter->DeleteThis();
    }
    ASSERT_EQ(direct.passes.size(), size_t(kPasses));

    server = RenderServer::Get();
    ASSERT_NE(server, nullptr);
    server->NewScene();
    PostCamera(*server, options.eye, Vector3f(0.0f, 0.0f, SdkSceneLayout::kTargetHeight),
               Radians(SdkSceneLayout::kFieldOfViewDegrees));
    server->Post(new EventPhysicalSkySetSunDirection(Corvane::Demo::SdkSceneSunDirection(options)));
    // The materials as the client's message 4 carries them, through the message parser.
    for (const auto& [id, bytes] : {std::pair{1u, sphereBytes}, std::pair{2u, groundBytes}}) {
        Corvane::RemoteAPI::MaterialPayload material;
        material.id = id;
        material.color = bytes;
        material.name = "Demo " + std::to_string(id);
        ASSERT_TRUE(PostMessage(*server, 4, material.Write()));
    }
    PostMesh(*server, ToHostMesh(1, Corvane::Demo::SdkSceneSphere(options)));
    PostMesh(*server, ToHostMesh(2, Corvane::Demo::SdkSceneGround()));
    PostInstance(*server, MakeInstance(1, 1, 1));
    PostInstance(*server, MakeInstance(2, 2, 2));
    Picture sent;
    ASSERT_TRUE(server->RenderFrame(kPasses, sent, true));
    ASSERT_EQ(sent.passes.size(), size_t(kPasses));

    const auto a = BlockMeansPerPass(direct, kBlock);
    const auto b = BlockMeansPerPass(sent, kBlock);
    const Paired whole = PairedDifferences(a, b);
    const Verdict verdict = Judge(a, b);
    double level = 0.0;
    for (const auto& pass : a)
        level += pass.back() / static_cast<double>(a.size());
    std::printf("whole picture: SDK %.5f, events minus SDK %.5f +- %.5f; worst z %.2f\n", level, whole.mean.back(),
                whole.error.back(), verdict.worst);
    EXPECT_EQ(verdict.outliers, 0) << "blocks further apart than the noise explains; worst z " << verdict.worst;
    // Pixel by pixel too: what a shift or a blur of the picture changes.
    const Verdict pixels = Judge(BlockMeansPerPass(direct, 1), BlockMeansPerPass(sent, 1));
    std::printf("pixel by pixel: worst z %.2f\n", pixels.worst);
    EXPECT_EQ(pixels.outliers, 0) << "pixels further apart than the noise explains; worst z " << pixels.worst;
    // What the statistic sees: the same picture 3% brighter.
    EXPECT_GT(Judge(a, b, 1.03).outliers, 0) << "too little power to tell a 3% change";
}

}

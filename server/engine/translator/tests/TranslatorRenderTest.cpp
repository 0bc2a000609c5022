// Scenes sent to the server as the client's events and rendered through the real translator, host
// world and SDK, at a small size and a few passes.

#include "server/engine/translator/tests/ServerRender.h"

#include "server/engine/world/HLWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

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

// A square whose cover is half (a colour of alpha 0.5: partly transparent, so not an occluder)
// casts half the shadow of an opaque square of the same size beside it. Both hold back sun and sky
// alike, the half-covered one half as much, so the ground's loss in its shadow is half the loss in
// the opaque square's, whatever the sky adds. With the shadow accumulator's "m_bNonOccluders"
// false, as it may be only while every visible partition occludes, the half-covered square's
// shadow is lost: shadow rays pass what does not occlude and nothing looks for it any more.
TEST_F(TranslatorRenderTest, AHalfCoveredSquareCastsItsHalfShadow)
{
    const Vector3f eye(0.0f, -6.0f, 7.0f);
    const Vector3f target(0.0f, -0.5f, 0.0f);
    const float fieldOfView = Radians(50.0f);
    PostCamera(*server, eye, target, fieldOfView);
    // From behind the squares, so that their shadows fall towards the camera, clear of them.
    const Vector3f sun = Normalized(Vector3f(0.0f, 0.8f, 1.0f));
    server->Post(new EventPhysicalSkySetSunDirection(sun));
    PostMaterial(*server, MakeColourMaterial(1, 0xC8C8C8));
    PostMaterial(*server, MakeColourMaterial(2, 0xFFFFFF));
    PostMaterial(*server, MakeColourMaterial(3, 0xFFFFFF, 0.5f));
    PostMesh(*server, MakeSquare(1, 0.0f, 0.0f, 30.0f));
    PostMesh(*server, MakeSquare(2, 0.0f, 0.0f, 1.6f));
    PostInstance(*server, MakeInstance(1, 1, 1));
    PostInstance(*server, MakeInstance(2, 2, 2, Vector3f(-1.2f, 0.0f, 1.0f)));
    PostInstance(*server, MakeInstance(3, 2, 3, Vector3f(1.2f, 0.0f, 1.0f)));

    const Projector projector(eye, target, fieldOfView);
    // The inner half of each shadow (the squares' shadows are centred 0.8 towards the camera) and
    // open ground nearer the camera.
    const float shadowY = -sun.y / sun.z;
    const GroundZone opaqueShadow{-1.2f, shadowY, 0.4f, 0.4f};
    const GroundZone halfShadow{1.2f, shadowY, 0.4f, 0.4f};
    const GroundZone open{0.0f, -3.0f, 1.6f, 0.4f};
    struct Measured
    {
        double lit, full, half;
    };
    const auto measure = [&](const Picture& picture) {
        int counts[3] = {0, 0, 0};
        Measured m{ZoneMean(picture, projector, open, counts[0]), ZoneMean(picture, projector, opaqueShadow, counts[1]),
                   ZoneMean(picture, projector, halfShadow, counts[2])};
        for (int c : counts)
            EXPECT_GE(c, 8) << "too few pixels in a zone";
        return m;
    };

    Picture picture;
    ASSERT_TRUE(server->RenderFrame(16, picture));
    HLWorld* world = server->Translator()->GetHLWorld();
    ASSERT_NE(world, nullptr);
    EXPECT_TRUE(world->HasNonOccluders()) << "the half-covered square does not occlude";
    const Measured with = measure(picture);
    const double ratio = (with.lit - with.half) / (with.lit - with.full);
    std::printf("lit %.4f, opaque shadow %.4f, half shadow %.4f: ratio %.3f\n", with.lit, with.full, with.half, ratio);
    EXPECT_GT(with.lit - with.full, 0.3 * with.lit) << "the opaque square's shadow";
    EXPECT_NEAR(ratio, 0.5, 0.12) << "the half-covered square holds back half";

    // The fault the switch guards against, for comparison.
    IHLLighting* lighting = server->Lighting();
    ASSERT_NE(lighting, nullptr);
    lighting->SetNonOccluders(false);
    ASSERT_TRUE(server->RenderFrame(16, picture));
    lighting->SetNonOccluders(true);
    const Measured without = measure(picture);
    const double lost = (without.lit - without.half) / (without.lit - without.full);
    std::printf("switch off: lit %.4f, opaque shadow %.4f, half shadow %.4f: ratio %.3f\n", without.lit,
                without.full, without.half, lost);
    EXPECT_LT(lost, 0.15) << "with the switch off the half shadow is lost";
}

}

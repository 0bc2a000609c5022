// Focus blur through the real translator, host world and SDK: the focus point the window sends
// becomes the camera's focus distance, wherever the point lies.

#include "server/engine/translator/tests/ServerRender.h"

#include "server/engine/translator/HLAutoFocus.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Corvane::Vector3f;
using namespace ServerRendering;

// The mean difference between horizontal neighbours: what blur takes away.
float Sharpness(const Picture& picture)
{
    double sum = 0.0;
    int count = 0;
    for (int row = 0; row < picture.height; ++row)
        for (int column = 1; column < picture.width; ++column) {
            sum += std::fabs(picture.GreyAt(column, row) - picture.GreyAt(column - 1, row));
            ++count;
        }
    return static_cast<float>(sum / count);
}

class FocusBlurRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = RenderServer::Get();
        ASSERT_NE(server, nullptr);
        server->NewScene();
    }
    // The other tests' scenes are sharp: the server is the process's one. Applied here, with a
    // frame of its own, so that the next test's first frame holds nothing of this one.
    void TearDown() override
    {
        if (!server)
            return;
        server->Post(new EventUpdateCameraDOFEnable(0));
        Picture picture;
        // Two passes: the restart the event asks for at the first is made at the second, inside
        // the frame.
        EXPECT_TRUE(server->RenderFrame(2, picture));
    }

    bool Render(Picture& picture) { return server->RenderFrame(8, picture); }
    float Focus() { return server->Translator()->GetLastFocusDistance(); }

    RenderServer* server = nullptr;
};

// A white and blue board of 200 x 200 units seen from about 450 units, at the scale of a model in
// the host's units (spider.obj is 150 x 80 x 190), with focus blur on at the slider's 60 per cent
// (6 units of lens radius): focused on the board the picture stays nearly sharp. A focus point
// above the board, on the sky, meets nothing: the focus goes far away, the picture stays close to
// sharp, and the point put back on the board focuses there again. A miss of the depth measure read
// as one unit before: the focus jumped onto the lens, the picture turned grey, and every later
// measure through that lens missed too, wherever the point went, until focus blur was off.
TEST_F(FocusBlurRenderTest, AFocusPointOffTheModelFocusesFarAndThePointPutBackFocusesOnTheModel)
{
    server->Post(new EventNewMaterial(MakeColourMaterial(1, 0xFFFFFF)));
    server->Post(new EventNewMaterial(MakeColourMaterial(2, 0xFF0000)));
    int id = 1;
    for (int i = -5; i < 5; ++i)
        for (int j = -5; j < 5; ++j, ++id) {
            const int32_t material = ((i + j) & 1) + 1;
            server->Post(new EventNewPrimitiveMesh(MakeSquare(id, i * 20.0f + 10.0f, j * 20.0f + 10.0f, 20.0f, material)));
            server->Post(new EventNewPrimitiveInstance(MakeInstance(id, id, material)));
        }
    const Vector3f eye(0.0f, -300.0f, 340.0f);
    const float toBoard = std::sqrt(eye.y * eye.y + eye.z * eye.z);
    server->Post(new EventUpdateCameraPosAndOrientation(Vector3f(0, 0, 0), Vector3f(0, 0, 1), eye));
    server->Post(new EventUpdateCameraFOV(35.0f * 3.14159265f / 180.0f, EventUpdateCameraFOV::kAsGiven));
    Picture picture;
    ASSERT_TRUE(Render(picture));
    const float sharp = Sharpness(picture);
    ASSERT_GT(sharp, 0.05f) << "the board's squares show";

    server->Post(new EventUpdateCameraFocusPoint(0.5f, 0.5f, false));
    server->Post(new EventUpdateCameraDOFEnable(1));
    server->Post(new EventUpdateCameraFStop(6.0f));
    ASSERT_TRUE(Render(picture));
    EXPECT_NEAR(Focus(), toBoard, 0.05f * toBoard) << "focused on the board's centre";
    EXPECT_GT(Sharpness(picture), 0.8f * sharp);

    server->Post(new EventUpdateCameraFocusPoint(0.5f, 0.98f, true));
    ASSERT_TRUE(Render(picture));
    EXPECT_EQ(Focus(), kNoFocusDepth) << "the sky is as far as the measure goes";
    EXPECT_GT(Sharpness(picture), 0.5f * sharp) << "blurred, not grey";

    server->Post(new EventUpdateCameraFocusPoint(0.5f, 0.5f, true));
    ASSERT_TRUE(Render(picture));
    EXPECT_NEAR(Focus(), toBoard, 0.05f * toBoard) << "focused on the board's centre again";
    EXPECT_GT(Sharpness(picture), 0.8f * sharp);
}

}

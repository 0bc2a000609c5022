// A mesh message with one triangle the ray tracer cannot take, beside a good mesh, through the
// server's message parser, host world and SDK: the triangle is left out with one Warning, every
// pass renders, the rest of the scene shows.

#include "server/engine/translator/tests/ServerRender.h"

#include "server/shared/RemoteMessages.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Corvane::Vector3f;
using namespace ServerRendering;

constexpr float kPi = 3.14159265358979f;

// The console hears `log` while this lives.
struct Listening
{
    explicit Listening(Corvane::Testing::RecordingConsole& log) : log(log) { Corvane::GetMgrConsole()->AddConsole(&log); }
    ~Listening() { Corvane::GetMgrConsole()->RemoveConsole(&log, false); }
    Corvane::Testing::RecordingConsole& log;
};

// Message 5: one face of two triangles side by side at z = 0, the second with a corner at
// (value, 0, 0).
std::vector<uint8_t> MeshWithABadCorner(uint32_t meshId, float value)
{
    Corvane::RemoteAPI::MeshFaceData face;
    face.frontMaterial = face.backMaterial = 1;
    face.flags = 3;
    face.positions = {1.5f, -1, 0, 3, -1, 0, 3, 1, 0, value, 0, 0, 1.5f, 1, 0};
    face.normals.assign(15, 0.0f);
    for (size_t p = 0; p < 5; ++p)
        face.normals[p * 3 + 2] = 1.0f;
    face.frontUV.assign(15, 0.0f);
    face.backUV.assign(15, 0.0f);
    face.indices = {0, 1, 2, 3, 4, 0};
    return Corvane::RemoteAPI::WriteMesh(meshId, {face});
}

TEST(BadGeometryRender, ATriangleTheTracerCannotTakeIsLeftOutWithOneWarningAndEveryPassRenders)
{
    RenderServer* server = RenderServer::Get();
    ASSERT_NE(server, nullptr);
    const float values[] = {1e20f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (const float value : values) {
        SCOPED_TRACE(value);
        Corvane::Testing::RecordingConsole log;
        Picture picture;
        bool rendered = false;
        {
            // Heard from the first post on: the first change starts a frame at once, which may
            // read the mesh before the frame asked for below.
            const Listening listening(log);
            server->NewScene();
            server->Post(new EventUpdateCameraPosAndOrientation(Vector3f(0.75f, 0, 0), Vector3f(0, 0, 1), Vector3f(0.75f, -4, 5)));
            server->Post(new EventUpdateCameraFOV(50.0f * kPi / 180.0f, EventUpdateCameraFOV::kAsGiven));
            server->Post(new EventPhysicalSkySetSunDirection(Normalized(Vector3f(0.2f, -0.3f, 1.0f))));
            server->Post(new EventNewMaterial(MakeColourMaterial(1, 0xC8C8C8)));
            // The good mesh left of the origin, the bad one's good triangle right of it.
            server->Post(new EventNewPrimitiveMesh(MakeSquare(1, -1.25f, 0.0f, 2.0f, 1)));
            server->Post(new EventNewPrimitiveInstance(MakeInstance(1, 1, 1)));
            ASSERT_TRUE(PostMessage(*server, 5, MeshWithABadCorner(2, value)));
            server->Post(new EventNewPrimitiveInstance(MakeInstance(2, 2, 1)));
            rendered = server->RenderFrame(4, picture, true);
        }
        ASSERT_TRUE(rendered) << "the frame ends";
        EXPECT_EQ(picture.passes.size(), 4u) << "every pass renders";

        std::vector<std::string> warnings, failures;
        for (const auto& entry : log.entries) {
            if (entry.level == Corvane::IConsole::Warning)
                warnings.push_back(entry.text);
            else if (entry.level == Corvane::IConsole::Error)
                failures.push_back(entry.text);
        }
        EXPECT_TRUE(failures.empty()) << failures.front();
        ASSERT_EQ(warnings.size(), 1u) << (warnings.empty() ? std::string("none") : warnings.back());
        EXPECT_EQ(warnings[0], "Mesh 2: 1 of its 2 triangles have a position, normal or texture coordinate that is not a "
                               "number or lies beyond +-1e17; they are left out\n");

        // Both good parts show, lit and finite, where they are: the square left of the centre and
        // the bad mesh's good triangle right of it, below the centre row, against the sky above.
        for (const float v : picture.rgb)
            ASSERT_TRUE(std::isfinite(v));
        const Projector projector(Vector3f(0.75f, -4, 5), Vector3f(0.75f, 0, 0), 50.0f * kPi / 180.0f);
        for (const Vector3f& point : {Vector3f(-1.25f, 0, 0), Vector3f(2.5f, -0.5f, 0)}) {
            float column = 0, row = 0;
            ASSERT_TRUE(projector.Project(point, column, row));
            EXPECT_GT(picture.GreyAt(static_cast<int>(column), static_cast<int>(row)), 0.05f) << point.x;
        }
    }
}

}

// A mesh that carries a triangle the ray tracer cannot take (a vertex at 1e20, at infinity or not a
// number) beside a good mesh, built and rendered through the SDK alone: the triangle is left out
// with one Warning naming the mesh and the count, every pass renders and the rest of the picture is
// as it would be.

#include "demo/SdkScene.h"
#include "demo/tests/SceneTestSupport.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Corvane::Demo {
namespace {

constexpr int kWidth = 48;
constexpr int kHeight = 36;
constexpr int kPasses = 4;

TEST(StrayGeometry, ATriangleTheTracerCannotTakeIsLeftOutWithOneWarningAndEveryPassRenders)
{
    const float bad[] = {1e20f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (const float value : bad) {
        SCOPED_TRACE(value);
        SdkSceneOptions options;
        options.width = kWidth;
        options.height = kHeight;
        // In the sphere's mesh (the ground is the good mesh beside it).
        options.strayTriangles = {{Vector3f(value, 0.0f, 0.0f), Vector3f(0.0f, 3.0f, 0.5f), Vector3f(0.5f, 3.0f, 0.5f)}};
        std::string errors;
        SdkScene* scene = Testing::BuildScene(options, errors);
        ASSERT_NE(scene, nullptr) << errors;
        Corvane::Testing::RecordingConsole log;
        GetMgrConsole()->AddConsole(&log);
        std::vector<int> passes;
        const bool rendered = scene->Render(0, kPasses, [&](const PassRecord& record) { passes.push_back(record.pass); }, 120);
        GetMgrConsole()->RemoveConsole(&log, false);
        std::vector<float> picture;
        const bool read = scene->ReadPicture(picture);
        const Vector3f sun = scene->GetSunDirection();
        ASSERT_TRUE(rendered);
        EXPECT_EQ(passes.size(), size_t(kPasses)) << "the frame goes on to its last pass";

        std::vector<std::string> warnings, failures;
        for (const Corvane::Testing::RecordingConsole::Entry& entry : log.entries) {
            if (entry.level == IConsole::Warning)
                warnings.push_back(entry.text);
            else if (entry.level == IConsole::Error)
                failures.push_back(entry.text);
        }
        EXPECT_TRUE(failures.empty()) << failures.front();
        ASSERT_EQ(warnings.size(), 1u) << "one Warning for the whole frame";
        EXPECT_NE(warnings[0].find("primitive "), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(": 1 of its " + std::to_string(scene->GetTriangleCount() - 2) + " triangles"), std::string::npos)
            << warnings[0];
        EXPECT_NE(warnings[0].find("left out"), std::string::npos) << warnings[0];

        // The good meshes render as in the scene without the stray triangle: finite, the ground in
        // the sun brighter than the sphere's shadow.
        ASSERT_TRUE(read);
        for (const float v : picture)
            ASSERT_TRUE(std::isfinite(v));
        const Vector3f centre(0.0f, 0.0f, SdkSceneLayout::kSphereRadius);
        const float reach = centre.z / sun.z;
        const Vector3f shadow(centre.x - sun.x * reach, centre.y - sun.y * reach, 0.0f);
        const Vector3f litGround(centre.x + sun.x * reach * 1.6f, centre.y + sun.y * reach * 1.6f, 0.0f);
        EXPECT_GT(Testing::Grey(Testing::BlockMean(*scene, picture, litGround)),
                  2.0 * Testing::Grey(Testing::BlockMean(*scene, picture, shadow)));
        delete scene;
    }
}

}
}

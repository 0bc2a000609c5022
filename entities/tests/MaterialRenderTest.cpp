/*
 * Draws a square of four partitions, each with its own MaterialEffect, and compares the resulting
 * pixels with the colours set on the shaders. A colour travels from a root shader's parameter
 * through the manager's Update into the reference effect that the material holds for its
 * partition, and shows up in the next rendered frame. The same scene then checks that a changed
 * value reaches one partition without a recompile, and that a stopped material holds its value
 * until it is resumed.
 */
#include "entities/MaterialEffect.h"
#include "entities/MeshPrimitive.h"
#include "entities/PrimitiveInstance.h"
#include "entities/PrimitiveInstanceServerBase.h"
#include "entities/tests/EffectsCorpusFixture.h"
#include "entities/tests/SimpleMeshServer.h"

#include "core/Result.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IReferenceEffect.h"
#include "effects/shaders/IShader.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace Corvane::Entities::Testing {
namespace {

// The picture is 8 by 8 pixels, which gives each quadrant 4 by 4.
constexpr int kSize = 8;

// The effects corpus's camera over a surface of one colour times the colour its ray carries.
class MaterialRenderTest : public EffectsCorpusTest
{
public:
    // Goes from user to used: the instance lets go of mesh and materials, the materials give back
    // their effects, and the root shaders follow while the manager still exists.
    void TearDown() override
    {
        instance.Shutdown();
        mesh.Shutdown();
        for (auto& material : materials)
            material.reset();
        for (Effects::IShader* shader : roots)
            mgr.DestroyShader(shader);
        EffectsCorpusTest::TearDown();
    }

    // A square over the whole picture, one partition per quadrant: 0 lower left, 1 lower right,
    // 2 upper left, 3 upper right.
    void BuildQuadrants()
    {
        MeshData data;
        for (int q = 0; q < 4; ++q)
        {
            // The remainder picks the column and the quotient the row: q = 1 starts at (0, -1),
            // lower right, and q = 2 at (-1, 0), upper left.
            const float x0 = q % 2 == 0 ? -1.0f : 0.0f;
            const float y0 = q / 2 == 0 ? -1.0f : 0.0f;
            // Quadrants share no vertices, so each one's faces start at its own first vertex: q =
            // 2 starts at 8 and gets the faces {8, 9, 10} and {8, 10, 11}.
            const int first = static_cast<int>(data.positions.size());
            data.positions.push_back({x0, y0, 0});
            data.positions.push_back({x0 + 1.0f, y0, 0});
            data.positions.push_back({x0 + 1.0f, y0 + 1.0f, 0});
            data.positions.push_back({x0, y0 + 1.0f, 0});
            data.positionFaces.push_back({{first, first + 1, first + 2}, {first, first + 2, first + 3}});
            data.normalFaces.push_back({{0, 0, 0}, {0, 0, 0}});
        }
        data.normals = {{0, 0, 1}};
        // The final true hands the server to the mesh, which deletes it.
        mesh.Init(context, new SimpleMeshServer(data), true);
        ASSERT_TRUE(mesh.BuildBuffers());
        ASSERT_TRUE(instance.Init(context, &server, false, 4));
        instance.SetIMeshPrimitive(&mesh);
        // The link is made in both directions by hand: the instance was given the mesh above, and
        // here the mesh learns of the instance.
        mesh.AddPrimitiveInstanceReference(&instance);
    }

    PrimitiveInstanceServerBase server;
    PrimitiveInstance instance;
    MeshPrimitive mesh;
    // Held by pointer so that TearDown can destroy them before the shaders they use.
    std::array<std::unique_ptr<MaterialEffect>, 4> materials;
    std::vector<Effects::IShader*> roots;
};

TEST_F(MaterialRenderTest, FourMaterialEffectsEachThroughAReferenceEffectRenderThroughTheRuntime)
{
    BuildQuadrants();
    const Vector3f colors[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    for (int q = 0; q < 4; ++q)
    {
        Result result;
        Effects::IShader* root = mgr.CreateShader("SurfaceConstant", &result);
        ASSERT_NE(root, nullptr);
        roots.push_back(root);
        ASSERT_TRUE(root->SetParameter(&result, "m_vColor", colors[q]));
        materials[q] = std::make_unique<MaterialEffect>();
        ASSERT_TRUE(materials[q]->Init(&mgr, root, "quadrant" + std::to_string(q)));
        ASSERT_TRUE(instance.AssignMaterial(materials[q].get(), q));
        ASSERT_TRUE(instance.AssignDisplayMaterial(materials[q].get(), q));
        // Guards the point of the test: without a reference the partition would be drawn through
        // the shared effect and the pixels could still match.
        ASSERT_NE(materials[q]->GetReference(&instance, q), nullptr) << "the material draws the partition through a reference";
    }
    ASSERT_TRUE(instance.ApplyPrimitives());
    Result result;
    // Carries the parameter values set on the root shaders towards the runtime; a failure prints
    // the last message collected.
    ASSERT_TRUE(mgr.Update(&result)) << (result.GetMessages().empty() ? "" : result.GetMessages().back());
    ASSERT_TRUE(instance.ApplyMaterials());
    ASSERT_TRUE(instance.Update());

    ClientFrame frame(kSize, kSize);
    bkRenderFrame();
    ASSERT_FALSE(context->ErrorCheck());
    for (int y = 0; y < kSize; ++y)
    {
        for (int x = 0; x < kSize; ++x)
        {
            // Row 0 of the pixels is the top of the picture, so small y adds 2. Pixel (5, 1) gives
            // 1 + 2 = 3, the yellow upper right quadrant.
            const int q = (x < kSize / 2 ? 0 : 1) + (y < kSize / 2 ? 2 : 0);
            // Each pixel takes four floats, so (5, 1) starts at (1 * 8 + 5) * 4 = 52.
            const float* pixel = &frame.pixels[static_cast<size_t>((y * kSize + x) * 4)];
            EXPECT_EQ(pixel[0], colors[q].x) << x << "," << y;
            EXPECT_EQ(pixel[1], colors[q].y) << x << "," << y;
            EXPECT_EQ(pixel[2], colors[q].z) << x << "," << y;
            EXPECT_EQ(pixel[3], 1.0f) << x << "," << y;
        }
    }

    // A value change reaches only its partition, through its reference, without a recompile.
    ASSERT_TRUE(roots[3]->SetParameter(&result, "m_vColor", Vector3f(0.5f, 0.5f, 0.5f)));
    ASSERT_TRUE(mgr.Update(&result));
    EXPECT_TRUE(materials[3]->GetEffect()->IsCompiled());
    // Clearing the pixels ensures that the checks read the new frame and not values left from the
    // previous one.
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0.0f);
    bkRenderFrame();
    ASSERT_FALSE(context->ErrorCheck());
    // The index is (0 + 7) * 4 = 28, the red of the top right pixel; the next check reads 7 * 8 *
    // 4 = 224, the red of the bottom left one.
    EXPECT_EQ(frame.pixels[static_cast<size_t>((0 * kSize + kSize - 1) * 4)], 0.5f) << "upper right";
    EXPECT_EQ(frame.pixels[static_cast<size_t>(((kSize - 1) * kSize) * 4)], 1.0f) << "lower left keeps its red";

    // Stopped, a material's partition keeps its value until it runs again.
    materials[3]->SetStopUpdate(true);
    // The manager's Update still succeeds with the new value, but the stopped material's partition
    // goes on showing 0.5.
    ASSERT_TRUE(roots[3]->SetParameter(&result, "m_vColor", Vector3f(0.25f, 0.25f, 0.25f)));
    ASSERT_TRUE(mgr.Update(&result));
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0.0f);
    bkRenderFrame();
    EXPECT_EQ(frame.pixels[static_cast<size_t>((0 * kSize + kSize - 1) * 4)], 0.5f);
    // The parameter is not set again: the 0.25 that was held back must arrive with the first
    // Update after resuming.
    materials[3]->SetStopUpdate(false);
    ASSERT_TRUE(mgr.Update(&result));
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0.0f);
    bkRenderFrame();
    EXPECT_EQ(frame.pixels[static_cast<size_t>((0 * kSize + kSize - 1) * 4)], 0.25f);
}

}
}

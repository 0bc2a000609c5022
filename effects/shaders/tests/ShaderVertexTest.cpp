#include "effects/shaders/ShaderVertex.h"

#include "beamkit_wrapper/IBKProgram.h"
#include "beamkit_wrapper/IBKShader.h"
#include "effects/shaders/AttributeVertex.h"
#include "effects/shaders/Effect.h"
#include "effects/shaders/tests/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

struct AttributeNames
{
    bool Visit(const std::string& name, IAttributeVertex* attribute)
    {
        names.push_back(name);
        EXPECT_EQ(attribute->GetName(), name);
        return true;
    }
    bool OnChange(IEffect*)
    {
        ++changes;
        return answer;
    }
    std::vector<std::string> Of(ShaderVertex& vertex)
    {
        names.clear();
        ShaderVertex::VisitorAttribute visitor(this, &AttributeNames::Visit);
        EXPECT_TRUE(vertex.VisitAttributes(visitor));
        return names;
    }
    std::vector<std::string> Of(IEffect* effect)
    {
        names.clear();
        IEffect::VisitorAttribute visitor(this, &AttributeNames::Visit);
        EXPECT_TRUE(effect->VisitAttributes(visitor));
        return names;
    }

    std::vector<std::string> names;
    int changes = 0;
    bool answer = true;
};

using Names = std::vector<std::string>;

class ShaderVertexTest : public EffectTest
{
public:
    void SetUp() override
    {
        EffectTest::SetUp();
        ASSERT_TRUE(vertex.Init(&mgr, nullptr));
        ClearLines();
    }
    void TearDown() override
    {
        vertex.Shutdown();
        EffectTest::TearDown();
    }

    ShaderVertex vertex;
    AttributeNames names;
};

TEST_F(ShaderVertexTest, PositionAndNormalAreAlwaysThereAndNeverGiveWay)
{
    EXPECT_EQ(names.Of(vertex), (Names{"Normal", "Position"}));
    EXPECT_FALSE(vertex.AcquireAttribute(kType_Vec3, "Position", kTransformation_Coord));
    EXPECT_FALSE(vertex.AcquireAttribute(kType_Vec3, "Normal", kTransformation_Normal));
    EXPECT_EQ(Debugs(), (Names{"ShaderVertex::AcquireAttribute Type Conflict\n", "ShaderVertex::AcquireAttribute Type Conflict\n"}));
    // A graph that gives back the name it was refused gives back nothing of the vertex stage's.
    EXPECT_TRUE(vertex.ReleaseAttribute("Position"));
    EXPECT_TRUE(vertex.ReleaseAttribute("Normal"));
    EXPECT_TRUE(vertex.ReleaseAttribute("Nothing"));
    EXPECT_EQ(names.Of(vertex), (Names{"Normal", "Position"}));
}

TEST_F(ShaderVertexTest, ATextureCoordinateIsCountedAndKeepsItsTypeAndTransformation)
{
    ASSERT_TRUE(vertex.AcquireAttribute(kType_Vec3, "UV", kTransformation_Coord));
    ASSERT_TRUE(vertex.AcquireAttribute(kType_Vec3, "UV", kTransformation_Coord));
    EXPECT_FALSE(vertex.AcquireAttribute(kType_Vec3, "UV", kTransformation_Tangent));
    EXPECT_FALSE(vertex.AcquireAttribute(kType_Vec2, "UV", kTransformation_Coord));
    EXPECT_FALSE(vertex.AcquireAttribute(kType_Vec3, "", kTransformation_Coord));
    EXPECT_EQ(Debugs(), (Names{"ShaderVertex::AcquireAttribute Transformation Conflict\n",
                               "ShaderVertex::AcquireAttribute Type Conflict\n", "ShaderVertex::AcquireAttribute Name Null\n"}));
    EXPECT_TRUE(vertex.ReleaseAttribute("UV"));
    EXPECT_EQ(names.Of(vertex), (Names{"Normal", "Position", "UV"}));
    EXPECT_TRUE(vertex.ReleaseAttribute("UV"));
    EXPECT_EQ(names.Of(vertex), (Names{"Normal", "Position"}));
}

TEST_F(ShaderVertexTest, TheVertexProgramPassesEveryAttributeOnInNameOrder)
{
    ASSERT_TRUE(vertex.AcquireAttribute(kType_Vec3, "uv", kTransformation_Coord));
    ASSERT_TRUE(vertex.AcquireAttribute(kType_Vec3, "Bent", kTransformation_Normal));
    ASSERT_TRUE(vertex.AcquireAttribute(kType_Vec3, "Along", kTransformation_Tangent));
    ASSERT_TRUE(vertex.Compile());
    EXPECT_TRUE(vertex.IsCompiled());
    const std::string source = SourceOf(vertex.GetBKShader());
    for (const std::string declaration :
         {"attribute vec3 a_Position;", "attribute vec3 a_Normal;", "transformed normalized varying vec3 Normal;",
          "attribute vec3 a_uv;", "varying vec3 uv;", "varying vec3 Bent;", "normalized varying vec3 Along;"})
        EXPECT_NE(source.find(declaration + "\n"), std::string::npos) << declaration << "\n" << source;
    const std::string main = "void main()\n{\n"
                             "\tAlong = (mat3(bk_PrimitiveTransformMatrix)*a_Along);\n"
                             "\tBent = (mat3(bk_PrimitiveTransformMatrixInverseTranspose)*a_Bent);\n"
                             "\tNormal = a_Normal;\n"
                             "\tbk_Position = vec4(a_Position, 1.000000000000000);\n"
                             "\tuv = a_uv;\n"
                             "}\n";
    EXPECT_NE(source.find(main), std::string::npos) << source;
    // A change of the set calls for a new compile.
    ASSERT_TRUE(vertex.ReleaseAttribute("uv"));
    EXPECT_FALSE(vertex.IsCompiled());
}

TEST_F(ShaderVertexTest, AContextThatMakesNoVertexShaderFailsInit)
{
    ShaderVertex failed;
    bkTestFailAllocations(1);
    EXPECT_FALSE(failed.Init(&mgr, nullptr));
    bkTestFailAllocations(0);
    bkGetError();
    EXPECT_EQ(failed.GetBKShader(), nullptr);
    EXPECT_FALSE(failed.SetName("vertex"));
    EXPECT_FALSE(failed.Compile());
}

// A surface effect whose root reads a texture coordinate, drawn on a triangle with a normal and
// a coordinate per vertex.
class SurfaceVertexTest : public EffectTest
{
public:
    void SetUp() override
    {
        EffectTest::SetUp();
        surface = MakeSurface("SurfaceCoord", "coords");
        ASSERT_NE(surface, nullptr);
        IEffect::ListenerEffect onChange(&names, &AttributeNames::OnChange);
        surface->AddListenerChangeAttribute(onChange);
    }

    IEffect* surface = nullptr;
    AttributeNames names;
};

TEST_F(SurfaceVertexTest, TheGraphsCoordinatesBecomeVertexAttributesWithTheirLocations)
{
    EXPECT_EQ(names.Of(surface), (Names{"Normal", "Position"}));
    Result result;
    ASSERT_TRUE(RootOf(surface)->SetCoord(&result, "m_vCoord", "UV")) << Messages(result);
    EXPECT_EQ(names.changes, 1);
    EXPECT_EQ(names.Of(surface), (Names{"Normal", "Position", "UV"}));

    ASSERT_TRUE(RootOf(surface)->SetParameter(&result, "m_rTint", Make("ColorConstant"))) << Messages(result);
    ASSERT_TRUE(surface->Update(&result)) << Messages(result);
    ShaderVertex* vertex = static_cast<EffectSurface*>(surface)->GetShaderVertex();
    ASSERT_NE(vertex, nullptr);
    EXPECT_TRUE(vertex->IsCompiled());
    // Cached at the link, as the program has them.
    struct Locations
    {
        bool Visit(const std::string&, IAttributeVertex* attribute)
        {
            EXPECT_EQ(attribute->GetBKLocation(), bkGetAttribLocation(program, attribute->GetNameAttribute().c_str()));
            EXPECT_GE(attribute->GetBKLocation(), 0) << attribute->GetName();
            return true;
        }
        BKprogram program;
    } locations{surface->GetBKProgram()->GetBKProgram()};
    IEffect::VisitorAttribute visitor(&locations, &Locations::Visit);
    EXPECT_TRUE(surface->VisitAttributes(visitor));

    // Both reach the ray program: the coordinate into "o_color", the normal into attachment 1.
    ASSERT_TRUE(mgr.SetOutputAttachmentIndex("o_color", 0));
    ASSERT_TRUE(mgr.SetOutputAttachmentIndex("o_normal", 1));
    IBKPrimitive* triangle = MakePrimitive();
    ASSERT_NE(surface->CreateReference(triangle), nullptr);
    IEffect* camera = MakeRenderer("CameraOrtho", "camera");
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(camera->CreateReference(context->TheNullPrimitive()), nullptr);
    ASSERT_TRUE(mgr.Update(&result)) << Messages(result);
    const float n = 0.6f;
    const float t = 0.8f;
    // Over the whole picture, with the coordinate ((x + 4) / 12, (y + 4) / 12, 1).
    Draw(triangle, surface, {-4.0f, -4.0f, 0.0f, 8.0f, -4.0f, 0.0f, -4.0f, 8.0f, 0.0f},
         {{"a_UV", {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f}}, {"a_Normal", {n, 0.0f, t, n, 0.0f, t, n, 0.0f, t}}});
    HostFrame frame(4, 4, 2);
    Render(frame);
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            const float* coord = frame.Pixel(x, y);
            EXPECT_NEAR(coord[0], (frame.WorldX(x) + 4.0f) / 12.0f, 1e-5f) << x << "," << y;
            EXPECT_NEAR(coord[1], (frame.WorldY(y) + 4.0f) / 12.0f, 1e-5f) << x << "," << y;
            EXPECT_NEAR(coord[2], 1.0f, 1e-5f);
            const float* normal = frame.Pixel(x, y, 1);
            EXPECT_NEAR(normal[0], n, 1e-5f);
            EXPECT_NEAR(normal[2], t, 1e-5f);
        }
    }
}

TEST_F(SurfaceVertexTest, ANewRootReplacesTheAttributesOfTheOldGraph)
{
    Result result;
    ASSERT_TRUE(RootOf(surface)->SetCoord(&result, "m_vCoord", "UV"));
    // A listener that refuses the change must not keep the vertex stage on the old graph, which
    // SetRoot deletes.
    names.answer = false;
    IShader* next = Make("SurfaceCoord");
    ASSERT_TRUE(next->SetCoord(&result, "m_vCoord", "ST"));
    ASSERT_TRUE(next->SetParameter(&result, "m_rTint", Make("ColorConstant"))) << Messages(result);
    ASSERT_TRUE(surface->SetRoot(next));
    names.answer = true;
    EXPECT_EQ(names.Of(surface), (Names{"Normal", "Position", "ST"}));
    EXPECT_TRUE(surface->Update(&result)) << Messages(result);
    ASSERT_TRUE(surface->SetRoot(Make("SurfaceConstant")));
    EXPECT_EQ(names.Of(surface), (Names{"Normal", "Position"}));
    EXPECT_TRUE(surface->Update(&result)) << Messages(result);
}

TEST_F(SurfaceVertexTest, AGraphAttributeNamedLikeABuiltInIsRefusedWithoutTellingTheEffect)
{
    Result result;
    ClearLines();
    ASSERT_TRUE(RootOf(surface)->SetCoord(&result, "m_vCoord", "Position"));
    EXPECT_EQ(names.changes, 0);
    EXPECT_EQ(Debugs(), (Names{"ShaderVertex::AcquireAttribute Type Conflict\n"}));
    // Taking the coordinate away again leaves the position where it is.
    ASSERT_TRUE(RootOf(surface)->SetCoord(&result, "m_vCoord", "UV"));
    EXPECT_EQ(names.Of(surface), (Names{"Normal", "Position", "UV"}));
}

}
}

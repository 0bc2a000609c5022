/*
 * Checks a coordinate parameter, whose value is the name of a shader variable held as text. Set
 * accepts an identifier or an empty text, VisitTransformations replaces the declared name by the
 * chosen one, and IsComplete stays false while no name is set. References report the current text,
 * even when it changes after they were made. Messages for the user are collected in the Result
 * given to the manager, and log lines are read through Lines.
 */
#include "core/Result.h"
#include "effects/parameters/ParameterCoord.h"
#include "effects/parameters/ReferenceParameterCoord.h"
#include "effects/parameters/tests/ShaderDoubles.h"
#include "effects/parameters/tests/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace Corvane::Effects {
namespace {

using ParameterTests::ShaderModule;

// `mgr` is declared before `coord`, so the coordinate is destroyed first, while the manager it was
// initialised with still exists.
class ParameterCoordTest : public ParameterTests::LoggedTest
{
public:
    ParameterCoordTest() { mgr.SetResult(&result); }

    // Also checks the sender, so a call on behalf of another parameter fails the test.
    bool Fired(IParameter* parameter)
    {
        EXPECT_EQ(parameter, &coord);
        ++fired;
        return true;
    }

    ParameterTests::FakeShaderMgr mgr;
    Result result;
    ParameterCoord coord;
    int fired = 0;
};

TEST_F(ParameterCoordTest, StartsUnsetWithOneElement)
{
    ASSERT_TRUE(coord.Init(&mgr, kType_Vec2, "uv", false));
    // Starts non-empty, so the empty text below proves that Get wrote to it.
    std::string text = "x";
    EXPECT_TRUE(coord.Get(text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(coord.GetLength(), 1);
    EXPECT_FALSE(coord.IsArray());
    EXPECT_FALSE(coord.IsResizable());
    EXPECT_EQ(coord.GetClass(), IParameter::kClass_Coord);
    EXPECT_EQ(coord.GetType(), "vec2");
    EXPECT_EQ(coord.GetName(), "uv");
    float f = 0;
    // The value exists only as text, so the float forms are refused both ways.
    EXPECT_FALSE(coord.Get(f));
    EXPECT_FALSE(coord.Set(1.0f));
}

TEST_F(ParameterCoordTest, TransformedCoordinatesMustBeVec3)
{
    // The flag is what makes vec2 wrong here: the other tests use vec2 with false and succeed.
    EXPECT_FALSE(coord.Init(&mgr, kType_Vec2, "P", true));
    EXPECT_EQ(Lines(), std::vector<std::string>{"ParameterCoord::Init Transformed Coords must be declared vec3\n"});
    ParameterCoord normal;
    EXPECT_TRUE(normal.Init(&mgr, kType_Vec3, "N", true));
    EXPECT_TRUE(normal.IsTransformed());
}

TEST_F(ParameterCoordTest, ANewTextChangesTheStructureOnce)
{
    ASSERT_TRUE(coord.Init(&mgr, kType_Vec2, "uv", false));
    IParameter::Listener listener(this, &ParameterCoordTest::Fired);
    coord.AddListenerChangeStructure(listener);
    EXPECT_TRUE(coord.Set(std::string("uv1")));
    // The same text again succeeds but changes nothing, so the listener fires once for two calls.
    EXPECT_TRUE(coord.Set(std::string("uv1")));
    EXPECT_EQ(fired, 1);
    std::string text;
    EXPECT_TRUE(coord.GetAsString(text));
    EXPECT_EQ(text, "uv1");
}

TEST_F(ParameterCoordTest, OnlyIdentifiersBecomeNames)
{
    ASSERT_TRUE(coord.Init(&mgr, kType_Vec2, "uv", false));
    ASSERT_TRUE(coord.Set(std::string("uv1")));
    IParameter::Listener listener(this, &ParameterCoordTest::Fired);
    coord.AddListenerChangeStructure(listener);
    // A leading digit, a separator, a blank, an operator, a trailing newline, a constructor call
    // and a letter outside ASCII.
    for (const char* text : {"1uv", "uv;x", "uv x", "a-b", "uv\n", "vec3(1.0)", "ü"})
    {
        SCOPED_TRACE(text);
        // The manager holds a pointer to this object, so it is emptied in place. With the log
        // cleared too, the counts below are for one text only.
        result = Result();
        ClearLines();
        EXPECT_FALSE(coord.Set(std::string(text)));
        EXPECT_EQ(Lines(), (std::vector<std::string>{"ParameterCoord::Set Invalid Identifier\n",
                                                     "Coordinate \"uv\": \"" + std::string(text) + "\" is not a valid identifier.\n"}));
        // Of the two lines logged, one message reaches the Result.
        EXPECT_EQ(result.GetMessages().size(), 1u);
    }
    std::string kept;
    coord.Get(kept);
    // None of the refused texts replaced the earlier name or fired the listener.
    EXPECT_EQ(kept, "uv1");
    EXPECT_EQ(fired, 0);
    for (const char* text : {"_t", "T2", "uv_3"})
        EXPECT_TRUE(coord.Set(std::string(text))) << text;
}

// `uv2` begins with `uv` but is another variable. Replacing characters instead of whole
// identifiers would turn it into `uv12`.
const char* const kUser = R"(void main()
{
	vec2 a = uv;
	vec2 b = uv2 + uv;
}
)";

TEST_F(ParameterCoordTest, ReferencesTakeTheChosenName)
{
    ASSERT_TRUE(coord.Init(&mgr, kType_Vec2, "uv", false));
    ASSERT_TRUE(coord.Set(std::string("uv1")));
    ShaderModule shader(kUser);
    auto delegate = shader.walker.Delegate();
    ASSERT_TRUE(coord.VisitTransformations(delegate));
    // The walk is offered variable nodes and no other class.
    EXPECT_EQ(shader.walker.offered, std::vector<Class>{kClass_Variable});
    const std::string printed = shader.Print();
    EXPECT_NE(printed.find("vec2 a = uv1;"), std::string::npos) << printed;
    EXPECT_NE(printed.find("vec2 b = (uv2+uv1);"), std::string::npos) << printed;
}

TEST_F(ParameterCoordTest, AnUnsetCoordinateRefusesTheRewrite)
{
    ASSERT_TRUE(coord.Init(&mgr, kType_Vec2, "uv", false));
    ShaderModule shader(kUser);
    auto delegate = shader.walker.Delegate();
    EXPECT_FALSE(coord.VisitTransformations(delegate));
    // The refusal comes before the walk starts, so the code keeps `uv` unchanged.
    EXPECT_TRUE(shader.walker.offered.empty());
    EXPECT_EQ(result.GetMessages(), std::vector<std::string>{"Coordinate \"uv\" has no name set.\n"});
    EXPECT_NE(shader.Print().find("vec2 a = uv;"), std::string::npos);
}

TEST_F(ParameterCoordTest, CompleteOnlyOnceNamed)
{
    ASSERT_TRUE(coord.Init(&mgr, kType_Vec2, "uv", false));
    Result reasons;
    EXPECT_FALSE(coord.IsComplete(&reasons));
    // The Result is optional. This call adds no message, so `reasons` keeps the single one from
    // the call before.
    EXPECT_FALSE(coord.IsComplete(nullptr));
    EXPECT_EQ(reasons.GetMessages(), std::vector<std::string>{"Coordinate \"uv\" has no name set.\n"});
    ASSERT_TRUE(coord.Set(std::string("uv1")));
    Result none;
    EXPECT_TRUE(coord.IsComplete(&none));
    EXPECT_TRUE(none.GetMessages().empty());
    // Unset again, it waits again.
    ASSERT_TRUE(coord.Set(std::string()));
    EXPECT_FALSE(coord.IsComplete(nullptr));
}

TEST_F(ParameterCoordTest, ReferenceFollowsTheText)
{
    ASSERT_TRUE(coord.Init(&mgr, kType_Vec2, "uv", false));
    ASSERT_TRUE(coord.Set(std::string("uv1")));
    IReferenceParameter* reference = coord.CreateReference(nullptr);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->GetParameter(), &coord);
    // GetAttributeName is reached through the concrete type, and the checked cast confirms that
    // CreateReference made one.
    auto* typed = dynamic_cast<ReferenceParameterCoord*>(reference);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->GetAttributeName(), "uv1");
    ASSERT_TRUE(coord.Set(std::string("st")));
    EXPECT_EQ(typed->GetAttributeName(), "st");
    EXPECT_TRUE(coord.DestroyReference(reference));
    // The reference stopped listening when it went.
    EXPECT_TRUE(coord.Set(std::string("uv")));
    // Destroying a null reference counts as success.
    EXPECT_TRUE(coord.DestroyReference(nullptr));
}

}
}

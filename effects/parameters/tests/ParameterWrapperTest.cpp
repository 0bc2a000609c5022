/*
 * Checks the wrappers that present array storage as something simpler: one array element as a
 * single value, or a set of lights as shader inputs backed by an indexer array. A light shader
 * presents a base shader together with a light index. The wrappers connect the base to the target
 * input and write the index, plus a target slot where the target is an array, into the indexer.
 * The fixture parses a small library for the interface inputs, keeps the value arrays until
 * teardown, and offers helpers that read the target and the indexer directly, past the wrapper
 * under test.
 */
#include "effects/language/BkslParser.h"
#include "effects/language/Declaration.h"
#include "effects/language/Module.h"
#include "effects/language/String.h"
#include "effects/parameters/ParameterInterfaceArray.h"
#include "effects/parameters/ParameterInterfaceSingle.h"
#include "effects/parameters/ParameterValueArraySeparate.h"
#include "effects/parameters/Parameter_WrapperArrayCell.h"
#include "effects/parameters/Parameter_WrapperVectorInterface.h"
#include "effects/parameters/tests/ShaderDoubles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Corvane::Effects {
namespace {

using ParameterTests::FakeLightShader;
using ParameterTests::FakeShader;

// A value array that claims a type the wrappers cannot copy.
class BoolVectorView : public IParameterWrapper
{
public:
    using IParameterWrapper::IParameterWrapper;
    TypeSpecifier GetTypeSpecifier() override { return kType_BVec2; }
    bool GetAsString(std::string&, int) const override { return false; }
    bool GetAsString(std::string&) const override { return false; }
};

// lights is the unsized array input used by the multi wrappers, sun the single input used by the
// single wrapper.
const char* const kLibrary = R"(interface Light { vec3 Shade(vec3 P); }
class Receiver {
  input Light lights[];
  input Light sun;
}
)";

class WrapperTest : public ParameterTests::ContextTest, public ParameterTests::ExpressionBuilder
{
public:
    // A fatal assertion cannot be used in a constructor, so the parse result is kept in parsed,
    // and tests that need the library assert it first.
    WrapperTest() : library(Module::Create(nullptr))
    {
        std::vector<std::string> errors;
        parsed = BkslParser::Parse(library, errors, _source, kLibrary, 1);
        shaders.classes["PointLight"] = {"Light", {"Shade"}};
    }
    // The library goes only after the test body has returned, because parameters local to a test
    // were initialized from its declarations.
    ~WrapperTest() override { delete library; }

    // Buffer-backed arrays go while their context is still there.
    void TearDown() override
    {
        _values.clear();
        ContextTest::TearDown();
    }

    // The fixture owns the array; the returned pointer is good until TearDown. A positive length
    // gives that many elements, while tests pass -2 where SetLength is to choose the length later.
    ParameterValueArraySeparate* Values(TypeSpecifier type, const char* name, int length)
    {
        auto parameter = std::make_unique<ParameterValueArraySeparate>();
        EXPECT_TRUE(parameter->Init(&effects, Declare(type, name, nullptr, length), name, nullptr)) << name;
        _values.push_back(std::move(parameter));
        return _values.back().get();
    }
    // Returns null when no member of Receiver has that name.
    const VariableDeclaration* Input(const std::string& name)
    {
        for (const VariableDeclaration* member : library->GetClassDefinition("Receiver")->GetMemberVariables())
        {
            if (member->GetIdentifier()->GetString() == name)
                return member;
        }
        return nullptr;
    }
    std::unique_ptr<ParameterInterfaceArray> Lights()
    {
        auto lights = std::make_unique<ParameterInterfaceArray>();
        EXPECT_TRUE(lights->Init(&shaders, Input("lights"), library->GetInterfaceDefinition("Light"), "lights", "", 0,
                                 nullptr));
        return lights;
    }
    Vector2i Pair(IParameter* indexer, int index)
    {
        // Starts at a pair that no test expects, so a Get that reports success without writing is
        // noticed.
        Vector2i pair(99, 99);
        EXPECT_TRUE(indexer->Get(pair, index)) << index;
        return pair;
    }
    IShader* Element(IParameter* target, int index)
    {
        IShader* shader = nullptr;
        EXPECT_TRUE(target->Get(shader, index));
        return shader;
    }

    // Declared first: shaders still owned go after the inputs listening to them.
    ParameterTests::FakeShaderMgr shaders;
    Module* library;
    bool parsed = false;
    // The shader that the lights present. Lights built on it count as the same shader to the
    // wrappers and differ only in their index.
    FakeShader base{"PointLight", "Light", {"Shade"}, 1};

private:
    const std::string _source = "Receiver.kfx";
    std::vector<std::unique_ptr<ParameterValueArraySeparate>> _values;
};

TEST_F(WrapperTest, ACellShowsOneElementAsASingleValue)
{
    ParameterValueArraySeparate* scale = Values(kType_Float, "m_fScale", 5);
    // The light's index, 3, selects the element that the cell shows.
    FakeLightShader light(&base, 3);
    Parameter_WrapperArrayCell cell(&light, scale);
    EXPECT_EQ(cell.GetSubIndex(), 3);
    ASSERT_TRUE(cell.Set(0.5f));
    float value = 0;
    ASSERT_TRUE(scale->Get(value, 3));
    EXPECT_EQ(value, 0.5f);
    // Writing to the array directly must show through the cell, which proves that the cell holds
    // no copy of its own.
    ASSERT_TRUE(scale->Set(0.25f, 3));
    ASSERT_TRUE(cell.Get(value));
    EXPECT_EQ(value, 0.25f);
    std::string text;
    ASSERT_TRUE(cell.GetAsString(text));
    EXPECT_EQ(text, "0.25");

    // Nothing but the plain single-value forms reaches the array.
    EXPECT_FALSE(cell.Set(0.5f, 0));
    EXPECT_FALSE(cell.Get(value, 3));
    const float many[] = {1, 2};
    EXPECT_FALSE(cell.Set(many, 2));
    EXPECT_FALSE(cell.Set(std::string("1")));
    EXPECT_FALSE(cell.GetAsString(text, 3));
    EXPECT_FALSE(cell.IsArray());
    EXPECT_EQ(cell.GetLength(), 1);
    EXPECT_FALSE(cell.SetLength(2));
    EXPECT_EQ(cell.CreateReference(nullptr), nullptr);
    IParameter::Listener none;
    EXPECT_FALSE(cell.AddListenerChangeValue(none));
    EXPECT_EQ(cell.GetName(), "m_fScale");
    EXPECT_EQ(cell.GetTypeSpecifier(), kType_Float);
    // Element 0 is still zero, so the refused indexed set above wrote nothing into the array.
    ASSERT_TRUE(scale->Get(value, 0));
    EXPECT_EQ(value, 0.0f);
}

TEST_F(WrapperTest, MovingACellCarriesItsValueWhenAsked)
{
    ParameterValueArraySeparate* color = Values(kType_Vec3, "m_vColor", 5);
    FakeLightShader light(&base, 1);
    Parameter_WrapperArrayCell cell(&light, color);
    ASSERT_TRUE(cell.Set(Vector3f(1, 2, 3)));
    // Moving to the index it already has succeeds.
    EXPECT_TRUE(cell.SetSubIndex(1, true));
    // With true, the value at the old index is copied to the new one: element 4 becomes (1, 2, 3).
    ASSERT_TRUE(cell.SetSubIndex(4, true));
    EXPECT_EQ(cell.GetSubIndex(), 4);
    Vector3f moved;
    ASSERT_TRUE(color->Get(moved, 4));
    EXPECT_EQ(moved.x, 1.0f);
    EXPECT_EQ(moved.z, 3.0f);

    // With false only the index changes, so element 2 keeps its zero although the cell was showing
    // (1, 2, 3).
    ASSERT_TRUE(cell.SetSubIndex(2, false));
    ASSERT_TRUE(color->Get(moved, 2));
    EXPECT_EQ(moved.x, 0.0f);

    BoolVectorView flags(color);
    FakeLightShader other(&base, 1);
    Parameter_WrapperArrayCell boolCell(&other, &flags);
    // The value cannot be carried for this type, so the move is refused with an assert and the
    // cell stays at index 1.
    EXPECT_FALSE(boolCell.SetSubIndex(4, true));
    EXPECT_EQ(boolCell.GetSubIndex(), 1);
    ASSERT_EQ(asserts.reports.size(), 1u);
    EXPECT_EQ(asserts.reports[0].message, "don't know what to do");
}

TEST_F(WrapperTest, LightsOfOneShaderShareATargetSlot)
{
    ASSERT_TRUE(parsed);
    auto lights = Lights();
    ParameterValueArraySeparate* indexer = Values(kType_IVec2, "m_vIndex", -2);
    Parameter_WrapperVectorInterfaceMulti multi(lights.get(), indexer);
    // Sizes the indexer along with the wrapper, which is why its pairs can be read below.
    ASSERT_TRUE(multi.SetLength(3));
    EXPECT_EQ(multi.GetLength(), 3);
    EXPECT_TRUE(multi.IsResizable());

    FakeLightShader first(&base, 5);
    FakeLightShader second(&base, 7);
    ASSERT_TRUE(multi.Set(&first, 0));
    ASSERT_TRUE(multi.Set(&second, 1));
    // The one empty element was used, not a new one.
    EXPECT_EQ(lights->GetLength(), 1);
    EXPECT_EQ(Element(lights.get(), 0), &base);
    // Each pair is (target slot, light index). Both lights present base, so they share slot 0 and
    // differ only in 5 and 7.
    EXPECT_EQ(Pair(indexer, 0), Vector2i(0, 5));
    EXPECT_EQ(Pair(indexer, 1), Vector2i(0, 7));
    IShader* out = nullptr;
    ASSERT_TRUE(multi.Get(out, 1));
    // The wrapper returns the light that was set, not the base shader that the target array holds.
    EXPECT_EQ(out, &second);
    std::string text;
    EXPECT_TRUE(multi.GetAsString(text, 1));
    EXPECT_FALSE(multi.GetAsString(text));
    // With several entries there is no single shader to set, so the form without an index is
    // refused.
    EXPECT_FALSE(multi.Set(static_cast<IShader*>(&first)));

    // Another shader takes a new slot at light index 0.
    FakeShader other("PointLight", "Light", {"Shade"}, 2);
    ASSERT_TRUE(multi.Set(&other, 2));
    EXPECT_EQ(lights->GetLength(), 2);
    EXPECT_EQ(Pair(indexer, 2), Vector2i(1, 0));

    // Null clears the entry to (-1, -1), and reading it then succeeds with a null shader. An index
    // outside the array, such as 9 below, fails instead.
    ASSERT_TRUE(multi.Set(static_cast<IShader*>(nullptr), 0));
    EXPECT_EQ(Pair(indexer, 0), Vector2i(-1, -1));
    ASSERT_TRUE(multi.Get(out, 0));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(multi.Get(out, 9));
}

TEST_F(WrapperTest, AnIndexTheIndexerAcceptsIsAlwaysStored)
{
    ASSERT_TRUE(parsed);
    auto lights = Lights();
    ParameterValueArraySeparate* indexer = Values(kType_IVec2, "m_vIndex", -2);
    Parameter_WrapperVectorInterfaceMulti multi(lights.get(), indexer);
    // The indexer grew behind the wrapper's back.
    ASSERT_TRUE(indexer->SetLength(6));
    FakeLightShader light(&base, 2);
    // The wrapper was never given a length itself, so it has to make room for entry 5 in its own
    // record; otherwise the Get below could not return the light.
    ASSERT_TRUE(multi.Set(&light, 5));
    IShader* out = nullptr;
    ASSERT_TRUE(multi.Get(out, 5));
    EXPECT_EQ(out, &light);
    // The bounds come from the indexer: with six elements, 6 is one past the end, and -1 is
    // refused as well.
    EXPECT_FALSE(multi.Set(&light, 6));
    EXPECT_FALSE(multi.Set(&light, -1));

    auto sun = std::make_unique<ParameterInterfaceSingle>();
    ASSERT_TRUE(sun->Init(&shaders, Input("sun"), "", nullptr));
    ParameterValueArraySeparate* ints = Values(kType_Int, "m_iIndex", -2);
    ASSERT_TRUE(ints->SetLength(4));
    Parameter_WrapperVectorInterfaceSingle single(sun.get(), ints);
    ASSERT_TRUE(single.Set(&light, 3));
    ASSERT_TRUE(single.Get(out, 3));
    EXPECT_EQ(out, &light);
}

TEST_F(WrapperTest, ASingleVectorInputKeepsOneConnectedShader)
{
    ASSERT_TRUE(parsed);
    auto sun = std::make_unique<ParameterInterfaceSingle>();
    ASSERT_TRUE(sun->Init(&shaders, Input("sun"), "", nullptr));
    ParameterValueArraySeparate* indexer = Values(kType_Int, "m_iIndex", -2);
    Parameter_WrapperVectorInterfaceSingle single(sun.get(), indexer);
    ASSERT_TRUE(single.SetLength(2));

    FakeLightShader light(&base, 4);
    // There is only one target here, so no slot is needed: the input gets base and the int indexer
    // stores just the light index, 4.
    ASSERT_TRUE(single.Set(&light, 1));
    IShader* connected = nullptr;
    sun->Get(connected);
    EXPECT_EQ(connected, &base);
    int index = 0;
    ASSERT_TRUE(indexer->Get(index, 1));
    EXPECT_EQ(index, 4);

    FakeShader intruder("PointLight", "Light", {"Shade"}, 9);
    // Entry 0 is empty, but entry 1 already connects base. One input cannot hold two shaders, so
    // the second is refused and the connection stays.
    EXPECT_FALSE(single.Set(&intruder, 0));
    ASSERT_EQ(asserts.reports.size(), 1u);
    EXPECT_EQ(asserts.reports[0].message,
              "incoming shader is different from the existing one for the vectorized shader input. Unconnect all inputs "
              "then connect the new shader.");
    sun->Get(connected);
    EXPECT_EQ(connected, &base);

    // Clearing the only entry in use also disconnects the input, which makes room for a different
    // shader.
    ASSERT_TRUE(single.Set(static_cast<IShader*>(nullptr), 1));
    sun->Get(connected);
    EXPECT_EQ(connected, nullptr);

    // The plain form connects the shader itself and remembers it; a plain shader leaves the
    // indexer alone.
    ASSERT_TRUE(single.Set(static_cast<IShader*>(&base)));
    IShader* current = nullptr;
    ASSERT_TRUE(single.Get(current));
    EXPECT_EQ(current, &base);
    // A light also sets the indexer's single value, which an int array does not have.
    EXPECT_FALSE(single.Set(static_cast<IShader*>(&light)));
    // The light is remembered and connected although Set returned false for the indexer part.
    ASSERT_TRUE(single.Get(current));
    EXPECT_EQ(current, &light);
    sun->Get(connected);
    EXPECT_EQ(connected, &base) << "the input keeps the shader the light presents, which outlives the light";
}

TEST_F(WrapperTest, MultiToSingleShowsTheLightsEntry)
{
    ASSERT_TRUE(parsed);
    auto lights = Lights();
    ParameterValueArraySeparate* indexer = Values(kType_IVec2, "m_vIndex", 4);
    FakeLightShader owner(&base, 2);
    FakeLightShader connected(&base, 6);
    {
        Parameter_WrapperVectorInterfaceMultiToSingle wrapper(&owner, lights.get(), indexer);
        EXPECT_FALSE(wrapper.IsArray());
        EXPECT_EQ(wrapper.GetSubIndex(), 2);
        // The owner's index, 2, chooses the entry to write, and the connected light supplies the
        // content: slot 0 and light index 6.
        ASSERT_TRUE(wrapper.Set(&connected));
        EXPECT_EQ(wrapper.GetShaderWrapper(), &connected);
        EXPECT_EQ(Pair(indexer, 2), Vector2i(0, 6));
        IShader* out = nullptr;
        ASSERT_TRUE(wrapper.Get(out));
        EXPECT_EQ(out, &connected);
        EXPECT_FALSE(wrapper.Get(out, 0));
        EXPECT_FALSE(wrapper.Set(0.5f));

        // Carrying copies the entry and leaves the old one in place, so both 2 and 3 now hold (0,
        // 6).
        ASSERT_TRUE(wrapper.SetSubIndex(3, true));
        EXPECT_EQ(Pair(indexer, 3), Vector2i(0, 6));
        ASSERT_TRUE(wrapper.SetSubIndex(1, false));
        ASSERT_TRUE(wrapper.SetSubIndex(3, false));
    }
    // Its end marks the entry it showed.
    EXPECT_EQ(Pair(indexer, 3), Vector2i(-2, -2));
    EXPECT_EQ(Pair(indexer, 2), Vector2i(0, 6));

    // Nothing to show without a light; a refused mark is reported.
    Parameter_WrapperVectorInterfaceMultiToSingle orphan(nullptr, lights.get(), indexer);
    EXPECT_FALSE(orphan.Set(&connected));
    // Starts non-null to prove that the failing Get resets its output.
    IShader* out = &base;
    EXPECT_FALSE(orphan.Get(out));
    EXPECT_EQ(out, nullptr);
    {
        // Index 10 lies outside the four entries, so the mark made when the wrapper ends is
        // refused. The inner scope forces that end before the reports are counted, while the
        // orphan is still alive.
        FakeLightShader far(&base, 10);
        Parameter_WrapperVectorInterfaceMultiToSingle outside(&far, lights.get(), indexer);
    }
    ASSERT_EQ(asserts.reports.size(), 1u);
    EXPECT_EQ(asserts.reports[0].message, "error while deleting the parameter wrapper");
}

}
}

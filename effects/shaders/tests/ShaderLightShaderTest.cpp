#include "effects/shaders/Shader_LightShader.h"

#include "effects/parameters/IParameterWrapper.h"
#include "effects/shaders/tests/LightsTestSupport.h"

#include <gtest/gtest.h>

namespace Corvane::Effects::Testing {
namespace {

class LightShaderTest : public LightsTest
{
public:
    // A real shader of the mixed corpus class with room for the given number of lights.
    IShader* Mixed(int lights)
    {
        IShader* real = Plain("LightCaseMixed");
        if (!real)
            return nullptr;
        EXPECT_TRUE(real->GetParameter("m_fIntensity")->SetLength(lights));
        EXPECT_TRUE(real->GetParameter("m_sDecayRef")->SetLength(lights));
        return real;
    }
};

struct IndexListener
{
    bool On(Shader_LightShader* light, int old)
    {
        calls.emplace_back(light, old);
        return true;
    }
    std::vector<std::pair<Shader_LightShader*, int>> calls;
};

TEST_F(LightShaderTest, ALightSeesItsOwnElementOfEveryVectorisedInput)
{
    IShader* real = Mixed(2);
    ASSERT_NE(real, nullptr);
    Shader_LightShader light;
    EXPECT_EQ(light.GetIndex(), -1);
    ASSERT_TRUE(light.Init(&mgr, real, 1));
    EXPECT_EQ(light.GetIndex(), 1);
    EXPECT_EQ(light.GetShader(), real);

    // Vectorised inputs first, then those passed through; the consumed indexer is seen per light.
    EXPECT_EQ(InputNames(&light),
              (std::vector<std::string>{"m_fIntensity", "m_sDecay", "m_sDecayRef", "m_arShadows", "m_fScale"}));
    for (const char* name : {"m_fIntensity", "m_sDecay", "m_sDecayRef"})
    {
        SCOPED_TRACE(name);
        IParameter* input = light.GetParameter(name);
        ASSERT_NE(input, nullptr);
        EXPECT_NE(input, real->GetParameter(name));
        EXPECT_FALSE(input->IsArray());
        auto* cell = dynamic_cast<IParameterWrapper_ArrayCell*>(input);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->GetSubIndex(), 1);
    }
    EXPECT_EQ(light.GetParameter("m_sDecayRef")->GetType(), "ivec2");
    // An interface array without indexer stays the real shader's array.
    EXPECT_EQ(light.GetParameter("m_arShadows"), real->GetParameter("m_arShadows"));
    EXPECT_TRUE(light.GetParameter("m_arShadows")->IsArray());
    EXPECT_EQ(light.GetParameter("m_fScale"), real->GetParameter("m_fScale"));
    EXPECT_EQ(light.GetParameter("m_fNothing"), nullptr);

    // Values go into the light's own element.
    EXPECT_TRUE(light.SetParameter(nullptr, "m_fIntensity", 5.0f));
    EXPECT_EQ(Element<float>(real->GetParameter("m_fIntensity"), 1), 5.0f);
    EXPECT_EQ(Element<float>(real->GetParameter("m_fIntensity"), 0), 0.0f);
    EXPECT_TRUE(light.SetParameter(nullptr, "m_fScale", 4.0f));
    EXPECT_FALSE(light.SetParameter(nullptr, "m_fIntensity", 5.0f, 0)) << "a single value now";

    // An interface shader goes into the shared array, the light's indexer entry points at it.
    IShader* decay = Plain("LightDecayNullArray");
    EXPECT_TRUE(light.SetParameter(nullptr, "m_sDecay", decay));
    EXPECT_EQ(Connected(real->GetParameter("m_sDecay"), 0), decay);
    EXPECT_EQ(Element<Vector2i>(real->GetParameter("m_sDecayRef"), 1), Vector2i(0, 0));
    EXPECT_EQ(Connected(light.GetParameter("m_sDecay")), decay);

    light.Shutdown();
    mgr.DestroyShader(real);
    mgr.DestroyShader(decay);
    EXPECT_TRUE(asserts.reports.empty()) << ::testing::PrintToString(AssertMessages());
}

TEST_F(LightShaderTest, SetIndexMovesTheLightAndTellsItsListeners)
{
    IShader* real = Mixed(3);
    ASSERT_NE(real, nullptr);
    Shader_LightShader light;
    ASSERT_TRUE(light.Init(&mgr, real, 2));
    ASSERT_TRUE(light.SetParameter(nullptr, "m_fIntensity", 6.0f));
    ASSERT_TRUE(real->GetParameter("m_sDecayRef")->Set(Vector2i(4, 5), 2));

    IndexListener listener;
    Shader_LightShader::ListenerChangeIndex delegate(&listener, &IndexListener::On);
    ASSERT_TRUE(light.AddListenerChangeIndex(delegate));

    EXPECT_TRUE(light.SetIndex(2, true));
    EXPECT_TRUE(listener.calls.empty()) << "the same index changes nothing";

    EXPECT_TRUE(light.SetIndex(0, true));
    EXPECT_EQ(light.GetIndex(), 0);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0], std::make_pair(&light, 2));
    EXPECT_EQ(Element<float>(real->GetParameter("m_fIntensity"), 0), 6.0f);
    EXPECT_EQ(Element<Vector2i>(real->GetParameter("m_sDecayRef"), 0), Vector2i(4, 5));

    // Without move the light just looks at another element.
    EXPECT_TRUE(light.SetIndex(1, false));
    float value = -1;
    ASSERT_TRUE(light.GetParameter("m_fIntensity")->Get(value));
    EXPECT_EQ(value, 0.0f);

    // A move that cannot be made is reported, but the light moves and its listeners hear of it.
    EXPECT_FALSE(light.SetIndex(7, true));
    EXPECT_EQ(light.GetIndex(), 7);
    ASSERT_EQ(listener.calls.size(), 3u);
    EXPECT_EQ(listener.calls[2], std::make_pair(&light, 1));

    ASSERT_TRUE(light.RemoveListenerChangeIndex(delegate));
    EXPECT_TRUE(light.SetIndex(0, false));
    EXPECT_EQ(listener.calls.size(), 3u);
    light.Shutdown();
    mgr.DestroyShader(real);
}

TEST_F(LightShaderTest, InputsThatCannotBePresentedPerLightFailInit)
{
    IShader* real = Plain("LightCaseIntIndexer");
    ASSERT_NE(real, nullptr);
    Shader_LightShader light;
    EXPECT_FALSE(light.Init(&mgr, real, 0));
    ASSERT_EQ(asserts.reports.size(), 1u);
    EXPECT_EQ(asserts.reports[0].expression, "false");
    EXPECT_EQ(asserts.reports[0].message, "array interface input requires ivec2 indexer parameter.");
    EXPECT_NE(asserts.reports[0].file.find("Shader_LightShader"), std::string::npos);

    Shader_LightShader none;
    EXPECT_FALSE(none.Init(&mgr, nullptr, 0));
    light.Shutdown();
    mgr.DestroyShader(real);
}

TEST_F(LightShaderTest, ALightWhoseShaderWasDestroyedFailsCleanly)
{
    IShader* real = Mixed(1);
    ASSERT_NE(real, nullptr);
    Shader_LightShader light;
    ASSERT_TRUE(light.Init(&mgr, real, 0));
    mgr.DestroyShader(real);
    EXPECT_EQ(AssertMessages(), std::vector<std::string>{"possible object leak"});
    EXPECT_EQ(light.GetParameter("m_fIntensity"), nullptr);
    EXPECT_EQ(light.GetParameter("m_fScale"), nullptr);
    EXPECT_FALSE(light.SetParameter(nullptr, "m_fIntensity", 1.0f));
    EXPECT_TRUE(InputNames(&light).empty());
    EXPECT_TRUE(light.SetIndex(3, true));
}

}
}

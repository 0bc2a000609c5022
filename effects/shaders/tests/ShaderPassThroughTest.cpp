#include "effects/shaders/Shader_PassThrough.h"

#include "effects/shaders/Shader.h"
#include "effects/shaders/Shader_LightShader.h"
#include "effects/shaders/Shader_LightShaderReceiver.h"
#include "effects/shaders/tests/LightsTestSupport.h"

#include <gtest/gtest.h>

namespace Corvane::Effects::Testing {
namespace {

using PassThroughTest = LightsTest;

struct ShaderListener
{
    bool On(IShader* shader)
    {
        called.push_back(shader);
        return true;
    }
    std::vector<IShader*> called;
};

TEST_F(PassThroughTest, EveryOperationReachesTheWrappedShader)
{
    IShader* real = Plain("LightPointArray");
    IShader* gobo = Plain("TextureBlack");
    ASSERT_TRUE(real && gobo);
    Shader_PassThrough wrapper;
    EXPECT_EQ(wrapper.GetShader(), nullptr);
    ASSERT_TRUE(wrapper.Init(&mgr, real, false));
    EXPECT_EQ(wrapper.GetShader(), real);

    EXPECT_EQ(wrapper.GetClassName(), "LightPointArray");
    EXPECT_EQ(wrapper.GetInterfaceName(), "ILightArray");
    EXPECT_EQ(wrapper.GetNameMangled(), real->GetNameMangled());
    EXPECT_TRUE(wrapper.HasMethod("Illuminate"));
    EXPECT_EQ(wrapper.GetMethodMangled("Illuminate"), real->GetMethodMangled("Illuminate"));
    EXPECT_EQ(wrapper.GetConstructor(), real->GetConstructor());
    EXPECT_EQ(wrapper.GetPrototype(), real->GetPrototype());
    EXPECT_EQ(wrapper.GetMgrEffects(), real->GetMgrEffects());
    EXPECT_EQ(wrapper.GetParameter("m_fScale"), real->GetParameter("m_fScale"));
    EXPECT_EQ(wrapper.GetMember("m_afDistance"), real->GetMember("m_afDistance"));
    EXPECT_EQ(InputNames(&wrapper), InputNames(real));
    EXPECT_FALSE(wrapper.IsComplete(nullptr));
    EXPECT_TRUE(wrapper.SetName("Lamp"));
    EXPECT_EQ(real->GetName(), "Lamp");
    EXPECT_EQ(&wrapper.GetName(), &real->GetName());
    EXPECT_EQ(wrapper.GetShaderType(), IShader::kShaderType_Other);

    // A listener added through the wrapper hears the wrapped shader.
    ShaderListener listener;
    IShader::ListenerShader delegate(&listener, &ShaderListener::On);
    ASSERT_TRUE(wrapper.AddListenerChangeStructure(delegate));
    EXPECT_TRUE(wrapper.SetParameter(nullptr, "m_rGobo", gobo));
    EXPECT_EQ(Connected(real->GetParameter("m_rGobo")), gobo);
    ASSERT_FALSE(listener.called.empty());
    EXPECT_EQ(listener.called.front(), real);
    ASSERT_TRUE(wrapper.RemoveListenerChangeStructure(delegate));

    EXPECT_TRUE(wrapper.SetParameter(nullptr, "m_fScale", 3.0f));
    float scale = 0;
    ASSERT_TRUE(real->GetParameter("m_fScale")->Get(scale));
    EXPECT_EQ(scale, 3.0f);
    EXPECT_FALSE(wrapper.SetCoord(nullptr, "m_vNothing", "uv"));

    wrapper.Shutdown();
    EXPECT_EQ(wrapper.GetShader(), nullptr);
    EXPECT_EQ(mgr.live.count(real), 1u) << "not owned";
    mgr.DestroyShader(real);
    mgr.DestroyShader(gobo);
    EXPECT_TRUE(asserts.reports.empty());
}

TEST_F(PassThroughTest, GraphsAndReferencesAreTheWrappedShaders)
{
    IShader* real = Plain("TextureBlack");
    Shader_PassThrough wrapper;
    ASSERT_TRUE(wrapper.Init(&mgr, real, false));
    struct Kind
    {
        const char* name;
        IGraph* (IShader::*acquire)();
        IGraph* (IShader::*get)();
        bool (IShader::*release)();
    };
    const Kind kinds[] = {
        {"ray", &IShader::AcquireGraphRay, &IShader::GetGraphRay, &IShader::ReleaseGraphRay},
        {"frame", &IShader::AcquireGraphFrame, &IShader::GetGraphFrame, &IShader::ReleaseGraphFrame},
        {"prefix ray", &IShader::AcquireGraphPrefixRay, &IShader::GetGraphPrefixRay, &IShader::ReleaseGraphPrefixRay},
    };
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        // Whatever the wrapped shader made is its own, and so is its reference in that graph.
        IGraph* graph = (wrapper.*kind.acquire)();
        EXPECT_EQ((real->*kind.get)(), graph);
        EXPECT_EQ((wrapper.*kind.get)(), graph);
        EXPECT_EQ(wrapper.GetReference(graph), real->GetReference(graph));
        EXPECT_TRUE((wrapper.*kind.release)());
        EXPECT_EQ((real->*kind.get)(), nullptr);
    }
    wrapper.Shutdown();
    mgr.DestroyShader(real);
}

TEST_F(PassThroughTest, SettingAnInputReportsNothing)
{
    IShader* real = Plain("LightPointArray");
    Shader_PassThrough wrapper;
    ASSERT_TRUE(wrapper.Init(&mgr, real, false));
    Result result;
    const float values[] = {1, 2};
    EXPECT_FALSE(wrapper.SetParameter(&result, "m_fNothing", 1.0f));
    EXPECT_FALSE(wrapper.SetParameter(&result, "m_fNothing", values, 2));
    EXPECT_FALSE(wrapper.SetParameter(&result, "m_rNothing", static_cast<IShader*>(nullptr)));
    EXPECT_FALSE(wrapper.SetParameter(&result, "m_fScale", 1));
    EXPECT_FALSE(wrapper.SetParameter(&result, "m_fScale", 1.0f, 3));
    EXPECT_TRUE(wrapper.SetParameter(&result, "m_afIntensity", values, 0));
    EXPECT_TRUE(result.GetMessages().empty());
    EXPECT_TRUE(Errors().empty());
    wrapper.Shutdown();
    mgr.DestroyShader(real);
}

TEST_F(PassThroughTest, InitNeedsAManagerAndAShader)
{
    IShader* real = Plain("TextureBlack");
    Shader_PassThrough wrapper;
    EXPECT_FALSE(wrapper.Init(nullptr, real, false));
    EXPECT_FALSE(wrapper.Init(&mgr, nullptr, false));
    EXPECT_EQ(wrapper.GetShader(), nullptr);
    EXPECT_TRUE(wrapper.Shutdown());
    mgr.DestroyShader(real);
}

TEST_F(PassThroughTest, AWrappedShaderDestroyedFirstLeavesAWrapperThatFailsCleanly)
{
    IShader* real = Plain("LightPointArray");
    Shader_PassThrough wrapper;
    ASSERT_TRUE(wrapper.Init(&mgr, real, false));
    mgr.DestroyShader(real);
    ASSERT_EQ(asserts.reports.size(), 1u);
    EXPECT_EQ(asserts.reports[0].expression, "false");
    EXPECT_EQ(asserts.reports[0].message, "possible object leak");
    EXPECT_NE(asserts.reports[0].file.find("Shader_PassThrough"), std::string::npos);
    EXPECT_EQ(wrapper.GetShader(), nullptr);

    ShaderListener listener;
    IShader::ListenerShader delegate(&listener, &ShaderListener::On);
    EXPECT_FALSE(wrapper.AddListenerDelete(delegate));
    EXPECT_EQ(wrapper.GetClassName(), "");
    EXPECT_EQ(wrapper.GetName(), "");
    EXPECT_EQ(wrapper.GetParameter("m_fScale"), nullptr);
    EXPECT_EQ(wrapper.GetPrototype(), nullptr);
    EXPECT_EQ(wrapper.GetMethodMangled("Illuminate"), "MethodNotFound");
    EXPECT_FALSE(wrapper.HasConstructor());
    EXPECT_FALSE(wrapper.IsComplete(nullptr));
    EXPECT_FALSE(wrapper.CollectShader(nullptr));
    EXPECT_FALSE(wrapper.SetParameter(nullptr, "m_fScale", 1.0f));
    EXPECT_FALSE(wrapper.SetName("Lamp"));
    EXPECT_TRUE(InputNames(&wrapper).empty());
    EXPECT_TRUE(wrapper.Shutdown());
}

TEST_F(PassThroughTest, AnOwningWrapperDestroysItsShader)
{
    IShader* real = Plain("TextureBlack");
    {
        Shader_PassThrough wrapper;
        ASSERT_TRUE(wrapper.Init(&mgr, real, true));
    }
    EXPECT_EQ(mgr.live.count(real), 0u);
    EXPECT_TRUE(asserts.reports.empty());
}

TEST_F(PassThroughTest, APlainShaderConnectsTheShaderAWrapperWraps)
{
    IShader* real = Plain("LightPointArray");
    IShader* gobo = Plain("TextureBlack");
    Shader_PassThrough wrapper;
    ASSERT_TRUE(wrapper.Init(&mgr, gobo, false));
    Result result;
    EXPECT_TRUE(real->SetParameter(&result, "m_rGobo", static_cast<IShader*>(&wrapper)));
    EXPECT_EQ(Connected(real->GetParameter("m_rGobo")), gobo);
    wrapper.Shutdown();
    mgr.DestroyShader(real);
    mgr.DestroyShader(gobo);
}

// ---- receiver --------------------------------------------------------------------------------------

TEST_F(PassThroughTest, AReceiverHidesTheIndexerOfASingleInterfaceInput)
{
    IShader* real = Plain("ReceiverCaseSingle");
    IShader* light = Plain("LightNullArray");
    ASSERT_TRUE(real && light);
    auto* receiver = new Shader_LightShaderReceiver();
    ASSERT_TRUE(receiver->Init(&mgr, real));

    IParameter* x = receiver->GetParameter("X");
    ASSERT_NE(x, nullptr);
    EXPECT_NE(x, real->GetParameter("X"));
    EXPECT_EQ(receiver->GetParameter("XRef"), nullptr);
    EXPECT_EQ(receiver->GetParameter("m_rPlain"), real->GetParameter("m_rPlain"));
    EXPECT_EQ(receiver->GetParameter("m_fGain"), real->GetParameter("m_fGain"));
    EXPECT_EQ(InputNames(receiver), (std::vector<std::string>{"X", "m_fGain", "m_rPlain"}));

    // Setting X connects the light and puts its index into the hidden indexer.
    Shader_LightShader lightAt3;
    ASSERT_TRUE(lightAt3.Init(&mgr, light, 3));
    EXPECT_TRUE(receiver->SetParameter(nullptr, "X", static_cast<IShader*>(&lightAt3)));
    EXPECT_EQ(Element<int>(real->GetParameter("XRef"), 0), 3);
    IShader* connected = Connected(real->GetParameter("X"));
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->GetClassName(), "LightNullArray");

    // The visit stops at the first false answer.
    struct Refuse
    {
        bool On(const std::string&, IParameter*)
        {
            ++calls;
            return false;
        }
        int calls = 0;
    } refuse;
    IShader::VisitorParameter visitor(&refuse, &Refuse::On);
    EXPECT_FALSE(receiver->VisitParameters(visitor));
    EXPECT_EQ(refuse.calls, 1);

    // The receiver owns what it wraps.
    delete receiver;
    EXPECT_EQ(mgr.live.count(real), 0u);
    lightAt3.Shutdown();
    mgr.DestroyShader(light);
    EXPECT_TRUE(asserts.reports.empty());
}

TEST_F(PassThroughTest, AReceiverRefusesAnIndexerOfTheWrongType)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ReceiverCaseArrayInt", "array interface input requires ivec2 indexer parameter."},
        {"ReceiverCaseSingleIvec2", "interface input requires int indexer parameter."},
    };
    for (const auto& [className, message] : cases)
    {
        SCOPED_TRACE(className);
        asserts.reports.clear();
        IShader* real = Plain(className);
        Shader_LightShaderReceiver receiver;
        EXPECT_FALSE(receiver.Init(&mgr, real));
        ASSERT_EQ(asserts.reports.size(), 1u);
        EXPECT_EQ(asserts.reports[0].expression, "false");
        EXPECT_EQ(asserts.reports[0].message, message);
        EXPECT_NE(asserts.reports[0].file.find("Shader_LightShaderReceiver"), std::string::npos);
        // Nothing is hidden.
        EXPECT_EQ(InputNames(&receiver), InputNames(real));
        receiver.Shutdown();
        EXPECT_EQ(mgr.live.count(real), 0u);
    }
}

TEST_F(PassThroughTest, AReceiverWhoseShaderWasDestroyedFailsCleanly)
{
    IShader* real = Plain("ReceiverCaseSingle");
    Shader_LightShaderReceiver receiver;
    ASSERT_TRUE(receiver.Init(&mgr, real));
    mgr.DestroyShader(real);
    EXPECT_EQ(AssertMessages(), std::vector<std::string>{"possible object leak"});
    EXPECT_EQ(receiver.GetShader(), nullptr);
    EXPECT_EQ(receiver.GetParameter("X"), nullptr);
    EXPECT_FALSE(receiver.SetParameter(nullptr, "X", static_cast<IShader*>(nullptr)));
    EXPECT_TRUE(InputNames(&receiver).empty());
}

}
}

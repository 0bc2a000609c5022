/*
 * Checks the effects manager without a graphics context: its outputs, ray attributes, globals,
 * keys, effect factories and result messages. The fixture injects an implementation whose factory
 * hook installs three factories of a fake effect, so a test decides whether an effect's Init and
 * Update succeed. A typical test calls Init with a null context, acts, and compares recorded
 * callbacks, captured console lines or assert reports with exact lists. The fake's Init answer and
 * update log are static, so SetUp sets them again for each test.
 */
#include "effects/shaders/MgrEffects.h"

#include "core/Result.h"
#include "effects/shaders/FactoryTEffect.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/Profiler.h"
#include "effects/shaders/tests/ShadersTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

// An effect whose Init and Update answer what the test says; Update adds its name to the result
// when it fails.
class FakeEffect : public IEffect
{
public:
    // Static because the factory constructs the effect and calls Init in one step: a test has no
    // object to configure before Init runs.
    static inline bool initAnswer = true;
    // One log for the effects of all three factories, so the order between factories can be
    // compared too. Null means updates are not recorded.
    static inline std::vector<std::string>* updates = nullptr;

    // Not an override: IEffect is not asked for it, the factory template calls it on the concrete
    // type. A false answer makes the factory return null.
    bool Init(IMgrEffects* mgr)
    {
        manager = mgr;
        return initAnswer;
    }

    bool SetName(const std::string& n) override
    {
        name = n;
        return true;
    }
    bool AddListenerDelete(ListenerEffect&) override { return true; }
    bool RemoveListenerDelete(ListenerEffect&) override { return true; }
    bool AddListenerChangeValue(ListenerChangeValue&) override { return true; }
    bool RemoveListenerChangeValue(ListenerChangeValue&) override { return true; }
    bool AddListenerChangeStructure(ListenerEffect&) override { return true; }
    bool RemoveListenerChangeStructure(ListenerEffect&) override { return true; }
    bool AddListenerCompile(ListenerEffect&) override { return true; }
    bool RemoveListenerCompile(ListenerEffect&) override { return true; }
    bool IsCompiled() override { return false; }
    bool VisitAttributes(VisitorAttribute&) override { return true; }
    bool AddListenerChangeAttribute(ListenerEffect&) override { return true; }
    bool RemoveListenerChangeAttribute(ListenerEffect&) override { return true; }
    bool SetRoot(IShader*) override { return false; }
    bool GetRoot(IShader*& root) const override
    {
        root = nullptr;
        return false;
    }
    IReferenceEffect* CreateReference(IBKPrimitive*) override { return nullptr; }
    void DestroyReference(IReferenceEffect*) override {}
    bool AddListenerApply(ListenerEffect&) override { return true; }
    bool RemoveListenerApply(ListenerEffect&) override { return true; }
    bool Apply(IBKPrimitive*, Result*) override { return true; }
    bool Apply(Result*) override { return true; }
    bool AddListenerUpdate(ListenerEffect&) override { return true; }
    bool RemoveListenerUpdate(ListenerEffect&) override { return true; }
    bool Update(Result* result) override
    {
        // Logged before the answer is looked at, so a failing update still shows up in the order.
        if (updates)
            updates->push_back(name);
        if (!updateAnswer && result)
            result->Add("%s failed", name.c_str());
        return updateAnswer;
    }
    IBKProgram* GetBKProgram() override { return nullptr; }
    IMgrEffects* GetMgrEffects() const override { return manager; }

    IMgrEffects* manager = nullptr;
    std::string name;
    bool updateAnswer = true;
};

// Turns callbacks into strings that a test can compare as one list. A variable is written as the
// numeric value of its type and its name, so a kType_Vec3 output "o_color" becomes "5 o_color".
struct Recorder
{
    bool OnVariable(TypeSpecifier type, const std::string& name)
    {
        events.push_back(std::to_string(type) + " " + name);
        // What the visit or listener gets back; a test sets answer to false to see how the manager
        // handles a refusing callback.
        return answer;
    }
    bool OnRemove(const std::string& name)
    {
        events.push_back("remove " + name);
        return true;
    }
    bool OnIndices()
    {
        events.push_back("indices");
        return true;
    }
    std::vector<std::string> events;
    bool answer = true;
};

class MgrEffectsTest : public ConsoleTest
{
public:
    // Members are initialised in declaration order, so impl must stay declared before mgr, whose
    // constructor reads it.
    MgrEffectsTest() : impl(new TestMgrEffectsImpl()), mgr(impl) {}

    void SetUp() override
    {
        ConsoleTest::SetUp();
        FakeEffect::initAnswer = true;
        FakeEffect::updates = &updates;
        // Run by the manager's Init, once per Init, so a test may replace it beforehand. The
        // factories are given the owning facade rather than the implementation, which is why an
        // effect's GetMgrEffects answers the address of mgr. Three separate factories of the same
        // type let a test tell which one holds an effect.
        impl->initFactories = [](TestMgrEffectsImpl& m) {
            auto* surface = new FactoryTEffect<FakeEffect>();
            auto* renderer = new FactoryTEffect<FakeEffect>();
            auto* prefix = new FactoryTEffect<FakeEffect>();
            surface->Init(m.Owner());
            renderer->Init(m.Owner());
            prefix->Init(m.Owner());
            m.SetFactories(surface, renderer, prefix);
            return true;
        };
    }
    void TearDown() override
    {
        // The static pointer refers to a member of this fixture, so it must be cleared before the
        // fixture is destroyed.
        FakeEffect::updates = nullptr;
        ConsoleTest::TearDown();
    }

    // The cast is unchecked and holds only because the factories installed in SetUp make nothing
    // but FakeEffect. The effect must not be null, since it is used at once.
    FakeEffect* Make(IEffect* effect, const char* name, bool updateAnswer = true)
    {
        auto* fake = static_cast<FakeEffect*>(effect);
        fake->SetName(name);
        fake->updateAnswer = updateAnswer;
        return fake;
    }

    std::vector<std::string> updates;
    TestMgrEffectsImpl* impl;
    MgrEffects mgr;
};

// Shutdown is called twice without any Init. The queries in between show what an uninitialised
// manager answers: null or false, except for the implementation, which is there from construction.
TEST_F(MgrEffectsTest, ANewManagerHasNothingAndShutsDownHarmlessly)
{
    mgr.Shutdown();
    Recorder recorder;
    IMgrEffects::VisitorEffect visit;
    EXPECT_FALSE(mgr.VisitEffectsSurface(visit));
    EXPECT_FALSE(mgr.HasOutput("o_color"));
    EXPECT_EQ(mgr.GetCountOutputs(), 0);
    EXPECT_EQ(mgr.GetProfiler(), nullptr);
    EXPECT_EQ(mgr.GetBeamkitContext(), nullptr);
    EXPECT_EQ(mgr.CreateEffectSurface(), nullptr);
    EXPECT_EQ(mgr.GetImplementation(), impl);
    // A shutdown of a manager that never held "o_color" gives no count of it back.
    mgr.AcquireOutput(kType_Vec3, "o_color");
    mgr.Shutdown();
    EXPECT_TRUE(mgr.HasOutput("o_color"));
}

// Follows the reference count of "o_color": Init takes it to 1, the acquire and release in the
// middle go to 2 and back to 1, and Shutdown takes it to 0. Listeners hear only an output's first
// acquire and last release, so "o_depth" gives two events and "o_color" none.
TEST_F(MgrEffectsTest, InitHoldsTheDefaultOutputUntilShutdownAndRelaysLaterOutputs)
{
    Recorder recorder;
    IMgrEffects::ListenerAddOutput add(&recorder, &Recorder::OnVariable);
    IMgrEffects::ListenerRemoveOutput remove(&recorder, &Recorder::OnRemove);
    mgr.AddListenerAddOutput(add);
    mgr.AddListenerRemoveOutput(remove);
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    EXPECT_NE(mgr.GetProfiler(), nullptr);
    EXPECT_EQ(mgr.GetConsole(), GetMgrConsole());
    EXPECT_EQ(mgr.GetCountOutputs(), 1);
    // The listeners were added before Init and still hear nothing of the default output.
    EXPECT_TRUE(recorder.events.empty());

    IMgrEffects::VisitorVariable visit(&recorder, &Recorder::OnVariable);
    EXPECT_TRUE(mgr.VisitOutputs(visit));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"5 o_color"}));
    recorder.events.clear();

    EXPECT_TRUE(mgr.AcquireOutput(kType_Float, "o_depth"));
    EXPECT_TRUE(mgr.ReleaseOutput("o_depth"));
    // A graph's release of "o_color" leaves the manager's own count.
    EXPECT_TRUE(mgr.AcquireOutput(kType_Vec3, "o_color"));
    EXPECT_TRUE(mgr.ReleaseOutput("o_color"));
    EXPECT_TRUE(mgr.HasOutput("o_color"));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"1 o_depth", "remove o_depth"}));
    recorder.events.clear();

    mgr.Shutdown();
    EXPECT_FALSE(mgr.HasOutput("o_color"));
    EXPECT_EQ(mgr.GetProfiler(), nullptr);
    // The relays are detached before the default output goes.
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(MgrEffectsTest, ChangingAttachmentIndicesTellsTheirListeners)
{
    Recorder recorder;
    IMgrEffects::ListenerChangeOutputIndices changed(&recorder, &Recorder::OnIndices);
    mgr.AddListenerChangeOutputIndices(changed);
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    // An index may be set for a name that was never acquired, and the listeners are told all the
    // same.
    EXPECT_TRUE(mgr.SetOutputAttachmentIndex("o_never_acquired", 4));
    EXPECT_EQ(recorder.events.size(), 1u);
    int index = -1;
    EXPECT_TRUE(mgr.GetOutputAttachmentIndex(index, "o_never_acquired"));
    EXPECT_EQ(index, 4);
    // "o_color" answers 15 though this test set nothing for it. Clear then finds no entry to
    // remove, returns false and sends no event, so the count stays at 1.
    EXPECT_TRUE(mgr.GetOutputAttachmentIndex(index, "o_color"));
    EXPECT_EQ(index, 15);
    EXPECT_FALSE(mgr.ClearOutputAttachmentIndex("o_color"));
    EXPECT_EQ(recorder.events.size(), 1u);
    EXPECT_TRUE(mgr.ClearOutputAttachmentIndex("o_never_acquired"));
    EXPECT_EQ(recorder.events.size(), 2u);
    mgr.RemoveListenerChangeOutputIndices(changed);
    // The listener is gone by now, so this change leaves the count at 2.
    mgr.SetOutputAttachmentIndex("o_color", 0);
    EXPECT_EQ(recorder.events.size(), 2u);
}

TEST_F(MgrEffectsTest, RayAttributesAndGlobalsAreListedInOrderAndForgottenAtShutdown)
{
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    EXPECT_TRUE(mgr.AddRayAttribute(kType_Vec3, "throughput"));
    EXPECT_TRUE(mgr.AddRayAttribute(kType_Int, "depth"));
    EXPECT_TRUE(mgr.AddRayAttribute(kType_Int, "depth"));
    EXPECT_TRUE(mgr.AddVariableGlobal(kType_Float, "g_time"));

    Recorder recorder;
    recorder.answer = false;
    IMgrEffects::VisitorVariable visit(&recorder, &Recorder::OnVariable);
    // A refusing callback makes the visit return false but does not stop it: all three entries
    // arrive, including the repeated "depth", since adding does not filter duplicates.
    EXPECT_FALSE(mgr.VisitRayAttributes(visit));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"5 throughput", "2 depth", "2 depth"}));
    recorder.events.clear();
    EXPECT_FALSE(mgr.VisitVariablesGlobal(visit));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"1 g_time"}));

    // Initialised again, the renderer registers its lists again: each entry is declared once.
    mgr.Shutdown();
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    mgr.AddRayAttribute(kType_Vec3, "throughput");
    recorder.events.clear();
    recorder.answer = true;
    EXPECT_TRUE(mgr.VisitRayAttributes(visit));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"5 throughput"}));
    recorder.events.clear();
    EXPECT_TRUE(mgr.VisitVariablesGlobal(visit));
    EXPECT_TRUE(recorder.events.empty());
}

// Where the message goes depends on the call: into the result if one is given, nowhere if the
// result is null, and to the console's errors, with a newline added, in the one-argument form.
TEST_F(MgrEffectsTest, AClassNoLibraryDefinesAddsExactlyOneMessage)
{
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    Result result;
    EXPECT_EQ(mgr.CreateShader("Foo", &result), nullptr);
    EXPECT_EQ(result.GetMessages(), (std::vector<std::string>{"Could not create shader named \"Foo\""}));
    EXPECT_EQ(mgr.CreateShader("Foo", nullptr), nullptr);
    EXPECT_TRUE(Errors().empty());

    EXPECT_EQ(mgr.CreateShader("Foo"), nullptr);
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Could not create shader named \"Foo\"\n"}));
    // Three calls leave four timings, so the number of samples is not the number of calls made by
    // the user.
    EXPECT_EQ(mgr.GetProfiler()->GetTimings().at("CreateShader").size(), 4u);
}

TEST_F(MgrEffectsTest, DestroyingAShaderWithNoLibraryDoesNothing)
{
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    mgr.DestroyShader(nullptr);
    // An address that points to no object: with no library loaded, the manager must not read
    // through it.
    mgr.DestroyShader(reinterpret_cast<IShader*>(0x10));
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(MgrEffectsTest, KeysComeFromTheManagersAllocator)
{
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    Key a = mgr.CreateKey();
    Key b = mgr.CreateKey();
    EXPECT_EQ(a, Key(1));
    EXPECT_EQ(b, Key(2));
    mgr.DestroyKey(a);
    // The second destroy is reported and must not put key 1 on the free list again; the create
    // that follows takes 1 from that list instead of going on to 3.
    mgr.DestroyKey(a);
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"MgrKeys::Destroy Key Not Found\n"}));
    EXPECT_EQ(mgr.CreateKey(), Key(1));
    // Shutdown and Init start the numbering again.
    mgr.Shutdown();
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    EXPECT_EQ(mgr.CreateKey(), Key(1));
}

TEST_F(MgrEffectsTest, EffectsAreMadeWithTheFacadeAndDestroyedOnce)
{
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    IEffect* effect = mgr.CreateEffectSurface();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetMgrEffects(), &mgr);

    // The manager accepts null quietly. The assert on null belongs to the factory, as the next
    // test shows by calling one directly.
    mgr.DestroyEffectSurface(nullptr);
    EXPECT_TRUE(asserts.reports.empty());
    mgr.DestroyEffectSurface(effect);
    EXPECT_TRUE(Debugs().empty());
    // The effect is already destroyed here, so the factory may only compare the pointer with those
    // it holds, not follow it.
    mgr.DestroyEffectSurface(effect);
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"FactoryTEffect::DestroyEffect Effect Not Found\n"}));
    // A renderer factory does not hold surface effects.
    IEffect* surface = mgr.CreateEffectSurface();
    // Removes the "Not Found" line from above, so the single line counted below comes from the
    // renderer factory.
    ClearLines();
    mgr.DestroyEffectRenderer(surface);
    EXPECT_EQ(Debugs().size(), 1u);
}

TEST_F(MgrEffectsTest, AFactoryAssertsOnANullEffectAndFindsNothing)
{
    FactoryTEffect<FakeEffect> factory;
    factory.Init(&mgr);
    EXPECT_FALSE(factory.DestroyEffect(nullptr));
    ASSERT_EQ(asserts.reports.size(), 1u);
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"FactoryTEffect::DestroyEffect Effect Not Found\n"}));
}

TEST_F(MgrEffectsTest, AnEffectWhoseInitFailsIsNeitherKeptNorUpdated)
{
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    // The next effect made will refuse its Init. The flag goes back to true afterwards, so the
    // empty update log can only mean that the failed effect was not kept.
    FakeEffect::initAnswer = false;
    EXPECT_EQ(mgr.CreateEffectPrefix(), nullptr);
    FakeEffect::initAnswer = true;
    IMgrEffects::VisitorEffect visit;
    Result result;
    EXPECT_TRUE(mgr.Update(&result));
    EXPECT_TRUE(updates.empty());
}

// Effects are created in mixed order, yet updated by kind: surfaces, then prefixes, then
// renderers, each kind in order of creation. A failure does not stop the round, but makes the
// whole Update return false.
TEST_F(MgrEffectsTest, UpdateVisitsEveryEffectAndPrintsTheResultAtEachFailure)
{
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    Make(mgr.CreateEffectRenderer(), "renderer");
    Make(mgr.CreateEffectSurface(), "surface 1", false);
    Make(mgr.CreateEffectPrefix(), "prefix");
    Make(mgr.CreateEffectSurface(), "surface 2", false);

    Result result;
    EXPECT_FALSE(mgr.Update(&result));
    EXPECT_EQ(updates, (std::vector<std::string>{"surface 1", "surface 2", "prefix", "renderer"}));
    // The whole result is printed at each failure, with the newest message first, so the second
    // line repeats the first failure.
    EXPECT_EQ(Errors(), (std::vector<std::string>{"surface 1 failed\n", "surface 2 failed: surface 1 failed\n"}));

    updates.clear();
    ClearLines();
    // Without a result from the caller the same two lines appear, and the complete result is
    // printed once more at the end, which makes three lines.
    EXPECT_FALSE(mgr.Update());
    EXPECT_EQ(updates.size(), 4u);
    EXPECT_EQ(Errors(), (std::vector<std::string>{"surface 1 failed\n", "surface 2 failed: surface 1 failed\n",
                                                  "surface 2 failed: surface 1 failed\n"}));
}

// Neither effect is destroyed by the test. After Shutdown the factories are gone too, so visiting
// returns false and creating returns null.
TEST_F(MgrEffectsTest, EffectsStillAliveAtShutdownAreDeleted)
{
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    mgr.CreateEffectSurface();
    mgr.CreateEffectRenderer();
    mgr.Shutdown();
    IMgrEffects::VisitorEffect visit;
    EXPECT_FALSE(mgr.VisitEffectsSurface(visit));
    EXPECT_EQ(mgr.CreateEffectSurface(), nullptr);
}

// The hook is replaced before Init, which must then undo what it already did: no count on
// "o_color" and no profiler may remain.
TEST_F(MgrEffectsTest, AFactoryThatFailsFailsInitAndLeavesTheManagerEmpty)
{
    impl->initFactories = [](TestMgrEffectsImpl&) { return false; };
    EXPECT_FALSE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    EXPECT_FALSE(mgr.HasOutput("o_color"));
    EXPECT_EQ(mgr.GetProfiler(), nullptr);
}

// Messages are kept only while a current result is set; before and after that they are dropped
// without a debug line.
TEST_F(MgrEffectsTest, ResultMessagesReachTheCurrentResultAsText)
{
    ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
    MgrEffectsImpl* implementation = mgr.GetImplementation();
    implementation->AddResultMessage("nobody listens %d", 1);
    EXPECT_TRUE(Debugs().empty());

    Result result;
    implementation->SetResult(&result);
    // The text contains percent signs of its own. It must be formatted once and then be treated as
    // plain text, or "%d" would be read as a further argument.
    implementation->AddResultMessage("%s", "100% sure %d");
    Result more;
    more.Add("second");
    implementation->AddResult(more);
    // The manager holds only a pointer to the local result, so the pointer is cleared before that
    // result goes out of scope. The AddResult after it has no effect.
    implementation->SetResult(nullptr);
    implementation->AddResult(more);
    EXPECT_EQ(result.GetMessages(), (std::vector<std::string>{"100% sure %d", "second"}));
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"100% sure %d"}));
}

// A scope adds one sample when it ends. "A" is entered in two blocks and gets two, "B" gets one,
// and a scope with a null profiler adds no name at all.
TEST(Profiler, ScopesAddTheirTimeUnderTheirName)
{
    Corvane::Profiler profiler;
    {
        Corvane::ProfilerScope a(&profiler, "A");
        Corvane::ProfilerScope b(&profiler, "B");
    }
    {
        Corvane::ProfilerScope a(&profiler, "A");
        Corvane::ProfilerScope none(nullptr, "ignored");
    }
    ASSERT_EQ(profiler.GetTimings().size(), 2u);
    EXPECT_EQ(profiler.GetTimings().at("A").size(), 2u);
    // Zero is allowed, since an empty scope can be shorter than the clock's resolution.
    EXPECT_GE(profiler.GetTimings().at("B").front(), 0.0f);
}

}
}

/*
 * Exercises what DefaultPrimitive and PrefixPrimitive do with their effects: make one, give it a
 * root shader and a reference, apply it, and let go of it on failure or shutdown. The primitives
 * are given RecordingMgrEffects, which hands out FakeEffect objects but forwards shader calls to
 * the fixture's real manager, so class names are looked up in the loaded library. Tests steer the
 * answers through public flags, then read back the recorded pointers, names and counts. A
 * primitive needs Init before ApplyShader or Update can succeed, and Shutdown before Init succeeds
 * again. The test of a manager that ends first passes the real manager instead.
 */
#include "entities/DefaultPrimitive.h"
#include "entities/PrefixPrimitive.h"

#include "beamkit_wrapper/IBKPrimitive.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/tests/StubMgrEffects.h"
#include "entities/tests/LensCorpusFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Entities::Testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An effect that records what its primitive asks of it and answers as the test says.
class FakeEffect : public Effects::IEffect
{
public:
    explicit FakeEffect(bool prefix) : prefix(prefix) {}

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
    bool IsCompiled() override { return compiled; }
    bool VisitAttributes(VisitorAttribute&) override { return true; }
    bool AddListenerChangeAttribute(ListenerEffect&) override { return true; }
    bool RemoveListenerChangeAttribute(ListenerEffect&) override { return true; }
    // Logs the shader before answering, so refused roots appear in roots too. A refusal also
    // clears root, as if the effect dropped its old shader without taking the new one: after A is
    // accepted and B refused, roots holds A, B and root is null.
    bool SetRoot(Effects::IShader* r) override
    {
        roots.push_back(r);
        root = setRootAnswer ? r : nullptr;
        return setRootAnswer;
    }
    // Succeeds even without a root, so a caller has to test r for null rather than the return
    // value.
    bool GetRoot(Effects::IShader*& r) const override
    {
        r = root;
        return true;
    }
    // A refusal returns before anything is recorded, so references goes up only when a reference
    // is really handed out.
    Effects::IReferenceEffect* CreateReference(IBKPrimitive* p) override
    {
        if (!referenceAnswer)
            return nullptr;
        referencePrimitive = p;
        ++references;
        // Never looked into: an address that stands for the one reference.
        return reinterpret_cast<Effects::IReferenceEffect*>(&references);
    }
    // The pointer is not compared with anything. Giving a reference back twice takes the count
    // from 1 to -1, which the zero check in _Destroy reports.
    void DestroyReference(Effects::IReferenceEffect*) override { --references; }
    bool AddListenerApply(ListenerEffect&) override { return true; }
    bool RemoveListenerApply(ListenerEffect&) override { return true; }
    // The call is recorded whatever the answer. When applyAnswer is false, result must not be
    // null, because the reason is added without a check.
    bool Apply(IBKPrimitive* p, Result* result) override
    {
        applied.push_back(p);
        if (!applyAnswer)
            result->Add("apply refused");
        return applyAnswer;
    }
    // Fails and leaves no entry in applied, so a primitive that used this overload instead of the
    // one naming its primitive would be noticed.
    bool Apply(Result*) override { return false; }
    bool AddListenerUpdate(ListenerEffect&) override { return true; }
    bool RemoveListenerUpdate(ListenerEffect&) override { return true; }
    bool Update(Result* result) override
    {
        // Counted before the answer is chosen, so a failed update counts as well.
        ++updates;
        if (!updateAnswer)
            result->Add("compile failed");
        return updateAnswer;
    }
    IBKProgram* GetBKProgram() override { return nullptr; }
    Effects::IMgrEffects* GetMgrEffects() const override { return nullptr; }

    bool prefix;
    std::string name;
    Effects::IShader* root = nullptr;
    std::vector<Effects::IShader*> roots;
    IBKPrimitive* referencePrimitive = nullptr;
    int references = 0;
    std::vector<IBKPrimitive*> applied;
    int updates = 0;
    // False by default: an effect is uncompiled unless configure or the test says otherwise.
    bool compiled = false;
    bool setRootAnswer = true;
    bool referenceAnswer = true;
    bool applyAnswer = true;
    bool updateAnswer = true;
};

// Real shaders from the corpus manager, fake effects; keeps what was made and destroyed.
class RecordingMgrEffects : public Effects::Testing::StubMgrEffects
{
public:
    // Keeps a reference to the shader manager, which therefore has to outlive this object.
    explicit RecordingMgrEffects(Effects::IMgrEffects& shaders) : _shaders(shaders) {}

    Effects::IShader* CreateShader(const std::string& className, Result* result) override
    {
        return _shaders.CreateShader(className, result);
    }
    // Null is ignored and not recorded. After this call the recorded pointer serves only for
    // comparing addresses, since the shader behind it is gone.
    void DestroyShader(Effects::IShader* shader) override
    {
        if (!shader)
            return;
        destroyedShaders.push_back(shader);
        _shaders.DestroyShader(shader);
    }
    Effects::IEffect* CreateEffectSurface() override { return _Make(false); }
    Effects::IEffect* CreateEffectPrefix() override { return _Make(true); }
    void DestroyEffectSurface(Effects::IEffect* effect) override { _Destroy(effect, false); }
    void DestroyEffectPrefix(Effects::IEffect* effect) override { _Destroy(effect, true); }

    // The newest effect still alive, or null when there is none. The pointer dangles once that
    // effect is destroyed, because live owns it.
    FakeEffect* Last() const { return live.empty() ? nullptr : live.back().get(); }

    bool effectAnswer = true;
    // Applies to effects made after it is set; those already in live keep their state.
    std::function<void(FakeEffect&)> configure;
    std::vector<std::unique_ptr<FakeEffect>> live;
    std::vector<std::string> destroyedEffects; // "surface" or "prefix", then the effect's name
    std::vector<Effects::IShader*> destroyedShaders;
    // Does not go down on destruction, unlike the size of live, so a value of 1 after two shaders
    // shows that the effect was reused.
    int effectsMade = 0;

private:
    Effects::IEffect* _Make(bool prefix)
    {
        if (!effectAnswer)
            return nullptr;
        ++effectsMade;
        live.push_back(std::make_unique<FakeEffect>(prefix));
        // Runs before the primitive receives the effect. ApplyShader makes, references and may
        // apply an effect within one call, so flags set after it returns would be too late for
        // that call.
        if (configure)
            configure(*live.back());
        return live.back().get();
    }
    // Finds the effect by address and checks that it comes back through the destroy method of its
    // own kind, with its references already given back.
    void _Destroy(Effects::IEffect* effect, bool prefix)
    {
        for (auto it = live.begin(); it != live.end(); ++it)
        {
            if (it->get() != effect)
                continue;
            EXPECT_EQ((*it)->prefix, prefix);
            EXPECT_EQ((*it)->references, 0) << "the reference goes first";
            // The name has to be read before the erase below, which frees the effect.
            destroyedEffects.push_back((prefix ? "prefix " : "surface ") + (*it)->name);
            live.erase(it);
            // The erase invalidates the iterator, so the loop must not go on to increment it.
            return;
        }
        // Reached for null, for an effect destroyed a second time and for one made elsewhere.
        ADD_FAILURE() << "destroyed an effect it was not given";
    }

    Effects::IMgrEffects& _shaders;
};

class EffectPrimitiveTest : public LensCorpusTest
{
public:
    // mgr belongs to the base class, so it is constructed before this member and destroyed after
    // it.
    RecordingMgrEffects effects{mgr};
};

TEST_F(EffectPrimitiveTest, EffectsAreNamedAfterTheKindAndThePrimitive)
{
    DefaultPrimitive sky;
    PrefixPrimitive prefix;
    ASSERT_TRUE(sky.Init(context, &effects, "sky"));
    // Both primitives share the name "sky", so only the kind in front of it tells their effects
    // apart, while their handles still have to differ.
    ASSERT_TRUE(prefix.Init(context, &effects, "sky"));
    EXPECT_EQ(sky.GetIBKPrimitive()->GetName(), "sky");
    EXPECT_NE(sky.GetPrimitiveHandle(), 0u);
    EXPECT_NE(sky.GetPrimitiveHandle(), prefix.GetPrimitiveHandle());

    ASSERT_TRUE(sky.ApplyShader("LensPerspective"));
    ASSERT_EQ(effects.live.size(), 1u);
    EXPECT_FALSE(effects.live[0]->prefix);
    EXPECT_EQ(effects.live[0]->name, "DefaultPrimitive::sky");
    EXPECT_EQ(effects.live[0]->referencePrimitive, sky.GetIBKPrimitive());
    EXPECT_EQ(effects.live[0]->root, sky.GetShader());
    EXPECT_EQ(sky.GetShader()->GetClassName(), "LensPerspective");

    ASSERT_TRUE(prefix.ApplyShader("LensOrthographic"));
    ASSERT_EQ(effects.live.size(), 2u);
    EXPECT_TRUE(effects.live[1]->prefix);
    EXPECT_EQ(effects.live[1]->name, "PrefixPrimitive::sky");

    // The shutdown order fixes the order of destroyedEffects checked below. The entries of live
    // also shift here: the prefix effect moves from index 1 to index 0.
    sky.Shutdown();
    prefix.Shutdown();
    EXPECT_THAT(effects.destroyedEffects, ElementsAre("surface DefaultPrimitive::sky", "prefix PrefixPrimitive::sky"));
    EXPECT_EQ(effects.destroyedShaders.size(), 2u);
    EXPECT_EQ(sky.GetIBKPrimitive(), nullptr);
    EXPECT_EQ(sky.GetPrimitiveHandle(), 0u);
    EXPECT_FALSE(sky.ApplyShader("LensPerspective")) << "the manager is forgotten";
    ASSERT_TRUE(sky.Init(context, &effects, "sky")) << "can start again";
}

TEST_F(EffectPrimitiveTest, NothingIsMadeBeforeInit)
{
    DefaultPrimitive primitive;
    EXPECT_FALSE(primitive.ApplyShader("LensPerspective"));
    // Made by the real manager directly. As the primitive refuses it, the test still owns it and
    // has to destroy it there.
    Effects::IShader* shader = mgr.CreateShader("LensPerspective");
    EXPECT_FALSE(primitive.ApplyShader(shader));
    EXPECT_FALSE(primitive.Update());
    EXPECT_EQ(effects.effectsMade, 0);
    EXPECT_EQ(primitive.GetShader(), nullptr) << "a refused shader stays the caller's";
    mgr.DestroyShader(shader);

    // Init without a context fails but leaves the primitive fit for the valid Init that follows.
    EXPECT_FALSE(primitive.Init(nullptr, &effects, "none"));
    ASSERT_TRUE(primitive.Init(context, &effects, "once"));
    EXPECT_FALSE(primitive.Init(context, &effects, "twice")) << "the first primitive would be lost";
    EXPECT_EQ(primitive.GetIBKPrimitive()->GetName(), "once");
}

TEST_F(EffectPrimitiveTest, AnUnknownClassPrintsTheReasonsAndLeavesNoEffect)
{
    DefaultPrimitive primitive;
    ASSERT_TRUE(primitive.Init(context, &effects, "p"));
    ASSERT_TRUE(primitive.ApplyShader("LensPerspective"));
    // Kept for its address alone; the failing call below destroys the shader.
    Effects::IShader* first = primitive.GetShader();
    // Drops earlier entries so that the single error counted below can only come from the unknown
    // class.
    processLog->entries.clear();

    EXPECT_FALSE(primitive.ApplyShader("NoSuchLens"));
    EXPECT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors().at(0).find("NoSuchLens"), std::string::npos) << Errors().at(0);
    EXPECT_EQ(primitive.GetShader(), nullptr);
    // The failed call ends the earlier effect together with its shader, so a failure by class name
    // does not fall back to the previous lens.
    EXPECT_THAT(effects.live, IsEmpty());
    EXPECT_THAT(effects.destroyedShaders, ElementsAre(first));
    EXPECT_FALSE(primitive.Update()) << "no effect";
}

TEST_F(EffectPrimitiveTest, ASecondShaderKeepsTheEffectAndDestroysTheRootItReplaces)
{
    DefaultPrimitive primitive;
    ASSERT_TRUE(primitive.Init(context, &effects, "p"));
    ASSERT_TRUE(primitive.ApplyShader("LensPerspective"));
    FakeEffect* effect = effects.Last();
    Effects::IShader* first = primitive.GetShader();

    Effects::IShader* second = mgr.CreateShader("LensOrthographic");
    ASSERT_TRUE(primitive.ApplyShader(second));
    EXPECT_EQ(effects.Last(), effect);
    EXPECT_EQ(effects.effectsMade, 1);
    EXPECT_EQ(effect->references, 1);
    // The second root directly follows the first: the effect is not given a null root in between.
    EXPECT_THAT(effect->roots, ElementsAre(first, second));
    EXPECT_EQ(primitive.GetShader(), second);
    EXPECT_THAT(effects.destroyedShaders, ElementsAre(first));

    // The same shader again is kept.
    ASSERT_TRUE(primitive.ApplyShader(second));
    EXPECT_THAT(effects.destroyedShaders, ElementsAre(first));

    // A root the effect refuses is still the primitive's to destroy; the old one goes all the same,
    // since the effect let go of it.
    effect->setRootAnswer = false;
    Effects::IShader* third = mgr.CreateShader("LensSpherical");
    EXPECT_FALSE(primitive.ApplyShader(third));
    // The fake's root is null after the refusal, so this answer comes from the primitive's own
    // record and not from the effect.
    EXPECT_EQ(primitive.GetShader(), third);
    EXPECT_THAT(effects.destroyedShaders, ElementsAre(first, second));
    primitive.Shutdown();
    EXPECT_THAT(effects.destroyedShaders, ElementsAre(first, second, third));
}

TEST_F(EffectPrimitiveTest, APrimitiveThatOutlivesItsEffectsManagerLetsGoOfWhatTheManagerEnded)
{
    // The manager's shutdown ends the effects it made and the shaders of its libraries; the
    // primitives that held them are ended later, as a session tears down.
    for (bool surface : {true, false}) {
        SCOPED_TRACE(surface ? "surface" : "prefix");
        DefaultPrimitive defaultPrimitive;
        PrefixPrimitive prefixPrimitive;
        EffectPrimitive& primitive = surface ? static_cast<EffectPrimitive&>(defaultPrimitive)
                                             : static_cast<EffectPrimitive&>(prefixPrimitive);
        // Uses the real manager, since the recording one does not override Shutdown to end its
        // fakes.
        ASSERT_TRUE(primitive.Init(context, &mgr, "late"));
        ASSERT_TRUE(primitive.ApplyShader("LensPerspective"));
        // The manager goes first here, and the primitive's own Shutdown below must cope with an
        // effect and shader that no longer exist.
        mgr.Shutdown();
        EXPECT_EQ(primitive.GetShader(), nullptr);
        EXPECT_FALSE(primitive.Update());
        EXPECT_FALSE(primitive.ApplyShader("LensPerspective"));
        primitive.Shutdown();
        EXPECT_EQ(primitive.GetPrimitiveHandle(), 0u);

        // A manager started again serves a primitive made again.
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        Result result;
        ASSERT_TRUE(mgr.AddLibrary("camera_lenses.kfx", &result));
        ASSERT_TRUE(primitive.Init(context, &mgr, "again"));
        EXPECT_TRUE(primitive.ApplyShader("LensPerspective"));
    }
}

TEST_F(EffectPrimitiveTest, OnlyACompiledSurfaceEffectIsAppliedAtOnce)
{
    // Both effects report themselves compiled, so the difference in applied below comes from the
    // kind of primitive alone.
    effects.configure = [](FakeEffect& e) { e.compiled = true; };
    DefaultPrimitive surface;
    PrefixPrimitive prefix;
    ASSERT_TRUE(surface.Init(context, &effects, "s"));
    ASSERT_TRUE(prefix.Init(context, &effects, "p"));
    ASSERT_TRUE(surface.ApplyShader("LensPerspective"));
    ASSERT_TRUE(prefix.ApplyShader("LensPerspective"));
    EXPECT_THAT(effects.live[0]->applied, ElementsAre(surface.GetIBKPrimitive()));
    EXPECT_THAT(effects.live[1]->applied, IsEmpty());

    processLog->entries.clear();
    ClearLines();
    // Index 0 is the surface effect, because its primitive was the first to apply a shader.
    effects.live[0]->applyAnswer = false;
    EXPECT_FALSE(surface.ApplyShader(mgr.CreateShader("LensSpherical")));
    EXPECT_THAT(LinesAt(IConsole::Error), ElementsAre("apply refused\n")) << "on the context's console";

    // Only the effect of the third primitive is affected; the two live ones stay compiled.
    effects.configure = [](FakeEffect& e) { e.compiled = false; };
    DefaultPrimitive uncompiled;
    ASSERT_TRUE(uncompiled.Init(context, &effects, "u"));
    ASSERT_TRUE(uncompiled.ApplyShader("LensPerspective"));
    EXPECT_THAT(effects.Last()->applied, IsEmpty());
}

TEST_F(EffectPrimitiveTest, UpdateReportsTheEffectsReasons)
{
    PrefixPrimitive primitive;
    ASSERT_TRUE(primitive.Init(context, &effects, "p"));
    ASSERT_TRUE(primitive.ApplyShader("LensPerspective"));
    EXPECT_TRUE(primitive.Update());
    effects.Last()->updateAnswer = false;
    processLog->entries.clear();
    EXPECT_FALSE(primitive.Update());
    // Update failures are read from the process console, whereas the apply failure in the test
    // above was read from the context's console.
    EXPECT_THAT(Errors(), ElementsAre("compile failed\n"));
    // One successful and one failed call make 2, which shows that the failure came from asking the
    // effect again.
    EXPECT_EQ(effects.Last()->updates, 2);
}

TEST_F(EffectPrimitiveTest, FailedEffectOrReferenceCreationFailsQuietly)
{
    DefaultPrimitive primitive;
    ASSERT_TRUE(primitive.Init(context, &effects, "p"));
    effects.effectAnswer = false;
    EXPECT_FALSE(primitive.ApplyShader("LensPerspective"));
    EXPECT_THAT(Errors(), IsEmpty());

    effects.effectAnswer = true;
    // The effect is made this time, but it refuses its reference. It stays in live after the
    // failure, which is why Last can be used below.
    effects.configure = [](FakeEffect& e) { e.referenceAnswer = false; };
    EXPECT_FALSE(primitive.ApplyShader("LensPerspective"));
    EXPECT_THAT(Errors(), IsEmpty());
    // The effect without a reference gets one once it can.
    effects.Last()->referenceAnswer = true;
    // configure still makes new effects refuse, so success here means the existing effect was kept
    // and asked again for a reference.
    EXPECT_TRUE(primitive.ApplyShader(mgr.CreateShader("LensSpherical")));
    EXPECT_EQ(effects.Last()->references, 1);
}

}
}

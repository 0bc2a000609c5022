/*
 * Takes MaterialEffect through initialisation, apply, update, instance references, delete
 * listeners and shutdown with a mock in place of a real effect. SurfaceMgr hands that mock to the
 * material, keeps the delete listener the material registers on it and records the effects given
 * back. A test can therefore refuse any step of Init, or fire the kept listener to play the
 * effect's own deletion. The recurring rule is ownership: an effect received from the manager goes
 * back exactly once, unless its deletion was announced first.
 */
#include "entities/MaterialEffect.h"

#include "core/Result.h"
#include "effects/shaders/tests/StubMgrEffects.h"
#include "entities/tests/EntitiesFixture.h"
#include "entities/tests/FakeMaterial.h"
#include "entities/tests/MockPrimitiveInstance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace Corvane::Entities::Testing {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;

// Hands out one surface effect (or none) and records what is given back.
class SurfaceMgr : public Effects::Testing::StubMgrEffects
{
public:
    // These defaults let Init succeed, so a test spells out only the call that it wants to refuse
    // or inspect.
    SurfaceMgr()
    {
        ON_CALL(effect, SetName(_)).WillByDefault(Return(true));
        ON_CALL(effect, SetRoot(_)).WillByDefault(Return(true));
        // The listener is copied out so that a test can call it later, as the effect would when it
        // is deleted.
        ON_CALL(effect, AddListenerDelete(_)).WillByDefault([this](Effects::IEffect::ListenerEffect& l) {
            deleteListener = l;
            return true;
        });
        // The typed matcher selects the Apply overload that takes a primitive; a bare wildcard
        // would not tell the overloads apart.
        ON_CALL(effect, Apply(::testing::A<IBKPrimitive*>(), _)).WillByDefault(Return(true));
        ON_CALL(effect, GetMgrEffects()).WillByDefault(Return(this));
    }
    Effects::IEffect* CreateEffectSurface() override { return giveEffect ? &effect : nullptr; }
    void DestroyEffectSurface(Effects::IEffect* e) override { destroyed.push_back(e); }

    NiceMock<MockEffect> effect;
    bool giveEffect = true;
    std::vector<Effects::IEffect*> destroyed;
    // Stays empty until a material registers during Init, which is how the tests see that the
    // registration took place.
    Effects::IEffect::ListenerEffect deleteListener;
};

// Counts the deletions it hears.
struct DeleteCounter
{
    bool OnDelete(IMaterial* material)
    {
        heard.push_back(material);
        return true;
    }
    // The listener points at this counter, so the counter has to outlive every material that may
    // still call it.
    IMaterial::ListenerDelete Listener() { return IMaterial::ListenerDelete(this, &DeleteCounter::OnDelete); }
    std::vector<IMaterial*> heard;
};

// The manager is a member while the materials are locals of the test bodies, so it is still there
// when a material's destructor gives the effect back.
class MaterialEffectTest : public EntitiesTest
{
public:
    SurfaceMgr mgr;
    // Any address serves as the root: the effect double does not look at it.
    Effects::IShader* root = reinterpret_cast<Effects::IShader*>(&mgr);
};

TEST_F(MaterialEffectTest, InitMakesASurfaceEffectWithTheNameAndRoot)
{
    MaterialEffect material;
    // Before Init there is no effect, and a material counts as an occluder until told otherwise.
    EXPECT_EQ(material.GetEffect(), nullptr);
    EXPECT_TRUE(material.GetIsOccluder());
    EXPECT_CALL(mgr.effect, SetName("wood_oak"));
    EXPECT_CALL(mgr.effect, SetRoot(root));
    ASSERT_TRUE(material.Init(&mgr, root, "wood_oak"));
    EXPECT_EQ(material.GetEffect(), &mgr.effect);
    EXPECT_EQ(material.GetRootShader(), root);
    EXPECT_FALSE(mgr.deleteListener.empty());
    material.SetIsOccluder(false);
    EXPECT_FALSE(material.GetIsOccluder());
    // Nothing to update or apply per partition without a reference.
    EXPECT_FALSE(material.HasReferences());
    EXPECT_EQ(material.GetReferenceCount(), 0);
    material.Shutdown();
    EXPECT_EQ(mgr.destroyed, std::vector<Effects::IEffect*>{&mgr.effect});
    EXPECT_EQ(material.GetEffect(), nullptr);
}

TEST_F(MaterialEffectTest, FailedInitsKeepTheEffectForShutdown)
{
    {
        MaterialEffect material;
        // With no effect to be had, Init fails, and Apply and Update must answer false instead of
        // reaching through a null effect.
        mgr.giveEffect = false;
        EXPECT_FALSE(material.Init(&mgr, root, "m"));
        EXPECT_FALSE(material.Apply());
        EXPECT_FALSE(material.Update());
        mgr.giveEffect = true;
    }
    // The material's destructor has run by now; it never received an effect, so it had nothing to
    // give back.
    EXPECT_TRUE(mgr.destroyed.empty());
    // Each case holds the answers of SetName and SetRoot. With {false, true} the refused name ends
    // Init before the root is tried; with {true, false} the root itself is refused.
    struct Case
    {
        bool name;
        bool root;
    } cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases)
    {
        mgr.destroyed.clear();
        EXPECT_CALL(mgr.effect, SetName(_)).WillOnce(Return(c.name));
        // gMock uses the newest matching expectation, so the second round's SetRoot expectation
        // takes precedence over the Times(0) left by the first.
        if (c.name)
            EXPECT_CALL(mgr.effect, SetRoot(_)).WillOnce(Return(c.root));
        else
            EXPECT_CALL(mgr.effect, SetRoot(_)).Times(0);
        MaterialEffect material;
        EXPECT_FALSE(material.Init(&mgr, root, "m"));
        // A failed Init does not keep the root, yet it still holds the effect it received, so
        // Shutdown has to return it.
        EXPECT_EQ(material.GetRootShader(), nullptr);
        material.Shutdown();
        EXPECT_EQ(mgr.destroyed, std::vector<Effects::IEffect*>{&mgr.effect});
    }
}

TEST_F(MaterialEffectTest, DeleteListenersHearTheMaterialOnce)
{
    DeleteCounter kept;
    DeleteCounter removed;
    {
        MaterialEffect material;
        ASSERT_TRUE(material.Init(&mgr, root, "m"));
        IMaterial::ListenerDelete keptListener = kept.Listener();
        IMaterial::ListenerDelete removedListener = removed.Listener();
        EXPECT_TRUE(material.AddListenerDelete(keptListener));
        // The same listener is added twice on purpose: the single entry expected below shows that
        // a duplicate is not called twice.
        EXPECT_TRUE(material.AddListenerDelete(keptListener));
        EXPECT_TRUE(material.AddListenerDelete(removedListener));
        EXPECT_TRUE(material.RemoveListenerDelete(removedListener));
        material.Shutdown();
        // The listener is called during Shutdown itself, with the material as its argument.
        EXPECT_EQ(kept.heard, std::vector<IMaterial*>{&material});
    }
    // The destructor after Shutdown tells no one again.
    EXPECT_EQ(kept.heard.size(), 1u);
    EXPECT_TRUE(removed.heard.empty());
    EXPECT_EQ(mgr.destroyed.size(), 1u);

    // This material is neither initialised nor shut down, so the one call heard must come from its
    // destructor.
    DeleteCounter onlyDestroyed;
    {
        MaterialEffect material;
        IMaterial::ListenerDelete listener = onlyDestroyed.Listener();
        material.AddListenerDelete(listener);
    }
    EXPECT_EQ(onlyDestroyed.heard.size(), 1u);
}

TEST_F(MaterialEffectTest, WithoutAReferenceAPartitionIsAppliedThroughTheEffect)
{
    MaterialEffect material;
    ASSERT_TRUE(material.Init(&mgr, root, "m"));
    NiceMock<MockPrimitiveInstance> instance;
    // The address only has to be recognisable: the instance returns it for partition 2 and the
    // effect's expectation compares it.
    auto* primitive = reinterpret_cast<IBKPrimitive*>(&instance);
    ON_CALL(instance, GetIBKPrimitive(2)).WillByDefault(Return(primitive));
    // Without a reference the material goes straight to the effect with the partition's primitive
    // and leaves the instance's attributes alone.
    EXPECT_CALL(instance, ApplyProgramAttributes(_)).Times(0);
    EXPECT_CALL(mgr.effect, Apply(primitive, _)).WillOnce(Return(true));
    EXPECT_TRUE(material.Apply(&instance, 2));
    EXPECT_TRUE(material.Update(&instance, 2));

    // A failure's reasons reach the console.
    EXPECT_CALL(mgr.effect, Apply(primitive, _)).WillOnce([](IBKPrimitive*, Result* result) {
        result->Add("the program would not link");
        return false;
    });
    EXPECT_FALSE(material.Apply(&instance, 2));
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors().back().find("the program would not link"), std::string::npos) << Errors().back();

    // The two answers are used in order: the first Update succeeds, the second fails and leaves a
    // reason for the console.
    EXPECT_CALL(mgr.effect, Update(_)).WillOnce(Return(true)).WillOnce([](Result* result) {
        result->Add("update refused");
        return false;
    });
    EXPECT_TRUE(material.Update());
    EXPECT_FALSE(material.Update());
    EXPECT_NE(Errors().back().find("update refused"), std::string::npos);
}

TEST_F(MaterialEffectTest, AReferenceTheEffectCannotMakeIsNotKept)
{
    MaterialEffect material;
    NiceMock<MockPrimitiveInstance> instance;
    // Before Init there is no effect to make a reference from, so the request fails.
    EXPECT_FALSE(material.AddPrimitiveInstanceReference(&instance, 0));
    ASSERT_TRUE(material.Init(&mgr, root, "m"));
    // The effect is asked once and returns null; the material must report failure and store no
    // entry for the partition.
    EXPECT_CALL(mgr.effect, CreateReference(_)).WillOnce(Return(nullptr));
    EXPECT_FALSE(material.AddPrimitiveInstanceReference(&instance, 0));
    EXPECT_FALSE(material.HasReferences());
    // Removing what was never added changes nothing.
    material.RemovePrimitiveInstanceReference(&instance, 0);
    EXPECT_EQ(material.GetReferenceCount(), 0);
    int visits = 0;
    // The visitor counts through a pointer, so the total can be read in the test. Visiting an
    // empty set succeeds without a call.
    struct Visitor
    {
        bool On(IPrimitiveInstance*, int)
        {
            ++*count;
            return true;
        }
        int* count;
    } visitor{&visits};
    IMaterial::VisitorReference visit(&visitor, &Visitor::On);
    EXPECT_TRUE(material.VisitPrimInstanceReferences(visit));
    EXPECT_EQ(visits, 0);
}

TEST_F(MaterialEffectTest, AfterTheEffectsDeletionTheMaterialFails)
{
    MaterialEffect material;
    ASSERT_TRUE(material.Init(&mgr, root, "m"));
    ASSERT_FALSE(mgr.deleteListener.empty());
    // Plays the effect's deletion by calling the listener that Init registered; the material must
    // drop its pointer at this moment.
    EXPECT_TRUE(mgr.deleteListener(&mgr.effect));
    EXPECT_EQ(material.GetEffect(), nullptr);
    EXPECT_EQ(material.GetBKprogram(0), nullptr);
    EXPECT_FALSE(material.Apply());
    EXPECT_FALSE(material.Update());
    NiceMock<MockPrimitiveInstance> instance;
    EXPECT_FALSE(material.Apply(&instance, 0));
    EXPECT_FALSE(material.Update(&instance, 0));
    EXPECT_FALSE(material.AddPrimitiveInstanceReference(&instance, 0));
    // Both calls run with no effect left, so neither may rely on one.
    material.SetStopUpdate(true);
    material.Shutdown();
    // Given back by whoever deleted it, not again here.
    EXPECT_TRUE(mgr.destroyed.empty());
}

}
}

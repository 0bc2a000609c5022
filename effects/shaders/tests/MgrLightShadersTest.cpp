/*
 * Exercises the light-shader manager, which gives callers a wrapper per light while the lights of
 * a class share one real shader and own one index in its arrays. The tests create and destroy
 * lights, then call UpdateRecords to close the holes, and check both sides: the wrapper's inputs
 * and the real shader's arrays and indexers. Receivers, null defaults, refused wrappers and
 * shutdown order follow the same pattern. The counting effects manager ties them together, since
 * the main fixture expects its live set to be empty at the end.
 */
#include "effects/shaders/MgrLightShaders.h"

#include "effects/parameters/IMember.h"
#include "effects/shaders/Shader.h"
#include "effects/shaders/Shader_LightShader.h"
#include "effects/shaders/Shader_LightShaderReceiver.h"
#include "effects/shaders/tests/LightsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace Corvane::Effects::Testing {
namespace {

// The per-light arrays of the corpus point light: its value arrays (indexers included) and its
// array member. Its interface arrays are sized by the shaders connected to them instead.
const char* const kPointValueArrays[] = {"m_avPosition", "m_afIntensity", "m_arDecayRef", "m_arShadowRef"};

// Adds an initialised light manager to the base fixture and turns every test into a leak check:
// whatever the test does, the shaders must be back with the effects manager once the light manager
// has shut down.
class MgrLightShadersTest : public LightsTest
{
public:
    void SetUp() override
    {
        LightsTest::SetUp();
        ASSERT_TRUE(lights.Init(&mgr, GetMgrConsole())) << ::testing::PrintToString(AssertMessages());
        ClearLines();
    }
    void TearDown() override
    {
        // Must come before the base TearDown, which shuts down the effects manager that the
        // shaders are given back to. A test may have called Shutdown already, so a second call has
        // to be harmless.
        lights.Shutdown();
        EXPECT_TRUE(mgr.live.empty()) << mgr.live.size() << " shaders were not given back";
        LightsTest::TearDown();
    }

    // Returns null if creation fails or the class is not wrapped as a light, so callers check the
    // pointer before using it.
    Shader_LightShader* Light(const char* className = "LightPointArray")
    {
        Result result;
        IShader* shader = lights.CreateShader(className, &result);
        EXPECT_NE(shader, nullptr) << ::testing::PrintToString(result.GetMessages());
        auto* light = dynamic_cast<Shader_LightShader*>(shader);
        EXPECT_EQ(light, shader);
        return light;
    }
    // Every per-light array of the real shader has this length.
    void ExpectLength(IShader* real, int length)
    {
        // The value arrays are inputs and reached by GetParameter; the distance array is a member
        // of the class and needs GetMember.
        for (const char* name : kPointValueArrays)
            EXPECT_EQ(real->GetParameter(name)->GetLength(), length) << name;
        EXPECT_EQ(real->GetMember("m_afDistance")->GetLength(), length);
    }
    static float Intensity(IShader* light)
    {
        // Starts at -1 so that a failed read cannot pass for the 0 of a fresh cell.
        float value = -1;
        // Read through the wrapper, which presents the light's own element of the shared array as
        // a single value.
        EXPECT_TRUE(light->GetParameter("m_afIntensity")->Get(value));
        return value;
    }

    MgrLightShaders lights;
};

TEST_F(MgrLightShadersTest, LightsOfAClassShareOneShaderAndKeepTheArraysWithoutHoles)
{
    Shader_LightShader* first = Light();
    ASSERT_NE(first, nullptr);
    IShader* real = first->GetShader();
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(first->GetIndex(), 0);
    ExpectLength(real, 1);

    Shader_LightShader* second = Light();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetShader(), real);
    EXPECT_EQ(second->GetIndex(), 1);
    ExpectLength(real, 2);
    // Both lights use the one null decay shader: the interface array keeps a single element.
    EXPECT_EQ(real->GetParameter("m_arDecay")->GetLength(), 1);

    // No index is passed: the wrapper adds its own, so the value lands in element 1 of the real
    // array.
    EXPECT_TRUE(second->SetParameter(nullptr, "m_afIntensity", 7.0f));
    EXPECT_EQ(Element<float>(real->GetParameter("m_afIntensity"), 1), 7.0f);

    ASSERT_TRUE(lights.DestroyShader(first));
    // Destroying a light leaves a hole. The others keep their index until UpdateRecords is called.
    EXPECT_EQ(second->GetIndex(), 1);
    ASSERT_TRUE(lights.UpdateRecords(false));
    EXPECT_EQ(second->GetIndex(), 0);
    ExpectLength(real, 1);
    EXPECT_EQ(Intensity(second), 7.0f);
    // An entry of the indexer is a pair: the slot of the connected shader in the interface array,
    // then the index of the light within that shader. Here both are 0, for the null decay light.
    EXPECT_EQ(Element<Vector2i>(real->GetParameter("m_arDecayRef"), 0), Vector2i(0, 0));

    // With the hole closed the next light takes the next index, in a fresh cell.
    Shader_LightShader* third = Light();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetIndex(), 1);
    ExpectLength(real, 2);
    EXPECT_EQ(Intensity(third), 0.0f);
    EXPECT_EQ(Intensity(second), 7.0f);
    EXPECT_TRUE(lights.DestroyShader(second));
    EXPECT_TRUE(lights.DestroyShader(third));
}

// Six lights start with the intensities 10 to 15. Each round destroys the lights at indices 0 and
// 3, closes the holes to leave 0 to 3, adds two at 4 and 5, and compares each light with the value
// noted for it.
TEST_F(MgrLightShadersTest, RenumberingKeepsEveryLightsValues)
{
    // Lights made after others were destroyed tend to take their memory, so their order in memory
    // stops following their index order: renumbering must not mix their values up.
    std::map<Shader_LightShader*, float> values;
    float next = 10.0f;
    auto make = [&] {
        Shader_LightShader* light = Light();
        ASSERT_NE(light, nullptr);
        ASSERT_TRUE(light->SetParameter(nullptr, "m_afIntensity", next));
        values[light] = next;
        next += 1.0f;
    };
    for (int i = 0; i < 6; ++i)
        make();
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(round);
        // The lights with the lowest and a middle index go.
        std::vector<Shader_LightShader*> byIndex;
        for (auto& [light, value] : values)
            byIndex.push_back(light);
        // The map is ordered by address, which says nothing about indices, so the lights are
        // sorted before picking the lowest and the middle one.
        std::sort(byIndex.begin(), byIndex.end(),
                  [](Shader_LightShader* a, Shader_LightShader* b) { return a->GetIndex() < b->GetIndex(); });
        for (Shader_LightShader* gone : {byIndex[0], byIndex[byIndex.size() / 2]})
        {
            values.erase(gone);
            ASSERT_TRUE(lights.DestroyShader(gone));
        }
        ASSERT_TRUE(lights.UpdateRecords(false));
        make();
        make();
        ASSERT_TRUE(lights.UpdateRecords(false));

        std::set<int> indices;
        for (auto& [light, value] : values)
        {
            EXPECT_EQ(Intensity(light), value);
            indices.insert(light->GetIndex());
        }
        // Distinct indices whose highest is the count minus one, here 5 for six lights, can only
        // be 0 to 5 without a hole.
        EXPECT_EQ(indices.size(), values.size());
        EXPECT_EQ(*indices.rbegin(), int(values.size()) - 1);
        ExpectLength(values.begin()->first->GetShader(), int(values.size()));
    }
}

// A new light takes the index after the highest one in use and does not fill holes. With c at 1
// and a hole at 0, d gets 2 and the arrays grow to 3; UpdateRecords then moves c to 0 and d to 1
// and cuts the arrays to 2.
TEST_F(MgrLightShadersTest, ANewLightNeverTakesACellInUseOrAStaleOne)
{
    Shader_LightShader* a = Light();
    Shader_LightShader* b = Light();
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(b->SetParameter(nullptr, "m_afIntensity", 5.0f));
    // The last light goes without renumbering: its cell is not handed on with its value.
    ASSERT_TRUE(lights.DestroyShader(b));
    Shader_LightShader* c = Light();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetIndex(), 1);
    // b left 5.0 in this cell, so a 0 proves that the cell was cleared and not just reused.
    EXPECT_EQ(Intensity(c), 0.0f);

    // The first light goes: the next one takes the index after the highest in use.
    ASSERT_TRUE(lights.DestroyShader(a));
    Shader_LightShader* d = Light();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetIndex(), 2);
    ExpectLength(d->GetShader(), 3);
    ASSERT_TRUE(lights.UpdateRecords(false));
    EXPECT_EQ(c->GetIndex(), 0);
    EXPECT_EQ(d->GetIndex(), 1);
    ExpectLength(d->GetShader(), 2);
}

TEST_F(MgrLightShadersTest, UpdateRecordsWithTheFlagRenumbersAndFails)
{
    Shader_LightShader* a = Light();
    Shader_LightShader* b = Light();
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(lights.DestroyShader(a));
    // A false return does not mean that nothing happened: the renumbering is done, and b has moved
    // from index 1 to 0.
    EXPECT_FALSE(lights.UpdateRecords(true));
    EXPECT_EQ(AssertMessages(), std::vector<std::string>{"implement"});
    EXPECT_EQ(b->GetIndex(), 0);
}

// An input nobody has set still gets a shader, so that a new light is complete from the start.
// Array interface inputs hold the null light itself, while the single gobo input holds a plain
// shader.
TEST_F(MgrLightShadersTest, NullDefaultsAreConnectedToEveryNewLight)
{
    Shader_LightShader* light = Light();
    ASSERT_NE(light, nullptr);
    IShader* decay = Connected(light->GetParameter("m_arDecay"));
    IShader* shadow = Connected(light->GetParameter("m_arShadow"));
    IShader* gobo = Connected(light->GetParameter("m_rGobo"));
    ASSERT_TRUE(decay && shadow && gobo);
    // Null defaults that are light classes are lights themselves.
    ASSERT_NE(dynamic_cast<Shader_LightShader*>(decay), nullptr);
    EXPECT_EQ(decay->GetClassName(), "LightDecayNullArray");
    EXPECT_EQ(shadow->GetClassName(), "ShadowNullArray");
    EXPECT_EQ(gobo->GetClassName(), "TextureBlack");
    EXPECT_NE(dynamic_cast<Shader*>(gobo), nullptr);
    EXPECT_TRUE(light->IsComplete(nullptr));
    // Complete, the real shader has its class code.
    auto* real = dynamic_cast<Shader*>(light->GetShader());
    ASSERT_NE(real, nullptr);
    EXPECT_NE(real->GetClassModule(), nullptr);

    // The same null defaults serve every light.
    Shader_LightShader* other = Light();
    ASSERT_NE(other, nullptr);
    // Comparing pointers shows that the null default is shared; a second one of the same class
    // would pass a check by name.
    EXPECT_EQ(Connected(other->GetParameter("m_arDecay")), decay);

    // A null default made after another light null default was connected to it.
    Shader_LightShader* instance = Light("LightInstanceNullArray");
    ASSERT_NE(instance, nullptr);
    IShader* light0 = Connected(instance->GetParameter("m_arLight"));
    ASSERT_NE(light0, nullptr);
    EXPECT_EQ(light0->GetClassName(), "LightNullArray");
    EXPECT_TRUE(instance->IsComplete(nullptr));
}

TEST_F(MgrLightShadersTest, APlainInterfaceInputGetsTheShaderALightNullDefaultWraps)
{
    // The input holds what it is given past the light wrappers' lifetime; like any plain
    // instance's input it is given the real shader.
    ASSERT_TRUE(lights.AddLightShaderName("LightCaseSingleLight"));
    Shader_LightShader* light = Light("LightCaseSingleLight");
    ASSERT_NE(light, nullptr);
    IShader* connected = Connected(light->GetParameter("m_rLight"));
    ASSERT_NE(dynamic_cast<Shader*>(connected), nullptr);
    EXPECT_EQ(connected->GetClassName(), "LightNullArray");
    EXPECT_TRUE(light->IsComplete(nullptr));
}

TEST_F(MgrLightShadersTest, ALightWithoutANullDefaultForAnInputFailsAndLeavesNothing)
{
    ASSERT_TRUE(lights.AddLightShaderName("LightCaseOrphan"));
    // Taken after registration, so the difference below measures the failed creation alone.
    const size_t before = mgr.live.size();
    Result result;
    EXPECT_EQ(lights.CreateShader("LightCaseOrphan", &result), nullptr);
    EXPECT_EQ(Errors(), std::vector<std::string>{"No NULL shader for IOrphanArray?"});
    // The real shader stays with its record; the failed light's cell is gone again.
    EXPECT_EQ(mgr.live.size(), before + 1);
    bool found = false;
    for (IShader* shader : mgr.live)
    {
        if (shader->GetClassName() != "LightCaseOrphan")
            continue;
        found = true;
        // The cell was added before the missing null default was noticed, so the failure has to
        // shrink the array to 0 again.
        EXPECT_EQ(shader->GetParameter("m_arOrphanRef")->GetLength(), 0);
    }
    EXPECT_TRUE(found);

    // Fails for another reason: an entry for an array interface input needs slot and index, which
    // a plain int indexer cannot hold.
    ASSERT_TRUE(lights.AddLightShaderName("LightCaseIntIndexer"));
    EXPECT_EQ(lights.CreateShader("LightCaseIntIndexer", &result), nullptr);
    EXPECT_EQ(AssertMessages(), std::vector<std::string>{"array interface input requires ivec2 indexer parameter."});
}

TEST_F(MgrLightShadersTest, OtherClassesGoToTheEffectsManager)
{
    IShader* plain = lights.CreateShader("LightDecayInvSquareArray", nullptr);
    EXPECT_NE(dynamic_cast<Shader_LightShader*>(plain), nullptr) << "a registered light class";
    // DestroyShader accepts wrapped and plain shaders alike and finds out itself which kind it was
    // given.
    EXPECT_TRUE(lights.DestroyShader(plain));

    const size_t before = mgr.live.size();
    IShader* texture = lights.CreateShader("TextureBlack", nullptr);
    ASSERT_NE(dynamic_cast<Shader*>(texture), nullptr);
    // Exactly one more shader: a plain class gets neither a wrapper nor a shared real shader.
    EXPECT_EQ(mgr.live.size(), before + 1);
    EXPECT_TRUE(lights.DestroyShader(texture));
    EXPECT_EQ(mgr.live.size(), before);
    EXPECT_TRUE(lights.DestroyShader(nullptr));

    Result result;
    EXPECT_EQ(lights.CreateShader("NoSuchClass", &result), nullptr);
    EXPECT_FALSE(result.GetMessages().empty());
}

// A receiver wraps a real shader of its own and hides the indexer inputs, which it fills in itself
// when a light is connected. A test that wants to see the entries has to ask the real shader.
TEST_F(MgrLightShadersTest, ReceiversPresentTheirIndexedInputs)
{
    IShader* shader = lights.CreateShader("LightManagerArray", nullptr);
    auto* receiver = dynamic_cast<Shader_LightShaderReceiver*>(shader);
    ASSERT_NE(receiver, nullptr);
    IShader* real = receiver->GetShader();
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(receiver->GetParameter("m_arLightInstancesRef"), nullptr);
    EXPECT_EQ(receiver->GetParameter("m_rIntegratorRef"), nullptr);

    Shader_LightShader* first = Light("LightInstanceNullArray");
    Shader_LightShader* second = Light("LightInstanceNullArray");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(real->GetParameter("m_arLightInstancesRef")->SetLength(2));
    // Connected crosswise, the second light to element 0 and the first to element 1, so that
    // mixing up the element and the light's index would show.
    EXPECT_TRUE(receiver->SetParameter(nullptr, "m_arLightInstances", static_cast<IShader*>(second), 0));
    EXPECT_TRUE(receiver->SetParameter(nullptr, "m_arLightInstances", static_cast<IShader*>(first), 1));
    // Both lights are served by the one real shader in slot 0, each at its own index.
    IParameter* indexer = real->GetParameter("m_arLightInstancesRef");
    // Compared with GetIndex rather than fixed numbers, so the check does not depend on which
    // other lights of the class exist.
    EXPECT_EQ(Element<Vector2i>(indexer, 0), Vector2i(0, second->GetIndex()));
    EXPECT_EQ(Element<Vector2i>(indexer, 1), Vector2i(0, first->GetIndex()));
    EXPECT_EQ(Connected(real->GetParameter("m_arLightInstances"), 0), first->GetShader());

    const size_t before = mgr.live.size();
    EXPECT_TRUE(lights.DestroyShader(receiver));
    // Unlike a light, whose real shader stays with the record of its class, a receiver takes its
    // real shader with it.
    EXPECT_EQ(mgr.live.size(), before - 1);
    EXPECT_EQ(mgr.live.count(real), 0u);

    // A receiver this manager did not hand out.
    Shader_LightShaderReceiver stranger;
    EXPECT_FALSE(lights.DestroyShader(&stranger));
    EXPECT_EQ(AssertMessages(), std::vector<std::string>{"missing record"});
}

// The light is still connected when Shutdown is called, which no DestroyShader has prepared.
// Shutdown therefore has to find the right order itself.
TEST_F(MgrLightShadersTest, ShutdownEndsReceiversBeforeTheLightsConnectedToThem)
{
    ASSERT_TRUE(lights.AddLightShaderReceiverName("ReceiverCaseSingle"));
    IShader* receiver = lights.CreateShader("ReceiverCaseSingle", nullptr);
    ASSERT_NE(dynamic_cast<Shader_LightShaderReceiver*>(receiver), nullptr);
    Shader_LightShader* light = Light("LightNullArray");
    ASSERT_NE(light, nullptr);
    EXPECT_TRUE(receiver->SetParameter(nullptr, "X", static_cast<IShader*>(light)));
    // A single input has one shader and so needs no slot: its indexer is a plain int with just the
    // light's index.
    EXPECT_EQ(Element<int>(static_cast<Shader_LightShaderReceiver*>(receiver)->GetShader()->GetParameter("XRef"), 0),
              light->GetIndex());
    lights.Shutdown();
    EXPECT_TRUE(mgr.live.empty());
}

// Destroys lights first and their holders afterwards, the reverse of the natural order. No holder
// may keep a pointer to a light that is gone, and destroying the holders must raise no assert.
TEST_F(MgrLightShadersTest, ALightDeletedBeforeTheInputsHoldingItIsLetGoByEachOfThem)
{
    // Every kind of input a light can be connected to, each deleted after the light it held.
    ASSERT_TRUE(lights.AddLightShaderName("LightCaseSingleLight"));
    ASSERT_TRUE(lights.AddLightShaderReceiverName("ReceiverCaseSingle"));
    Shader_LightShader* point = Light();
    Shader_LightShader* decay = Light("LightDecayInvSquareArray");
    auto* manager = dynamic_cast<Shader_LightShaderReceiver*>(lights.CreateShader("LightManagerArray", nullptr));
    Shader_LightShader* instance = Light("LightInstanceNullArray");
    auto* single = dynamic_cast<Shader_LightShaderReceiver*>(lights.CreateShader("ReceiverCaseSingle", nullptr));
    Shader_LightShader* shared = Light("LightCaseSingleLight");
    Shader_LightShader* held = Light("LightNullArray");
    Shader_LightShader* heldToo = Light("LightNullArray");
    ASSERT_TRUE(point && decay && manager && instance && single && shared && held && heldToo);
    // Lights of a class share one real shader, so this null default and heldToo present the same
    // pointer. That is why the input still answers nullLight after heldToo has been destroyed.
    IShader* nullLight = Connected(shared->GetParameter("m_rLight"));

    // A light's own range of another light's class, a receiver's array and single inputs, and an
    // input the lights of a class share.
    ASSERT_TRUE(point->SetParameter(nullptr, "m_arDecay", static_cast<IShader*>(decay)));
    ASSERT_TRUE(manager->GetParameter("m_arLightInstances")->SetLength(1));
    ASSERT_TRUE(manager->SetParameter(nullptr, "m_arLightInstances", static_cast<IShader*>(instance), 0));
    ASSERT_TRUE(single->SetParameter(nullptr, "X", static_cast<IShader*>(held)));
    ASSERT_TRUE(shared->SetParameter(nullptr, "m_rLight", static_cast<IShader*>(heldToo)));
    EXPECT_EQ(Connected(shared->GetParameter("m_rLight")), heldToo->GetShader())
        << "a plain input keeps the shader a light presents";

    for (Shader_LightShader* gone : {decay, instance, held, heldToo})
        ASSERT_TRUE(lights.DestroyShader(gone));
    EXPECT_EQ(Connected(point->GetParameter("m_arDecay")), nullptr);
    // The pair (-1, -1) marks an entry with no light connected; both halves are reset, slot and
    // index.
    EXPECT_EQ(Element<Vector2i>(point->GetShader()->GetParameter("m_arDecayRef"), point->GetIndex()), Vector2i(-1, -1));
    EXPECT_EQ(Connected(manager->GetParameter("m_arLightInstances"), 0), nullptr);
    EXPECT_EQ(Element<Vector2i>(manager->GetShader()->GetParameter("m_arLightInstancesRef"), 0), Vector2i(-1, -1));
    EXPECT_EQ(Connected(single->GetParameter("X")), nullptr);
    EXPECT_EQ(Connected(shared->GetParameter("m_rLight")), nullLight) << "the shader outlives the light";

    // Each holder goes after the light it held, and so do the lights holding nothing now.
    for (IShader* holder : std::initializer_list<IShader*>{point, manager, single, shared})
        ASSERT_TRUE(lights.DestroyShader(holder));
    EXPECT_TRUE(AssertMessages().empty()) << ::testing::PrintToString(AssertMessages());
}

// An index stored in another shader's indexer goes stale when UpdateRecords moves the light. Three
// kinds of holder are checked: a light's array input, a receiver's array input and a receiver's
// single input.
TEST_F(MgrLightShadersTest, ConnectedLightsAreFollowedWhenTheyAreRenumbered)
{
    ASSERT_TRUE(lights.AddLightShaderReceiverName("ReceiverCaseSingle"));
    Shader_LightShader* point = Light();
    auto* manager = dynamic_cast<Shader_LightShaderReceiver*>(lights.CreateShader("LightManagerArray", nullptr));
    auto* single = dynamic_cast<Shader_LightShaderReceiver*>(lights.CreateShader("ReceiverCaseSingle", nullptr));
    ASSERT_TRUE(point && manager && single);
    // Two lights of each class; the first of each goes, so the second moves down.
    std::vector<Shader_LightShader*> first, second;
    for (const char* className : {"LightDecayInvSquareArray", "LightInstanceNullArray", "LightNullArray"})
    {
        first.push_back(Light(className));
        second.push_back(Light(className));
        ASSERT_TRUE(first.back() && second.back());
    }
    ASSERT_TRUE(point->SetParameter(nullptr, "m_arDecay", static_cast<IShader*>(second[0])));
    ASSERT_TRUE(manager->GetParameter("m_arLightInstances")->SetLength(2));
    // Element 1 is used and element 0 left unset, so the entry to be updated is not the first one.
    ASSERT_TRUE(manager->SetParameter(nullptr, "m_arLightInstances", static_cast<IShader*>(second[1]), 1));
    ASSERT_TRUE(single->SetParameter(nullptr, "X", static_cast<IShader*>(second[2])));
    std::vector<int> before;
    for (Shader_LightShader* light : second)
        before.push_back(light->GetIndex());

    for (Shader_LightShader* gone : first)
        ASSERT_TRUE(lights.DestroyShader(gone));
    ASSERT_TRUE(lights.UpdateRecords(false));
    for (size_t i = 0; i < second.size(); ++i)
        EXPECT_EQ(second[i]->GetIndex(), before[i] - 1) << i;

    const Vector2i decayEntry = Element<Vector2i>(point->GetShader()->GetParameter("m_arDecayRef"), point->GetIndex());
    EXPECT_EQ(decayEntry.y, second[0]->GetIndex());
    // The first half of the entry selects the shader in the interface array, the second the light
    // within it. Both must agree with the moved light for the entry to be right.
    EXPECT_EQ(Connected(point->GetShader()->GetParameter("m_arDecay"), decayEntry.x), second[0]->GetShader());
    const Vector2i instanceEntry = Element<Vector2i>(manager->GetShader()->GetParameter("m_arLightInstancesRef"), 1);
    EXPECT_EQ(instanceEntry.y, second[1]->GetIndex());
    EXPECT_EQ(Connected(manager->GetShader()->GetParameter("m_arLightInstances"), instanceEntry.x),
              second[1]->GetShader());
    EXPECT_EQ(Element<int>(single->GetShader()->GetParameter("XRef"), 0), second[2]->GetIndex());
    // Here the receiver gives back the light itself, while a plain input gives the real shader
    // behind it.
    EXPECT_EQ(Connected(single->GetParameter("X")), second[2]);
}

// Three wrappers made by hand, each failing a different check: one is unknown to a matching
// record, one sits on a shader that is not the record's, and one is of a class with no record.
TEST_F(MgrLightShadersTest, LightsThatAreNotInTheRecordsAreRefused)
{
    Shader_LightShader* light = Light();
    ASSERT_NE(light, nullptr);
    IShader* real = light->GetShader();

    // Over the record's own shader, but never handed out.
    Shader_LightShader notHandedOut;
    ASSERT_TRUE(notHandedOut.Init(&mgr, real, 5));
    // Over another shader of a class with a record.
    IShader* otherReal = Plain("LightPointArray");
    Shader_LightShader otherShader;
    ASSERT_TRUE(otherShader.Init(&mgr, otherReal, 0));
    // Over a shader of a class without record.
    IShader* unrecorded = Plain("LightCaseMixed");
    Shader_LightShader noRecord;
    ASSERT_TRUE(noRecord.Init(&mgr, unrecorded, 0));

    EXPECT_FALSE(lights.DestroyShader(&notHandedOut));
    EXPECT_FALSE(lights.DestroyShader(&otherShader));
    EXPECT_FALSE(lights.DestroyShader(&noRecord));
    // The messages stand in the order of the three calls, so each refusal is tied to its own
    // cause.
    EXPECT_EQ(AssertMessages(), (std::vector<std::string>{"LightShaderWrapper is not in the records",
                                                          "The records don't match", "Corrupted light shader record"}));
    // The wrappers let go before their shaders are destroyed; a real shader that disappears under
    // a light raises the "possible object leak" assert, as in the next test.
    notHandedOut.Shutdown();
    otherShader.Shutdown();
    noRecord.Shutdown();
    // Plain takes shaders straight from the effects manager, so the light manager does not know
    // them and the test has to give them back for the leak check in TearDown.
    mgr.DestroyShader(otherReal);
    mgr.DestroyShader(unrecorded);
}

TEST_F(MgrLightShadersTest, ARealShaderDestroyedBehindTheManagersBackIsNotGivenBackAgain)
{
    Shader_LightShader* light = Light();
    ASSERT_NE(light, nullptr);
    // The light hears of the deletion and drops its pointer, so later calls on it fail instead of
    // using a dead shader.
    mgr.DestroyShader(light->GetShader());
    EXPECT_EQ(AssertMessages(), std::vector<std::string>{"possible object leak"});
    EXPECT_EQ(light->GetShader(), nullptr);
    EXPECT_FALSE(light->SetParameter(nullptr, "m_afIntensity", 1.0f));
    EXPECT_EQ(light->GetParameter("m_afIntensity"), nullptr);
    // The class keeps its record, but the record has no real shader any more, so no further light
    // can be made from it. Cleaning up still succeeds.
    EXPECT_EQ(lights.CreateShader("LightPointArray", nullptr), nullptr);
    EXPECT_TRUE(lights.UpdateRecords(false));
    EXPECT_TRUE(lights.DestroyShader(light));
}

TEST_F(MgrLightShadersTest, ShutdownGivesEveryShaderBackAndInitMayFollow)
{
    Light();
    Light("LightInstanceNullArray");
    lights.CreateShader("LightManagerArray", nullptr);
    // Eleven null defaults, their real shaders and the light and receiver shaders are out.
    EXPECT_GT(mgr.live.size(), 11u);
    lights.Shutdown();
    EXPECT_TRUE(mgr.live.empty()) << mgr.live.size();
    EXPECT_TRUE(AssertMessages().empty()) << ::testing::PrintToString(AssertMessages());

    // The second start must find no leftovers from the first; the shaders it makes are given back
    // in TearDown.
    ASSERT_TRUE(lights.Init(&mgr, GetMgrConsole()));
    EXPECT_NE(Light(), nullptr);
}

// The first null defaults the manager asks for, the first plain one serving an interface that a
// light null default serves already.
const char* const kDuplicateNullDefaults = R"(
interface IA { float A(); }
interface IB { float B(); }
interface IC { float C(); }
interface ID { float D(); }
interface IE { float E(); }
interface IF { float F(); }
class LightDecayNullArray : IA { float A() { return 0.0; } }
class LightFocusNullArray : IB { float B() { return 0.0; } }
class EmissionNullArray : IC { float C() { return 0.0; } }
class ProjectorMapNullArray : ID { float D() { return 0.0; } }
class ShadowNullArray : IE { float E() { return 0.0; } }
class LightNullArray : IF { float F() { return 0.0; } }
class Integrator2Null : IA { float A() { return 1.0; } }
)";

using MgrLightShadersInitTest = LightsTest;

// Uses the base fixture, as the light manager must not be initialised yet, and a second effects
// manager whose library can differ from the corpus. Init goes through the null defaults in turn:
// six light ones for IA to IF are registered, then Integrator2Null is refused because IA is
// already served by LightDecayNullArray.
TEST_F(MgrLightShadersInitTest, NullDefaultsThatCannotBeRegisteredFailInitAndAreGivenBack)
{
    CountingMgrEffects other;
    ASSERT_TRUE(other.Init(GetMgrConsole(), context, nullptr));
    {
        MgrLightShaders lights;
        // No library: the first null default cannot be made.
        EXPECT_FALSE(lights.Init(&other, GetMgrConsole()));
        Result result;
        ASSERT_TRUE(other.AddLibrary("duplicates", kDuplicateNullDefaults, &result))
            << ::testing::PrintToString(result.GetMessages());
        // Clears the state of the first failed Init before the manager is tried again.
        lights.Shutdown();
        EXPECT_FALSE(lights.Init(&other, GetMgrConsole()));
        // The six light null defaults hold their real shaders; the refused plain one went back
        // at once.
        EXPECT_EQ(other.live.size(), 6u);
        for (IShader* shader : other.live)
            EXPECT_NE(shader->GetClassName(), "Integrator2Null");
    }
    EXPECT_TRUE(other.live.empty());
    other.Shutdown();
}

// Both ways of ending the manager are tried in one loop, so the second round also shows that a new
// one can be made after the first is gone. Neither way is preceded by Shutdown.
TEST_F(MgrLightShadersInitTest, EndingTheProcessWideManagerGivesItsShadersBack)
{
    for (bool release : {false, true})
    {
        SCOPED_TRACE(release ? "Release" : "DestroyMgrLightShaders");
        IMgrLightShaders* lights = CreateMgrLightShaders();
        ASSERT_TRUE(lights->Init(&mgr, GetMgrConsole()));
        EXPECT_NE(lights->CreateShader("LightPointArray", nullptr), nullptr);
        EXPECT_NE(lights->CreateShader("LightManagerArray", nullptr), nullptr);
        EXPECT_FALSE(mgr.live.empty());
        if (release)
            lights->Release();
        else
            DestroyMgrLightShaders();
        EXPECT_TRUE(mgr.live.empty()) << mgr.live.size();
    }
    EXPECT_TRUE(asserts.reports.empty());
}

// Needs no fixture, since nothing gets as far as a context. The asserts are caught by a handler of
// the test's own.
TEST(MgrLightShadersLifeTest, InitNeedsAManagerAndAConsole)
{
    Corvane::Testing::RecordingAssertHandler asserts;
    Corvane::Testing::ScopedAssertHandler scoped(&asserts);
    MgrLightShaders lights;
    EXPECT_FALSE(lights.Init(nullptr, GetMgrConsole()));
    EXPECT_EQ(lights.CreateShader("LightPointArray", nullptr), nullptr);
    // One report for the missing effects manager and one for the missing console, although Init
    // was given a console: a refused Init keeps nothing.
    ASSERT_EQ(asserts.reports.size(), 2u);
    EXPECT_EQ(asserts.reports[0].expression, "_pMgrEffects != NULL");
    EXPECT_EQ(asserts.reports[1].expression, "_pConsole != NULL");
    MgrEffects effects;
    EXPECT_FALSE(lights.Init(&effects, nullptr));
    EXPECT_TRUE(lights.DestroyShader(nullptr));
}

TEST(MgrLightShadersLifeTest, TheProcessWideManager)
{
    Corvane::Testing::RecordingAssertHandler asserts;
    Corvane::Testing::ScopedAssertHandler scoped(&asserts);
    IMgrLightShaders* first = CreateMgrLightShaders();
    ASSERT_NE(first, nullptr);
    // Repeated calls return the same manager until it is ended.
    EXPECT_EQ(CreateMgrLightShaders(), first);
    first->AddLightShaderName("Anything");
    // Release ends the process-wide manager too: the next call makes a new, empty one.
    first->Release();
    IMgrLightShaders* second = CreateMgrLightShaders();
    ASSERT_NE(second, nullptr);
    // The new manager may get the address of the old one, so the test looks at its behaviour and
    // not at the pointer.
    EXPECT_EQ(second->CreateShader("Anything", nullptr), nullptr);
    EXPECT_EQ(asserts.reports.size(), 2u) << "a manager that was never initialised";
    DestroyMgrLightShaders();
    // A second call finds no manager and has to do nothing.
    DestroyMgrLightShaders();
}

}
}

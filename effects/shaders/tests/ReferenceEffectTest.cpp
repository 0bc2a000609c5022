/*
 * Renders two quads that share one surface effect and checks, by pixels and by counters, how a
 * changed input reaches each of them. Setting an input on the root shader queues the change in
 * each reference that has had its full apply; the manager's Update replays the queues, and only a
 * new reference or a new graph needs all values again. A local parameter replaces the shared value
 * on one primitive. The drawn colour is m_vColor times m_fScale, which start as (0.25, 0.5, 0.75)
 * and 1. A test must change, then Update or Apply, then render, since rendering alone brings no
 * new value to a primitive.
 */
#include "effects/shaders/ReferenceEffect.h"

#include "beamkit_wrapper/IBKShader.h"
#include "effects/parameters/ILocalParameter.h"
#include "effects/shaders/Effect.h"
#include "effects/shaders/Profiler.h"
#include "effects/shaders/tests/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

// Even, so that the edge between the quads falls between pixels: columns 0 and 1 are left, 2 and 3
// are right.
constexpr int kSize = 4;

// Two quads side by side over the whole picture, x < 0 and x > 0, drawn with one surface effect
// through one reference each, under the corpus camera.
class ReferenceEffectTest : public EffectTest
{
public:
    void SetUp() override
    {
        EffectTest::SetUp();
        ASSERT_TRUE(mgr.SetOutputAttachmentIndex("o_color", 0));
        surface = MakeSurface("SurfaceConstant", "quads");
        ASSERT_NE(surface, nullptr);
        root = RootOf(surface);
        IEffect::ListenerEffect onCompile(this, &ReferenceEffectTest::OnCompile);
        surface->AddListenerCompile(onCompile);
        for (int side = 0; side < 2; ++side)
        {
            quads[side] = MakePrimitive();
            references[side] = surface->CreateReference(quads[side]);
            ASSERT_NE(references[side], nullptr);
        }
        IEffect* camera = MakeRenderer("CameraOrtho", "camera");
        ASSERT_NE(camera, nullptr);
        // The camera has no geometry of its own, so its reference sits on the null primitive. It
        // is the third reference that the first Update applies in full.
        ASSERT_NE(camera->CreateReference(context->TheNullPrimitive()), nullptr);
        Update();
        for (int side = 0; side < 2; ++side)
        {
            // The left quad spans x from -2 to 0 and the right one from 0 to 2, each as two
            // triangles that together cover the picture's height.
            const float x0 = side == 0 ? -2.0f : 0.0f;
            const float x1 = x0 + 2.0f;
            Draw(quads[side], surface, {x0, -2, 0, x1, -2, 0, x1, 2, 0, x0, -2, 0, x1, 2, 0, x0, 2, 0});
        }
        frame = std::make_unique<HostFrame>(kSize, kSize);
    }
    void TearDown() override
    {
        frame.reset();
        EffectTest::TearDown();
    }

    // Registered before the first Update, so the compile made in SetUp is counted and each test
    // starts with one.
    bool OnCompile(IEffect*)
    {
        ++compiles;
        return true;
    }

    // A failed assertion here leaves only this method; the test that called it runs on.
    void Update()
    {
        Result result;
        ASSERT_TRUE(mgr.Update(&result)) << Messages(result);
    }

    // The colour of each side's pixels, which must be the same all over the side.
    void ExpectSides(const Vector3f& left, const Vector3f& right)
    {
        // Draws with whatever the primitives hold now and does not update them, so the test has to
        // do that first. Colours above 1 are compared as they are, and the frame must not clamp
        // them.
        Render(*frame);
        for (int y = 0; y < kSize; ++y)
        {
            for (int x = 0; x < kSize; ++x)
            {
                const Vector3f& expected = x < kSize / 2 ? left : right;
                const float* pixel = frame->Pixel(x, y);
                EXPECT_FLOAT_EQ(pixel[0], expected.x) << x << "," << y;
                EXPECT_FLOAT_EQ(pixel[1], expected.y) << x << "," << y;
                EXPECT_FLOAT_EQ(pixel[2], expected.z) << x << "," << y;
            }
        }
    }

    // How often the graph's values were all applied to a primitive.
    size_t FullApplies() const
    {
        // The profiler keeps one timing for each run under this name, so their number is the
        // number of full applies. Without an entry there has been none.
        const auto& timings = mgr.GetProfiler()->GetTimings();
        auto found = timings.find("Graph::Apply");
        return found == timings.end() ? 0u : found->second.size();
    }


    IEffect* surface = nullptr;
    IShader* root = nullptr;
    IBKPrimitive* quads[2] = {};
    IReferenceEffect* references[2] = {};
    std::unique_ptr<HostFrame> frame;
    int compiles = 0;
};

TEST_F(ReferenceEffectTest, UpdateCompilesOnceThenReplaysOnlyTheChangedInputsPerPrimitive)
{
    const Vector3f initial(0.25f, 0.5f, 0.75f);
    // Both quads and the camera.
    EXPECT_EQ(compiles, 1);
    EXPECT_EQ(FullApplies(), 3u);
    ExpectSides(initial, initial);

    // Behind the effect's back, the left quad's scale becomes 2: only a full apply would undo it.
    const std::string scale = UniformOf(SourceOf(static_cast<EffectSurface*>(surface)->GetGraph()->GetBKShader()), "m_fScale");
    ASSERT_FALSE(scale.empty());
    {
        // Uniform values belong to the bound primitive, so this write reaches the left quad alone.
        // The block ends the binding before the test goes on.
        AutoBindBKPrimitive bind(quads[0]);
        bkUniform1f(bkGetUniformLocation(surface->GetBKProgram()->GetBKProgram(), scale.c_str()), 2.0f);
    }
    Result result;
    // Setting the value only queues it, once in each reference; nothing reaches the primitives
    // before the next Update.
    ASSERT_TRUE(root->SetParameter(&result, "m_vColor", Vector3f(1.0f, 0.5f, 0.25f)));
    for (IReferenceEffect* reference : references)
        EXPECT_EQ(static_cast<ReferenceEffect*>(reference)->GetCountPending(), 1u);
    Update();
    EXPECT_EQ(compiles, 1);
    // Still the three applies from SetUp, so the colour arrived through the queues.
    EXPECT_EQ(FullApplies(), 3u);
    for (IReferenceEffect* reference : references)
    {
        EXPECT_EQ(static_cast<ReferenceEffect*>(reference)->GetCountPending(), 0u);
        // Every part of a model holds a reference: the replayed queue keeps no room.
        EXPECT_EQ(static_cast<ReferenceEffect*>(reference)->GetPendingRoom(), 0u);
    }
    // The left quad got the new colour but kept the foreign scale: (1, 0.5, 0.25) times 2 is (2,
    // 1, 0.5). A full apply would have put the scale back to 1.
    ExpectSides(Vector3f(2.0f, 1.0f, 0.5f), Vector3f(1.0f, 0.5f, 0.25f));

    // A new graph (of the same root) is a structure change: one compile more, and everything
    // again on both quads.
    EXPECT_TRUE(surface->SetRoot(root));
    Update();
    EXPECT_EQ(compiles, 2);
    // Three from SetUp and one more for each quad; the camera's effect did not change. The full
    // apply also removes the foreign scale on the left.
    EXPECT_EQ(FullApplies(), 5u);
    ExpectSides(Vector3f(1.0f, 0.5f, 0.25f), Vector3f(1.0f, 0.5f, 0.25f));
}

TEST_F(ReferenceEffectTest, ALocalParameterOverridesOnePrimitivesValueAndNotItsNeighbours)
{
    ILocalParameter* local = references[0]->AcquireParameterLocal(root, "m_vColor");
    ASSERT_NE(local, nullptr);
    // Asking again for the same input returns the same object and does not make a second one.
    EXPECT_EQ(references[0]->AcquireParameterLocal(root, "m_vColor"), local);
    EXPECT_TRUE(local->Set(Vector3f(1.0f, 0.0f, 0.0f)));
    Result result;
    // Setting the local value is followed by an apply of this one reference, without an Update of
    // the manager.
    ASSERT_TRUE(references[0]->Apply(&result)) << Messages(result);
    const Vector3f shared(0.25f, 0.5f, 0.75f);
    ExpectSides(Vector3f(1.0f, 0.0f, 0.0f), shared);

    // A change of the shared value reaches only the neighbour.
    ASSERT_TRUE(root->SetParameter(&result, "m_vColor", Vector3f(0.0f, 1.0f, 0.0f)));
    Update();
    ExpectSides(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f));

    // Released, the primitive takes the shared value again at its next apply.
    references[0]->ReleaseParameterLocal(local);
    // Meanwhile the shared colour has become green, so the left quad must take that and not the
    // value it had before the local one.
    ASSERT_TRUE(references[0]->Apply(&result)) << Messages(result);
    ExpectSides(Vector3f(0.0f, 1.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f));
}

TEST_F(ReferenceEffectTest, EachInputKeepsItsOwnLocalWhileOthersComeAndGo)
{
    // Acquired in both orders on the two primitives: each is found again by its input alone.
    ILocalParameter* color = references[0]->AcquireParameterLocal(root, "m_vColor");
    ILocalParameter* scale = references[0]->AcquireParameterLocal(root, "m_fScale");
    ILocalParameter* otherScale = references[1]->AcquireParameterLocal(root, "m_fScale");
    ILocalParameter* otherColor = references[1]->AcquireParameterLocal(root, "m_vColor");
    ASSERT_TRUE(color && scale && otherScale && otherColor);
    EXPECT_NE(color, scale);
    EXPECT_EQ(references[0]->AcquireParameterLocal(root, "m_fScale"), scale);
    EXPECT_EQ(references[0]->AcquireParameterLocal(root, "m_vColor"), color);
    EXPECT_EQ(references[1]->AcquireParameterLocal(root, "m_vColor"), otherColor);
    EXPECT_EQ(references[1]->AcquireParameterLocal(root, "m_fScale"), otherScale);

    // One released: the other inputs' locals stay, its own is made anew.
    EXPECT_TRUE(color->Set(Vector3f(1.0f, 0.0f, 0.0f)));
    references[0]->ReleaseParameterLocal(scale);
    references[1]->ReleaseParameterLocal(otherColor);
    EXPECT_EQ(references[0]->AcquireParameterLocal(root, "m_vColor"), color);
    EXPECT_EQ(references[1]->AcquireParameterLocal(root, "m_fScale"), otherScale);
    Result result;
    ASSERT_TRUE(references[0]->Apply(&result)) << Messages(result);
    ASSERT_TRUE(references[1]->Apply(&result)) << Messages(result);
    // The left quad keeps its red, though its scale local was released. On the right only a scale
    // local is left that was never set, and the shared values still show.
    ExpectSides(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.25f, 0.5f, 0.75f));
    references[0]->ReleaseParameterLocalAll();
    ASSERT_TRUE(references[0]->Apply(&result)) << Messages(result);
    ExpectSides(Vector3f(0.25f, 0.5f, 0.75f), Vector3f(0.25f, 0.5f, 0.75f));
}

TEST_F(ReferenceEffectTest, OnlySingleValueInputsOfTheNetworkHaveLocalValues)
{
    // Both shaders are made but connected to nothing, so they stay outside the surface's network.
    IShader* source = Make("SurfaceSource");
    IShader* coords = Make("SurfaceCoord");
    EXPECT_EQ(references[0]->AcquireParameterLocal(root, "m_vNothing"), nullptr);
    EXPECT_EQ(references[0]->AcquireParameterLocal(nullptr, "m_vColor"), nullptr);
    // Not part of this effect's network.
    EXPECT_EQ(references[0]->AcquireParameterLocal(source, "m_rColor"), nullptr);
    EXPECT_EQ(references[0]->AcquireParameterLocal(coords, "m_vCoord"), nullptr);
}

TEST_F(ReferenceEffectTest, AStoppedReferenceKeepsItsQueueUntilItRunsAgain)
{
    references[0]->SetStopUpdate(true);
    Result result;
    ASSERT_TRUE(root->SetParameter(&result, "m_fScale", 2.0f));
    Update();
    // The right quad shows the doubled scale while the stopped left one still draws the old
    // colour. Its change waits in the queue and is not dropped.
    ExpectSides(Vector3f(0.25f, 0.5f, 0.75f), Vector3f(0.5f, 1.0f, 1.5f));
    EXPECT_EQ(static_cast<ReferenceEffect*>(references[0])->GetCountPending(), 1u);
    references[0]->SetStopUpdate(false);
    Update();
    ExpectSides(Vector3f(0.5f, 1.0f, 1.5f), Vector3f(0.5f, 1.0f, 1.5f));
}

TEST_F(ReferenceEffectTest, ValueChangesBeforeTheFullApplyAreCoveredByIt)
{
    Result result;
    ASSERT_TRUE(root->SetParameter(&result, "m_fScale", 2.0f));
    auto* fresh = static_cast<ReferenceEffect*>(surface->CreateReference(MakePrimitive()));
    ASSERT_NE(fresh, nullptr);
    // A new reference has no values on its primitive yet, so it needs all of them at the next
    // Update.
    EXPECT_TRUE(fresh->IsFullApplyNeeded());
    ASSERT_TRUE(root->SetParameter(&result, "m_fScale", 3.0f));
    EXPECT_EQ(fresh->GetCountPending(), 0u);
    // The older reference queues both changes, 2 and then 3, without merging them. Replayed in
    // order, the last one wins, which gives 0.25 times 3, or 0.75, in red.
    EXPECT_EQ(static_cast<ReferenceEffect*>(references[0])->GetCountPending(), 2u);
    Update();
    EXPECT_FALSE(fresh->IsFullApplyNeeded());
    ExpectSides(Vector3f(0.75f, 1.5f, 2.25f), Vector3f(0.75f, 1.5f, 2.25f));
    // The extra reference is not among those the fixture holds, so the test gives it back itself.
    surface->DestroyReference(fresh);
}

struct DeleteCount
{
    bool OnDelete(IReferenceEffect* reference)
    {
        ++deletes;
        last = reference;
        return true;
    }
    int deletes = 0;
    IReferenceEffect* last = nullptr;
};

TEST_F(ReferenceEffectTest, TheReferencesAreToldOnceWhenTheirEffectGoes)
{
    DeleteCount counts[2];
    for (int side = 0; side < 2; ++side)
    {
        IReferenceEffect::Listener onDelete(&counts[side], &DeleteCount::OnDelete);
        references[side]->AddListenerDelete(onDelete);
    }
    ILocalParameter* local = references[0]->AcquireParameterLocal(root, "m_fScale");
    ASSERT_NE(local, nullptr);
    // The entry leaves the fixture's list before the test destroys the effect itself; otherwise
    // the list would keep a pointer to an effect that is gone.
    auto found = std::find_if(effects.begin(), effects.end(), [&](const auto& entry) { return entry.first == surface; });
    ASSERT_NE(found, effects.end());
    effects.erase(found);
    mgr.DestroyEffectSurface(surface);
    for (int side = 0; side < 2; ++side)
    {
        EXPECT_EQ(counts[side].deletes, 1);
        // The reference is compared only as a pointer: once its effect has been destroyed it must
        // not be used.
        EXPECT_EQ(counts[side].last, references[side]);
    }
}

}
}

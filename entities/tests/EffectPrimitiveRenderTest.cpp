/*
 * Renders a triangle through the effects corpus's camera, with a DefaultPrimitive as what rays hit
 * when they miss it and a PrefixPrimitive that runs ahead of its surface. A test applies a root
 * shader to a primitive, sets parameters and calls the primitive's Update(); Render() then updates
 * the camera and the triangle's effect and draws. Pictures are compared with a coverage test done
 * on the CPU. Compile counts and the manager's list of effects show what was rebuilt, kept or
 * released.
 */
#include "entities/DefaultPrimitive.h"
#include "entities/PrefixPrimitive.h"
#include "entities/tests/EffectsCorpusFixture.h"

#include "beamkit_wrapper/AutoBindBKPrimitive.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Result.h"
#include "effects/shaders/Effect.h"
#include "effects/shaders/IReferenceEffect.h"
#include "effects/shaders/IShader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Entities::Testing {
namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 6;

// A triangle that no pixel centre of the frame lies on the edge of.
const std::vector<float> kTriangle = {-0.9f, -0.9f, 0.0f, 0.8f, -0.9f, 0.0f, -0.9f, 0.7f, 0.0f};

// The corners run counter-clockwise, so a point is outside as soon as the cross product with one
// edge is negative. For (0, 0) the slanted edge gives -1.7 * 0.9 + 1.6 * 0.8 = -0.25, so it is
// outside.
bool InTriangle(float x, float y)
{
    for (int i = 0; i < 3; ++i)
    {
        const float* a = &kTriangle[static_cast<size_t>(i * 3)];
        const float* b = &kTriangle[static_cast<size_t>(((i + 1) % 3) * 3)];
        if ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) < 0.0f)
            return false;
    }
    return true;
}

// Centre of a pixel in a view that runs from -1 to 1 along both axes, with row 0 at the top: pixel
// (0, 0) is at x = -0.875 and y of about 0.833.
float WorldX(int x) { return (static_cast<float>(x) + 0.5f) / kWidth * 2.0f - 1.0f; }
float WorldY(int y) { return 1.0f - (static_cast<float>(y) + 0.5f) / kHeight * 2.0f; }

// The effects corpus's camera over a triangle of one colour, with the primitives under test as its
// environment and its prefix target.
// The context reports its leftovers when it goes: every test ends with none.
class EffectPrimitiveRenderTest : public EffectsCorpusTest
{
public:
    void SetUp() override
    {
        leakReport = true;
        EffectsCorpusTest::SetUp();
        Result result;
        surfaceRoot = mgr.CreateShader("SurfaceConstant", &result);
        ASSERT_NE(surfaceRoot, nullptr);
        surface = mgr.CreateEffectSurface();
        ASSERT_NE(surface, nullptr);
        ASSERT_TRUE(surface->SetRoot(surfaceRoot));
        triangle = context->CreateIBKPrimitive();
        ASSERT_NE(triangle, nullptr);
        surfaceReference = surface->CreateReference(triangle);
        ASSERT_NE(surfaceReference, nullptr);
        // Builds the program, which DrawTriangle() needs at once to look up its vertex attribute.
        ASSERT_TRUE(surface->Update(&result));
        DrawTriangle();
        frame = std::make_unique<ClientFrame>(kWidth, kHeight);
    }

    void TearDown() override
    {
        frame.reset();
        // Both primitives release effects and runtime objects in their destructors, so they go
        // while the manager and the context still exist.
        sky.reset();
        prefix.reset();
        if (surface)
        {
            if (surfaceReference)
                surface->DestroyReference(surfaceReference);
            mgr.DestroyEffectSurface(surface);
        }
        if (triangle)
            context->DestroyIBKPrimitive(triangle);
        // The buffers are deleted after the primitive that reads from them.
        for (BKbuffer buffer : buffers)
            bkDeleteBuffers(1, &buffer);
        mgr.DestroyShader(surfaceRoot);
        EffectsCorpusTest::TearDown();
        // Read after the base TearDown(), because the context writes its report, as warnings, when
        // it is destroyed.
        EXPECT_EQ(LinesAt(IConsole::Warning), std::vector<std::string>{}) << "runtime objects left at the context's end";
    }

    // The environment: a default primitive named sky of one colour, up to date.
    void MakeSky(const Vector3f& color)
    {
        sky = std::make_unique<DefaultPrimitive>();
        ASSERT_TRUE(sky->Init(context, &mgr, "sky"));
        ASSERT_TRUE(sky->ApplyShader("SurfaceConstant"));
        Result result;
        // The root exists once ApplyShader() returns, so its colour can be set before the first
        // Update() builds the program.
        ASSERT_TRUE(sky->GetShader()->SetParameter(&result, "m_vColor", color));
        ASSERT_TRUE(sky->Update());
    }

    void DrawTriangle()
    {
        BKprogram program = surface->GetBKProgram()->GetBKProgram();
        const std::vector<uint32_t> indices = {0, 1, 2};
        // Holds the triangle bound until the end of this function, so the draw and attribute calls
        // below apply to it.
        AutoBindBKPrimitive bind(triangle);
        bkUseProgram(program);
        bkDrawVertexAttribIndices(BK_TRIANGLES, 3);
        const BKint location = bkGetAttribLocation(program, "a_Position");
        ASSERT_GE(location, 0);
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, Upload(BK_ELEMENT_ARRAY_BUFFER, indices.data(), indices.size() * 4));
        bkBindBuffer(BK_ARRAY_BUFFER, Upload(BK_ARRAY_BUFFER, kTriangle.data(), kTriangle.size() * 4));
        // The stride of 12 bytes is three floats per corner. The indices on the next line are
        // 32-bit and lie 4 bytes apart.
        bkVertexAttribBuffer(location, 3, BK_FLOAT, BK_FALSE, 12, 0);
        bkVertexAttribIndicesBuffer(location, BK_UNSIGNED_INT, 4, 0);
    }

    BKbuffer Upload(BKenum target, const void* data, size_t bytes)
    {
        BKbuffer buffer = nullptr;
        bkGenBuffers(1, &buffer);
        bkBindBuffer(target, buffer);
        bkBufferData(target, static_cast<BKsizeiptr>(bytes), data, BK_STATIC_DRAW);
        // Remembered for TearDown(), which deletes the buffers; callers don't have to.
        buffers.push_back(buffer);
        return buffer;
    }

    // Changes a parameter of the camera's root shader. Render() calls camera->Update() before the
    // frame, which brings the change into the picture.
    void SetCamera(const char* name, IBKPrimitive* primitive)
    {
        Result result;
        ASSERT_TRUE(cameraRoot->SetParameter(&result, name, primitive));
    }

    // Brings the camera and the triangle up to date and renders one frame.
    void Render()
    {
        Result result;
        ASSERT_TRUE(camera->Update(&result)) << (result.GetMessages().empty() ? "" : result.GetMessages().back());
        ASSERT_TRUE(surface->Update(&result));
        std::fill(frame->pixels.begin(), frame->pixels.end(), 0.0f);
        // Catches an error left by earlier calls here, so that it is not blamed on the frame.
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "before the frame";
        bkRenderFrame();
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    }

    // The triangle's colour where it is, the environment's elsewhere.
    void ExpectPicture(const Vector3f& inside, const Vector3f& outside) const
    {
        int hits = 0;
        for (int y = 0; y < kHeight; ++y)
        {
            for (int x = 0; x < kWidth; ++x)
            {
                const bool in = InTriangle(WorldX(x), WorldY(y));
                hits += in ? 1 : 0;
                const Vector3f& expected = in ? inside : outside;
                const float* pixel = &frame->pixels[static_cast<size_t>((y * kWidth + x) * 4)];
                EXPECT_FLOAT_EQ(pixel[0], expected.x) << x << "," << y;
                EXPECT_FLOAT_EQ(pixel[1], expected.y) << x << "," << y;
                EXPECT_FLOAT_EQ(pixel[2], expected.z) << x << "," << y;
                EXPECT_EQ(pixel[3], 1.0f) << "one sample at " << x << "," << y;
            }
        }
        // Guards the check itself: of the 48 pixels, 6 to 42 must be in the triangle, or one of
        // the two colours would hardly be tested.
        EXPECT_GT(hits, 5);
        EXPECT_LT(hits, kWidth * kHeight - 5);
    }

    // The live effects of the manager of one kind, by name.
    std::vector<std::pair<std::string, Effects::IEffect*>> Effects(bool prefixes)
    {
        // The visitor delivers effects one by one to OnEffect(), which appends to this member, so
        // it is emptied before each visit. The caller gets a copy that a later visit does not
        // change.
        found.clear();
        Effects::IMgrEffects::VisitorEffect visitor(this, &EffectPrimitiveRenderTest::OnEffect);
        if (prefixes)
            mgr.VisitEffectsPrefix(visitor);
        else
            mgr.VisitEffectsSurface(visitor);
        return found;
    }
    bool OnEffect(Effects::IEffect* effect)
    {
        std::string name;
        // The name is read from the concrete effect class. An effect of neither kind is still
        // listed, with an empty name.
        if (auto* s = dynamic_cast<Effects::EffectSurface*>(effect))
            name = s->GetName();
        else if (auto* p = dynamic_cast<Effects::EffectPrefix*>(effect))
            name = p->GetName();
        found.emplace_back(name, effect);
        return true;
    }
    // Gives the first effect of that name, or null when there is none.
    Effects::IEffect* EffectNamed(bool prefixes, const std::string& name)
    {
        for (const auto& [n, effect] : Effects(prefixes))
            if (n == name)
                return effect;
        return nullptr;
    }

    Effects::IShader* surfaceRoot = nullptr;
    Effects::IEffect* surface = nullptr;
    Effects::IReferenceEffect* surfaceReference = nullptr;
    IBKPrimitive* triangle = nullptr;
    std::vector<BKbuffer> buffers;
    std::unique_ptr<ClientFrame> frame;
    std::unique_ptr<DefaultPrimitive> sky;
    std::unique_ptr<PrefixPrimitive> prefix;
    std::vector<std::pair<std::string, Effects::IEffect*>> found;
};

// The colour a fresh SurfaceConstant root has: nothing here sets m_vColor on the triangle's own
// root, so this has to match that shader's default.
const Vector3f kTriangleColor(0.25f, 0.5f, 0.75f);
const Vector3f kSkyColor(0.0f, 0.125f, 1.0f);

TEST_F(EffectPrimitiveRenderTest, TheDefaultPrimitiveShadesExactlyWhatTheRaysMiss)
{
    MakeSky(kSkyColor);
    EXPECT_NE(EffectNamed(false, "DefaultPrimitive::sky"), nullptr);
    SetCamera("m_hEnvironment", sky->GetIBKPrimitive());
    Render();
    ExpectPicture(kTriangleColor, kSkyColor);
}

TEST_F(EffectPrimitiveRenderTest, AValueChangeReplaysWithoutARecompileAndANewRootRecompiles)
{
    // The environment gets the triangle's colour, so the first picture is uniform and the later
    // change shows outside the triangle alone.
    MakeSky(kTriangleColor);
    Effects::IEffect* effect = EffectNamed(false, "DefaultPrimitive::sky");
    ASSERT_NE(effect, nullptr);
    CompileCounter counter;
    Effects::IEffect::ListenerEffect onCompile(&counter, &CompileCounter::OnCompile);
    // Added after MakeSky() has compiled the effect, so the count starts from a built program.
    ASSERT_TRUE(effect->AddListenerCompile(onCompile));
    SetCamera("m_hEnvironment", sky->GetIBKPrimitive());
    Render();
    ExpectPicture(kTriangleColor, kTriangleColor);

    Result result;
    ASSERT_TRUE(sky->GetShader()->SetParameter(&result, "m_vColor", Vector3f(1.0f, 0.0f, 0.5f)));
    ASSERT_TRUE(sky->Update());
    EXPECT_EQ(counter.compiles, 0) << "a value reaches the program without a compile";
    Render();
    ExpectPicture(kTriangleColor, Vector3f(1.0f, 0.0f, 0.5f));

    // A root of another class under the same effect: compiled anew, the old root destroyed.
    Effects::IShader* shared = mgr.CreateShader("SurfaceShared", &result);
    ASSERT_NE(shared, nullptr);
    // Passing a shader object swaps the root inside the existing effect, whereas passing a class
    // name, further down, makes a new effect.
    ASSERT_TRUE(sky->ApplyShader(shared));
    EXPECT_EQ(sky->GetShader(), shared);
    EXPECT_EQ(EffectNamed(false, "DefaultPrimitive::sky"), effect) << "the effect is kept";
    ASSERT_TRUE(sky->Update());
    EXPECT_EQ(counter.compiles, 1);
    Render();
    ExpectPicture(kTriangleColor, Vector3f(2.0f, 3.0f, 0.0f));
    // Removed before the next ApplyShader(), which replaces the effect and leaves this pointer
    // stale.
    ASSERT_TRUE(effect->RemoveListenerCompile(onCompile));

    // By class name: a fresh effect, and only one.
    ASSERT_TRUE(sky->ApplyShader("SurfaceConstant"));
    // The new root starts from its defaults, so with the scale alone set the sky becomes (0.5, 1,
    // 1.5). The earlier colours are gone with their roots.
    ASSERT_TRUE(sky->GetShader()->SetParameter(&result, "m_fScale", 2.0f));
    ASSERT_TRUE(sky->Update());
    // Counts the effects of this name, since a replaced one that was not destroyed would show up
    // as a second.
    int named = 0;
    for (const auto& entry : Effects(false))
        named += entry.first == "DefaultPrimitive::sky" ? 1 : 0;
    EXPECT_EQ(named, 1);
    Render();
    ExpectPicture(kTriangleColor, kTriangleColor * 2.0f);
}

TEST_F(EffectPrimitiveRenderTest, ThePrefixPrimitivesEffectRunsBeforeTheSurfaceItsRayHits)
{
    MakeSky(kSkyColor);
    Result result;
    prefix = std::make_unique<PrefixPrimitive>();
    ASSERT_TRUE(prefix->Init(context, &mgr, "session"));
    ASSERT_TRUE(prefix->ApplyShader("PrefixTint"));
    // A different factor per channel, so a swapped channel shows: the triangle's (0.25, 0.5, 0.75)
    // becomes (1, 1, 0.375).
    ASSERT_TRUE(prefix->GetShader()->SetParameter(&result, "m_vTint", Vector3f(4.0f, 2.0f, 0.5f)));
    ASSERT_TRUE(prefix->Update());
    EXPECT_NE(EffectNamed(true, "PrefixPrimitive::session"), nullptr);
    SetCamera("m_hEnvironment", sky->GetIBKPrimitive());
    SetCamera("m_hPrefix", prefix->GetIBKPrimitive());
    // The camera's shader takes the prefix primitive and the switch that turns it on as separate
    // parameters, so both have to be set.
    ASSERT_TRUE(cameraRoot->SetParameter(&result, "m_bPrefix", true));
    Render();
    // The surface shaded the colour the prefix program tinted; a miss goes untinted to the sky.
    ExpectPicture(Vector3f(0.25f * 4.0f, 0.5f * 2.0f, 0.75f * 0.5f), kSkyColor);

    // A new tint replays into the prefix program.
    ASSERT_TRUE(prefix->GetShader()->SetParameter(&result, "m_vTint", Vector3f(1.0f, 1.0f, 1.0f)));
    ASSERT_TRUE(prefix->Update());
    Render();
    ExpectPicture(kTriangleColor, kSkyColor);
}

TEST_F(EffectPrimitiveRenderTest, ShutdownAndDestructionReleaseEverythingTheyMade)
{
    // The fixture's own triangle effect is already in this list, so the later checks compare with
    // this count rather than with zero.
    const size_t surfaces = Effects(false).size();
    MakeSky(kSkyColor);
    ASSERT_TRUE(sky->ApplyShader("SurfaceShared"));
    Result result;
    // The new shader is handed over to the primitive, so the test does not destroy it. Three roots
    // were applied by now, yet the manager lists one more effect than before.
    ASSERT_TRUE(sky->ApplyShader(mgr.CreateShader("SurfaceConstant", &result)));
    ASSERT_TRUE(sky->Update());
    EXPECT_EQ(Effects(false).size(), surfaces + 1);

    // Shutdown() drops the effect, the runtime primitive and the root together, and both getters
    // return null until the next Init().
    sky->Shutdown();
    EXPECT_EQ(Effects(false).size(), surfaces);
    EXPECT_EQ(sky->GetIBKPrimitive(), nullptr);
    EXPECT_EQ(sky->GetShader(), nullptr);
    // Initialised again after a shutdown, then left to the destructor.
    ASSERT_TRUE(sky->Init(context, &mgr, "sky"));
    ASSERT_TRUE(sky->ApplyShader("SurfaceConstant"));
    ASSERT_TRUE(sky->Update());

    // Prefix effects are listed apart from surface effects, so they need their own starting count.
    const size_t prefixes = Effects(true).size();
    prefix = std::make_unique<PrefixPrimitive>();
    ASSERT_TRUE(prefix->Init(context, &mgr, "session"));
    ASSERT_TRUE(prefix->ApplyShader("PrefixTint"));
    ASSERT_TRUE(prefix->Update());
    EXPECT_EQ(Effects(true).size(), prefixes + 1);
    // No Shutdown() comes first here: the destructors alone have to bring both counts back.
    prefix.reset();
    sky.reset();
    EXPECT_EQ(Effects(true).size(), prefixes);
    EXPECT_EQ(Effects(false).size(), surfaces);
    // The context's leak report, read in TearDown, counts the runtime primitives and programs.
}

TEST_F(EffectPrimitiveRenderTest, ARootThatFailsAndANullRootLeaveThePrimitiveReadyForTheNextOne)
{
    MakeSky(kTriangleColor);
    Result result;
    // A root with no entry method takes, but does not compile.
    ASSERT_TRUE(sky->ApplyShader(mgr.CreateShader("NoEntry", &result)));
    // Drops earlier lines, so the single error counted below is the one from this failed update.
    processLog->entries.clear();
    EXPECT_FALSE(sky->Update());
    EXPECT_EQ(Errors().size(), 1u) << "the compiler's reasons, as one error line";
    // A failed creation handed on unchecked changes nothing.
    EXPECT_FALSE(sky->ApplyShader(mgr.CreateShader("NoSuchClass", &result)));
    // The root in place is still the one that does not compile; the refused null did not replace
    // it.
    EXPECT_NE(sky->GetShader(), nullptr);

    Effects::IShader* next = mgr.CreateShader("SurfaceConstant", &result);
    ASSERT_NE(next, nullptr);
    // The colour is set before the shader is handed over, so the first update after the failure
    // already builds and shows the right sky.
    ASSERT_TRUE(next->SetParameter(&result, "m_vColor", kSkyColor));
    ASSERT_TRUE(sky->ApplyShader(next));
    ASSERT_TRUE(sky->Update());
    EXPECT_NE(EffectNamed(false, "DefaultPrimitive::sky"), nullptr);
    SetCamera("m_hEnvironment", sky->GetIBKPrimitive());
    Render();
    ExpectPicture(kTriangleColor, kSkyColor);
}

}
}

/*
 * Takes effects from creation through compile, link and apply to rendered pixels, and checks what
 * they tell their listeners and the console. The camera fixtures put a renderer effect on the null
 * primitive and a surface effect on a miss target, then compare each pixel of a small frame with
 * the ray or colour it should hold. The triangle tests add a drawn primitive to that scene. The
 * life-cycle tests render nothing and look at names, events, debug lines, uploads and compile
 * state. Values set on a root reach the pixels through UpdateAndRender, which updates the manager
 * before it renders.
 */
#include "effects/shaders/Effect.h"

#include "beamkit_wrapper/IBKShader.h"
#include "effects/parameters/tests/ShaderTestSupport.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/tests/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

// Width and height differ, so an exchange of x and y would show in the recorded rays.
constexpr int kWidth = 8;
constexpr int kHeight = 6;

// Counts what an effect tells its listeners.
struct EffectEvents
{
    bool OnCompile(IEffect*)
    {
        ++compiles;
        return true;
    }
    bool OnUpdate(IEffect*)
    {
        ++updates;
        return true;
    }
    bool OnApply(IEffect*)
    {
        ++applies;
        return true;
    }
    bool OnStructure(IEffect*)
    {
        ++structures;
        return true;
    }
    // A false answer makes the link fail although the shaders compiled, which lets a test reach
    // that path with a good program.
    bool OnLink(IBKProgram*) { return linkAnswer; }
    bool OnAttribute(const std::string&, IAttributeVertex*)
    {
        ++attributes;
        return true;
    }

    // Registers the four effect callbacks only. OnLink belongs to a program and OnAttribute to a
    // visitor, so a test that needs one of them passes it on itself.
    void Listen(IEffect* effect)
    {
        IEffect::ListenerEffect compile(this, &EffectEvents::OnCompile);
        IEffect::ListenerEffect update(this, &EffectEvents::OnUpdate);
        IEffect::ListenerEffect apply(this, &EffectEvents::OnApply);
        IEffect::ListenerEffect structure(this, &EffectEvents::OnStructure);
        effect->AddListenerCompile(compile);
        effect->AddListenerUpdate(update);
        effect->AddListenerApply(apply);
        effect->AddListenerChangeStructure(structure);
    }

    int compiles = 0;
    int updates = 0;
    int applies = 0;
    int structures = 0;
    int attributes = 0;
    bool linkAnswer = true;
};

// The corpus camera as a renderer effect on the null primitive, with a miss target that records
// each ray it receives into "o_color", attachment 0.
class CameraTest : public EffectTest
{
public:
    void SetUp() override
    {
        EffectTest::SetUp();
        SetUpCamera("RecordRay");
    }
    // Builds the scene up to the camera's link to its miss target: the environment primitive must
    // exist before it can be set as m_hEnvironment. Nothing is compiled here; that happens in the
    // first manager update, so a test can still change parameters before it.
    void SetUpCamera(const std::string& environmentClass)
    {
        camera = MakeRenderer("CameraOrtho", "camera");
        ASSERT_NE(camera, nullptr);
        ASSERT_NE(camera->CreateReference(context->TheNullPrimitive()), nullptr);
        environment = MakePrimitive();
        recorder = MakeSurface(environmentClass, "environment");
        ASSERT_NE(recorder, nullptr);
        ASSERT_NE(recorder->CreateReference(environment), nullptr);
        Result result;
        ASSERT_TRUE(RootOf(camera)->SetParameter(&result, "m_hEnvironment", environment)) << Messages(result);
        frame = std::make_unique<HostFrame>(kWidth, kHeight);
    }
    // The attachment index the miss target's program reads, as the runtime holds it.
    int IndexUniform() const
    {
        // Asks the runtime by primitive handle and program instead of trusting the effect's own
        // state. A missing or empty uniform gives -1, which differs from both values the tests
        // expect, 0 and 15.
        const auto uniform = ParameterTests::UniformValueOf(environment->GetHandle(), recorder->GetBKProgram()->GetBKProgram(),
                                                             "__outputAttachmentIndex_o_color");
        return uniform && !uniform->ints.empty() ? uniform->ints[0] : -1;
    }
    void TearDown() override
    {
        frame.reset();
        EffectTest::TearDown();
    }

    // Compiles and applies what changed, then renders.
    void UpdateAndRender()
    {
        Result result;
        // A failed update returns here, so nothing is rendered with programs that are not ready.
        ASSERT_TRUE(mgr.Update(&result)) << Messages(result);
        Render(*frame);
    }

    // With scale 1 each pixel must hold its own ray: world x, world y and -1. With scale 0 the
    // three colours must be zero. The fourth component does not scale, because it counts the
    // camera's samples and not what the miss target wrote.
    void ExpectRecordedRays(float scale) const
    {
        for (int y = 0; y < kHeight; ++y)
        {
            for (int x = 0; x < kWidth; ++x)
            {
                const float* pixel = frame->Pixel(x, y);
                EXPECT_FLOAT_EQ(pixel[0], frame->WorldX(x) * scale) << x << "," << y;
                EXPECT_FLOAT_EQ(pixel[1], frame->WorldY(y) * scale) << x << "," << y;
                // For scale 0 the expected value is negative zero, which EXPECT_FLOAT_EQ treats as
                // equal to zero.
                EXPECT_FLOAT_EQ(pixel[2], -1.0f * scale) << x << "," << y;
                EXPECT_EQ(pixel[3], 1.0f) << "one sample at " << x << "," << y;
            }
        }
    }

    IEffect* camera = nullptr;
    IEffect* recorder = nullptr;
    IBKPrimitive* environment = nullptr;
    std::unique_ptr<HostFrame> frame;
};

TEST_F(CameraTest, TheRendererEffectsFrameProgramEmitsTheCameraRays)
{
    // Without an index the miss target's colour would land in no attachment, and the pixels would
    // hold only the weight.
    ASSERT_TRUE(mgr.SetOutputAttachmentIndex("o_color", 0));
    UpdateAndRender();
    EXPECT_TRUE(camera->IsCompiled());
    ExpectRecordedRays(1.0f);
}

TEST_F(CameraTest, TheOutputIndexUniformFollowsTheManagersAttachmentIndex)
{
    // No index: the uniform says 15, which no attachment has, so only the camera's weight lands.
    UpdateAndRender();
    EXPECT_EQ(IndexUniform(), 15);
    ExpectRecordedRays(0.0f);

    // A new index reaches every primitive of the effect at once, without an apply.
    ASSERT_TRUE(mgr.SetOutputAttachmentIndex("o_color", 0));
    EXPECT_EQ(IndexUniform(), 0);
    Render(*frame);
    ExpectRecordedRays(1.0f);

    ASSERT_TRUE(mgr.ClearOutputAttachmentIndex("o_color"));
    // Clearing takes effect at once as well, with no update or render in between.
    EXPECT_EQ(IndexUniform(), 15);
}

// The same camera over a miss target that shades a constant colour instead of recording the ray,
// so the pixels show that constant times the colour the ray carries.
class CameraColorTest : public CameraTest
{
public:
    void SetUp() override
    {
        // Calls the grandparent's SetUp on purpose: CameraTest::SetUp would already build the
        // scene with RecordRay, and the next line would build a second one over it.
        EffectTest::SetUp();
        SetUpCamera("SurfaceConstant");
    }
};

TEST_F(CameraColorTest, TheFrameProgramsInputsStartAtTheirInitialisersAndFollowTheirValues)
{
    // The ray colour the camera gives its rays is only its declaration's initialiser, white: a
    // frame program whose main calls no constructors sees it all the same, as a uniform.
    ASSERT_TRUE(mgr.SetOutputAttachmentIndex("o_color", 0));
    UpdateAndRender();
    // The first pass checks the initialiser and, at its end, sets the ray colour to 2 and renders
    // again for the second. That pass then expects 0.5, 1.0 and 1.5, where 1.5 also shows that the
    // frame does not clamp at 1. The fourth component stays 1, so successive renders do not add
    // up.
    for (float scale : {1.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        for (int y = 0; y < kHeight; ++y)
        {
            for (int x = 0; x < kWidth; ++x)
            {
                const float* pixel = frame->Pixel(x, y);
                EXPECT_FLOAT_EQ(pixel[0], 0.25f * scale);
                EXPECT_FLOAT_EQ(pixel[1], 0.5f * scale);
                EXPECT_FLOAT_EQ(pixel[2], 0.75f * scale);
                EXPECT_EQ(pixel[3], 1.0f);
            }
        }
        Result result;
        ASSERT_TRUE(RootOf(camera)->SetParameter(&result, "m_vRayColor", Vector3f(2.0f, 2.0f, 2.0f)));
        UpdateAndRender();
    }
}

// A triangle that no pixel centre of the frame lies on the edge of.
const std::vector<float> kTriangle = {-0.9f, -0.9f, 0.0f, 0.8f, -0.9f, 0.0f, -0.9f, 0.7f, 0.0f};

bool InTriangle(float x, float y)
{
    // Left of every edge, counter-clockwise.
    for (int i = 0; i < 3; ++i)
    {
        // Each corner takes three floats, and the modulo closes the outline: for i = 2 the edge
        // runs from the third corner back to the first.
        const float* a = &kTriangle[static_cast<size_t>(i * 3)];
        const float* b = &kTriangle[static_cast<size_t>(((i + 1) % 3) * 3)];
        // The sign of this cross product tells the side of the edge. For the origin the first edge
        // gives 1.7 * 0.9 = 1.53, but the second gives -1.7 * 0.9 + 1.6 * 0.8 = -0.25, so the
        // origin is outside. The z values play no part.
        if ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) < 0.0f)
            return false;
    }
    return true;
}

// The camera over a triangle drawn with a surface effect; a miss records the ray.
class TriangleTest : public CameraTest
{
public:
    // Extends the camera scene, so the base SetUp has to come first. The surface gets its own
    // update before Draw, which therefore receives a compiled effect and not one still waiting for
    // the manager's update.
    void SetUp() override
    {
        CameraTest::SetUp();
        ASSERT_TRUE(mgr.SetOutputAttachmentIndex("o_color", 0));
        surface = MakeSurface("SurfaceConstant", "triangle");
        ASSERT_NE(surface, nullptr);
        triangle = MakePrimitive();
        ASSERT_NE(surface->CreateReference(triangle), nullptr);
        Result result;
        ASSERT_TRUE(surface->Update(&result)) << Messages(result);
        Draw(triangle, surface, kTriangle);
    }

    // Where the triangle is, its colour times what the ray carried; elsewhere the recorded ray.
    void ExpectTriangle(float r, float g, float b) const
    {
        int inside = 0;
        for (int y = 0; y < kHeight; ++y)
        {
            for (int x = 0; x < kWidth; ++x)
            {
                const float* pixel = frame->Pixel(x, y);
                // The expected coverage is worked out from the pixel's world position,
                // independently of what was rendered.
                const bool in = InTriangle(frame->WorldX(x), frame->WorldY(y));
                inside += in ? 1 : 0;
                EXPECT_FLOAT_EQ(pixel[0], in ? r : frame->WorldX(x)) << x << "," << y;
                EXPECT_FLOAT_EQ(pixel[1], in ? g : frame->WorldY(y)) << x << "," << y;
                EXPECT_FLOAT_EQ(pixel[2], in ? b : -1.0f) << x << "," << y;
                EXPECT_EQ(pixel[3], 1.0f) << x << "," << y;
            }
        }
        // The count comes from InTriangle and not from the pixels. It makes sure that both
        // branches above were really compared: between 6 and 42 of the 48 pixels must be inside.
        EXPECT_GT(inside, 5);
        EXPECT_LT(inside, kWidth * kHeight - 5);
    }

    IEffect* surface = nullptr;
    IBKPrimitive* triangle = nullptr;
};

TEST_F(TriangleTest, ASurfaceEffectAccumulatesItsColourWhereTheTriangleIs)
{
    UpdateAndRender();
    ExpectTriangle(0.25f, 0.5f, 0.75f);
}

TEST_F(TriangleTest, APrefixEffectRunsBeforeTheSurfaceItsRayHits)
{
    IEffect* prefix = MakePrefix("PrefixTint");
    ASSERT_NE(prefix, nullptr);
    IBKPrimitive* target = MakePrimitive();
    ASSERT_NE(prefix->CreateReference(target), nullptr);
    Result result;
    // The three factors differ, so a tint applied to the wrong component would show.
    ASSERT_TRUE(RootOf(prefix)->SetParameter(&result, "m_vTint", Vector3f(4.0f, 2.0f, 0.5f)));
    ASSERT_TRUE(RootOf(camera)->SetParameter(&result, "m_hPrefix", target));
    ASSERT_TRUE(RootOf(camera)->SetParameter(&result, "m_bPrefix", true));
    UpdateAndRender();
    EXPECT_TRUE(prefix->IsCompiled());
    // The surface shaded the colour the prefix program had tinted.
    ExpectTriangle(0.25f * 4.0f, 0.5f * 2.0f, 0.75f * 0.5f);
}

class EffectLifeTest : public EffectTest
{
};

TEST_F(EffectLifeTest, AnEffectWithoutARootOrCompileTouchesNothing)
{
    EffectRenderer effect;
    EXPECT_EQ(effect.GetName(), "Constructor");
    ASSERT_TRUE(effect.Init(&mgr));
    EXPECT_EQ(effect.GetName(), "Init");
    EXPECT_EQ(effect.GetMgrEffects(), &mgr);
    // The pointer starts with a real shader, so finding it null afterwards proves that GetRoot
    // wrote to it.
    IShader* root = Make("FrameBare");
    EXPECT_TRUE(effect.GetRoot(root));
    EXPECT_EQ(root, nullptr);
    // No vertex stage: the delegate is never called.
    EffectEvents events;
    IEffect::VisitorAttribute visitor(&events, &EffectEvents::OnAttribute);
    EXPECT_TRUE(effect.VisitAttributes(visitor));
    EXPECT_EQ(events.attributes, 0);
    // Not compiled: both applies answer true and tell nobody.
    events.Listen(&effect);
    EXPECT_TRUE(effect.Apply(nullptr));
    EXPECT_TRUE(effect.Apply(context->TheNullPrimitive(), nullptr));
    EXPECT_EQ(events.applies, 0);
    // A listener added twice is held once; removing an absent one is no error.
    IEffect::ListenerEffect apply(&events, &EffectEvents::OnApply);
    // Listen has already added the same object and method, so this add is the duplicate.
    EXPECT_TRUE(effect.AddListenerApply(apply));
    EXPECT_TRUE(effect.RemoveListenerApply(apply));
    EXPECT_TRUE(effect.RemoveListenerApply(apply));
    // Nothing to compile: the update fails and says why.
    ClearLines();
    Result result;
    EXPECT_FALSE(effect.Update(&result));
    // The apply complains before the missing graph is reported. Both lines carry the name Init,
    // which the effect got from its Init call, as no SetName followed.
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"Effect::Apply Not Compiled for Init\n", "There is no graph in Effect Init\n"}));
    EXPECT_EQ(events.updates, 0);

    effect.Shutdown();
    EXPECT_EQ(effect.GetName(), "Shutdown");
    EXPECT_EQ(effect.GetMgrEffects(), nullptr);
    EXPECT_EQ(effect.GetBKProgram(), nullptr);
    // The destructor runs it again, harmlessly.
}

TEST_F(EffectLifeTest, AnEffectWhoseProgramCannotBeMadeIsNotKept)
{
    ClearLines();
    // Armed only around the creation. The debug line below shows that it was the program's
    // allocation that failed, and the caller gets null instead of a half-made effect.
    bkTestFailAllocations(1);
    IEffect* effect = mgr.CreateEffectRenderer();
    bkTestFailAllocations(0);
    EXPECT_EQ(effect, nullptr);
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"Effect::Init CreateProgram\n"}));
    // The refused allocation's error, read so that it reaches no later frame.
    EXPECT_EQ(bkGetError(), BKenum{BK_OUT_OF_MEMORY});
}

TEST_F(EffectLifeTest, ARootThatMakesNoGraphShutsTheEffectDown)
{
    EffectPrefix effect;
    ASSERT_TRUE(effect.Init(&mgr));
    // A refused root does not leave the effect as it was: it has gone through Shutdown and lost
    // the program that Init made.
    EXPECT_FALSE(effect.SetRoot(nullptr));
    EXPECT_EQ(effect.GetName(), "Shutdown");
    EXPECT_EQ(effect.GetBKProgram(), nullptr);
}

TEST_F(EffectLifeTest, TheRootProgramIsNamedAfterTheGraphUntilTheEffectIsRenamed)
{
    EffectRenderer effect;
    ASSERT_TRUE(effect.Init(&mgr));
    // Set before the root, so the graph that SetRoot makes carries this name.
    effect.SetName("Frame");
    ASSERT_TRUE(effect.SetRoot(Make("FrameCounted")));
    EffectEvents events;
    events.Listen(&effect);
    Result result;
    ASSERT_TRUE(effect.Update(&result)) << Messages(result);
    EXPECT_EQ(events.compiles, 1);
    EXPECT_EQ(events.updates, 1);
    ASSERT_NE(effect.GetBKShaderRoot(), nullptr);
    // Until a rename, the root program's name is derived from the graph's mangled name. SetName on
    // the compiled effect then gives the plain new name to the root program and the graph alike,
    // without another compile.
    EXPECT_EQ(effect.GetBKShaderRoot()->GetName(), effect.GetGraph()->GetNameMangled() + "_root");
    EXPECT_EQ(effect.GetGraph()->GetName(), "Frame");
    effect.SetName("Renamed");
    EXPECT_EQ(effect.GetBKShaderRoot()->GetName(), "Renamed");
    EXPECT_EQ(effect.GetGraph()->GetName(), "Renamed");
    // Compiled: a second update only tells the listeners.
    ASSERT_TRUE(effect.Update(&result));
    EXPECT_EQ(events.compiles, 1);
    EXPECT_EQ(events.updates, 2);
    // Locals are destroyed in reverse order, so events goes before effect. Shutting down here
    // happens while the listeners still point to a living object.
    effect.Shutdown();
}

TEST_F(EffectLifeTest, ALinkThatFailsAfterAGoodGraphCompileFailsTheUpdate)
{
    IEffect* effect = MakeRenderer("FrameCounted", "Frame");
    ASSERT_NE(effect, nullptr);
    EffectEvents events;
    events.Listen(effect);
    events.linkAnswer = false;
    // The link listener sits on the effect's program and not on the effect, so Listen does not
    // cover it.
    IBKProgram::Listener onLink(&events, &EffectEvents::OnLink);
    effect->GetBKProgram()->AddListenerLink(onLink);
    ClearLines();
    Result result;
    EXPECT_FALSE(effect->Update(&result));
    EXPECT_FALSE(effect->IsCompiled());
    EXPECT_EQ(events.updates, 0) << "nothing was linked that the references could apply";
    // The failure is told twice: the console names the step that failed, and the result names the
    // effect.
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"Effect::_Compile Link\n"}));
    EXPECT_EQ(result.GetMessages(), (std::vector<std::string>{"Effect::_Compile() failed for Effect: Frame"}));

    // The next update tries again.
    events.linkAnswer = true;
    EXPECT_TRUE(effect->Update(&result)) << Messages(result);
    EXPECT_TRUE(effect->IsCompiled());
    // Still 1 after two attempts: the compile listeners hear of the successful one only.
    EXPECT_EQ(events.compiles, 1);
    EXPECT_EQ(events.updates, 1);
    // The program outlives this test's locals, so the listener is taken off while they still
    // exist.
    effect->GetBKProgram()->RemoveListenerLink(onLink);
}

TEST_F(EffectLifeTest, AFailedGraphCompileExplainsEveryInterfaceInputWithoutAShader)
{
    IEffect* effect = MakeSurface("SurfaceSource", "Material");
    ASSERT_NE(effect, nullptr);
    IShader* sum = Make("ColorSum");
    Result result;
    ASSERT_TRUE(RootOf(effect)->SetParameter(&result, "m_rColor", sum));
    ASSERT_TRUE(sum->SetParameter(&result, "m_arRest", Make("ColorConstant"), 0));
    // Elements 0 and 2 are filled and 1 is left out, which makes a hole in the array besides the
    // unset m_rFirst.
    ASSERT_TRUE(sum->SetParameter(&result, "m_arRest", Make("ColorConstant"), 2));
    ClearLines();
    EXPECT_FALSE(effect->Update(&result));
    // Each path starts at the effect's name and gives the class of an attached shader in
    // parentheses after its input. Only the hole at index 1 is listed, not the filled elements
    // around it. The comparison also fixes the order of the lines.
    const std::vector<std::string> expected = {
        "Effect::Apply Not Compiled for Material\n",
        "Interface input doesn't have a shader attached for Material.m_rColor(ColorSum).m_arRest[1]\n",
        "Interface input doesn't have a shader attached for Material.m_rColor(ColorSum).m_rFirst\n",
    };
    EXPECT_EQ(Debugs(), expected);

    // Complete, it compiles.
    ASSERT_TRUE(sum->SetParameter(&result, "m_rFirst", Make("ColorConstant")));
    ASSERT_TRUE(sum->SetParameter(&result, "m_arRest", Make("ColorConstant"), 1));
    EXPECT_TRUE(effect->Update(&result)) << Messages(result);
}

TEST_F(EffectLifeTest, AConnectionChangeUncompilesTheEffectUntilItsNextUpdate)
{
    IEffect* effect = MakeSurface("SurfaceSource", "Material");
    ASSERT_NE(effect, nullptr);
    Result result;
    ASSERT_TRUE(RootOf(effect)->SetParameter(&result, "m_rColor", Make("ColorConstant")));
    EffectEvents events;
    events.Listen(effect);
    ASSERT_TRUE(effect->Update(&result)) << Messages(result);
    ASSERT_TRUE(effect->IsCompiled());
    // The new shader has the same class as the old one, yet the change of connection alone is
    // enough to uncompile the effect.
    ASSERT_TRUE(RootOf(effect)->SetParameter(&result, "m_rColor", Make("ColorConstant")));
    EXPECT_FALSE(effect->IsCompiled());
    // Only the fact that the structure listeners were told is fixed here, not how often.
    EXPECT_GE(events.structures, 1);
    ASSERT_TRUE(effect->Update(&result)) << Messages(result);
    EXPECT_TRUE(effect->IsCompiled());
    // One compile for each of the two updates; the change of connection itself compiles nothing.
    EXPECT_EQ(events.compiles, 2);
}

TEST_F(EffectLifeTest, DestroyingAReferenceOfAnotherEffectDeletesNothing)
{
    IEffect* mine = MakePrefix("RayBare", "mine");
    IEffect* other = MakePrefix("RayBare", "other");
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(other, nullptr);
    IReferenceEffect* reference = mine->CreateReference(MakePrimitive());
    ASSERT_NE(reference, nullptr);
    ClearLines();
    // The effect that does not own the reference must refuse it with a debug line and leave it
    // usable, since it is read and then destroyed through its owner below.
    other->DestroyReference(reference);
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"Effect::DestroyReference Reference Not Found\n"}));
    // Still alive, and still its effect's.
    EXPECT_EQ(reference->GetEffect(), mine);
    mine->DestroyReference(reference);
    // The count is still 1, so destroying the reference through its own effect added no complaint.
    EXPECT_EQ(Debugs().size(), 1u);
}

// Collects the visited effects in order, so that a test can compare the whole list and not just
// look for one entry.
struct Visited
{
    bool Visit(IEffect* effect)
    {
        effects.push_back(effect);
        return true;
    }
    std::vector<IEffect*> effects;
};

TEST_F(EffectLifeTest, TheManagerMakesEveryKindOfEffectThroughItsOwnFactory)
{
    IEffect* surface = MakeSurface("RayBare");
    IEffect* renderer = MakeRenderer("FrameBare");
    IEffect* prefix = MakePrefix("RayBare");
    EXPECT_NE(dynamic_cast<EffectSurface*>(surface), nullptr);
    EXPECT_NE(dynamic_cast<EffectRenderer*>(renderer), nullptr);
    EXPECT_NE(dynamic_cast<EffectPrefix*>(prefix), nullptr);
    EXPECT_EQ(surface->GetMgrEffects(), &mgr) << "made with the facade";
    // Pairs each visiting method with the one effect it should find, so that a single loop checks
    // all three kinds.
    const struct
    {
        bool (IMgrEffects::*visit)(IMgrEffects::VisitorEffect&);
        IEffect* effect;
    } kinds[] = {{&IMgrEffects::VisitEffectsSurface, surface},
                 {&IMgrEffects::VisitEffectsRenderer, renderer},
                 {&IMgrEffects::VisitEffectsPrefix, prefix}};
    for (const auto& kind : kinds)
    {
        Visited visited;
        IMgrEffects::VisitorEffect visitor(&visited, &Visited::Visit);
        EXPECT_TRUE((mgr.*kind.visit)(visitor));
        // Comparing with a list of one proves two things: the effect is in the list of its kind,
        // and the other two are not.
        EXPECT_EQ(visited.effects, std::vector<IEffect*>{kind.effect});
    }
    // Every kind compiles through the manager's update.
    Result result;
    EXPECT_TRUE(mgr.Update(&result)) << Messages(result);
    EXPECT_TRUE(surface->IsCompiled());
    EXPECT_TRUE(renderer->IsCompiled());
    EXPECT_TRUE(prefix->IsCompiled());
}

TEST_F(EffectLifeTest, ApplySetsTheClassValuesThenTheInstanceValuesOnThePrimitive)
{
    IEffect* effect = MakeSurface("SurfaceShared", "shared");
    ASSERT_NE(effect, nullptr);
    IBKPrimitive* primitive = MakePrimitive();
    ASSERT_NE(effect->CreateReference(primitive), nullptr);
    Result result;
    // This value is set on the prototype of the class, the next one on the root of this effect
    // alone. The distinct numbers 4 and 5 tell them apart when they are read back.
    ASSERT_TRUE(mgr.GetPrototypeShader("SurfaceShared", &result)->SetParameter("m_fShared", 4.0f));
    ASSERT_TRUE(RootOf(effect)->SetParameter(&result, "m_fOwn", 5.0f));
    // The primitive writes each upload to the console, in the order of the uploads.
    primitive->SetName("shared");
    // Tracing is on only during the update and the earlier lines are cleared, so the captured
    // uploads are those of this one apply.
    primitive->SetTrace(true);
    ClearLines();
    ASSERT_TRUE(effect->Update(&result)) << Messages(result);
    primitive->SetTrace(false);
    std::vector<std::string> uploads;
    for (const std::string& line : Lines(IConsole::Info))
    {
        // The test at position 0 keeps only lines that begin with the primitive's name and a dot.
        // Cutting at the first space leaves the uniform's name without the rest of the line.
        if (line.rfind("shared.", 0) == 0)
            uploads.push_back(line.substr(0, line.find(' ')));
    }
    // Fatal, because the checks below index the list directly.
    ASSERT_EQ(uploads.size(), 3u) << ::testing::PrintToString(uploads);
    // The class value must come first, then the instance value, and the attachment index last. The
    // first two are matched by the parameter's name inside the uniform's name, the last one in
    // full.
    EXPECT_NE(uploads[0].find("m_fShared"), std::string::npos) << uploads[0];
    EXPECT_NE(uploads[1].find("m_fOwn"), std::string::npos) << uploads[1];
    EXPECT_EQ(uploads[2], "shared.__outputAttachmentIndex_o_color");

    // What the runtime holds for the primitive.
    BKprogram program = effect->GetBKProgram()->GetBKProgram();
    const std::string source = SourceOf(static_cast<EffectSurface*>(effect)->GetGraph()->GetBKShader());
    for (const auto& [input, expected] : {std::pair<std::string, float>{"m_fShared", 4.0f}, {"m_fOwn", 5.0f}})
    {
        // The uniform's name is looked up in the printed shader, and the runtime is then asked for
        // the value under that name, so the check covers the upload and not just the stored
        // parameter.
        const std::string uniform = UniformOf(source, input);
        ASSERT_FALSE(uniform.empty()) << source;
        const auto value = ParameterTests::UniformValueOf(primitive->GetHandle(), program, uniform);
        ASSERT_NE(value, nullptr) << uniform;
        ASSERT_FALSE(value->floats.empty());
        EXPECT_EQ(value->floats[0], expected) << uniform;
    }
}

}
}

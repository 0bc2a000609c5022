// The display-mode manager over real shaders, materials and integrators, with recorded primitive
// instances and a fake render manager; and the change-manager base.

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/FastDelegate.h"
#include "effects/shaders/tests/StubMgrEffects.h"
#include "effects/parameters/IParameter.h"
#include "entities/IEntityIterator.h"
#include "entities/MaterialEffect.h"
#include "entities/tests/FakeMaterial.h"
#include "entities/tests/MockPrimitiveInstance.h"
#include "render/pipeline/IMgrRenderControl.h"
#include "render/pipeline/MgrChangeBase.h"
#include "render/pipeline/MgrDisplayModes.h"
#include "render/sampling/tests/IntegratorTestSupport.h"
#include "render/sampling/tests/SamplingTestSupport.h"
#include "testsupport/RecordingConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Corvane::Render {
namespace {

using Entities::IMaterial;
using Entities::IPrimitiveInstance;
using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using Mode = IMgrDisplayModes::DisplayMode;

// The render manager as the display modes see it: whether a session is open, the render lock and
// restarts, all counted.
class FakeRenderControl : public IMgrRenderControl
{
public:
    bool HasRenderSession() const override { return session; }
    // Grants the lock at once and never blocks, whatever timeout it is given. The counters are
    // plain integers, so this fake suits tests that stay on one thread; the threaded tests use
    // LockingRenderControl.
    bool AcquireRenderLock(unsigned long milliseconds) override
    {
        lastWait = milliseconds;
        ++depth;
        ++acquisitions;
        return true;
    }
    // Lowers only the depth. `acquisitions` keeps its total, so a test can tell a lock that was
    // taken and given back (depth 0, acquisitions above 0) from one that was never taken.
    void ReleaseRenderLock() override { --depth; }
    // Each request appends its flag, so the vector's size is the number of restarts and its values
    // show how each was asked for.
    void RequireRestart(bool wakeIdle) override { restarts.push_back(wakeIdle); }

    // Open by default. The shutdown test clears it to check that no render lock is taken once the
    // session has gone.
    bool session = true;
    int depth = 0;
    int acquisitions = 0;
    unsigned long lastWait = 0;
    std::vector<bool> restarts;
};

// The integrator manager of the test, with the sample requests it was asked for on record.
class RecordingIntegrators : public IMgrIntegrators
{
public:
    // Keeps a reference and does not own the wrapped manager, which has to outlive this object.
    // Calls that are not recorded go straight through, so the display modes still work with real
    // integrator instances.
    explicit RecordingIntegrators(IMgrIntegrators& real) : _real(real) {}

    bool Init(IBeamkitContext* c, Effects::IMgrEffects* e) override { return _real.Init(c, e); }
    void Shutdown() override { _real.Shutdown(); }
    IBeamkitContext* GetBeamkitContext() const override { return _real.GetBeamkitContext(); }
    // The type is recorded before `refuse` is looked at, so a refused request shows up in
    // `acquired` as well.
    IIntegratorInstance* AcquireIntegrator(IntegratorType type) override
    {
        acquired.push_back(type);
        return refuse ? nullptr : _real.AcquireIntegrator(type);
    }
    bool ReleaseIntegrator(IIntegratorInstance* instance) override
    {
        // The pointer is stored for comparison only. After the real manager has taken the instance
        // back, a test may compare the address but must not look into it.
        released.push_back(instance);
        return _real.ReleaseIntegrator(instance);
    }
    void RequestNumSamplesPerPass(IIntegratorInstance* instance, int samples) override
    {
        requests.emplace_back(instance, samples);
        // Reads as (render && depth == 0) ? 1 : 0. With `render` unset nothing is counted, so a
        // test that relies on a zero here has to set `render` first.
        requestsUnlocked += render && render->depth == 0 ? 1 : 0;
        _real.RequestNumSamplesPerPass(instance, samples);
    }
    int GetTotalSampleBudget() override { return _real.GetTotalSampleBudget(); }
    int GetNumSequences() const override { return _real.GetNumSequences(); }
    int GetSequenceBufferLength() const override { return _real.GetSequenceBufferLength(); }
    int GetSequenceFillLength() const override { return _real.GetSequenceFillLength(); }
    const Vector2f* GetSamplingSequence2D() const override { return _real.GetSamplingSequence2D(); }
    bool IntegratorInvalidated(IIntegrator* integrator) override { return _real.IntegratorInvalidated(integrator); }
    bool Update(int a, int b, int c) override { return _real.Update(a, b, c); }

    bool refuse = false;
    // When set, the requests made without its render lock are counted.
    const FakeRenderControl* render = nullptr;
    int requestsUnlocked = 0;
    std::vector<IntegratorType> acquired;
    std::vector<IIntegratorInstance*> released;
    std::vector<std::pair<IIntegratorInstance*, int>> requests;

private:
    IMgrIntegrators& _real;
};

// A partition's own material that remembers whether it was told to stop updating.
class OwnMaterial : public Entities::Testing::FakeMaterial
{
public:
    // Keeps the whole history and not just the latest state. A test reads `back()` for the state
    // after the last switch, which needs at least one call to have been made.
    void SetStopUpdate(bool stop) override { stops.push_back(stop); }
    std::vector<bool> stops;
};

// A scene instance with its partitions' own materials; it records the display materials it is
// given and how often it applies, and whether the render lock was held meanwhile.
class SceneInstance
{
public:
    // The mock's actions capture `this`, and one of them captures `render` by reference. The
    // object must therefore stay at one address for as long as the mock is used, and `render` must
    // outlive it.
    SceneInstance(int partitions, const FakeRenderControl& render) : own(static_cast<size_t>(partitions))
    {
        ON_CALL(mock, GetPartitionCount()).WillByDefault(Return(partitions));
        // An index outside 0 to partitions - 1 gives null instead of reading past the vector. The
        // lookup happens at call time, so it finds the materials although they are created further
        // down.
        ON_CALL(mock, GetMaterial(_)).WillByDefault([this](int p) -> IMaterial* {
            return p >= 0 && p < static_cast<int>(own.size()) ? own[static_cast<size_t>(p)].get() : nullptr;
        });
        // The flag can only go from true to false: one assignment made without the lock is
        // remembered through all later ones. It also stays true when nothing is assigned, so it
        // says something only beside a check that assignments took place.
        ON_CALL(mock, AssignDisplayMaterial(_, _)).WillByDefault([this, &render](IMaterial* m, int p) {
            assigned.emplace_back(m, p);
            lockedWhileAssigning = lockedWhileAssigning && render.depth > 0;
            return true;
        });
        ON_CALL(mock, ApplyMaterials()).WillByDefault([this] {
            ++applies;
            return true;
        });
        for (auto& material : own)
            material = std::make_unique<OwnMaterial>();
    }

    // The display material each partition holds after the last switch.
    std::vector<IMaterial*> Current() const
    {
        // Address 1 marks a partition that was never assigned, since null already means that its
        // display material was taken away. With three partitions and the records (ao, 0) and (ao,
        // 2) the result is {ao, 1, ao}, which matches neither a full cover nor a full removal.
        // Records are replayed in order, so the latest one for a partition wins. The marker is
        // compared and never dereferenced.
        std::vector<IMaterial*> current(own.size(), reinterpret_cast<IMaterial*>(1));
        for (const auto& [material, partition] : assigned)
            current[static_cast<size_t>(partition)] = material;
        return current;
    }

    NiceMock<Entities::Testing::MockPrimitiveInstance> mock;
    std::vector<std::unique_ptr<OwnMaterial>> own;
    std::vector<std::pair<IMaterial*, int>> assigned;
    int applies = 0;
    bool lockedWhileAssigning = true;
};

// Real shaders from the test's effects manager; effects that only record (the effects manager makes
// no surface effects of its own yet).
class DisplayModeEffects : public Effects::Testing::StubMgrEffects
{
public:
    explicit DisplayModeEffects(Effects::IMgrEffects& shaders) : _shaders(shaders) {}
    // Runs after the fixture's TearDown has shut the modes down, so an effect still in `live` at
    // this point is one that nobody gave back.
    ~DisplayModeEffects() override { EXPECT_TRUE(live.empty()) << "every effect is given back"; }

    // The lock check comes before the refusal, so a refused creation made without the lock is
    // counted too. A refusal returns null and leaves `result` untouched.
    Effects::IShader* CreateShader(const std::string& className, Result* result) override
    {
        shadersMadeUnlocked += render && render->depth == 0 ? 1 : 0;
        return className == refuseClass ? nullptr : _shaders.CreateShader(className, result);
    }
    // This overload forwards directly: neither the refusal nor the lock count applies to shaders
    // made through it.
    Effects::IShader* CreateShader(const std::string& className) override { return _shaders.CreateShader(className); }
    void DestroyShader(Effects::IShader* shader) override
    {
        // Null is dropped before the counters, so giving back a shader that was never made leaves
        // no trace in the records.
        if (!shader)
            return;
        shadersDestroyedUnlocked += render && render->depth == 0 ? 1 : 0;
        // The class name is copied before the shader is destroyed, because the pointer must not be
        // used after the next call.
        destroyedShaders.push_back(shader->GetClassName());
        _shaders.DestroyShader(shader);
    }
    Effects::IEffect* CreateEffectSurface() override
    {
        // A mock returns false for a bool method unless told otherwise. The defaults below answer
        // true so that a caller which checks these steps can go on and build its material.
        auto effect = std::make_unique<NiceMock<Entities::Testing::MockEffect>>();
        ON_CALL(*effect, SetName(_)).WillByDefault(Return(true));
        ON_CALL(*effect, SetRoot(_)).WillByDefault(Return(true));
        ON_CALL(*effect, AddListenerDelete(_)).WillByDefault(Return(true));
        // Never looked into: an address that stands for the reference.
        ON_CALL(*effect, CreateReference(_))
            .WillByDefault(Return(reinterpret_cast<Effects::IReferenceEffect*>(&references)));
        // `live` owns the effect and the caller gets a plain pointer. That pointer stays valid as
        // the vector grows, since only the unique_ptr moves and not the effect it holds.
        live.push_back(std::move(effect));
        return live.back().get();
    }
    void DestroyEffectSurface(Effects::IEffect* effect) override
    {
        // Erasing the entry also destroys the effect, so the pointer is dead once this returns.
        std::erase_if(live, [effect](const auto& e) { return e.get() == effect; });
        ++destroyedEffects;
    }

    std::vector<std::unique_ptr<NiceMock<Entities::Testing::MockEffect>>> live;
    std::string refuseClass;
    // When set, the shaders made without its render lock are counted.
    const FakeRenderControl* render = nullptr;
    int shadersMadeUnlocked = 0;
    int shadersDestroyedUnlocked = 0;
    std::vector<std::string> destroyedShaders;
    int destroyedEffects = 0;
    int references = 0;

private:
    Effects::IMgrEffects& _shaders;
};

// Hands the test's instances to a visitor in the order they were added and counts the walks. The
// count lets a test prove that a call did not touch the scene at all, which the instances' own
// records could not show for an empty scene.
class SceneIterator : public Entities::IEntityIterator<IPrimitiveInstance>
{
public:
    // A walk is counted when it begins, even if the visitor then ends it early. A visitor that
    // returns false stops the walk, and that false is passed on to the caller.
    bool Visit(fastdelegate::FastDelegate1<IPrimitiveInstance*, bool>& visitor) override
    {
        ++walks;
        for (SceneInstance* instance : instances)
            if (!visitor(&instance->mock))
                return false;
        return true;
    }
    // Plain pointers without ownership; the fixture's `sceneInstances` keeps the objects alive.
    std::vector<SceneInstance*> instances;
    int walks = 0;
};

// Puts recording wrappers between the display modes and the real effects and integrator managers.
// The modes make their shaders and integrator through `displayEffects` and `integrators`, reach
// the scene through `scene` and lock through `render`, so every outward step can be checked. A
// test adds its instances with AddInstance, starts the modes with InitModes and then drives
// `modes` directly.
class MgrDisplayModesTest : public Testing::IntegratorTest
{
public:
    void SetUp() override
    {
        IntegratorTest::SetUp();
        // SetUp runs for every test, but a function-local static is initialised once, so the
        // search path is added a single time per process.
        static const bool registered = GetMgrAssets()->AddSearchPath(
            Path((Corvane::Testing::SourceDir() / "render/pipeline/tests/corpus").string() + "/"), 1);
        (void)registered;
        Result result;
        ASSERT_TRUE(effects.AddLibrary("corpus_displaymodes.kfx", &result))
            << (result.GetMessages().empty() ? "" : result.GetMessages().back());
        InitWith(4, Corvane::Testing::UniformPoints(4 * 16, 3));
        // The render manager is set before any test calls Init, so that Init can already take the
        // render lock.
        modes.SetMgrRender(&render);
    }

    void TearDown() override
    {
        // The modes go first: their shutdown gives shaders and the integrator back through the
        // wrappers, which forward to objects the base fixture may tear down next. Tests that have
        // already shut the modes down are unaffected, because a second shutdown does nothing.
        modes.Shutdown();
        IntegratorTest::TearDown();
    }

    // Turns each logged error line into a test failure, so it fits only starts that should
    // succeed; tests of a failing start call Init directly. Error lines left over from an earlier
    // failing Init would count as well, which is why such a test clears the log before coming
    // here.
    bool InitModes()
    {
        const bool ok = modes.Init(GetMgrConsole(), context, &displayEffects, &integrators, &scene);
        for (const auto& line : Lines(IConsole::Error))
            ADD_FAILURE() << line;
        return ok;
    }

    // Reads back the value a display shader holds now, as opposed to the setting stored in the
    // modes. A missing shader, a missing parameter or a failed read records a failure and returns
    // the zero value, so an expectation of false or null cannot pass unnoticed on an input that
    // does not exist.
    template <typename T>
    T Input(Mode mode, const char* name)
    {
        T value{};
        Effects::IShader* shader = modes.GetDisplayShader(mode);
        Effects::IParameter* parameter = shader ? shader->GetParameter(name) : nullptr;
        EXPECT_TRUE(parameter && parameter->Get(value)) << name;
        return value;
    }

    // Lives as long as the fixture: the display modes visit the scene again when they shut down.
    SceneInstance& AddInstance(int partitions)
    {
        // Each instance is allocated on its own because its mock's actions hold its address and
        // `scene` holds a pointer to it. Stored by value, the instances would move when the vector
        // grew.
        sceneInstances.push_back(std::make_unique<SceneInstance>(partitions, render));
        scene.instances.push_back(sceneInstances.back().get());
        return *sceneInstances.back();
    }

    // Members are destroyed in reverse order of declaration. `modes` comes last and so goes first,
    // while the scene, wrappers and render control it points to still exist.
    FakeRenderControl render;
    std::vector<std::unique_ptr<SceneInstance>> sceneInstances;
    RecordingIntegrators integrators{manager};
    DisplayModeEffects displayEffects{effects};
    SceneIterator scene;
    MgrDisplayModes modes;
};

// A null console is reported through the assertion handler, since there is nowhere to log it. The
// other missing arguments are each logged as a single error line.
TEST_F(MgrDisplayModesTest, InitReportsWhatIsMissing)
{
    {
        Corvane::Testing::RecordingAssertHandler asserts;
        Corvane::Testing::ScopedAssertHandler scoped(&asserts);
        EXPECT_FALSE(modes.Init(nullptr, context, &displayEffects, &integrators, &scene));
        // Stops the test here if no report came, because the next lines index the first one.
        ASSERT_EQ(asserts.reports.size(), 1u);
        EXPECT_EQ(asserts.reports[0].expression, "pMgrConsole != NULL");
        EXPECT_EQ(asserts.reports[0].message, "IMgrConsole pointer is NULL in MgrDisplayModes::Init()");
    }
    struct Case
    {
        bool context, effects, integrators, scene;
        const char* error;
    };
    const Case cases[] = {
        {false, true, true, true, "MgrDisplayModes needs a valid IBeamkitContext\n"},
        {true, false, true, true, "MgrDisplayModes needs a valid IMgrEffects\n"},
        {true, true, false, true, "MgrDisplayModes needs a valid IMgrIntegrators\n"},
        {true, true, true, false, "MgrDisplayModes needs a valid PrimInstanceIterator\n"},
    };
    for (const Case& c : cases) {
        // A new object per case keeps one failed start from influencing the next, and clearing the
        // log makes the comparison below see this case's line alone.
        MgrDisplayModes fresh;
        log.entries.clear();
        EXPECT_FALSE(fresh.Init(GetMgrConsole(), c.context ? context : nullptr, c.effects ? &displayEffects : nullptr,
                                c.integrators ? &integrators : nullptr, c.scene ? &scene : nullptr));
        EXPECT_EQ(Lines(IConsole::Error), std::vector<std::string>{c.error});
    }
    // The arguments are all checked before anything is acquired, so a refused start leaves no
    // integrator to give back.
    EXPECT_TRUE(integrators.acquired.empty());

    // Without an integrator no display material can be made.
    integrators.refuse = true;
    log.entries.clear();
    EXPECT_FALSE(modes.Init(GetMgrConsole(), context, &displayEffects, &integrators, &scene));
    EXPECT_EQ(Lines(IConsole::Error),
              std::vector<std::string>{"MgrDisplayModes failed to create display material\n"});
}

TEST_F(MgrDisplayModesTest, InitMakesTheMaterialsAndWritesTheSettings)
{
    ASSERT_TRUE(InitModes());
    EXPECT_EQ(modes.GetDisplayMode(), IMgrDisplayModes::DisplayModeRealistic);
    // Modes 1 to 4 are the ones with a display shader. The class table counts from zero, so mode 1
    // is compared with entry 0 and mode 4 with entry 3.
    for (int mode = 1; mode <= 4; ++mode) {
        Entities::MaterialEffect* material = modes.GetDisplayMaterial(static_cast<Mode>(mode));
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->GetRootShader(), modes.GetDisplayShader(static_cast<Mode>(mode)));
        EXPECT_EQ(material->GetRootShader()->GetClassName(), MgrDisplayModes::kShaderClasses[mode - 1]);
    }
    // One integrator serves all the modes, although several of them take the ambient occlusion ray
    // count.
    EXPECT_EQ(integrators.acquired, std::vector<IMgrIntegrators::IntegratorType>{IMgrIntegrators::CosineLobe});
    ASSERT_EQ(integrators.requests.size(), 1u);
    // The start asks for as many samples per pass as the rays written to the shaders, 4 in both
    // places.
    EXPECT_EQ(integrators.requests[0].second, 4);
    EXPECT_EQ(integrators.requests[0].first->GetName(), "VextraDispModeAO");

    EXPECT_EQ(Input<int>(Mode::DisplayModeAO, "m_iMaxAORays"), 4);
    EXPECT_FALSE(Input<bool>(Mode::DisplayModeAO, "m_bLimitRadius"));
    EXPECT_EQ(Input<float>(Mode::DisplayModeAO, "m_fRadius"), 10.0f);
    EXPECT_FALSE(Input<bool>(Mode::DisplayModeAO, "m_bShowReversedNormals"));
    EXPECT_EQ(Input<Vector3f>(Mode::DisplayModeAOGooch, "m_vColor1"), Vector3f(1.0f, 1.0f, 0.2f));
    EXPECT_EQ(Input<Vector3f>(Mode::DisplayModeAOGooch, "m_vColor2"), Vector3f(0.0f, 0.0f, 0.6f));
    EXPECT_EQ(Input<Vector3f>(Mode::DisplayModeAOGooch, "m_vAlignment"), Vector3f(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(Input<Vector3f>(Mode::DisplayModeSimpleLighting, "m_vLightDirection"), Vector3f(1.0f, 2.0f, 1.0f));
    EXPECT_EQ(Input<Vector3f>(Mode::DisplayModeSimpleLighting, "m_vAmbientLight"), Vector3f(0.1f, 0.1f, 0.2f));
    EXPECT_TRUE(Input<bool>(Mode::DisplayModeSimpleLighting, "m_bShadowOn"));
    EXPECT_EQ(Input<float>(Mode::DisplayModeSimpleLighting, "m_fRadius"), 1.0f);
    EXPECT_EQ(Input<Vector3f>(Mode::DisplayModeSimpleLighting, "m_vReflectFilterColor"),
              Vector3f(0.05f, 0.05f, 0.05f));
    // The fast image-based mode shares the AO settings and, without a texture, leaves its bitmap.
    EXPECT_EQ(Input<int>(Mode::DisplayModeFastIBL, "m_iMaxAORays"), 4);
    EXPECT_EQ(Input<float>(Mode::DisplayModeFastIBL, "m_fRadius"), 10.0f);
    EXPECT_EQ(Input<BKtexture>(Mode::DisplayModeFastIBL, "m_sBitmap"), nullptr);
    // Every display shader reaches the accumulator's primitive.
    for (int mode = 1; mode <= 4; ++mode)
        EXPECT_NE(Input<BKprimitive>(static_cast<Mode>(mode), "m_hAccumulator"), BKprimitive{}) << mode;

    // Nothing was switched: the scene was not visited and nothing restarted.
    EXPECT_EQ(scene.walks, 0);
    // Asking for the mode that is already set succeeds and returns early: even with the restart
    // argument true there is no walk and no restart.
    EXPECT_TRUE(modes.SetDisplayMode(IMgrDisplayModes::DisplayModeRealistic, true));
    EXPECT_EQ(scene.walks, 0);
    EXPECT_TRUE(render.restarts.empty());
}

// The render manager's users may start the display modes while the session renders: the shaders
// and the AO integrator's request they make are read by the render thread's effects update, so they
// are made, and given back at the end, between passes.
TEST_F(MgrDisplayModesTest, StartAndEndHoldTheRenderLock)
{
    // The wrappers count unlocked calls only once they know the render control. Without these two
    // lines the zeros expected below would hold whatever the modes did.
    integrators.render = &render;
    displayEffects.render = &render;
    ASSERT_TRUE(InitModes());
    // The number of acquisitions is left open, as Init may take the lock once or several times.
    // The depth of 0 after it shows that each acquisition was released.
    EXPECT_GT(render.acquisitions, 0);
    EXPECT_EQ(render.depth, 0);
    EXPECT_EQ(integrators.requests.size(), 1u);
    EXPECT_EQ(integrators.requestsUnlocked, 0);
    EXPECT_EQ(displayEffects.shadersMadeUnlocked, 0);

    modes.Shutdown();
    EXPECT_EQ(render.depth, 0);
    // Makes sure that shaders were destroyed at all; otherwise the zero on the next line would
    // prove nothing.
    EXPECT_FALSE(displayEffects.destroyedShaders.empty());
    EXPECT_EQ(displayEffects.shadersDestroyedUnlocked, 0);
}

TEST_F(MgrDisplayModesTest, SwitchCoversEveryPartitionOnceAndBack)
{
    // Two instances with different partition counts, 3 and 1, show that the switch asks each
    // instance for its own count.
    SceneInstance& three = AddInstance(3);
    SceneInstance& one = AddInstance(1);
    ASSERT_TRUE(InitModes());
    IMaterial* ao = modes.GetDisplayMaterial(IMgrDisplayModes::DisplayModeAO);

    EXPECT_TRUE(modes.SetDisplayMode(IMgrDisplayModes::DisplayModeAO, true));
    EXPECT_EQ(modes.GetDisplayMode(), IMgrDisplayModes::DisplayModeAO);
    EXPECT_EQ(three.Current(), (std::vector<IMaterial*>{ao, ao, ao}));
    EXPECT_EQ(one.Current(), (std::vector<IMaterial*>{ao}));
    EXPECT_EQ(three.applies, 1) << "materials are applied once per instance";
    EXPECT_EQ(one.applies, 1);
    for (auto& own : three.own)
        EXPECT_EQ(own->stops, std::vector<bool>{true});
    EXPECT_TRUE(three.lockedWhileAssigning);
    // `lastWait` holds the latest acquisition's timeout, which by now is the one from the switch
    // and not from Init.
    EXPECT_EQ(render.lastWait, 0xFFFFFFFFul);
    EXPECT_EQ(render.depth, 0);
    // The second argument of SetDisplayMode decides whether a restart follows: true gives one
    // here, and the switch back with false further down adds none.
    EXPECT_EQ(render.restarts, std::vector<bool>{true});

    // The same mode again: nothing happens; a scene change covers the scene again.
    EXPECT_TRUE(modes.SetDisplayMode(IMgrDisplayModes::DisplayModeAO, true));
    EXPECT_EQ(scene.walks, 1);
    // The walk count goes from 1 to 2 and the apply count follows it, which also shows that the
    // repeated SetDisplayMode above applied nothing.
    modes.NotifySceneChanged(false);
    EXPECT_EQ(scene.walks, 2);
    EXPECT_EQ(three.applies, 2);
    EXPECT_EQ(render.restarts.size(), 1u);

    // Going back assigns null to each partition, which takes the display material away, and tells
    // the partitions' own materials to update again.
    EXPECT_TRUE(modes.SetDisplayMode(IMgrDisplayModes::DisplayModeRealistic, false));
    EXPECT_EQ(three.Current(), (std::vector<IMaterial*>{nullptr, nullptr, nullptr}));
    for (auto& own : three.own)
        EXPECT_EQ(own->stops.back(), false);
    EXPECT_EQ(render.restarts.size(), 1u);
}

TEST_F(MgrDisplayModesTest, EveryModeHasItsOwnMaterial)
{
    SceneInstance& instance = AddInstance(2);
    ASSERT_TRUE(InitModes());
    for (int mode = 1; mode <= 4; ++mode) {
        // The modes follow one another without a return to the realistic one, so each switch has
        // to replace the previous mode's material in both partitions.
        ASSERT_TRUE(modes.SetDisplayMode(static_cast<Mode>(mode), false)) << mode;
        IMaterial* material = modes.GetDisplayMaterial(static_cast<Mode>(mode));
        EXPECT_EQ(instance.Current(), (std::vector<IMaterial*>{material, material})) << mode;
    }
    // Compares each mode with its successor, hence the stop before 4: 1 with 2, 2 with 3 and 3
    // with 4.
    for (int mode = 1; mode < 4; ++mode)
        EXPECT_NE(modes.GetDisplayMaterial(static_cast<Mode>(mode)), modes.GetDisplayMaterial(static_cast<Mode>(mode + 1)));
}

TEST_F(MgrDisplayModesTest, UnknownModeChangesNothing)
{
    SceneInstance& instance = AddInstance(1);
    ASSERT_TRUE(InitModes());
    ASSERT_TRUE(modes.SetDisplayMode(IMgrDisplayModes::DisplayModeSimpleLighting, false));
    // Stored now and written to the shader by the next call that writes settings. That call is the
    // refused switch below, and the final check reads the 3.0 it wrote.
    modes.SetAOMaxRadius(3.0f);
    // 5 is one past the last display mode and -1 lies below the first. Both calls ask for a
    // restart, so the empty restart list below shows that the refusal comes before it.
    EXPECT_FALSE(modes.SetDisplayMode(static_cast<Mode>(5), true));
    EXPECT_FALSE(modes.SetDisplayMode(static_cast<Mode>(-1), true));
    EXPECT_EQ(modes.GetDisplayMode(), IMgrDisplayModes::DisplayModeSimpleLighting);
    // The single walk belongs to the switch to simple lighting; the two refused calls added none.
    EXPECT_EQ(scene.walks, 1);
    EXPECT_EQ(instance.Current(),
              std::vector<IMaterial*>{modes.GetDisplayMaterial(IMgrDisplayModes::DisplayModeSimpleLighting)});
    EXPECT_EQ(render.depth, 0) << "the lock is let go on the way out";
    EXPECT_TRUE(render.restarts.empty());
    // The settings were written all the same.
    EXPECT_EQ(Input<float>(Mode::DisplayModeAO, "m_fRadius"), 3.0f);
}

TEST_F(MgrDisplayModesTest, SettingsReachTheShadersAtTheNextWrite)
{
    ASSERT_TRUE(InitModes());
    // The setters only store. The values reach the shaders through NotifyShadersChanged or
    // SetDisplayMode, so several changes can be made before one write.
    modes.SetAOMaxRays(16);
    modes.SetSLShadowIntens(0.25f);
    modes.SetAOColors(Color3f(0.5f, 0.5f, 0.5f), Color3f(0.1f, 0.2f, 0.3f), Vector3f(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(Input<int>(Mode::DisplayModeAO, "m_iMaxAORays"), 4) << "stored only";
    // The one request so far is the start's, for 4 samples.
    ASSERT_EQ(integrators.requests.size(), 1u);

    // Writes all stored settings in one go; false means that no restart is asked for.
    modes.NotifyShadersChanged(false);
    for (Mode mode : {Mode::DisplayModeAO, Mode::DisplayModeAOGooch, Mode::DisplayModeFastIBL})
        EXPECT_EQ(Input<int>(mode, "m_iMaxAORays"), 16) << mode;
    EXPECT_EQ(Input<float>(Mode::DisplayModeSimpleLighting, "m_fShadowIntens"), 0.25f);
    EXPECT_EQ(Input<Vector3f>(Mode::DisplayModeAOGooch, "m_vColor2"), Vector3f(0.1f, 0.2f, 0.3f));
    // The integrator draws as many samples per pass as the shaders now trace rays.
    ASSERT_EQ(integrators.requests.size(), 2u);
    EXPECT_EQ(integrators.requests[1].second, 16);
    EXPECT_TRUE(render.restarts.empty());

    // The ray count is still 16, the number last requested, so the integrator is left alone. The
    // restart is asked for all the same, because it depends on the argument and not on whether a
    // value changed.
    modes.NotifyShadersChanged(true);
    EXPECT_EQ(integrators.requests.size(), 2u) << "an unchanged count is not asked for again";
    EXPECT_EQ(render.restarts, std::vector<bool>{true});
}

TEST_F(MgrDisplayModesTest, TheImageBasedModeTakesItsTextureAtTheNextWrite)
{
    ASSERT_TRUE(InitModes());
    IBKTexImage2D* texture = context->CreateIBKTexImage2D();
    ASSERT_NE(texture, nullptr);
    // Four channels for each of 2 x 2 pixels, 16 bytes in all.
    uint8_t pixels[4 * 2 * 2] = {};
    ASSERT_TRUE(texture->SetImage(2, 2, IBKTexImage::kTF_RGBA8, BK_REPEAT, BK_LINEAR, BK_LINEAR, pixels, false));
    // If the texture had no handle, the comparison after the switch would match null with null and
    // pass without the bitmap having been written.
    ASSERT_NE(texture->GetBKTexture(), nullptr);
    modes.SetIBLTexture(texture);
    EXPECT_EQ(Input<BKtexture>(Mode::DisplayModeFastIBL, "m_sBitmap"), nullptr) << "stored only";
    EXPECT_TRUE(modes.SetDisplayMode(IMgrDisplayModes::DisplayModeFastIBL, false));
    EXPECT_EQ(Input<BKtexture>(Mode::DisplayModeFastIBL, "m_sBitmap"), texture->GetBKTexture());
    // The modes still hold the texture pointer, so they are shut down before the texture is
    // destroyed.
    modes.Shutdown();
    context->DestroyIBKTexImage2D(texture);
}

TEST_F(MgrDisplayModesTest, TransparencyAccumulator)
{
    ASSERT_TRUE(InitModes());
    // Made with `effects` directly and not through the recording wrapper, so both shaders have to
    // go back to `effects` and do not appear in the wrapper's records.
    Effects::IShader* accumulator = effects.CreateShader("DisplayModeTestTransparency", nullptr);
    Effects::IShader* wrong = effects.CreateShader("IntegratorLinear", nullptr);
    ASSERT_NE(accumulator, nullptr);
    ASSERT_NE(wrong, nullptr);
    // The same call accepts one shader and refuses the other, so the result depends on the shader
    // it is handed. Callers have to check it.
    EXPECT_TRUE(modes.SetTransparencyAccumulatorShader(accumulator));
    EXPECT_FALSE(modes.SetTransparencyAccumulatorShader(wrong));
    // The accepted shader may still be in use by the modes, so they let go of it before it is
    // destroyed.
    modes.Shutdown();
    effects.DestroyShader(accumulator);
    effects.DestroyShader(wrong);
}

TEST_F(MgrDisplayModesTest, ShutdownLeavesNoInstanceWithADisplayMaterial)
{
    SceneInstance& instance = AddInstance(2);
    ASSERT_TRUE(InitModes());
    ASSERT_TRUE(modes.SetDisplayMode(IMgrDisplayModes::DisplayModeAOGooch, false));
    // Taken from the start's sample request, so that the release can be matched to this very
    // instance. `at` throws on an empty list instead of reading past its end.
    IIntegratorInstance* ao = integrators.requests.at(0).first;

    // The session is gone by the time the render manager shuts the modes down.
    render.session = false;
    // Init and the switch have already taken the lock, so the shutdown is judged by the difference
    // and not by a total of zero.
    const int acquisitions = render.acquisitions;
    modes.Shutdown();
    EXPECT_EQ(instance.Current(), (std::vector<IMaterial*>{nullptr, nullptr}));
    for (auto& own : instance.own)
        EXPECT_EQ(own->stops.back(), false);
    EXPECT_EQ(render.acquisitions, acquisitions) << "no session, no render lock";
    EXPECT_EQ(modes.GetDisplayMode(), IMgrDisplayModes::DisplayModeRealistic);
    for (int mode = 1; mode <= 4; ++mode)
        EXPECT_EQ(modes.GetDisplayMaterial(static_cast<Mode>(mode)), nullptr);
    // Exactly one release, of the instance the start acquired. The pointers are only compared.
    EXPECT_EQ(integrators.released, std::vector<IIntegratorInstance*>{ao});

    // The order is part of the expectation: the four mode shaders as listed, then the accumulator.
    EXPECT_EQ(displayEffects.destroyedShaders,
              (std::vector<std::string>{"SurfaceDisplayMode_AO", "SurfaceDisplayMode_AO_Gooch",
                                        "SurfaceDisplayMode_SimpleLighting", "SurfaceDisplayMode_FastIBL",
                                        "SurfaceAccumulator"}));
    EXPECT_TRUE(displayEffects.live.empty());

    // A second shutdown has nothing left to do.
    const size_t assignments = instance.assigned.size();
    // The records must not grow: no partition is assigned again and the integrator is not released
    // twice. The fixture depends on this, since its TearDown shuts the modes down once more.
    modes.Shutdown();
    EXPECT_EQ(instance.assigned.size(), assignments);
    EXPECT_EQ(integrators.released.size(), 1u);
}

TEST_F(MgrDisplayModesTest, FailedInitKeepsWhatItMade)
{
    SceneInstance& instance = AddInstance(1);
    displayEffects.refuseClass = "SurfaceDisplayMode_FastIBL";
    // Init is called directly because InitModes would turn the expected error lines into failures.
    EXPECT_FALSE(modes.Init(GetMgrConsole(), context, &displayEffects, &integrators, &scene));
    EXPECT_NE(modes.GetDisplayMaterial(IMgrDisplayModes::DisplayModeSimpleLighting), nullptr);
    EXPECT_EQ(modes.GetDisplayMaterial(IMgrDisplayModes::DisplayModeFastIBL), nullptr);
    // A mode without its material is refused rather than shown as the realistic picture.
    EXPECT_FALSE(modes.SetDisplayMode(IMgrDisplayModes::DisplayModeFastIBL, true));
    EXPECT_EQ(modes.GetDisplayMode(), IMgrDisplayModes::DisplayModeRealistic);
    // The refused switch left the instance untouched, so the mode's material is looked up before
    // the scene is visited.
    EXPECT_TRUE(instance.assigned.empty());
    // Although Init returned false, the modes whose materials were made can be used.
    EXPECT_TRUE(modes.SetDisplayMode(IMgrDisplayModes::DisplayModeAO, false));

    // A second Init makes only what is missing.
    displayEffects.refuseClass.clear();
    log.entries.clear();
    EXPECT_TRUE(InitModes());
    // Still one acquisition over both starts: the second one keeps the integrator of the first.
    EXPECT_EQ(integrators.acquired.size(), 1u);
    EXPECT_EQ(displayEffects.live.size(), 5u) << "four materials and the accumulator, no more";
    EXPECT_TRUE(modes.SetDisplayMode(IMgrDisplayModes::DisplayModeFastIBL, false));
}

TEST_F(MgrDisplayModesTest, WorksWithoutARenderManager)
{
    SceneInstance& instance = AddInstance(1);
    // A separate object that never gets a render manager. It is not shut down explicitly, so its
    // destructor has to give the effects back; `displayEffects` checks for that when it is
    // destroyed.
    MgrDisplayModes alone;
    ASSERT_TRUE(alone.Init(GetMgrConsole(), context, &displayEffects, &integrators, &scene));
    // A restart is asked for, yet with no render manager there is nothing to lock or restart. The
    // switch still covers the scene and succeeds.
    EXPECT_TRUE(alone.SetDisplayMode(IMgrDisplayModes::DisplayModeFastIBL, true));
    EXPECT_EQ(instance.Current(), std::vector<IMaterial*>{alone.GetDisplayMaterial(IMgrDisplayModes::DisplayModeFastIBL)});
    EXPECT_EQ(render.acquisitions, 0);
    EXPECT_TRUE(render.restarts.empty());
}

// The render manager with a real render lock.
class LockingRenderControl : public IMgrRenderControl
{
public:
    bool HasRenderSession() const override { return true; }
    // Ignores the timeout and blocks until the lock is free, so a caller really waits for the pass
    // that holds it.
    bool AcquireRenderLock(unsigned long) override
    {
        lock.lock();
        return true;
    }
    void ReleaseRenderLock() override { lock.unlock(); }
    void RequireRestart(bool) override {}

    // Recursive, so a thread that already holds it may acquire it again. Each acquisition needs
    // its own release before another thread can get in.
    std::recursive_mutex lock;
};

// Counts the passes of a stand-in render thread. Relaxed throughout: waiting for a pass must not
// itself order that pass before what the waiting thread does next, or the thread sanitizer would
// not see an unguarded write meet the pass's reads.
class PassCounter
{
public:
    void Count() { _passes.fetch_add(1, std::memory_order_relaxed); }
    // Returns once the count differs from the value read on entry: entered at 7, it returns at 8
    // or later. It would spin for ever if no more passes came, so it may be called only while the
    // render thread is running.
    void WaitForNext()
    {
        const int seen = _passes.load(std::memory_order_relaxed);
        while (_passes.load(std::memory_order_relaxed) == seen)
            std::this_thread::yield();
    }

private:
    std::atomic<int> _passes{0};
};

// The display's context menu (the window's thread) and a host's settings (a thread of its own)
// change the display shaders' inputs and the AO integrator's request while the render thread reads
// them in its effects update before each pass, under the render lock. Under the thread sanitizer
// any write that meets a pass's reads without that lock is a reported race.
TEST_F(MgrDisplayModesTest, InputsChangeOnlyBetweenPasses)
{
    LockingRenderControl locking;
    // The lock has to be in place before the start, so that Init and everything after it use the
    // one the render thread takes.
    modes.SetMgrRender(&locking);
    AddInstance(1);
    ASSERT_TRUE(InitModes());

    const Mode shown[] = {Mode::DisplayModeAO, Mode::DisplayModeAOGooch, Mode::DisplayModeSimpleLighting,
                          Mode::DisplayModeFastIBL};
    std::atomic<bool> stop{false};
    PassCounter passes;
    // Plain variables: the render thread writes them, and the test reads them only after join,
    // which orders those writes before the reads.
    int lastRays = 0;
    float lastShadow = 0.0f;
    // Each round takes the lock, reads the inputs, releases the lock and only then counts the
    // pass. The inner block ends before the yield, which gives a waiting writer the chance to get
    // the lock between passes.
    std::thread renderThread([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            {
                std::lock_guard<std::recursive_mutex> hold(locking.lock);
                // What the effects update uploads: the inputs every display shader has.
                for (Mode mode : shown) {
                    // Used without a null check: the start succeeded, so every mode in `shown` has
                    // its shader, and the modes are shut down only after this thread has been
                    // joined.
                    Effects::IShader* shader = modes.GetDisplayShader(mode);
                    float radius = 0.0f;
                    bool limit = false;
                    shader->GetParameter("m_fRadius")->Get(radius);
                    shader->GetParameter("m_bLimitRadius")->Get(limit);
                }
                modes.GetDisplayShader(Mode::DisplayModeAO)->GetParameter("m_iMaxAORays")->Get(lastRays);
                modes.GetDisplayShader(Mode::DisplayModeSimpleLighting)
                    ->GetParameter("m_fShadowIntens")
                    ->Get(lastShadow);
                (void)integrators.requests.size();
            }
            passes.Count();
            std::this_thread::yield();
        }
    });

    // Waits until the render thread is making passes, so the changes below happen while it runs
    // and not before it has started.
    passes.WaitForNext();
    modes.SetAOMaxRays(8);
    modes.NotifyShadersChanged(false);
    passes.WaitForNext();
    // A host's thread stores a setting; the window's thread writes it with a mode switch.
    std::atomic<bool> stored{false};
    std::thread host([&] {
        modes.SetSLShadowIntens(0.3f);
        // The relaxed flag tells the waiting thread that the call is done but does not order the
        // two threads' memory. Any ordering between the stored setting and the switch that reads
        // it has to come from the modes themselves.
        stored.store(true, std::memory_order_relaxed);
    });
    // Without this wait the switch could run before the setting is stored, and 0.3 would never
    // reach the shader.
    while (!stored.load(std::memory_order_relaxed))
        std::this_thread::yield();
    EXPECT_TRUE(modes.SetDisplayMode(Mode::DisplayModeSimpleLighting, false));
    passes.WaitForNext();
    modes.SetAOMaxRays(2);
    EXPECT_TRUE(modes.SetDisplayMode(Mode::DisplayModeAO, false));
    passes.WaitForNext();
    // Set only after the last WaitForNext, which needs a running render thread to return.
    stop.store(true, std::memory_order_relaxed);
    renderThread.join();
    host.join();

    EXPECT_EQ(lastRays, 2) << "the last pass saw the last write";
    EXPECT_EQ(lastShadow, 0.3f);
    // Three requests: 4 from the start, 8 from NotifyShadersChanged and 2 from the last switch.
    // The switch to simple lighting found the count still at 8 and asked for nothing.
    ASSERT_EQ(integrators.requests.size(), 3u);
    EXPECT_EQ(integrators.requests.back().second, 2);
    EXPECT_EQ(modes.GetDisplayMode(), Mode::DisplayModeAO);
    modes.Shutdown();
    // `locking` is a local and ends with this test, while TearDown shuts the modes down again
    // afterwards. They are pointed back at the fixture's render control so that they keep no
    // dangling pointer.
    modes.SetMgrRender(&render);
}

// A user of the render manager starts the display modes while the session renders: the render
// thread reads the integrator manager's requests in its effects update before each pass. Under the
// thread sanitizer a start that met a pass's reads without the render lock is a reported race.
TEST_F(MgrDisplayModesTest, StartWaitsForThePassUnderWay)
{
    LockingRenderControl locking;
    modes.SetMgrRender(&locking);
    AddInstance(1);

    std::atomic<bool> stop{false};
    PassCounter passes;
    size_t seenRequests = 0;
    std::thread renderThread([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            {
                std::lock_guard<std::recursive_mutex> hold(locking.lock);
                // Both lists only grow, and a shutdown records its release elsewhere. The sum
                // therefore goes from 0 to 2 (one request and one acquired integrator) and stays
                // there after the modes have shut down.
                seenRequests = integrators.requests.size() + integrators.acquired.size();
            }
            passes.Count();
            std::this_thread::yield();
        }
    });

    passes.WaitForNext();
    // The result is kept and checked after the join. An ASSERT here would return from the test
    // with the thread still joinable, and destroying a joinable std::thread ends the process.
    const bool started = InitModes();
    passes.WaitForNext();
    // The shutdown, too, runs against live passes, so its writes are checked for the lock like
    // those of the start.
    modes.Shutdown();
    passes.WaitForNext();
    stop.store(true, std::memory_order_relaxed);
    renderThread.join();

    EXPECT_TRUE(started);
    EXPECT_EQ(seenRequests, 2u) << "the last pass saw the start's request and integrator";
    modes.SetMgrRender(&render);
}

// A change manager with nothing to update.
class TestChangeManager : public MgrChangeBase
{
public:
    bool Update() override { return true; }
    // Touch and Other exist to give two delegates on the same object that differ in their method,
    // so that the manager has to tell them apart by more than the object.
    bool Touch() { return true; }
    bool Other() { return false; }
    size_t Delegates() const { return _updates.size(); }
    // The depth falls again with each release, while the count below only rises. Together they
    // show how often the lock was taken and that it was given back.
    int Depth() const { return _lockDepth; }
    int Count() const { return _lockCount; }
};

TEST(MgrChangeBaseTest, DelegatesAreKeptOnce)
{
    TestChangeManager manager;
    fastdelegate::FastDelegate0<bool> touch(&manager, &TestChangeManager::Touch);
    fastdelegate::FastDelegate0<bool> other(&manager, &TestChangeManager::Other);
    EXPECT_TRUE(manager.RemoveDelegateUpdate(touch)) << "removing one never added still succeeds";
    EXPECT_TRUE(manager.AddDelegateUpdate(touch));
    // Adding the same delegate again reports success but leaves a single entry.
    EXPECT_TRUE(manager.AddDelegateUpdate(touch));
    EXPECT_EQ(manager.Delegates(), 1u);
    EXPECT_TRUE(manager.AddDelegateUpdate(other));
    EXPECT_EQ(manager.Delegates(), 2u);
    EXPECT_TRUE(manager.RemoveDelegateUpdate(touch));
    EXPECT_EQ(manager.Delegates(), 1u);
    EXPECT_EQ(manager.Depth(), 0);
    // Each of the five calls took the lock once, including those that changed nothing: the removal
    // of an absent delegate, two additions of `touch`, one of `other` and the final removal.
    EXPECT_EQ(manager.Count(), 5);
}

TEST(MgrChangeBaseTest, LocksNestAndTheRenderLockNeedsARenderManager)
{
    TestChangeManager manager;
    EXPECT_TRUE(manager.AcquireUpdateQueueLock(0));
    EXPECT_TRUE(manager.AcquireUpdateQueueLock(10)); // re-entrant on one thread
    EXPECT_EQ(manager.Depth(), 2);
    manager.ReleaseUpdateQueueLock();
    manager.ReleaseUpdateQueueLock();
    EXPECT_EQ(manager.Depth(), 0);
    EXPECT_EQ(manager.Count(), 2);

    // Before Init there is no render manager, so acquiring fails instead of pretending to hold a
    // lock. The release that follows must cope with the same state.
    EXPECT_FALSE(manager.AcquireRenderLock(100));
    manager.ReleaseRenderLock();
    Corvane::Testing::RecordingConsole console;
    FakeRenderControl render;
    // A null first argument is accepted; the render lock needs only the render manager.
    EXPECT_TRUE(manager.Init(nullptr, &render));
    EXPECT_TRUE(manager.AcquireRenderLock(100));
    // The timeout reaches the render manager unchanged.
    EXPECT_EQ(render.lastWait, 100ul);
    EXPECT_EQ(render.depth, 1);
    manager.ReleaseRenderLock();
    EXPECT_EQ(render.depth, 0);
}

}
}

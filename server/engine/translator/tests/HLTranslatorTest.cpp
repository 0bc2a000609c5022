/*
 * Runs a render-session translator against a fake server, SDK, world host and statistics worker,
 * and checks what reaches each of them. The fixture wires the fakes together, and the tests stand
 * in for the render loop by sending notifications by hand after Init and BeginRenderSession. Scene
 * changes posted to the fake server wait in its event queue until a pre-render-pass notification,
 * or a direct ProcessEvents call, hands them to the world. Results are read back from what the
 * fakes recorded: the SDK's step log, the camera, posted statistics and collected messages. A few
 * tests work without the fixture's session, on the mesh adapter alone or with a server of their
 * own.
 */
#include "server/engine/translator/HLHostWorldAdapter.h"
#include "server/engine/translator/HLTranslator.h"
#include "server/engine/translator/tests/TranslatorFakes.h"

#include "beamkit_wrapper/tests/WrapperFixture.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/ToneMapCascaded.h"
#include "server/engine/RenderProgress.h"
#include "server/engine/events/Events.h"
#include "server/engine/world/HLPrimitiveInstance.h"
#include "server/engine/world/HLWorld.h"
#include "server/engine/world/tests/WorldFakes.h"
#include "server/shared/Packet.h"
#include "server/stats/SceneChangeStats.h"

#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace TranslatorTesting;
using Corvane::Render::IToneMap;
using Corvane::Render::ParamBlock;

// Holds the fakes and the translator that points at them. The translator gets raw pointers to the
// SDK and the worker, and callbacks that capture the fixture, so it must go before any of them. It
// is declared last for that reason, since members are destroyed in reverse order.
class HLTranslatorTest : public Corvane::Testing::WrapperTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first because the host is built on its context. After that each
        // object takes a pointer to the one before it: host, then SDK, then translator.
        WrapperTest::SetUp();
        host = std::make_unique<WorldTesting::FakeWorldHost>(context, &console);
        sdk = std::make_unique<FakeSdk>(host.get());
        translator = Make();
    }
    void TearDown() override
    {
        // The translator goes while the base fixture's context and the fakes are still there, so
        // whatever it does on destruction still finds them.
        translator.reset();
        WrapperTest::TearDown();
    }

    // Builds a fresh translator on the current fakes. In "translator = Make()" the new one is
    // constructed before the old one is destroyed, so for that moment two translators share the
    // same SDK and worker. Neither Init nor a session is started here.
    std::unique_ptr<HLTranslator> Make()
    {
        HLTranslator::Parts parts;
        parts.sdk = sdk.get();
        parts.statsWorker = &worker;
        // The callback reads the member when it is called, not when the translator is built, so a
        // test sets the environment value before the threshold is asked for.
        parts.denoiseThreshold = [this]() { return environment; };
        parts.error = [this](const std::string& text) { errors.push_back(text); };
        parts.warning = [this](const std::string& text) { warnings.push_back(text); };
        parts.debug = [this](const std::string& text) { debug.push_back(text); };
        return std::make_unique<HLTranslator>(parts);
    }

    // Init and the session in one step; a failed Init returns false without trying the session. It
    // may be called again on the same translator after EndRenderSession, and then Init runs a
    // second time too. The default parameters give a 640 by 480 picture and a tone operator that
    // raises no warning.
    bool Begin(RenderSessionParams params = {})
    {
        return translator->Init(&server, 0, nullptr) && translator->BeginRenderSession(params);
    }

    // Lists the tone maps in the order the chain holds them. Without a chain the loop ends at once
    // and the list is empty, so a comparison fails cleanly instead of reading through a null
    // pointer.
    std::vector<std::string> ChainNames() const
    {
        std::vector<std::string> names;
        auto* chain = translator->GetChain().GetChain();
        for (int i = 0; chain && i < chain->GetNumToneMaps(); ++i)
            names.push_back(chain->GetToneMap(i)->GetName());
        return names;
    }

    // Plays the renderer's part by sending one notification. The progress record lives on this
    // stack frame, so its pointer is good only during the call. A flag of 1 marks a pass that
    // starts the picture again, and negative pass numbers are the fractional passes before the
    // first full one.
    void Notify(int code, int flag = 0, int pass = 0, double totalMs = 0.0)
    {
        RenderProgress progress;
        progress.flag = flag;
        progress.pass = pass;
        progress.totalMs = totalMs;
        translator->OnRenderNotify(code, &progress);
    }

    // Compares whole messages, so the expected text must include the trailing newline.
    bool HasError(const std::string& text) const
    {
        for (const std::string& e : errors)
            if (e == text)
                return true;
        return false;
    }

    FakeServer server;
    FakeWorker worker;
    std::unique_ptr<WorldTesting::FakeWorldHost> host;
    std::unique_ptr<FakeSdk> sdk;
    // Stands for the environment's denoise threshold; null means the variable is not set, which
    // differs from a set value of "0".
    const char* environment = nullptr;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> debug;
    std::unique_ptr<HLTranslator> translator;
};

// Both search paths must be registered before the libraries are asked for by bare file name. The
// log is compared as a whole, so an extra, missing or reordered step fails the test.
TEST_F(HLTranslatorTest, InitLoadsTheHostLibrariesInOrderFromTheSdkFolders)
{
    ASSERT_TRUE(translator->Init(&server, 0, nullptr));
    const std::string effects = server.paths.GetEffectsFolder();
    const std::string resources = server.paths.GetResourcesFolder();
    // Adds a slash only where one is missing and leaves an empty folder empty, so the expectation
    // holds whichever way the fake server spells its folders.
    const auto slash = [](std::string f) { return f.empty() || f.back() == '/' ? f : f + "/"; };
    EXPECT_EQ(sdk->log, (std::vector<std::string>{"path 1 " + slash(effects) + "Hexloft/",
                                                   "path 3 " + slash(resources) + "Materials/",
                                                   "effects Hexloft_Surfaces.kfx", "effects Hexloft_Textures.kfx",
                                                   "effects Hexloft_Environs.kfx", "materials HexloftMaterialLib.bin"}));
    EXPECT_NE(translator->GetSceneChangeStats(), nullptr);
}

TEST_F(HLTranslatorTest, InitFailuresStopAtTheFirstAndSayWhy)
{
    struct Case
    {
        // Null when no effect library is missing and the failure lies in the material library
        // instead.
        const char* missingLibrary;
        bool materialsFound;
        bool materialsParse;
        std::vector<std::string> expectedErrors;
        const char* lastStep;
    };
    // In the first row the Surfaces library loads, Textures is missing, and neither Environs nor
    // the materials are asked for. That failure and the parse failure each give two messages, the
    // specific one first and then the general one, while a material library that is not found
    // gives one.
    const Case cases[] = {
        {"Hexloft_Textures.kfx", true, true, {"Could not find Hexloft_Textures.kfx\n", "Could not load Hexloft Effects\n"},
         "effects Hexloft_Textures.kfx"},
        {nullptr, false, true, {"Could not load material library asset\n"}, "materials HexloftMaterialLib.bin"},
        {nullptr, true, false,
         {"Couldn't parse materials library /sdk/Resources/Materials/HexloftMaterialLib.bin\n",
          "Library file parse failed\n"},
         "materials HexloftMaterialLib.bin"},
    };
    for (const Case& c : cases) {
        // The old translator is dropped before its SDK is replaced, since it holds a raw pointer
        // to it. The new SDK also starts with an empty log, so the last step belongs to this case.
        translator.reset();
        sdk = std::make_unique<FakeSdk>(host.get());
        if (c.missingLibrary)
            sdk->missing.insert(c.missingLibrary);
        sdk->materialsFound = c.materialsFound;
        sdk->materialsParse = c.materialsParse;
        errors.clear();
        translator = Make();
        EXPECT_FALSE(translator->Init(&server, 0, nullptr));
        EXPECT_EQ(errors, c.expectedErrors);
        EXPECT_EQ(sdk->log.back(), c.lastStep) << "nothing is tried after the first failure";
    }
}

TEST_F(HLTranslatorTest, ASessionOpensWithTheChainThenAutoFocusWorldAttachmentsAndSettings)
{
    RenderSessionParams params;
    params.width = 320;
    params.height = 200;
    ASSERT_TRUE(Begin(params));
    EXPECT_EQ(server.opened, (std::vector<std::pair<int, int>>{{320, 200}}));
    EXPECT_EQ(server.toneMap, translator->GetToneMap());
    // Init's six steps come earlier in the same log, so only the last three entries are the
    // session's. They also make sure there are at least three entries to step back over.
    const std::vector<std::string> tail(sdk->log.end() - 3, sdk->log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"auto focus", "attachments", "settings 320x200 ImageFilterMitNet"}));
    EXPECT_NE(translator->GetWorld(), nullptr);
    EXPECT_FALSE(server.handlers.empty());
    ParamBlock* filter = translator->GetChain().GetPixelFilter()->Parameters();
    EXPECT_FLOAT_EQ(filter->GetValue<float>("blur"), 0.5f);
    EXPECT_FLOAT_EQ(filter->GetValue<float>("ringing"), 0.0f);

    // Ending the session shuts the renderer down as its last SDK step and takes the world and the
    // tone map away; pointers fetched from the translator earlier must not be used after this.
    translator->EndRenderSession();
    EXPECT_EQ(sdk->log.back(), "shutdown renderer");
    EXPECT_EQ(translator->GetWorld(), nullptr);
    EXPECT_EQ(translator->GetToneMap(), nullptr);
}

TEST_F(HLTranslatorTest, TheChainHoldsTheDenoiserOnlyWhenTheThresholdIsAboveZero)
{
    struct Case
    {
        float session;
        const char* environment;
        std::vector<std::string> chain;
    };
    const std::vector<std::string> two = {"ToneMapFilmic", "ToneMapVarianceTest"};
    const std::vector<std::string> three = {"ToneMapSpike", "ToneMapFilmic", "ToneMapVarianceTest"};
    // A set environment value wins over the session's, even when it switches the denoiser off:
    // 0.25 with "0" gives two maps, and 0.0 with "0.5" gives three. Text that is no number counts
    // as not above zero rather than falling back to the session, so 0.25 with "abc" also gives
    // two.
    const Case cases[] = {
        {0.0f, nullptr, two},   {0.0f, "0.5", three}, {0.25f, nullptr, three},
        {0.25f, "0", two},      {0.25f, "abc", two},  {0.0f, "-1", two},
    };
    for (const Case& c : cases) {
        environment = c.environment;
        translator = Make();
        RenderSessionParams params;
        params.denoiseThreshold = c.session;
        ASSERT_TRUE(Begin(params));
        EXPECT_EQ(ChainNames(), c.chain) << c.session << " " << (c.environment ? c.environment : "(unset)");
        auto* chain = translator->GetChain().GetChain();
        for (int i = 0; i < chain->GetNumToneMaps(); ++i)
            EXPECT_TRUE(chain->GetToneMapEnabled(chain->GetToneMap(i)));
    }
    // The translator of the last case is still in session here, so these are the values the
    // variance map was given when that chain was built.
    ParamBlock* variance = translator->GetChain().Find("ToneMapVarianceTest")->Parameters();
    EXPECT_FLOAT_EQ(variance->GetValue<float>("var_target_Q1"), 0.003f);
    EXPECT_FLOAT_EQ(variance->GetValue<float>("norm_offset"), 1e-5f);
}

// A host that never chose a tone operator sends an empty name: the session renders with the
// server's default preset and says so once, as for a name that is no preset.
TEST_F(HLTranslatorTest, AnEmptyOrUnknownToneOperatorRendersWithTheDefaultPresetAndOneWarning)
{
    // The third row shows that preset names are matched by case: the lower-case spelling of the
    // default is treated as unknown, although the preset used in the end is the same.
    const std::pair<const char*, const char*> cases[] = {
        {"", "No tone operator was given; \"DSLR_RGB\" is used\n"},
        {"NoSuchPreset", "Tone operator \"NoSuchPreset\" is none of the presets; \"DSLR_RGB\" is used\n"},
        {"dslr_rgb", "Tone operator \"dslr_rgb\" is none of the presets; \"DSLR_RGB\" is used\n"},
    };
    for (const auto& [name, warning] : cases) {
        SCOPED_TRACE(name);
        translator = Make();
        warnings.clear();
        errors.clear();
        RenderSessionParams params;
        params.toneOperator = name;
        ASSERT_TRUE(Begin(params));
        // Compares the whole list, so a second warning for the same name would fail as well. The
        // fallback is no error: the session opens and the error list stays empty.
        EXPECT_EQ(warnings, std::vector<std::string>{warning});
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(ChainNames(), (std::vector<std::string>{"ToneMapFilmic", "ToneMapVarianceTest"}));
        ParamBlock* preset = translator->GetChain().GetPreset()->Parameters();
        EXPECT_FLOAT_EQ(preset->GetValue<float>("ColorSpace"), 3.0f) << "the RGB preset";
        EXPECT_FLOAT_EQ(preset->GetValue<float>("WhitePoint"), 50.0f) << "the DSLR family";
    }
    // The default itself needs no word.
    translator = Make();
    // Drops the warning left by the last case, so that what is checked comes from this session
    // alone.
    warnings.clear();
    ASSERT_TRUE(Begin());
    EXPECT_TRUE(warnings.empty());
}

TEST_F(HLTranslatorTest, APresetSwapKeepsTheChainsOrder)
{
    // With the denoiser on, the preset sits in the middle of three maps. A swap that removed the
    // old preset and appended the new one would put it after the variance map, which a chain of
    // two would show less fully.
    environment = "0.5";
    translator = Make();
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(translator->SetToneMapPreset("Reinhard"));
    EXPECT_EQ(ChainNames(), (std::vector<std::string>{"ToneMapSpike", "ToneMapReinhardSimple", "ToneMapVarianceTest"}));
    EXPECT_EQ(translator->GetChain().GetPreset()->GetName(), "ToneMapReinhardSimple");
    // An unknown name is refused here, unlike at the start of a session, where the default takes
    // its place. The chain already has a working preset to stay with.
    EXPECT_FALSE(translator->SetToneMapPreset("NoSuchPreset"));
    EXPECT_TRUE(HasError("Failed to create tone map for preset NoSuchPreset\n"));
    EXPECT_EQ(ChainNames()[1], "ToneMapReinhardSimple") << "a failed swap keeps the chain";
}

// A preset installed between frames (the render finished, the user picks a look) maps the whole
// picture at once, at the picture's present size, without waiting for another pass.
TEST_F(HLTranslatorTest, APresetInstalledBetweenFramesMapsTheWholePictureAtOnce)
{
    // With 0 the fake renderer reports no frame size and the session's 64 by 48 counts. With 48 it
    // reports 48 by 36 (48 * 3 / 4), a picture that changed size after the session opened.
    for (const int frameWidth : {0, 48}) {
        SCOPED_TRACE(frameWidth);
        sdk->frameWidth = frameWidth;
        sdk->frameHeight = frameWidth * 3 / 4;
        translator = Make();
        RenderSessionParams params;
        params.width = 64;
        params.height = 48;
        ASSERT_TRUE(Begin(params));
        // The size the picture has now: the session's unless it changed since.
        const int width = frameWidth > 0 ? frameWidth : 64;
        const int height = frameWidth > 0 ? sdk->frameHeight : 48;
        Corvane::Render::IToneMap* chain = translator->GetToneMap();
        // Brings the chain to the changed size, as its buffers and pixel count still follow the
        // session's 64 by 48 until then.
        if (frameWidth > 0)
            chain->InitSession(width, height);
        // The pattern's largest values are 0.6, 0.8 and 0.6, all inside [0, 1], so an identity
        // mapping can return them unclipped. The differing periods 7, 5 and 3 keep neighbouring
        // pixels apart, so a misplaced row or a part left unmapped shows up.
        std::vector<Corvane::Color4fSSE> picture(size_t(width) * size_t(height));
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = Corvane::Color4fSSE(float(i % 7) * 0.1f, float(i % 5) * 0.2f, float(i % 3) * 0.3f, 1.0f);
        std::vector<Corvane::Color4fSSE> mapped(picture.size());
        // The last pass of a frame, mapped for the window.
        chain->InitPass(9, 5.0, 5.0);
        chain->MapColors(picture.data(), mapped.data());

        // Nothing calls InitSession or InitPass between the swap and the next mapping. The swap
        // itself must therefore prepare the new preset with the present size and pass; a preset
        // prepared for the wrong size would leave some pixels different.
        ASSERT_TRUE(translator->SetToneMapPreset("Linear"));
        chain->MapColors(picture.data(), mapped.data());
        // "Linear" maps [0, 1] onto itself: every pixel comes out as it went in.
        size_t same = 0;
        for (size_t i = 0; i < picture.size(); ++i)
            same += mapped[i].r == picture[i].r && mapped[i].g == picture[i].g && mapped[i].b == picture[i].b;
        EXPECT_EQ(same, picture.size());
        translator->EndRenderSession();
    }
}

// The last member of a chain under test: passes the picture on, and holds its mapping until let go,
// as a 4K picture holds the chain for hundreds of milliseconds.
class HeldCopy : public IToneMap
{
public:
    // Does nothing because the test keeps this object on its stack; deleting it from the chain's
    // side would free memory that was never on the heap.
    void DeleteThis() override {}
    std::string GetName() const override { return "HeldCopy"; }
    // Sets how many pixels MapColors copies. It has to run before the first mapping, since the
    // count starts at 0 and nothing would be copied.
    void InitSession(int w, int h) override { pixels = size_t(w) * size_t(h); }
    void InitPass(int, double, double) override {}
    void Shutdown() override {}
    ParamBlock* Parameters() override { return nullptr; }
    // Raises the mapping flag before it waits, so another thread can tell that the chain has
    // reached this member. It then spins until letGo is set and copies the input unchanged. Once
    // letGo is set it stays set, so later pictures pass without a stop.
    void MapColors(Corvane::Color4fSSE* in, Corvane::Color4fSSE* out) override
    {
        mapping = true;
        while (!letGo.load())
            std::this_thread::yield();
        std::copy(in, in + pixels, out);
        mapping = false;
    }
    size_t pixels = 0;
    // Both flags are atomic because the render thread and the test thread read and write them at
    // the same time; they are the only signals between the two.
    std::atomic<bool> mapping{false};
    std::atomic<bool> letGo{false};
};

// The window's preset choice while the render thread maps a picture through the chain: it returns
// without waiting for that picture, which ends with the old preset; the next one is mapped with the
// new preset, and the old one is given back.
TEST_F(HLTranslatorTest, APresetChosenWhileAPictureIsMappedDoesNotWaitForIt)
{
    sdk->frameWidth = 8;
    sdk->frameHeight = 6;
    RenderSessionParams params;
    params.width = 8;
    params.height = 6;
    ASSERT_TRUE(Begin(params));
    Corvane::Render::ToneMapCascaded* chain = translator->GetChain().GetChain();
    HeldCopy held;
    // Given the size by hand so that the copy covers all 48 pixels of the 8 by 6 picture.
    held.InitSession(8, 6);
    ASSERT_TRUE(chain->AddToneMap(&held));
    chain->InitPass(3, 5.0, 5.0);
    std::vector<Corvane::Color4fSSE> picture(48);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = Corvane::Color4fSSE(float(i % 7) * 0.1f, float(i % 5) * 0.2f, float(i % 3) * 0.3f, 1.0f);
    // Tells which preset mapped a picture: "Linear" returns these pixels exactly as they went in,
    // and the default preset does not. Alpha is left out of the comparison.
    const auto sameAsPicture = [&](const std::vector<Corvane::Color4fSSE>& mapped) {
        size_t same = 0;
        for (size_t i = 0; i < picture.size(); ++i)
            same += mapped[i].r == picture[i].r && mapped[i].g == picture[i].g && mapped[i].b == picture[i].b;
        return same == picture.size();
    };
    std::vector<Corvane::Color4fSSE> underWay(picture.size());
    std::thread render([&] { chain->MapColors(picture.data(), underWay.data()); });
    // Waits until the chain is held in its last member. By then the old preset has already mapped
    // this picture, so the choice below certainly falls in the middle of a mapping.
    while (!held.mapping.load())
        std::this_thread::yield();

    std::atomic<bool> chosen{false};
    // The choice runs on a thread of its own so that, if it blocked, the test would time out and
    // report it rather than hang here.
    std::thread window([&] {
        EXPECT_TRUE(translator->SetToneMapPreset("Linear"));
        chosen = true;
    });
    // The picture is still held at this point, so the choice can only finish if it does not wait
    // for it. The check is one that lets the test go on after a failure: the lines below must
    // still release and join both threads, because destroying a joinable std::thread ends the
    // program.
    EXPECT_TRUE(Corvane::Testing::WaitUntil([&] { return chosen.load(); }, std::chrono::seconds(60)))
        << "the preset choice waited for the picture being mapped";
    // Must come before the joins, since the render thread spins until it is set.
    held.letGo = true;
    window.join();
    render.join();
    EXPECT_FALSE(sameAsPicture(underWay)) << "the picture under way ends with the old preset";
    // "Linear" is carried out by ToneMapExposure. The chosen preset is in place as soon as the
    // held picture is done, before another one is mapped.
    EXPECT_EQ(translator->GetChain().GetPreset()->GetName(), "ToneMapExposure");

    std::vector<Corvane::Color4fSSE> next(picture.size());
    chain->MapColors(picture.data(), next.data());
    EXPECT_TRUE(sameAsPicture(next)) << "the next picture is mapped with the new preset";
    EXPECT_EQ(ChainNames()[0], "ToneMapExposure");
    // The held map is a local of this test, while the chain lives on until TearDown; left in, the
    // chain would point at a destroyed object.
    EXPECT_TRUE(chain->RemoveToneMap(&held));
}

TEST_F(HLTranslatorTest, TheExposureRegionIsClampedAndFlipped)
{
    RenderSessionParams params;
    params.toneOperator = "Reinhard";
    ASSERT_TRUE(Begin(params));
    // Each coordinate is limited to [0, 1] and y is stored as 1 - y. Here 1.5 becomes 1 and is
    // stored as 0; below, -3 becomes 0 for x, and 0.25 is stored as 0.75 for y.
    ASSERT_TRUE(translator->ApplyExposureRegion(0.25f, 1.5f));
    ParamBlock* block = translator->GetChain().GetPreset()->Parameters();
    EXPECT_FLOAT_EQ(block->GetValue<float>("AERegionCenterX"), 0.25f);
    EXPECT_FLOAT_EQ(block->GetValue<float>("AERegionCenterY"), 0.0f);
    ASSERT_TRUE(translator->ApplyExposureRegion(-3.0f, 0.25f));
    EXPECT_FLOAT_EQ(block->GetValue<float>("AERegionCenterX"), 0.0f);
    EXPECT_FLOAT_EQ(block->GetValue<float>("AERegionCenterY"), 0.75f);
}

// The exposure window shows the values the region now has, in a frame or between frames; only
// between frames is the picture asked for again.
TEST_F(HLTranslatorTest, AMovedExposureRegionIsAnnouncedToTheWindow)
{
    CountingAppUI appUI;
    // The server keeps a plain pointer to this local, which is why it is cleared at the end: the
    // server and the translator outlive the test body.
    server.appUI = &appUI;
    RenderSessionParams params;
    params.toneOperator = "Reinhard";
    ASSERT_TRUE(Begin(params));
    // While a frame is in progress the window hears of the new values but gets no notification
    // that would ask for the picture; the frame's own passes go on.
    server.frameInProgress = true;
    ASSERT_TRUE(translator->ApplyExposureRegion(0.25f, 0.5f));
    EXPECT_EQ(appUI.paramsChanged, 1);
    EXPECT_TRUE(appUI.notified.empty());
    server.frameInProgress = false;
    ASSERT_TRUE(translator->ApplyExposureRegion(0.75f, 0.5f));
    EXPECT_EQ(appUI.paramsChanged, 2);
    // Exactly one notification, for the second move, although the parameters were announced twice.
    EXPECT_EQ(appUI.notified, std::vector<int>{RenderProgress::kPostRenderPass});
    server.appUI = nullptr;
}

TEST_F(HLTranslatorTest, TheHandlersReachTheWorldBeforeAPass)
{
    ASSERT_TRUE(Begin());
    // One triangle: mesh id 1, three positions, three normals, three UV entries and one partition.
    // The arrays belong to the mesh record, and the event it is posted in takes them along, so
    // nothing is freed here.
    HostMesh mesh = EventPrimitiveMesh::Allocate(1, 3, 3, 3, 1);
    const float corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        mesh.positions[i] = {corners[i][0], corners[i][1], corners[i][2]};
        mesh.normals[i] = {0, 0, 1};
        mesh.frontUVs[i] = mesh.backUVs[i] = {0, 0, 1};
    }
    mesh.partitions[0].flags = 3;
    mesh.partitions[0].indexCount = 3;
    mesh.partitions[0].indices = new int32_t[3]{0, 1, 2};
    ASSERT_TRUE(server.events.PostEvent(new EventNewPrimitiveMesh(mesh)));
    HostInstance instance;
    instance.instanceId = 10;
    instance.meshId = 1;
    instance.flags = HostInstance::kVisible | HostInstance::kCastsShadows;
    // The matrix keeps its translation in the fourth row, and m[3][0] is element 3 * 4 + 0 = 12
    // when counted flat.
    instance.transform.m[3][0] = 1.0f;
    instance.transform.m[3][1] = 2.0f;
    instance.transform.m[3][2] = 3.0f;
    ASSERT_TRUE(server.events.PostEvent(new EventNewPrimitiveInstance(instance)));
    EXPECT_EQ(translator->GetHLWorld()->FindInstance(10), nullptr) << "nothing happens before the pass";
    // This notification applies both queued events, first the mesh and then the instance that
    // refers to it by id. They lead to a single restart, not one each.
    Notify(RenderProgress::kPreRenderPass, 1, -1);
    ASSERT_NE(translator->GetHLWorld()->FindMesh(1), nullptr);
    HLPrimitiveInstance* placed = translator->GetHLWorld()->FindInstance(10);
    ASSERT_NE(placed, nullptr);
    bool valid = false;
    // The triangle lies at z = 0, so its lowest point after placement is the translation's z, 3.
    // Reading the translation from the fourth column instead would leave it at 0.
    EXPECT_FLOAT_EQ(placed->GetLowestZ(valid), 3.0f) << "the translation is in elements 12-14";
    EXPECT_EQ(sdk->restarts, 1);

    // A sync begin empties the world for the host's full re-send.
    translator->OnSyncBegin();
    EXPECT_EQ(translator->GetHLWorld()->FindInstance(10), nullptr);
}

// The world takes the event's arrays where they lie: the mesh keeps no copy and the event is left
// with nothing to free twice (ASan sees either fault).
TEST(HLHostWorldAdapter, TakesTheMeshArraysOverWithoutCopying)
{
    HostMesh mesh = EventPrimitiveMesh::Allocate(4, 3, 3, 3, 2);
    for (int i = 0; i < 3; ++i) {
        mesh.positions[i] = {float(i), 1, 2};
        mesh.normals[i] = {0, 0, 1};
        mesh.frontUVs[i] = {0.5f, float(i), 1};
        mesh.backUVs[i] = {0.25f, 0, 1};
    }
    mesh.partitions[0].flags = 3;
    mesh.partitions[0].frontMaterialId = 7;
    mesh.partitions[0].indexCount = 3;
    mesh.partitions[0].indices = new int32_t[3]{0, 1, 2};
    mesh.partitions[1].backMaterialId = 8; // no faces
    // The addresses are noted before the arrays are taken, because the mesh's own pointers are
    // null afterwards. Finding the same addresses in the result is what proves that nothing was
    // copied.
    const void* positions = mesh.positions;
    const void* backUVs = mesh.backUVs;
    const void* indices = mesh.partitions[0].indices;

    const HLMeshArrays arrays = HLHostWorldAdapter::TakeMeshArrays(mesh);
    EXPECT_EQ(arrays.positions.data(), positions);
    EXPECT_EQ(arrays.backUVQ.data(), backUVs);
    EXPECT_EQ(arrays.partitions[0].indices.data(), indices);
    // The arrays are read as flat floats, three per vertex: vertex i was written as (i, 1, 2), so
    // the nine values run 0, 1, 2, then 1, 1, 2, then 2, 1, 2.
    EXPECT_EQ(arrays.positions, (std::vector<float>{0, 1, 2, 1, 1, 2, 2, 1, 2}));
    EXPECT_EQ(arrays.frontUVQ, (std::vector<float>{0.5f, 0, 1, 0.5f, 1, 1, 0.5f, 2, 1}));
    EXPECT_EQ(arrays.normals.size(), 9u);
    ASSERT_EQ(arrays.partitions.size(), 2u);
    EXPECT_EQ(arrays.partitions[0].flags, 3);
    EXPECT_EQ(arrays.partitions[0].frontMaterialId, 7);
    EXPECT_EQ(arrays.partitions[0].indices, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(arrays.partitions[1].backMaterialId, 8);
    EXPECT_TRUE(arrays.partitions[1].indices.empty());

    // The id stays, but the pointers are null and the counts are zero. Both must change together:
    // a count left behind would describe an array the event no longer has.
    EXPECT_EQ(mesh.meshId, 4);
    EXPECT_EQ(mesh.positions, nullptr);
    EXPECT_EQ(mesh.normals, nullptr);
    EXPECT_EQ(mesh.frontUVs, nullptr);
    EXPECT_EQ(mesh.backUVs, nullptr);
    EXPECT_EQ(mesh.positionCount + mesh.normalCount + mesh.uvCount, 0);
    ASSERT_EQ(mesh.partitionCount, 2) << "the partition records stay the event's";
    EXPECT_EQ(mesh.partitions[0].indices, nullptr);
    EXPECT_EQ(mesh.partitions[0].indexCount, 0);
    // Frees what the event still owns, the partition records. The arrays now belong to the result
    // and are released with it, so this must not reach them again.
    EventPrimitiveMesh::Free(mesh);

    // A mesh without partitions has nothing to take.
    HostMesh empty = EventPrimitiveMesh::Allocate(5, 0, 0, 0, 0);
    const HLMeshArrays none = HLHostWorldAdapter::TakeMeshArrays(empty);
    EXPECT_TRUE(none.positions.empty());
    EXPECT_TRUE(none.partitions.empty());
}

// A two-triangle mesh, one partition per triangle, posted as the host sends it.
void PostQuad(MgrEvents& events, int meshId)
{
    // The four corners are shared by both triangles, so four positions, normals and UV entries
    // serve six indices.
    HostMesh mesh = EventPrimitiveMesh::Allocate(meshId, 4, 4, 4, 2);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        mesh.positions[i] = {corners[i][0], corners[i][1], 0};
        mesh.normals[i] = {0, 0, 1};
        mesh.frontUVs[i] = mesh.backUVs[i] = {0, 0, 1};
    }
    for (int p = 0; p < 2; ++p) {
        mesh.partitions[p].flags = 3;
        mesh.partitions[p].indexCount = 3;
        // The triangles meet along the diagonal from corner 0 to corner 2. Each partition needs an
        // index array of its own from new[], because each one is taken over and freed separately.
        mesh.partitions[p].indices = p == 0 ? new int32_t[3]{0, 1, 2} : new int32_t[3]{0, 2, 3};
    }
    events.PostEvent(new EventNewPrimitiveMesh(mesh));
}

// Queues an instance that always casts shadows, so visibility is the one flag that differs between
// callers. The mesh must have been posted first, as events are applied in the order they were
// queued.
void PostInstance(MgrEvents& events, int instanceId, int meshId, bool visible)
{
    HostInstance instance;
    instance.instanceId = instanceId;
    instance.meshId = meshId;
    instance.flags = (visible ? uint32_t{HostInstance::kVisible} : 0u) | HostInstance::kCastsShadows;
    events.PostEvent(new EventNewPrimitiveInstance(instance));
}

TEST_F(HLTranslatorTest, TheShadowAccumulatorLooksForNonOccludersOnlyWhenOneCanBeSeen)
{
    // Whether a partition occludes is its material's verdict (it casts shadows and neither side is
    // transparent); here the table sets the verdicts and the world sums them up.
    struct Case
    {
        const char* name;
        bool secondVisible;
        // One verdict per partition of the two-triangle mesh, for the first and then the second
        // instance.
        bool firstOccludes[2];
        bool secondOccludes[2];
        bool expected;
    };
    const Case cases[] = {
        {"all opaque and casting", true, {true, true}, {true, true}, false},
        {"a transparent front", true, {true, false}, {true, true}, true},
        {"a face that casts no shadow", true, {true, true}, {false, true}, true},
        {"such a face hidden", false, {true, true}, {false, true}, false},
    };
    for (const Case& c : cases) {
        // The handlers stay with the first translator a server registers, so each case has its own.
        FakeServer caseServer;
        std::unique_ptr<HLTranslator> caseTranslator = Make();
        // The host is shared by the cases, so what the last one recorded is dropped first.
        host->lighting.nonOccluders.clear();
        ASSERT_TRUE(caseTranslator->Init(&caseServer, 0, nullptr));
        ASSERT_TRUE(caseTranslator->BeginRenderSession({}));
        PostQuad(caseServer.events, 1);
        PostInstance(caseServer.events, 10, 1, true);
        PostInstance(caseServer.events, 11, 1, c.secondVisible);
        HLWorld* world = caseTranslator->GetHLWorld();
        bool applied = false, restart = false;
        // The queue is processed directly instead of through a pass, because a pass would work out
        // the switch itself before the verdicts below are set.
        ASSERT_TRUE(caseServer.events.ProcessEvents(applied, restart));
        ASSERT_NE(world->FindInstance(11), nullptr);
        for (int p = 0; p < 2; ++p) {
            world->FindInstance(10)->SetIsOccluder(c.firstOccludes[p], p);
            world->FindInstance(11)->SetIsOccluder(c.secondOccludes[p], p);
        }
        // A partition that does not occlude counts only while its instance is visible. The last
        // two rows use the same verdicts and differ just in the second instance's visibility,
        // which turns the answer from true to false.
        EXPECT_EQ(world->HasNonOccluders(), c.expected) << c.name;
        world->UpdateNonOccluders();
        // Sent only when it changes from the accumulator's default, true.
        EXPECT_EQ(host->lighting.nonOccluders, c.expected ? std::vector<bool>{} : std::vector<bool>{false}) << c.name;
    }
}

TEST_F(HLTranslatorTest, TheNonOccluderSwitchIsWorkedOutAfterPassesThatAppliedEvents)
{
    ASSERT_TRUE(Begin());
    PostQuad(server.events, 1);
    PostInstance(server.events, 10, 1, true);
    Notify(RenderProgress::kPreRenderPass, 1, -1);
    EXPECT_EQ(host->lighting.nonOccluders, std::vector<bool>{false}) << "every partition occludes by default";
    // Changes a verdict behind the event queue's back. The next pass has no events to apply, so it
    // keeps the old answer, which shows that the scan is not repeated for each pass.
    translator->GetHLWorld()->FindInstance(10)->SetIsOccluder(false, 1);
    Notify(RenderProgress::kPreRenderPass);
    EXPECT_EQ(host->lighting.nonOccluders, std::vector<bool>{false}) << "no events, nothing worked out";
    // The new instance is hidden and cannot change the answer by itself. Its event only triggers
    // the scan, which then finds the partition changed above and sends true.
    PostInstance(server.events, 11, 1, false);
    Notify(RenderProgress::kPreRenderPass);
    EXPECT_EQ(host->lighting.nonOccluders, (std::vector<bool>{false, true}));
    PostInstance(server.events, 12, 1, false);
    Notify(RenderProgress::kPreRenderPass);
    EXPECT_EQ(host->lighting.nonOccluders.size(), 2u) << "unchanged, not sent again";
}

// A large received message leaves its buffer behind for the next one; once a pass has applied the
// scene changes that buffer goes, so the largest mesh ever sent does not stay in memory twice.
TEST_F(HLTranslatorTest, TheReceiveBufferOfALargeMessageGoesOnceItsChangesAreApplied)
{
    using Corvane::RemoteAPI::Packet;
    // The spare buffer is shared by the whole process, so one left by an earlier test is dropped
    // before measuring.
    Packet::ReleaseSpareBuffer();
    ASSERT_TRUE(Begin());
    uint8_t header[Corvane::RemoteAPI::kPacketHeaderSize];
    const uint32_t length = 2u << 20;
    // The header announces a body of 2 << 20 = 2097152 bytes. The packet built from it below lives
    // for one block, and its destruction leaves that buffer behind as the spare.
    Packet::WriteHeader(header, 0, 5, length, 0);
    { Packet received(header); }
    ASSERT_GE(Packet::SpareBytes(), size_t{length});
    Notify(RenderProgress::kPreRenderPass, 1, -1);
    EXPECT_GE(Packet::SpareBytes(), size_t{length}) << "no changes applied: kept for the next message";
    PostQuad(server.events, 1);
    // This pass applies the quad's event, and that is what releases the buffer; the pass before it
    // had an empty queue and left it alone.
    Notify(RenderProgress::kPreRenderPass);
    EXPECT_EQ(Packet::SpareBytes(), 0u);
}

TEST_F(HLTranslatorTest, TheWindowsSettersTellTheHostAndReachTheSceneThroughEvents)
{
    FakeBackChannel channel;
    server.rpc = &channel;
    ASSERT_TRUE(Begin());
    translator->SetFStop(8.0f);
    translator->SetFocusPoint(0.25f, 0.75f, true);
    translator->SetExposureRegion(0.5f, 0.125f);
    translator->SetDOFEnabled(true);
    // Three messages for four setters: switching depth of field is not sent to the host. The focus
    // point's third argument is not sent either, just its two coordinates.
    EXPECT_EQ(channel.sent, (std::vector<std::pair<uint32_t, std::vector<float>>>{
                                {44, {8.0f}}, {45, {0.25f, 0.75f}}, {46, {0.5f, 0.125f}}}));
    // The change counts go up when the setter runs, before the pass has applied anything.
    const auto* stats = translator->GetSceneChangeStats();
    EXPECT_EQ(stats->GetChangeEventCount(13, true), 1) << "update_focus_blur";
    EXPECT_EQ(stats->GetChangeEventCount(12, true), 1) << "update_focus_region";
    EXPECT_EQ(stats->GetChangeEventCount(16, true), 1) << "update_exposure_region";

    // Nothing reaches the scene before the pass; then the handlers apply all four.
    EXPECT_EQ(host->camera.fStop, 5.6f);
    Notify(RenderProgress::kPreRenderPass);
    EXPECT_EQ(host->camera.fStop, 8.0f);
    EXPECT_TRUE(host->camera.dof);
    // The changes together mark the first sub-render dirty once, not once per setting.
    EXPECT_EQ(host->dirtySubRenders, std::vector<int>{0});

    // Without a client the scene still changes.
    server.rpc = nullptr;
    translator->SetFStop(4.0f);
    Notify(RenderProgress::kPreRenderPass);
    // Still the three messages from before: without a back channel the setter skips the send and
    // goes on to post its event.
    EXPECT_EQ(channel.sent.size(), 3u);
    EXPECT_EQ(host->camera.fStop, 4.0f);
}

TEST_F(HLTranslatorTest, SyncEndsAreLabelledInitialOnlyOnce)
{
    ASSERT_TRUE(Begin());
    // The first sync end counts as the initial one even though no sync begin came before it; the
    // begin and end that follow get the ordinary label. Each end posts two records and writes one
    // debug line.
    translator->OnSyncEnd();
    translator->OnSyncBegin();
    translator->OnSyncEnd();
    EXPECT_EQ(worker.Find("scene_stats_current", "initial_sync_end").size(), 1u);
    EXPECT_EQ(worker.Find("change_events_syncing", "initial_sync_end").size(), 1u);
    EXPECT_EQ(worker.Find("scene_stats_current", "sync_end").size(), 1u);
    EXPECT_EQ(worker.Find("change_events_syncing", "sync_end").size(), 1u);
    ASSERT_EQ(debug.size(), 2u);
    // rfind with position 0 tests for a prefix, since the rest of the line holds a measured time
    // that varies.
    EXPECT_EQ(debug[0].rfind("Total Sync Time ", 0), 0u);
}

TEST_F(HLTranslatorTest, AFocusPointBeforeTheSessionIsKeptWithoutTouchingTheRenderer)
{
    // The window's reticles report their first place while the window is built, before the session.
    ASSERT_TRUE(translator->ApplyFocusPoint(0.25f, 0.75f, true));
    // Applying the point succeeds but marks nothing dirty. The one entry after the second call
    // therefore comes from that call, as the session's opening adds none.
    EXPECT_TRUE(host->dirtySubRenders.empty());
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(translator->ApplyFocusPoint(0.5f, 0.5f, true));
    EXPECT_EQ(host->dirtySubRenders, std::vector<int>{0});
}

TEST_F(HLTranslatorTest, ANewAutoFocusDistanceRestartsOnceWithoutAnyEvent)
{
    ASSERT_TRUE(Begin());
    sdk->depthWidth = 64;
    sdk->depthHeight = 32;
    // The same depth everywhere, so the measured distance is 4 whatever pixel the focus point
    // falls on.
    sdk->depths.assign(64 * 32, 4.0f);
    ASSERT_TRUE(translator->ApplyFocusPoint(0.5f, 0.5f, true));
    EXPECT_EQ(host->dirtySubRenders, std::vector<int>{0});
    // The distance is measured after a sub-render and put into the camera at once, but the restart
    // waits for the next pre-render pass. That pass uses the request up, so the one after it does
    // not restart again.
    Notify(RenderProgress::kPostSubRender);
    EXPECT_FLOAT_EQ(translator->GetLastFocusDistance(), 4.0f);
    EXPECT_FLOAT_EQ(host->camera.focus, 4.0f);
    Notify(RenderProgress::kPreRenderPass);
    EXPECT_EQ(sdk->restarts, 1);
    Notify(RenderProgress::kPreRenderPass);
    EXPECT_EQ(sdk->restarts, 1);
    // The same distance again restarts nothing.
    Notify(RenderProgress::kPostSubRender);
    Notify(RenderProgress::kPreRenderPass);
    EXPECT_EQ(sdk->restarts, 1);
}

// A session that starts again has a new camera, focused where every new one is: the first
// measure reaches it even when it finds the distance the last session's camera had.
TEST_F(HLTranslatorTest, TheFirstAutoFocusDistanceOfASessionReachesItsCamera)
{
    ASSERT_TRUE(Begin());
    sdk->depthWidth = 64;
    sdk->depthHeight = 32;
    sdk->depths.assign(64 * 32, 4.0f);
    ASSERT_TRUE(translator->ApplyFocusPoint(0.5f, 0.5f, true));
    Notify(RenderProgress::kPostSubRender);
    ASSERT_FLOAT_EQ(host->camera.focus, 4.0f);
    translator->EndRenderSession();

    ASSERT_TRUE(Begin());
    ASSERT_FLOAT_EQ(host->camera.focus, 100.0f) << "a new session's camera";
    // Restarts are counted from here because the first session shares the same counter.
    const int restarts = sdk->restarts;
    // The focus point is not applied again: the translator keeps it across sessions. Comparing the
    // new distance with the last session's 4 would find no change and leave the new camera at 100.
    Notify(RenderProgress::kPostSubRender);
    EXPECT_FLOAT_EQ(host->camera.focus, 4.0f);
    Notify(RenderProgress::kPreRenderPass);
    EXPECT_EQ(sdk->restarts, restarts + 1);
}

// Finds a statistic by its key and converts its text to a number. A key that is not there gives
// -1, which no size or count can have, so a missing entry fails the comparison.
double Value(const FakeWorker::Posted& posted, const std::string& key)
{
    for (const TalStats::Fields& f : posted.entries)
        if (f.at("el") == key)
            return std::stod(f.at("ev"));
    return -1;
}

TEST_F(HLTranslatorTest, TheNineRenderStatisticsReachTheWorkerAfterEachFrame)
{
    ASSERT_TRUE(Begin());
    translator->RememberCameraFStop(5.6f);
    translator->RememberCameraDOFEnable(true);
    Notify(RenderProgress::kPreRenderFrame);
    // A fractional pass: it counts in the number of passes and in the total, but not in the
    // shortest and longest times, or the shortest would be 10.
    Notify(RenderProgress::kPostRenderPass, 1, -2, 10.0);
    Notify(RenderProgress::kPostRenderPass, 0, 1, 40.5);
    Notify(RenderProgress::kPostRenderPass, 0, 2, 20.25);
    Notify(RenderProgress::kPostRenderPass, 0, 3, 2029.9);
    Notify(RenderProgress::kPostRenderFrame);
    const auto sent = worker.Find("render_stats", "post_render_frame");
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::string> keys;
    std::vector<std::string> values;
    for (const TalStats::Fields& f : sent[0].entries) {
        keys.push_back(f.at("el"));
        values.push_back(f.at("ev"));
        EXPECT_EQ(f.at("t"), "statistic");
    }
    EXPECT_TRUE(sent[0].statistic);
    // The end of a frame posts without waiting for the worker, so that rendering is not held up by
    // statistics.
    EXPECT_FALSE(worker.waited.back());
    EXPECT_EQ(keys, (std::vector<std::string>{"render_size_width", "render_size_height", "min_pass_time",
                                              "max_pass_time", "avg_pass_time", "pass_count", "total_render_time",
                                              "depth_of_field_on", "focus_blur"}));
    // The times are cut to whole numbers: 20.25 gives 20 and 2029.9 gives 2029. The four passes
    // add up to 2100.65 ms, an average of 525, and the total is given in seconds, as 2. The f-stop
    // keeps its fraction.
    EXPECT_EQ(values, (std::vector<std::string>{"640", "480", "20", "2029", "525", "4", "2", "1", "5.6"}));

    // Shutdown posts a last set of render statistics and the scene's maxima, then stops the
    // reports, so the frame end that follows adds nothing to the one already counted.
    translator->OnShutdown();
    Notify(RenderProgress::kPostRenderFrame);
    EXPECT_EQ(worker.Find("render_stats", "post_render_frame").size(), 1u) << "nothing after shutdown";
    EXPECT_EQ(worker.Find("render_stats", "glintview_shutdown").size(), 1u);
    EXPECT_EQ(worker.Find("scene_stats_max", "glintview_shutdown").size(), 1u);
}

TEST_F(HLTranslatorTest, PassCounting)
{
    ASSERT_TRUE(Begin());
    struct Pass
    {
        int flag, pass;
        double ms;
    };
    struct Case
    {
        const char* name;
        std::vector<Pass> passes;
        int count;
        double min, max;
    };
    // Fractional passes alone leave both times at 0. In the second row the pass with flag 1
    // discards the two before it and counts as the first, so 8 makes two and is both shortest and
    // longest. In the third, 30 sets both times and 10 then lowers the shortest; a shortest time
    // starting at 0 could never be lowered.
    const Case cases[] = {
        {"only fractional passes", {{1, -3, 5}, {0, -2, 7}, {0, -1, 9}}, 3, 0, 0},
        {"an initial pass starts again", {{0, 1, 50}, {0, 2, 60}, {1, -1, 3}, {0, 1, 8}}, 2, 8, 8},
        {"the first full pass sets both", {{1, -1, 3}, {0, 1, 30}, {0, 2, 10}}, 3, 10, 30},
    };
    for (const Case& c : cases) {
        Notify(RenderProgress::kPreRenderFrame);
        for (const Pass& p : c.passes)
            Notify(RenderProgress::kPostRenderPass, p.flag, p.pass, p.ms);
        const HLRenderStats::Record r = translator->GetRenderStats().Get();
        EXPECT_EQ(r.passCount, c.count) << c.name;
        EXPECT_EQ(r.minMs, c.min) << c.name;
        EXPECT_EQ(r.maxMs, c.max) << c.name;
    }
}

TEST_F(HLTranslatorTest, RenderSizeChangesReportThePictureBeforeTheChange)
{
    ASSERT_TRUE(Begin());
    const auto reports = [this]() { return worker.Find("render_stats", "change_render_size"); };

    // The report goes out before the new size is recorded, so it carries 640 while the translator
    // already holds 800 afterwards.
    translator->SetRenderSize(800, 600);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(Value(reports()[0], "render_size_width"), 640);
    EXPECT_EQ(translator->GetRenderStats().Get().width, 800);

    // During a drag nothing goes out, and a drag that ends where it began sends nothing.
    sdk->frameWidth = 800;
    sdk->frameHeight = 600;
    // Between begin and end the size setter sends no report. The end compares the renderer's
    // present frame size with the one from before the drag, 800 by 600 both times here, so the
    // detour through 900 by 700 leaves no trace.
    translator->BeginRenderSizeChange();
    translator->SetRenderSize(900, 700);
    translator->SetRenderSize(800, 600);
    Notify(RenderProgress::kPostRenderPass, 1, -1, 5.0);
    translator->EndRenderSizeChange();
    EXPECT_EQ(reports().size(), 1u);

    // A drag to a new size sends the record of before the drag, passes included.
    Notify(RenderProgress::kPreRenderFrame);
    Notify(RenderProgress::kPostRenderPass, 0, 1, 12.0);
    translator->BeginRenderSizeChange();
    Notify(RenderProgress::kPostRenderPass, 1, -1, 99.0);
    // Only the renderer's frame width changes here, with no call to the size setter, which shows
    // that the end of a drag reads the size from the renderer.
    sdk->frameWidth = 1024;
    translator->EndRenderSizeChange();
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(Value(reports()[1], "render_size_width"), 800);
    EXPECT_EQ(Value(reports()[1], "pass_count"), 1);
    // No pre-render pass ran in this test, so the size events were never taken off the queue; one
    // entry means that a newer size replaces the one waiting.
    EXPECT_EQ(server.events.GetQueuedCount(), 1u) << "the size events coalesce into one";
}

TEST_F(HLTranslatorTest, AResizePastTheLimitsTakesTheClampedSize)
{
    ASSERT_TRUE(Begin());
    // Width and height are limited separately, each to at least 1 and at most 16384, so a height
    // of 0 cannot produce an empty picture.
    translator->SetRenderSize(20000, 0);
    EXPECT_EQ(translator->GetRenderStats().Get().width, 16384);
    EXPECT_EQ(translator->GetRenderStats().Get().height, 1);
}

TEST_F(HLTranslatorTest, ASavedImageSendsStatisticsAndTheShutterEvents)
{
    ASSERT_TRUE(Begin());
    Notify(RenderProgress::kPreRenderFrame);
    Notify(RenderProgress::kPostRenderPass, 0, 1, 3500.0);
    translator->OnImageSaved();
    EXPECT_EQ(worker.Find("render_stats", "image_saved").size(), 1u);
    EXPECT_EQ(worker.Find("scene_stats_current", "image_saved").size(), 1u);
    const auto shutter = worker.Find("glintview", "shutter");
    ASSERT_EQ(shutter.size(), 2u);
    EXPECT_EQ(shutter[0].entries[0].at("el"), "rendertime");
    // 3500 ms is reported in whole seconds, cut and not rounded, so it gives 3.
    EXPECT_EQ(shutter[0].entries[0].at("ev"), "3");
    EXPECT_EQ(shutter[1].entries[0].at("el"), "passcount");
    EXPECT_EQ(shutter[1].entries[0].at("ev"), "1");
}

TEST_F(HLTranslatorTest, NothingIsSentWhileCollectingIsOff)
{
    // Set before the session opens. The session still runs as usual; the translator simply posts
    // neither the frame's statistics nor those of the sync end.
    worker.collecting = false;
    ASSERT_TRUE(Begin());
    Notify(RenderProgress::kPostRenderFrame);
    translator->OnSyncEnd();
    EXPECT_TRUE(worker.Find("render_stats", "post_render_frame").empty());
    EXPECT_TRUE(worker.Find("scene_stats_current", "initial_sync_end").empty());
}

}

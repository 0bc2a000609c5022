// The tone-map registry, the cascade and the identity tone map.

#include "render/sampling/MgrToneMaps.h"
#include "render/sampling/ToneMapCascaded.h"
#include "render/sampling/ToneMapNOP.h"
#include "testsupport/ThreadState.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <memory>
#include <string>
#include <vector>

namespace Corvane::Render {
namespace {

using Testing::CurrentThreadId;
using Testing::ThreadSleepsOrHasEnded;
using Testing::WaitUntil;

// Gathers the names a registry visits and can end the visit early. Visit stores the name before
// comparing, so the name that stops the visit is kept: with stopAfter 1 the first call stores one
// name and returns false.
struct NameCollector
{
    bool Visit(const std::string& name)
    {
        names.push_back(name);
        return static_cast<int>(names.size()) != stopAfter;
    }
    // The visitor is bound to this object's address, so the collector must stay alive and in place
    // until VisitNames has returned.
    ToneMapNameVisitor Delegate() { return ToneMapNameVisitor(this, &NameCollector::Visit); }
    // The count is at least 1 when it is compared, so -1 never matches and the visit runs to its
    // end.
    int stopAfter = -1;
    std::vector<std::string> names;
};

// Adds its step to red, so that the order and the number of applications show in the pixels, and
// records every call it receives.
class ProbeToneMap : public IToneMap
{
public:
    ProbeToneMap(float step, std::vector<std::string>* log) : step(step), log(log) {}
    // Fits a probe made with new. The probes in these tests are locals or fixture members, so a
    // call on one of them would delete storage that did not come from new.
    void DeleteThis() override { delete this; }
    std::string GetName() const override { return "Probe"; }
    // Stores the size that MapColors loops over. Until it is called the size is 0 x 0, so a
    // mapping is logged but writes no pixel.
    void InitSession(int w, int h) override
    {
        width = w;
        height = h;
        Note("InitSession");
    }
    void InitPass(int pass, double, double) override
    {
        lastPass = pass;
        Note("InitPass");
    }
    void Shutdown() override { Note("Shutdown"); }
    ParamBlock* Parameters() override { return nullptr; }
    // Reads in[i] before writing out[i] and touches no other pixel, so in and out may be the same
    // buffer, as they can be for later members of a chain.
    void MapColors(Color4fSSE* in, Color4fSSE* out) override
    {
        Note("MapColors");
        for (int i = 0; i < width * height; ++i) {
            out[i] = in[i];
            out[i].r += step;
        }
    }
    // An entry is the step cut to an integer, a colon and the call, such as "10:MapColors", which
    // lets several probes share one log. A null log turns recording off.
    void Note(const std::string& what)
    {
        if (log)
            log->push_back(std::to_string(static_cast<int>(step)) + ":" + what);
    }

    float step;
    std::vector<std::string>* log;
    int width = 0, height = 0;
    // Starts at 0, so a test that wants to show that no pass arrived has to send a pass number
    // other than 0.
    int lastPass = 0;
};

// Reduces pixels to the one channel the probes change, so a whole picture can be compared in a
// single expectation.
std::vector<float> Reds(const std::vector<Color4fSSE>& pixels)
{
    std::vector<float> reds;
    for (const Color4fSSE& p : pixels)
        reds.push_back(p.r);
    return reds;
}

TEST(ToneMapRegistryTest, RegisterCountsNamesAndLaterFactoriesWin)
{
    MgrToneMaps registry;
    NameCollector empty;
    EXPECT_TRUE(registry.VisitNames(empty.Delegate()));
    EXPECT_TRUE(empty.names.empty());
    EXPECT_EQ(registry.Create("ToneMapNOP"), nullptr);

    // Register returns the index of the new registration. The third call gets 2 although its name
    // is already taken, so repeated names are counted as well.
    EXPECT_EQ(registry.Register("ToneMapNOP", [] () -> IToneMap* { return new ToneMapNOP(); }), 0u);
    EXPECT_EQ(registry.Register("Second", [] () -> IToneMap* { return new ToneMapNOP(); }), 1u);
    EXPECT_EQ(registry.Register("Second", [] () -> IToneMap* { return new ToneMapCascaded(); }), 2u);
    NameCollector names;
    EXPECT_TRUE(registry.VisitNames(names.Delegate()));
    // The names come back sorted and without repeats: "Second" is listed once, and before
    // "ToneMapNOP", which was registered first.
    EXPECT_EQ(names.names, (std::vector<std::string>{"Second", "ToneMapNOP"}));
    // The two factories for "Second" make different types, so the name of the made object tells
    // which of them ran.
    IToneMap* made = registry.Create("Second");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), "ToneMapCascaded") << "the later factory";
    made->DeleteThis();
    EXPECT_EQ(registry.Create("tonemapnop"), nullptr) << "exact, case-sensitive";
    EXPECT_EQ(registry.Create("second"), nullptr);
}

TEST(ToneMapRegistryTest, LibraryRegistersItsToneMapsWhenItLoads)
{
    // The shared registry, in contrast to the local one above. The test registers nothing itself,
    // so both names must already be there, and it makes no claim about the total number.
    IMgrToneMaps* registry = GetMgrToneMaps();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry, GetMgrToneMaps());
    for (const char* name : {"ToneMapCascaded", "ToneMapNOP"}) {
        IToneMap* made = registry->Create(name);
        ASSERT_NE(made, nullptr) << name;
        EXPECT_EQ(made->GetName(), name);
        EXPECT_EQ(made->Parameters(), nullptr);
        made->DeleteThis();
    }
    // At least two names are known to be registered by now, so ending with exactly one shows that
    // a false return stops the visit.
    NameCollector stopping;
    stopping.stopAfter = 1;
    EXPECT_FALSE(registry->VisitNames(stopping.Delegate()));
    EXPECT_EQ(stopping.names.size(), 1u);
}

TEST(ToneMapRegistryTest, NopCopiesEveryPixelInPlaceOrAcross)
{
    ToneMapNOP nop;
    EXPECT_EQ(nop.GetName(), "ToneMapNOP");
    EXPECT_EQ(ToneMapNOP::GetStaticName(), "ToneMapNOP");
    nop.InitSession(3, 2);
    std::vector<Color4fSSE> in;
    // Pixel 3, for example, is (3, -3, 1e30, 1.5). Negative and very large values would expose any
    // clamping or scaling, which is why the comparisons below are exact.
    for (int i = 0; i < 6; ++i)
        in.emplace_back(static_cast<float>(i), -1.0f * i, 1e30f, i * 0.5f);
    // One pixel more than the 3 x 2 session needs; its 9s must survive the mapping.
    std::vector<Color4fSSE> out(7, Color4fSSE(9, 9, 9, 9));
    nop.MapColors(in.data(), out.data());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out[i].r, in[i].r);
        EXPECT_EQ(out[i].g, in[i].g);
        EXPECT_EQ(out[i].b, in[i].b);
        EXPECT_EQ(out[i].a, in[i].a);
    }
    EXPECT_EQ(out[6].r, 9.0f) << "nothing past width x height";
    std::vector<Color4fSSE> same = in;
    nop.MapColors(same.data(), same.data());
    EXPECT_EQ(Reds(same), Reds(in));
}

// GoogleTest builds a new fixture for each test, so the log, the probes and the chain start fresh.
// The chain holds plain pointers to tone maps that the tests own.
class CascadeTest : public ::testing::Test
{
public:
    // Maps two equal pixels through the chain. The session size of the chain and of its members
    // must not exceed two pixels here, or the mapping would run past both buffers.
    std::vector<Color4fSSE> Run(float red = 0.0f)
    {
        std::vector<Color4fSSE> in(2, Color4fSSE(red, 0, 0, 1));
        // The -7 marks pixels that nobody wrote, which tells "copied" from "left alone".
        std::vector<Color4fSSE> out(2, Color4fSSE(-7, -7, -7, -7));
        cascade.MapColors(in.data(), out.data());
        return out;
    }

    // Declared before the probes, which keep its address, so it is destroyed after them.
    std::vector<std::string> log;
    ProbeToneMap ten{10, &log};
    ProbeToneMap hundred{100, &log};
    // Declared last and therefore destroyed first, while the probes it may still list are alive. A
    // tone map local to a test body dies before the fixture does, so such a test has to remove it
    // from the chain itself.
    ToneMapCascaded cascade;
};

TEST_F(CascadeTest, EmptyOrDisabledCascadeCopies)
{
    EXPECT_EQ(Reds(Run(1)), (std::vector<float>{-7, -7})) << "no session: width and height are 0";
    cascade.InitSession(1, 1);
    EXPECT_EQ(Reds(Run(1)), (std::vector<float>{1, -7})) << "one pixel: the session's size";
    ASSERT_TRUE(cascade.AddToneMap(&ten));
    // The probe joined after InitSession and has no size. Had it run as the one member, the first
    // pixel would have stayed -7; the 1 below therefore comes from the chain's own copy.
    cascade.SetToneMapEnabled(&ten, false);
    cascade.InitPass(0, 0, 0);
    EXPECT_EQ(Reds(Run(1)), (std::vector<float>{1, -7}));
    EXPECT_EQ(cascade.GetName(), "ToneMapCascaded");
    EXPECT_EQ(cascade.Parameters(), nullptr);
}

TEST_F(CascadeTest, ChangesReachThePictureAtTheNextPass)
{
    cascade.InitSession(2, 1);
    ASSERT_TRUE(cascade.AddToneMap(&ten));
    EXPECT_EQ(ten.width, 0) << "an added tone map gets no InitSession";
    EXPECT_EQ(Reds(Run())[0], 0.0f) << "not active before the next pass";
    cascade.InitPass(3, 1.0, 2.0);
    EXPECT_EQ(ten.lastPass, 3);
    // The probe joined after the chain's session was opened, so the test gives it a size; with 0 x
    // 0 it would add nothing to the picture.
    ten.InitSession(2, 1);
    EXPECT_EQ(Reds(Run())[0], 10.0f);

    cascade.SetToneMapEnabled(&ten, false);
    EXPECT_FALSE(cascade.GetToneMapEnabled(&ten)) << "the flag is reported at once";
    EXPECT_EQ(Reds(Run())[0], 10.0f) << "the picture changes at the next pass";
    // Applies the changed flag without a pass, as InitPass would do on its way.
    cascade.RebuildActiveToneMapList();
    EXPECT_EQ(Reds(Run())[0], 0.0f);
    // An unlisted tone map reports false just like a disabled one, so this result alone does not
    // tell the two apart.
    EXPECT_FALSE(cascade.GetToneMapEnabled(&hundred)) << "not listed";
}

TEST_F(CascadeTest, MembersRunInListOrderTheFirstIntoTheOutput)
{
    ASSERT_TRUE(cascade.AddToneMap(&ten));
    ASSERT_TRUE(cascade.AddToneMap(&hundred));
    ASSERT_TRUE(cascade.AddToneMap(&ten));
    cascade.InitSession(2, 1);
    cascade.InitPass(0, 0, 0);
    // Drops the InitSession and InitPass notes, leaving the mapping calls to be compared.
    log.clear();
    // 1 + 10 + 100 + 10 = 121. The first member reads the input and the later ones build on the
    // output; if each had read the input, the last would have left 11.
    EXPECT_EQ(Reds(Run(1))[0], 121.0f) << "the same tone map added twice is applied twice";
    EXPECT_EQ(log, (std::vector<std::string>{"10:MapColors", "100:MapColors", "10:MapColors"}));
    EXPECT_EQ(cascade.GetNumToneMaps(), 3);
    EXPECT_EQ(cascade.GetToneMap(1), &hundred);
    EXPECT_EQ(cascade.GetToneMap(3), nullptr);
    EXPECT_EQ(cascade.GetToneMap(-1), nullptr);

    cascade.SetToneMapEnabled(&ten, false); // the first entry only
    cascade.InitPass(0, 0, 0);
    // The second entry of the same tone map still runs: 1 + 100 + 10 = 111.
    EXPECT_EQ(Reds(Run(1))[0], 111.0f);
}

TEST_F(CascadeTest, RemovedToneMapsLeaveTheActiveListAtOnce)
{
    ASSERT_TRUE(cascade.AddToneMap(&ten));
    ASSERT_TRUE(cascade.AddToneMap(&hundred));
    ASSERT_TRUE(cascade.AddToneMap(&ten));
    cascade.InitSession(2, 1);
    cascade.InitPass(0, 0, 0);
    // One call removes both entries of the tone map, so the count falls from 3 to 1 and the second
    // call finds nothing to remove.
    EXPECT_TRUE(cascade.RemoveToneMap(&ten));
    EXPECT_FALSE(cascade.RemoveToneMap(&ten));
    EXPECT_FALSE(cascade.HasToneMap(&ten));
    EXPECT_EQ(cascade.GetNumToneMaps(), 1);
    log.clear();
    // No InitPass comes between the removal and this mapping. Unlike a changed flag, a removal
    // must act at once, since the caller may destroy the tone map right afterwards.
    EXPECT_EQ(Reds(Run(0))[0], 100.0f) << "the removed tone map is no longer called";
    EXPECT_EQ(log, (std::vector<std::string>{"100:MapColors"}));

    cascade.ClearToneMapList();
    EXPECT_EQ(cascade.GetNumToneMaps(), 0);
    log.clear();
    EXPECT_EQ(Reds(Run(5))[0], 5.0f);
    EXPECT_TRUE(log.empty()) << "clearing empties the active list too, and shuts nothing down";
}

TEST_F(CascadeTest, ReplaceTakesEffectAtOnceAndInitialisesWhenAsked)
{
    ASSERT_TRUE(cascade.AddToneMap(&ten));
    EXPECT_TRUE(cascade.ReplaceToneMap(&ten, &hundred, true));
    EXPECT_EQ(hundred.width, 0) << "no session yet: no InitSession";
    // Puts the first probe back, so that it is the listed one when the session opens.
    EXPECT_TRUE(cascade.ReplaceToneMap(&hundred, &ten, true));

    cascade.InitSession(2, 1);
    cascade.SetToneMapEnabled(&ten, false);
    log.clear();
    // The arguments are the old entry and then its replacement. The old one is not listed, so the
    // call must fail before it opens a session on the replacement, which the empty log shows.
    EXPECT_FALSE(cascade.ReplaceToneMap(&hundred, &ten, true)) << "not listed";
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(cascade.ReplaceToneMap(&ten, &hundred, true));
    EXPECT_EQ(log, (std::vector<std::string>{"100:InitSession"}));
    EXPECT_FALSE(cascade.GetToneMapEnabled(&hundred)) << "the entry keeps its flag";
    // Sets the flag but leaves the active list as it was. Replacing the entry by itself in the
    // next call then rebuilds the list, so the picture changes without a pass.
    cascade.SetToneMapEnabled(&hundred, true);
    EXPECT_TRUE(cascade.ReplaceToneMap(&hundred, &hundred, false));
    EXPECT_EQ(Reds(Run())[0], 100.0f) << "rebuilt at once";
    EXPECT_FALSE(cascade.ReplaceToneMap(&hundred, nullptr, false));
    EXPECT_FALSE(cascade.AddToneMap(nullptr));
}

TEST_F(CascadeTest, SessionReachesEveryEntryAndShutdownEmptiesTheList)
{
    ASSERT_TRUE(cascade.AddToneMap(&ten));
    ASSERT_TRUE(cascade.AddToneMap(&hundred));
    cascade.SetToneMapEnabled(&hundred, false);
    cascade.InitSession(4, 3);
    EXPECT_EQ(hundred.width, 4) << "disabled entries are initialised too";
    cascade.InitPass(1, 0, 0);
    EXPECT_EQ(hundred.lastPass, 0) << "only enabled entries see passes";
    log.clear();
    cascade.Shutdown();
    EXPECT_EQ(log, (std::vector<std::string>{"10:Shutdown", "100:Shutdown"}));
    EXPECT_EQ(cascade.GetNumToneMaps(), 0);
    log.clear();
    // Twelve pixels for the 4 x 3 session; the two-pixel buffers of Run would be too small here.
    std::vector<Color4fSSE> in(12, Color4fSSE(2, 0, 0, 1)), out(12);
    cascade.MapColors(in.data(), out.data());
    EXPECT_TRUE(log.empty()) << "nothing of the shut-down members is called";
    EXPECT_EQ(out[11].r, 2.0f) << "the session size stays";
}


// A member whose picture mapping waits until it is let go, and which notes whether its session was
// opened or shut while a mapping was under way.
class HeldToneMap : public ProbeToneMap
{
public:
    HeldToneMap() : ProbeToneMap(1, nullptr) {}
    void InitSession(int w, int h) override
    {
        overlapped = overlapped || mapping.load();
        ProbeToneMap::InitSession(w, h);
    }
    void Shutdown() override { overlapped = overlapped || mapping.load(); }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override
    {
        // Set before the wait, so a test that sees it knows the chain is inside this call, and
        // cleared only after the pixels are written, so the flag covers the whole mapping.
        mapping = true;
        while (!letGo.load())
            std::this_thread::yield();
        ProbeToneMap::MapColors(in, out);
        mapping = false;
    }
    std::atomic<bool> mapping{false};
    std::atomic<bool> letGo{false};
    // Not atomic, so a test reads it after joining the threads that may have written it. It is
    // never reset: an overlap in one round also shows in the next.
    bool overlapped = false;
};

// One member's session opened again or shut through the chain waits for a picture another thread
// maps through it (a save while the render thread starts a frame), and reaches only members.
TEST_F(CascadeTest, AMemberSessionWaitsForAMappingUnderWay)
{
    HeldToneMap held;
    ASSERT_TRUE(cascade.AddToneMap(&held));
    cascade.InitSession(1, 1);
    cascade.InitPass(0, 0, 0);
    // The first round opens the member's session again, the second shuts it. Both use the same
    // held member, so letGo has to be taken back before each mapping starts.
    for (const bool shut : {false, true}) {
        held.letGo = false;
        std::vector<Color4fSSE> in(1, Color4fSSE(0, 0, 0, 1)), out(1);
        std::thread save([&] { cascade.MapColors(in.data(), out.data()); });
        // Without this wait the frame's call could finish before the mapping began, and the round
        // would prove nothing.
        while (!held.mapping.load())
            std::this_thread::yield();
        // 0 means that the frame thread has not yet stored its id.
        std::atomic<long> frameThread{0};
        std::thread frame([&] {
            frameThread = CurrentThreadId();
            if (shut)
                cascade.ShutdownMember(&held);
            else
                cascade.InitMemberSession(&held, 1, 1);
        });
        // The frame's call has run into the mapping (and ended) or waits for it.
        EXPECT_TRUE(WaitUntil([&] { return frameThread.load() != 0 && ThreadSleepsOrHasEnded(frameThread.load()); },
                              std::chrono::seconds(60)));
        // Reached even when the wait above fails, as EXPECT does not leave the test. Returning
        // early would destroy joinable threads, and std::thread then calls std::terminate.
        held.letGo = true;
        save.join();
        frame.join();
        EXPECT_FALSE(held.overlapped) << (shut ? "shut" : "opened") << " while a picture was being mapped";
    }
    log.clear();
    // This probe writes to the log, so a session call that got through to it would show there.
    cascade.InitMemberSession(&ten, 2, 2);
    cascade.ShutdownMember(&ten);
    EXPECT_TRUE(log.empty()) << "a tone map outside the chain is left alone";
    EXPECT_TRUE(cascade.RemoveToneMap(&held)); // before it goes, as the chain outlives it
}

// A tone map handed over while the chain is free: in at once and enabled, the old one given back at
// once on the calling thread; one that is no member is refused and nothing is given back.
TEST_F(CascadeTest, AHandOverToAFreeChainTakesEffectAtOnce)
{
    std::vector<IToneMap*> released;
    const auto release = [&](IToneMap* old) { released.push_back(old); };
    ASSERT_TRUE(cascade.AddToneMap(&ten));
    // The hand-over below leaves the entry enabled although it was disabled before, whereas
    // ReplaceToneMap keeps the entry's flag.
    cascade.SetToneMapEnabled(&ten, false);
    cascade.InitSession(2, 1);
    // A probe without a size maps no pixels, so the replacement is given its session before it
    // goes in.
    hundred.InitSession(2, 1);
    cascade.InitPass(0, 0, 0);
    EXPECT_TRUE(cascade.HandOverToneMap(&ten, &hundred, release));
    EXPECT_EQ(released, (std::vector<IToneMap*>{&ten}));
    EXPECT_EQ(cascade.GetToneMap(0), &hundred);
    EXPECT_TRUE(cascade.GetToneMapEnabled(&hundred));
    EXPECT_EQ(Reds(Run())[0], 100.0f) << "mapped with it before the next pass";

    EXPECT_FALSE(cascade.HandOverToneMap(&ten, &hundred, release)) << "not a member any more";
    EXPECT_FALSE(cascade.HandOverToneMap(&hundred, nullptr, release));
    EXPECT_TRUE(cascade.HandOverToneMap(&hundred, &hundred, release));
    EXPECT_EQ(released.size(), 1u) << "the replacement itself is not given back";
}

// The window's thread hands a tone map over while another thread maps a picture through the chain
// (hundreds of milliseconds at 4K): the hand-over returns without waiting for it; that picture
// ends with the old tone map, which is given back only once the chain has let it go; hand-overs
// made meanwhile are checked against the ones before them and taken in their order.
TEST_F(CascadeTest, AHandOverNeverWaitsForAMappingUnderWay)
{
    HeldToneMap held;
    ProbeToneMap thousand{1000, nullptr};
    // The held member comes first, so the picture stops before it reaches the second one. That one
    // must still be usable after it has been handed over.
    ASSERT_TRUE(cascade.AddToneMap(&held));
    ASSERT_TRUE(cascade.AddToneMap(&ten));
    cascade.InitSession(2, 1);
    hundred.InitSession(2, 1);
    thousand.InitSession(2, 1);
    cascade.InitPass(0, 0, 0);

    std::vector<IToneMap*> released;
    const auto release = [&](IToneMap* old) { released.push_back(old); };
    std::vector<Color4fSSE> underWay;
    std::thread mapping([&] { underWay = Run(); });
    while (!held.mapping.load())
        std::this_thread::yield();

    std::atomic<int> handedOver{0};
    std::atomic<bool> refused{false};
    // The second call names a replacement that is itself still waiting to be taken, and is
    // accepted. The third names the tone map the first call replaced, and is refused although the
    // picture under way still uses it.
    std::thread window([&] {
        handedOver += cascade.HandOverToneMap(&ten, &hundred, release);
        handedOver += cascade.HandOverToneMap(&hundred, &thousand, release);
        refused = !cascade.HandOverToneMap(&ten, &thousand, release);
    });
    // refused is set last, so once it is true the two earlier calls have been counted. The result
    // is kept and checked without leaving the test, so the held mapping is released and both
    // threads are joined even after a timeout.
    const bool returned = WaitUntil([&] { return refused.load(); }, std::chrono::seconds(60));
    EXPECT_TRUE(returned) << "a hand-over waited for the picture under way";
    EXPECT_EQ(handedOver.load(), 2);
    held.letGo = true;
    window.join();
    mapping.join();
    // 0 + 1 from the held member + 10 from the old second member = 11.
    EXPECT_EQ(Reds(underWay)[0], 11.0f) << "the picture under way ends with the old tone map";

    // 0 + 1 + 1000 = 1001. The replacement in between maps no picture, yet it is given back too,
    // after the one it replaced.
    EXPECT_EQ(Reds(Run())[0], 1001.0f) << "the next picture maps with the last one handed over";
    EXPECT_EQ(released, (std::vector<IToneMap*>{&ten, &hundred}));
    EXPECT_EQ(cascade.GetToneMap(1), &thousand);
    // Before they go, as the chain outlives them.
    EXPECT_TRUE(cascade.RemoveToneMap(&held));
    EXPECT_TRUE(cascade.RemoveToneMap(&thousand));
}

// A hand-over the chain has not taken yet is taken by its end, which gives the old one back.
TEST(ToneMapChainHandOver, AHandOverNotYetTakenIsTakenWhenTheChainEnds)
{
    HeldToneMap held;
    ProbeToneMap one{1, nullptr};
    ProbeToneMap two{2, nullptr};
    // Declared outside the chain's scope, as are the tone maps, because the chain calls the
    // release function from its destructor, and that function writes here.
    std::vector<IToneMap*> released;
    {
        ToneMapCascaded chain;
        ASSERT_TRUE(chain.AddToneMap(&held));
        ASSERT_TRUE(chain.AddToneMap(&one));
        chain.InitSession(1, 1);
        chain.InitPass(0, 0, 0);
        std::vector<Color4fSSE> in(1, Color4fSSE(0, 0, 0, 1)), out(1);
        std::thread mapping([&] { chain.MapColors(in.data(), out.data()); });
        while (!held.mapping.load())
            std::this_thread::yield();
        std::atomic<bool> handedOver{false};
        std::thread window([&] {
            handedOver = chain.HandOverToneMap(&one, &two, [&](IToneMap* old) { released.push_back(old); });
        });
        // The call must have returned while the mapping is still held; otherwise the chain could
        // be free and take the hand-over at once.
        EXPECT_TRUE(WaitUntil([&] { return handedOver.load(); }, std::chrono::seconds(60)));
        held.letGo = true;
        window.join();
        mapping.join();
        // 0 + 1 + 1 = 2; the replacement would have made it 3.
        EXPECT_EQ(out[0].r, 2.0f) << "mapped with the old one";
        EXPECT_TRUE(released.empty()) << "not taken before the chain's next operation";
    }
    EXPECT_EQ(released, (std::vector<IToneMap*>{&one}));
}
}
}

// Which operations a locked scene skips, which need a connection, which need binary mode, and what
// the back channel's messages do to the polled flags.
#include "ServerHarness.h"

#include "extension/Payloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace GXTesting;

namespace {

// One row of the table the tests run through: a call on the api, the message type the server
// should record for it, and the two rules that can keep it from being sent.
struct Operation
{
    const char* name;
    // Takes the api as an argument, so one row can be run against an unconnected, a locked or a
    // text mode api alike.
    std::function<bool(VelmRndAPIImp&)> call;
    uint32_t type;
    // While the scene is locked such a call answers true but sends nothing, so its result alone
    // does not show whether a message went out.
    bool skippedWhileLocked;
    // After connect(false) such a call answers false and nothing reaches the server. This holds
    // for types 5, 6, 9 and 10.
    bool binaryOnly;
};

// The scene objects every operation needs, owned for the test's length.
struct Objects
{
    RenderSettings settings;
    Material material;
    Primitive primitive;
    PrimitiveInstance instance;
    SaveDataImpl saveData;
};

// The lambdas hold references into `o`, so the Objects must outlive the returned vector.
std::vector<Operation> AllSendingOperations(Objects& o)
{
    // Row order matters: the tests call the rows from top to bottom on one api and compare the
    // recorded types in that same order. A row must therefore not change the state that later rows
    // rely on. For example, scene_lock stands before the focus blur rows, which text mode still
    // expects to send 31 and 32, so the call itself must not lock; message 39 does that. Both sync
    // progress calls send type 38, so the types alone do not tell them apart.
    return {
        {"send_init_glintview", [&o](VelmRndAPIImp& a) { return a.send_init_glintview(&o.settings); }, 1, false, false},
        {"reset", [](VelmRndAPIImp& a) { return a.reset(); }, 2, true, false},
        {"start_renderer", [](VelmRndAPIImp& a) { return a.start_renderer(); }, 3, true, false},
        {"send_material", [&o](VelmRndAPIImp& a) { return a.send_material(&o.material); }, 4, true, false},
        {"send_primitive", [&o](VelmRndAPIImp& a) { return a.send_primitive(&o.primitive); }, 5, true, true},
        {"send_primitive_instance", [&o](VelmRndAPIImp& a) { return a.send_primitive_instance(&o.instance); }, 6, true,
         true},
        {"update_material", [&o](VelmRndAPIImp& a) { return a.update_material(&o.material); }, 8, true, false},
        {"update_primitive", [&o](VelmRndAPIImp& a) { return a.update_primitive(&o.primitive); }, 9, true, true},
        {"update_primitive_instance", [&o](VelmRndAPIImp& a) { return a.update_primitive_instance(&o.instance); }, 10,
         false, true},
        {"update_view", [](VelmRndAPIImp& a) { return a.update_view("0 0 0"); }, 11, true, false},
        {"update_rendering_options", [](VelmRndAPIImp& a) { return a.update_rendering_options(true, true, true); }, 12,
         true, false},
        {"update_time_of_day", [](VelmRndAPIImp& a) { return a.update_time_of_day("1"); }, 13, true, false},
        {"update_sun_direction", [](VelmRndAPIImp& a) { return a.update_sun_direction(0, 0, 1); }, 15, true, false},
        {"update_fog", [](VelmRndAPIImp& a) { return a.update_fog(true, 1, 2, 3, 4, 5); }, 16, true, false},
        {"update_default_material", [](VelmRndAPIImp& a) { return a.update_default_material(1, 2); }, 17, true, false},
        {"send_save_data", [&o](VelmRndAPIImp& a) { return a.send_save_data(&o.saveData); }, 18, false, false},
        {"remove_primitive", [](VelmRndAPIImp& a) { return a.remove_primitive(1); }, 19, false, false},
        {"remove_primitive_instance", [](VelmRndAPIImp& a) { return a.remove_primitive_instance(1); }, 20, false,
         false},
        {"remove_material", [](VelmRndAPIImp& a) { return a.remove_material(1); }, 21, false, false},
        {"sync_aborted", [](VelmRndAPIImp& a) { return a.sync_aborted(); }, 22, false, false},
        {"show_sync_lost", [](VelmRndAPIImp& a) { return a.show_sync_lost(); }, 23, false, false},
        {"document_closed", [](VelmRndAPIImp& a) { return a.document_closed(); }, 24, false, false},
        {"take_picture", [](VelmRndAPIImp& a) { return a.take_picture(); }, 25, false, false},
        {"update_section_plane", [](VelmRndAPIImp& a) { return a.update_section_plane("0"); }, 26, true, false},
        {"notifications_dialog", [](VelmRndAPIImp& a) { return a.notifications_dialog(); }, 27, false, false},
        {"keep_on_top", [](VelmRndAPIImp& a) { return a.keep_on_top(); }, 29, false, false},
        {"scene_lock", [](VelmRndAPIImp& a) { return a.scene_lock(); }, 30, false, false},
        {"increase_focus_blur", [](VelmRndAPIImp& a) { return a.increase_focus_blur(); }, 31, true, false},
        {"decrease_focus_blur", [](VelmRndAPIImp& a) { return a.decrease_focus_blur(); }, 32, true, false},
        {"show_glintview", [](VelmRndAPIImp& a) { return a.show_glintview(); }, 33, false, false},
        {"about_dialog", [](VelmRndAPIImp& a) { return a.about_dialog(); }, 34, false, false},
        {"start_tutorial", [](VelmRndAPIImp& a) { return a.start_tutorial(); }, 35, false, false},
        {"reset_settings", [](VelmRndAPIImp& a) { return a.reset_settings(); }, 36, false, false},
        {"start_sync_progress", [](VelmRndAPIImp& a) { return a.start_sync_progress(); }, 38, false, false},
        {"end_sync_progress", [](VelmRndAPIImp& a) { return a.end_sync_progress(); }, 38, false, false},
    };
}

// Sends a marker and answers the types that arrived before it since `seen`.
std::vector<uint32_t> TypesUpToMarker(RecordingServer& server, VelmRndAPIImp& api, size_t& seen)
{
    // The marker is a view size, type 37, which no row of the table sends. It goes out in a locked
    // scene and in text mode too, so each test can end with it.
    EXPECT_TRUE(api.update_view_size(-7, -7));
    // Once the marker is the last message recorded, everything sent before it has arrived. The
    // size check comes first because back() needs a message, and because it keeps a marker from an
    // earlier call, already counted in `seen`, from ending the wait.
    EXPECT_TRUE(Corvane::Testing::WaitUntil([&] {
        const auto messages = server.Messages();
        return messages.size() > seen && messages.back().type == 37 && messages.back().payload == U32(-7) + U32(-7);
    }));
    const auto messages = server.Messages();
    std::vector<uint32_t> types;
    // Leaves out the last message, the marker: with `seen` at 0 and five messages, indexes 0 to 3
    // are taken. Writing i + 1 on the left, not size() - 1 on the right, avoids an unsigned wrap
    // when nothing arrived.
    for (size_t i = seen; i + 1 < messages.size(); ++i)
        types.push_back(messages[i].type);
    // Counts the marker as well, so a further call starts with the first message after it.
    seen = messages.size();
    return types;
}

TEST(RulesTest, WithoutAConnectionEverySenderFailsButViewSize)
{
    Objects objects;
    VelmRndAPIImp api;
    // The api is not locked yet, so no row is skipped and each one gets as far as failing for want
    // of a connection.
    for (const Operation& op : AllSendingOperations(objects))
        EXPECT_FALSE(op.call(api)) << op.name;
    // True even with no connection, so this answer is no proof of delivery; TypesUpToMarker waits
    // for the message itself for that reason.
    EXPECT_TRUE(api.update_view_size(100, 100));
    EXPECT_FALSE(api.reset_counters());
    EXPECT_FALSE(api.is_connected());
    // Locked (as a server would have said before going away): the skipped senders answer true.
    api.OnMessage(39, nullptr, 0);
    // The lock is looked at before the connection: update_view now answers true as skipped, while
    // remove_material still answers false.
    for (const Operation& op : AllSendingOperations(objects))
        EXPECT_EQ(op.call(api), op.skippedWhileLocked) << op.name;
}

TEST(RulesTest, ALockedSceneSkipsItsSendersAndTheRestStillSend)
{
    RecordingServer server;
    ASSERT_NE(server.port, 0);
    VelmRndAPIImp api;
    PointAt(api, server.port);
    // Binary mode, so that update_primitive_instance, which is binary only but not skipped by the
    // lock, can be sent.
    ASSERT_TRUE(api.connect(true));
    ASSERT_TRUE(server.SendBack(39));
    // The lock arrives on the back channel at its own time. Without this wait the first rows could
    // run unlocked and send messages that are not expected.
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return api.is_scene_locked(); }));

    Objects objects;
    std::vector<uint32_t> expected;
    for (const Operation& op : AllSendingOperations(objects)) {
        // Skipped and sent calls both answer true here; only the recorded types below tell them
        // apart.
        EXPECT_TRUE(op.call(api)) << op.name;
        if (!op.skippedWhileLocked)
            expected.push_back(op.type);
    }
    size_t seen = 0;
    // The expected list begins 1, 10, 18, 19: types 2 to 9 and 11 to 17 in the table are skipped.
    EXPECT_EQ(TypesUpToMarker(server, api, seen), expected);
}

TEST(RulesTest, TextModeRefusesOnlyTheMeshAndInstanceMessages)
{
    RecordingServer server;
    ASSERT_NE(server.port, 0);
    VelmRndAPIImp api;
    PointAt(api, server.port);
    ASSERT_TRUE(api.connect(false));

    Objects objects;
    std::vector<uint32_t> expected;
    for (const Operation& op : AllSendingOperations(objects)) {
        // The scene is unlocked here, so a false answer can only come from the mode.
        EXPECT_EQ(op.call(api), !op.binaryOnly) << op.name;
        if (!op.binaryOnly)
            expected.push_back(op.type);
    }
    size_t seen = 0;
    // Comparing the whole list also shows that a refused call left no message behind.
    EXPECT_EQ(TypesUpToMarker(server, api, seen), expected);
}

// The back channel as the receive thread delivers it, one message at a time.
TEST(RulesTest, BackChannelMessagesSetFlagsAndShortPayloadsAreIgnored)
{
    auto f32 = [](float a, float b) { return F32(a) + F32(b); };
    // A message and the full state expected after it. An untouched api has no flag set, focus blur
    // 0, centers at 0.5 and the regions linked, so a row departs from that only where its message
    // has an effect.
    struct Case
    {
        uint32_t type;
        std::string payload;
        bool locked, sync, cancel, savePending, pinned;
        // One coordinate stands for each center: the first float of message 45 is focusX, the
        // second float of message 46 is exposureY.
        float focusBlur, focusX, exposureY;
        bool linked;
    };
    // Messages 43 and 47 need one byte, 44 needs four, 45 and 46 need eight; three, four or seven
    // bytes respectively change nothing, not even the save flag. Any nonzero byte pins, as the 2
    // shows. Message 40 raises sync pending just as 41 does.
    const Case cases[] = {
        {39, "", true, false, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {40, "", false, true, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {41, "", false, true, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {42, "", false, false, true, false, false, 0.0f, 0.5f, 0.5f, true},
        {43, std::string(1, '\2'), false, false, false, false, true, 0.0f, 0.5f, 0.5f, true},
        {43, std::string(1, '\0'), false, false, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {43, "", false, false, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {44, F32(3.5f), false, false, false, true, false, 3.5f, 0.5f, 0.5f, true},
        {44, "abc", false, false, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {45, f32(0.1f, 0.2f), false, false, false, true, false, 0.0f, 0.1f, 0.5f, true},
        {45, F32(0.1f), false, false, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {46, f32(0.3f, 0.4f), false, false, false, true, false, 0.0f, 0.5f, 0.4f, true},
        {46, "1234567", false, false, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {47, std::string(1, '\0'), false, false, false, true, false, 0.0f, 0.5f, 0.5f, false},
        {47, "", false, false, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {48, "VelmGlv.save_scene(\"x\")", false, false, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {49, std::string(600, 'y'), false, false, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {38, U32(1), false, false, false, false, false, 0.0f, 0.5f, 0.5f, true},
        {50, "", false, false, false, false, false, 0.0f, 0.5f, 0.5f, true},
    };
    for (const Case& c : cases) {
        // A new api for each case, so no flag carries over from the row before.
        VelmRndAPIImp api;
        // True also for payloads that are too short and for type 50, which changes none of the
        // state checked here.
        EXPECT_TRUE(api.OnMessage(c.type, c.payload.data(), uint32_t(c.payload.size())));
        const std::string label = std::to_string(c.type) + " with " + std::to_string(c.payload.size()) + " bytes";
        EXPECT_EQ(api.is_scene_locked(), c.locked) << label;
        // Must be asked before is_sync_pending, whose poll clears the cancel flag as well.
        EXPECT_EQ(api.is_cancel_pending(), c.cancel) << label;
        EXPECT_EQ(api.is_glintview_pinned(), c.pinned) << label;
        EXPECT_EQ(api.is_save_data_pending(), c.savePending) << label;
        EXPECT_EQ(api.is_sync_pending(), c.sync) << label;
        EXPECT_FALSE(api.is_sync_pending()) << label; // read once, then cleared
        ISaveData* data = api.get_save_data();
        EXPECT_EQ(data->get_focus_blur(), c.focusBlur) << label;
        EXPECT_EQ(data->get_focus_center_x(), c.focusX) << label;
        EXPECT_EQ(data->get_exposure_center_y(), c.exposureY) << label;
        EXPECT_EQ(data->get_regions_linked(), c.linked) << label;
        data->release();
    }
}

TEST(RulesTest, CancelPendingLastsUntilASyncPollOrANewSync)
{
    VelmRndAPIImp api;
    api.OnMessage(41, nullptr, 0);
    api.OnMessage(42, nullptr, 0);
    EXPECT_TRUE(api.is_cancel_pending());
    EXPECT_TRUE(api.is_cancel_pending()); // polling does not clear it
    EXPECT_FALSE(api.take_picture());     // not connected, yet sync pending is cleared first
    EXPECT_TRUE(api.is_cancel_pending());
    // Answers false because take_picture already cleared the sync flag, yet the poll still clears
    // the cancel flag.
    EXPECT_FALSE(api.is_sync_pending());
    EXPECT_FALSE(api.is_cancel_pending()); // the sync poll cleared it

    // A reset while locked answers true and leaves both flags.
    api.OnMessage(41, nullptr, 0);
    api.OnMessage(42, nullptr, 0);
    api.OnMessage(39, nullptr, 0);
    // The lock makes reset return before it touches the flags.
    EXPECT_TRUE(api.reset());
    // Only the cancel flag is asked here: a sync poll would clear it and leave the unlocked reset
    // below nothing to clear.
    EXPECT_TRUE(api.is_cancel_pending());
    // Unlocked, reset clears both before it finds no connection.
    api.OnMessage(40, nullptr, 0);
    EXPECT_FALSE(api.reset());
    // Asked before the sync flag, since that poll would clear this one and hide a reset that had
    // not.
    EXPECT_FALSE(api.is_cancel_pending());
    EXPECT_FALSE(api.is_sync_pending());
}

TEST(RulesTest, SaveDataGivenWithoutAConnectionIsKeptAndItsLinkByteTravelsUnchanged)
{
    VelmRndAPIImp api;
    SaveDataImpl given;
    given.set_focus_blur(1.25f);
    given.set_exposure_center_x(0.125f);
    // The send fails, but the api takes over the values first, as the copy read back shows.
    EXPECT_FALSE(api.send_save_data(&given));
    ISaveData* copy = api.get_save_data();
    EXPECT_EQ(copy->get_focus_blur(), 1.25f);
    EXPECT_EQ(copy->get_exposure_center_x(), 0.125f);
    copy->release();

    // The byte message 47 delivered goes back in message 18 as it came.
    const uint8_t linked = 5;
    api.OnMessage(47, &linked, 1);
    // The cast reaches the concrete type that SerializeSaveData takes.
    auto* held = static_cast<SaveDataImpl*>(api.get_save_data());
    // The link byte is at index 20. The value 5 matters: had it been kept as a bool, it would come
    // back as 1.
    EXPECT_EQ(SerializeSaveData(*held)[20], 5);
    held->release();
}

// None of these answers needs a server, so the api is never connected, and its counters still
// stand at zero.
TEST(RulesTest, FixedAnswers)
{
    VelmRndAPIImp api;
    EXPECT_TRUE(api.debug_print("ignored"));
    EXPECT_TRUE(api.is_installed());
    EXPECT_TRUE(api.is_goat());
    EXPECT_TRUE(api.bring_hexloft_forward());
    EXPECT_FALSE(api.is_debug());
    EXPECT_FALSE(api.is_windows());
    EXPECT_FALSE(api.is_mac());
    EXPECT_FALSE(api.is_beta());
    EXPECT_EQ(api.plugin_version_major(), 1);
    EXPECT_EQ(api.plugin_version_minor(), 2);
    EXPECT_EQ(api.plugin_version_build(), 24);
    EXPECT_STREQ(api.GetInterfaceVersion(), "1.1");
    ICounters* counters = api.get_counters();
    EXPECT_EQ(counters->get_bytes_sent(), 0.0);
    EXPECT_EQ(counters->get_time_receiving(), 0.0);
    counters->release();
}

}

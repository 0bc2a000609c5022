// The API object against a real server endpoint on loopback: every sending operation's bytes as
// the server receives them.
#include "ServerHarness.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

using namespace GXTesting;

namespace {

// Gives every test its own recording server and an API object already connected to it. Tests run
// one or more API calls, then compare what the server recorded, either one message at a time
// through SendOne or as a batch through SinceLast.
class WireTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with port
        // 0 or without a connection.
        ASSERT_NE(server.port, 0);
        PointAt(api, server.port);
        ASSERT_TRUE(api.connect(true));
    }

    // Runs one operation and answers the one message it sent.
    WireMessage SendOne(const std::function<bool(VelmRndAPIImp&)>& operation)
    {
        // The count is taken before the operation runs, so messages of earlier calls in the same
        // test do not matter. With 5 messages recorded, the wait is for the 6th, and a 7th already
        // in the snapshot fails the size check.
        const size_t before = server.Count();
        EXPECT_TRUE(operation(api));
        EXPECT_TRUE(server.WaitForCount(before + 1));
        const auto messages = server.Messages();
        EXPECT_EQ(messages.size(), before + 1);
        // When nothing arrived the expectations above have failed but not stopped the test, and
        // back() on an empty vector would be undefined. An empty message lets the caller's own
        // comparisons fail instead.
        return messages.empty() ? WireMessage{} : messages.back();
    }

    // What arrived since the last call: a view-size message marks the end, and the messages of one
    // connection arrive in order.
    std::vector<WireMessage> SinceLast()
    {
        // The marker is a view size of -1 by -1, which arrives as type 37 with two words of
        // 0xFFFFFFFF. A test that sends this size itself could end the wait too early.
        EXPECT_TRUE(api.update_view_size(-1, -1));
        EXPECT_TRUE(Corvane::Testing::WaitUntil([&] {
            const auto messages = server.Messages();
            // The size check matters from the second call on: the last message is then still the
            // previous marker, which would match at once and end the wait before anything new had
            // arrived.
            return messages.size() > _seen && messages.back().type == 37 &&
                   messages.back().payload == U32(0xFFFFFFFF) + U32(0xFFFFFFFF);
        }));
        const auto messages = server.Messages();
        // The range starts after the messages already answered and leaves out the marker at its
        // end. Advancing _seen to the full size skips that marker the next time as well.
        std::vector<WireMessage> recent(messages.begin() + long(_seen), messages.end() - 1);
        _seen = messages.size();
        return recent;
    }
    // Reads the batch as single words, which suits the progress messages.
    std::vector<uint32_t> SinceLastWords()
    {
        std::vector<uint32_t> words;
        // A payload that is not 4 bytes long becomes 0xDEAD, so it shows up as a wrong value in
        // the comparison and nothing is read past its end.
        for (const WireMessage& message : SinceLast())
            words.push_back(message.payload.size() == 4 ? ReadU(message.payload, 0) : 0xDEAD);
        return words;
    }

    // The server is declared before the API object, so it is built first and destroyed last: the
    // client side goes away while its server still exists.
    RecordingServer server;
    VelmRndAPIImp api;

private:
    // How many recorded messages SinceLast has already answered, markers included. SendOne does
    // not advance it, so a later SinceLast also answers what SendOne sent.
    size_t _seen = 0;
};

// One row of the table test: the call to make, then the message type and the exact payload the
// server must receive. The name only labels failures.
struct WireCase
{
    const char* name;
    std::function<bool(VelmRndAPIImp&)> operation;
    uint32_t type;
    std::string payload;
};

// Builds the payload expected for the values SendMaterial sets. Twelve words take 48 bytes, with
// the texture flag at offset 20; the name field takes 256 more, so a texture path starts at offset
// 304. The two helpers must change together.
std::string MaterialBytes(uint32_t id, const std::string& name, const std::string& texture, uint32_t type = 2)
{
    std::string bytes = U32(id) + U32(200) + U32(1) + U32(0x00336699) + U32(type) + U32(texture.empty() ? 0 : 1) +
                        U32(0x00102030) + Zeros(12) + F32(2.0f) + F32(0.5f);
    // Cutting at 255 before padding to 256 leaves at least one zero byte at the end of the field.
    // A name of 300 characters keeps its first 255 and one zero; "Brick" is followed by 251 zeros.
    std::string field = name.substr(0, 255);
    field.resize(256, '\0');
    bytes += field;
    // The path is the only part of variable length. Without a texture the message ends after the
    // name at 304 bytes; "a.png" adds 5 characters and a zero, which makes 310.
    if (!texture.empty())
        bytes += texture + '\0';
    return bytes;
}

bool SendMaterial(VelmRndAPIImp& api, bool update, const std::string& name, const std::string& texture,
                  uint32_t type = 2, uint32_t id = 42)
{
    IMaterial* material = api.create_material();
    material->set_id(id);
    material->set_name(name.c_str());
    material->set_alpha(200);
    // The value is 7 on purpose: MaterialBytes expects 1 in this place, so the row also shows that
    // a nonzero setting goes out as 1.
    material->set_use_alpha(7);
    material->set_color(0x00336699);
    material->set_type(type);
    material->set_texture(texture.c_str());
    material->set_texture_color(0x00102030);
    material->set_texture_scale(2.0f, 0.5f);
    const bool sent = update ? api.update_material(material) : api.send_material(material);
    material->release();
    return sent;
}

// Sends one instance whose matrix differs in every element up to the last, so a swapped or
// transposed element would show. The caller chooses element 15 because the values sent depend on
// it.
bool SendInstance(VelmRndAPIImp& api, bool update, float last)
{
    IPrimitiveInstance* instance = api.create_primitive_instance();
    instance->set_instance_id(5);
    instance->set_primitive_id(6);
    instance->set_material_id(7);
    float matrix[16] = {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, last};
    instance->set_world_matrix(matrix);
    instance->set_visibility(false);
    instance->set_dynamic(true);
    instance->set_receive_shadows(false);
    instance->set_layer_color(0x00ABCDEF);
    const bool sent = update ? api.update_primitive_instance(instance) : api.send_primitive_instance(instance);
    instance->release();
    return sent;
}

// Expected payload for SendInstance: five words and sixteen floats, 84 bytes. The three switches
// set there, off, on and off, share one word whose value is 6.
std::string InstanceBytes(float divisor, float last)
{
    std::string bytes = U32(5) + U32(6) + U32(7) + U32(2 | 4) + U32(0x00ABCDEF);
    // Works out elements 0 to 14 from the even numbers of the matrix. With divisor 2 they become
    // 1, 2, up to 15, and a last element of 2 becomes 1; with divisor 1 they stay 2, 4, up to 30.
    for (int i = 0; i < 15; ++i)
        bytes += F32(float(2 * (i + 1)) / divisor);
    return bytes + F32(last / divisor);
}

// One face of three points with q 0 in the front coordinates.
bool SendTriangle(VelmRndAPIImp& api, bool update)
{
    IPrimitive* primitive = api.create_primitive();
    primitive->set_primitive_id(3);
    // The face comes from the primitive and is not released here; only the primitive is.
    IFace* face = primitive->create_face();
    face->set_front_material_id(8);
    face->set_back_material_id(9);
    face->set_flags(1);
    // Only x changes from point to point: (0,1,2), (1,1,2), (2,1,2). The back coordinates use q 2,
    // which goes out unchanged, in contrast to the 0 of the front ones.
    for (int i = 0; i < 3; ++i) {
        face->add_point(float(i), 1, 2);
        face->add_normal(0, 0, 1);
        face->add_front_uvq(0.5f, 0.5f, 0.0f);
        face->add_back_uvq(0.5f, 0.5f, 2.0f);
    }
    face->add_index(0, 1, 2);
    const bool sent = update ? api.update_primitive(primitive) : api.send_primitive(primitive);
    primitive->release();
    return sent;
}

// Expected payload for SendTriangle, 196 bytes: 16 for the mesh, 24 for its face, four blocks of
// 36 and three indices of 4 each. Both the new and the update message use it; only their type
// differs.
std::string TriangleBytes()
{
    std::string bytes = U32(3) + U32(1) + U32(3) + U32(1) + U32(0) + U32(8) + U32(9) + U32(3) + U32(1) + U32(1);
    // The blocks follow one another and are not interleaved: all points, then all normals, front
    // coordinates, back coordinates and last the indices.
    for (int i = 0; i < 3; ++i)
        bytes += F32(float(i)) + F32(1) + F32(2);
    for (int i = 0; i < 3; ++i)
        bytes += F32(0) + F32(0) + F32(1);
    for (int i = 0; i < 3; ++i)
        bytes += F32(0.5f) + F32(0.5f) + F32(1.0f); // q 0 is sent as 1
    for (int i = 0; i < 3; ++i)
        bytes += F32(0.5f) + F32(0.5f) + F32(2.0f);
    return bytes + U32(0) + U32(1) + U32(2);
}

// Walks a table of operations over one connection, in order. Whole payloads are compared, so the
// rows also fix rounding and padding: a view size of 640.9 by -3.7 is cut towards zero to 640 and
// -3, NaN and 3e9 both give 0x80000000, and a fog colour part of 128 is written as 128 / 255 =
// 0.501961. Text payloads end in a zero byte.
TEST_F(WireTest, EverySendingOperationWritesItsPayload)
{
    // Longer than the 255 characters a material message can carry, so its row reaches the cut.
    const std::string name300(300, 'm');
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const WireCase cases[] = {
        {"init session",
         [](VelmRndAPIImp& a) {
             // The number of passes is not set here, so the 250000 in the expected bytes is the
             // value a new settings object starts with. "Filmic" and 58 zeros fill the 64 bytes of
             // the tone operator.
             IRenderSettings* settings = a.create_render_settings();
             settings->set_render_width(800);
             settings->set_render_height(600);
             settings->set_fractional_passes(2);
             settings->set_denoise_threshold(0.5f);
             settings->set_tone_operator("Filmic");
             const bool sent = a.send_init_glintview(settings);
             settings->release();
             return sent;
         },
         1, U32(800) + U32(600) + U32(250000) + U32(2) + F32(0.5f) + "Filmic" + Zeros(58)},
        {"init session, long tone operator",
         [](VelmRndAPIImp& a) {
             // Sets only the passes and the operator, so the row also fixes the starting values:
             // 640 by 480, 1 fractional pass and threshold 0. The 70 characters are cut to 64, and
             // the full field then has no zero at its end.
             IRenderSettings* settings = a.create_render_settings();
             settings->set_max_passes(7);
             settings->set_tone_operator(std::string(70, 'x').c_str());
             const bool sent = a.send_init_glintview(settings);
             settings->release();
             return sent;
         },
         1, U32(640) + U32(480) + U32(7) + U32(1) + F32(0) + std::string(64, 'x')},
        {"reset", [](VelmRndAPIImp& a) { return a.reset(); }, 2, ""},
        {"start renderer", [](VelmRndAPIImp& a) { return a.start_renderer(); }, 3, ""},
        {"material, 304 bytes", [](VelmRndAPIImp& a) { return SendMaterial(a, false, "Brick", ""); }, 4,
         MaterialBytes(42, "Brick", "")},
        // A plain colour's texture is no file the server reads: its path goes as given.
        {"colour material with a texture, 310 bytes",
         [](VelmRndAPIImp& a) { return SendMaterial(a, false, "Brick", "a.png", 0); }, 4,
         MaterialBytes(42, "Brick", "a.png", 0)},
        {"material, name cut to 255", [&](VelmRndAPIImp& a) { return SendMaterial(a, false, name300, ""); }, 4,
         MaterialBytes(42, name300, "")},
        {"update material", [](VelmRndAPIImp& a) { return SendMaterial(a, true, "Brick", ""); }, 8,
         MaterialBytes(42, "Brick", "")},
        {"mesh", [](VelmRndAPIImp& a) { return SendTriangle(a, false); }, 5, TriangleBytes()},
        {"mesh without faces, 16 bytes",
         [](VelmRndAPIImp& a) {
             // With no face created, only the four words of the mesh are sent: its id and three
             // zeros.
             IPrimitive* primitive = a.create_primitive();
             primitive->set_primitive_id(12);
             const bool sent = a.send_primitive(primitive);
             primitive->release();
             return sent;
         },
         5, U32(12) + U32(0) + U32(0) + U32(0)},
        {"update mesh", [](VelmRndAPIImp& a) { return SendTriangle(a, true); }, 9, TriangleBytes()},
        {"instance, element 15 = 2 halves it", [](VelmRndAPIImp& a) { return SendInstance(a, false, 2.0f); }, 6,
         InstanceBytes(2.0f, 2.0f)},
        {"instance, element 15 = 0 as given", [](VelmRndAPIImp& a) { return SendInstance(a, false, 0.0f); }, 6,
         InstanceBytes(1.0f, 0.0f)},
        {"update instance", [](VelmRndAPIImp& a) { return SendInstance(a, true, 1.0f); }, 10, InstanceBytes(1.0f, 1.0f)},
        {"view", [](VelmRndAPIImp& a) { return a.update_view("1 2 3"); }, 11, std::string("1 2 3") + '\0'},
        {"rendering options", [](VelmRndAPIImp& a) { return a.update_rendering_options(true, false, true); }, 12,
         U32(5)},
        {"time of day", [](VelmRndAPIImp& a) { return a.update_time_of_day("2451545 12 1 47.5 8.5"); }, 13,
         std::string("2451545 12 1 47.5 8.5") + '\0'},
        {"sun direction", [](VelmRndAPIImp& a) { return a.update_sun_direction(0.5f, -1.0f, 0.25f); }, 15,
         std::string("0.5 -1 0.25 \n") + '\0'},
        {"sun direction, exponents", [](VelmRndAPIImp& a) { return a.update_sun_direction(1e-07f, 1.5e+20f, 100.0f); },
         15, std::string("1e-07 1.5e+20 100 \n") + '\0'},
        {"fog, 24 bytes", [](VelmRndAPIImp& a) { return a.update_fog(true, 10, 100, 255, 128, 0); }, 16,
         std::string("1 10 100 1 0.501961 0 \n") + '\0'},
        {"fog off", [](VelmRndAPIImp& a) { return a.update_fog(false, 0.5f, 2, 0, 0, 0); }, 16,
         std::string("0 0.5 2 0 0 0 \n") + '\0'},
        {"default material", [](VelmRndAPIImp& a) { return a.update_default_material(0x0000FF, 0x00FF00); }, 17,
         U32(0x0000FF) + U32(0x00FF00)},
        {"save data",
         [](VelmRndAPIImp& a) {
             // The two centre values not set here are expected as 0.5. The switch turned off takes
             // four zero bytes, which makes 24 bytes in all.
             ISaveData* data = a.get_save_data();
             data->set_focus_blur(0.25f);
             data->set_focus_center_x(0.1f);
             data->set_exposure_center_y(0.9f);
             data->set_regions_linked(false);
             const bool sent = a.send_save_data(data);
             data->release();
             return sent;
         },
         18, F32(0.25f) + F32(0.1f) + F32(0.5f) + F32(0.5f) + F32(0.9f) + Zeros(4)},
        {"remove mesh", [](VelmRndAPIImp& a) { return a.remove_primitive(7); }, 19, U32(7)},
        {"remove instance", [](VelmRndAPIImp& a) { return a.remove_primitive_instance(-1); }, 20, U32(0xFFFFFFFF)},
        {"remove material", [](VelmRndAPIImp& a) { return a.remove_material(65536); }, 21, U32(65536)},
        {"sync aborted", [](VelmRndAPIImp& a) { return a.sync_aborted(); }, 22, ""},
        {"sync lost", [](VelmRndAPIImp& a) { return a.show_sync_lost(); }, 23, ""},
        {"document closed", [](VelmRndAPIImp& a) { return a.document_closed(); }, 24, ""},
        {"take picture", [](VelmRndAPIImp& a) { return a.take_picture(); }, 25, ""},
        {"section plane", [](VelmRndAPIImp& a) { return a.update_section_plane("1 0 0 1 -2"); }, 26,
         std::string("1 0 0 1 -2") + '\0'},
        {"notifications dialog", [](VelmRndAPIImp& a) { return a.notifications_dialog(); }, 27, ""},
        {"keep on top", [](VelmRndAPIImp& a) { return a.keep_on_top(); }, 29, ""},
        {"scene lock", [](VelmRndAPIImp& a) { return a.scene_lock(); }, 30, ""},
        {"more focus blur", [](VelmRndAPIImp& a) { return a.increase_focus_blur(); }, 31, ""},
        {"less focus blur", [](VelmRndAPIImp& a) { return a.decrease_focus_blur(); }, 32, ""},
        {"show window", [](VelmRndAPIImp& a) { return a.show_glintview(); }, 33, ""},
        {"about dialog", [](VelmRndAPIImp& a) { return a.about_dialog(); }, 34, ""},
        {"tutorial", [](VelmRndAPIImp& a) { return a.start_tutorial(); }, 35, ""},
        {"reset settings", [](VelmRndAPIImp& a) { return a.reset_settings(); }, 36, ""},
        {"view size", [](VelmRndAPIImp& a) { return a.update_view_size(640.9f, -3.7f); }, 37, U32(640) + U32(-3)},
        {"view size NaN and too large",
         [&](VelmRndAPIImp& a) { return a.update_view_size(nan, 3e9f); }, 37, U32(0x80000000) + U32(0x80000000)},
        {"sync progress start", [](VelmRndAPIImp& a) { return a.start_sync_progress(); }, 38, U32(0)},
        {"sync progress end", [](VelmRndAPIImp& a) { return a.end_sync_progress(); }, 38, U32(100)},
    };
    // The expectations do not stop the loop, so one run reports every row that differs, each under
    // its name.
    for (const WireCase& c : cases) {
        const WireMessage message = SendOne(c.operation);
        EXPECT_EQ(message.type, c.type) << c.name;
        EXPECT_EQ(message.payload, c.payload) << c.name;
    }
}

// A textured material's file goes into the server's folder and the message names it there; the
// same material sent again names the same file; a file that cannot be handed over gives one
// warning and a material without texture.
TEST_F(WireTest, TexturesAreHandedOverToTheServersFolder)
{
    Corvane::Testing::TempDir scratch;
    // The folder does not have to exist yet for weakly_canonical, and the later comparison with
    // the parent of the sent path is one of plain strings. Links in the temporary path would
    // otherwise make two spellings of one folder differ.
    const std::string folder = std::filesystem::weakly_canonical(scratch.Path() / "server-textures").string();
    api.SetTextureFolderForTesting(folder);
    std::vector<std::string> warnings;
    // Warnings are collected so the test can check both that none came and the exact text of one.
    api.SetWarningSinkForTesting([&](const std::string& text) { warnings.push_back(text); });
    const std::string texture = scratch.File("wood.jpg");
    Corvane::Testing::WriteFileText(texture, "grain");

    // The order matters: the first pass hands the file over, and the update then runs with the
    // original already gone from its place.
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "update" : "new");
        const WireMessage message = SendOne([&](VelmRndAPIImp& a) { return SendMaterial(a, update, "Oak", texture); });
        EXPECT_EQ(message.type, update ? 8u : 4u);
        // 304 fixed bytes and the closing zero make 305, so anything longer has a path of at least
        // one character. The check stops the test before the subtraction below can go wrong on a
        // short payload.
        ASSERT_GT(message.payload.size(), 305u);
        EXPECT_EQ(ReadU(message.payload, 20), 1u);
        const std::string sent = message.payload.substr(304, message.payload.size() - 305);
        EXPECT_EQ(std::filesystem::path(sent).parent_path().string(), folder);
        // The name chosen in the server's folder is not known beforehand, so it is taken from the
        // message and the whole payload is then compared with it in place.
        EXPECT_EQ(message.payload, MaterialBytes(42, "Oak", sent));
        // Sent once, the file is in the folder, and again the message names the same one.
        EXPECT_EQ(Corvane::Testing::ReadFileText(sent), "grain");
        // Handing a texture over takes it away from where it was; it is not left there as a second
        // file.
        EXPECT_FALSE(std::filesystem::exists(texture));
    }
    EXPECT_TRUE(warnings.empty());
    // One texture file; beside it only the folder of the copies the extension keeps.
    int files = 0;
    // Directories add 0. A count of 1 after two sends shows that the update did not put a second
    // file there.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1);

    // This file was never written. The operation must still succeed and send its one message, now
    // with texture flag 0 and 304 bytes.
    const WireMessage missing =
        SendOne([&](VelmRndAPIImp& a) { return SendMaterial(a, false, "Gone", scratch.File("gone.png")); });
    EXPECT_EQ(missing.payload, MaterialBytes(42, "Gone", ""));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "texture " + scratch.File("gone.png") +
                               " of material 42 (Gone) cannot be handed over to the render server: No such file or "
                               "directory; the material is sent without it");
}

// The extension keeps a copy of each texture it handed over, for a later server. A removed
// material's copy goes once no standing material names its file; before, every texture a session
// ever sent stayed in the folder until the host ended.
TEST_F(WireTest, ARemovedMaterialsTextureCopyGoesOnceNoMaterialNamesIt)
{
    Corvane::Testing::TempDir scratch;
    const std::string folder = std::filesystem::weakly_canonical(scratch.Path() / "server-textures").string();
    api.SetTextureFolderForTesting(folder);
    // Counts the files one level down, in the directories inside the server's folder. The textures
    // lying directly in that folder are handed over files, not kept copies, and do not count.
    const auto keptCopies = [&] {
        int copies = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_directory())
                for (const auto& copy : std::filesystem::directory_iterator(entry.path()))
                    copies += copy.is_regular_file();
        return copies;
    };
    const std::string shared = scratch.File("shared.png"), own = scratch.File("own.png");
    Corvane::Testing::WriteFileText(shared, "shared");
    Corvane::Testing::WriteFileText(own, "own");
    // Materials 1 and 2 name one file, material 3 its own.
    const auto send = [&](uint32_t id, const std::string& texture) {
        SendOne([&](VelmRndAPIImp& a) { return SendMaterial(a, false, "M", texture, 2, id); });
    };
    send(1, shared);
    send(2, shared);
    send(3, own);
    // Three materials but two copies, since 1 and 2 share one. The counts below build on this
    // number, so the test stops here if it is wrong.
    ASSERT_EQ(keptCopies(), 2);

    const auto remove = [&](int id) { SendOne([&](VelmRndAPIImp& a) { return a.remove_material(id); }); };
    remove(3);
    EXPECT_EQ(keptCopies(), 1);
    remove(1);
    EXPECT_EQ(keptCopies(), 1) << "material 2 still names the shared file";
    remove(2);
    EXPECT_EQ(keptCopies(), 0);
    // Even for an id never sent, the call succeeds and its message goes out, as SendOne checks;
    // only the copies stay as they are.
    remove(7);
    EXPECT_EQ(keptCopies(), 0) << "a material never sent";

    // A removed material's file written anew and sent again goes over afresh.
    Corvane::Testing::WriteFileText(own, "own again");
    const WireMessage again =
        SendOne([&](VelmRndAPIImp& a) { return SendMaterial(a, false, "M", own, 2, 3); });
    ASSERT_GT(again.payload.size(), 305u);
    EXPECT_EQ(Corvane::Testing::ReadFileText(again.payload.substr(304, again.payload.size() - 305)), "own again");
    EXPECT_EQ(keptCopies(), 1);
}

TEST_F(WireTest, TheHelloNamesThisBuild)
{
    // The hello is recorded on the server's side, perhaps after connect has returned, so the test
    // waits for a nonzero id before it compares the names.
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return server.helloPluginId.load() != 0; }));
    EXPECT_EQ(server.helloPluginId, 1002u);
    EXPECT_EQ(server.helloClientName, "Glintview For Hexloft 2015");
    EXPECT_EQ(server.helloProductName, "Glintview For Hexloft");
    ICounters* counters = api.get_counters();
    // This test has called no sending operation yet, so these are the bytes of connecting alone:
    // 584 sent and 52 received. A change to the size of the hello changes this sum.
    EXPECT_EQ(counters->get_bytes_sent(), 52.0 + 532.0);
    EXPECT_EQ(counters->get_bytes_received(), 52.0);
    counters->release();
    EXPECT_TRUE(api.reset_counters());
    counters = api.get_counters();
    EXPECT_EQ(counters->get_bytes_sent(), 0.0);
    counters->release();
}

// Faces are transformed in place on every send, a contract host scripts rely on.
TEST_F(WireTest, TwoSendsOfATranslationMoveThePointsTwice)
{
    IPrimitive* primitive = api.create_primitive();
    IFace* face = primitive->create_face();
    face->add_point(1, 2, 3);
    face->add_normal(0, 0, 1);
    face->add_front_uvq(0, 0, 1);
    face->add_back_uvq(0, 0, 1);
    // The shift stands in elements 12 to 14, here 1 along x. The point (1,2,3) goes out as (2,2,3)
    // and then as (3,2,3).
    const float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    primitive->set_correction_transforms(shift, nullptr);
    const WireMessage first = SendOne([&](VelmRndAPIImp& a) { return a.send_primitive(primitive); });
    const WireMessage second = SendOne([&](VelmRndAPIImp& a) { return a.update_primitive(primitive); });
    // The first point follows 16 bytes for the mesh and 24 for the face, so x is at offset 40 and
    // y at 44.
    EXPECT_EQ(ReadF(first.payload, 16 + 24), 2.0f);
    EXPECT_EQ(ReadF(second.payload, 16 + 24), 3.0f);
    EXPECT_EQ(ReadF(second.payload, 16 + 24 + 4), 2.0f);
    primitive->release();
}

TEST_F(WireTest, SyncProgressCountsInSinglePrecisionAndIsNotClamped)
{
    // Moves the start of the batch to this point, so the first comparison below sees only its own
    // messages.
    SinceLast();
    // Announces a number of items, starts the progress, which sends 0, then reports items done,
    // possibly more than announced. Answers the percentages that reached the server.
    auto progress = [&](int total, int calls) {
        api.start_sync_size();
        for (int i = 0; i < total; ++i)
            api.increment_sync_size();
        EXPECT_TRUE(api.start_sync_progress());
        for (int i = 0; i < calls; ++i)
            EXPECT_TRUE(api.increment_sync_progress());
        return SinceLastWords();
    };
    // Item k of 3 gives k x 100 / 3 cut to a whole number: 33, 66, 100, and 133 for the fourth
    // call.
    EXPECT_EQ(progress(3, 4), (std::vector<uint32_t>{0, 33, 66, 100, 133}));
    // 1 and 2 of 300 are 0 per cent: nothing is sent and the calls succeed.
    EXPECT_EQ(progress(300, 3), (std::vector<uint32_t>{0, 1}));

    // Starting a new count drops the 300 items from before, so a step now fails and sends nothing.
    // Ending still succeeds and sends the 100 that opens the list expected below.
    api.start_sync_size();
    EXPECT_FALSE(api.increment_sync_progress()); // total 0
    EXPECT_TRUE(api.end_sync_progress());
    EXPECT_FALSE(api.increment_sync_progress());
    // New items without a new start: only percentages above the 100 of the end are sent.
    api.increment_sync_size();
    api.increment_sync_size();
    EXPECT_TRUE(api.increment_sync_progress()); // 50
    EXPECT_TRUE(api.increment_sync_progress()); // 100
    EXPECT_TRUE(api.increment_sync_progress()); // 150
    EXPECT_EQ(SinceLastWords(), (std::vector<uint32_t>{100, 150}));
}

// Sends messages from the server to the client and reads their effect through the API object's
// getters.
TEST_F(WireTest, BackChannelMessagesSetTheFlagsAndTheSaveData)
{
    ASSERT_TRUE(server.SendBack(39));
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return api.is_scene_locked(); }));
    // A single byte of 2 is enough for pinned to be true, so the value is not compared with 1.
    ASSERT_TRUE(server.SendBack(43, std::string(1, '\2')));
    ASSERT_TRUE(server.SendBack(45, F32(0.25f) + F32(0.75f)));
    ASSERT_TRUE(server.SendBack(47, std::string(1, '\0')));
    // The unlock is sent last because messages of one connection are handled in order: once the
    // lock is seen to be gone, the three before it have taken effect too, and the checks below
    // need no waits of their own.
    ASSERT_TRUE(server.SendBack(40));
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return !api.is_scene_locked(); }));
    EXPECT_TRUE(api.is_glintview_pinned());
    // Asking also clears the mark, so the second call answers false. The same holds for the
    // pending sync at the end of this test.
    EXPECT_TRUE(api.is_save_data_pending());
    EXPECT_FALSE(api.is_save_data_pending());
    ISaveData* data = api.get_save_data();
    EXPECT_EQ(data->get_focus_center_x(), 0.25f);
    EXPECT_EQ(data->get_focus_center_y(), 0.75f);
    EXPECT_FALSE(data->get_regions_linked());
    data->release();
    EXPECT_TRUE(api.is_sync_pending());
    EXPECT_FALSE(api.is_sync_pending());
}

// Follows one API object through two sessions. The lock shows which step resets state: it outlives
// close and is cleared by the next successful connect.
TEST_F(WireTest, CloseEndsTheSessionOnceAndReconnectStartsAFreshOne)
{
    EXPECT_TRUE(api.is_connected());
    ASSERT_TRUE(server.SendBack(39));
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return api.is_scene_locked(); }));
    EXPECT_TRUE(api.close());
    EXPECT_FALSE(api.close());
    EXPECT_FALSE(api.is_connected());
    // Without a session a sending operation answers false.
    EXPECT_FALSE(api.remove_material(1));
    EXPECT_TRUE(api.is_scene_locked()); // close keeps the flags

    RecordingServer second;
    ASSERT_NE(second.port, 0);
    PointAt(api, second.port);
    ASSERT_TRUE(api.connect(true));
    EXPECT_FALSE(api.is_scene_locked()); // a new session starts unlocked
    ASSERT_TRUE(api.remove_material(1));
    EXPECT_TRUE(second.WaitForCount(1));
}

TEST_F(WireTest, TheServerGoingAwayLeavesTheObjectHoldingADeadEndpoint)
{
    server.Close();
    // The client notices the loss on its own, without a call to close, and some time after the
    // server has gone, hence the wait.
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return !api.is_connected(); }));
    // Still "connected" in the sense of holding an endpoint: close answers true once.
    EXPECT_TRUE(api.close());
}

// Uses no fixture, since its SetUp insists on a working connection.
TEST(WireConnectTest, WithoutAServerConnectFailsAndKeepsTheFlags)
{
    VelmRndAPIImp api;
    api.SetConnectionForTesting(Corvane::Testing::UnusedLoopbackPort(), Corvane::Testing::UnusedLoopbackPort(), 100,
                                20);
    // Handing the message straight to the object sets the lock without any connection. It has to
    // survive the failed attempt, whereas a successful connect would clear it.
    api.OnMessage(39, nullptr, 0);
    EXPECT_FALSE(api.connect(true));
    EXPECT_FALSE(api.is_connected());
    // A failed attempt leaves no endpoint behind, so there is nothing to close.
    EXPECT_FALSE(api.close());
    EXPECT_TRUE(api.is_scene_locked());
}

}

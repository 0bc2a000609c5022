// A render size the memory cannot hold, asked for in a running session (the window's size fields
// go up to 10000 x 10000, about 13.6 GB): the server says so and goes on rendering whole pictures at
// the size it had.

#include "server/engine/translator/tests/ServerRender.h"

#include "testsupport/AddressSpaceLimit.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/Sanitizers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ServerRendering;

// The sanitizers reserve more address space than the limit below allows.
#if !defined(CORVANE_TEST_ASAN) && !defined(CORVANE_TEST_TSAN)
TEST(RenderSizeRender, ASizeTheMemoryCannotHoldLeavesThePictureWholeAtItsSize)
{
    RenderServer* server = RenderServer::Get();
    ASSERT_NE(server, nullptr);
    server->NewScene();
    server->Post(new EventNewMaterial(MakeColourMaterial(1, 0xC8C8C8)));
    server->Post(new EventNewPrimitiveMesh(MakeSquare(1, -1.25f, 0.0f, 2.0f, 1)));
    server->Post(new EventNewPrimitiveInstance(MakeInstance(1, 1, 1)));
    Picture before;
    ASSERT_TRUE(server->RenderFrame(3, before));

    Corvane::Testing::RecordingConsole log;
    Corvane::GetMgrConsole()->AddConsole(&log);
    Picture after;
    bool rendered = false;
    {
        // What the process has mapped now and 1 GB: a 10000 x 10000 picture finds no room.
        Corvane::Testing::AddressSpaceLimit limit(rlim_t{1} << 30);
        ASSERT_TRUE(limit.Held());
        server->Post(new EventSetRenderSize(10000, 10000));
        rendered = server->RenderFrame(3, after, false, 120);
    }
    Corvane::GetMgrConsole()->RemoveConsole(&log, false);
    ASSERT_TRUE(rendered) << "the frame after the refused size renders every pass";
    EXPECT_EQ(after.rgb, before.rgb);
    bool said = false;
    for (const std::string& text : log.Texts())
        said = said || text == "The picture could not be made 10000x10000; it keeps its size\n";
    EXPECT_TRUE(said);
}
#endif

}

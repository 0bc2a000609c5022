#pragma once

// A context made current on the test's thread, its notifications recorded, and direct access to
// the runtime's state for checks that the C interface has no query for.

#include "api/Context.h"
#include "beamkit/bk.h"
#include "beamkit/bkTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace beamkit::testing {

struct Notification
{
    BKenum code;
    std::string text;
};

class BkRuntimeTest : public ::testing::Test
{
public:
    void SetUp() override { MakeContext(); }

    // A context with the server's attributes, made current as `context`.
    void MakeContext()
    {
        static const BKint64 kServerAttributes[] = {9, 1, 6, 1, 10, 1, 12, 1, 0};
        context = BeamkitCreateContext(kServerAttributes, &BkRuntimeTest::Notify, this);
        ASSERT_NE(context, nullptr);
        ASSERT_NE(BeamkitSetCurrentContext(context), 0);
    }

    void TearDown() override
    {
        bkTestFailAllocations(0);
        bkTestFailCompiles(0);
        bkTestSetFrameHook(nullptr, nullptr);
        bkTestSetTileHook(nullptr, nullptr);
        bkTestSetVersionString(nullptr);
        bkTestHideVersionString(BK_FALSE);
        bkTestSetMaxFilterTableSize(0);
        BeamkitDestroyContext(context);
    }

    static void Notify(BKenum code, BKint, BKint, const BKchar* text, void* user)
    {
        static_cast<BkRuntimeTest*>(user)->notes.push_back({code, text ? text : ""});
    }

    api::Context& State() { return *api::Context::Current(); }

    BKbuffer NewBuffer()
    {
        BKbuffer b = nullptr;
        bkGenBuffers(1, &b);
        return b;
    }

    BKtexture NewTexture()
    {
        BKtexture t = nullptr;
        bkGenTextures(1, &t);
        return t;
    }

    BKprimitive NewPrimitive()
    {
        BKprimitive p = 0;
        bkGenPrimitives(1, &p);
        return p;
    }

    // A texture of w x h texels that uses `texels` in place (client storage).
    BKtexture NewClientTexture(int w, int h, BKenum format, BKenum type, void* texels)
    {
        BKtexture t = NewTexture();
        bkBindTexture(BK_TEXTURE_2D, t);
        bkPixelStorei(BK_CLIENT_STORAGE, 1);
        bkTexImage2D(BK_TEXTURE_2D, 0, format, w, h, 0, format, type, texels);
        bkPixelStorei(BK_CLIENT_STORAGE, 0);
        bkBindTexture(BK_TEXTURE_2D, nullptr);
        return t;
    }

    // An RGBA float texture of w x h texels in client storage, as frame-buffer attachments are.
    BKtexture NewAttachmentTexture(int w, int h, std::vector<float>& pixels)
    {
        pixels.assign(static_cast<std::size_t>(w * h * 4), 0.0f);
        return NewClientTexture(w, h, BK_RGBA, BK_FLOAT, pixels.data());
    }

    BKcontext context = nullptr;
    std::vector<Notification> notes;
};

}

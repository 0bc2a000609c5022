// Frame buffers, attachments and the pixel filter table against the real runtime.

#include "WrapperFixture.h"

#include "beamkit_wrapper/BKFrameBuffer.h"
#include "beamkit_wrapper/BeamkitContextImp.h"
#include "beamkit_wrapper/BKFrameBufferAttachment.h"
#include "beamkit_wrapper/IBKFrameBufferFilter.h"
#include "testsupport/Mappings.h"
#include "testsupport/WaitUntil.h"

#include <cmath>
#include <thread>

namespace Corvane::Testing {
namespace {

using Attachment = IBKFrameBufferAttachment;

// Answers its radius and encodes where it was sampled: 1000 x + y.
class ProbeFilter : public IBKFrameBufferFilter
{
public:
    explicit ProbeFilter(float radius) : _radius(radius) {}
    float GetRadius() override { return _radius; }
    // x and y weigh differently, so a table filled with rows and columns swapped gives other
    // numbers.
    float EvalKernel(float x, float y) override { return 1000.0f * x + y; }

private:
    float _radius;
};

// The frame buffer with its filter table in view.
class ProbeFrameBuffer : public BKFrameBuffer
{
public:
    using BKFrameBuffer::BKFrameBuffer;
    // Reads protected members, so tests can compare the wrapper's copy of the table with what the
    // runtime reports.
    size_t TableSize() const { return _filterTableSize; }
    const float* Table() const { return _pFilterTable; }
};

class FrameBufferTest : public WrapperTest
{
public:
    void SetUp() override
    {
        WrapperTest::SetUp();
        frameBuffer = context->CreateIBKFrameBuffer();
        // 2 by 1 pixels, so an attachment holds 8 floats and the tests can compare all of them.
        ASSERT_TRUE(frameBuffer->Init(2, 1));
    }

    void TearDown() override
    {
        // A test may have destroyed the context and cleared the pointer. Otherwise the frame
        // buffer goes first, while its context still exists.
        if (context)
            context->DestroyIBKFrameBuffer(frameBuffer);
        WrapperTest::TearDown();
    }

    // Format and data type are fixed to the pair that is accepted, and the filter is on. The
    // result is null if the creation is refused.
    Attachment* Add(int index, Attachment::eBlendMode mode, const Color4f& clear = Color4f())
    {
        return frameBuffer->CreateAttachment(index, Attachment::kFormat_RGBA,
                                             Attachment::kDataType_Float, true, mode, clear);
    }

    // What the renderer leaves in an attachment's client buffer: every pixel set to one value.
    static void Render(int index, const Color4f& value)
    {
        // Works on the frame buffer that is bound, so a test has to bind its own first. The mask
        // limits the clear to one attachment; the others keep their pixels.
        bkClearColor(value.r, value.g, value.b, value.a);
        bkClear(BKFrameBufferAttachment::ClearMask(index));
    }

    static std::vector<float> Pixels(Attachment* attachment, size_t pixels)
    {
        const float* data = reinterpret_cast<const float*>(attachment->GetClientBuffer());
        // Without a client buffer the result is empty, so a comparison fails instead of reading
        // through null. The caller must not ask for more pixels than the attachment has.
        return data ? std::vector<float>(data, data + 4 * pixels) : std::vector<float>();
    }

    static std::vector<float> Repeat(const Color4f& c, size_t pixels)
    {
        std::vector<float> values;
        for (size_t i = 0; i < pixels; ++i)
            values.insert(values.end(), {c.r, c.g, c.b, c.a});
        return values;
    }

    int RuntimeTableSize()
    {
        // Starts at 0, which no test expects, so a query that writes nothing is noticed.
        BKint n = 0;
        bkGetFrameParameteriv(BK_FILTER_TABLE_SIZE, &n);
        return n;
    }

    IBKFrameBuffer* frameBuffer = nullptr;
};

TEST_F(FrameBufferTest, FilterTableSamplesOneQuadrant)
{
    const struct
    {
        // The size is 8 samples per unit of radius: 1.5 gives 12 and 0.5 gives 4. A radius of 8.5
        // would give 68 and is cut to 64.
        float radius;
        size_t n;
    } cases[] = {{1.5f, 12}, {2.0f, 16}, {0.5f, 4}, {8.5f, 64}}; // 64: the runtime's maximum
    for (const auto& c : cases) {
        ProbeFrameBuffer probe(context);
        ASSERT_TRUE(probe.Init(2, 1));
        ProbeFilter filter(c.radius);
        ASSERT_TRUE(probe.SetFilter(&filter)) << c.radius;
        ASSERT_EQ(probe.TableSize(), c.n) << c.radius;
        EXPECT_EQ(RuntimeTableSize(), static_cast<int>(c.n)) << "sent to the runtime";
        // The step is the radius divided by the real size, so a table that was cut still spans the
        // whole radius, only more coarsely: 8.5 / 64 instead of 0.125.
        const float step = c.radius / static_cast<float>(c.n);
        for (size_t i = 0; i < c.n; ++i) {
            for (size_t j = 0; j < c.n; ++j)
                ASSERT_EQ(probe.Table()[i * c.n + j],
                          filter.EvalKernel(static_cast<float>(j) * step, static_cast<float>(i) * step));
        }
    }
    // A runtime that takes smaller tables: radius 2.0 gives 8 x 8 with step 0.25.
    bkTestSetMaxFilterTableSize(8);
    {
        ProbeFrameBuffer small(context);
        ASSERT_TRUE(small.Init(2, 1));
        ProbeFilter wide(2.0f);
        ASSERT_TRUE(small.SetFilter(&wide));
        ASSERT_EQ(small.TableSize(), 8u);
        EXPECT_EQ(RuntimeTableSize(), 8);
        // Row 1 and column 7 at step 0.25 are x = 1.75 and y = 0.25, so the entry is 1750.25.
        EXPECT_EQ(small.Table()[1 * 8 + 7], wide.EvalKernel(1.75f, 0.25f));
    }
    // Lifts the limit again; the filter below needs a table of 12, which 8 would not allow.
    bkTestSetMaxFilterTableSize(0);

    // The example of radius 1.5: step 0.125, row 2 and column 3 sampled at (0.375, 0.25).
    ProbeFrameBuffer probe(context);
    ASSERT_TRUE(probe.Init(2, 1));
    ProbeFilter filter(1.5f);
    ASSERT_TRUE(probe.SetFilter(&filter));
    // 1000 * 0.375 + 0.25 = 375.25. With rows and columns swapped it would be 250.375.
    EXPECT_EQ(probe.Table()[2 * 12 + 3], 375.25f);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(FrameBufferTest, RefusedFilterLeavesNoTable)
{
    ProbeFrameBuffer probe(context);
    ASSERT_TRUE(probe.Init(2, 1));
    ProbeFilter good(1.5f);
    // A good filter comes first, so there is a table for the refusal to take away.
    ASSERT_TRUE(probe.SetFilter(&good));
    // NaN is in the list because ordered comparisons with it are false, so a test for a radius
    // that is too small would not catch it by itself.
    for (float radius : {0.4f, -1.0f, std::nanf("")}) {
        ProbeFilter bad(radius);
        EXPECT_FALSE(probe.SetFilter(&bad)) << radius;
        EXPECT_EQ(probe.Table(), nullptr);
    }
    // Set again so that the runtime holds a table of 12, which makes it visible when the refusal
    // reaches it.
    ASSERT_TRUE(probe.SetFilter(&good));
    ProbeFilter bad(0.4f);
    EXPECT_FALSE(probe.SetFilter(&bad));
    EXPECT_EQ(RuntimeTableSize(), 12) << "nothing is sent until the next bind";
    EXPECT_TRUE(probe.Bind());
    EXPECT_EQ(RuntimeTableSize(), 1) << "the no-filter state: radius 1, size 1, weight 1";
    // Passing null is a valid request for no filter and succeeds, unlike a filter that is refused.
    EXPECT_TRUE(probe.SetFilter(nullptr));
    EXPECT_EQ(RuntimeTableSize(), 1);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(FrameBufferTest, OnlyRgbaFloatAttachmentsAreMade)
{
    RecordingAssertHandler handler;
    // Collects assertion reports for the rest of the test, so the refused attachment below can be
    // checked by its report.
    ScopedAssertHandler scope(&handler);
    Attachment* made = Add(0, Attachment::kBlendMode_0, Color4f(0.5f, 0.5f, 0.5f, 0.5f));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(frameBuffer->CreateAttachment(1, Attachment::kFormat_RGB, Attachment::kDataType_Float,
                                            false, Attachment::kBlendMode_0, Color4f()),
              nullptr);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].expression, "pAttachment != NULL");
    EXPECT_EQ(handler.reports[0].message, "BKFramebuffer attachment failed to initialize");
    const struct
    {
        // Plain numbers with casts, so that values outside the enums, such as a format or blend
        // mode of -1, can be passed as well.
        int format;
        int dataType;
        int blendMode;
    } refused[] = {{3, 0, 0}, {3, 5, 0}, {4, 6, 0}, {-1, 6, 0}, {3, 7, 0}, {3, 6, 4}, {3, 6, -1}};
    for (const auto& r : refused) {
        EXPECT_EQ(frameBuffer->CreateAttachment(1, static_cast<Attachment::eFormat>(r.format),
                                                static_cast<Attachment::eDataType>(r.dataType),
                                                false,
                                                static_cast<Attachment::eBlendMode>(r.blendMode),
                                                Color4f()),
                  nullptr);
    }
    // Clearing touches the one attachment that was made.
    frameBuffer->Clear();
    EXPECT_EQ(Pixels(made, 2), Repeat(Color4f(0.5f, 0.5f, 0.5f, 0.5f), 2));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    EXPECT_EQ(made->Format(), Attachment::kFormat_RGBA);
    EXPECT_EQ(made->DataType(), Attachment::kDataType_Float);
    EXPECT_TRUE(made->FilterEnabled());
    EXPECT_EQ(made->BlendMode(), Attachment::kBlendMode_0);
    EXPECT_EQ(made->GetIndex(), 0);
    EXPECT_EQ(made->GetBeamkitContext(), context);
    EXPECT_EQ(made->ClearColor().a, 0.5f);
}

TEST_F(FrameBufferTest, AttachmentClearBitsFollowTheIndex)
{
    // The mask is 0x8000 shifted left by the index: index 2 gives 0x20000 and index 15 gives
    // 0x40000000. Indices outside 0 to 15 give 0, so a clear with such a mask touches no
    // attachment.
    EXPECT_EQ(BKFrameBufferAttachment::ClearMask(0), 0x8000u);
    EXPECT_EQ(BKFrameBufferAttachment::ClearMask(2), 0x20000u);
    EXPECT_EQ(BKFrameBufferAttachment::ClearMask(15), 0x40000000u);
    EXPECT_EQ(BKFrameBufferAttachment::ClearMask(16), 0u);
    EXPECT_EQ(BKFrameBufferAttachment::ClearMask(-1), 0u);

    const Color4f zeroColour(0.1f, 0.1f, 0.1f, 0.1f);
    const Color4f twoColour(0.2f, 0.2f, 0.2f, 0.2f);
    Attachment* zero = Add(0, Attachment::kBlendMode_0, zeroColour);
    // Index 1 stays empty, so a mask built from the position in a list instead of the index would
    // clear the wrong attachment.
    Attachment* two = Add(2, Attachment::kBlendMode_0, twoColour);
    ASSERT_TRUE(frameBuffer->Bind());
    // Differs from both clear colours, so an untouched attachment can be told from a cleared one.
    const Color4f rendered(9, 9, 9, 9);
    Render(0, rendered);
    Render(2, rendered);
    frameBuffer->ClearAttachment(2);
    EXPECT_EQ(Pixels(two, 2), Repeat(twoColour, 2));
    EXPECT_EQ(Pixels(zero, 2), Repeat(rendered, 2)) << "attachment 0 untouched";
    frameBuffer->Clear();
    EXPECT_EQ(Pixels(zero, 2), Repeat(zeroColour, 2));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(FrameBufferTest, BlendModeOneAccumulatesOneMinusTheClientValue)
{
    const Color4f clear(0, 0, 0, 0);
    Attachment* attachment = Add(1, Attachment::kBlendMode_1, clear);
    ASSERT_NE(attachment, nullptr);
    ASSERT_TRUE(frameBuffer->Bind());

    const Color4f v(0.25f, 0.5f, 0.75f, 1.0f);
    const Color4f w(0.5f, 0.5f, 0.5f, 0.5f);
    // The pass adds 1 - 0.25 = 0.75, 1 - 0.5 = 0.5, 1 - 0.75 = 0.25 and 1 - 1 = 0.
    Render(1, v);
    EXPECT_TRUE(attachment->NotifyPassCompleted());
    EXPECT_EQ(Pixels(attachment, 2), Repeat(Color4f(0.75f, 0.5f, 0.25f, 0.0f), 2))
        << "the first pass starts the sum; GetClientBuffer gives the accumulation buffer";
    Render(1, w);
    EXPECT_TRUE(attachment->NotifyPassCompleted());
    // The second pass adds 1 - 0.5 = 0.5 to each channel, so red goes from 0.75 to 1.25.
    EXPECT_EQ(Pixels(attachment, 2), Repeat(Color4f(1.25f, 1.0f, 0.75f, 0.5f), 2));
    // Each pass leaves the client buffer cleared: a pass that renders nothing adds 1 - clear.
    EXPECT_TRUE(attachment->NotifyPassCompleted());
    // The clear colour is 0, so an empty pass adds 1 to each channel.
    EXPECT_EQ(Pixels(attachment, 2), Repeat(Color4f(2.25f, 2.0f, 1.75f, 1.5f), 2));

    frameBuffer->Clear();
    Render(1, w);
    EXPECT_TRUE(attachment->NotifyPassCompleted());
    // Only this pass counts, 1 - 0.5 = 0.5; an old sum would have given 2.75 for red.
    EXPECT_EQ(Pixels(attachment, 2), Repeat(Color4f(0.5f, 0.5f, 0.5f, 0.5f), 2))
        << "after Clear the sum starts again";
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(FrameBufferTest, OtherBlendModesDoNotAccumulate)
{
    Attachment* attachment = Add(0, Attachment::kBlendMode_2);
    ASSERT_TRUE(frameBuffer->Bind());
    Render(0, Color4f(3, 3, 3, 3));
    // The call succeeds although there is nothing to add up. Accumulating would have turned 3 into
    // 1 - 3 = -2.
    EXPECT_TRUE(attachment->NotifyPassCompleted());
    EXPECT_EQ(Pixels(attachment, 2), Repeat(Color4f(3, 3, 3, 3), 2)) << "the client buffer itself";
}

TEST_F(FrameBufferTest, ResizeToTheSameSizeChangesNothing)
{
    Attachment* attachment = Add(0, Attachment::kBlendMode_0);
    ASSERT_TRUE(frameBuffer->Bind());
    Render(0, Color4f(4, 4, 4, 4));
    // Both address and content are compared: a buffer that was freed and made again would lose the
    // 4s even if it came back at the same address.
    unsigned char* before = attachment->GetClientBuffer();
    EXPECT_TRUE(frameBuffer->Resize(2, 1));
    EXPECT_EQ(attachment->GetClientBuffer(), before);
    EXPECT_EQ(Pixels(attachment, 2), Repeat(Color4f(4, 4, 4, 4), 2));
}

TEST_F(FrameBufferTest, ResizedAttachmentsRenderAtTheNewSize)
{
    // With a clear colour of 1 an empty pass adds 1 - 1 = 0, so clearing leaves no trace in the
    // sum.
    Attachment* attachment = Add(0, Attachment::kBlendMode_1, Color4f(1, 1, 1, 1));
    UseFrameProgram();
    ASSERT_TRUE(frameBuffer->Bind());
    ASSERT_TRUE(frameBuffer->Resize(3, 2));
    frameBuffer->Clear();
    EXPECT_EQ(context->RenderFrame(), IBeamkitContext::kRenderFrame_Rendered);
    // Overwrites what the frame rendered with a known value. All 6 pixels of the 3 by 2 image must
    // then give 1 - 0.5 = 0.5, which shows that both buffers have the new size.
    Render(0, Color4f(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_TRUE(attachment->NotifyPassCompleted());
    EXPECT_EQ(Pixels(attachment, 6), Repeat(Color4f(0.5f, 0.5f, 0.5f, 0.5f), 6));
}

// The runtime keeps rendering into the client buffer in place, so a resize that cannot allocate
// must not leave the texture on the memory it just freed.
TEST_F(FrameBufferTest, FailedResizeLeavesTheRuntimeNoFreedBuffer)
{
    Attachment* attachment = Add(0, Attachment::kBlendMode_1, Color4f(1, 1, 1, 1));
    UseFrameProgram();
    ASSERT_TRUE(frameBuffer->Bind());
    // 2^30 by 2^30 pixels of 16 bytes make 2^64 bytes, one more than a 64-bit size can hold. The
    // size must be refused and not wrap round to 0, which would look like a tiny request.
    EXPECT_FALSE(frameBuffer->Resize(1 << 30, 1 << 30));
    EXPECT_EQ(attachment->GetClientBuffer(), nullptr);
    frameBuffer->Clear(); // a clear fills the attachment's texture: nothing to fill any more
    EXPECT_EQ(context->RenderFrame(), IBeamkitContext::kRenderFrame_Failed)
        << "the attachment has no image to render into";
    EXPECT_TRUE(attachment->NotifyPassCompleted()) << "no accumulation buffer: nothing to do";

    // Back to the size it had: the buffers are made again.
    ClearLines();
    // The same size as before the failure. The shortcut for an unchanged size must not apply here,
    // or the attachment would stay without buffers.
    ASSERT_TRUE(frameBuffer->Resize(2, 1));
    ASSERT_NE(attachment->GetClientBuffer(), nullptr);
    frameBuffer->Clear();
    EXPECT_EQ(context->RenderFrame(), IBeamkitContext::kRenderFrame_Rendered);
    EXPECT_TRUE(Lines().empty());
}

// A resize comes from whichever thread asks for it (the window's, a script's), where another
// context may be current or none: the frame buffer's own context must take the new buffers (else
// its textures keep the freed ones and the next frame writes there), and the thread's current
// context must stay the same.
TEST_F(FrameBufferTest, ResizeFromAThreadWithAnotherContextOrNoneCurrent)
{
    Attachment* attachment = Add(0, Attachment::kBlendMode_0, Color4f(1, 1, 1, 1));
    UseFrameProgram();
    ASSERT_TRUE(frameBuffer->Bind());
    IBeamkitContext* other = GetMgrBeamkit()->CreateBeamkitContext(&console, false, false, nullptr);
    ASSERT_NE(other, nullptr);
    // The interface does not show the runtime context, and the thread below needs the raw handle.
    auto* otherImp = dynamic_cast<BeamkitContextImp*>(other);
    ASSERT_NE(otherImp, nullptr);
    const struct
    {
        const char* name;
        void* current;
        // Each case changes the size, from 2 by 1 to 3 by 2 and then to 4 by 3, so neither resize
        // is skipped as unchanged.
        int width, height;
    } cases[] = {{"another context current", otherImp->RuntimeContext(), 3, 2},
                 {"no context current", nullptr, 4, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread([&] {
            // Sets the thread's context in the runtime only; the manager's pointer, shared by all
            // threads, still names the test's context.
            ASSERT_NE(BeamkitSetCurrentContext(c.current), 0);
            EXPECT_TRUE(frameBuffer->Resize(c.width, c.height));
            EXPECT_EQ(BeamkitGetCurrentContext(), c.current) << "the thread's context is left as it was";
            if (c.current) {
                EXPECT_EQ(bkGetError(), BK_NO_ERROR) << "nothing was asked of the other context";
            }
        }).join();
        const size_t pixels = static_cast<size_t>(c.width * c.height);
        // Back on the test's thread, where the frame buffer's own context is current. If its
        // texture still pointed to the old memory, the values rendered below would not turn up in
        // the new buffer.
        frameBuffer->Clear();
        EXPECT_EQ(context->RenderFrame(), IBeamkitContext::kRenderFrame_Rendered);
        Render(0, Color4f(0.25f, 0.25f, 0.25f, 0.25f));
        EXPECT_EQ(Pixels(attachment, pixels), Repeat(Color4f(0.25f, 0.25f, 0.25f, 0.25f), pixels))
            << "the runtime renders into the new client buffer";
    }
    EXPECT_TRUE(GetMgrBeamkit()->DestroyBeamkitContext(other));
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
}

TEST_F(FrameBufferTest, AttachmentLockIsRecursiveAndOwnedByItsThread)
{
    Attachment* attachment = Add(0, Attachment::kBlendMode_0);
    // The lock is recursive, so asking from the thread that holds it would always succeed. A fresh
    // thread tries instead, and gives the lock back at once, so that the probe leaves no hold
    // behind.
    auto lockedElsewhere = [&] {
        bool got = false;
        std::thread([&] {
            got = attachment->Lock(0);
            if (got)
                attachment->UnLock();
        }).join();
        return got;
    };
    ASSERT_TRUE(attachment->Lock(100));
    ASSERT_TRUE(attachment->Lock(0)) << "recursive";
    EXPECT_FALSE(lockedElsewhere());
    std::thread([&] { attachment->UnLock(); }).join(); // not the holder: nothing changes
    EXPECT_FALSE(lockedElsewhere());
    // Two holds were taken, so two releases from this thread are needed before another thread gets
    // in.
    attachment->UnLock();
    EXPECT_FALSE(lockedElsewhere()) << "one hold is left";
    attachment->UnLock();
    EXPECT_TRUE(lockedElsewhere());

    // Bind hands the filter state out and releases one hold of the calling thread.
    ASSERT_TRUE(attachment->Lock(0));
    ASSERT_TRUE(frameBuffer->Bind());
    EXPECT_TRUE(lockedElsewhere());
}

TEST_F(FrameBufferTest, DestroyAttachmentTakesItOutOfTheFrameBuffer)
{
    // Implements the interface without coming from a frame buffer. It lives on the stack, so
    // DestroyAttachment must not delete it.
    class Foreign : public IBKFrameBufferAttachment
    {
    public:
        IBeamkitContext* GetBeamkitContext() override { return nullptr; }
        int GetIndex() override { return 0; }
        bool Lock(unsigned long) override { return false; }
        void UnLock() override {}
        BKtexture& GetBKTexture() override { return _texture; }
        unsigned char* GetClientBuffer() override { return nullptr; }
        eFormat Format() override { return kFormat_RGBA; }
        eDataType DataType() override { return kDataType_Float; }
        bool FilterEnabled() const override { return false; }
        eBlendMode BlendMode() override { return kBlendMode_0; }
        const Color4f& ClearColor() const override { return _clear; }
        bool NotifyPassCompleted() override { return true; }

    private:
        BKtexture _texture = nullptr;
        Color4f _clear;
    } foreign;
    Attachment* kept = Add(0, Attachment::kBlendMode_0, Color4f(1, 1, 1, 1));
    Attachment* gone = Add(1, Attachment::kBlendMode_0, Color4f(2, 2, 2, 2));
    EXPECT_FALSE(frameBuffer->DestroyAttachment(nullptr));
    EXPECT_FALSE(frameBuffer->DestroyAttachment(&foreign));
    EXPECT_TRUE(frameBuffer->DestroyAttachment(gone));
    // The clear must skip the destroyed attachment: index 1 no longer has a texture behind it, and
    // clearing it would leave an error.
    frameBuffer->Clear();
    EXPECT_EQ(Pixels(kept, 2), Repeat(Color4f(1, 1, 1, 1), 2));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "slot 1 was emptied in the runtime too";
    ASSERT_TRUE(frameBuffer->Bind());
    UseFrameProgram();
    EXPECT_EQ(context->RenderFrame(), IBeamkitContext::kRenderFrame_Rendered);
}

TEST_F(FrameBufferTest, AnotherFrameBuffersAttachmentIsRefused)
{
    IBKFrameBuffer* other = context->CreateIBKFrameBuffer();
    ASSERT_TRUE(other->Init(2, 1));
    Attachment* theirs = other->CreateAttachment(0, Attachment::kFormat_RGBA,
                                                 Attachment::kDataType_Float, false,
                                                 Attachment::kBlendMode_0, Color4f(3, 3, 3, 3));
    ASSERT_NE(theirs, nullptr);
    // The attachment is a real one, so its type is not enough to decide; the frame buffer has to
    // look for it among its own.
    EXPECT_FALSE(frameBuffer->DestroyAttachment(theirs));
    other->Clear();
    EXPECT_EQ(Pixels(theirs, 2), Repeat(Color4f(3, 3, 3, 3), 2)) << "still alive in its own";
    EXPECT_TRUE(other->DestroyAttachment(theirs));
    // The pointer dangles by now, so it may be compared with the attachments in the list but not
    // followed.
    EXPECT_FALSE(other->DestroyAttachment(theirs)) << "a second destroy finds nothing";
    EXPECT_TRUE(context->DestroyIBKFrameBuffer(other));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(FrameBufferTest, ShutdownDeletesTheAttachmentsAndTheRuntimeFrameBuffer)
{
    ProbeFrameBuffer probe(context);
    ASSERT_TRUE(probe.Init(2, 1));
    ASSERT_NE(probe.CreateAttachment(0, Attachment::kFormat_RGBA, Attachment::kDataType_Float,
                                     false, Attachment::kBlendMode_1, Color4f()),
              nullptr);
    ProbeFilter filter(1.0f);
    ASSERT_TRUE(probe.SetFilter(&filter));
    ASSERT_TRUE(probe.Bind());
    // The handle is taken from the runtime while it is bound, because the frame buffer gives it up
    // in Shutdown and the last check needs it.
    BKframebuffer handle = bkGetFramebuffer(BK_FRAMEBUFFER_BINDING);
    probe.Shutdown();
    EXPECT_EQ(probe.Table(), nullptr);
    EXPECT_EQ(bkGetFramebuffer(BK_FRAMEBUFFER_BINDING), nullptr) << "the runtime one was deleted";
    // Binding a deleted handle must raise an error; had only the binding been reset, this would
    // succeed.
    bkBindFramebuffer(BK_FRAMEBUFFER, handle);
    EXPECT_NE(bkGetError(), BKenum{BK_NO_ERROR});
}


// The host and accumulation buffers of an attachment are picture-sized: they live on memory marked
// for huge pages, so that a session that ends (on the thread of the host's window) gives them back
// at a few hundred pages, not tens of thousands. So does a resize.
TEST_F(FrameBufferTest, AttachmentBuffersAreOnHugePages)
{
    class Probe : public BKFrameBufferAttachment
    {
    public:
        using BKFrameBufferAttachment::BKFrameBufferAttachment;
        // Both buffers are read directly, because GetClientBuffer gives the accumulation buffer
        // once there is one and would hide the other.
        const float* Client() const { return _pClientBuffer; }
        const float* Accumulation() const { return _pAccumulationBuffer; }
    };
    const auto onHugePages = [](const float* buffer) {
        const std::optional<Testing::Mapping> mapping = Testing::MappingOf(buffer);
        // The checks run in this order so that the mapping is only read when one was found.
        return buffer && mapping && Testing::AdvisedHuge(*mapping);
    };
    Probe attachment(context);
    // 512 * 512 pixels of 16 bytes are 4 MiB per buffer, large enough for huge pages. Blend mode 1
    // is used because it accumulates, so the second buffer exists too.
    ASSERT_TRUE(attachment.Init(512, 512, 0, Attachment::kFormat_RGBA, Attachment::kDataType_Float, false,
                                Attachment::kBlendMode_1, Color4f()));
    EXPECT_TRUE(onHugePages(attachment.Client()));
    EXPECT_TRUE(onHugePages(attachment.Accumulation()));
    // About 4.7 MiB, another size, so both buffers are made again and the new ones have to be
    // marked as well.
    ASSERT_TRUE(attachment.Resize(640, 480));
    EXPECT_TRUE(onHugePages(attachment.Client()));
    EXPECT_TRUE(onHugePages(attachment.Accumulation()));
    attachment.Shutdown();
    EXPECT_EQ(attachment.GetClientBuffer(), nullptr);
}

}
}

// Buffers, mappings and binding guards against the real runtime.

#include "WrapperFixture.h"

#include "beamkit_wrapper/AutoBindBKBuffer.h"
#include "beamkit_wrapper/BKBuffer.h"
#include "beamkit_wrapper/BKBufferMapping.h"
#include "beamkit_wrapper/BKBufferMappingMultiple.h"
#include "beamkit_wrapper/BKBufferSafeMapping.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Corvane::Testing {
namespace {

// Gives each test helpers to fill a buffer with a known byte run, read it back and compute the run
// to expect. Buffers made through the context are listed in `buffers`, so a test that ends early
// on a failed ASSERT still has them destroyed.
class BufferTest : public WrapperTest
{
public:
    void TearDown() override
    {
        // Destroying a buffer goes through the context, so this comes before the base class's own
        // tear-down.
        for (IBKBuffer* buffer : buffers)
            context->DestroyIBKBuffer(buffer);
        WrapperTest::TearDown();
    }

    // An initialised buffer holding bytes first, first + 1, ...
    IBKBuffer* Filled(size_t size, unsigned char first = 0)
    {
        IBKBuffer* buffer = context->CreateIBKBuffer();
        buffers.push_back(buffer);
        EXPECT_TRUE(buffer->Init(IBKBuffer::kUsage_DynamicDraw, size));
        // Lasts until the function returns, so the caller receives a buffer that is unmapped and
        // can be mapped again.
        BKBufferMapping mapping(buffer, BKBufferMapping::kAccess_WriteOnly,
                                BKBufferMapping::kBindPoint_Array);
        EXPECT_NE(mapping.GetMap(), nullptr);
        if (unsigned char* bytes = static_cast<unsigned char*>(mapping.GetMap())) {
            // Values wrap at 256: with first 250 and size 8 the bytes are 250 to 255, then 0 and
            // 1.
            for (size_t i = 0; i < size; ++i)
                bytes[i] = static_cast<unsigned char>(first + i);
        }
        return buffer;
    }

    // Copies the contents out while the mapping is open. A refused mapping gives an empty vector,
    // so a comparison with expected bytes fails instead of reading through null. The buffer must
    // not be mapped by anyone else during the call.
    std::vector<unsigned char> Bytes(IBKBuffer* buffer)
    {
        BKBufferMapping mapping(buffer, BKBufferMapping::kAccess_ReadOnly);
        const unsigned char* bytes = static_cast<const unsigned char*>(mapping.GetMap());
        if (!bytes)
            return {};
        return std::vector<unsigned char>(bytes, bytes + buffer->GetSize());
    }

    // The expected counterpart of Filled, using the same formula: Sequence(3, 7) is 7, 8, 9.
    static std::vector<unsigned char> Sequence(size_t size, unsigned char first = 0)
    {
        std::vector<unsigned char> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(first + i);
        return bytes;
    }

    std::vector<IBKBuffer*> buffers;
};

TEST_F(BufferTest, UsagesMapToTheRuntimeConstants)
{
    // Indexed by the numeric value of Usage, so the order here must follow the enum's.
    const int expected[] = {0x88E4, 0x88E8, 0x88E0, 0x88E5, 0x88E9, 0x88E1, 0x88E6, 0x88EA, 0x88E2};
    for (int usage = 0; usage < 9; ++usage) {
        EXPECT_EQ(BKBuffer::UsageToBKEnum(static_cast<IBKBuffer::Usage>(usage)), expected[usage]);
        IBKBuffer* buffer = context->CreateIBKBuffer();
        buffers.push_back(buffer);
        EXPECT_TRUE(buffer->Init(static_cast<IBKBuffer::Usage>(usage), 4)) << usage;
    }
    // 9 is the first value past the table, and an unknown usage gives 0 rather than some valid
    // constant.
    EXPECT_EQ(BKBuffer::UsageToBKEnum(static_cast<IBKBuffer::Usage>(9)), 0);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BufferTest, InitRefusesWhatCannotMakeABuffer)
{
    IBKBuffer* buffer = context->CreateIBKBuffer();
    buffers.push_back(buffer);
    EXPECT_FALSE(buffer->Init(IBKBuffer::kUsage_StaticDraw, 0));
    EXPECT_EQ(buffer->GetBKBuffer(), nullptr) << "size 0 makes no runtime object";
    EXPECT_FALSE(buffer->Resize(IBKBuffer::kUsage_StaticDraw, 16, true)) << "never initialised";

    BKBuffer orphan(nullptr);
    EXPECT_FALSE(orphan.Init(IBKBuffer::kUsage_StaticDraw, 16));

    // The runtime refuses the object itself.
    bkTestFailAllocations(1);
    // The same buffer already failed an Init with size 0. The out-of-memory error read below shows
    // that this second attempt still reached the runtime, so a failed Init does not rule out
    // another.
    EXPECT_FALSE(buffer->Init(IBKBuffer::kUsage_StaticDraw, 16));
    EXPECT_EQ(buffer->GetSize(), 0u);
    EXPECT_EQ(buffer->GetBKBuffer(), nullptr);
    EXPECT_EQ(bkGetError(), BKenum{BK_OUT_OF_MEMORY});
}

TEST_F(BufferTest, InitKeepsTheArrayBinding)
{
    BKbuffer other = nullptr;
    bkGenBuffers(1, &other);
    bkBindBuffer(BK_ARRAY_BUFFER, other);
    // Filled both initialises and maps at the array target, so each of the two steps has to put
    // `other` back.
    IBKBuffer* buffer = Filled(8);
    EXPECT_EQ(buffer->GetSize(), 8u);
    EXPECT_EQ(bkGetBuffer(BK_ARRAY_BUFFER_BINDING), other);
    bkDeleteBuffers(1, &other);
}

TEST_F(BufferTest, ResizeKeepsTheLeadingBytes)
{
    // `kept` is the smaller of the two sizes. The bytes start at 7, not 0, so storage that merely
    // came back zeroed cannot pass for kept contents.
    const struct
    {
        size_t from;
        size_t to;
        size_t kept;
    } cases[] = {{16, 8, 8}, {16, 32, 16}, {16, 16, 16}};
    for (const auto& c : cases) {
        IBKBuffer* buffer = Filled(c.from, 7);
        ASSERT_TRUE(buffer->Resize(IBKBuffer::kUsage_StaticDraw, c.to, true));
        EXPECT_EQ(buffer->GetSize(), c.to);
        std::vector<unsigned char> bytes = Bytes(buffer);
        ASSERT_EQ(bytes.size(), c.to);
        // After growing from 16 to 32 only the first 16 bytes have a known value, so the rest is
        // cut off before comparing.
        bytes.resize(c.kept);
        EXPECT_EQ(bytes, Sequence(c.kept, 7)) << c.from << " -> " << c.to;
    }
    IBKBuffer* fresh = Filled(4);
    EXPECT_TRUE(fresh->Resize(IBKBuffer::kUsage_StaticDraw, 12, false));
    EXPECT_EQ(fresh->GetSize(), 12u);
    // A refused size of 0 must leave the earlier size of 12 in place.
    EXPECT_FALSE(fresh->Resize(IBKBuffer::kUsage_StaticDraw, 0, false));
    EXPECT_EQ(fresh->GetSize(), 12u);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BufferTest, RefusedResizeKeepsStorageAndSize)
{
    // Keeping the contents or dropping them matters only when a resize succeeds; a refused one has
    // to preserve the old bytes in both cases.
    for (bool keep : {true, false}) {
        IBKBuffer* buffer = Filled(8, 3);
        // Armed after Filled, whose own allocation would otherwise use up the single refusal.
        bkTestFailAllocations(1);
        EXPECT_FALSE(buffer->Resize(IBKBuffer::kUsage_StaticDraw, 64, keep));
        EXPECT_EQ(buffer->GetSize(), 8u);
        // The safe mapping copies GetSize bytes: it must match the runtime's storage.
        {
            BKBufferSafeMapping<char> safe(buffer, BKBufferMapping::kAccess_ReadWrite);
            ASSERT_NE(safe.GetMap(), nullptr);
            EXPECT_EQ(std::memcmp(safe.GetMap(), Sequence(8, 3).data(), 8), 0);
        }
        // The safe mapping has written its copy back by now, so this also checks that the round
        // trip changed nothing.
        EXPECT_EQ(Bytes(buffer), Sequence(8, 3));
    }
}

// The runtime keeps only the first error until it is read, so an older error still pending must
// neither fail an allocation that worked nor hide one that was refused: the stored size has to
// describe the runtime's storage, which the safe mappings copy in full.
TEST_F(BufferTest, PendingErrorDoesNotDecideTheAllocation)
{
    // The console line for the error that bkBindTexture leaves pending when given the target
    // 0x1234.
    const std::string stale = "Beamkit error 0x500 occurred.\n";
    IBKBuffer* fresh = context->CreateIBKBuffer();
    buffers.push_back(fresh);
    bkBindTexture(0x1234, nullptr); // an error nobody has read yet
    EXPECT_TRUE(fresh->Init(IBKBuffer::kUsage_StaticDraw, 8));
    EXPECT_EQ(fresh->GetSize(), 8u);
    EXPECT_EQ(Lines(), std::vector<std::string>{stale}) << "reported, not lost";

    // One shrink and one growth from 16 bytes: the comparison below covers min(4, 16) = 4 bytes,
    // then min(32, 16) = 16.
    for (size_t to : {size_t{4}, size_t{32}}) {
        IBKBuffer* buffer = Filled(16, 1);
        bkBindTexture(0x1234, nullptr);
        EXPECT_TRUE(buffer->Resize(IBKBuffer::kUsage_StaticDraw, to, true)) << to;
        EXPECT_EQ(buffer->GetSize(), to);
        std::vector<unsigned char> bytes = Bytes(buffer);
        ASSERT_EQ(bytes.size(), to);
        bytes.resize(std::min<size_t>(to, 16));
        EXPECT_EQ(bytes, Sequence(std::min<size_t>(to, 16), 1));
    }

    IBKBuffer* refused = Filled(8, 2);
    bkBindTexture(0x1234, nullptr);
    // Now an old error is pending and the next allocation will fail as well. The old one must not
    // be taken for the outcome, nor mask the refusal.
    bkTestFailAllocations(1);
    EXPECT_FALSE(refused->Resize(IBKBuffer::kUsage_StaticDraw, 64, false));
    EXPECT_EQ(refused->GetSize(), 8u);
    EXPECT_EQ(Bytes(refused), Sequence(8, 2));
    // Neither the old error nor the refusal is still pending: the resize has read both.
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BufferTest, ResizeThatCannotReadTheContentsChangesNothing)
{
    IBKBuffer* buffer = Filled(8, 4);
    {
        // The runtime maps a buffer once: the resize's own mapping is refused.
        BKBufferMapping holder(buffer, BKBufferMapping::kAccess_ReadWrite,
                               BKBufferMapping::kBindPoint_Array);
        ASSERT_NE(holder.GetMap(), nullptr);
        EXPECT_FALSE(buffer->Resize(IBKBuffer::kUsage_StaticDraw, 32, true));
        EXPECT_EQ(buffer->GetSize(), 8u);
        EXPECT_EQ(bkGetBuffer(BK_ARRAY_BUFFER_BINDING), buffer->GetBKBuffer())
            << "the refused mapping restored the binding it found";
    }
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION});
    // Possible only after the holder's scope has ended, because Bytes needs a mapping of its own.
    EXPECT_EQ(Bytes(buffer), Sequence(8, 4));
}

TEST_F(BufferTest, ShutdownEndsTheBuffer)
{
    IBKBuffer* buffer = Filled(8);
    // Saved first, because GetBKBuffer answers null after the shutdown and the old handle is
    // needed to test the deletion.
    BKbuffer handle = buffer->GetBKBuffer();
    buffer->Shutdown();
    EXPECT_EQ(buffer->GetBKBuffer(), nullptr);
    // Shutdown is final: unlike a buffer whose Init failed, this one accepts no further Init.
    EXPECT_FALSE(buffer->Init(IBKBuffer::kUsage_StaticDraw, 8));
    EXPECT_FALSE(buffer->Resize(IBKBuffer::kUsage_StaticDraw, 8, true));
    bkBindBuffer(BK_ARRAY_BUFFER, handle);
    EXPECT_NE(bkGetError(), BKenum{BK_NO_ERROR}) << "the runtime object was deleted";
}

TEST_F(BufferTest, ShutdownDeletesInItsOwnContextAndKeepsTheThreadsCurrent)
{
    IBKBuffer* buffer = Filled(8);
    const BKbuffer handle = buffer->GetBKBuffer();
    IBeamkitContext* other = GetMgrBeamkit()->CreateBeamkitContext(&console, false, false, nullptr);
    // With another context current on this thread, Shutdown has to switch to the buffer's own
    // context to delete the handle and then switch back.
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(other));
    buffer->Shutdown();
    EXPECT_EQ(BeamkitGetCurrentContext(), static_cast<BeamkitContextImp*>(other)->RuntimeContext());
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "nothing was asked of the other context";
    // The handle belongs to the first context, so only there does a failed bind show that the
    // buffer is gone.
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
    bkBindBuffer(BK_ARRAY_BUFFER, handle);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION}) << "deleted in its own context";
    GetMgrBeamkit()->DestroyBeamkitContext(other);
    // Leaves the fixture's context current for the tear-down that follows.
    GetMgrBeamkit()->SetCurrentBeamkitContext(context);
}

TEST_F(BufferTest, BindFailureNamesTheUniformBlockBuffer)
{
    IBKBuffer* buffer = Filled(4);
    EXPECT_TRUE(buffer->Bind(BK_ELEMENT_ARRAY_BUFFER));
    EXPECT_EQ(bkGetBuffer(BK_ELEMENT_ARRAY_BUFFER_BINDING), buffer->GetBKBuffer());
    EXPECT_FALSE(buffer->Bind(0x1234));
    char expected[64];
    // The handle is cut to its low 32 bits, as in the logged line: 0x7f0012345678 would print as
    // 12345678. The text takes 27 characters and the terminator, well within the array.
    std::snprintf(expected, sizeof expected, "BKBuffer::Bind \"\" %08x\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer->GetBKBuffer())));
    EXPECT_EQ(Lines(), std::vector<std::string>{expected});
}

TEST_F(BufferTest, AutoBindRestoresEachTarget)
{
    // Each pair holds the target to bind and the query that reads its binding back.
    const int targets[][2] = {{BK_ARRAY_BUFFER, BK_ARRAY_BUFFER_BINDING},
                              {BK_ELEMENT_ARRAY_BUFFER, BK_ELEMENT_ARRAY_BUFFER_BINDING},
                              {BK_PIXEL_PACK_BUFFER, BK_PIXEL_PACK_BUFFER_BINDING},
                              {BK_PIXEL_UNPACK_BUFFER, BK_PIXEL_UNPACK_BUFFER_BINDING},
                              {BK_UNIFORM_BLOCK_BUFFER, BK_UNIFORM_BLOCK_BUFFER_BINDING}};
    IBKBuffer* before = Filled(4);
    IBKBuffer* scoped = Filled(4);
    for (const auto& t : targets) {
        // A real buffer is bound beforehand, so a guard that simply unbound its target at the end
        // would be caught.
        bkBindBuffer(static_cast<BKenum>(t[0]), before->GetBKBuffer());
        {
            AutoBindBKBuffer bind(scoped, t[0]);
            EXPECT_EQ(bkGetBuffer(static_cast<BKenum>(t[1])), scoped->GetBKBuffer()) << t[0];
        }
        EXPECT_EQ(bkGetBuffer(static_cast<BKenum>(t[1])), before->GetBKBuffer()) << t[0];
    }
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BufferTest, AutoBindOfAnUnknownTargetAsserts)
{
    RecordingAssertHandler handler;
    // Installed before the guard is built, so that the assertion lands in `handler.reports`, where
    // the test can inspect it.
    ScopedAssertHandler scope(&handler);
    IBKBuffer* buffer = Filled(4);
    {
        AutoBindBKBuffer bind(buffer, 0x1234);
    }
    // Exactly one report covers the guard's whole life: its end must not assert a second time for
    // the same target.
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].expression, "0 && \"Unsupported bind point\"");
    // Takes off any error the unknown target left in the runtime, so that it does not outlast this
    // test.
    bkGetError();
}

TEST_F(BufferTest, MappingEnumsAndBindingRestore)
{
    EXPECT_EQ(BKBufferMapping::AccessToBKEnum(BKBufferMapping::kAccess_ReadOnly), 0x88B8);
    EXPECT_EQ(BKBufferMapping::AccessToBKEnum(BKBufferMapping::kAccess_WriteOnly), 0x88B9);
    EXPECT_EQ(BKBufferMapping::AccessToBKEnum(BKBufferMapping::kAccess_ReadWrite), 0x88BA);
    // Out-of-range values fall back instead of failing: access 7 gives the read-only constant, and
    // bind point 9 below gives 0x8892.
    EXPECT_EQ(BKBufferMapping::AccessToBKEnum(static_cast<BKBufferMapping::Access>(7)), 0x88B8);
    EXPECT_EQ(BKBufferMapping::BufferToBKEnum(static_cast<BKBufferMapping::BindPoint>(9)), 0x8892);
    EXPECT_EQ(BKBufferMapping::BufferToMappingBKEnum(BKBufferMapping::kBindPoint_UniformBlock),
              0x10123);

    IBKBuffer* previous = Filled(4);
    IBKBuffer* buffer = Filled(4, 9);
    bkBindBuffer(BK_PIXEL_PACK_BUFFER, previous->GetBKBuffer());
    {
        // No bind point is named, so the default applies. The query below shows that it is the
        // pixel pack target, which is why `previous` was bound there.
        BKBufferMapping mapping(buffer, BKBufferMapping::kAccess_ReadOnly);
        ASSERT_NE(mapping.GetMap(), nullptr);
        EXPECT_EQ(static_cast<const unsigned char*>(mapping.GetMap())[0], 9);
        EXPECT_EQ(bkGetBuffer(BK_PIXEL_PACK_BUFFER_BINDING), buffer->GetBKBuffer());
    }
    EXPECT_EQ(bkGetBuffer(BK_PIXEL_PACK_BUFFER_BINDING), previous->GetBKBuffer());
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BufferTest, RefusedMappingLeavesAnotherScopesMappingAlone)
{
    IBKBuffer* buffer = Filled(4);
    BKBufferMapping outer(buffer, BKBufferMapping::kAccess_ReadWrite,
                          BKBufferMapping::kBindPoint_Array);
    ASSERT_NE(outer.GetMap(), nullptr);
    {
        // Uses a different target from the outer mapping and is still refused: the limit belongs
        // to the buffer, not to the bind point.
        BKBufferMapping inner(buffer, BKBufferMapping::kAccess_ReadOnly);
        EXPECT_EQ(inner.GetMap(), nullptr) << "the runtime maps a buffer once";
    }
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION});
    static_cast<unsigned char*>(outer.GetMap())[0] = 42;
    bkBindBuffer(BK_ARRAY_BUFFER, buffer->GetBKBuffer());
    // Unmapping succeeds only while the buffer is mapped, so a true answer proves that the end of
    // the inner scope did not close the outer mapping.
    EXPECT_EQ(bkUnmapBuffer(BK_ARRAY_BUFFER), BK_TRUE) << "the outer mapping must still be open";
    bkMapBuffer(BK_ARRAY_BUFFER, BK_READ_ONLY); // reopened for the outer scope's own unmap
}

TEST_F(BufferTest, SafeMappingWritesItsCopyBackWhateverTheAccess)
{
    IBKBuffer* buffer = Filled(6);
    {
        BKBufferSafeMapping<char> safe(buffer, BKBufferMapping::kAccess_ReadOnly);
        ASSERT_NE(safe.GetMap(), nullptr);
        EXPECT_EQ(std::memcmp(safe.GetMap(), Sequence(6).data(), 6), 0);
        std::memcpy(safe.GetMap(), "abcdef", 6);
        // Bytes can map the buffer here only because the safe mapping holds a private copy and
        // keeps no runtime mapping open during its scope.
        EXPECT_EQ(Bytes(buffer), Sequence(6)) << "the copy is written at the end of the scope";
    }
    const std::vector<unsigned char> expected = {'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(Bytes(buffer), expected);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BufferTest, SafeMappingThatCouldNotReadNeverWritesBack)
{
    IBKBuffer* buffer = Filled(8, 5);
    // Held by pointer so that the mapping can be ended in the middle of the scope below.
    auto holder = std::make_unique<BKBufferMapping>(buffer, BKBufferMapping::kAccess_ReadWrite,
                                                    BKBufferMapping::kBindPoint_Array);
    {
        BKBufferSafeMapping<char> safe(buffer, BKBufferMapping::kAccess_ReadWrite);
        holder.reset(); // the buffer could be mapped again by the time the scope ends
        ASSERT_NE(safe.GetMap(), nullptr) << "callers still get writable memory";
        // The memory handed out is zeroed. Written back, it would replace the bytes 5 to 12 with
        // eight zeros, which the last check would notice.
        EXPECT_EQ(std::memcmp(safe.GetMap(), std::vector<char>(8, 0).data(), 8), 0);
    }
    // Discards the error of the refused mapping before the buffer is read again.
    bkGetError();
    EXPECT_EQ(Bytes(buffer), Sequence(8, 5));
}

TEST_F(BufferTest, MultipleMappingKeepsTheListOrder)
{
    // Sizes and first bytes all differ, so a mapping returned at the wrong index shows at once:
    // the indices 0, 1 and 2 must start with 10, 20 and 30.
    std::vector<IBKBuffer*> list = {Filled(4, 10), Filled(2, 20), Filled(3, 30)};
    {
        BKBufferMappingMultiple mappings(list, BKBufferMapping::kAccess_ReadWrite);
        for (int i = 0; i < 3; ++i) {
            unsigned char* bytes = static_cast<unsigned char*>(mappings.GetMap(i));
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(bytes[0], 10 * (i + 1));
            bytes[0] = static_cast<unsigned char>(100 + i);
        }
    }
    // Runs after the mappings have ended, since Bytes maps each buffer again. Only the first byte
    // should have changed: the second buffer goes from 20, 21 to 101, 21.
    for (int i = 0; i < 3; ++i) {
        std::vector<unsigned char> expected = Sequence(list[i]->GetSize(), 10 * (i + 1));
        expected[0] = static_cast<unsigned char>(100 + i);
        EXPECT_EQ(Bytes(list[i]), expected);
    }
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

}
}

// The object model against a table of call sequences: each case runs its calls, checks the state
// they leave, and names the error the register must hold afterwards (the first one raised).

#include "RuntimeFixture.h"
#include "testsupport/AddressSpaceLimit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <malloc.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace beamkit::testing {
namespace {

// One row of a case table. The table gives the name and the error, the lambda holds the calls and
// the checks on the state they leave, and the parameterised test below checks the error register
// once the lambda is done.
struct Case
{
    // CaseName passes this unchanged to GoogleTest, so it must be made of letters, digits and
    // underscores and be unique within its table.
    const char* name;
    // Compared with the first bkGetError() after run returns. A case that reads the register
    // itself clears it there, so this value then stands for the calls after its last read.
    BKenum error;
    // The tables exist before any fixture does, so the lambdas capture nothing and reach the
    // runtime state and the object helpers through the fixture passed in.
    std::function<void(BkRuntimeTest&)> run;
};

// GoogleTest finds this through the namespace of Case and prints a failing parameter by name.
// Without it the parameter would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.name;
}

// BkRuntimeTest serves plain TEST_F tests as well and carries no parameter. WithParamInterface
// adds GetParam() without bringing in a second ::testing::Test base.
class BkObjectModel : public BkRuntimeTest, public ::testing::WithParamInterface<Case>
{
};

TEST_P(BkObjectModel, Case)
{
    // A failed ASSERT inside the lambda returns from the lambda alone, so the two register checks
    // below still run and may report a follow-on failure.
    GetParam().run(*this);
    // Since the register keeps the first error, a setup call that went wrong shows up here in
    // place of the error the case is about. An unexpected error therefore fails the case even when
    // its state checks pass.
    EXPECT_EQ(bkGetError(), GetParam().error);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "reading the register clears it";
}

// Replaces the default numbering of parameters by the case's name. A single case can then be
// picked with a filter such as Buffers/BkObjectModel.Case/BindUnknownTarget.
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// A non-null handle that no bkGen call returned. The cases expect BK_INVALID_VALUE for it, so the
// runtime has to look a handle up before it reads through it.
BKbuffer Garbage()
{
    return reinterpret_cast<BKbuffer>(std::uintptr_t{0x1234});
}

// A buffer handle is the address of its api::Buffer, which lets the tests look at state the API
// has no query for. It still works after bkDeleteBuffers, because the object stays behind as a
// marker, but not for a handle like Garbage().
api::Buffer& BufferOf(BKbuffer b)
{
    return *reinterpret_cast<api::Buffer*>(b);
}

// The same for textures: the handle is the object's address, and a deleted texture's object can
// still be read.
api::Texture& TextureOf(BKtexture t)
{
    return *reinterpret_cast<api::Texture*>(t);
}

// A texture bound at the 2D target with a luminance image of 4 x 2 texels 0, 1, ..., 7.
BKtexture Luminance4x2Texture(BkRuntimeTest& r)
{
    // The texture stays bound on return, so callers can go straight on to bkGenerateMipmap. The
    // rows are 0 1 2 3 and 4 5 6 7. px is a local array, which works because client storage is off
    // and the upload copies it.
    BKtexture t = r.NewTexture();
    bkBindTexture(BK_TEXTURE_2D, t);
    const float px[4 * 2] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
    bkTexImage2D(BK_TEXTURE_2D, 0, BK_LUMINANCE, 4, 2, 0, BK_LUMINANCE, BK_FLOAT, px);
    return t;
}

// A buffer bound at the array target holding `bytes` bytes 0, 1, 2, ...
BKbuffer FilledArrayBuffer(BkRuntimeTest& r, int bytes)
{
    // The buffer stays bound at BK_ARRAY_BUFFER, which the callers rely on for their next call by
    // target.
    BKbuffer b = r.NewBuffer();
    bkBindBuffer(BK_ARRAY_BUFFER, b);
    std::vector<unsigned char> data(static_cast<std::size_t>(bytes));
    // Values wrap after 255, so byte 256 would be 0 again. The cases here ask for at most 36
    // bytes, where each byte equals its index.
    for (int i = 0; i < bytes; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    bkBufferData(BK_ARRAY_BUFFER, bytes, data.data(), BK_STATIC_DRAW);
    return b;
}

// ------------------------------------------------------------------------------------------------
const Case kBufferCases[] = {
    {"BufferBindingQueriesAnswerEachTarget", BK_NO_ERROR, [](BkRuntimeTest& r) {
         // Binding and querying use different enums for the same slot. BindingQueryUnknown below
         // shows that the query refuses the bind target itself.
         const BKenum pairs[][2] = {{BK_ARRAY_BUFFER, BK_ARRAY_BUFFER_BINDING},
                                    {BK_ELEMENT_ARRAY_BUFFER, BK_ELEMENT_ARRAY_BUFFER_BINDING},
                                    {BK_PIXEL_PACK_BUFFER, BK_PIXEL_PACK_BUFFER_BINDING},
                                    {BK_PIXEL_UNPACK_BUFFER, BK_PIXEL_UNPACK_BUFFER_BINDING},
                                    {BK_UNIFORM_BLOCK_BUFFER, BK_UNIFORM_BLOCK_BUFFER_BINDING}};
         for (const auto& p : pairs) {
             BKbuffer b = r.NewBuffer();
             bkBindBuffer(p[0], b);
             EXPECT_EQ(bkGetBuffer(p[1]), b) << std::hex << p[0];
         }
         // This pass starts with the five targets occupied, so the null answers come from the
         // unbinding and not from the initial state.
         for (const auto& p : pairs) {
             bkBindBuffer(p[0], nullptr);
             EXPECT_EQ(bkGetBuffer(p[1]), nullptr);
         }
     }},
    {"BindUnknownHandleKeepsBinding", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         BKbuffer b = r.NewBuffer();
         bkBindBuffer(BK_ARRAY_BUFFER, b);
         // The refused bind must leave the slot as it was. Treating an unknown handle like null
         // would unbind b without the caller noticing.
         bkBindBuffer(BK_ARRAY_BUFFER, Garbage());
         EXPECT_EQ(bkGetBuffer(BK_ARRAY_BUFFER_BINDING), b);
     }},
    {"BindUnknownTarget", BK_INVALID_ENUM, [](BkRuntimeTest& r) { bkBindBuffer(0x1234, r.NewBuffer()); }},
    {"BindingQueryUnknown", BK_INVALID_ENUM, [](BkRuntimeTest&) { EXPECT_EQ(bkGetBuffer(BK_ARRAY_BUFFER), nullptr); }},
    {"BufferDataCopiesAlignsAndPads", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKbuffer b = FilledArrayBuffer(r, 12);
         const api::Buffer& s = BufferOf(b);
         ASSERT_EQ(s.storage.Size(), 12u);
         // The block starts on a 64-byte boundary, whatever size was asked for.
         EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.storage.Data()) % 64, 0u);
         for (int i = 0; i < 12; ++i)
             EXPECT_EQ(static_cast<int>(s.storage.Data()[i]), i);
         // Size() reports the 12 bytes the caller gave, while 16 zero bytes follow them in the
         // block: indices 12 to 27. Reads that run a little past the last element therefore meet
         // zeros.
         for (int i = 12; i < 12 + 16; ++i)
             EXPECT_EQ(static_cast<int>(s.storage.Data()[i]), 0) << "tail padding byte " << i;
     }},
    {"BufferDataWithoutDataIsZeroed", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKbuffer b = r.NewBuffer();
         bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, b);
         bkBufferData(BK_ELEMENT_ARRAY_BUFFER, 8, nullptr, BK_DYNAMIC_DRAW);
         EXPECT_EQ(BufferOf(b).storage.Size(), 8u);
         // Index 7 is the last of the 8 bytes, so clearing must reach the end of the block when no
         // data pointer is given.
         EXPECT_EQ(BufferOf(b).storage.Data()[7], std::byte{0});
     }},
    {"LargeBufferDataWithoutDataIsZeroed", BK_NO_ERROR, [](BkRuntimeTest& r) {
         // Large blocks come from their own mapping and skip the clearing of small ones.
         const std::size_t bytes = 3 * api::Storage::kMappedBytes + 5;
         BKbuffer b = r.NewBuffer();
         bkBindBuffer(BK_ARRAY_BUFFER, b);
         bkBufferData(BK_ARRAY_BUFFER, static_cast<BKsizeiptr>(bytes), nullptr, BK_STATIC_DRAW);
         const api::Storage& s = BufferOf(b).storage;
         ASSERT_EQ(s.Size(), bytes);
         // Confirms that this size takes the separate mapping. Otherwise the zero check below
         // would exercise the small-block path once more.
         EXPECT_TRUE(s.Mapped());
         // Past a huge page (2 MB), on a huge-page boundary: none of its pages is left small.
         EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.Data()) % (std::size_t{2} << 20), 0u);
         // The checked range includes the tail padding behind Size(). find_if returns end when no
         // byte differs from zero.
         const std::byte* end = s.Data() + bytes + api::Storage::kTailPadding;
         EXPECT_EQ(std::find_if(s.Data(), end, [](std::byte v) { return v != std::byte{0}; }), end);
     }},
    {"LargeBufferDataCopiesAndPads", BK_NO_ERROR, [](BkRuntimeTest& r) {
         std::vector<std::uint8_t> data(api::Storage::kMappedBytes + 12);
         // The pattern starts at 1 and, 7 being odd, runs through the 256 byte values before it
         // repeats: index 0 gives 1, index 1 gives 8, index 37 gives 260 - 256 = 4. A block left
         // zero or copied at an offset does not match.
         for (std::size_t i = 0; i < data.size(); ++i)
             data[i] = static_cast<std::uint8_t>(i * 7 + 1);
         BKbuffer b = r.NewBuffer();
         bkBindBuffer(BK_ARRAY_BUFFER, b);
         bkBufferData(BK_ARRAY_BUFFER, static_cast<BKsizeiptr>(data.size()), data.data(), BK_STATIC_DRAW);
         const api::Storage& s = BufferOf(b).storage;
         ASSERT_EQ(s.Size(), data.size());
         EXPECT_EQ(std::memcmp(s.Data(), data.data(), data.size()), 0);
         for (std::size_t i = 0; i < api::Storage::kTailPadding; ++i)
             EXPECT_EQ(static_cast<int>(s.Data()[data.size() + i]), 0) << "tail padding byte " << i;
     }},
    {"OverwrittenBlocksStillZeroTheirPadding", BK_NO_ERROR, [](BkRuntimeTest&) {
         // A small block the caller overwrites may be memory the allocator had handed out
         // before, dirty; its padding is cleared all the same.
         for (int round = 0; round < 4; ++round) {
             // The padding belongs to the block, so writing 100 + kTailPadding bytes stays inside
             // it. The allocator is free to hand out other memory next time, and the four rounds
             // raise the chance that fresh gets this block back.
             api::Storage dirty;
             ASSERT_TRUE(dirty.Allocate(100));
             std::memset(dirty.Data(), 0xAB, 100 + api::Storage::kTailPadding);
             dirty.Release();
             api::Storage fresh;
             // kOverwritten tells Allocate that the caller will write the 100 bytes itself, so
             // their contents are unspecified here and the loop below starts at index 100.
             ASSERT_TRUE(fresh.Allocate(100, api::Storage::Contents::kOverwritten));
             EXPECT_FALSE(fresh.Mapped());
             for (std::size_t i = 100; i < 100 + api::Storage::kTailPadding; ++i)
                 EXPECT_EQ(static_cast<int>(fresh.Data()[i]), 0) << "tail padding byte " << i;
         }
     }},
    {"BufferDataNegativeSize", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         bkBindBuffer(BK_ARRAY_BUFFER, r.NewBuffer());
         bkBufferData(BK_ARRAY_BUFFER, -1, nullptr, BK_STATIC_DRAW);
     }},
    {"BufferDataHugeSizeKeepsOldStorage", BK_OUT_OF_MEMORY, [](BkRuntimeTest& r) {
         BKbuffer b = FilledArrayBuffer(r, 4);
         // The largest value of the type leaves no room for adding padding or rounding up, so the
         // size has to be refused before such arithmetic overflows. The result is
         // BK_OUT_OF_MEMORY, not BK_INVALID_VALUE, and the four old bytes remain.
         bkBufferData(BK_ARRAY_BUFFER, std::numeric_limits<BKsizeiptr>::max(), nullptr, BK_STATIC_DRAW);
         EXPECT_EQ(BufferOf(b).storage.Size(), 4u);
         EXPECT_EQ(static_cast<int>(BufferOf(b).storage.Data()[3]), 3);
     }},
    {"BufferDataRefusedAllocationKeepsOldStorage", BK_OUT_OF_MEMORY, [](BkRuntimeTest& r) {
         BKbuffer b = FilledArrayBuffer(r, 4);
         // Refuses the next allocation. It is armed after the setup, whose own allocation would
         // otherwise use the failure up.
         bkTestFailAllocations(1);
         bkBufferData(BK_ARRAY_BUFFER, 64, nullptr, BK_STATIC_DRAW);
         // The new block has to be obtained before the old one is let go, or a refusal would leave
         // the buffer empty.
         EXPECT_EQ(BufferOf(b).storage.Size(), 4u);
     }},
    {"BufferDataWithoutBinding", BK_INVALID_OPERATION, [](BkRuntimeTest&) {
         bkBufferData(BK_ARRAY_BUFFER, 4, nullptr, BK_STATIC_DRAW);
     }},
    {"BufferDataUnknownUsage", BK_INVALID_ENUM, [](BkRuntimeTest& r) {
         bkBindBuffer(BK_ARRAY_BUFFER, r.NewBuffer());
         // The binding, size and null data are acceptable, which leaves the usage value as the one
         // thing to refuse.
         bkBufferData(BK_ARRAY_BUFFER, 4, nullptr, 0x88E3);
     }},
    {"SubDataWritesRangeAtUniformBlockTarget", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKbuffer b = r.NewBuffer();
         bkBindBuffer(BK_UNIFORM_BLOCK_BUFFER, b);
         bkBufferData(BK_UNIFORM_BLOCK_BUFFER, 16, nullptr, BK_STATIC_DRAW);
         const float v[2] = {1.5f, -2.0f};
         // Taken after bkBufferData, so the rise checked below belongs to the bkBufferSubData call
         // alone.
         const auto before = BufferOf(b).version;
         // Offset 8 plus 8 bytes ends exactly at the buffer's 16 bytes, the last range that is
         // still accepted.
         bkBufferSubData(BK_UNIFORM_BLOCK_BUFFER, 8, 8, v);
         float back[2];
         std::memcpy(back, BufferOf(b).storage.Data() + 8, 8);
         EXPECT_EQ(back[0], 1.5f);
         EXPECT_EQ(back[1], -2.0f);
         EXPECT_GT(BufferOf(b).version, before);
     }},
    {"SubDataPastTheEnd", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         FilledArrayBuffer(r, 16);
         const char v[8] = {};
         // Bytes 12 to 19 of a 16-byte buffer: the start lies inside, the end does not. Such a
         // range is refused, not shortened.
         bkBufferSubData(BK_ARRAY_BUFFER, 12, 8, v);
     }},
    {"SubDataOffsetThatWouldWrapAround", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         FilledArrayBuffer(r, 16);
         const char v[8] = {};
         // Offset plus size overflows here, so a check of the form offset + size <= 16 could be
         // fooled by a wrapped sum. Comparing the size with the room left, 16 - 8 = 8, refuses it.
         // The refusal must also come before any copy, since v holds just 8 bytes.
         bkBufferSubData(BK_ARRAY_BUFFER, 8, std::numeric_limits<BKsizeiptr>::max(), v);
     }},
    {"SubDataWhileMapped", BK_INVALID_OPERATION, [](BkRuntimeTest& r) {
         FilledArrayBuffer(r, 16);
         // Even a read-only map blocks bkBufferSubData, because the write would change memory the
         // caller is reading.
         ASSERT_NE(bkMapBuffer(BK_ARRAY_BUFFER, BK_READ_ONLY), nullptr);
         const char v[4] = {};
         bkBufferSubData(BK_ARRAY_BUFFER, 0, 4, v);
     }},
    {"WriteMapThenReadMapSeesData", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKbuffer b = r.NewBuffer();
         bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, b);
         bkBufferData(BK_ELEMENT_ARRAY_BUFFER, 12, nullptr, BK_STATIC_DRAW);
         auto* w = static_cast<std::uint32_t*>(bkMapBuffer(BK_ELEMENT_ARRAY_BUFFER, BK_WRITE_ONLY));
         ASSERT_NE(w, nullptr);
         w[0] = 7; w[1] = 8; w[2] = 9;
         // The runtime cannot see writes made through the mapped pointer. The version is read
         // after them and while the map is still open, so the check below shows that it is the
         // unmap that reports the change.
         const auto before = BufferOf(b).version;
         EXPECT_EQ(bkUnmapBuffer(BK_ELEMENT_ARRAY_BUFFER), BK_TRUE);
         EXPECT_GT(BufferOf(b).version, before);
         // The same buffer read through another target, as the safe mapping does.
         bkBindBuffer(BK_PIXEL_PACK_BUFFER, b);
         // A map belongs to the buffer, not to the target it was made through, so the data written
         // at the element target is visible here.
         auto* rd = static_cast<const std::uint32_t*>(bkMapBuffer(BK_PIXEL_PACK_BUFFER, BK_READ_ONLY));
         ASSERT_NE(rd, nullptr);
         EXPECT_EQ(rd[2], 9u);
         EXPECT_EQ(bkUnmapBuffer(BK_PIXEL_PACK_BUFFER), BK_TRUE);
     }},
    {"MapTwiceIsRefused", BK_INVALID_OPERATION, [](BkRuntimeTest& r) {
         FilledArrayBuffer(r, 4);
         ASSERT_NE(bkMapBuffer(BK_ARRAY_BUFFER, BK_READ_WRITE), nullptr);
         // The first map is still open, and asking for the same access again does not help: the
         // second call returns null.
         EXPECT_EQ(bkMapBuffer(BK_ARRAY_BUFFER, BK_READ_WRITE), nullptr);
     }},
    {"MapWithoutStorageIsRefused", BK_INVALID_OPERATION, [](BkRuntimeTest& r) {
         bkBindBuffer(BK_ARRAY_BUFFER, r.NewBuffer());
         // A generated buffer has no bytes until bkBufferData gives it some, so there is nothing
         // to point at.
         EXPECT_EQ(bkMapBuffer(BK_ARRAY_BUFFER, BK_WRITE_ONLY), nullptr);
     }},
    {"MapUnknownAccess", BK_INVALID_ENUM, [](BkRuntimeTest& r) {
         FilledArrayBuffer(r, 4);
         // The buffer has storage and is not mapped, so nothing but the access value can be the
         // reason for the refusal.
         EXPECT_EQ(bkMapBuffer(BK_ARRAY_BUFFER, 0x88BB), nullptr);
     }},
    {"UnmapWhatIsNotMapped", BK_INVALID_OPERATION, [](BkRuntimeTest& r) {
         FilledArrayBuffer(r, 4);
         EXPECT_EQ(bkUnmapBuffer(BK_ARRAY_BUFFER), BK_FALSE);
     }},
    {"BufferDataEndsMap", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKbuffer b = FilledArrayBuffer(r, 4);
         ASSERT_NE(bkMapBuffer(BK_ARRAY_BUFFER, BK_READ_ONLY), nullptr);
         // Unlike bkBufferSubData, setting new data is allowed on a mapped buffer and ends the map
         // without an error. The pointer from the first map belongs to the replaced storage and
         // must not be used after this.
         bkBufferData(BK_ARRAY_BUFFER, 8, nullptr, BK_STATIC_DRAW);
         EXPECT_FALSE(BufferOf(b).mapped);
         // Mapping again succeeds, where a map still open would have made it fail as in
         // MapTwiceIsRefused.
         EXPECT_NE(bkMapBuffer(BK_ARRAY_BUFFER, BK_READ_ONLY), nullptr);
     }},
    {"DeletedBufferIsUnboundAndATombstone", BK_INVALID_OPERATION, [](BkRuntimeTest& r) {
         BKbuffer b = FilledArrayBuffer(r, 4);
         // The buffer now sits at two targets. Deleting it has to clear both, or the second would
         // keep naming a deleted object.
         bkBindBuffer(BK_UNIFORM_BLOCK_BUFFER, b);
         bkDeleteBuffers(1, &b);
         EXPECT_EQ(bkGetBuffer(BK_ARRAY_BUFFER_BINDING), nullptr);
         EXPECT_EQ(bkGetBuffer(BK_UNIFORM_BLOCK_BUFFER_BINDING), nullptr);
         EXPECT_TRUE(BufferOf(b).deleted);
         // The contents are given back at once and just the small object stays, which is what
         // makes reading it here valid.
         EXPECT_TRUE(BufferOf(b).storage.Empty());
         bkDeleteBuffers(1, &b); // a second delete is harmless
         // Reading the register here proves that the second delete was silent and empties it for
         // the bind below. That bind gives BK_INVALID_OPERATION for a handle once valid, where a
         // handle never made gives BK_INVALID_VALUE.
         EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
         bkBindBuffer(BK_ARRAY_BUFFER, b);
     }},
    {"DeleteUnknownBuffer", BK_INVALID_VALUE, [](BkRuntimeTest&) {
         BKbuffer b = Garbage();
         // Deleting a deleted buffer is accepted, but a handle the context never gave out is an
         // error. The marker is what tells the two apart.
         bkDeleteBuffers(1, &b);
     }},
    {"GenBuffersNegativeCount", BK_INVALID_VALUE, [](BkRuntimeTest&) { bkGenBuffers(-1, nullptr); }},
    {"GenBuffersRefusedAllocation", BK_OUT_OF_MEMORY, [](BkRuntimeTest&) {
         // Both entries start non-null so that the nulls checked below must have been written by
         // the call. One refused allocation voids the whole request of two.
         BKbuffer b[2] = {Garbage(), Garbage()};
         bkTestFailAllocations(1);
         bkGenBuffers(2, b);
         EXPECT_EQ(b[0], nullptr);
         EXPECT_EQ(b[1], nullptr) << "no stale value is left in the caller's array";
     }},
    {"BufferNameOfBoundBuffer", BK_NO_ERROR, [](BkRuntimeTest& r) {
         // With nothing bound the name query answers null and raises no error, as the case's
         // BK_NO_ERROR requires.
         EXPECT_EQ(bkGetBufferParameterString(BK_UNIFORM_BLOCK_BUFFER, BK_BUFFER_NAME), nullptr);
         bkBindBuffer(BK_UNIFORM_BLOCK_BUFFER, r.NewBuffer());
         const char* name = bkGetBufferParameterString(BK_UNIFORM_BLOCK_BUFFER, BK_BUFFER_NAME);
         ASSERT_NE(name, nullptr);
         // A buffer that was given no name still reports a non-empty one.
         EXPECT_STRNE(name, "");
     }},
};

// ------------------------------------------------------------------------------------------------
const Case kPrimitiveCases[] = {
    {"DefaultPrimitiveIsBoundAtStart", BK_NO_ERROR, [](BkRuntimeTest&) { EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), 0u); }},
    {"GenBindAndQueryPrimitives", BK_NO_ERROR, [](BkRuntimeTest&) {
         BKprimitive p[2] = {};
         bkGenPrimitives(2, p);
         // Id 0 belongs to the default primitive, so generated ids start above it.
         EXPECT_NE(p[0], 0u);
         EXPECT_NE(p[1], p[0]);
         bkBindPrimitive(BK_PRIMITIVE, p[1]);
         EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), p[1]);
         // Binding 0 goes back to the default primitive. There is no state without a bound
         // primitive, which is why several cases below set parameters without binding one.
         bkBindPrimitive(BK_PRIMITIVE, 0);
         EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), 0u);
     }},
    {"BindUnknownPrimitiveKeepsBinding", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         BKprimitive p = r.NewPrimitive();
         bkBindPrimitive(BK_PRIMITIVE, p);
         // An id that was not generated. The lookup must check it against the table's length
         // before it indexes.
         bkBindPrimitive(BK_PRIMITIVE, 0x7FFFFFFF);
         EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), p);
     }},
    {"BindPrimitiveUnknownTarget", BK_INVALID_ENUM, [](BkRuntimeTest&) { bkBindPrimitive(BK_PRIMITIVE_BINDING, 0); }},
    {"DeletedPrimitiveIsATombstoneAndItsIdNeverReturns", BK_INVALID_OPERATION, [](BkRuntimeTest& r) {
         BKprimitive p = r.NewPrimitive();
         bkBindPrimitive(BK_PRIMITIVE, p);
         bkDeletePrimitives(1, &p);
         // Deleting the bound primitive falls back to the default one, where buffers and textures
         // fall back to null.
         EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), 0u);
         // The table is indexed by id and keeps its empty slot, so the ids of other primitives do
         // not shift.
         EXPECT_EQ(r.State().primitives[p], nullptr) << "the slot holds nothing";
         // The two iterators come from separate calls, which is valid as long as LivePrimitives()
         // returns a reference to the one list and not a copy.
         EXPECT_EQ(std::count(r.State().LivePrimitives().begin(), r.State().LivePrimitives().end(), p), 0);
         bkDeletePrimitives(1, &p);
         EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "a second delete is harmless";
         // A reused id would let an old id held by the caller act on a new primitive. Keeping it
         // retired lets the bind below be refused.
         EXPECT_NE(r.NewPrimitive(), p);
         bkBindPrimitive(BK_PRIMITIVE, p);
     }},
    {"PrimitivesMadeOneAtATimeGrowTheLiveListByDoubling", BK_NO_ERROR, [](BkRuntimeTest& r) {
         int grown = 0;
         std::size_t capacity = r.State().livePrimitives.capacity();
         for (int k = 0; k < 4096; ++k) {
             r.NewPrimitive();
             // Adds 1 when the capacity differs from the round before. Doubling from 1 to 4096
             // takes 12 steps and the 4097th entry one more, within the 16 allowed; growing by 64
             // entries a time would take over 60.
             grown += r.State().livePrimitives.capacity() != capacity;
             capacity = r.State().livePrimitives.capacity();
         }
         EXPECT_LE(grown, 16) << "the list is copied whole each time it grows";
         // The 4096 made here and the default primitive.
         EXPECT_EQ(r.State().LivePrimitives().size(), 4097u);
     }},
    {"PrimitivesDeletedOneAtATimeInAnyOrderLeaveTheSurvivorsAscending", BK_NO_ERROR, [](BkRuntimeTest& r) {
         // From the oldest, from the newest and alternately from both ends: after every deletion
         // the live list is the default primitive and the survivors, ascending, each once.
         for (int order = 0; order < 3; ++order) {
             std::vector<BKprimitive> made(9);
             bkGenPrimitives(static_cast<BKsizei>(made.size()), made.data());
             // A plain model of what should be alive. It is edited in step with the runtime and
             // compared after each deletion.
             std::vector<BKprimitive> survivors = made;
             for (std::size_t k = 0; k < made.size(); ++k) {
                 // Order 0 takes the oldest survivor, order 1 the newest. Order 2 takes the oldest
                 // on even k and the newest on odd k, so k = 0 removes the first of nine and k = 1
                 // the last of the eight left.
                 const std::size_t at = order == 0 ? 0 : order == 1 ? survivors.size() - 1 : k % 2 ? survivors.size() - 1 : 0;
                 const BKprimitive p = survivors[at];
                 survivors.erase(survivors.begin() + static_cast<std::ptrdiff_t>(at));
                 bkDeletePrimitives(1, &p);
                 // The braces make a list with one element of value 0, the default primitive, not
                 // an empty vector.
                 std::vector<BKprimitive> expected{0};
                 expected.insert(expected.end(), survivors.begin(), survivors.end());
                 ASSERT_EQ(r.State().LivePrimitives(), expected) << "order " << order << ", deletion " << k;
             }
             // Deleted again, after the list let them go: still harmless.
             bkDeletePrimitives(static_cast<BKsizei>(made.size()), made.data());
             // A second deletion of the nine ids changes nothing: the list has to come back to the
             // default primitive alone before the next order starts.
             EXPECT_EQ(r.State().LivePrimitives(), std::vector<BKprimitive>{0});
         }
         // Many deleted with no read between (the list lets them go by itself on the way), then one
         // made: the list holds the survivors and the new one, ascending.
         std::vector<BKprimitive> made(20);
         bkGenPrimitives(static_cast<BKsizei>(made.size()), made.data());
         // Stops one short of the end, so 19 of the 20 are deleted and made.back() survives.
         for (std::size_t k = 0; k + 1 < made.size(); ++k)
             bkDeletePrimitives(1, &made[k]);
         const BKprimitive fresh = r.NewPrimitive();
         // Later ids are larger, so the new primitive appended behind the survivor keeps the list
         // ascending.
         EXPECT_EQ(r.State().LivePrimitives(), (std::vector<BKprimitive>{0, made.back(), fresh}));
     }},
    {"DefaultPrimitiveCannotBeDeleted", BK_NO_ERROR, [](BkRuntimeTest& r) {
         const BKprimitive zero = 0;
         // The request is ignored without an error, so a caller may pass an array of ids that
         // contains 0.
         bkDeletePrimitives(1, &zero);
         EXPECT_TRUE(r.State().primitives[0]->live);
     }},
    {"PrimitiveFlagsNameAndHint", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKprimitive p = r.NewPrimitive();
         bkBindPrimitive(BK_PRIMITIVE, p);
         // The parameter calls name a target and act on whatever is bound there, so the bind above
         // decides which primitive changes.
         bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_VISIBLE, 0);
         bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_OCCLUDER, 0);
         bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_ANIMATION_HINT, BK_ANIMATION_HINT_DYNAMIC);
         bkPrimitiveParameterString(BK_PRIMITIVE, BK_PRIMITIVE_NAME, "ground");
         const api::Primitive& s = *r.State().primitives[p];
         EXPECT_FALSE(s.visible);
         EXPECT_FALSE(s.occluder);
         EXPECT_EQ(s.animationHint, BKenum{BK_ANIMATION_HINT_DYNAMIC});
         EXPECT_EQ(s.name, "ground");
         EXPECT_TRUE(r.State().primitives[0]->visible) << "only the bound primitive changes";
     }},
    {"PrimitiveFlagOutsideZeroOne", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_VISIBLE, 2);
         // No primitive was bound, so the call went to the default one, whose initial visibility
         // must survive the refused value.
         EXPECT_TRUE(r.State().primitives[0]->visible);
     }},
    {"PrimitiveUnknownAnimationHint", BK_INVALID_ENUM, [](BkRuntimeTest&) {
         bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_ANIMATION_HINT, 0x10109);
     }},
    {"PrimitiveUnknownParameter", BK_INVALID_ENUM, [](BkRuntimeTest&) { bkPrimitiveParameter1i(BK_PRIMITIVE, 0x10103, 1); }},
    {"ObjectToWorldIsSixteenRowMajorFloats", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKprimitive p = r.NewPrimitive();
         bkBindPrimitive(BK_PRIMITIVE, p);
         // A translation by (5, 6, 7) in the row-vector form: the fourth row.
         const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
         // The sixteen floats are stored in the order given, without transposing, so the
         // translation must be found at indices 12 to 14 again.
         bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
         const float* stored = r.State().primitives[p]->objectToWorld;
         EXPECT_EQ(std::memcmp(stored, m, sizeof m), 0);
     }},
    {"ObjectToWorldWithNaNKeepsOldMatrix", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
         // A valid matrix goes in first. Its 2 on the diagonal tells a kept matrix from one reset
         // to the identity.
         bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
         m[13] = std::numeric_limits<float>::quiet_NaN();
         bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
         m[13] = std::numeric_limits<float>::infinity();
         // NaN and infinity are both refused, but the register holds just the first error, so the
         // single BK_INVALID_VALUE covers both calls. The checks on the stored matrix are what
         // show that neither got through.
         bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
         EXPECT_EQ(r.State().primitives[0]->objectToWorld[13], 0.0f);
         EXPECT_EQ(r.State().primitives[0]->objectToWorld[0], 2.0f);
     }},
    {"ObjectToWorldNull", BK_INVALID_VALUE, [](BkRuntimeTest&) {
         bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, nullptr);
     }},
    {"FrontFaceOfBoundPrimitive", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKprimitive p = r.NewPrimitive();
         bkBindPrimitive(BK_PRIMITIVE, p);
         bkFrontFace(BK_CW);
         EXPECT_EQ(r.State().primitives[p]->frontFace, BKenum{BK_CW});
         // The winding is kept per primitive. The default one still has its initial BK_CCW after
         // the bound one changed.
         EXPECT_EQ(r.State().primitives[0]->frontFace, BKenum{BK_CCW});
     }},
    {"FrontFaceUnknown", BK_INVALID_ENUM, [](BkRuntimeTest&) { bkFrontFace(0x902); }},
    {"DrawBeforeAttributesRecordsCountThenBindingsArrive", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKprimitive p = r.NewPrimitive();
         bkBindPrimitive(BK_PRIMITIVE, p);
         // The call records a count for the bound primitive and does not look at attributes, so a
         // mesh may be described in either order. Six indices are two triangles.
         bkDrawVertexAttribIndices(BK_TRIANGLES, 6);
         // 36 bytes are three corners of 12 bytes each; the 24 bytes below are the six indices at
         // 4 bytes each.
         BKbuffer vertices = FilledArrayBuffer(r, 36);
         BKbuffer indices = r.NewBuffer();
         bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, indices);
         bkBufferData(BK_ELEMENT_ARRAY_BUFFER, 24, nullptr, BK_STATIC_DRAW);
         // The attribute calls take no buffer handle. This one captures what is bound at the array
         // target now and the next one what is at the element target, so both binds must come
         // first.
         bkVertexAttribBuffer(3, 3, BK_FLOAT, BK_FALSE, 12, 0);
         bkVertexAttribIndicesBuffer(3, BK_UNSIGNED_INT, 4, 0);
         bkVertexAttrib3f(5, 0, 0, 0);
         const api::Primitive& s = *r.State().primitives[p];
         EXPECT_EQ(s.drawCount, 6);
         // The vertex call and the index call for location 3 meet in one entry, each filling its
         // own half.
         ASSERT_EQ(s.attributes.count(3), 1u);
         const api::AttributeBinding& a = s.attributes.at(3);
         EXPECT_EQ(a.source, api::AttributeBinding::Source::Buffer);
         EXPECT_EQ(a.vertices, &BufferOf(vertices));
         EXPECT_EQ(a.indices, &BufferOf(indices));
         EXPECT_EQ(a.stride, 12);
         EXPECT_EQ(a.indexStride, 4);
         EXPECT_EQ(s.attributes.at(5).source, api::AttributeBinding::Source::Constant);
     }},
    {"VertexAttrib3fReplacesBufferBinding", BK_NO_ERROR, [](BkRuntimeTest& r) {
         FilledArrayBuffer(r, 12);
         bkVertexAttribBuffer(0, 3, BK_FLOAT, BK_FALSE, 12, 0);
         bkVertexAttrib3f(0, 1, 2, 3);
         const api::AttributeBinding& a = r.State().primitives[0]->attributes.at(0);
         EXPECT_EQ(a.source, api::AttributeBinding::Source::Constant);
         // Switching to a constant also drops the buffer pointer, so no stale reference to the
         // buffer remains in the entry.
         EXPECT_EQ(a.vertices, nullptr);
         EXPECT_EQ(a.constant[2], 3.0f);
     }},
    {"AttributeCallsAtLocationMinusOneAreSilent", BK_NO_ERROR, [](BkRuntimeTest& r) {
         // Location -1 is ignored before any other check: no buffer is bound at either target
         // here, yet no BK_INVALID_OPERATION is raised. Locations such as -2 are errors, as the
         // next case shows.
         bkVertexAttribBuffer(-1, 3, BK_FLOAT, BK_FALSE, 12, 0);
         bkVertexAttribIndicesBuffer(-1, BK_UNSIGNED_INT, 4, 0);
         bkVertexAttrib3f(-1, 0, 0, 0);
         EXPECT_TRUE(r.State().primitives[0]->attributes.empty());
     }},
    {"AttributeLocationOutOfRange", BK_INVALID_VALUE, [](BkRuntimeTest&) { bkVertexAttrib3f(-2, 0, 0, 0); }},
    {"AttributeLocationHuge", BK_INVALID_VALUE, [](BkRuntimeTest&) { bkVertexAttrib3f(std::numeric_limits<BKint>::max(), 0, 0, 0); }},
    {"VertexBufferNeedsArrayBinding", BK_INVALID_OPERATION, [](BkRuntimeTest&) {
         bkVertexAttribBuffer(0, 3, BK_FLOAT, BK_FALSE, 12, 0);
     }},
    {"IndexBufferNeedsElementBinding", BK_INVALID_OPERATION, [](BkRuntimeTest&) {
         bkVertexAttribIndicesBuffer(0, BK_UNSIGNED_INT, 4, 0);
     }},
    {"VertexDataMustBeFloat", BK_INVALID_ENUM, [](BkRuntimeTest& r) {
         FilledArrayBuffer(r, 12);
         // An array buffer is bound, so the component type is the one thing to refuse. Without the
         // binding the case would meet the error of VertexBufferNeedsArrayBinding.
         bkVertexAttribBuffer(0, 3, BK_INT, BK_FALSE, 12, 0);
     }},
    {"DrawOtherThanTriangles", BK_INVALID_ENUM, [](BkRuntimeTest&) { bkDrawVertexAttribIndices(5, 3); }},
    {"DrawCountNotWholeTriangles", BK_INVALID_VALUE, [](BkRuntimeTest&) { bkDrawVertexAttribIndices(BK_TRIANGLES, 4); }},
};

// ------------------------------------------------------------------------------------------------
const Case kTextureCases[] = {
    {"SevenUploadFormats", BK_NO_ERROR, [](BkRuntimeTest& r) {
         struct Format { BKenum format, type; int texelBytes; };
         // The first row, with neither format nor type, is accepted too and leaves the texture
         // without an image.
         const Format formats[] = {{0, 0, 0},
                                   {BK_LUMINANCE, BK_UNSIGNED_BYTE, 1}, {BK_RGB, BK_UNSIGNED_BYTE, 3},
                                   {BK_RGBA, BK_UNSIGNED_BYTE, 4}, {BK_RGB, BK_FLOAT, 12},
                                   {BK_RGBA, BK_FLOAT, 16}, {BK_LUMINANCE, BK_FLOAT, 4}};
         // Room for the largest row: 3 x 2 texels of 16 bytes. The smaller formats read a part of
         // it from the front.
         std::vector<unsigned char> pixels(3 * 2 * 16, 0xAB);
         for (const Format& f : formats) {
             BKtexture t = r.NewTexture();
             bkBindTexture(BK_TEXTURE_2D, t);
             bkTexImage2D(BK_TEXTURE_2D, 0, static_cast<BKint>(f.format), 3, 2, 0, f.format, f.type, pixels.data());
             const api::Texture& s = TextureOf(t);
             EXPECT_EQ(s.format, f.format);
             EXPECT_EQ(s.TexelBytes(), static_cast<std::size_t>(f.texelBytes));
             EXPECT_EQ(s.HasImage(), f.format != 0);
             if (f.format != 0) {
                 // Rows are packed without padding. An 8-bit RGB row of 3 texels takes 9 bytes, so
                 // two rows take 18, not the 24 that rows aligned to 4 bytes would need.
                 EXPECT_EQ(s.storage.Size(), static_cast<std::size_t>(6 * f.texelBytes));
                 EXPECT_NE(s.Pixels(), reinterpret_cast<const std::byte*>(pixels.data())) << "copied without client storage";
             }
         }
     }},
    {"ClientStorageReadsCallerMemoryLive", BK_NO_ERROR, [](BkRuntimeTest& r) {
         std::vector<float> pixels;
         BKtexture t = r.NewAttachmentTexture(2, 2, pixels);
         const api::Texture& s = TextureOf(t);
         // The texture points into the vector itself, so pixels must outlive its use and must not
         // be resized.
         EXPECT_EQ(s.Pixels(), reinterpret_cast<const std::byte*>(pixels.data()));
         // Texel (1, 1) of a 2-wide image is number 1 * 2 + 1 = 3, and with four floats a texel
         // its green value is at 4 * 3 + 1 = 13. No call tells the texture about the change.
         pixels[4 * 3 + 1] = 0.25f;
         float texel[4];
         s.ReadTexel(1, 1, texel);
         EXPECT_EQ(texel[1], 0.25f);
         EXPECT_FALSE(r.State().clientStorage) << "the switch is pixel-store state, reset by the caller";
     }},
    {"Rgba8TexelsReadNormalised", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKtexture t = r.NewTexture();
         bkBindTexture(BK_TEXTURE_2D, t);
         // Bytes are divided by 255, so 51 reads as 0.2. ReadTexel applies no colour decoding;
         // that is left to the mipmap filter.
         const unsigned char px[4] = {255, 0, 51, 255};
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 1, 1, 0, BK_RGBA, BK_UNSIGNED_BYTE, px);
         float texel[4];
         TextureOf(t).ReadTexel(0, 0, texel);
         EXPECT_FLOAT_EQ(texel[0], 1.0f);
         EXPECT_FLOAT_EQ(texel[2], 0.2f);
     }},
    {"TexImageUnknownFormat", BK_INVALID_ENUM, [](BkRuntimeTest& r) {
         bkBindTexture(BK_TEXTURE_2D, r.NewTexture());
         bkTexImage2D(BK_TEXTURE_2D, 0, 0x1906, 1, 1, 0, 0x1906, BK_UNSIGNED_BYTE, nullptr);
     }},
    {"TexImageUnknownType", BK_INVALID_ENUM, [](BkRuntimeTest& r) {
         bkBindTexture(BK_TEXTURE_2D, r.NewTexture());
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 1, 1, 0, BK_RGBA, BK_UNSIGNED_SHORT, nullptr);
     }},
    {"TexImageNegativeSize", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         bkBindTexture(BK_TEXTURE_2D, r.NewTexture());
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, -1, 1, 0, BK_RGBA, BK_FLOAT, nullptr);
     }},
    {"TexImageHugeSize", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         bkBindTexture(BK_TEXTURE_2D, r.NewTexture());
         // 2^30 x 2^30 texels of 16 bytes are 2^64 bytes, which wraps to 0 in 64 bits. The
         // dimensions must therefore be refused before the product is taken, and as
         // BK_INVALID_VALUE, not as a failed allocation.
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 1 << 30, 1 << 30, 0, BK_RGBA, BK_FLOAT, nullptr);
     }},
    {"TexImageLevelOrBorder", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         bkBindTexture(BK_TEXTURE_2D, r.NewTexture());
         bkTexImage2D(BK_TEXTURE_2D, 1, BK_RGBA, 1, 1, 0, BK_RGBA, BK_FLOAT, nullptr);
         // The register would hold on to the first error, so it is read and cleared here.
         // Otherwise the border's own refusal in the next call could not be told apart.
         EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_VALUE});
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 1, 1, 1, BK_RGBA, BK_FLOAT, nullptr);
     }},
    {"TexImageWithoutTexture", BK_INVALID_OPERATION, [](BkRuntimeTest&) {
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 1, 1, 0, BK_RGBA, BK_FLOAT, nullptr);
     }},
    {"TexImageRefusedAllocationKeepsOldImage", BK_OUT_OF_MEMORY, [](BkRuntimeTest& r) {
         BKtexture t = r.NewTexture();
         bkBindTexture(BK_TEXTURE_2D, t);
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 2, 2, 0, BK_RGBA, BK_FLOAT, nullptr);
         // The image asked for next differs in size, format and texel size, so a call that updated
         // the fields before it had its memory would be caught by the checks below.
         bkTestFailAllocations(1);
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGB, 8, 8, 0, BK_RGB, BK_FLOAT, nullptr);
         EXPECT_EQ(TextureOf(t).width, 2);
         EXPECT_EQ(TextureOf(t).format, BKenum{BK_RGBA});
     }},
    {"TexImageInClientStorageFailsWhenATestAsks", BK_OUT_OF_MEMORY, [](BkRuntimeTest& r) {
         // Static, because in client storage the texture goes on pointing at this memory after the
         // lambda returns, for as long as the fixture's context keeps the texture. Sixteen floats
         // are 2 x 2 RGBA texels.
         static float pixels[16] = {};
         BKtexture t = r.NewTexture();
         bkBindTexture(BK_TEXTURE_2D, t);
         // Refuses one texture image and is then used up: the same call fails first and succeeds
         // when repeated below.
         bkTestFailTextureImages(1);
         bkPixelStorei(BK_CLIENT_STORAGE, 1);
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 2, 2, 0, BK_RGBA, BK_FLOAT, pixels);
         EXPECT_EQ(bkGetError(), BKenum{BK_OUT_OF_MEMORY});
         EXPECT_EQ(TextureOf(t).width, 0) << "no image";
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 2, 2, 0, BK_RGBA, BK_FLOAT, pixels);
         EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "one failure asked for";
         EXPECT_EQ(TextureOf(t).width, 2);
         // Armed once more so that the case ends with the error its table row names. The register
         // was emptied by the reads above.
         bkTestFailTextureImages(1);
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 2, 2, 0, BK_RGBA, BK_FLOAT, pixels);
         // The switch stays on until it is set back, and later uploads in this context would
         // otherwise refer to the caller's memory.
         bkPixelStorei(BK_CLIENT_STORAGE, 0);
     }},
    {"TexParametersPassThrough", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKtexture t = r.NewTexture();
         bkBindTexture(BK_TEXTURE_2D, t);
         // A mipmap filter is accepted although the texture has no image or levels yet, so
         // parameters and image can be set in either order.
         bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MIN_FILTER, BK_LINEAR_MIPMAP_LINEAR);
         bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MAG_FILTER, BK_NEAREST);
         bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_S, BK_REPEAT);
         bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_T, BK_CLAMP_TO_EDGE);
         const api::Texture& s = TextureOf(t);
         EXPECT_EQ(s.minFilter, BK_LINEAR_MIPMAP_LINEAR);
         EXPECT_EQ(s.magFilter, BK_NEAREST);
         EXPECT_EQ(s.wrapS, BK_REPEAT);
         EXPECT_EQ(s.wrapT, BK_CLAMP_TO_EDGE);
     }},
    {"MagFilterCannotUseMipmaps", BK_INVALID_ENUM, [](BkRuntimeTest& r) {
         bkBindTexture(BK_TEXTURE_2D, r.NewTexture());
         // Magnification has no smaller levels to choose from, so a value that is valid for the
         // minification filter is refused here.
         bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MAG_FILTER, BK_LINEAR_MIPMAP_LINEAR);
     }},
    {"GenerateMipmapBoxFilters", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKtexture t = Luminance4x2Texture(r);
         bkGenerateMipmap(BK_TEXTURE_2D);
         // The list holds the levels below the image itself, so levels[0] is the first reduction,
         // 2 x 1, and levels[1] is 1 x 1.
         const auto& levels = TextureOf(t).mipmaps;
         ASSERT_EQ(levels.size(), 2u);
         EXPECT_EQ(levels[0].width, 2);
         EXPECT_EQ(levels[0].height, 1);
         // Each texel averages a 2 x 2 block: 10 / 4 = 2.5 and 18 / 4 = 4.5, and the last level
         // averages those two to 3.5. Levels are RGBA floats, so index 4 is the red value of the
         // second texel.
         EXPECT_FLOAT_EQ(levels[0].rgba[0], (0 + 1 + 4 + 5) / 4.0f);
         EXPECT_FLOAT_EQ(levels[0].rgba[4], (2 + 3 + 6 + 7) / 4.0f);
         EXPECT_EQ(levels[1].width, 1);
         EXPECT_FLOAT_EQ(levels[1].rgba[0], 3.5f);
     }},
    // Each upload format is read as its texels read (luminance fills RGB, alpha 1 where the format
    // has none), 8-bit colours in linear light and encoded back, colours weighted by coverage where
    // the format has alpha (clamped to 0 to 1), an odd size's texels by the share of their area.
    {"GenerateMipmapReadsEveryFormatAsItsTexels", BK_NO_ERROR, [](BkRuntimeTest& r) {
         // The sRGB transfer curve and its inverse, written out here in double precision so that
         // the expected values do not lean on the runtime's own conversion.
         const auto toLinear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
         const auto toSrgb = [](double x) { return x < 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055; };
         for (BKenum format : {BK_LUMINANCE, BK_RGB, BK_RGBA}) {
             for (BKenum type : {BK_UNSIGNED_BYTE, BK_FLOAT}) {
                 BKtexture t = r.NewTexture();
                 bkBindTexture(BK_TEXTURE_2D, t);
                 const int width = 5, height = 3;
                 // Sized for four channels, 60 values; luminance and RGB uploads read a part from
                 // the front.
                 std::vector<unsigned char> bytes(width * height * 4);
                 std::vector<float> floats(bytes.size());
                 for (std::size_t i = 0; i < bytes.size(); ++i) {
                     bytes[i] = static_cast<unsigned char>(i * 37 % 256);
                     // Runs from -2 to 19.83, so RGBA alphas fall on both sides of the 0 to 1
                     // range: value 3 is -0.89 and counts as 0, value 7 is 0.59 and counts as it
                     // is, value 11 is 2.07 and counts as 1.
                     floats[i] = static_cast<float>(i) * 0.37f - 2.0f;
                 }
                 const void* texels = type == BK_FLOAT ? static_cast<const void*>(floats.data()) : bytes.data();
                 bkTexImage2D(BK_TEXTURE_2D, 0, static_cast<BKint>(format), width, height, 0, format, type, texels);
                 bkGenerateMipmap(BK_TEXTURE_2D);
                 const api::Texture& texture = TextureOf(t);
                 // 5 x 3 halves, rounding down, to 2 x 1 and then to 1 x 1: two levels.
                 ASSERT_EQ(texture.mipmaps.size(), 2u) << format << " " << type;
                 const api::TextureLevel& level = texture.mipmaps[0];
                 ASSERT_EQ(level.width, 2);
                 ASSERT_EQ(level.height, 1);
                 // Byte formats are averaged in linear light. Float images are taken as linear
                 // already and are not converted.
                 const bool srgb = type == BK_UNSIGNED_BYTE;
                 const bool coverage = format == BK_RGBA;
                 // Columns 0-2 and 2-4 by 2:2:1 and 1:2:2, the three rows alike.
                 const double columnWeights[2][3] = {{0.4, 0.4, 0.2}, {0.2, 0.4, 0.4}};
                 for (int x = 0; x < 2; ++x) {
                     double sum[4] = {0, 0, 0, 0}, covered[3] = {0, 0, 0}, cover = 0;
                     for (int dy = 0; dy < 3; ++dy) {
                         for (int dx = 0; dx < 3; ++dx) {
                             float texel[4];
                             // Column 2 is read for both target texels, with 0.2 of the weight in
                             // each. The three rows go into the single target row, a third each,
                             // which is the division by 3 below.
                             texture.ReadTexel(2 * x + dx, dy, texel);
                             const double w = columnWeights[x][dx] / 3.0;
                             // For formats without alpha ReadTexel gives 1, so this equals w. The
                             // clamp keeps an alpha of -0.89 from subtracting colour and one of
                             // 2.07 from counting double.
                             const double a = w * std::clamp(static_cast<double>(texel[3]), 0.0, 1.0);
                             for (int k = 0; k < 4; ++k) {
                                 // Alpha is a share of area and not a colour, so channel 3 is not
                                 // decoded, and is not encoded again below.
                                 const double value = srgb && k < 3 ? toLinear(texel[k]) : texel[k];
                                 sum[k] += w * value;
                                 if (k < 3)
                                     covered[k] += a * value;
                             }
                             cover += a;
                         }
                     }
                     for (int k = 0; k < 4; ++k) {
                         // Dividing by the summed coverage keeps hidden colours of transparent
                         // texels out of the result. Where the coverage is zero that division is
                         // impossible, and the plain average is used.
                         double expected = k < 3 && coverage && cover > 0 ? covered[k] / cover : sum[k];
                         if (srgb && k < 3)
                             expected = toSrgb(expected);
                         // The expected value is computed in double and the level holds floats,
                         // hence a tolerance in place of an exact comparison.
                         EXPECT_NEAR(level.rgba[static_cast<std::size_t>(x * 4 + k)], expected, 1e-5)
                             << "format " << format << " type " << type << " texel " << x << " channel " << k;
                     }
                 }
             }
         }
     }},
    {"GenerateMipmapStoppableAsksBeforeEveryRow", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKtexture t = Luminance4x2Texture(r);
         int asks = 0;
         // A lambda without captures converts to the plain function pointer the API takes, so the
         // counter has to travel through the user pointer.
         bkGenerateMipmapStoppable(BK_TEXTURE_2D, [](void* user) -> BKboolean {
             ++*static_cast<int*>(user);
             return BK_FALSE;
         }, &asks);
         // The 4 x 2 image has levels of 2 x 1 and 1 x 1, one row each, so the callback runs
         // twice.
         EXPECT_EQ(asks, 1 + 1) << "the one row of each level";
         const auto& levels = TextureOf(t).mipmaps;
         ASSERT_EQ(levels.size(), 2u);
         EXPECT_FLOAT_EQ(levels[1].rgba[0], 3.5f);
     }},
    // A chain stopped midway leaves the levels the texture had: here those of its last chain.
    {"GenerateMipmapStoppedKeepsTheLevelsItHad", BK_FRAME_STOPPED, [](BkRuntimeTest& r) {
         BKtexture t = Luminance4x2Texture(r);
         bkGenerateMipmap(BK_TEXTURE_2D);
         const api::Texture& texture = TextureOf(t);
         // Copies the values out. A level's rgba is a view into the texture's one block, so
         // keeping the view would compare the block with itself.
         const auto texels = [](const api::TextureLevel& level) {
             return std::vector<float>(level.rgba.begin(), level.rgba.end());
         };
         std::vector<std::vector<float>> before;
         for (const api::TextureLevel& level : texture.mipmaps)
             before.push_back(texels(level));
         const std::uint64_t version = texture.version;
         // Stopping at the first question ends the call before anything is built. Stopping at the
         // second comes when the 2 x 1 level is done and the 1 x 1 is not, so a finished part has
         // to be thrown away.
         for (int stopAt : {1, 2}) {
             int asks = 0;
             struct Query
             {
                 int* asks;
                 int stopAt;
             } query{&asks, stopAt};
             bkGenerateMipmapStoppable(BK_TEXTURE_2D, [](void* user) -> BKboolean {
                 auto* q = static_cast<Query*>(user);
                 // Counts the question, then answers stop from number stopAt on. The >= keeps the
                 // answer at stop if it were asked again, and the count checked below would then
                 // exceed stopAt.
                 return ++*q->asks >= q->stopAt ? BK_TRUE : BK_FALSE;
             }, &query);
             EXPECT_EQ(asks, stopAt) << "asked no more once it answered stop";
             EXPECT_EQ(r.State().errorText, "bkGenerateMipmapStoppable: mipmap generation stopped by its caller");
             // Clears the register for the next round. The error the table expects at the end
             // comes from the last stopped call, on the texture without levels.
             EXPECT_EQ(bkGetError(), BKenum{BK_FRAME_STOPPED}) << stopAt;
             ASSERT_EQ(texture.mipmaps.size(), before.size()) << stopAt;
             for (std::size_t i = 0; i < before.size(); ++i)
                 EXPECT_EQ(texels(texture.mipmaps[i]), before[i]) << stopAt;
             // No visible change was made, so the version must not announce one.
             EXPECT_EQ(texture.version, version) << stopAt;
         }
         // Stopped on a texture without levels (its image set anew): it stays without any.
         const float px[4 * 2] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
         // Setting the image drops the old levels, which makes an empty list the state to be kept.
         bkTexImage2D(BK_TEXTURE_2D, 0, BK_LUMINANCE, 4, 2, 0, BK_LUMINANCE, BK_FLOAT, px);
         bkGenerateMipmapStoppable(BK_TEXTURE_2D, [](void*) -> BKboolean { return BK_TRUE; }, nullptr);
         EXPECT_TRUE(texture.mipmaps.empty());
     }},
    {"GenerateMipmapWithoutImage", BK_INVALID_OPERATION, [](BkRuntimeTest& r) {
         bkBindTexture(BK_TEXTURE_2D, r.NewTexture());
         bkGenerateMipmap(BK_TEXTURE_2D);
         // The text names the entry point that was called: bkGenerateMipmap here,
         // bkGenerateMipmapStoppable in the case above.
         EXPECT_EQ(r.State().errorText, "bkGenerateMipmap: texture has no image");
     }},
    {"TextureBindingQuery", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKtexture t = r.NewTexture();
         bkBindTexture(BK_TEXTURE_2D, t);
         EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), t);
         bkBindTexture(BK_TEXTURE_2D, nullptr);
         EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), nullptr);
     }},
    {"PixelStoreUnknownParameter", BK_INVALID_ENUM, [](BkRuntimeTest&) { bkPixelStorei(0x0CF5, 4); }},
    {"PixelStoreClientStorageIsZeroOrOne", BK_INVALID_VALUE, [](BkRuntimeTest&) { bkPixelStorei(BK_CLIENT_STORAGE, 2); }},
    {"DeletedTextureIsUnboundAndLeavesFrameBuffers", BK_INVALID_OPERATION, [](BkRuntimeTest& r) {
         std::vector<float> pixels;
         BKtexture t = r.NewAttachmentTexture(2, 2, pixels);
         BKframebuffer f = nullptr;
         bkGenFramebuffers(1, &f);
         bkBindFramebuffer(BK_FRAMEBUFFER, f);
         // The texture is now referenced from the frame buffer's first attachment and, after the
         // next line, from the 2D target. Deletion has to clear both.
         bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_TEXTURE_2D, t, 0);
         bkBindTexture(BK_TEXTURE_2D, t);
         bkDeleteTextures(1, &t);
         EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), nullptr);
         EXPECT_EQ(r.State().framebuffer->attachments[0].texture, nullptr);
         bkDeleteTextures(1, &t);
         // The repeated delete raised nothing. The bind that follows finds the marker and gives
         // BK_INVALID_OPERATION.
         EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
         bkBindTexture(BK_TEXTURE_2D, t);
     }},
};

// ------------------------------------------------------------------------------------------------
const Case kFramebufferCases[] = {
    {"AttachmentsFilterAndBlend", BK_NO_ERROR, [](BkRuntimeTest& r) {
         std::vector<float> pixels;
         BKtexture t = r.NewAttachmentTexture(2, 2, pixels);
         BKframebuffer f = nullptr;
         bkGenFramebuffers(1, &f);
         bkBindFramebuffer(BK_FRAMEBUFFER, f);
         EXPECT_EQ(bkGetFramebuffer(BK_FRAMEBUFFER_BINDING), f);
         bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + 2, BK_TEXTURE_2D, t, 0);
         bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + 2, BK_ATTACHMENT_FILTER, 1);
         bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + 2, BK_ATTACHMENT_BLEND_MODE, BK_BLEND_MULTIPLY);
         // A reference into the frame buffer's attachment array. It stays valid through the later
         // call, so the last check sees the detached texture through it.
         const api::Attachment& a = r.State().framebuffer->attachments[2];
         EXPECT_EQ(a.texture, &TextureOf(t));
         EXPECT_TRUE(a.filter);
         EXPECT_EQ(a.blendMode, BKenum{BK_BLEND_MULTIPLY});
         // Attaching null detaches. The attachment's slot itself remains.
         bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + 2, BK_TEXTURE_2D, nullptr, 0);
         EXPECT_EQ(a.texture, nullptr);
     }},
    {"AttachmentIndexPastTheLast", BK_INVALID_ENUM, [](BkRuntimeTest&) {
         BKframebuffer f = nullptr;
         bkGenFramebuffers(1, &f);
         bkBindFramebuffer(BK_FRAMEBUFFER, f);
         // Valid attachments run from BK_COLOR_ATTACHMENT0 to BK_MAX_COLOR_ATTACHMENTS - 1 above
         // it, so this is the first enum beyond the array.
         bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + BK_MAX_COLOR_ATTACHMENTS, BK_ATTACHMENT_FILTER, 1);
     }},
    {"AttachWithoutFramebuffer", BK_INVALID_OPERATION, [](BkRuntimeTest& r) {
         // Unlike primitives, frame buffers have no default object, so with none bound there is
         // nothing to attach to.
         bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_TEXTURE_2D, r.NewTexture(), 0);
     }},
    {"UnknownBlendMode", BK_INVALID_ENUM, [](BkRuntimeTest&) {
         BKframebuffer f = nullptr;
         bkGenFramebuffers(1, &f);
         bkBindFramebuffer(BK_FRAMEBUFFER, f);
         bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_ATTACHMENT_BLEND_MODE, 0x10326);
     }},
    {"ClearMaskSelectsAttachments", BK_NO_ERROR, [](BkRuntimeTest& r) {
         std::vector<float> p0, p2;
         BKtexture t0 = r.NewAttachmentTexture(2, 1, p0);
         BKtexture t2 = r.NewAttachmentTexture(2, 1, p2);
         BKframebuffer f = nullptr;
         bkGenFramebuffers(1, &f);
         bkBindFramebuffer(BK_FRAMEBUFFER, f);
         bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_TEXTURE_2D, t0, 0);
         bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + 2, BK_TEXTURE_2D, t2, 0);
         bkClearColor(0.5f, 0.25f, 0.125f, 1.0f);
         // The bit for attachment 0 shifted by the attachment's number: attachment 2 is cleared
         // and attachment 0 is left alone.
         bkClear(BK_COLOR_ATTACHMENT0_BIT << 2);
         // The clear writes straight into the vectors, since these textures read client storage.
         // Index 4 is the red value of the second texel and index 7 its alpha, so the last texel
         // was reached.
         EXPECT_EQ(p2[4], 0.5f);
         EXPECT_EQ(p2[7], 1.0f);
         EXPECT_EQ(p0[0], 0.0f) << "attachment 0 is not in the mask";
         bkClearColor(1, 1, 1, 1);
         // This bit stands for the attachments as a whole, not for number 0 alone: both images
         // change.
         bkClear(BK_COLOR_BUFFER_BIT);
         EXPECT_EQ(p0[6], 1.0f);
         EXPECT_EQ(p2[1], 1.0f);
     }},
    {"ClearUnknownBits", BK_INVALID_VALUE, [](BkRuntimeTest&) { bkClear(0x100); }},
    {"ClearWithoutFramebuffer", BK_INVALID_OPERATION, [](BkRuntimeTest&) { bkClear(BK_COLOR_BUFFER_BIT); }},
    {"DeletedFramebufferIsUnbound", BK_INVALID_OPERATION, [](BkRuntimeTest&) {
         BKframebuffer f = nullptr;
         bkGenFramebuffers(1, &f);
         bkBindFramebuffer(BK_FRAMEBUFFER, f);
         bkDeleteFramebuffers(1, &f);
         EXPECT_EQ(bkGetFramebuffer(BK_FRAMEBUFFER_BINDING), nullptr);
         bkDeleteFramebuffers(1, &f);
         EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
         bkBindFramebuffer(BK_FRAMEBUFFER, f);
     }},
};

// ------------------------------------------------------------------------------------------------
const Case kFrameCases[] = {
    {"RayDepthLimitUpToTheMaximum", BK_INVALID_VALUE, [](BkRuntimeTest&) {
         BKint max = 0, limit = 0;
         bkGetIntegerv(BK_MAX_RAY_DEPTH, &max);
         ASSERT_GT(max, 0);
         // The reported maximum is itself an accepted value. One more is refused and leaves the
         // old limit in place.
         bkFrameParameter1i(BK_RAY_DEPTH_LIMIT, max);
         bkGetFrameParameteriv(BK_RAY_DEPTH_LIMIT, &limit);
         EXPECT_EQ(limit, max);
         bkFrameParameter1i(BK_RAY_DEPTH_LIMIT, max + 1);
         bkGetFrameParameteriv(BK_RAY_DEPTH_LIMIT, &limit);
         EXPECT_EQ(limit, max);
     }},
    {"FilterTableAsTheFrameBufferSendsIt", BK_NO_ERROR, [](BkRuntimeTest& r) {
         BKint maxSize = 0;
         bkGetIntegerv(BK_MAX_FILTER_TABLE_SIZE, &maxSize);
         EXPECT_GE(maxSize, 12);
         std::vector<float> table(144);
         for (std::size_t i = 0; i < table.size(); ++i)
             table[i] = static_cast<float>(i);
         bkFrameParameter1f(BK_FILTER_RADIUS, 1.5f);
         // The size must come before the table, because bkFrameParameterfv receives no length and
         // reads size x size floats: 12 x 12 = 144.
         bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 12);
         bkFrameParameterfv(BK_FILTER_TABLE, table.data());
         EXPECT_EQ(r.State().frame.filterRadius, 1.5f);
         EXPECT_EQ(r.State().frame.filterTable, table);
         // The no-filter state the frame buffer sends without a filter.
         const float one = 1.0f;
         bkFrameParameter1f(BK_FILTER_RADIUS, 1.0f);
         // Dropping the old table keeps the stored table from disagreeing with the stored size.
         // Until a new one is sent there is none.
         bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 1);
         EXPECT_TRUE(r.State().frame.filterTable.empty()) << "a table of another size is dropped";
         bkFrameParameterfv(BK_FILTER_TABLE, &one);
         EXPECT_EQ(r.State().frame.filterTable, std::vector<float>{1.0f});
     }},
    {"FilterTableSizeOutOfRange", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 0);
         bkFrameParameter1i(BK_FILTER_TABLE_SIZE, api::kMaxFilterTableSize + 1);
         // Both 0 and one past the maximum are refused, so the initial size of 1 is still there.
         EXPECT_EQ(r.State().frame.filterTableSize, 1);
     }},
    {"TestHookLowersTheFilterTableLimit", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         bkTestSetMaxFilterTableSize(8);
         BKint max = 0;
         bkGetIntegerv(BK_MAX_FILTER_TABLE_SIZE, &max);
         EXPECT_EQ(max, 8);
         // The lowered limit is inclusive, like the full one.
         bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 8);
         EXPECT_EQ(r.State().frame.filterTableSize, 8);
         // 0 brings the built-in maximum back.
         bkTestSetMaxFilterTableSize(0);
         bkGetIntegerv(BK_MAX_FILTER_TABLE_SIZE, &max);
         EXPECT_EQ(max, api::kMaxFilterTableSize);
         bkTestSetMaxFilterTableSize(8);
         // 9 lies within the full range, which reaches at least 12, so the refusal shows that the
         // lowered limit is enforced and not just reported.
         bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 9);
     }},
    {"FilterRadiusNaN", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         bkFrameParameter1f(BK_FILTER_RADIUS, std::numeric_limits<float>::quiet_NaN());
         EXPECT_EQ(r.State().frame.filterRadius, 1.0f);
     }},
    {"FilterTableWithNaNKeepsOldTable", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         const float bad = std::numeric_limits<float>::quiet_NaN();
         // The initial table size is 1, so exactly one float is read from this pointer.
         bkFrameParameterfv(BK_FILTER_TABLE, &bad);
         EXPECT_EQ(r.State().frame.filterTable, std::vector<float>{1.0f});
     }},
    {"UnknownFrameParameter", BK_INVALID_ENUM, [](BkRuntimeTest&) { bkFrameParameter1i(0x10304, 1); }},
    {"ViewportStored", BK_NO_ERROR, [](BkRuntimeTest& r) {
         bkViewport(10, 20, 100, 50);
         const BKint expected[4] = {10, 20, 100, 50};
         EXPECT_EQ(std::memcmp(r.State().frame.viewport, expected, sizeof expected), 0);
     }},
    {"ViewportNegativeSize", BK_INVALID_VALUE, [](BkRuntimeTest&) { bkViewport(0, 0, -1, 5); }},
};

// ------------------------------------------------------------------------------------------------
const Case kQueryCases[] = {
    {"VersionStartsWithOnePointFour", BK_NO_ERROR, [](BkRuntimeTest&) {
         const char* version = bkGetString(BK_VERSION);
         ASSERT_NE(version, nullptr);
         int major = 0, minor = 0;
         // The version must begin with two numbers. What follows them, such as a patch number, is
         // not looked at.
         ASSERT_EQ(std::sscanf(version, "%d.%d", &major, &minor), 2);
         EXPECT_EQ(major, 1);
         EXPECT_EQ(minor, 4);
         EXPECT_NE(bkGetString(BK_PROFILE), nullptr);
     }},
    {"TestHookReplacesAndHidesTheVersion", BK_NO_ERROR, [](BkRuntimeTest&) {
         bkTestSetVersionString("1.3.2");
         EXPECT_STREQ(bkGetString(BK_VERSION), "1.3.2");
         bkTestHideVersionString(BK_TRUE);
         // A hidden version answers null without raising an error, where an unknown string name
         // answers null with BK_INVALID_ENUM.
         EXPECT_EQ(bkGetString(BK_VERSION), nullptr);
         bkTestHideVersionString(BK_FALSE);
         // Null takes the replacement away and the built-in version shows again.
         bkTestSetVersionString(nullptr);
         EXPECT_STREQ(bkGetString(BK_VERSION), "1.4.0");
     }},
    {"UnknownString", BK_INVALID_ENUM, [](BkRuntimeTest&) { EXPECT_EQ(bkGetString(0x1F00), nullptr); }},
    {"Capabilities", BK_NO_ERROR, [](BkRuntimeTest&) {
         // 2 is neither BK_TRUE nor BK_FALSE, so a query that leaves its output untouched fails
         // the checks.
         BKboolean differentials = 2, filtered = 2, hardware = 2;
         bkGetBooleanv(BK_DIFFERENTIALS_ENABLED, &differentials);
         bkGetBooleanv(BK_FILTERED_ACCUMULATES_ENABLED, &filtered);
         bkGetBooleanv(BK_HARDWARE_ACCELERATED, &hardware);
         EXPECT_EQ(differentials, BK_FALSE);
         EXPECT_EQ(filtered, BK_TRUE);
         EXPECT_EQ(hardware, BK_FALSE);
         EXPECT_EQ(BeamkitGetHardwareAcceleratorCount(), 0);
     }},
    {"StatisticsInTheirTypes", BK_NO_ERROR, [](BkRuntimeTest&) {
         // Starting at -1 shows that the queries write. The expected zeros hold because no frame
         // has been rendered in this context.
         double d = -1;
         BKint64 l = -1;
         BKint i = -1;
         float f = -1;
         for (BKenum pname : {BK_STAT_LAST_FRAME_MS, BK_STAT_TOTAL_FRAME_MS, BK_STAT_RAYS_PER_SECOND}) {
             bkGetDoublev(pname, &d);
             EXPECT_EQ(d, 0.0);
         }
         for (BKenum pname : {BK_STAT_RAYS_TRACED, BK_STAT_PRIMARY_RAYS, BK_STAT_SHADOW_RAYS}) {
             bkGetLongv(pname, &l);
             EXPECT_EQ(l, 0);
         }
         bkGetIntegerv(BK_STAT_FRAMES_RENDERED, &i);
         bkGetFloatv(BK_STAT_SAMPLES_PER_PIXEL, &f);
         EXPECT_EQ(i, 0);
         EXPECT_EQ(f, 0.0f);
     }},
    {"UnknownIntegerQuery", BK_INVALID_ENUM, [](BkRuntimeTest&) {
         BKint v = 5;
         bkGetIntegerv(0x10304, &v);
         // A refused query leaves the caller's variable as it was.
         EXPECT_EQ(v, 5);
     }},
    {"QueryIntoNull", BK_INVALID_VALUE, [](BkRuntimeTest&) { bkGetIntegerv(BK_MAX_RAY_DEPTH, nullptr); }},
    {"HandleOfAnotherContextIsUnknown", BK_INVALID_VALUE, [](BkRuntimeTest& r) {
         BKcontext other = BeamkitCreateContext(nullptr, nullptr, nullptr);
         ASSERT_NE(other, nullptr);
         ASSERT_NE(BeamkitSetCurrentContext(other), 0);
         // NewBuffer works in the current context, which is the other one at this point, so the
         // handle is registered there.
         BKbuffer foreign = r.NewBuffer();
         ASSERT_NE(BeamkitSetCurrentContext(r.context), 0);
         // The object behind foreign is gone from here on. The bind below must refuse the handle
         // by looking it up in its own context, since reading through it would touch freed memory.
         BeamkitDestroyContext(other);
         bkBindBuffer(BK_ARRAY_BUFFER, foreign);
     }},
};

// One parameterised test serves the six tables. A new table needs a line of its own here, or its
// cases do not run.
INSTANTIATE_TEST_SUITE_P(Buffers, BkObjectModel, ::testing::ValuesIn(kBufferCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Primitives, BkObjectModel, ::testing::ValuesIn(kPrimitiveCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Textures, BkObjectModel, ::testing::ValuesIn(kTextureCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Framebuffers, BkObjectModel, ::testing::ValuesIn(kFramebufferCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Frames, BkObjectModel, ::testing::ValuesIn(kFrameCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Queries, BkObjectModel, ::testing::ValuesIn(kQueryCases), CaseName);

// A session of edits makes and deletes buffers for hours, and deleted ones stay as markers: the
// object list must grow in steps, not copy itself whole for every object made.
TEST_F(BkRuntimeTest, ObjectListGrowsInStepsAsObjectsAreMadeOneAtATime)
{
    constexpr int kMade = 4096;
    int moves = 0;
    // A changed address of the list's first element is the sign that it was moved to a larger
    // block.
    const void* list = State().objects.data();
    for (int i = 0; i < kMade; ++i) {
        BKbuffer b = nullptr;
        bkGenBuffers(1, &b);
        ASSERT_NE(b, nullptr);
        // Deleting at once does not shorten the list, since the marker stays, so it holds 4096
        // more entries at the end.
        bkDeleteBuffers(1, &b);
        if (State().objects.data() != list) {
            list = State().objects.data();
            ++moves;
        }
    }
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    // Doubling reaches 4096 entries in about a dozen moves. Growing by one entry a time could move
    // the list thousands of times.
    EXPECT_LT(moves, 16);
}

// Textured materials come and go all session long, each texture with its chain of levels. The
// chain is one block, mapped on its own once it is of some size: a dozen heap blocks a texture,
// from bytes to megabytes and kept while the texture lived, left gaps that grew the server's heap
// by some 80 KB a texture. A deleted texture or a new image gives the block back.
TEST_F(BkRuntimeTest, MipmapLevelsShareOneBlockMappedOnItsOwnFromSomeSize)
{
    struct Case
    {
        int size;
        bool mapped;
    };
    // The levels of a 128 x 128 image hold 64 x 64 + 32 x 32 + ... + 1 = 5461 texels, 87376 bytes
    // at 16 each; those of 16 x 16 hold 85 texels, 1360 bytes. 250 halves through odd sizes, 125,
    // 62, 31, and checks the sums where nothing divides evenly.
    for (const Case c : {Case{128, true}, Case{250, true}, Case{16, false}, Case{1, false}}) {
        // One value throughout, so averaging must return it at each level: 200 / 255, apart from
        // rounding in the conversion to linear light and back.
        const std::vector<unsigned char> pixels(static_cast<std::size_t>(c.size) * static_cast<std::size_t>(c.size) * 3, 200);
        const BKtexture t = NewTexture();
        bkBindTexture(BK_TEXTURE_2D, t);
        bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGB, c.size, c.size, 0, BK_RGB, BK_UNSIGNED_BYTE, pixels.data());
        bkGenerateMipmap(BK_TEXTURE_2D);
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << c.size;
        const api::Texture& texture = TextureOf(t);
        const std::byte* begin = texture.mipmapStorage.Data();
        const std::byte* end = begin + texture.mipmapStorage.Size();
        std::size_t floats = 0;
        for (const api::TextureLevel& level : texture.mipmaps) {
            const auto* first = reinterpret_cast<const std::byte*>(level.rgba.data());
            // Each level's floats must lie inside the block, from its first byte to its last.
            EXPECT_TRUE(first >= begin && first + level.rgba.size_bytes() <= end) << c.size;
            EXPECT_EQ(level.rgba.size(), static_cast<std::size_t>(level.width) * static_cast<std::size_t>(level.height) * 4);
            EXPECT_FLOAT_EQ(level.rgba[0], 200.0f / 255.0f) << c.size;
            floats += level.rgba.size();
        }
        // The levels' sizes add up to exactly the block's size, so there is no padding between
        // them and no spare room behind.
        EXPECT_EQ(texture.mipmapStorage.Size(), floats * sizeof(float)) << c.size;
        EXPECT_EQ(texture.mipmapStorage.Mapped(), c.mapped) << c.size;
        // A single texel has nothing to reduce to: the loop above saw no level and the sum is 0.
        if (c.size == 1) {
            EXPECT_TRUE(texture.mipmapStorage.Empty()) << "a 1x1 texture has no levels";
        }
    }
    const BKtexture t = NewTexture();
    bkBindTexture(BK_TEXTURE_2D, t);
    const std::vector<unsigned char> pixels(64 * 64 * 3, 10);
    bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGB, 64, 64, 0, BK_RGB, BK_UNSIGNED_BYTE, pixels.data());
    bkGenerateMipmap(BK_TEXTURE_2D);
    // Makes sure there is a block to give back, or the check after the new image would pass
    // without showing anything.
    EXPECT_FALSE(TextureOf(t).mipmapStorage.Empty());
    bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGB, 64, 64, 0, BK_RGB, BK_UNSIGNED_BYTE, pixels.data());
    EXPECT_TRUE(TextureOf(t).mipmapStorage.Empty()) << "a new image drops the levels";
    // Builds the levels once more, so that the deletion below also has a block to release.
    bkGenerateMipmap(BK_TEXTURE_2D);
    bkDeleteTextures(1, &t);
    // The texture's object is still readable as a marker, while its block must be gone.
    EXPECT_TRUE(TextureOf(t).mipmapStorage.Empty()) << "a deleted texture keeps only its marker";
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A texture's levels are built from level 0 as it is stored. A copy of level 0 as RGBA floats
// first, 16 bytes a texel, took a 16384 x 16384 texture (which the server reads) 4 GB more for a
// moment, some 7 GB in all. Here a 2048 x 2048 one builds its chain (21 MB of floats) with 40 MB to
// spare, where that copy alone took 64 MB.
TEST_F(BkRuntimeTest, MipmapsNeedNoFloatCopyOfLevelZero)
{
    // The child starts the program afresh: a plain fork would share the runtime's workers of an
    // earlier test without their threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child process and ends it itself. Results can leave it just through the exit
    // code and the line written to stderr.
    const auto build = [this] {
        constexpr int kSize = 2048;
        const std::vector<unsigned char> pixels(static_cast<std::size_t>(kSize) * kSize * 3, 90);
        const BKtexture t = NewTexture();
        bkBindTexture(BK_TEXTURE_2D, t);
        bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGB, kSize, kSize, 0, BK_RGB, BK_UNSIGNED_BYTE, pixels.data());
        // Set after the upload, so that the image's own 12 MB do not count and the limit bears on
        // building the levels alone.
        Corvane::Testing::AddressSpaceLimit limit(rlim_t{40} << 20);
        bkGenerateMipmap(BK_TEXTURE_2D);
        const BKenum error = bkGetError();
        // The limit is lifted before the checks and the output below, which may need memory
        // themselves.
        limit.Release();
        const bool limited = limit.Held();
        const api::Texture& texture = TextureOf(t);
        // 2048 is 2^11, so halving down to 1 gives 11 levels. Their 1398101 texels of 16 bytes
        // make about 21 MB, within the 40 MB. The last texel must still be the uniform 90 / 255.
        const bool built = error == BK_NO_ERROR && texture.mipmaps.size() == 11 &&
                           std::fabs(texture.mipmaps.back().rgba[0] - 90.0f / 255.0f) < 1e-6f;
        std::fprintf(stderr, "limited %d built %d\n", limited, built);
        // Success also requires that the limit held. A run in which it had no effect would
        // otherwise pass without testing anything.
        std::exit(limited && built ? 0 : 1);
    };
    // The statement must end the process with code 0, and the child's stderr must contain the
    // given text.
    EXPECT_EXIT(build(), ::testing::ExitedWithCode(0), "limited 1 built 1");
}
#endif

// A mesh sent again makes fresh buffers, fills them and deletes the last ones, whose markers stay
// for the context's life. Over a long session the heap those rebuilds run on must level off: with
// the markers among the buffers' blocks, every rebuild left gaps that the next one's slightly
// different blocks did not fit, and the heap grew by about a mesh's size each time.
TEST_F(BkRuntimeTest, MeshRebuildsLeaveTheHeapAtTheSizeItLevelledOffAt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The free-space figures below come from the C library's own allocator and say nothing once
    // another one serves the requests.
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
#endif
    // Positions, normals, texture coordinates and indices of a mesh of a few thousand corners,
    // each a little larger or smaller after every edit; all below the size the C library maps
    // on its own.
    constexpr int kAttributes = 4;
    // A fixed seed gives the same run of sizes each time, so a failure can be repeated.
    std::mt19937 random(7);
    // From 12288 to 61440 bytes. The sizes change from call to call, so a freed block seldom fits
    // the next request exactly, which is what would open gaps.
    std::uniform_int_distribution<std::size_t> bytes(12 << 10, 60 << 10);
    std::vector<BKbuffer> last;
    // The new buffers are made and filled before the last ones are deleted, so two sets of blocks
    // exist at the peak and freed room is first reused a round later.
    const auto rebuild = [&] {
        std::vector<BKbuffer> fresh(kAttributes);
        for (BKbuffer& b : fresh) {
            bkGenBuffers(1, &b);
            bkBindBuffer(BK_ARRAY_BUFFER, b);
            bkBufferData(BK_ARRAY_BUFFER, static_cast<BKsizeiptr>(bytes(random)), nullptr, BK_STATIC_DRAW);
        }
        // The first round has no earlier buffers, and last is still empty.
        if (!last.empty())
            bkDeleteBuffers(kAttributes, last.data());
        last = fresh;
    };
    // Lets the heap reach its working size first. Its growth up to here is expected and is not
    // counted.
    for (int i = 0; i < 200; ++i)
        rebuild();
    // What the heap holds free: the markers themselves are in use, by design.
    const std::size_t levelled = mallinfo2().fordblks;
    constexpr int kRebuilds = 2000;
    for (int i = 0; i < kRebuilds; ++i)
        rebuild();
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    const std::size_t now = mallinfo2().fordblks;
    // The sizes are unsigned, so subtracting a larger earlier figure would wrap to a huge number.
    // With the minimum taken first, a heap that shrank gives 0: levelled 5 MB and now 4 MB is 4 -
    // 4.
    const std::size_t grown = now - std::min(levelled, now);
    // The object list and the handle table double now and then and leave their old room free
    // (0.2 MB here); markers among the blocks left 8 MB.
    EXPECT_LT(grown, std::size_t{1} << 20) << grown / kRebuilds << " bytes a rebuild";
}

}
}

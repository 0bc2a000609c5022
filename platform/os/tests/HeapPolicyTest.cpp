#include "platform/os/HeapPolicy.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

using namespace Corvane::Os;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

// Blocks that have a mapping of their own just now.
std::size_t MappedBlocks()
{
    return mallinfo2().hblks;
}

}

// After a rebuild lets go of a large image, the temporaries of the next rebuild must still get
// mappings of their own instead of settling on the heap between objects that outlive them.
TEST(HeapPolicyTest, LargeBlocksStayMappedAfterALargerOneIsFreed)
{
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
    ASSERT_TRUE(MapLargeBlocksOnTheirOwn());

    constexpr std::size_t kImageBytes = std::size_t{8} << 20;
    void* image = std::malloc(kImageBytes);
    ASSERT_NE(image, nullptr);
    std::memset(image, 1, kImageBytes);
    std::free(image);

    for (std::size_t bytes : {kOwnMappingBytes, std::size_t{300} << 10, std::size_t{2} << 20}) {
        SCOPED_TRACE(bytes);
        const std::size_t before = MappedBlocks();
        void* block = std::malloc(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(MappedBlocks(), before + 1);
        std::free(block);
        EXPECT_EQ(MappedBlocks(), before);
    }
}

/*
 * Maps anonymous memory straight from the kernel and aligns it by mapping too much and cutting off
 * the ends. No size is kept with a block, so freeing repeats the rounding done at allocation and
 * needs the same byte count. Releasing pages inside a block leaves the mapping whole, so the block
 * must still be freed afterwards.
 */
#include "platform/os/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace Corvane::Os {

namespace {

std::size_t Rounded(std::size_t bytes)
{
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}

void* AllocateHugePages(std::size_t bytes) noexcept
{
    // Room for one more huge page than asked, so that a 2 MB boundary lies within the first;
    // what lies before and after the aligned part goes back at once.
    if (bytes == 0 || bytes > (std::size_t{1} << 47))
        return nullptr;
    const std::size_t size = Rounded(bytes);
    const std::size_t mapped = size + kHugePageBytes;
    void* block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    if (aligned > start)
        munmap(block, aligned - start);
    const std::uintptr_t end = start + mapped;
    if (end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}

std::size_t ReleaseHugePagesWithin(void* p, std::size_t bytes) noexcept
{
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    // The start rounds up and the end down, so a partly covered page keeps its data: a range from
    // 1 MB to 5 MB past a boundary gives back only 2 to 4 MB.
    const std::uintptr_t first = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const std::uintptr_t end = (start + bytes) / kHugePageBytes * kHugePageBytes;
    if (!p || end <= first)
        return 0;
    if (madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) != 0)
        return 0;
    return end - first;
}

void FreeHugePages(void* p, std::size_t bytes) noexcept
{
    if (p && bytes)
        munmap(p, Rounded(bytes));
}

}

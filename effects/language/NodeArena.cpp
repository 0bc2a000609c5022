#include "effects/language/NodeArena.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ARENA_ASAN 1
#endif
#endif

#ifdef CORVANE_ARENA_ASAN
#include <sanitizer/asan_interface.h>
// A destroyed object's memory stays in its block; poisoning it keeps a use after delete
// reported as one.
#define CORVANE_ARENA_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define CORVANE_ARENA_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define CORVANE_ARENA_POISON(address, size) ((void)(address), (void)(size))
#define CORVANE_ARENA_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace Corvane::Effects {

namespace {

// Keeps the object after it aligned as operator new would.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Header
{
    NodeArena* arena;
};

constexpr size_t kAlignment = alignof(Header);
// Below the allocator's own threshold for mapping memory: blocks come from the heap that a
// previous module gave back, not from fresh pages.
constexpr size_t kBlockSize = 32 * 1024;

size_t Rounded(size_t size)
{
    return (size + kAlignment - 1) & ~(kAlignment - 1);
}

}

NodeArena::~NodeArena()
{
    for (const Block& block : _blocks)
    {
        CORVANE_ARENA_UNPOISON(block.memory, block.size);
        std::free(block.memory);
    }
}

void NodeArena::Release()
{
    _released = true;
    if (_live == 0)
        delete this;
}

void* NodeArena::Allocate(size_t size, NodeArena* arena)
{
    const size_t total = sizeof(Header) + Rounded(size);
    void* memory = arena ? arena->_Take(total) : ::operator new(total);
    auto* header = static_cast<Header*>(memory);
    header->arena = arena;
    return header + 1;
}

void NodeArena::Deallocate(void* object, size_t size)
{
    if (!object)
        return;
    Header* header = static_cast<Header*>(object) - 1;
    NodeArena* arena = header->arena;
    if (!arena)
    {
        ::operator delete(header);
        return;
    }
    // Size 0 when the size is not known (a constructor threw): only the header is poisoned.
    CORVANE_ARENA_POISON(header, sizeof(Header) + Rounded(size));
    arena->_Drop();
}

void* NodeArena::_Take(size_t size)
{
    if (static_cast<size_t>(_end - _next) < size)
    {
        // An object too large to share a block gets one of its own.
        const size_t blockSize = size > kBlockSize / 4 ? size : kBlockSize;
        char* block = static_cast<char*>(std::malloc(blockSize));
        if (!block)
            throw std::bad_alloc();
        _blocks.push_back({block, blockSize});
        if (blockSize != kBlockSize)
        {
            ++_live;
            return block;
        }
        _next = block;
        _end = block + blockSize;
    }
    char* memory = _next;
    _next += size;
    ++_live;
    CORVANE_ARENA_UNPOISON(memory, size);
    return memory;
}

void NodeArena::_Drop()
{
    --_live;
    if (_released && _live == 0)
        delete this;
}

}

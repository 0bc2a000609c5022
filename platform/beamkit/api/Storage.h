#pragma once

// Host memory behind buffers and textures. Blocks are 64-byte aligned and carry 16 bytes of
// zeroed tail padding, so that wide loads of the last element (a float3 read as 16 bytes by the
// geometry code) never leave the block.

#include <cstddef>
#include <memory>

namespace beamkit::api {

// Frees a block the way it was made.
struct StorageFree
{
    std::size_t mappedBytes = 0; // 0: from the allocator
    void operator()(std::byte* p) const;
};

class Storage
{
public:
    static constexpr std::size_t kAlignment = 64;
    static constexpr std::size_t kTailPadding = 16;
    // Blocks from this size on are mapped from the kernel on their own: they arrive zeroed, so
    // they are not written twice, and they may use huge pages, which cut the page faults of a
    // large mesh upload by a factor of 512.
    static constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

    // What the new block holds: zeros, or nothing defined because the caller overwrites every
    // byte of it at once (the tail padding is zeroed either way).
    enum class Contents
    {
        kZeroed,
        kOverwritten,
    };

    Storage() = default;
    Storage(Storage&&) noexcept = default;
    Storage& operator=(Storage&&) noexcept = default;

    // A new block of `size` bytes replaces the old one. On failure (no memory, a size too large
    // to address, or a failure asked for by the test hook) the old block is kept and the result
    // is false.
    bool Allocate(std::size_t size, Contents contents = Contents::kZeroed);
    void Release();

    std::byte* Data() { return _data.get(); }
    const std::byte* Data() const { return _data.get(); }
    std::size_t Size() const { return _size; }
    bool Empty() const { return !_data; }
    // Whether the block came from its own kernel mapping (for tests).
    bool Mapped() const { return _data.get_deleter().mappedBytes != 0; }

private:
    using Free = StorageFree;
    std::unique_ptr<std::byte[], Free> _data;
    std::size_t _size = 0;
};

}

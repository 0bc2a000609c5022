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
    // `mappedFrom`: the size from which the block is mapped on its own, for blocks that must stay
    // out of the general heap below kMappedBytes too.
    bool Allocate(std::size_t size, Contents contents = Contents::kZeroed, std::size_t mappedFrom = kMappedBytes);
    void Release();

    std::byte* Data() { return _data.get(); }
    const std::byte* Data() const { return _data.get(); }
    std::size_t Size() const { return _size; }
    bool Empty() const { return !_data; }
    // Whether the block came from its own kernel mapping (for tests).
    bool Mapped() const
    {
        const Free* free = std::get_deleter<Free>(_data);
        return free && free->mappedBytes != 0;
    }
    // The block itself, for a reader that works on it in place (the scene's geometry): it stays
    // allocated while the reader holds it, whatever becomes of this storage (a new block, a
    // release, the buffer's deletion), so the reader never points at freed memory.
    std::shared_ptr<const std::byte[]> Block() const { return _data; }

private:
    using Free = StorageFree;
    // Takes `block` over as the new block of `size` bytes; false (and the block freed) when it cannot.
    bool Adopt(std::byte* block, StorageFree free, std::size_t size);

    std::shared_ptr<std::byte[]> _data;
    std::size_t _size = 0;
};

}

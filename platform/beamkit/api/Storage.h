#pragma once

// Host memory behind buffers and textures. Blocks are 64-byte aligned and carry 16 bytes of
// zeroed tail padding, so that wide loads of the last element (a float3 read as 16 bytes by the
// geometry code) never leave the block.

#include <cstddef>
#include <memory>

namespace beamkit::api {

class Storage
{
public:
    static constexpr std::size_t kAlignment = 64;
    static constexpr std::size_t kTailPadding = 16;

    Storage() = default;
    Storage(Storage&&) noexcept = default;
    Storage& operator=(Storage&&) noexcept = default;

    // A new zeroed block of `size` bytes replaces the old one. On failure (no memory, a size too
    // large to address, or a failure asked for by the test hook) the old block is kept and the
    // result is false.
    bool Allocate(std::size_t size);
    void Release();

    std::byte* Data() { return _data.get(); }
    const std::byte* Data() const { return _data.get(); }
    std::size_t Size() const { return _size; }
    bool Empty() const { return !_data; }

private:
    struct Free { void operator()(std::byte* p) const; };
    std::unique_ptr<std::byte[], Free> _data;
    std::size_t _size = 0;
};

}

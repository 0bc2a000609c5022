#pragma once

// How the C library's allocator serves a long-lived process.

#include <cstddef>

namespace Corvane::Os {

// Blocks of at least this size get mappings of their own, returned to the system when freed.
constexpr std::size_t kOwnMappingBytes = std::size_t{128} << 10;

// Fixes the size from which blocks are mapped on their own at kOwnMappingBytes. By default the
// allocator raises that size to the largest mapped block freed so far (up to 32 MB): after the
// first large image or table is let go, every temporary below it comes from the heap of the
// thread that asks. A session of edits makes such temporaries at every rebuild while small
// objects that outlive them (objects of the scene, their markers, caches) settle in the gaps they
// leave; the next, slightly different block no longer fits and the heap grows again, its freed
// pages staying resident. Call it once, at the start of the process, before threads allocate.
// False when the allocator refuses (or is not glibc's).
bool MapLargeBlocksOnTheirOwn() noexcept;

}

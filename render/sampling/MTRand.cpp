/*
 * Generates 32-bit pseudo-random numbers with the Mersenne Twister. Seeding fills the state array
 * and calls _Reload, which renews the whole block of StateSize words; RandInt hands these out one
 * by one through _next and _left and reloads once they run out. The ranged and floating-point
 * variants draw from RandInt and so advance the same stream. A given seed repeats the same
 * sequence, while SeedAuto takes its seed from the system.
 */
#include "render/sampling/MTRand.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <new>

namespace Corvane::Render {

namespace {

constexpr int M = 397;
constexpr uint32_t MatrixA = 0x9908B0DFu;

uint32_t Twist(uint32_t m, uint32_t s0, uint32_t s1)
{
    return m ^ (((s0 & 0x80000000u) | (s1 & 0x7FFFFFFFu)) >> 1) ^ ((s1 & 1u) ? MatrixA : 0u);
}

// Makes hashes taken within the same second and clock tick differ.
std::atomic<uint32_t> hashDiffer{0};

}

MTRand::MTRand() { Seed(5489u); }

MTRand::MTRand(uint32_t seed) { Seed(seed); }

MTRand::MTRand(const uint32_t* seeds, uint32_t length) { Seed(seeds, length); }

void MTRand::_Initialize(uint32_t seed)
{
    _state[0] = seed;
    for (int i = 1; i < StateSize; ++i) {
        _state[i] = 1812433253u * (_state[i - 1] ^ (_state[i - 1] >> 30)) + static_cast<uint32_t>(i);
    }
}

void MTRand::Seed(uint32_t seed)
{
    _Initialize(seed);
    _Reload();
}

void MTRand::Seed(const uint32_t* seeds, uint32_t length)
{
    if (seeds == nullptr) {
        length = 0;
    }
    _Initialize(19650218u);
    int i = 1;
    uint32_t j = 0;
    // Runs long enough to use each seed word and to change each state word, whichever takes more
    // steps. With 3 seeds j goes 0, 1, 2, 0 and so on; with none it stays 0 and seeds is not read.
    for (uint32_t k = std::max<uint32_t>(StateSize, length); k > 0; --k) {
        _state[i] = (_state[i] ^ ((_state[i - 1] ^ (_state[i - 1] >> 30)) * 1664525u)) +
                    (length > 0 ? seeds[j] : 0u) + j;
        ++i;
        ++j;
        if (i >= StateSize) {
            // The next step reads _state[i - 1] with i back at 1, so slot 0 has to carry the last
            // word over.
            _state[0] = _state[StateSize - 1];
            i = 1;
        }
        if (j >= length) {
            j = 0;
        }
    }
    for (int k = StateSize - 1; k > 0; --k) {
        _state[i] = (_state[i] ^ ((_state[i - 1] ^ (_state[i - 1] >> 30)) * 1566083941u)) -
                    static_cast<uint32_t>(i);
        ++i;
        if (i >= StateSize) {
            _state[0] = _state[StateSize - 1];
            i = 1;
        }
    }
    // Keeps the state from being all zero, which the recurrence would never leave.
    _state[0] = 0x80000000u;
    _Reload();
}

void MTRand::SeedAuto()
{
    if (std::FILE* urandom = std::fopen("/dev/urandom", "rb")) {
        uint32_t words[StateSize];
        bool success = true;
        for (int i = 0; i < StateSize && success; ++i) {
            success = std::fread(&words[i], 4, 1, urandom) == 1;
        }
        std::fclose(urandom);
        if (success) {
            Seed(words, StateSize);
            return;
        }
    }
    // Reached when the device cannot be opened or yields too few bytes.
    Seed(Hash(static_cast<int64_t>(std::time(nullptr)), static_cast<int32_t>(std::clock())));
}

uint32_t MTRand::Hash(int64_t time, int32_t clock)
{
    // Bytes in little-endian order, as they lie in memory on the machines we run on.
    uint32_t h1 = 0;
    const auto t = static_cast<uint64_t>(time);
    for (int i = 0; i < 8; ++i) {
        h1 = h1 * 257u + static_cast<uint32_t>((t >> (8 * i)) & 0xFFu);
    }
    uint32_t h2 = 0;
    const auto c = static_cast<uint32_t>(clock);
    for (int i = 0; i < 4; ++i) {
        h2 = h2 * 257u + ((c >> (8 * i)) & 0xFFu);
    }
    return (h1 + hashDiffer.fetch_add(1, std::memory_order_relaxed)) ^ h2;
}

void MTRand::_Reload()
{
    uint32_t* p = _state;
    // Overwrites the state in place, so the order matters: these first words mix with p[M] while
    // it still belongs to the old block.
    for (int i = StateSize - M; i > 0; --i, ++p) {
        *p = Twist(p[M], p[0], p[1]);
    }
    // From here on the partner M places ahead wraps around to a word already renewed in this pass.
    // The final word, after the loop, also takes its neighbour from the new _state[0].
    for (int i = M; i > 1; --i, ++p) {
        *p = Twist(p[M - StateSize], p[0], p[1]);
    }
    *p = Twist(p[M - StateSize], p[0], _state[0]);
    _left = StateSize;
    _next = _state;
}

uint32_t MTRand::RandInt()
{
    if (_left == 0) {
        _Reload();
    }
    --_left;
    uint32_t s = *_next++;
    s ^= s >> 11;
    s ^= (s << 7) & 0x9D2C5680u;
    s ^= (s << 15) & 0xEFC60000u;
    return s ^ (s >> 18);
}

uint32_t MTRand::RandInt(uint32_t n)
{
    // Spreads the top set bit downwards into a mask: n = 5 gives 7. Draws of 6 and 7 are then
    // rejected rather than folded back, so 0 to 5, n included, stay equally likely.
    uint32_t used = n;
    used |= used >> 1;
    used |= used >> 2;
    used |= used >> 4;
    used |= used >> 8;
    used |= used >> 16;
    uint32_t value;
    do {
        value = RandInt() & used;
    } while (value > n);
    return value;
}

// Both ends can occur: the largest integer yields exactly 1.0.
double MTRand::Rand() { return static_cast<double>(RandInt()) * (1.0 / 4294967295.0); }

MTRand* CreateMTRand(const uint32_t& seed) { return new (std::nothrow) MTRand(seed); }

MTRand* CreateMTRand(const uint32_t* seeds, uint32_t length)
{
    return new (std::nothrow) MTRand(seeds, length);
}

MTRand* CreateMTRand()
{
    MTRand* rng = new (std::nothrow) MTRand();
    if (rng != nullptr) {
        rng->SeedAuto();
    }
    return rng;
}

}

#pragma once

#include <cstdint>

namespace Corvane::Render {

// The Mersenne Twister MT19937 (32-bit words, 624 words of state): for a given seed it yields
// the published output sequence, so sample tables and permutations are the same on every run
// and every platform. Not locked: one generator belongs to one thread at a time.
class MTRand
{
public:
    static constexpr int StateSize = 624;

    // Seeded with the published default seed 5489; the creation functions below reseed.
    MTRand();
    explicit MTRand(uint32_t seed);
    MTRand(const uint32_t* seeds, uint32_t length);

    void Seed(uint32_t seed);
    // The published array initialisation; a null array counts as empty.
    void Seed(const uint32_t* seeds, uint32_t length);
    // 624 words from /dev/urandom, or when that cannot be read, the time/clock hash.
    void SeedAuto();

    // The next tempered 32-bit word.
    uint32_t RandInt();
    // Uniform in [0, n], both ends included, without the bias of a modulo.
    uint32_t RandInt(uint32_t n);
    // Uniform in [0, 1], both ends included.
    double Rand();

    // Hash of a time and a clock value with a process-wide counter added, so two seeds taken in
    // the same second and clock tick still differ.
    static uint32_t Hash(int64_t time, int32_t clock);

private:
    void _Initialize(uint32_t seed);
    void _Reload();

    uint32_t _state[StateSize];
    uint32_t* _next = nullptr;
    int _left = 0;
};

MTRand* CreateMTRand(const uint32_t& seed);
MTRand* CreateMTRand(const uint32_t* seeds, uint32_t length);
MTRand* CreateMTRand();

}

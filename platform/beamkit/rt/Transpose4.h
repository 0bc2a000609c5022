#pragma once

// The four-by-four word transpose in each 128-bit quarter of four 512-bit registers, shared by the
// steps that turn hit records into rows and rows into records.

#if defined(__x86_64__)
#include <immintrin.h>

namespace beamkit::rt {

// Rows 4q + m of four registers, in their 128-bit quarter q, turned into rows: register w of
// `to` holds word w of each, lane 4q + m in quarter q.
// (The zero-masked forms: the plain ones trip GCC 12's uninitialized-value warning.)
__attribute__((target("avx512f"))) inline void Transpose4(const __m512i (&b)[4], __m512i (&to)[4])
{
    const __m512i t0 = _mm512_maskz_unpacklo_epi32(0xFFFF, b[0], b[1]), t1 = _mm512_maskz_unpackhi_epi32(0xFFFF, b[0], b[1]);
    const __m512i t2 = _mm512_maskz_unpacklo_epi32(0xFFFF, b[2], b[3]), t3 = _mm512_maskz_unpackhi_epi32(0xFFFF, b[2], b[3]);
    to[0] = _mm512_maskz_unpacklo_epi64(0xFF, t0, t2);
    to[1] = _mm512_maskz_unpackhi_epi64(0xFF, t0, t2);
    to[2] = _mm512_maskz_unpacklo_epi64(0xFF, t1, t3);
    to[3] = _mm512_maskz_unpackhi_epi64(0xFF, t1, t3);
}

}
#endif

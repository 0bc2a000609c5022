#pragma once

// Sixteen-lane float operations for the tone maps' wide paths, for functions compiled with
// [[gnu::target("avx512f")]] only. Each lane gets exactly the operation the four-lane or scalar
// code applies: the arithmetic names its rounding, so the compiler never fuses a multiply and an
// add into one operation (which rounds once and changes the bits), and every operation writes all
// lanes through its zero-masked form (GCC 12 warns of undefined lanes in the unmasked ones).

#include <immintrin.h>

namespace Corvane::Render::Wide {

inline constexpr __mmask16 kAll = 0xffff;
inline constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

#define CORVANE_WIDE [[gnu::target("avx512f"), gnu::always_inline]] inline

CORVANE_WIDE __m512 Add(__m512 a, __m512 b) { return _mm512_maskz_add_round_ps(kAll, a, b, kNearest); }
CORVANE_WIDE __m512 Sub(__m512 a, __m512 b) { return _mm512_maskz_sub_round_ps(kAll, a, b, kNearest); }
CORVANE_WIDE __m512 Mul(__m512 a, __m512 b) { return _mm512_maskz_mul_round_ps(kAll, a, b, kNearest); }
CORVANE_WIDE __m512 Div(__m512 a, __m512 b) { return _mm512_maskz_div_round_ps(kAll, a, b, kNearest); }
// maxps and minps: the second operand where either is NaN or both are zeros, like the 4-lane forms.
CORVANE_WIDE __m512 Max(__m512 a, __m512 b) { return _mm512_maskz_max_ps(kAll, a, b); }
CORVANE_WIDE __m512 Min(__m512 a, __m512 b) { return _mm512_maskz_min_ps(kAll, a, b); }

// ClampChannel: [0, 1e30], 0 for NaN and for -0.
CORVANE_WIDE __m512 Clamp(__m512 v) { return Min(Max(v, _mm512_setzero_ps()), _mm512_set1_ps(1e30f)); }

// Four registers of four pixels each to one channel per register, within each 128-bit lane (lane
// k of the results holds pixel k of each input), and back: the exchange is its own inverse.
CORVANE_WIDE void TransposeLanes(__m512& p0, __m512& p1, __m512& p2, __m512& p3)
{
    const __m512 t0 = _mm512_maskz_unpacklo_ps(kAll, p0, p1);
    const __m512 t1 = _mm512_maskz_unpacklo_ps(kAll, p2, p3);
    const __m512 t2 = _mm512_maskz_unpackhi_ps(kAll, p0, p1);
    const __m512 t3 = _mm512_maskz_unpackhi_ps(kAll, p2, p3);
    p0 = _mm512_maskz_shuffle_ps(kAll, t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    p1 = _mm512_maskz_shuffle_ps(kAll, t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    p2 = _mm512_maskz_shuffle_ps(kAll, t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    p3 = _mm512_maskz_shuffle_ps(kAll, t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Sixteen consecutive pixels (four per register, in order) to one channel per register in pixel
// order: lane i of the results is pixel i.
CORVANE_WIDE void PixelsToChannels(__m512& p0, __m512& p1, __m512& p2, __m512& p3)
{
    // Pixel 4j + k to 128-bit lane j of register k, then each lane's four pixels apart.
    const __m512 t0 = _mm512_maskz_shuffle_f32x4(kAll, p0, p1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 t1 = _mm512_maskz_shuffle_f32x4(kAll, p0, p1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m512 t2 = _mm512_maskz_shuffle_f32x4(kAll, p2, p3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 t3 = _mm512_maskz_shuffle_f32x4(kAll, p2, p3, _MM_SHUFFLE(3, 2, 3, 2));
    p0 = _mm512_maskz_shuffle_f32x4(kAll, t0, t2, _MM_SHUFFLE(2, 0, 2, 0));
    p1 = _mm512_maskz_shuffle_f32x4(kAll, t0, t2, _MM_SHUFFLE(3, 1, 3, 1));
    p2 = _mm512_maskz_shuffle_f32x4(kAll, t1, t3, _MM_SHUFFLE(2, 0, 2, 0));
    p3 = _mm512_maskz_shuffle_f32x4(kAll, t1, t3, _MM_SHUFFLE(3, 1, 3, 1));
    TransposeLanes(p0, p1, p2, p3);
}

// Four 4-lane vectors as the 128-bit lanes 0 to 3.
CORVANE_WIDE __m512 Join(__m128 a, __m128 b, __m128 c, __m128 d)
{
    __m512 v = _mm512_zextps128_ps512(a);
    v = _mm512_maskz_insertf32x4(kAll, v, b, 1);
    v = _mm512_maskz_insertf32x4(kAll, v, c, 2);
    return _mm512_maskz_insertf32x4(kAll, v, d, 3);
}

template <int lane>
CORVANE_WIDE __m128 Quarter(__m512 v)
{
    return _mm512_maskz_extractf32x4_ps(0xf, v, lane);
}

#undef CORVANE_WIDE

}

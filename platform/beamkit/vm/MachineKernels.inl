// The interpreter loop, compiled once per instruction-set level (see MachineGeneric.cpp and its
// siblings). Each includer defines BEAMKIT_RUN_NAME. Kernels use GCC vector types so that one
// operation covers all lanes whatever the width of the machine's registers.

#include "vm/Machine.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace beamkit::vm::kernels {

typedef float VF __attribute__((vector_size(64), aligned(64), may_alias));
typedef std::int32_t VI __attribute__((vector_size(64), aligned(64), may_alias));
typedef std::uint32_t VU __attribute__((vector_size(64), aligned(64), may_alias));

namespace {

inline std::int32_t ClampIndex(std::int32_t i, std::int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

inline std::int32_t FloatToInt(float f)
{
    if (!(f > -2147483648.0f))
        return f != f ? 0 : std::numeric_limits<std::int32_t>::min();
    if (f >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(f);
}

// The OR of every lane, by folding the register in halves down to one quarter.
inline std::int32_t OrLanes(const void* lanes)
{
    typedef std::int32_t V8 __attribute__((vector_size(32)));
    typedef std::int32_t V4 __attribute__((vector_size(16)));
    V8 lo8, hi8;
    std::memcpy(&lo8, lanes, sizeof lo8);
    std::memcpy(&hi8, static_cast<const char*>(lanes) + sizeof lo8, sizeof hi8);
    const V8 m8 = lo8 | hi8;
    V4 lo4, hi4;
    std::memcpy(&lo4, &m8, sizeof lo4);
    std::memcpy(&hi4, reinterpret_cast<const char*>(&m8) + sizeof lo4, sizeof hi4);
    const V4 m4 = lo4 | hi4;
    return m4[0] | m4[1] | m4[2] | m4[3];
}

// Bit k set for every lane k that is not zero: one compare across the lanes, each lane's bit
// placed, and the disjoint bits gathered by OR.
inline std::uint32_t MaskBits(const Reg& r)
{
    const VI bit = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
    const VI m = (*reinterpret_cast<const VI*>(&r) != 0) & bit;
    return static_cast<std::uint32_t>(OrLanes(&m));
}

inline bool AnyLane(const Reg& r) { return OrLanes(&r) != 0; }

// Integer division of every lane, with the machine's rules for the cases C leaves undefined
// (x / 0 = 0, INT_MIN / -1 = INT_MIN). There is no vector integer divide: the quotient of two
// 32-bit integers in double precision truncates to the exact integer quotient (both are exact in
// 53 bits, and the rounded quotient never reaches the next integer), eight lanes at a time.
inline void DivideLanes(const VI& x, const VI& y, VI& out)
{
    typedef std::int32_t V8 __attribute__((vector_size(32)));
    typedef double D8 __attribute__((vector_size(64)));
    const VI zero = y == 0;
    const VI safeY = zero ? VI{} + 1 : y;
    VI q;
    for (int h = 0; h < kLanes; h += 8) {
        V8 xh, yh;
        std::memcpy(&xh, reinterpret_cast<const char*>(&x) + h * 4, sizeof xh);
        std::memcpy(&yh, reinterpret_cast<const char*>(&safeY) + h * 4, sizeof yh);
        D8 qd = __builtin_convertvector(xh, D8) / __builtin_convertvector(yh, D8);
        // Only INT_MIN / -1 leaves the int range (2^31); it is put back to INT_MIN below.
        qd = qd > 2147483647.0 ? D8{} + 2147483647.0 : qd;
        const V8 qh = __builtin_convertvector(qd, V8);
        std::memcpy(reinterpret_cast<char*>(&q) + h * 4, &qh, sizeof qh);
    }
    q = (x == std::numeric_limits<std::int32_t>::min() && y == -1) ? x : q;
    out = zero ? VI{} : q;
}

}

}

#include "vm/WideMath.h"

namespace beamkit::vm::kernels {

#ifdef BEAMKIT_SINGLE_STEP
// One instruction only, for native code that has no translation of its own for it.
bool BEAMKIT_RUN_NAME(Frame& frame, const Instr* ip, IHost& host)
{
    Reg* R = frame.Data();
    const Instr* code = frame.Code().code.data();
#else
bool BEAMKIT_RUN_NAME(Frame& frame, int entry, IHost& host)
{
    Reg* R = frame.Data();
    const Instr* code = frame.Code().code.data();
    const Instr* ip = code + entry;
#endif
#define F(r) (*reinterpret_cast<VF*>(&R[r]))
#define I(r) (*reinterpret_cast<VI*>(&R[r]))
#define U(r) (*reinterpret_cast<VU*>(&R[r]))
#define LANES(expr) for (int k = 0; k < kLanes; ++k) { expr; }
    // Threaded dispatch: every handler ends in its own indirect jump to the next one, which the
    // processor predicts per handler, and no bounds check is made on opcodes the lowering wrote.
    static const void* const kHandlers[] = {
#define BEAMKIT_OP_LABEL(name) &&L_##name,
        BEAMKIT_OPCODES(BEAMKIT_OP_LABEL)
#undef BEAMKIT_OP_LABEL
    };
#ifdef BEAMKIT_SINGLE_STEP
#define NEXT return true
#else
#define NEXT                                                                                       \
    do {                                                                                           \
        ++ip;                                                                                      \
        goto* kHandlers[static_cast<int>(ip->op)];                                                 \
    } while (0)
#endif
    goto* kHandlers[static_cast<int>(ip->op)];
    {
    L_Mov: I(ip->d) = I(ip->a); NEXT;
    L_MovMasked: I(ip->d) = (I(kExec) & I(ip->a)) | (~I(kExec) & I(ip->d)); NEXT;
    L_Sel: I(ip->d) = (I(ip->c) & I(ip->a)) | (~I(ip->c) & I(ip->b)); NEXT;

    L_FAdd: F(ip->d) = F(ip->a) + F(ip->b); NEXT;
    L_FSub: F(ip->d) = F(ip->a) - F(ip->b); NEXT;
    L_FMul: F(ip->d) = F(ip->a) * F(ip->b); NEXT;
    L_FDiv: F(ip->d) = F(ip->a) / F(ip->b); NEXT;
    L_FNeg: F(ip->d) = -F(ip->a); NEXT;
    L_FMad: F(ip->d) = F(ip->a) * F(ip->b) + F(ip->c); NEXT;
    L_FMin: { VF a = F(ip->a), b = F(ip->b); F(ip->d) = b < a ? b : a; NEXT; }
    L_FMax: { VF a = F(ip->a), b = F(ip->b); F(ip->d) = a < b ? b : a; NEXT; }
    L_FAbs: I(ip->d) = I(ip->a) & 0x7FFFFFFF; NEXT;
    L_FFloor: LANES(R[ip->d].f[k] = std::floor(R[ip->a].f[k])) NEXT;
    L_FCeil: LANES(R[ip->d].f[k] = std::ceil(R[ip->a].f[k])) NEXT;
    L_FFract: LANES(R[ip->d].f[k] = R[ip->a].f[k] - std::floor(R[ip->a].f[k])) NEXT;
    L_FSqrt: LANES(R[ip->d].f[k] = std::sqrt(R[ip->a].f[k])) NEXT;
    L_FRsqrt: LANES(R[ip->d].f[k] = 1.0f / std::sqrt(R[ip->a].f[k])) NEXT;
    L_FSign: {
        VF a = F(ip->a);
        VF one = a - a + 1.0f;
        VF zero = a - a;
        VF pos = a > 0.0f ? one : zero;
        VF neg = a < 0.0f ? one : zero;
        F(ip->d) = pos - neg;
        NEXT;
    }
    L_FMod: LANES(float x = R[ip->a].f[k]; float y = R[ip->b].f[k]; R[ip->d].f[k] = x - y * std::floor(x / y)) NEXT;
    L_FSin: WideSin(F(ip->a), F(ip->d)); NEXT;
    L_FCos: WideCos(F(ip->a), F(ip->d)); NEXT;
    L_FTan: WideTan(F(ip->a), F(ip->d)); NEXT;
    L_FAsin: LANES(R[ip->d].f[k] = std::asin(R[ip->a].f[k])) NEXT;
    L_FAcos: WideAcos(F(ip->a), F(ip->d)); NEXT;
    L_FAtan: LANES(R[ip->d].f[k] = std::atan(R[ip->a].f[k])) NEXT;
    L_FAtan2: LANES(R[ip->d].f[k] = std::atan2(R[ip->a].f[k], R[ip->b].f[k])) NEXT;
    L_FPow: WidePow(F(ip->a), F(ip->b), F(ip->d)); NEXT;
    L_FExp: WideExp(F(ip->a), F(ip->d)); NEXT;
    L_FLog: WideLog(F(ip->a), F(ip->d)); NEXT;
    L_FExp2: LANES(R[ip->d].f[k] = std::exp2(R[ip->a].f[k])) NEXT;
    L_FLog2: LANES(R[ip->d].f[k] = std::log2(R[ip->a].f[k])) NEXT;
    L_FLt: I(ip->d) = F(ip->a) < F(ip->b); NEXT;
    L_FLe: I(ip->d) = F(ip->a) <= F(ip->b); NEXT;
    L_FGt: I(ip->d) = F(ip->a) > F(ip->b); NEXT;
    L_FGe: I(ip->d) = F(ip->a) >= F(ip->b); NEXT;
    L_FEq: I(ip->d) = F(ip->a) == F(ip->b); NEXT;
    L_FNe: I(ip->d) = F(ip->a) != F(ip->b); NEXT;

    L_IAdd: U(ip->d) = U(ip->a) + U(ip->b); NEXT;
    L_ISub: U(ip->d) = U(ip->a) - U(ip->b); NEXT;
    L_IMul: U(ip->d) = U(ip->a) * U(ip->b); NEXT;
    L_IDiv: DivideLanes(I(ip->a), I(ip->b), I(ip->d)); NEXT;
    L_IMod: {
        // x - (x / y) * y, wrapping: 0 for y == 0 (quotient 0 gives x, so masked) and y == -1.
        const VI x = I(ip->a), y = I(ip->b);
        VI q;
        DivideLanes(x, y, q);
        const VU r = (VU)x - (VU)q * (VU)y;
        I(ip->d) = (y == 0 || y == -1) ? VI{} : (VI)r;
        NEXT;
    }
    L_INeg: U(ip->d) = -U(ip->a); NEXT;
    L_IShl: U(ip->d) = U(ip->a) << (U(ip->b) & 31u); NEXT;
    L_IShr: I(ip->d) = I(ip->a) >> (I(ip->b) & 31); NEXT;
    L_IAnd: I(ip->d) = I(ip->a) & I(ip->b); NEXT;
    L_IOr: I(ip->d) = I(ip->a) | I(ip->b); NEXT;
    L_IXor: I(ip->d) = I(ip->a) ^ I(ip->b); NEXT;
    L_INot: I(ip->d) = ~I(ip->a); NEXT;
    L_IAndN: I(ip->d) = I(ip->a) & ~I(ip->b); NEXT;
    L_IMin: { VI a = I(ip->a), b = I(ip->b); I(ip->d) = b < a ? b : a; NEXT; }
    L_IMax: { VI a = I(ip->a), b = I(ip->b); I(ip->d) = a < b ? b : a; NEXT; }
    L_IAbs: LANES(std::int32_t x = R[ip->a].i[k]; R[ip->d].u[k] = x < 0 ? 0u - static_cast<std::uint32_t>(x) : static_cast<std::uint32_t>(x)) NEXT;
    L_ISign: LANES(std::int32_t x = R[ip->a].i[k]; R[ip->d].i[k] = (x > 0) - (x < 0)) NEXT;
    L_ILt: I(ip->d) = I(ip->a) < I(ip->b); NEXT;
    L_ILe: I(ip->d) = I(ip->a) <= I(ip->b); NEXT;
    L_IGt: I(ip->d) = I(ip->a) > I(ip->b); NEXT;
    L_IGe: I(ip->d) = I(ip->a) >= I(ip->b); NEXT;
    L_IEq: I(ip->d) = I(ip->a) == I(ip->b); NEXT;
    L_INe: I(ip->d) = I(ip->a) != I(ip->b); NEXT;

    L_I2F: F(ip->d) = __builtin_convertvector(I(ip->a), VF); NEXT;
    L_F2I: LANES(R[ip->d].i[k] = FloatToInt(R[ip->a].f[k])) NEXT;
    L_B2F: I(ip->d) = I(ip->a) & 0x3F800000; NEXT; // the bits of 1.0f
    L_B2I: I(ip->d) = I(ip->a) & 1; NEXT;
    L_F2B: I(ip->d) = F(ip->a) != 0.0f; NEXT;
    L_I2B: I(ip->d) = I(ip->a) != 0; NEXT;

    L_Dot2: F(ip->d) = F(ip->a) * F(ip->b) + F(ip->a + 1) * F(ip->b + 1); NEXT;
    L_Dot3: F(ip->d) = F(ip->a) * F(ip->b) + F(ip->a + 1) * F(ip->b + 1) + F(ip->a + 2) * F(ip->b + 2); NEXT;
    L_Dot4:
        F(ip->d) = F(ip->a) * F(ip->b) + F(ip->a + 1) * F(ip->b + 1) + F(ip->a + 2) * F(ip->b + 2) + F(ip->a + 3) * F(ip->b + 3);
        NEXT;
    L_Norm3: {
        VF x = F(ip->a), y = F(ip->a + 1), z = F(ip->a + 2);
        VF len2 = x * x + y * y + z * z;
        VF inv;
        LANES(inv[k] = 1.0f / std::sqrt(len2[k]))
        F(ip->d) = x * inv;
        F(ip->d + 1) = y * inv;
        F(ip->d + 2) = z * inv;
        NEXT;
    }
    L_Cross3: {
        VF ax = F(ip->a), ay = F(ip->a + 1), az = F(ip->a + 2);
        VF bx = F(ip->b), by = F(ip->b + 1), bz = F(ip->b + 2);
        F(ip->d) = ay * bz - az * by;
        F(ip->d + 1) = az * bx - ax * bz;
        F(ip->d + 2) = ax * by - ay * bx;
        NEXT;
    }

    L_Jmp: ip = code + ip->imm - 1; NEXT;
    L_Loop:
        if (frame.stop && frame.stop->load(std::memory_order_relaxed))
            return false;
        ip = code + ip->imm - 1;
        NEXT;
    L_JmpNone: {
        if (!AnyLane(R[ip->a]))
            ip = code + ip->imm - 1;
        NEXT;
    }

    L_Gather:
        LANES(R[ip->d].i[k] = R[ip->a + ClampIndex(R[ip->b].i[k], ip->imm) * ip->imm2].i[k])
        NEXT;
    L_Scatter:
        LANES(if (R[kExec].i[k]) R[ip->a + ClampIndex(R[ip->b].i[k], ip->imm) * ip->imm2].i[k] = R[ip->c].i[k])
        NEXT;

    L_ULoad: {
        const std::uint32_t v = frame.uniforms[ip->imm];
        LANES(R[ip->d].u[k] = v)
        NEXT;
    }
    L_ULoadIdx:
        LANES(R[ip->d].u[k] = frame.uniforms[ip->imm + ClampIndex(R[ip->b].i[k], ip->imm2) * ip->c])
        NEXT;
    L_BLoad: {
        const BlockView& block = frame.blocks[ip->a];
        LANES(const std::int64_t at = static_cast<std::int64_t>(R[ip->b].i[k]) * ip->imm2 + ip->imm;
              std::uint32_t v = 0;
              if (block.data && at >= 0 && static_cast<std::uint64_t>(at) + 4 <= block.size)
                  std::memcpy(&v, block.data + at, 4);
              R[ip->d].u[k] = v)
        NEXT;
    }

    L_Tex: L_TexLod: L_TexFetch: L_TexSize:
        host.Texture(frame, *ip);
        NEXT;
    L_Accum: {
        const std::uint32_t m = MaskBits(R[kExec]);
        if (m)
            host.Accumulate(frame, *ip, m);
        NEXT;
    }
    L_Emit: {
        const std::uint32_t m = MaskBits(R[kExec]);
        if (m)
            host.Emit(frame, *ip, m);
        NEXT;
    }
    L_Invoke: {
        const std::uint32_t m = MaskBits(R[kExec]);
        if (m)
            host.Invoke(frame, *ip, m);
        NEXT;
    }
    L_Deliver: {
        const std::uint32_t m = MaskBits(R[kExec]);
        if (m)
            host.Deliver(frame, *ip, m);
        NEXT;
    }
    L_End:
        return true;
    }
#undef NEXT
#undef F
#undef I
#undef U
#undef LANES
}

}

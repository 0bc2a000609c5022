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

inline std::uint32_t MaskBits(const Reg& r)
{
    std::uint32_t m = 0;
    for (int k = 0; k < kLanes; ++k)
        m |= (r.i[k] != 0 ? 1u : 0u) << k;
    return m;
}

}

bool BEAMKIT_RUN_NAME(Frame& frame, int entry, IHost& host)
{
    Reg* R = frame.Data();
    const Instr* code = frame.Code().code.data();
    const Instr* ip = code + entry;
#define F(r) (*reinterpret_cast<VF*>(&R[r]))
#define I(r) (*reinterpret_cast<VI*>(&R[r]))
#define U(r) (*reinterpret_cast<VU*>(&R[r]))
#define LANES(expr) for (int k = 0; k < kLanes; ++k) { expr; }
    for (;; ++ip) {
        const Instr& in = *ip;
        switch (in.op) {
        case Opcode::Mov: I(in.d) = I(in.a); break;
        case Opcode::MovMasked: I(in.d) = (I(kExec) & I(in.a)) | (~I(kExec) & I(in.d)); break;
        case Opcode::Sel: I(in.d) = (I(in.c) & I(in.a)) | (~I(in.c) & I(in.b)); break;

        case Opcode::FAdd: F(in.d) = F(in.a) + F(in.b); break;
        case Opcode::FSub: F(in.d) = F(in.a) - F(in.b); break;
        case Opcode::FMul: F(in.d) = F(in.a) * F(in.b); break;
        case Opcode::FDiv: F(in.d) = F(in.a) / F(in.b); break;
        case Opcode::FNeg: F(in.d) = -F(in.a); break;
        case Opcode::FMad: F(in.d) = F(in.a) * F(in.b) + F(in.c); break;
        case Opcode::FMin: { VF a = F(in.a), b = F(in.b); F(in.d) = b < a ? b : a; break; }
        case Opcode::FMax: { VF a = F(in.a), b = F(in.b); F(in.d) = a < b ? b : a; break; }
        case Opcode::FAbs: I(in.d) = I(in.a) & 0x7FFFFFFF; break;
        case Opcode::FFloor: LANES(R[in.d].f[k] = std::floor(R[in.a].f[k])) break;
        case Opcode::FCeil: LANES(R[in.d].f[k] = std::ceil(R[in.a].f[k])) break;
        case Opcode::FFract: LANES(R[in.d].f[k] = R[in.a].f[k] - std::floor(R[in.a].f[k])) break;
        case Opcode::FSqrt: LANES(R[in.d].f[k] = std::sqrt(R[in.a].f[k])) break;
        case Opcode::FRsqrt: LANES(R[in.d].f[k] = 1.0f / std::sqrt(R[in.a].f[k])) break;
        case Opcode::FSign: {
            VF a = F(in.a);
            VF one = a - a + 1.0f;
            VF zero = a - a;
            VF pos = a > 0.0f ? one : zero;
            VF neg = a < 0.0f ? one : zero;
            F(in.d) = pos - neg;
            break;
        }
        case Opcode::FMod: LANES(float x = R[in.a].f[k]; float y = R[in.b].f[k]; R[in.d].f[k] = x - y * std::floor(x / y)) break;
        case Opcode::FSin: LANES(R[in.d].f[k] = std::sin(R[in.a].f[k])) break;
        case Opcode::FCos: LANES(R[in.d].f[k] = std::cos(R[in.a].f[k])) break;
        case Opcode::FTan: LANES(R[in.d].f[k] = std::tan(R[in.a].f[k])) break;
        case Opcode::FAsin: LANES(R[in.d].f[k] = std::asin(R[in.a].f[k])) break;
        case Opcode::FAcos: LANES(R[in.d].f[k] = std::acos(R[in.a].f[k])) break;
        case Opcode::FAtan: LANES(R[in.d].f[k] = std::atan(R[in.a].f[k])) break;
        case Opcode::FAtan2: LANES(R[in.d].f[k] = std::atan2(R[in.a].f[k], R[in.b].f[k])) break;
        case Opcode::FPow: LANES(R[in.d].f[k] = std::pow(R[in.a].f[k], R[in.b].f[k])) break;
        case Opcode::FExp: LANES(R[in.d].f[k] = std::exp(R[in.a].f[k])) break;
        case Opcode::FLog: LANES(R[in.d].f[k] = std::log(R[in.a].f[k])) break;
        case Opcode::FExp2: LANES(R[in.d].f[k] = std::exp2(R[in.a].f[k])) break;
        case Opcode::FLog2: LANES(R[in.d].f[k] = std::log2(R[in.a].f[k])) break;
        case Opcode::FLt: I(in.d) = F(in.a) < F(in.b); break;
        case Opcode::FLe: I(in.d) = F(in.a) <= F(in.b); break;
        case Opcode::FGt: I(in.d) = F(in.a) > F(in.b); break;
        case Opcode::FGe: I(in.d) = F(in.a) >= F(in.b); break;
        case Opcode::FEq: I(in.d) = F(in.a) == F(in.b); break;
        case Opcode::FNe: I(in.d) = F(in.a) != F(in.b); break;

        case Opcode::IAdd: U(in.d) = U(in.a) + U(in.b); break;
        case Opcode::ISub: U(in.d) = U(in.a) - U(in.b); break;
        case Opcode::IMul: U(in.d) = U(in.a) * U(in.b); break;
        case Opcode::IDiv:
            LANES(std::int32_t x = R[in.a].i[k]; std::int32_t y = R[in.b].i[k];
                  R[in.d].i[k] = (y == 0 || (y == -1 && x == std::numeric_limits<std::int32_t>::min())) ? (y == 0 ? 0 : x) : x / y)
            break;
        case Opcode::IMod:
            LANES(std::int32_t x = R[in.a].i[k]; std::int32_t y = R[in.b].i[k];
                  R[in.d].i[k] = (y == 0 || y == -1) ? 0 : x % y)
            break;
        case Opcode::INeg: U(in.d) = -U(in.a); break;
        case Opcode::IShl: U(in.d) = U(in.a) << (U(in.b) & 31u); break;
        case Opcode::IShr: I(in.d) = I(in.a) >> (I(in.b) & 31); break;
        case Opcode::IAnd: I(in.d) = I(in.a) & I(in.b); break;
        case Opcode::IOr: I(in.d) = I(in.a) | I(in.b); break;
        case Opcode::IXor: I(in.d) = I(in.a) ^ I(in.b); break;
        case Opcode::INot: I(in.d) = ~I(in.a); break;
        case Opcode::IAndN: I(in.d) = I(in.a) & ~I(in.b); break;
        case Opcode::IMin: { VI a = I(in.a), b = I(in.b); I(in.d) = b < a ? b : a; break; }
        case Opcode::IMax: { VI a = I(in.a), b = I(in.b); I(in.d) = a < b ? b : a; break; }
        case Opcode::IAbs: LANES(std::int32_t x = R[in.a].i[k]; R[in.d].u[k] = x < 0 ? 0u - static_cast<std::uint32_t>(x) : static_cast<std::uint32_t>(x)) break;
        case Opcode::ISign: LANES(std::int32_t x = R[in.a].i[k]; R[in.d].i[k] = (x > 0) - (x < 0)) break;
        case Opcode::ILt: I(in.d) = I(in.a) < I(in.b); break;
        case Opcode::ILe: I(in.d) = I(in.a) <= I(in.b); break;
        case Opcode::IGt: I(in.d) = I(in.a) > I(in.b); break;
        case Opcode::IGe: I(in.d) = I(in.a) >= I(in.b); break;
        case Opcode::IEq: I(in.d) = I(in.a) == I(in.b); break;
        case Opcode::INe: I(in.d) = I(in.a) != I(in.b); break;

        case Opcode::I2F: F(in.d) = __builtin_convertvector(I(in.a), VF); break;
        case Opcode::F2I: LANES(R[in.d].i[k] = FloatToInt(R[in.a].f[k])) break;
        case Opcode::B2F: I(in.d) = I(in.a) & 0x3F800000; break; // the bits of 1.0f
        case Opcode::B2I: I(in.d) = I(in.a) & 1; break;
        case Opcode::F2B: I(in.d) = F(in.a) != 0.0f; break;
        case Opcode::I2B: I(in.d) = I(in.a) != 0; break;

        case Opcode::Dot2: F(in.d) = F(in.a) * F(in.b) + F(in.a + 1) * F(in.b + 1); break;
        case Opcode::Dot3: F(in.d) = F(in.a) * F(in.b) + F(in.a + 1) * F(in.b + 1) + F(in.a + 2) * F(in.b + 2); break;
        case Opcode::Dot4:
            F(in.d) = F(in.a) * F(in.b) + F(in.a + 1) * F(in.b + 1) + F(in.a + 2) * F(in.b + 2) + F(in.a + 3) * F(in.b + 3);
            break;
        case Opcode::Norm3: {
            VF x = F(in.a), y = F(in.a + 1), z = F(in.a + 2);
            VF len2 = x * x + y * y + z * z;
            VF inv;
            LANES(inv[k] = 1.0f / std::sqrt(len2[k]))
            F(in.d) = x * inv;
            F(in.d + 1) = y * inv;
            F(in.d + 2) = z * inv;
            break;
        }
        case Opcode::Cross3: {
            VF ax = F(in.a), ay = F(in.a + 1), az = F(in.a + 2);
            VF bx = F(in.b), by = F(in.b + 1), bz = F(in.b + 2);
            F(in.d) = ay * bz - az * by;
            F(in.d + 1) = az * bx - ax * bz;
            F(in.d + 2) = ax * by - ay * bx;
            break;
        }

        case Opcode::Jmp: ip = code + in.imm - 1; break;
        case Opcode::Loop:
            if (frame.stop && frame.stop->load(std::memory_order_relaxed))
                return false;
            ip = code + in.imm - 1;
            break;
        case Opcode::JmpNone: {
            VI v = I(in.a);
            bool any = false;
            LANES(any |= v[k] != 0)
            if (!any)
                ip = code + in.imm - 1;
            break;
        }

        case Opcode::Gather:
            LANES(R[in.d].i[k] = R[in.a + ClampIndex(R[in.b].i[k], in.imm) * in.imm2].i[k])
            break;
        case Opcode::Scatter:
            LANES(if (R[kExec].i[k]) R[in.a + ClampIndex(R[in.b].i[k], in.imm) * in.imm2].i[k] = R[in.c].i[k])
            break;

        case Opcode::ULoad: {
            const std::uint32_t v = frame.uniforms[in.imm];
            LANES(R[in.d].u[k] = v)
            break;
        }
        case Opcode::ULoadIdx:
            LANES(R[in.d].u[k] = frame.uniforms[in.imm + ClampIndex(R[in.b].i[k], in.imm2) * in.c])
            break;
        case Opcode::BLoad: {
            const BlockView& block = frame.blocks[in.a];
            LANES(const std::int64_t at = static_cast<std::int64_t>(R[in.b].i[k]) * in.imm2 + in.imm;
                  std::uint32_t v = 0;
                  if (block.data && at >= 0 && static_cast<std::uint64_t>(at) + 4 <= block.size)
                      std::memcpy(&v, block.data + at, 4);
                  R[in.d].u[k] = v)
            break;
        }

        case Opcode::Tex: case Opcode::TexLod: case Opcode::TexFetch: case Opcode::TexSize:
            host.Texture(frame, in);
            break;
        case Opcode::Accum: {
            const std::uint32_t m = MaskBits(R[kExec]);
            if (m)
                host.Accumulate(frame, in, m);
            break;
        }
        case Opcode::Emit: {
            const std::uint32_t m = MaskBits(R[kExec]);
            if (m)
                host.Emit(frame, in, m);
            break;
        }
        case Opcode::Invoke: {
            const std::uint32_t m = MaskBits(R[kExec]);
            if (m)
                host.Invoke(frame, in, m);
            break;
        }
        case Opcode::End:
            return true;
        }
    }
#undef F
#undef I
#undef U
#undef LANES
}

}

#pragma once

// The wide machine's instruction set and the compiled form of a linked program.
//
// Every register holds kLanes 32-bit lanes (float, int, or a bool as an all-ones / zero mask);
// vectors and matrices are spread over consecutive registers, matrices column by column.
// Register 0 is the execution mask: stores to variables and side effects only touch its live
// lanes, while temporaries are computed on every lane (so operations never trap on the values
// of dead lanes: integer division by zero gives 0, indices are clamped).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace beamkit::vm {

class NativeCode;

constexpr int kLanes = 16;
constexpr std::uint16_t kExec = 0;
constexpr std::uint16_t kNone = 0xFFFF;

#define BEAMKIT_OPCODES(X)                                                                        \
    /* moves and constants */                                                                    \
    X(Mov) X(MovMasked) X(Sel)                                                                   \
    /* float arithmetic */                                                                       \
    X(FAdd) X(FSub) X(FMul) X(FDiv) X(FNeg) X(FMad) X(FMin) X(FMax) X(FAbs) X(FFloor) X(FCeil)  \
    X(FFract) X(FSqrt) X(FRsqrt) X(FSign) X(FMod)                                                \
    X(FSin) X(FCos) X(FTan) X(FAsin) X(FAcos) X(FAtan) X(FAtan2) X(FPow) X(FExp) X(FLog)       \
    X(FExp2) X(FLog2)                                                                            \
    X(FLt) X(FLe) X(FGt) X(FGe) X(FEq) X(FNe)                                                    \
    /* int arithmetic and bits (also the bool mask operations) */                                \
    X(IAdd) X(ISub) X(IMul) X(IDiv) X(IMod) X(INeg) X(IShl) X(IShr) X(IAnd) X(IOr) X(IXor)    \
    X(INot) X(IAndN) X(IMin) X(IMax) X(IAbs) X(ISign)                                            \
    X(ILt) X(ILe) X(IGt) X(IGe) X(IEq) X(INe)                                                    \
    /* conversions */                                                                            \
    X(I2F) X(F2I) X(B2F) X(B2I) X(F2B) X(I2B)                                                    \
    /* fused: dot products over 2-4 consecutive registers, normalise and cross of 3 */          \
    X(Dot2) X(Dot3) X(Dot4) X(Norm3) X(Cross3)                                                   \
    /* control: the exec register, jumps */                                                      \
    X(Jmp) X(JmpNone) X(Loop)                                                                    \
    /* dynamic indexing within the register file */                                              \
    X(Gather) X(Scatter)                                                                         \
    /* per-primitive data */                                                                     \
    X(ULoad) X(ULoadIdx) X(BLoad)                                                                \
    /* calls out to the renderer */                                                              \
    X(Tex) X(TexLod) X(TexFetch) X(TexSize) X(Accum) X(Emit) X(Invoke) X(Deliver)               \
    X(End)

enum class Opcode : std::uint8_t {
#define BEAMKIT_OP_ENUM(name) name,
    BEAMKIT_OPCODES(BEAMKIT_OP_ENUM)
#undef BEAMKIT_OP_ENUM
};

const char* OpcodeName(Opcode op);

// Operands by opcode (d destination, a/b/c sources, imm/imm2 immediates):
//   Sel d = c ? a : b (c a mask register)
//   FMad d = a * b + c
//   Jmp imm = target; JmpNone: jump to imm when register a has no live lane; Loop: as Jmp, a
//     backward edge where the machine checks the stop flag
//   Gather d = r[a + clamp(idx b, 0, imm-1) * imm2]; Scatter r[a + clamp(idx b) * imm2] = c, masked
//   ULoad d = uniform word imm (broadcast); ULoadIdx d = uniform word imm + clamp(b, 0, imm2-1) * c
//   BLoad d = 4 bytes of uniform block a at byte (b * imm2 + imm), 0 outside the buffer
//   Tex d..d+3 = sample texture (index register a) at (b, b+1); TexLod with lod register c
//   TexFetch d..d+3 = texel (b, b+1) at level c; TexSize d, d+1 = size of level b
//   Accum attachment a, value registers b.., imm components
//   Emit kind imm, origin a..a+2, direction b..b+2, tmin c, tmax c+1, the kind's primitives
//     from d (RayWithMiss: miss; Prefix: override, miss; Shadow: target; Ray: none)
//   Invoke target register a
//   Deliver attachment a, ray attribute imm (its index in rayAttributes) of imm2 components: from
//     here on, a shadow ray that reaches this primitive unoccluded only adds that attribute to
//     the attachment, and the renderer may add it without running main (see bkAccumulateUnoccluded)
struct Instr
{
    Opcode op = Opcode::End;
    std::uint16_t d = 0, a = 0, b = 0, c = 0;
    std::int32_t imm = 0, imm2 = 0;
};

// Kinds of emitted rays, as Emit's immediate.
enum class EmitKind : std::int32_t { Ray = 0, RayWithMiss = 1, Prefix = 2, Shadow = 3 };

// The scalar kind of a register's lanes.
enum class Lane : std::uint8_t { Float, Int, Bool };

// A program variable that the renderer reads or fills: its first register and shape.
struct Slot
{
    std::string name;
    int reg = -1;
    int count = 0; // registers
    Lane lane = Lane::Float;
};

struct UniformLayout
{
    std::string name;
    int word = 0;    // first word in the primitive's uniform image
    int words = 0;   // all elements
    int location = -1;
    int components = 1; // words per element
    int elements = 1;
    Lane lane = Lane::Float;
    bool sampler = false;
    bool primitive = false;
};

enum class VaryingKind : std::uint8_t { Plain, Normalized, TransformedPoint, TransformedDirection, TransformedNormal };

struct Varying
{
    Slot slot;
    VaryingKind kind = VaryingKind::Plain;
};

struct Attribute
{
    Slot slot;
    int location = -1;
};

// Built-in inputs the renderer writes before running main.
enum class Builtin : std::uint8_t {
    FragCoord, Viewport, SamplePosition, RayOrigin, RayDirection, RayTMin, HitDistance,
    HitPosition, GeometricNormal, FrontFacing, Barycentrics, HitPrimitive, ThisPrimitive,
    RayDepth, InvocationKind, TransformMatrix, TransformMatrixIT, OutputRayCount, Position, Count
};

struct Program
{
    std::vector<Instr> code;
    int registers = 0;
    // Registers firstTemp .. firstConstant - 1 are the entries' own temporaries and locals: only
    // instructions read them, never the renderer or a host call. -1 when not known (every
    // register may then be read from outside).
    int firstTemp = -1;
    int firstConstant = -1;
    // Entry points into code, -1 when absent. init zeroes nothing: the renderer hands it a zeroed
    // frame; it loads mutable uniforms and runs global initialisers, then setup follows.
    int initEntry = -1;
    int setupEntry = -1;
    int mainEntry = -1;
    int vertexEntry = -1;
    // Constants: register r holds the bits v on every lane, written once per frame.
    std::vector<std::pair<int, std::uint32_t>> constants;
    // Registers main may read that setup or init leave behind (the setup image).
    std::vector<Slot> globals;
    std::vector<Slot> rayAttributes;
    std::vector<Varying> varyings;
    std::vector<Attribute> attributes;
    std::vector<UniformLayout> uniforms;
    int uniformWords = 0;
    int blockCount = 0;
    // Register of each built-in (its first register), -1 when the program never names it.
    int builtins[static_cast<int>(Builtin::Count)] = {};
    // Whether any stage names the built-in: the renderer fills only those.
    bool builtinUsed[static_cast<int>(Builtin::Count)] = {};
    bool hasTextures = false;
    // Whether the ray stage reads any varying: without that the vertex stage need not run.
    bool readsVaryings = false;
    // Whether any stage but the vertex stage names an attribute: otherwise only what the
    // varyings are computed from needs fetching at a hit.
    bool attributesOutsideVertexStage = false;

    // The code as native instructions, when this machine runs it so (see Prepare in Machine.h).
    // Made once, before the program is shared between threads.
    mutable std::shared_ptr<const NativeCode> native;
    // Why a machine that runs native code has none for this program (the interpreter runs it);
    // empty otherwise.
    mutable std::string nativeFailure;

    Program() { for (int& b : builtins) b = -1; }
    bool Uses(Builtin b) const { return builtinUsed[static_cast<int>(b)]; }
    std::string Disassemble() const;
};

}

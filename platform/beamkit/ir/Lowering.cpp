/*
 * Turns the syntax trees of a linked shader program into flat register code for a machine that
 * runs many lanes at once, with calls inlined and branches done by narrowing the execution mask in
 * register 0. Run gives built-ins and globals the lowest registers, lowers the initialisers and
 * then whichever entries exist, and Finish renumbers the constants and runs the two optimising
 * passes. Expressions come back as lists of register numbers, one per scalar, and these may be a
 * variable's own registers, so much of the code decides when a copy is needed. Scans of what a
 * function body stores to, and numbered regions of the mask, back those decisions. Temporaries are
 * allocated like a stack by moving one counter back to a mark. What cannot run is thrown as a
 * LowerError, which Lower turns into a message with a unit and line.
 */
#include "ir/Lowering.h"

#include "bksl/Builtins.h"
#include "ir/Copies.h"
#include "ir/Invariants.h"
#include "ir/Operands.h"
#include "vm/Machine.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace beamkit::ir {

using namespace bksl;
using vm::Instr;
using vm::Lane;
using vm::Opcode;

namespace {

// Constants are numbered from here while lowering and moved after the last register at the end,
// so that the stack-like allocation of temporaries never frees them.
constexpr int kConstBase = 0x8000;
// Just below kConstBase, so one comparison with kConstBase tells a constant from any other
// register. It is also the length of the per-register tables _regionOf and _fixed, so raising it
// must keep both facts true.
constexpr int kMaxRegisters = 0x7FF0;
// Bounds the inlining in Call and the walk in FactsOf alike. Since calls are expanded in place, a
// recursive shader function also ends here: the 65th nested call is refused.
constexpr int kMaxInlineDepth = 64;
// Calls are inlined, so a call graph that fans out at every level grows the code exponentially;
// past this many instructions the program is refused instead of exhausting memory.
constexpr std::size_t kMaxInstructions = 1u << 20;

// The one exception type that Lower catches and reports as a failed program; anything else, such
// as running out of memory, goes on to its caller.
struct LowerError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

using Regs = std::vector<int>;

// Scalars in a value of a non-array type: samplers and primitives are one handle each.
int Comps(BaseType b)
{
    if (IsSampler(b) || b == BaseType::Primitive)
        return 1;
    return ComponentCount(b);
}

// Registers a value takes. A struct of a three-component vector and a float[2] needs 3 + 2 = 5,
// and an array of four such structs 4 * 5 = 20. Void takes none, which is why a call of a void
// function gets an empty result list.
int Size(const Type& t)
{
    int n = 1;
    if (t.base == BaseType::Struct && t.structDef) {
        n = 0;
        for (const VarDecl* m : t.structDef->members)
            n += Size(m->type);
    } else if (t.base == BaseType::Void) {
        n = 0;
    } else {
        n = Comps(t.base);
    }
    return t.IsArray() ? n * t.arraySize : n;
}

// Whatever is neither float nor bool, handles included, travels as an integer lane. The lane kind
// picks the opcodes, since a register itself carries no type.
Lane LaneOf(BaseType b)
{
    switch (ComponentType(b)) {
    case BaseType::Float: return Lane::Float;
    case BaseType::Bool: return Lane::Bool;
    default: return Lane::Int;
    }
}

// Lane kinds of every scalar of a type, in register order.
void Lanes(const Type& t, std::vector<Lane>& out)
{
    // Must walk arrays and members in the same order as Size and FieldOffset count them, because
    // AllEqual pairs the i-th lane kind with the i-th register of the value.
    const int count = t.IsArray() ? t.arraySize : 1;
    for (int i = 0; i < count; ++i) {
        if (t.base == BaseType::Struct && t.structDef) {
            for (const VarDecl* m : t.structDef->members)
                Lanes(m->type, out);
        } else {
            for (int k = 0; k < Comps(t.base); ++k)
                out.push_back(LaneOf(t.base));
        }
    }
}

// Registers before a member, counted from the start of the struct. With members of 3, 1 and 4
// scalars, field 2 starts at offset 4. Reads and stores both use it, so they agree on the layout.
int FieldOffset(const StructDef* s, int field)
{
    int off = 0;
    for (int i = 0; i < field; ++i)
        off += Size(s->members[static_cast<std::size_t>(i)]->type);
    return off;
}

// Bytes of one element in a uniform block: tightly packed, no alignment padding.
int BlockBytes(BaseType b)
{
    // Used as the stride between elements of a block array: a three-component float element gives
    // 12, so component 1 of element 2 lies at 2 * 12 + 4 = 28 bytes.
    switch (b) {
    case BaseType::Sampler2D: case BaseType::Sampler3D: case BaseType::SamplerCube: return 8;
    default: return 4 * Comps(b);
    }
}

// Decides whether an operand may be computed on all lanes at once, with no mask and no jump. It
// errs on the careful side: any call of a shader function counts, even one that stores nothing. A
// new built-in that acts on the renderer has to be listed here, or && and ?: would run it on lanes
// that did not choose it.
bool HasSideEffects(const Expr* e)
{
    if (!e)
        return false;
    switch (e->kind) {
    case ExprKind::Assign: case ExprKind::Call: return true;
    case ExprKind::Unary:
        if (e->op == Op::PreInc || e->op == Op::PreDec || e->op == Op::PostInc || e->op == Op::PostDec)
            return true;
        break;
    case ExprKind::BuiltinCall:
        switch (e->builtin->id) {
        case BuiltinId::Accumulate: case BuiltinId::EmitRay: case BuiltinId::EmitPrefixRay:
        case BuiltinId::EmitShadowRay: case BuiltinId::Invoke: case BuiltinId::AccumulateUnoccluded:
            return true;
        default: break;
        }
        break;
    default: break;
    }
    if (HasSideEffects(e->a) || HasSideEffects(e->b) || HasSideEffects(e->c))
        return true;
    for (const Expr* a : e->args)
        if (HasSideEffects(a))
            return true;
    return false;
}

// Break/continue statements that belong to the loop whose body is s (not to nested loops).
void ScanLoopExits(const Stmt* s, bool& brk, bool& cont)
{
    if (!s)
        return;
    switch (s->kind) {
    case StmtKind::Break: brk = true; break;
    case StmtKind::Continue: cont = true; break;
    case StmtKind::Block: for (const Stmt* c : s->stmts) ScanLoopExits(c, brk, cont); break;
    case StmtKind::If: ScanLoopExits(s->body, brk, cont); ScanLoopExits(s->elseBody, brk, cont); break;
    default: break; // loops own their exits
    }
}

// Counts return statements as written, at any depth and inside loops too, not how often they run.
// A count of 1 with that return standing last means that no lane can leave the body early.
int CountReturns(const Stmt* s)
{
    if (!s)
        return 0;
    int n = s->kind == StmtKind::Return ? 1 : 0;
    n += CountReturns(s->body) + CountReturns(s->elseBody) + CountReturns(s->init);
    for (const Stmt* c : s->stmts)
        n += CountReturns(c);
    return n;
}

// Constants are keyed by bits, so 0.0f and -0.0f stay two different constants although they
// compare equal.
std::uint32_t FloatBits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Where an assignment lands: one item per scalar, in the order the values arrive. For a vector in
// registers 40 to 42, the target v.zx has the items 42 and 40, so the first value goes to z. An
// item with an index names the base of an array whose element is known only at run time, and may
// differ per lane.
struct Place
{
    struct Item
    {
        int reg = 0;      // direct register, or the base of an indexed run
        int index = -1;   // register holding the index, -1 for a direct register
        int count = 0;    // elements of the indexed run
        int stride = 0;   // registers between elements
    };
    std::vector<Item> items;
};

// State of one inlined body. LowerBody fills it and links it through _fn while the body is
// lowered; each inlined call gets its own.
struct FunctionContext
{
    // Register with the mask the body began with, or -1 when no return comes before the end and
    // nothing has to be put back.
    int entryExec = -1;
    int ret = -1;          // lanes that returned, when the function returns early
    Regs result;           // return value registers
    // Set when the only return is the last statement. Stmt_ then copies the result on all lanes
    // and takes no lanes out, as nothing follows it.
    const Stmt* tailReturn = nullptr;
};

// What lowering needs to know of a function's body before lowering it.
struct FunctionFacts
{
    std::unordered_set<const VarDecl*> assigned; // locals and parameters stored to in the body
    std::unordered_set<int> named; // globals and built-ins stored to, here or in a callee (NamedOwner)
    bool writesNamed = false;      // some store whose target is not known
};

// The variable an assignable expression stores into.
const VarDecl* RootVar(const Expr* e)
{
    // Peels swizzles, fields and indices: a.b[i].xy leads to a. Any other root gives null, which
    // ScanStored has to treat as a store to an unknown place.
    while (e && (e->kind == ExprKind::Swizzle || e->kind == ExprKind::Field || e->kind == ExprKind::Index))
        e = e->a;
    return e && e->kind == ExprKind::VarRef ? e->var : nullptr;
}

// Registers that collect the lanes which broke out of the loop, or continued, during its body.
// They stay -1 when the body holds no such statement, and then no code is spent on them.
struct LoopContext
{
    int brk = -1;
    int cont = -1;
};

// Serves a single Run: the output program, the constant tables and the counters are not reset.
// Rules that hold throughout: registers below _firstTemp belong to built-ins and globals, those
// from kConstBase on are constants, and a temporary lives until _next is moved back below it.
class Lowerer
{
public:
    // These maps give each function, global and initialiser the index of the unit it came from.
    // They serve error messages alone and do not affect the code produced.
    explicit Lowerer(const LinkedProgram& p) : _lp(p), _out(std::make_shared<vm::Program>())
    {
        for (std::size_t u = 0; u < p.units.size(); ++u) {
            for (const auto& def : p.units[u]->definitions)
                _unitOf.emplace(def.get(), static_cast<int>(u));
            for (const VarDecl* g : p.units[u]->globals) {
                _unitOfGlobal.emplace(g, static_cast<int>(u));
                if (g->init)
                    _unitOfInit.emplace(g->init, static_cast<int>(u));
            }
        }
    }

    // The unit and line being lowered, for messages about what cannot run.
    int Unit() const { return _unit; }
    int Line() const { return _line; }

    // The order is fixed: built-ins and globals take registers first, so that _firstTemp divides
    // them from temporaries, and the owner table needs both allocations done. The entries share
    // one code vector, each closed by its own End.
    std::shared_ptr<vm::Program> Run()
    {
        _next = 1; // register 0 is the execution mask
        AllocateBuiltins();
        AllocateGlobals();
        _firstTemp = _next;
        // Names the owner of each register below _firstTemp: a global by its link index, a
        // built-in by its number plus the count of globals. With 10 globals, built-in 3 is owner
        // 13. Register 0, the mask, keeps -1. NamedOwner numbers variables the same way, and Keeps
        // compares the two.
        _namedOwner.assign(static_cast<std::size_t>(_firstTemp), -1);
        for (int b = 0; b < static_cast<int>(vm::Builtin::Count); ++b)
            for (int k = 0; k < _builtinSize[b]; ++k)
                _namedOwner[static_cast<std::size_t>(_out->builtins[b] + k)] = static_cast<int>(_lp.globals.size()) + b;
        for (std::size_t g = 0; g < _globalRegs.size(); ++g)
            if (_globalRegs[g] >= 0)
                for (int k = 0; k < Size(_lp.globals[g].type); ++k)
                    _namedOwner[static_cast<std::size_t>(_globalRegs[g] + k)] = static_cast<int>(g);

        // Emitted even when no global needs a starting value, since HoistInvariants later moves
        // work into this entry.
        _out->initEntry = Here();
        EmitInit();
        Emit({Opcode::End});
        if (_lp.setup) {
            _out->setupEntry = Here();
            LowerEntry(_lp.setup);
        }
        if (_lp.main) {
            _out->mainEntry = Here();
            LowerEntry(_lp.main);
        }
        if (_lp.vertexMain) {
            _out->vertexEntry = Here();
            _inVertexStage = true;
            LowerEntry(_lp.vertexMain);
            _inVertexStage = false;
        }
        _unit = -1; // what Finish refuses belongs to no one line
        _line = 0;
        Finish();
        return _out;
    }

private:
    // ---------------------------------------------------------------- registers and constants
    int Alloc(int n)
    {
        // Takes the next n registers from the stack. Callers free them by putting _next back to a
        // mark they took earlier, so registers are released in the reverse of the order they were
        // taken.
        const int r = _next;
        _next += n;
        // Has to come before the fills below, which would otherwise run past the end of the two
        // tables.
        if (_next > kMaxRegisters)
            throw LowerError("the program needs more registers than the machine has");
        // The highest register ever in use, which a release of temporaries does not lower. Finish
        // places the constants from here on.
        _max = std::max(_max, _next);
        // A register may have held a variable that is gone by now. Its old region or its fixed
        // mark would make Store skip the mask, or StableInBody trust a value that can change.
        std::fill(_regionOf.begin() + r, _regionOf.begin() + _next, -1);
        std::fill(_fixed.begin() + r, _fixed.begin() + _next, 0);
        return r;
    }
    Regs AllocRegs(int n)
    {
        const int base = Alloc(n);
        Regs r(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            r[static_cast<std::size_t>(i)] = base + i;
        return r;
    }
    // Equal bits share one register whatever their type: the integer 0, 0.0f and false are all the
    // same constant.
    int Const(std::uint32_t bits)
    {
        if (auto it = _constants.find(bits); it != _constants.end())
            return it->second;
        const int r = NewConstants(1);
        _constValues.push_back(bits);
        _constants.emplace(bits, r);
        return r;
    }
    // Gives the number the next constant will have but reserves nothing: the caller must append
    // exactly n values to _constValues right after, or later numbers point at the wrong bits.
    int NewConstants(int n)
    {
        // With at most 0x7000 constants the numbers stay at or below 0xF000, which fits the 16-bit
        // operand fields.
        if (static_cast<int>(_constValues.size()) + n > 0x7000)
            throw LowerError("the program needs more constants than the machine has registers");
        return kConstBase + static_cast<int>(_constValues.size());
    }
    // The constants `v` (registers from Const) as a run of consecutive constant registers, for
    // operands addressed as a run: no copies into temporaries at every invocation.
    Regs ConstRun(const Regs& v)
    {
        std::vector<std::uint32_t> bits;
        for (int r : v)
            bits.push_back(ConstBits(r));
        // Runs with the same bits share registers with each other, but not with single constants.
        // After Const(0) and Const(1) take 32768 and 32769, the run {1, 0} gets 32770 and 32771,
        // and asking for that run again returns the same pair.
        if (auto it = _constRuns.find(bits); it != _constRuns.end())
            return Seq(it->second, static_cast<int>(v.size()));
        const int base = NewConstants(static_cast<int>(v.size()));
        _constValues.insert(_constValues.end(), bits.begin(), bits.end());
        _constRuns.emplace(bits, base);
        return Seq(base, static_cast<int>(v.size()));
    }
    // Valid only for registers from kConstBase on, and only before Finish renumbers them.
    std::uint32_t ConstBits(int r) const { return _constValues[static_cast<std::size_t>(r - kConstBase)]; }
    // True for an empty list as well, so Run checks for that first.
    bool AllConstant(const Regs& v) const
    {
        return std::all_of(v.begin(), v.end(), [](int r) { return r >= kConstBase; });
    }
    int ConstF(float f) { return Const(FloatBits(f)); }
    int ConstI(std::int32_t i) { return Const(static_cast<std::uint32_t>(i)); }
    // A true lane has all bits set. Conditions can therefore be combined with the execution mask,
    // and with each other, by plain bitwise instructions.
    int True() { return Const(0xFFFFFFFFu); }
    int Zero() { return Const(0); }

    int Here() const { return static_cast<int>(_out->code.size()); }
    // Returns the index of the new instruction, which Patch needs for jumps.
    int Emit(Instr in)
    {
        if (_out->code.size() >= kMaxInstructions)
            throw LowerError("the program is too large once its calls are inlined");
        _out->code.push_back(in);
        // The known copy of the mask stops being one as soon as either the mask or the copy is
        // written. Code that knows better, such as the start of a branch, sets _execCopy again
        // after emitting the move.
        if (_execCopy >= 0) {
            const Span w = AccessOf(in).writes;
            if (w.Holds(vm::kExec) || w.Holds(_execCopy))
                _execCopy = -1;
        }
        return Here() - 1;
    }
    // Results go to a fresh register and are computed without regard to the mask: a new temporary
    // holds nothing that an inactive lane still needs.
    int Op1(Opcode op, int a)
    {
        const int d = Alloc(1);
        Emit(Instr{op, U(d), U(a), 0, 0, 0, 0});
        return d;
    }
    int Op2(Opcode op, int a, int b)
    {
        const int d = Alloc(1);
        Emit(Instr{op, U(d), U(a), U(b), 0, 0, 0});
        return d;
    }
    int Op3(Opcode op, int a, int b, int c)
    {
        const int d = Alloc(1);
        Emit(Instr{op, U(d), U(a), U(b), U(c), 0, 0});
        return d;
    }
    // Register numbers, constants included, stay below 0x10000 by the limits in Alloc and
    // NewConstants, so the cast loses nothing.
    static std::uint16_t U(int r) { return static_cast<std::uint16_t>(r); }
    void Mov(int d, int a) { Emit(Instr{Opcode::Mov, U(d), U(a), 0, 0, 0, 0}); }
    void SetExec(int a) { Mov(vm::kExec, a); }
    int CopyExec() { return Op1(Opcode::Mov, vm::kExec); }
    // A register that holds the execution mask where control now stands, or a new copy.
    int SavedExec() { return _execCopy >= 0 ? _execCopy : CopyExec(); }
    // Whether putting back a saved mask gives exactly that mask (no lanes that returned, broke
    // or continued to take out again).
    bool PlainRestore() const
    {
        return !(_fn && _fn->ret >= 0) && !(_loop && (_loop->brk >= 0 || _loop->cont >= 0));
    }
    // Jumps are emitted with target 0 before their destination is known. Each needs a Patch with
    // an absolute instruction index once the code it skips has been emitted.
    void Patch(int at, int target) { _out->code[static_cast<std::size_t>(at)].imm = target; }
    int JmpNone(int reg) { return Emit(Instr{Opcode::JmpNone, 0, U(reg), 0, 0, 0, 0}); }
    int Jmp() { return Emit(Instr{Opcode::Jmp, 0, 0, 0, 0, 0, 0}); }

    // Constants do not count as a run here even when their numbers are consecutive; Run sends
    // those to ConstRun. An empty list counts as one.
    bool Contiguous(const Regs& r) const
    {
        for (std::size_t i = 0; i < r.size(); ++i)
            if (r[i] >= kConstBase || r[i] != r[0] + static_cast<int>(i))
                return false;
        return true;
    }
    // The values in fresh consecutive registers (for operands addressed as a run, and for values
    // that must not change under later stores).
    Regs Fresh(const Regs& v)
    {
        Regs out = AllocRegs(static_cast<int>(v.size()));
        for (std::size_t i = 0; i < v.size(); ++i)
            Mov(out[i], v[i]);
        return out;
    }
    // Makes a value addressable by its first register, copying only if it must: {40, 41, 42} comes
    // back as it is, {42, 41} is copied to two new registers, and several constants become a
    // constant run. The result may be a variable's own registers, so callers must read from it and
    // not write to it.
    Regs Run(const Regs& v)
    {
        if (Contiguous(v))
            return v;
        if (!v.empty() && AllConstant(v))
            return v.size() == 1 ? v : ConstRun(v);
        return Fresh(v);
    }

    // ---------------------------------------------------------------- program variables
    void AllocateBuiltins()
    {
        using B = vm::Builtin;
        const std::pair<B, int> sizes[] = {
            {B::FragCoord, 2}, {B::Viewport, 4}, {B::SamplePosition, 2}, {B::RayOrigin, 3}, {B::RayDirection, 3},
            {B::RayTMin, 1}, {B::HitDistance, 1}, {B::HitPosition, 3}, {B::GeometricNormal, 3}, {B::FrontFacing, 1},
            {B::Barycentrics, 2}, {B::HitPrimitive, 1}, {B::ThisPrimitive, 1}, {B::RayDepth, 1}, {B::InvocationKind, 1},
            {B::TransformMatrix, 16}, {B::TransformMatrixIT, 16}, {B::OutputRayCount, 8}, {B::Position, 4},
        };
        // A built-in gets registers whether or not the program names it; VarRegs records the ones
        // that are named. The sizes here must agree with the declared types, since VarRegs hands
        // out as many registers as the type needs.
        for (auto [b, n] : sizes) {
            _out->builtins[static_cast<int>(b)] = Alloc(n);
            _builtinSize[static_cast<int>(b)] = n;
        }
    }

    // Leaves out untouched when the name is unknown. VarRegs turns that into an error, while
    // NamedOwner answers -1, which counts as a store to an unknown place.
    static bool BuiltinByName(std::string_view name, vm::Builtin& out)
    {
        using B = vm::Builtin;
        static const std::unordered_map<std::string_view, B> kNames = {
            {"bk_FragCoord", B::FragCoord}, {"bk_Viewport", B::Viewport}, {"bk_SamplePosition", B::SamplePosition},
            {"bk_RayOrigin", B::RayOrigin}, {"bk_RayDirection", B::RayDirection}, {"bk_RayTMin", B::RayTMin},
            {"bk_HitDistance", B::HitDistance}, {"bk_HitPosition", B::HitPosition},
            {"bk_GeometricNormal", B::GeometricNormal}, {"bk_FrontFacing", B::FrontFacing},
            {"bk_Barycentrics", B::Barycentrics}, {"bk_HitPrimitive", B::HitPrimitive},
            {"bk_ThisPrimitive", B::ThisPrimitive}, {"bk_RayDepth", B::RayDepth},
            {"bk_InvocationKind", B::InvocationKind}, {"bk_PrimitiveTransformMatrix", B::TransformMatrix},
            {"bk_PrimitiveTransformMatrixInverseTranspose", B::TransformMatrixIT},
            {"bk_OutputRayCount", B::OutputRayCount}, {"bk_Position", B::Position},
        };
        auto it = kNames.find(name);
        if (it == kNames.end())
            return false;
        out = it->second;
        return true;
    }

    // These globals have no registers of their own and are loaded from the uniform words at each
    // use. Mutable uniforms are not among them: they can be stored to, so they get registers,
    // which EmitInit fills from the uniform words.
    static bool ReadFromUniforms(const LinkedGlobal& g)
    {
        return !g.isBlock && (g.storage == Storage::Uniform || g.storage == Storage::Input);
    }

    // Lays out the uniform words and gives registers to the globals that need them, filling the
    // tables through which the renderer finds each by name, location and kind. Later code relies
    // on _out->uniforms not growing after this, as UniformOf hands out pointers into it.
    void AllocateGlobals()
    {
        int word = 0;
        _globalRegs.assign(_lp.globals.size(), -1);
        _uniformIndex.assign(_lp.globals.size(), -1);
        for (std::size_t i = 0; i < _lp.globals.size(); ++i) {
            const LinkedGlobal& g = _lp.globals[i];
            if (g.isBlock) {
                // Blocks are addressed by location, so this is the highest location plus one and
                // may count gaps.
                _out->blockCount = std::max(_out->blockCount, g.location + 1);
                continue;
            }
            if (IsUniformStorage(g.storage)) {
                vm::UniformLayout u;
                u.name = g.name;
                u.location = g.location;
                u.elements = g.type.IsArray() ? g.type.arraySize : 1;
                u.components = Comps(g.type.base);
                u.words = u.elements * u.components;
                u.word = word;
                u.lane = LaneOf(g.type.base);
                u.sampler = IsSampler(g.type.base);
                u.primitive = g.type.base == BaseType::Primitive;
                if (u.sampler)
                    _out->hasTextures = true;
                // Uniforms are packed one after another: with the next free word at 5, an array of
                // three two-component elements takes words 5 to 10, and the next uniform starts at
                // 11.
                word += u.words;
                _uniformIndex[i] = static_cast<int>(_out->uniforms.size());
                _out->uniforms.push_back(u);
                // Leaves _globalRegs at -1, which EmitInit skips and VarRegs refuses. A store to a
                // plain uniform ends in that refusal.
                if (ReadFromUniforms(g))
                    continue;
            }
            const int n = Size(g.type);
            // Set before Alloc, so that running out of registers is reported at the declaration
            // that did not fit.
            if (!g.decls.empty()) {
                auto unit = _unitOfGlobal.find(g.decls[0]);
                _unit = unit == _unitOfGlobal.end() ? -1 : unit->second;
                _line = g.decls[0]->line;
            }
            const int reg = Alloc(n);
            _globalRegs[i] = reg;
            vm::Slot slot{g.name, reg, n, LaneOf(g.type.base)};
            _out->globals.push_back(slot);
            if (g.storage == Storage::RayAttribute) {
                // The type becomes part of the name here, so two ray attributes with equal names
                // and different types do not pass for one another. The entry in globals was pushed
                // earlier and keeps the bare name.
                slot.name = g.name + ":" + TypeName(g.type);
                _out->rayAttributes.push_back(slot);
            } else if (IsVarying(g.storage)) {
                vm::VaryingKind kind = vm::VaryingKind::Plain;
                switch (g.storage) {
                case Storage::NormalizedVarying: kind = vm::VaryingKind::Normalized; break;
                case Storage::TransformedVarying: kind = vm::VaryingKind::TransformedPoint; break;
                case Storage::TransformedInvariantVarying: kind = vm::VaryingKind::TransformedDirection; break;
                case Storage::TransformedNormalizedVarying: kind = vm::VaryingKind::TransformedNormal; break;
                default: break;
                }
                _out->varyings.push_back(vm::Varying{slot, kind});
            } else if (g.storage == Storage::Attribute) {
                _out->attributes.push_back(vm::Attribute{slot, g.location});
            }
        }
        _out->uniformWords = word;
    }

    int GlobalOf(const VarDecl* d) const { return _lp.GlobalIndexOf(d); }

    // Mutable uniforms start from the primitive's values, other globals from their initialisers.
    void EmitInit()
    {
        // Goes in link order, so an initialiser that reads another global with registers sees its
        // starting value only if that one has the lower index. The stores are plain moves on all
        // lanes, and each global's temporaries are freed before the next one.
        for (std::size_t i = 0; i < _lp.globals.size(); ++i) {
            const LinkedGlobal& g = _lp.globals[i];
            if (_globalRegs[i] < 0)
                continue;
            const int mark = _next;
            if (g.storage == Storage::MutableUniform) {
                Regs v = LoadUniformWhole(static_cast<int>(i));
                for (std::size_t k = 0; k < v.size(); ++k)
                    Mov(_globalRegs[i] + static_cast<int>(k), v[k]);
            } else if (g.init) {
                _fn = nullptr;
                auto unit = _unitOfInit.find(g.init);
                _unit = unit == _unitOfInit.end() ? -1 : unit->second;
                _line = g.init->line;
                Regs v = Expr_(g.init);
                for (std::size_t k = 0; k < v.size(); ++k)
                    Mov(_globalRegs[i] + static_cast<int>(k), v[k]);
            }
            _next = mark;
        }
    }

    // Returns the variable's own registers, not a copy: a later store to the variable shows
    // through the list. Callers that need the old value must use Fresh.
    Regs VarRegs(const VarDecl* d, int& count)
    {
        count = Size(d->type);
        if (d->scope == VarScope::Builtin) {
            vm::Builtin b;
            if (!BuiltinByName(d->name, b))
                throw LowerError("unknown built-in variable " + std::string(d->name));
            _out->builtinUsed[static_cast<int>(b)] = true;
            return Seq(_out->builtins[static_cast<int>(b)], count);
        }
        if (d->scope == VarScope::Global) {
            const int g = GlobalOf(d);
            if (g < 0 || _globalRegs[static_cast<std::size_t>(g)] < 0)
                throw LowerError("global " + std::string(d->name) + " has no storage");
            // PlaceOf comes through here too, so outside the vertex stage a store to a varying
            // sets this flag just as a read does.
            if (!_inVertexStage && IsVarying(_lp.globals[static_cast<std::size_t>(g)].storage))
                _out->readsVaryings = true;
            if (!_inVertexStage && _lp.globals[static_cast<std::size_t>(g)].storage == Storage::Attribute)
                _out->attributesOutsideVertexStage = true;
            return Seq(_globalRegs[static_cast<std::size_t>(g)], count);
        }
        auto it = _locals.find(d);
        if (it == _locals.end())
            throw LowerError("variable " + std::string(d->name) + " used outside its scope");
        return it->second;
    }

    static Regs Seq(int base, int n)
    {
        Regs r(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            r[static_cast<std::size_t>(i)] = base + i;
        return r;
    }

    // ---------------------------------------------------------------- uniforms and blocks
    const vm::UniformLayout* UniformOf(const VarDecl* d)
    {
        // Gives null for everything that lives in registers or blocks, and the caller then takes
        // its general path. The pointer stays good because the uniform list is complete before any
        // expression is lowered.
        if (d->scope != VarScope::Global)
            return nullptr;
        const int g = GlobalOf(d);
        if (g < 0 || !ReadFromUniforms(_lp.globals[static_cast<std::size_t>(g)]))
            return nullptr;
        return &_out->uniforms[static_cast<std::size_t>(_uniformIndex[static_cast<std::size_t>(g)])];
    }

    // A loaded uniform word made into a lane value: bools arrive as 0/1 and become masks.
    int FixLane(int r, Lane lane) { return lane == Lane::Bool ? Op1(Opcode::I2B, r) : r; }

    // With indexReg below 0 the element is known now. For a uniform at word 10 with 4 elements of
    // 3 components, index 2 loads words 16 to 18, and index 9 is held to the last element, words
    // 19 to 21. Otherwise the instruction gets the base word, the element width and the element
    // count to work with at run time.
    Regs LoadUniformElement(const vm::UniformLayout& u, int indexReg, int constIndex)
    {
        Regs out;
        for (int c = 0; c < u.components; ++c) {
            const int d = Alloc(1);
            if (indexReg < 0)
                Emit(Instr{Opcode::ULoad, U(d), 0, 0, 0, u.word + std::min(constIndex, u.elements - 1) * u.components + c, 0});
            else
                Emit(Instr{Opcode::ULoadIdx, U(d), 0, U(indexReg), U(u.components), u.word + c, u.elements});
            out.push_back(FixLane(d, u.lane));
        }
        return out;
    }

    // Loads all elements of an array, which is costly for a long one; Index therefore asks for a
    // single element of a uniform array instead of coming through here.
    Regs LoadUniformWhole(int global)
    {
        const vm::UniformLayout& u = _out->uniforms[static_cast<std::size_t>(_uniformIndex[static_cast<std::size_t>(global)])];
        Regs out;
        for (int e = 0; e < u.elements; ++e) {
            Regs el = LoadUniformElement(u, -1, e);
            out.insert(out.end(), el.begin(), el.end());
        }
        return out;
    }

    // Reads one element of a block member; a null index means element 0. The block's location goes
    // into the instruction as a plain number, not as a register, while the index is a register.
    Regs LoadBlockElement(const VarDecl* block, const Type& elem, const Expr* index)
    {
        const int g = GlobalOf(block);
        if (g < 0)
            throw LowerError("uniform block without a link slot");
        const int blockIndex = _lp.globals[static_cast<std::size_t>(g)].location;
        const int bytes = BlockBytes(elem.base);
        const int idx = index ? Run(Expr_(index))[0] : Zero();
        Regs out;
        const int n = IsSampler(elem.base) ? 1 : Comps(elem.base);
        for (int c = 0; c < n; ++c) {
            const int d = Alloc(1);
            if (IsSampler(elem.base)) {
                // Texture handles in blocks are host pointers the machine cannot map: no texture.
                Mov(d, Zero());
            } else {
                Emit(Instr{Opcode::BLoad, U(d), U(blockIndex), U(idx), 0, c * 4, bytes});
            }
            out.push_back(FixLane(d, LaneOf(elem.base)));
        }
        return out;
    }

    // Matches exactly block.member. Index and Expr_ test for it before lowering the base, because
    // a block named by itself has no value and is refused.
    static bool IsBlockArray(const Expr* e)
    {
        return e->kind == ExprKind::Field && e->a && e->a->kind == ExprKind::VarRef && e->a->var->isBlock;
    }

    // ---------------------------------------------------------------- what a body stores to
    const FunctionFacts& FactsOf(const FunctionDef* def)
    {
        // Calls nested deeper than lowering inlines are refused there; their callees count as
        // storing everywhere, and the walk stays as shallow as lowering.
        static const FunctionFacts kUnknown{{}, {}, true};
        // Facts are worked out once per function and shared by all its call sites. The references
        // handed out stay good while more functions are added, since unordered_map does not move
        // its elements.
        if (auto it = _facts.find(def); it != _facts.end())
            return it->second;
        if (_factsDepth >= kMaxInlineDepth)
            return kUnknown;
        FunctionFacts& f = _facts[def];
        // Seen again before the walk ends only through recursion, which lowering refuses: until
        // then it counts as storing everywhere.
        f.writesNamed = true;
        // Gathered apart from the cached entry, so that a recursive visit finds the pessimistic
        // answer and not a half-filled one.
        FunctionFacts walked;
        ++_factsDepth;
        ScanStmt(def->body, walked);
        --_factsDepth;
        f = std::move(walked);
        return f;
    }

    // Locals and parameters go into one set, named registers into another by owner. A target that
    // leads to no known variable marks the body as storing everywhere.
    void ScanStored(const Expr* target, FunctionFacts& f)
    {
        const VarDecl* v = RootVar(target);
        if (v && (v->scope == VarScope::Local || v->scope == VarScope::Param)) {
            f.assigned.insert(v);
            return;
        }
        const int owner = v ? NamedOwner(v) : -1;
        if (owner < 0)
            f.writesNamed = true;
        else
            f.named.insert(owner);
    }

    // Globals by their linked index, built-ins after them; -1 for neither.
    int NamedOwner(const VarDecl* v) const
    {
        if (v->scope == VarScope::Global)
            return GlobalOf(v);
        vm::Builtin b;
        if (v->scope == VarScope::Builtin && BuiltinByName(v->name, b))
            return static_cast<int>(_lp.globals.size()) + static_cast<int>(b);
        return -1;
    }

    // Whether a body with these facts leaves named register r alone.
    bool Keeps(const FunctionFacts& f, int r) const
    {
        // Takes registers below _firstTemp only, as the owner table ends there.
        return !f.writesNamed && (_namedOwner[static_cast<std::size_t>(r)] < 0 || !f.named.count(_namedOwner[static_cast<std::size_t>(r)]));
    }

    // Order and reachability are ignored: one store anywhere in the body counts for the whole
    // body.
    void ScanStmt(const Stmt* s, FunctionFacts& f)
    {
        if (!s)
            return;
        ScanExpr(s->expr, f);
        if (s->decl)
            ScanExpr(s->decl->init, f);
        ScanStmt(s->body, f);
        ScanStmt(s->elseBody, f);
        ScanStmt(s->init, f);
        ScanExpr(s->iter, f);
        for (const Stmt* c : s->stmts)
            ScanStmt(c, f);
    }

    void ScanExpr(const Expr* e, FunctionFacts& f)
    {
        if (!e)
            return;
        switch (e->kind) {
        case ExprKind::Assign: ScanStored(e->a, f); break;
        case ExprKind::Unary:
            if (e->op == Op::PreInc || e->op == Op::PreDec || e->op == Op::PostInc || e->op == Op::PostDec)
                ScanStored(e->a, f);
            break;
        case ExprKind::Call:
            // An unresolved function is passed over, since Call refuses it when the same
            // expression is lowered.
            if (const FunctionDef* def = _lp.Resolve(e->fn)) {
                const FunctionFacts& callee = FactsOf(def);
                if (callee.writesNamed)
                    f.writesNamed = true;
                // The callee's stores to globals and built-ins happen at this call as well. Its
                // assigned locals are left out because they are its own; what reaches the caller's
                // variables goes through the out parameters below.
                f.named.insert(callee.named.begin(), callee.named.end());
                for (std::size_t i = 0; i < def->params.size && i < e->args.size; ++i)
                    if (def->params[i]->dir != ParamDir::In)
                        ScanStored(e->args[i], f);
            }
            break;
        case ExprKind::BuiltinCall:
            // Calls out to the renderer read registers but store to none.
            for (std::size_t i = 0; i < e->args.size && i < static_cast<std::size_t>(e->builtin->paramCount); ++i)
                if (e->builtin->dirs[i] != ParamDir::In)
                    ScanStored(e->args[i], f);
            break;
        default: break;
        }
        ScanExpr(e->a, f);
        ScanExpr(e->b, f);
        ScanExpr(e->c, f);
        for (const Expr* a : e->args)
            ScanExpr(a, f);
    }

    // A new region of the execution mask for code that runs on fewer lanes than the code around
    // it; returns the region to go back to.
    int NarrowRegion()
    {
        // Numbers are not reused. With region 0 outside, a first branch is region 1 and a second
        // one after it region 2, so a variable born in the first cannot pass for one of the
        // second.
        const int outer = _region;
        _region = ++_regions;
        return outer;
    }

    // Registers of a variable that lives in the current mask region: a store while that region
    // is still current may write every lane, since the lanes outside the mask never read it.
    void Owns(const Regs& r)
    {
        // A constant has no entry in the table, which ends below kConstBase.
        for (int reg : r)
            if (reg < kMaxRegisters)
                _regionOf[static_cast<std::size_t>(reg)] = _region;
    }

    // ---------------------------------------------------------------- entry points and calls
    void LowerEntry(const FunctionDef* def)
    {
        // The caller's live lanes are in the execution mask already.
        _locals.clear();
        // A copy of the mask made in an earlier entry was not made on this run of the machine, so
        // it must not be used here.
        _execCopy = -1;
        const int mark = _next;
        FunctionContext fn;
        Regs none;
        LowerBody(def, fn, none);
        Emit({Opcode::End});
        _next = mark;
    }

    // True when the value is sure to be written on all lanes that called. Otherwise some lanes may
    // leave without storing a result, and Call has to clear it to zero first.
    static bool EndsInOnlyReturn(const FunctionDef* def)
    {
        const Stmt* last = (def->body && def->body->kind == StmtKind::Block && def->body->stmts.size > 0)
                               ? def->body->stmts[def->body->stmts.size - 1] : nullptr;
        return CountReturns(def->body) == 1 && last && last->kind == StmtKind::Return && last->expr;
    }

    // Lowers a body in place, with the unit, facts, function and loop of the caller set aside and
    // put back afterwards. An entry passes an empty result, and then a return stores nothing.
    void LowerBody(const FunctionDef* def, FunctionContext& fn, const Regs& result)
    {
        const FunctionFacts* outerFacts = _bodyFacts;
        _bodyFacts = &FactsOf(def);
        const int outerUnit = _unit;
        if (auto unit = _unitOf.find(def); unit != _unitOf.end())
            _unit = unit->second;
        _line = def->line;
        fn.result = result;
        const int returns = CountReturns(def->body);
        const Stmt* last = (def->body && def->body->kind == StmtKind::Block && def->body->stmts.size > 0)
                               ? def->body->stmts[def->body->stmts.size - 1] : nullptr;
        if (returns == 1 && last && last->kind == StmtKind::Return)
            fn.tailReturn = last;
        else if (returns > 0) {
            // Only a return before the end takes lanes out for the rest of the body; every other
            // statement gives back the lanes it narrowed, so without one the body ends with the
            // mask it began with and needs no copy of it (two moves per inlined call saved).
            fn.entryExec = SavedExec();
            // Collects the lanes that have returned and starts empty. From here on, each Restore
            // in the body takes these lanes out again.
            fn.ret = Alloc(1);
            Mov(fn.ret, Zero());
        }
        FunctionContext* outerFn = _fn;
        LoopContext* outerLoop = _loop;
        _fn = &fn;
        // A callee must not see the caller's loop: its Restore would use the loop's registers for
        // nothing, since lanes that broke or continued are already missing from the mask the body
        // starts with.
        _loop = nullptr;
        // A return before the end narrows the mask for the rest of the body: what the body
        // stores to afterwards that outlives it (out parameters) keeps the returned lanes.
        const int outerRegion = fn.entryExec >= 0 ? NarrowRegion() : _region;
        Stmt_(def->body);
        _region = outerRegion;
        _fn = outerFn;
        _loop = outerLoop;
        // Brings back the lanes that returned early; for the caller they are still running.
        if (fn.entryExec >= 0)
            SetExec(fn.entryExec);
        _unit = outerUnit;
        _bodyFacts = outerFacts;
    }

    // Inlines the function: the result registers come first, then arguments are evaluated left to
    // right, parameters are bound, the body is lowered, and out parameters are copied back. No
    // call instruction exists, so the same function is lowered anew at each call site.
    Regs Call(const Expr* e)
    {
        const FunctionDef* def = _lp.Resolve(e->fn);
        if (!def)
            throw LowerError("call of undefined function " + std::string(e->fn->name));
        if (++_depth > kMaxInlineDepth)
            throw LowerError("calls nest too deeply");
        const int resultSize = Size(e->fn->returnType);
        // Allocated before the mark, so the result outlives the release of parameters and locals
        // at the end.
        Regs result = AllocRegs(resultSize);
        const int mark = _next;
        // A body whose only return ends it writes the result on every lane.
        if (!EndsInOnlyReturn(def))
            for (int r : result)
                Mov(r, Zero());
        const FunctionFacts& facts = FactsOf(def);
        // What the arguments themselves store to while they are evaluated, one after another.
        FunctionFacts inArgs;
        for (const Expr* a : e->args)
            ScanExpr(a, inArgs);
        struct OutArg { Place place; int reg; int n; };
        std::vector<OutArg> outs;
        std::vector<std::pair<const VarDecl*, Regs>> params;
        for (std::size_t i = 0; i < def->params.size; ++i) {
            const VarDecl* p = def->params[i];
            const int n = Size(p->type);
            const int reg = Alloc(n);
            // The destination is worked out before the body runs, so an index in it is fixed at
            // the call: for f(a[i]), a change of i inside the body does not redirect the copy
            // back.
            if (p->dir != ParamDir::In)
                outs.push_back({PlaceOf(e->args[i]), reg, n});
            if (p->dir != ParamDir::Out) {
                Regs v = Expr_(e->args[i]);
                // The body cannot store to the caller's registers, only to named ones: a
                // parameter it never assigns can be the argument itself.
                const bool stable = std::all_of(v.begin(), v.end(), [&](int r) {
                    // Constants cannot change, and registers past the parameter's own were made
                    // just now for this argument.
                    if (r >= kConstBase || r >= reg + n)
                        return true;
                    // This may be a caller's local that a sibling argument changes. In f(x, x++)
                    // the first argument must keep the old x, so any store to a local among the
                    // arguments forces a copy.
                    if (r >= _firstTemp)
                        return inArgs.assigned.empty();
                    // A global or built-in can be changed by the body itself as well as by another
                    // argument, so both must leave it alone.
                    return Keeps(facts, r) && Keeps(inArgs, r);
                });
                if (p->dir == ParamDir::In && !facts.assigned.count(p) && static_cast<int>(v.size()) == n && stable) {
                    params.push_back({p, v});
                    continue;
                }
                // The parameter gets registers of its own when it is assigned, copied back, or
                // when its argument might change under it. Plain moves suffice, as nothing reads
                // the other lanes of a new parameter.
                for (int k = 0; k < n; ++k)
                    Mov(reg + k, v[static_cast<std::size_t>(k)]);
            } else {
                for (int k = 0; k < n; ++k)
                    Mov(reg + k, Zero());
            }
            params.push_back({p, Seq(reg, n)});
            Owns(params.back().second);
            // Copied but not assigned: its value still holds for the whole body, so locals
            // initialised from it need no copy of their own.
            if (!facts.assigned.count(p))
                std::fill(_fixed.begin() + reg, _fixed.begin() + reg + n, 1);
        }
        // Parameters are bound only once all arguments are lowered. In f(f(1)) the inner call
        // binds the same declaration, and binding earlier would let the two calls mix.
        auto savedLocals = _locals;
        for (auto& [p, regs] : params)
            _locals[p] = regs;
        FunctionContext fn;
        LowerBody(def, fn, result);
        _locals = std::move(savedLocals);
        // Runs after LowerBody has given back the mask, so lanes that returned early store their
        // values too. When two out parameters name one variable, the later one wins.
        for (OutArg& o : outs)
            Store(o.place, Seq(o.reg, o.n));
        _next = mark;
        --_depth;
        return result;
    }

    // ---------------------------------------------------------------- statements
    void Kill(int reg)
    {
        // reg |= exec; exec = 0
        Emit(Instr{Opcode::IOr, U(reg), U(reg), vm::kExec, 0, 0, 0});
        // The rest of the enclosing block is still lowered after this but runs with no lanes,
        // until the next Restore. With mask 1111 and a branch taken by 0100, a return makes ret
        // 0100 and the mask 0000; the Restore after the branch gives 1111 less 0100, which is
        // 1011.
        SetExec(Zero());
    }

    // exec = saved minus the lanes that left through return, break or continue.
    void Restore(int saved)
    {
        // The saved mask dates from before the lanes left, so it still contains them. Without the
        // steps below, a lane that had returned would wake up after the branch.
        SetExec(saved);
        if (_fn && _fn->ret >= 0)
            Emit(Instr{Opcode::IAndN, vm::kExec, vm::kExec, U(_fn->ret), 0, 0, 0});
        if (_loop && _loop->brk >= 0)
            Emit(Instr{Opcode::IAndN, vm::kExec, vm::kExec, U(_loop->brk), 0, 0, 0});
        if (_loop && _loop->cont >= 0)
            Emit(Instr{Opcode::IAndN, vm::kExec, vm::kExec, U(_loop->cont), 0, 0, 0});
    }

    void Stmt_(const Stmt* s)
    {
        if (!s)
            return;
        _line = s->line;
        const int mark = _next;
        switch (s->kind) {
        case StmtKind::Empty: break;
        case StmtKind::Expr: Expr_(s->expr); _next = mark; break;
        // The one case that leaves _next where it is: the variable must live on, and the enclosing
        // block frees it.
        case StmtKind::Decl: Decl(s->decl); break;
        case StmtKind::Block:
            for (const Stmt* c : s->stmts)
                Stmt_(c);
            _next = mark;
            break;
        case StmtKind::If: If(s); _next = mark; break;
        case StmtKind::While: case StmtKind::For: case StmtKind::DoWhile: Loop(s); _next = mark; break;
        case StmtKind::Return:
            if (s->expr && _fn && !_fn->result.empty()) {
                // The only return, at the end: the mask is the one the call began with, so the
                // result (a temporary of the caller) may take every lane, and the copy into it
                // can then be folded into the instruction that computed the value.
                if (s == _fn->tailReturn)
                    CopyInto(_fn->result, Expr_(s->expr));
                else
                    Store(Direct(_fn->result), Expr_(s->expr));
            }
            // A tail return takes no lanes out, as no code of the body follows it.
            if (_fn && s != _fn->tailReturn && _fn->ret >= 0)
                Kill(_fn->ret);
            _next = mark;
            break;
        case StmtKind::Break:
            if (_loop && _loop->brk >= 0)
                Kill(_loop->brk);
            break;
        case StmtKind::Continue:
            if (_loop && _loop->cont >= 0)
                Kill(_loop->cont);
            break;
        }
    }

    void Decl(const VarDecl* d)
    {
        _line = d->line;
        const int n = Size(d->type);
        // Taken before the initialiser is lowered, so that the initialiser's temporaries lie above
        // the variable and can be freed while it stays.
        const int reg = Alloc(n);
        const int mark = _next;
        const bool fixed = _bodyFacts && !_bodyFacts->assigned.count(d);
        // Fresh locals read as zero, so a frame's leftovers never reach the picture.
        const Regs v = d->init ? Expr_(d->init) : Regs(static_cast<std::size_t>(n), Zero());
        if (fixed && static_cast<int>(v.size()) == n && StableInBody(v, mark)) {
            // Never assigned, and the value stays as it is while the variable lives: the variable
            // is that value (temporaries computed for it stay allocated with it).
            _locals[d] = v;
            // Marking these lets further variables share them. For float a = x * y; float b = a;
            // with neither assigned later, both a and b are the product's register and no move is
            // emitted.
            for (int r : v)
                if (r >= mark && r < kConstBase)
                    _fixed[static_cast<std::size_t>(r)] = 1;
            return;
        }
        // A plain move even inside a branch: the variable is born here, so lanes outside the mask
        // hold nothing of it worth keeping.
        for (int k = 0; k < n; ++k)
            Mov(reg + k, v[static_cast<std::size_t>(k)]);
        _locals[d] = Seq(reg, n);
        Owns(_locals[d]);
        if (fixed)
            std::fill(_fixed.begin() + reg, _fixed.begin() + reg + n, 1);
        _next = mark;
    }

    // Whether registers holding a value stay unchanged through the rest of the current body:
    // constants, temporaries from `fresh` on, variables that are never stored to, and named
    // registers when the body stores to none.
    bool StableInBody(const Regs& v, int fresh) const
    {
        for (int r : v) {
            if (r >= kConstBase || r >= fresh)
                continue;
            if (r < _firstTemp) {
                // The facts cover the whole body, so even a store that comes before the
                // declaration makes this answer no.
                if (!Keeps(*_bodyFacts, r))
                    return false;
                continue;
            }
            if (!_fixed[static_cast<std::size_t>(r)])
                return false;
        }
        return true;
    }

    // Returns a register that must stay unchanged while the statement runs, because If uses it a
    // second time to find the lanes of the else part.
    int Condition(const Stmt* s)
    {
        if (s->decl) {
            Decl(s->decl);
            int n;
            // The body may assign the declared variable, so the test works on a copy.
            return Fresh(VarRegs(s->decl, n))[0];
        }
        if (!s->expr)
            return True();
        // A temporary computed here stays as it is through the statement; a variable may not.
        const int mark = _next;
        const int c = Expr_(s->expr)[0];
        if (c >= mark || (c >= _firstTemp && _fixed[static_cast<std::size_t>(c)]))
            return c;
        // Take if (b) { b = false; } else { ... }. The else lanes are those where the condition is
        // not set, so without this copy the lanes that had just cleared b would run the else part
        // too.
        return Fresh({c})[0];
    }

    // A branch inside another one (or inside a loop's body) takes the mask back from the
    // register the outer one set it from, when that is still what the mask is: no copy to save.
    void If(const Stmt* s)
    {
        const int cond = Condition(s);
        // Read after the condition is lowered, since a call or && inside it may have moved the
        // mask. It can be reused only if no lanes have to be taken out again afterwards.
        const int outerCopy = PlainRestore() ? _execCopy : -1;
        const int bodyStart = Here();
        // After the branch the mask is what it was before it, and so is the outer copy unless
        // the branch wrote that register.
        auto keepOuterCopy = [&] {
            // Dropped first, because code after the branch is also reached by the jump around it,
            // where registers set inside were not written.
            _execCopy = -1;
            if (outerCopy < 0 || !PlainRestore())
                return;
            for (int k = bodyStart; k < Here(); ++k)
                if (AccessOf(_out->code[static_cast<std::size_t>(k)]).writes.Holds(outerCopy))
                    return;
            _execCopy = outerCopy;
        };
        if (!s->elseBody) {
            // The lanes that take the branch are tested before the mask is saved, so that a
            // branch no lane takes costs two instructions; the mask is unchanged after it.
            const int taken = Op2(Opcode::IAnd, vm::kExec, cond);
            const int skip = JmpNone(taken);
            const int saved = outerCopy >= 0 ? outerCopy : CopyExec();
            SetExec(taken);
            // The mask now equals this register, so a branch nested in the body can restore from
            // it without making a copy.
            _execCopy = taken;
            const int outer = NarrowRegion();
            Stmt_(s->body);
            _region = outer;
            Restore(saved);
            // The jump goes past the Restore: when no lane takes the branch, the mask was not
            // touched.
            Patch(skip, Here());
            keepOuterCopy();
            return;
        }
        const int saved = outerCopy >= 0 ? outerCopy : CopyExec();
        // Here the mask is narrowed before the test, so both jumps must land on code that puts it
        // back, unlike in the form without else.
        Emit(Instr{Opcode::IAnd, vm::kExec, vm::kExec, U(cond), 0, 0, 0});
        const int skipThen = JmpNone(vm::kExec);
        int outer = NarrowRegion();
        Stmt_(s->body);
        _region = outer;
        Patch(skipThen, Here());
        if (s->elseBody) {
            Restore(saved);
            // With mask 1111 and condition 0011, the then part runs on 0011. If lane 0001 returns
            // there, Restore gives 1110 and this leaves 1100 for the else part; the final Restore
            // gives 1110.
            Emit(Instr{Opcode::IAndN, vm::kExec, vm::kExec, U(cond), 0, 0, 0});
            const int skipElse = JmpNone(vm::kExec);
            outer = NarrowRegion();
            Stmt_(s->elseBody);
            _region = outer;
            Patch(skipElse, Here());
        }
        Restore(saved);
        keepOuterCopy();
    }

    // Runs the body while lanes remain, with the mask shrinking as lanes fail the condition or
    // break. Code order: condition, body, lanes that continued come back, step, jump to the head.
    // A do loop tests at the bottom instead.
    void Loop(const Stmt* s)
    {
        if (s->kind == StmtKind::For)
            Stmt_(s->init);
        // Lanes that finish the loop at different times all come back from this copy at the end.
        const int saved = CopyExec();
        bool brk = false, cont = false;
        ScanLoopExits(s->body, brk, cont);
        LoopContext loop;
        if (brk) {
            loop.brk = Alloc(1);
            Mov(loop.brk, Zero());
        }
        if (cont) {
            loop.cont = Alloc(1);
            Mov(loop.cont, Zero());
        }
        LoopContext* outer = _loop;
        // The loop is a region of its own, so a store to a variable from outside is masked. A lane
        // that has left the loop keeps the value it left with while others go on.
        const int outerRegion = NarrowRegion();
        const int head = Here();
        // The way back in comes with the mask of the iteration, not the one before the loop.
        _execCopy = -1;
        int exitJump = -1;
        if (s->kind != StmtKind::DoWhile) {
            const int mark = _next;
            const int c = Condition(s);
            Emit(Instr{Opcode::IAnd, vm::kExec, vm::kExec, U(c), 0, 0, 0});
            // Freed already, as the mask has taken in the condition and nothing reads the register
            // again.
            _next = mark;
            exitJump = JmpNone(vm::kExec);
        }
        // The lanes taking part in this iteration. If 0111 pass the condition, lane 0001 breaks
        // and lane 0010 continues, the step runs on 0111 less 0001, which is 0110, and the next
        // condition narrows from there.
        const int iter = CopyExec();
        _execCopy = iter;
        _loop = &loop;
        Stmt_(s->body);
        _loop = outer;
        // Lanes that continued come back; lanes that broke or returned stay out.
        SetExec(iter);
        if (loop.brk >= 0)
            Emit(Instr{Opcode::IAndN, vm::kExec, vm::kExec, U(loop.brk), 0, 0, 0});
        if (_fn && _fn->ret >= 0)
            Emit(Instr{Opcode::IAndN, vm::kExec, vm::kExec, U(_fn->ret), 0, 0, 0});
        // Continued lanes are forgotten after each iteration, while brk keeps growing until the
        // loop ends. Swapping the two would lose lanes or revive them.
        if (loop.cont >= 0)
            Mov(loop.cont, Zero());
        {
            const int mark = _next;
            if (s->kind == StmtKind::For && s->iter)
                Expr_(s->iter);
            if (s->kind == StmtKind::DoWhile) {
                // The lanes that continued take part in this test again, since it comes after they
                // were given back.
                const int c = Fresh(Expr_(s->expr))[0];
                Emit(Instr{Opcode::IAnd, vm::kExec, vm::kExec, U(c), 0, 0, 0});
                exitJump = JmpNone(vm::kExec);
            }
            _next = mark;
        }
        Emit(Instr{Opcode::Loop, 0, 0, 0, 0, head, 0});
        Patch(exitJump, Here());
        _region = outerRegion;
        // A break leaves this loop only, so lanes that broke return here. Those that returned from
        // the function do not.
        SetExec(saved);
        if (_fn && _fn->ret >= 0)
            Emit(Instr{Opcode::IAndN, vm::kExec, vm::kExec, U(_fn->ret), 0, 0, 0});
    }

    // ---------------------------------------------------------------- places (l-values)
    static Place Direct(const Regs& r)
    {
        Place p;
        for (int reg : r)
            p.items.push_back({reg, -1, 0, 0});
        return p;
    }

    // Finds the destination of a store without reading it. Each step picks or reorders items of
    // the place beneath it, so nested forms such as s.m[1].yx need no special case.
    Place PlaceOf(const Expr* e)
    {
        switch (e->kind) {
        case ExprKind::VarRef: {
            int n;
            // Also the point where a store to a read-only uniform is refused, as VarRegs finds no
            // registers for it.
            return Direct(VarRegs(e->var, n));
        }
        case ExprKind::Swizzle: {
            Place base = PlaceOf(e->a);
            Place p;
            for (int i = 0; i < e->swizzleLen; ++i)
                p.items.push_back(base.items[e->swizzle[i]]);
            return p;
        }
        case ExprKind::Field: {
            Place base = PlaceOf(e->a);
            const int off = FieldOffset(e->a->type.structDef, e->fieldIndex);
            Place p;
            p.items.assign(base.items.begin() + off, base.items.begin() + off + Size(e->type));
            return p;
        }
        case ExprKind::Index: {
            Place base = PlaceOf(e->a);
            const int elem = Size(e->type);
            const int count = static_cast<int>(base.items.size()) / std::max(elem, 1);
            Place p;
            if (e->b->kind == ExprKind::IntConst) {
                // An index outside the range is held to the nearest element. Matrix columns and
                // vector components come through here as well: m[1] of a 3 by 3 matrix has elem 3
                // and count 3, giving items 3 to 5.
                const int i = std::clamp(e->b->intValue, 0, count - 1);
                p.items.assign(base.items.begin() + i * elem, base.items.begin() + (i + 1) * elem);
                return p;
            }
            // The indexed form can express one base and one stride, so the base must be a plain
            // run of registers. An array already indexed at run time, or a swizzle out of order,
            // does not qualify.
            bool direct = true;
            for (std::size_t k = 0; k < base.items.size(); ++k)
                if (base.items[k].index >= 0 || base.items[k].reg != base.items[0].reg + static_cast<int>(k))
                    direct = false;
            if (!direct)
                throw LowerError("an assignment through two run-time indices is not supported");
            // Copied because the right side of the assignment is lowered after this and may change
            // the index variable.
            const int idx = Fresh(Expr_(e->b))[0];
            // For four elements of three components in registers 100 to 111, the items have bases
            // 100, 101 and 102, count 4 and stride 3. Index 2 then reaches registers 106 to 108.
            for (int c = 0; c < elem; ++c)
                p.items.push_back({base.items[0].reg + c, idx, count, elem});
            return p;
        }
        default:
            throw LowerError("not an assignable expression");
        }
    }

    // Direct items give back the variable's own registers, while indexed ones are gathered into
    // new ones. A caller that stores to the place next and still wants the old value must copy it
    // first.
    Regs Read(const Place& p)
    {
        Regs out;
        for (const Place::Item& it : p.items) {
            if (it.index < 0) {
                out.push_back(it.reg);
            } else {
                const int d = Alloc(1);
                Emit(Instr{Opcode::Gather, U(d), U(it.reg), U(it.index), 0, it.count, it.stride});
                out.push_back(d);
            }
        }
        return out;
    }

    void Store(const Place& p, Regs v)
    {
        // A value read from the place it is stored to (v = v.yx) must not see its own writes.
        bool overlap = false;
        // For v.xy = v.yx the second move would otherwise read the x that the first one had just
        // overwritten. For an indexed target the whole array counts as touched, as the element is
        // not known here.
        for (const Place::Item& it : p.items)
            for (int r : v)
                if (r == it.reg || (it.index >= 0 && r >= it.reg && r < it.reg + it.count * it.stride))
                    overlap = true;
        if (overlap)
            v = Fresh(v);
        for (std::size_t i = 0; i < p.items.size() && i < v.size(); ++i) {
            const Place::Item& it = p.items[i];
            // The masked move is the general case. The plain one is allowed where the variable was
            // born in the current region, which lets later passes treat it as an ordinary copy.
            if (it.index < 0)
                Emit(Instr{OwnedHere(it.reg) ? Opcode::Mov : Opcode::MovMasked, U(it.reg), U(v[i]), 0, 0, 0, 0});
            else
                Emit(Instr{Opcode::Scatter, 0, U(it.reg), U(it.index), U(v[i]), it.count, it.stride});
        }
    }

    // After float x = 0.0; if (c) x = 1.0; the variable belongs to the outer region and the store
    // happens in the inner one, so it is masked and the lanes without c keep 0.0.
    bool OwnedHere(int reg) const
    {
        return reg >= 0 && reg < kMaxRegisters && _regionOf[static_cast<std::size_t>(reg)] == _region;
    }

    // Copies the values into registers on every lane (temporaries no other lane can observe).
    void CopyInto(const Regs& to, Regs v)
    {
        // Any shared register makes it copy first, so the moves below may run in any order.
        const bool overlap = std::any_of(v.begin(), v.end(), [&](int r) { return std::find(to.begin(), to.end(), r) != to.end(); });
        if (overlap)
            v = Fresh(v);
        for (std::size_t i = 0; i < to.size() && i < v.size(); ++i)
            if (to[i] != v[i])
                Mov(to[i], v[i]);
    }

    // ---------------------------------------------------------------- expressions
    int Convert(int r, Lane from, Lane to)
    {
        if (from == to)
            return r;
        // Indexed by the numeric value of Lane, so it depends on the enumerators being ordered
        // Float, Int, Bool from 0.
        static const Opcode table[3][3] = {
            // to: Float, Int, Bool
            {Opcode::Mov, Opcode::F2I, Opcode::F2B},  // from Float
            {Opcode::I2F, Opcode::Mov, Opcode::I2B},  // from Int
            {Opcode::B2F, Opcode::B2I, Opcode::Mov},  // from Bool
        };
        return Op1(table[static_cast<int>(from)][static_cast<int>(to)], r);
    }

    // Lowers an expression and returns one register per scalar, in type order. These may be
    // constants or a variable's own registers: callers must not write to them, and must copy them
    // if later code could store to the variable before they are used.
    Regs Expr_(const Expr* e)
    {
        // Nodes without a line of their own keep the line of the last one that had it, so an error
        // still points somewhere near.
        if (e->line > 0)
            _line = e->line;
        switch (e->kind) {
        case ExprKind::IntConst: return {ConstI(e->intValue)};
        case ExprKind::FloatConst: return {ConstF(static_cast<float>(e->floatValue))};
        case ExprKind::BoolConst: return {e->boolValue ? True() : Zero()};
        case ExprKind::VarRef: {
            if (e->var->isBlock)
                throw LowerError("a uniform block is read through its member");
            if (UniformOf(e->var))
                return LoadUniformWhole(GlobalOf(e->var));
            int n;
            return VarRegs(e->var, n);
        }
        case ExprKind::Unary: return Unary(e);
        case ExprKind::Binary: return Binary(e);
        case ExprKind::Assign: return Assign(e);
        case ExprKind::Conditional: return Conditional(e);
        case ExprKind::Call: return Call(e);
        case ExprKind::BuiltinCall: return Builtin(e);
        case ExprKind::Construct: return Construct(e);
        case ExprKind::Index: return Index(e);
        case ExprKind::Swizzle: {
            Regs base = Expr_(e->a);
            Regs out;
            // Only the list is rearranged, no code is emitted; v.xxx names one register three
            // times.
            for (int i = 0; i < e->swizzleLen; ++i)
                out.push_back(base[e->swizzle[i]]);
            return out;
        }
        case ExprKind::Field: {
            if (IsBlockArray(e))
                return LoadBlockElement(e->a->var, e->type.Element(), nullptr);
            Regs base = Expr_(e->a);
            const int off = FieldOffset(e->a->type.structDef, e->fieldIndex);
            return Regs(base.begin() + off, base.begin() + off + Size(e->type));
        }
        case ExprKind::Convert: {
            Regs v = Expr_(e->a);
            Regs out;
            const Lane from = LaneOf(e->a->type.base), to = LaneOf(e->type.base);
            for (int r : v)
                out.push_back(Convert(r, from, to));
            return out;
        }
        }
        throw LowerError("unknown expression");
    }

    // Takes the cheapest route that fits: a block element, a single element of a uniform array, a
    // constant pick from a register list, and last a gather at run time.
    Regs Index(const Expr* e)
    {
        if (IsBlockArray(e->a))
            return LoadBlockElement(e->a->a->var, e->type, e->b);
        if (e->a->kind == ExprKind::VarRef) {
            if (const vm::UniformLayout* u = UniformOf(e->a->var)) {
                // A vector or matrix uniform fails this test and goes the general way, where the
                // whole value is loaded and then indexed.
                if (e->a->type.IsArray()) {
                    // The lower bound is applied here and the upper one in LoadUniformElement, so
                    // a constant index is held within the array.
                    if (e->b->kind == ExprKind::IntConst)
                        return LoadUniformElement(*u, -1, std::max(0, e->b->intValue));
                    return LoadUniformElement(*u, Fresh(Expr_(e->b))[0], 0);
                }
            }
        }
        Regs base = Expr_(e->a);
        const int elem = Size(e->type);
        const int count = static_cast<int>(base.size()) / std::max(elem, 1);
        if (e->b->kind == ExprKind::IntConst) {
            const int i = std::clamp(e->b->intValue, 0, count - 1);
            return Regs(base.begin() + i * elem, base.begin() + (i + 1) * elem);
        }
        const int idx = Fresh(Expr_(e->b))[0];
        // The gather is given a first register, a count and a stride, so the elements must lie in
        // a row. For a column of a 4 by 4 matrix, component c of column i is at base + c + 4 * i.
        base = Run(base);
        Regs out;
        for (int c = 0; c < elem; ++c) {
            const int d = Alloc(1);
            Emit(Instr{Opcode::Gather, U(d), U(base[0] + c), U(idx), 0, count, elem});
            out.push_back(d);
        }
        return out;
    }

    Regs Unary(const Expr* e)
    {
        const Lane lane = LaneOf(e->type.base);
        switch (e->op) {
        case Op::Plus: return Expr_(e->a);
        // Of a constant, the constant's bits as the machine would compute them (a float's sign
        // flipped, two's complement, all bits inverted), with no instruction at all.
        case Op::Neg: {
            Regs out;
            for (int r : Expr_(e->a)) {
                // Folded on the bits: 1.0 is 0x3F800000 and becomes 0xBF800000, the integer 5
                // becomes 0xFFFFFFFB. Keeping it a constant also lets ConstRun and the tests for
                // constants go on working.
                if (r >= kConstBase)
                    out.push_back(Const(lane == Lane::Float ? ConstBits(r) ^ 0x80000000u : 0u - ConstBits(r)));
                else
                    out.push_back(Op1(lane == Lane::Float ? Opcode::FNeg : Opcode::INeg, r));
            }
            return out;
        }
        // Logical and bitwise not are the same operation here, since a bool is all ones or all
        // zeros.
        case Op::Not: case Op::Complement: {
            Regs out;
            for (int r : Expr_(e->a))
                out.push_back(r >= kConstBase ? Const(~ConstBits(r)) : Op1(Opcode::INot, r));
            return out;
        }
        case Op::PreInc: case Op::PreDec: case Op::PostInc: case Op::PostDec: {
            Place p = PlaceOf(e->a);
            // For a plain variable Read gives its own registers, and the store below would change
            // the value a postfix operator has to return.
            Regs old = Fresh(Read(p));
            const bool inc = e->op == Op::PreInc || e->op == Op::PostInc;
            Regs now;
            for (int r : old) {
                if (lane == Lane::Float)
                    now.push_back(Op2(inc ? Opcode::FAdd : Opcode::FSub, r, ConstF(1.0f)));
                else
                    now.push_back(Op2(inc ? Opcode::IAdd : Opcode::ISub, r, ConstI(1)));
            }
            Store(p, now);
            return (e->op == Op::PreInc || e->op == Op::PreDec) ? now : old;
        }
        default: break;
        }
        throw LowerError("unknown unary operator");
    }

    // Component-wise operation with a scalar operand spread over the other's components.
    Regs Wise(Opcode op, const Regs& a, const Regs& b)
    {
        // The sizes must be equal, or one of them 1. A three-component vector times {s} emits
        // three instructions that all read s.
        const std::size_t n = std::max(a.size(), b.size());
        Regs out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(Op2(op, a[a.size() == 1 ? 0 : i], b[b.size() == 1 ? 0 : i]));
        return out;
    }

    Regs Arith(Op op, const Type& ta, const Regs& a, const Type& tb, const Regs& b)
    {
        const bool fl = ComponentType(ta.base) == BaseType::Float || ComponentType(tb.base) == BaseType::Float;
        // Only a product of two non-scalars with a matrix among them is a true matrix product. A
        // matrix times a scalar, and a sum of two matrices, work component by component.
        if (op == Op::Mul && (IsMatrix(ta.base) || IsMatrix(tb.base)) && !IsScalar(ta.base) && !IsScalar(tb.base))
            return MatMul(ta, a, tb, b);
        switch (op) {
        case Op::Add: return Wise(fl ? Opcode::FAdd : Opcode::IAdd, a, b);
        case Op::Sub: return Wise(fl ? Opcode::FSub : Opcode::ISub, a, b);
        case Op::Mul: return Wise(fl ? Opcode::FMul : Opcode::IMul, a, b);
        case Op::Div: return Wise(fl ? Opcode::FDiv : Opcode::IDiv, a, b);
        case Op::Mod: return Wise(Opcode::IMod, a, b);
        case Op::Shl: return Wise(Opcode::IShl, a, b);
        case Op::Shr: return Wise(Opcode::IShr, a, b);
        case Op::BitAnd: return Wise(Opcode::IAnd, a, b);
        case Op::BitOr: return Wise(Opcode::IOr, a, b);
        case Op::BitXor: return Wise(Opcode::IXor, a, b);
        default: break;
        }
        throw LowerError("unknown arithmetic operator");
    }

    // Sum of n products over elements picked with a step. In a 3 by 3 matrix stored by columns,
    // start 1 and step 3 visit elements 1, 4 and 7, which is row 1.
    int Dot(const Regs& a, std::size_t ai, std::size_t astep, const Regs& b, std::size_t bi, std::size_t bstep, int n)
    {
        int acc = Op2(Opcode::FMul, a[ai], b[bi]);
        for (int k = 1; k < n; ++k)
            acc = Op3(Opcode::FMad, a[ai + static_cast<std::size_t>(k) * astep], b[bi + static_cast<std::size_t>(k) * bstep], acc);
        return acc;
    }

    Regs MatMul(const Type& ta, const Regs& a, const Type& tb, const Regs& b)
    {
        Regs out;
        if (IsMatrix(ta.base) && IsMatrix(tb.base)) {
            // Square matrices of one size, stored column after column. The outer loop runs over
            // columns so that the result comes out in the same order as its operands.
            const std::size_t n = static_cast<std::size_t>(MatrixSize(ta.base));
            for (std::size_t col = 0; col < n; ++col)
                for (std::size_t row = 0; row < n; ++row)
                    out.push_back(Dot(a, row, n, b, col * n, 1, static_cast<int>(n)));
        } else if (IsMatrix(ta.base)) { // m * v: row r = sum_c m[c][r] * v[c]
            const std::size_t n = static_cast<std::size_t>(MatrixSize(ta.base));
            for (std::size_t row = 0; row < n; ++row)
                out.push_back(Dot(a, row, n, b, 0, 1, static_cast<int>(n)));
        } else { // v * m: column c = dot(v, m[c])
            const std::size_t n = static_cast<std::size_t>(MatrixSize(tb.base));
            for (std::size_t col = 0; col < n; ++col)
                out.push_back(Dot(a, 0, 1, b, col * n, 1, static_cast<int>(n)));
        }
        return out;
    }

    // Joins the comparisons of all scalars into one mask. Floats are compared as floats, so two
    // NaNs differ and 0.0 equals -0.0, which comparing bits would get wrong. A value without
    // scalars counts as equal.
    int AllEqual(const Type& t, const Regs& a, const Regs& b)
    {
        std::vector<Lane> lanes;
        Lanes(t, lanes);
        int acc = -1;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const int eq = Op2(lanes[i] == Lane::Float ? Opcode::FEq : Opcode::IEq, a[i], b[i]);
            acc = acc < 0 ? eq : Op2(Opcode::IAnd, acc, eq);
        }
        return acc < 0 ? True() : acc;
    }

    Regs Binary(const Expr* e)
    {
        switch (e->op) {
        case Op::Comma:
            Expr_(e->a);
            return Expr_(e->b);
        case Op::LogAnd: case Op::LogOr: {
            // A copy is needed because the right side may change the variable, and because the
            // short-circuit form below writes its result into this register.
            const int a = Fresh(Expr_(e->a))[0];
            // Without side effects it makes no difference on which lanes the right side is
            // computed, so one bitwise instruction replaces the saving, narrowing and jump.
            if (!HasSideEffects(e->b))
                return {Op2(e->op == Op::LogAnd ? Opcode::IAnd : Opcode::IOr, a, Expr_(e->b)[0])};
            // The right side runs only on the lanes that need it.
            const int saved = CopyExec();
            Emit(Instr{e->op == Op::LogAnd ? Opcode::IAnd : Opcode::IAndN, vm::kExec, vm::kExec, U(a), 0, 0, 0});
            const int skip = JmpNone(vm::kExec);
            const int outer = NarrowRegion();
            const int b = Expr_(e->b)[0];
            _region = outer;
            // Works on all lanes without a mask: for && the lanes that skipped the right side have
            // a at 0, and 0 & b is 0; for || they have all ones, which an or leaves alone. If no
            // lane needs the right side, the jump passes over this and a is already the answer.
            Emit(Instr{e->op == Op::LogAnd ? Opcode::IAnd : Opcode::IOr, U(a), U(a), U(b), 0, 0, 0});
            Patch(skip, Here());
            SetExec(saved);
            return {a};
        }
        case Op::LogXor: return {Op2(Opcode::IXor, Expr_(e->a)[0], Expr_(e->b)[0])};
        case Op::Eq: case Op::Ne: {
            Regs a = Expr_(e->a);
            Regs b = Expr_(e->b);
            if (e->op == Op::Ne && a.size() == 1) {
                // One comparison: != itself is !(==) on every value, NaN included.
                std::vector<Lane> lanes;
                Lanes(e->a->type, lanes);
                return {Op2(lanes[0] == Lane::Float ? Opcode::FNe : Opcode::INe, a[0], b[0])};
            }
            const int eq = AllEqual(e->a->type, a, b);
            return {e->op == Op::Eq ? eq : Op1(Opcode::INot, eq)};
        }
        case Op::Lt: case Op::Gt: case Op::Le: case Op::Ge: {
            const bool fl = ComponentType(e->a->type.base) == BaseType::Float;
            Regs a = Expr_(e->a);
            Regs b = Expr_(e->b);
            Opcode op;
            switch (e->op) {
            case Op::Lt: op = fl ? Opcode::FLt : Opcode::ILt; break;
            case Op::Gt: op = fl ? Opcode::FGt : Opcode::IGt; break;
            case Op::Le: op = fl ? Opcode::FLe : Opcode::ILe; break;
            default: op = fl ? Opcode::FGe : Opcode::IGe; break;
            }
            return {Op2(op, a[0], b[0])};
        }
        default: {
            Regs a = Expr_(e->a);
            Regs b = Expr_(e->b);
            return Arith(e->op, e->a->type, a, e->b->type, b);
        }
        }
    }

    Regs Assign(const Expr* e)
    {
        Place p = PlaceOf(e->a);
        Regs v;
        if (e->op == Op::Assign) {
            v = Expr_(e->b);
        } else {
            Regs b = Expr_(e->b);
            // Read after the right side has run, so a compound assignment sees a store made in it.
            Regs cur = Read(p);
            v = Arith(e->op, e->a->type, cur, e->b->type, b);
        }
        Store(p, v);
        // The value of the assignment is the place after the store, so a = b = c passes on what b
        // holds now.
        return Read(p);
    }

    Regs Conditional(const Expr* e)
    {
        // The arms may store to the variable the condition came from, and the mask for the second
        // arm is still derived from it.
        const int c = Fresh(Expr_(e->a))[0];
        const int n = Size(e->type);
        // With nothing to go wrong on the unchosen side, both arms are computed on all lanes and
        // Sel picks per lane, with no jumps.
        if (!HasSideEffects(e->b) && !HasSideEffects(e->c)) {
            Regs t = Expr_(e->b);
            Regs f = Expr_(e->c);
            Regs out;
            for (int i = 0; i < n; ++i)
                out.push_back(Op3(Opcode::Sel, t[static_cast<std::size_t>(i)], f[static_cast<std::size_t>(i)], c));
            return out;
        }
        // These registers belong to no region, so both stores below are masked. Each arm fills its
        // own lanes, and the second leaves those of the first alone.
        Regs out = AllocRegs(n);
        const int saved = CopyExec();
        Emit(Instr{Opcode::IAnd, vm::kExec, vm::kExec, U(c), 0, 0, 0});
        int skip = JmpNone(vm::kExec);
        int outer = NarrowRegion();
        Store(Direct(out), Expr_(e->b));
        _region = outer;
        Patch(skip, Here());
        // The saved mask is enough, without Restore: an expression contains no break or return of
        // its own, and an inlined call puts the mask back itself.
        SetExec(saved);
        Emit(Instr{Opcode::IAndN, vm::kExec, vm::kExec, U(c), 0, 0, 0});
        skip = JmpNone(vm::kExec);
        outer = NarrowRegion();
        Store(Direct(out), Expr_(e->c));
        _region = outer;
        Patch(skip, Here());
        SetExec(saved);
        return out;
    }

    Regs Construct(const Expr* e)
    {
        const Type& t = e->type;
        // Members are joined as they come, without conversion, so each argument must already have
        // its member's type.
        if (t.IsArray() || t.base == BaseType::Struct) {
            Regs out;
            for (const Expr* a : e->args) {
                Regs v = Expr_(a);
                out.insert(out.end(), v.begin(), v.end());
            }
            return out;
        }
        const Lane to = LaneOf(t.base);
        const int need = Comps(t.base);
        // One scalar fills all components of a vector by naming the same register again, or the
        // diagonal of a matrix with zeros elsewhere.
        if (e->args.size == 1 && IsScalar(e->args[0]->type.base)) {
            const int s = Convert(Expr_(e->args[0])[0], LaneOf(e->args[0]->type.base), to);
            Regs out;
            if (IsMatrix(t.base)) {
                const int n = MatrixSize(t.base);
                for (int c = 0; c < n; ++c)
                    for (int r = 0; r < n; ++r)
                        out.push_back(c == r ? s : Zero());
            } else {
                out.assign(static_cast<std::size_t>(need), s);
            }
            return out;
        }
        if (e->args.size == 1 && IsMatrix(t.base) && IsMatrix(e->args[0]->type.base)) {
            Regs m = Expr_(e->args[0]);
            const int from = MatrixSize(e->args[0]->type.base);
            const int n = MatrixSize(t.base);
            Regs out;
            // Copies the part both matrices share and fills up from the identity. Growing from 2
            // to 3, column 1 row 0 takes m[2], column 2 row 2 becomes 1 and column 2 row 0 becomes
            // 0.
            for (int c = 0; c < n; ++c)
                for (int r = 0; r < n; ++r)
                    out.push_back(c < from && r < from ? m[static_cast<std::size_t>(c * from + r)] : (c == r ? ConstF(1.0f) : Zero()));
            return out;
        }
        Regs out;
        for (const Expr* a : e->args) {
            const Lane from = LaneOf(a->type.base);
            for (int r : Expr_(a)) {
                // Scalars beyond what the type needs are dropped, as when a three-component vector
                // is built from a four-component one. Their expressions are still lowered, so side
                // effects happen.
                if (static_cast<int>(out.size()) < need)
                    out.push_back(Convert(r, from, to));
            }
        }
        return out;
    }

    // ---------------------------------------------------------------- built-in functions
    Regs Map1(Opcode op, const Regs& a)
    {
        Regs out;
        for (int r : a)
            out.push_back(Op1(op, r));
        return out;
    }

    int Length(const Regs& v)
    {
        const int d = DotAll(v, v);
        return Op1(Opcode::FSqrt, d);
    }

    // The dot instructions take the first register of each operand, so both must be runs. One
    // component is a plain product.
    int DotAll(const Regs& a, const Regs& b)
    {
        if (a.size() == 1)
            return Op2(Opcode::FMul, a[0], b[0]);
        Regs ra = Run(a), rb = Run(b);
        const Opcode op = a.size() == 2 ? Opcode::Dot2 : a.size() == 3 ? Opcode::Dot3 : Opcode::Dot4;
        return Op2(op, ra[0], rb[0]);
    }

    // Three components have an instruction of their own; other sizes multiply by the reciprocal
    // square root of the squared length.
    Regs Normalize(const Regs& v)
    {
        if (v.size() == 3) {
            Regs r = Run(v);
            const int d = Alloc(3);
            Emit(Instr{Opcode::Norm3, U(d), U(r[0]), 0, 0, 0, 0});
            return Seq(d, 3);
        }
        const int inv = Op1(Opcode::FRsqrt, DotAll(v, v));
        return Wise(Opcode::FMul, v, {inv});
    }

    Regs Builtin(const Expr* e)
    {
        const BuiltinFunction& f = *e->builtin;
        std::vector<Regs> a;
        // These take their arguments in their own way further down: the ray functions group them
        // into runs, and one of them names its value and must not have it evaluated.
        const bool emission = f.id == BuiltinId::EmitRay || f.id == BuiltinId::EmitPrefixRay || f.id == BuiltinId::EmitShadowRay
                              || f.id == BuiltinId::Accumulate || f.id == BuiltinId::AccumulateUnoccluded;
        if (!emission)
            for (const Expr* x : e->args)
                a.push_back(Expr_(x));
        // Decided by the first argument alone; it picks the float or the integer form of the
        // instructions below.
        const bool fl = e->args.size > 0 && ComponentType(e->args[0]->type.base) == BaseType::Float;
        const int n = Size(e->type);
        switch (f.id) {
        case BuiltinId::Radians: return Wise(Opcode::FMul, a[0], {ConstF(3.14159265358979f / 180.0f)});
        case BuiltinId::Degrees: return Wise(Opcode::FMul, a[0], {ConstF(180.0f / 3.14159265358979f)});
        case BuiltinId::Sin: return Map1(Opcode::FSin, a[0]);
        case BuiltinId::Cos: return Map1(Opcode::FCos, a[0]);
        case BuiltinId::Tan: return Map1(Opcode::FTan, a[0]);
        case BuiltinId::Asin: return Map1(Opcode::FAsin, a[0]);
        case BuiltinId::Acos: return Map1(Opcode::FAcos, a[0]);
        case BuiltinId::Atan: return a.size() == 2 ? Wise(Opcode::FAtan2, a[0], a[1]) : Map1(Opcode::FAtan, a[0]);
        case BuiltinId::Pow: return Wise(Opcode::FPow, a[0], a[1]);
        case BuiltinId::Exp: return Map1(Opcode::FExp, a[0]);
        case BuiltinId::Log: return Map1(Opcode::FLog, a[0]);
        case BuiltinId::Exp2: return Map1(Opcode::FExp2, a[0]);
        case BuiltinId::Log2: return Map1(Opcode::FLog2, a[0]);
        case BuiltinId::Sqrt: return Map1(Opcode::FSqrt, a[0]);
        case BuiltinId::InverseSqrt: return Map1(Opcode::FRsqrt, a[0]);
        case BuiltinId::Abs: return Map1(fl ? Opcode::FAbs : Opcode::IAbs, a[0]);
        case BuiltinId::Sign: return Map1(fl ? Opcode::FSign : Opcode::ISign, a[0]);
        case BuiltinId::Floor: return Map1(Opcode::FFloor, a[0]);
        case BuiltinId::Ceil: return Map1(Opcode::FCeil, a[0]);
        case BuiltinId::Fract: return Map1(Opcode::FFract, a[0]);
        case BuiltinId::Mod: return Wise(Opcode::FMod, a[0], a[1]);
        case BuiltinId::Min: return Wise(fl ? Opcode::FMin : Opcode::IMin, a[0], a[1]);
        case BuiltinId::Max: return Wise(fl ? Opcode::FMax : Opcode::IMax, a[0], a[1]);
        case BuiltinId::Clamp:
            // The lower bound is applied first, so the upper one wins if they are crossed:
            // clamp(5, 8, 2) goes to 8 and then to 2.
            return Wise(fl ? Opcode::FMin : Opcode::IMin, Wise(fl ? Opcode::FMax : Opcode::IMax, a[0], a[1]), a[2]);
        case BuiltinId::Mix: {
            // x + (y - x) * t
            Regs d = Wise(Opcode::FSub, a[1], a[0]);
            Regs out;
            // With x = 2, y = 10 and t = 0.25 the difference is 8, and 8 * 0.25 + 2 gives 4. The
            // factor may be one scalar for all components.
            for (std::size_t i = 0; i < a[0].size(); ++i)
                out.push_back(Op3(Opcode::FMad, d[i], a[2][a[2].size() == 1 ? 0 : i], a[0][i]));
            return out;
        }
        case BuiltinId::Step: {
            Regs lt = Wise(Opcode::FLt, a[1], a[0]); // x < edge
            Regs out;
            for (int r : lt)
                out.push_back(Op3(Opcode::Sel, Zero(), ConstF(1.0f), r));
            return out;
        }
        case BuiltinId::SmoothStep: {
            // Position between the edges, held to 0..1 and then shaped by t * t * (3 - 2t). For t
            // = 0.5 the multiply-add gives 2, and 0.25 * 2 is 0.5.
            Regs t = Wise(Opcode::FDiv, Wise(Opcode::FSub, a[2], a[0]), Wise(Opcode::FSub, a[1], a[0]));
            t = Wise(Opcode::FMin, Wise(Opcode::FMax, t, {Zero()}), {ConstF(1.0f)});
            Regs out;
            for (int r : t) {
                const int k = Op3(Opcode::FMad, r, ConstF(-2.0f), ConstF(3.0f));
                out.push_back(Op2(Opcode::FMul, Op2(Opcode::FMul, r, r), k));
            }
            return out;
        }
        case BuiltinId::Length: return {Length(a[0])};
        case BuiltinId::Distance: return {Length(Wise(Opcode::FSub, a[0], a[1]))};
        case BuiltinId::Dot: return {DotAll(a[0], a[1])};
        case BuiltinId::Cross: {
            Regs x = Run(a[0]), y = Run(a[1]);
            const int d = Alloc(3);
            Emit(Instr{Opcode::Cross3, U(d), U(x[0]), U(y[0]), 0, 0, 0});
            return Seq(d, 3);
        }
        case BuiltinId::Normalize: return Normalize(a[0]);
        case BuiltinId::FaceForward: {
            // Keeps the first vector where the dot product is below zero and negates it elsewhere,
            // so a product of exactly zero gives the negated one.
            const int lt = Op2(Opcode::FLt, DotAll(a[2], a[1]), Zero());
            Regs neg = Map1(Opcode::FNeg, a[0]);
            Regs out;
            for (std::size_t i = 0; i < a[0].size(); ++i)
                out.push_back(Op3(Opcode::Sel, a[0][i], neg[i], lt));
            return out;
        }
        case BuiltinId::Reflect: {
            // For a direction (1, -1) and normal (0, 1) the dot product is -1 and d2 is -2, so the
            // result is (1, -1) - (0, -2) = (1, 1).
            const int d2 = Op2(Opcode::FMul, DotAll(a[1], a[0]), ConstF(2.0f));
            return Wise(Opcode::FSub, a[0], Wise(Opcode::FMul, a[1], {d2}));
        }
        case BuiltinId::Refract: {
            const int eta = a[2][0];
            const int ni = DotAll(a[1], a[0]);
            // k = 1 - eta^2 (1 - ni^2)
            const int one = ConstF(1.0f);
            const int k = Op2(Opcode::FSub, one, Op2(Opcode::FMul, Op2(Opcode::FMul, eta, eta), Op2(Opcode::FSub, one, Op2(Opcode::FMul, ni, ni))));
            const int neg = Op2(Opcode::FLt, k, Zero());
            // The root is taken on all lanes, so k is first raised to 0 where it is negative;
            // those lanes get the zero vector below. With eta 1.5 and ni -0.5, k is 1 - 2.25 *
            // 0.75 = -0.6875, so no ray passes through.
            const int s = Op3(Opcode::FMad, eta, ni, Op1(Opcode::FSqrt, Op2(Opcode::FMax, k, Zero())));
            Regs r = Wise(Opcode::FSub, Wise(Opcode::FMul, a[0], {eta}), Wise(Opcode::FMul, a[1], {s}));
            Regs out;
            for (int x : r)
                out.push_back(Op3(Opcode::Sel, Zero(), x, neg));
            return out;
        }
        case BuiltinId::MatrixCompMult: return Wise(Opcode::FMul, a[0], a[1]);
        case BuiltinId::OuterProduct: {
            Regs out;
            for (std::size_t c = 0; c < a[1].size(); ++c)
                for (std::size_t r = 0; r < a[0].size(); ++r)
                    out.push_back(Op2(Opcode::FMul, a[0][r], a[1][c]));
            return out;
        }
        case BuiltinId::Transpose: {
            const std::size_t m = static_cast<std::size_t>(MatrixSize(e->type.base));
            Regs out;
            // Emits nothing: the registers are listed in a new order. In a 3 by 3 matrix the first
            // column of the result is elements 0, 3 and 6.
            for (std::size_t c = 0; c < m; ++c)
                for (std::size_t r = 0; r < m; ++r)
                    out.push_back(a[0][r * m + c]);
            return out;
        }
        case BuiltinId::LessThan: return Wise(fl ? Opcode::FLt : Opcode::ILt, a[0], a[1]);
        case BuiltinId::LessThanEqual: return Wise(fl ? Opcode::FLe : Opcode::ILe, a[0], a[1]);
        case BuiltinId::GreaterThan: return Wise(fl ? Opcode::FGt : Opcode::IGt, a[0], a[1]);
        case BuiltinId::GreaterThanEqual: return Wise(fl ? Opcode::FGe : Opcode::IGe, a[0], a[1]);
        case BuiltinId::Equal: return Wise(fl ? Opcode::FEq : Opcode::IEq, a[0], a[1]);
        case BuiltinId::NotEqual: return Wise(fl ? Opcode::FNe : Opcode::INe, a[0], a[1]);
        case BuiltinId::Any: case BuiltinId::All: {
            // Bools are full masks, so or-ing or and-ing the components gives a proper bool again.
            int acc = a[0][0];
            for (std::size_t i = 1; i < a[0].size(); ++i)
                acc = Op2(f.id == BuiltinId::Any ? Opcode::IOr : Opcode::IAnd, acc, a[0][i]);
            return {acc};
        }
        case BuiltinId::Not: return Map1(Opcode::INot, a[0]);
        case BuiltinId::Texture2D: case BuiltinId::Texture2DLod: case BuiltinId::Texture2DProj:
        case BuiltinId::Texture2DProjLod: case BuiltinId::Texture3D: case BuiltinId::Texture3DProj:
        case BuiltinId::Texture3DLod: case BuiltinId::TextureCube: case BuiltinId::TextureCubeLod:
            return Texture(f.id, a);
        case BuiltinId::TexelFetch: {
            Regs uv = Run(a[1]);
            const int d = Alloc(4);
            Emit(Instr{Opcode::TexFetch, U(d), U(a[0][0]), U(uv[0]), U(Fresh(a[2])[0]), 0, 0});
            return Seq(d, 4);
        }
        case BuiltinId::TextureSize: {
            const int d = Alloc(2);
            Emit(Instr{Opcode::TexSize, U(d), U(a[0][0]), U(Fresh(a[1])[0]), 0, 0, 0});
            return Seq(d, 2);
        }
        case BuiltinId::DFdx: case BuiltinId::DFdy: case BuiltinId::Fwidth:
        case BuiltinId::Noise1: case BuiltinId::Noise2: case BuiltinId::Noise3: case BuiltinId::Noise4: {
            // Without ray differentials derivatives are zero; noise is flat.
            return Regs(static_cast<std::size_t>(n), Zero());
        }
        // Registers hold bare 32-bit words, so reading a float's bits as an integer takes no
        // instruction.
        case BuiltinId::FloatBitsToInt: case BuiltinId::IntBitsToFloat: return a[0];
        case BuiltinId::Accumulate: {
            // The renderer reads the operands at the call: they are copied only when evaluating
            // the value could change the index's variable.
            int index = Expr_(e->args[0])[0];
            if (HasSideEffects(e->args[1]))
                index = Fresh({index})[0];
            const Regs v = Run(Expr_(e->args[1]));
            Emit(Instr{Opcode::Accum, 0, U(index), U(v[0]), 0, static_cast<int>(v.size()), 0});
            return {};
        }
        case BuiltinId::EmitRay: case BuiltinId::EmitPrefixRay: case BuiltinId::EmitShadowRay: {
            // Operands: origin (a), direction (b), tmin and tmax (c), the primitives (d), each a
            // run of its own, so that constant or freshly computed parts need no copying.
            std::vector<Regs> args;
            for (const Expr* x : e->args)
                args.push_back(Expr_(x));
            if (args.size() < 4)
                throw LowerError("a ray emission without its range");
            const auto group = [&](std::size_t first, std::size_t last) {
                Regs v;
                for (std::size_t i = first; i < last && i < args.size(); ++i)
                    v.insert(v.end(), args[i].begin(), args[i].end());
                // With no primitives given, the operand still has to name a register, and the mask
                // register is one that exists in any program. The emission kind is what tells the
                // forms apart.
                return v.empty() ? Regs{vm::kExec} : Run(v);
            };
            const Regs origin = group(0, 1), direction = group(1, 2), range = group(2, 4), primitives = group(4, args.size());
            vm::EmitKind kind = vm::EmitKind::Ray;
            if (f.id == BuiltinId::EmitPrefixRay)
                kind = vm::EmitKind::Prefix;
            else if (f.id == BuiltinId::EmitShadowRay)
                kind = vm::EmitKind::Shadow;
            else if (e->args.size == 5)
                kind = vm::EmitKind::RayWithMiss;
            Emit(Instr{Opcode::Emit, U(primitives[0]), U(origin[0]), U(direction[0]), U(range[0]), static_cast<int>(kind), 0});
            return {};
        }
        case BuiltinId::Invoke:
            Emit(Instr{Opcode::Invoke, 0, U(a[0][0]), 0, 0, 0, 0});
            return {};
        case BuiltinId::AccumulateUnoccluded: {
            // The value is named, not read: the renderer takes it from each arriving ray.
            const Expr* value = e->args[1];
            int attribute = -1;
            const int g = value->kind == ExprKind::VarRef && value->var ? GlobalOf(value->var) : -1;
            const int reg = g >= 0 ? _globalRegs[static_cast<std::size_t>(g)] : -1;
            // The register identifies the attribute, since no two globals share one. The position
            // found in rayAttributes goes into the instruction in place of a value.
            for (std::size_t i = 0; i < _out->rayAttributes.size() && reg >= 0; ++i)
                if (_out->rayAttributes[i].reg == reg)
                    attribute = static_cast<int>(i);
            if (attribute < 0)
                throw LowerError("bkAccumulateUnoccluded names no ray attribute");
            const int index = Expr_(e->args[0])[0];
            Emit(Instr{Opcode::Deliver, 0, U(index), 0, 0, attribute, Size(value->type)});
            return {};
        }
        }
        throw LowerError("unsupported built-in " + std::string(f.name));
    }

    Regs Texture(BuiltinId id, std::vector<Regs>& a)
    {
        Regs coord = a[1];
        int lod = -1;
        bool cube = false;
        switch (id) {
        case BuiltinId::Texture2DProj: case BuiltinId::Texture2DProjLod: case BuiltinId::Texture3DProj: {
            // For the projective forms the last component is the divisor, so a lookup may pass it
            // as the third or the fourth one.
            const int w = coord.back();
            coord = {Op2(Opcode::FDiv, coord[0], w), Op2(Opcode::FDiv, coord[1], w)};
            if (id == BuiltinId::Texture2DProjLod)
                lod = a[2][0];
            break;
        }
        case BuiltinId::Texture2DLod: case BuiltinId::Texture3DLod: lod = a[2][0]; break;
        case BuiltinId::TextureCube: cube = true; break;
        case BuiltinId::TextureCubeLod: cube = true; lod = a[2][0]; break;
        default: break;
        }
        coord = Fresh(cube ? Regs{coord[0], coord[1], coord[2]} : Regs{coord[0], coord[1]});
        const int d = Alloc(4);
        // Without a level of detail the last operand is just 0, and the choice of opcode tells the
        // machine not to expect one.
        Emit(Instr{lod >= 0 ? Opcode::TexLod : Opcode::Tex, U(d), U(a[0][0]), U(coord[0]), U(lod >= 0 ? Fresh({lod})[0] : 0),
                   cube ? 1 : 0, 0});
        return Seq(d, 4);
    }

    // ---------------------------------------------------------------- finishing
    void Finish()
    {
        // Constants move down to directly after the highest register used. With _max at 300,
        // constant number 5 changes from 0x8005 to 305. This can be done only now, when no more
        // registers will be allocated.
        const int base = _max;
        auto fix = [&](std::uint16_t& r) {
            // The marker for an operand that is not used may also lie above kConstBase and must
            // stay as it is.
            if (r != vm::kNone && r >= kConstBase)
                r = static_cast<std::uint16_t>(base + (r - kConstBase));
        };
        for (Instr& in : _out->code) {
            fix(in.d);
            fix(in.a);
            fix(in.b);
            fix(in.c);
        }
        for (std::size_t i = 0; i < _constValues.size(); ++i)
            _out->constants.push_back({base + static_cast<int>(i), _constValues[i]});
        _out->registers = base + static_cast<int>(_constValues.size());
        // Alloc checked the registers without the constants; only here is the sum known.
        if (_out->registers > kMaxRegisters)
            throw LowerError("the program needs more registers than the machine has");
        // Both passes expect the final numbering, with temporaries from _firstTemp up to base and
        // constants after that. Hoisting may append registers after the constants, so it comes
        // after the total has been set.
        CoalesceCopies(*_out, _firstTemp, base);
        HoistInvariants(*_out, _firstTemp, base, kMaxRegisters);
        _out->firstTemp = _firstTemp;
        _out->firstConstant = base;
    }

    // Held by reference: the linked program has to outlive this object.
    const LinkedProgram& _lp;
    std::shared_ptr<vm::Program> _out;
    // The next free register, top of the stack of temporaries.
    int _next = 1;
    int _max = 1;
    int _firstTemp = 1; // registers from here on are the entries' own: nothing outside the code reads them
    // Calls being inlined at this moment.
    int _depth = 0;
    bool _inVertexStage = false;
    std::map<std::uint32_t, int> _constants;                // bits -> register of the single constant
    std::map<std::vector<std::uint32_t>, int> _constRuns;   // bits -> first register of the run
    std::vector<std::uint32_t> _constValues;                // by register from kConstBase
    // First register of each global by link index, -1 for blocks and for uniforms that are loaded
    // at each use.
    std::vector<int> _globalRegs;
    // Position in _out->uniforms by link index, -1 for globals that are not uniforms.
    std::vector<int> _uniformIndex;
    // A local's registers: its own, or those of the value it was born with when it is never
    // assigned and that value cannot change while it lives.
    std::unordered_map<const VarDecl*, Regs> _locals;
    // Per register, the mask region of the local it holds (-1: a temporary or a value whose
    // lanes outside the mask are observed, such as a call's result).
    std::vector<int> _regionOf = std::vector<int>(kMaxRegisters, -1);
    // Per register, whether the variable it belongs to is never stored to.
    std::vector<char> _fixed = std::vector<char>(kMaxRegisters, 0);
    std::vector<int> _namedOwner; // per named register, its global or built-in (NamedOwner)
    int _builtinSize[static_cast<int>(vm::Builtin::Count)] = {};
    // The mask region of the code being lowered; _regions holds the last number given out.
    int _region = 0;
    int _execCopy = -1; // a register holding the execution mask as it now stands, -1 when none is known
    int _regions = 0;
    const FunctionFacts* _bodyFacts = nullptr; // of the body being lowered
    std::unordered_map<const FunctionDef*, FunctionFacts> _facts;
    int _factsDepth = 0;
    // The innermost inlined body, null while initialisers are lowered. _loop is likewise the
    // innermost loop of that same body.
    FunctionContext* _fn = nullptr;
    LoopContext* _loop = nullptr;
    std::unordered_map<const FunctionDef*, int> _unitOf;
    std::unordered_map<const Expr*, int> _unitOfInit;
    std::unordered_map<const VarDecl*, int> _unitOfGlobal;
    int _unit = -1;
    int _line = 0;
};

}

// Returns either a prepared program with ok set, or the message with the unit and line where
// lowering stopped. A half-built program is not handed out.
LowerOutput Lower(const LinkedProgram& program)
{
    LowerOutput out;
    // Declared outside the try block, so that the handler can still ask it where it was.
    Lowerer lowerer(program);
    try {
        std::shared_ptr<vm::Program> lowered = lowerer.Run();
        // Comes before ok is set, so a LowerError from either step leaves the result marked as
        // failed.
        vm::Prepare(*lowered);
        out.program = std::move(lowered);
        out.ok = true;
    } catch (const LowerError& e) {
        out.error = e.what();
        out.unit = lowerer.Unit();
        out.line = lowerer.Line();
    }
    return out;
}

}

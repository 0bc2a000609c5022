#include "vm/Jit.h"

#include "ir/Operands.h"
#include "vm/WideMathConstants.h"

#include <xbyak/xbyak.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <utility>

namespace beamkit::vm {

namespace {


bool ProcessorHasIt()
{
    static const bool has = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq"))
            return false;
        const char* env = std::getenv("BEAMKIT_JIT");
        return !(env && std::strcmp(env, "0") == 0);
    }();
    return has;
}

// Where the frame keeps its public pointers; Frame is not standard layout, so measured once.
struct FrameOffsets
{
    std::int32_t uniforms = 0, blocks = 0, stop = 0;
    FrameOffsets()
    {
        const Program empty;
        const Frame f(empty);
        const char* base = reinterpret_cast<const char*>(&f);
        uniforms = static_cast<std::int32_t>(reinterpret_cast<const char*>(&f.uniforms) - base);
        blocks = static_cast<std::int32_t>(reinterpret_cast<const char*>(&f.blocks) - base);
        stop = static_cast<std::int32_t>(reinterpret_cast<const char*>(&f.stop) - base);
    }
};

const FrameOffsets& Offsets()
{
    static const FrameOffsets o;
    return o;
}

using namespace Xbyak;

// Register use: rbx the frame, r12 the register file, r13 the host, r14 the instructions; zmm0
// the last result, zmm31 the exec register (see Load and MovMasked).
class Emitter : public CodeGenerator
{
public:
    Emitter(std::size_t bytes, void* memory) : CodeGenerator(bytes, memory) {}

    // The entry stub, every instruction, and the two exits. Fills `offsets`; false when the
    // program cannot be translated (a jump outside the code).
    bool Translate(const Program& program, std::vector<std::uint32_t>& offsets, std::vector<int>& entries)
    {
        const std::vector<Instr>& code = program.code;
        const std::size_t n = code.size();
        std::vector<char> target(n, 0);
        for (const Instr& in : code)
            if (in.op == Opcode::Jmp || in.op == Opcode::JmpNone || in.op == Opcode::Loop) {
                if (in.imm < 0 || static_cast<std::size_t>(in.imm) >= n)
                    return false;
                target[static_cast<std::size_t>(in.imm)] = 1;
            }
        // Where Run may enter: instruction 0 and the program's entry points. They start with
        // nothing kept in registers, as jump targets do.
        for (const int entry : {0, program.initEntry, program.setupEntry, program.mainEntry, program.vertexEntry})
            if (entry >= 0 && static_cast<std::size_t>(entry) < n) {
                target[static_cast<std::size_t>(entry)] = 1;
                entries.push_back(entry);
            }
        // Targets reached only by forward Jmp and JmpNone and by falling through keep what every
        // way in keeps in the same places (see Join); the rest start with nothing kept.
        _joinable.assign(n, 1);
        for (std::size_t i = 0; i < n; ++i) {
            const Instr& in = code[i];
            if ((in.op == Opcode::Jmp || in.op == Opcode::JmpNone || in.op == Opcode::Loop) &&
                (in.op == Opcode::Loop || static_cast<std::size_t>(in.imm) <= i))
                _joinable[static_cast<std::size_t>(in.imm)] = 0;
        }
        for (const int entry : entries)
            _joinable[static_cast<std::size_t>(entry)] = 0;
        _arriving.assign(n, Kept{});
        // Constants no instruction writes hold their bits in every run.
        for (const auto& [r, bits] : program.constants)
            if (r >= 0)
                _constants[r] = bits;
        for (const Instr& in : code) {
            const ir::Span w = ir::AccessOf(in).writes;
            for (int k = 0; k < w.count; ++k)
                _constants.erase(w.first + k * w.stride);
        }
        std::vector<Label> labels(n);
        Label done;
        _code = &code;
        PlanKeeping(code, target);
        PlanLiveness(program, entries);

        // bool enter(Frame* rdi, Reg* rsi, IHost* rdx, const void* at rcx, const Instr* code r8)
        push(rbx);
        push(rbp);
        push(r12);
        push(r13);
        push(r14);
        push(r15);
        sub(rsp, 8); // calls below see a 16-byte aligned stack
        mov(rbx, rdi);
        mov(r12, rsi);
        mov(r13, rdx);
        mov(r14, r8);
        jmp(rcx);

        offsets.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (target[i]) {
                const bool fallsIn = i > 0 && code[i - 1].op != Opcode::End && code[i - 1].op != Opcode::Jmp &&
                                     code[i - 1].op != Opcode::Loop;
                if (i > 0)
                    Flush(LiveIn(i)); // what falls through into the target
                L(labels[i]);
                _held = -1; // reached from elsewhere too
                if (_joinable[i]) {
                    if (fallsIn)
                        Arrive(i);
                    Join(i);
                } else {
                    _execHeld = false;
                    Forget();
                }
            }
            _at = i;
            _pending = _held;
            _held = -1;
            _fresh = true;
            offsets[i] = static_cast<std::uint32_t>(getSize());
            const Instr& in = code[i];
            switch (in.op) {
            case Opcode::End:
                Flush(LiveIn(i));
                jmp(done, T_NEAR);
                break;
            case Opcode::Jmp:
                Flush(LiveIn(i));
                Arrive(static_cast<std::size_t>(in.imm));
                jmp(labels[static_cast<std::size_t>(in.imm)], T_NEAR);
                break;
            case Opcode::JmpNone:
                // The way that jumps needs in memory only what is live at its target; the way
                // on keeps the rest in registers.
                StoreLive(LiveIn(static_cast<std::size_t>(in.imm)));
                {
                    const Zmm a = In(in.a);
                    vptestmd(k1, a, a);
                    kortestw(k1, k1);
                    Arrive(static_cast<std::size_t>(in.imm));
                    jz(labels[static_cast<std::size_t>(in.imm)], T_NEAR);
                    _held = a.getIdx() == 0 ? in.a : -1;
                }
                break;
            case Opcode::Loop: {
                Label go;
                Flush(LiveIn(i));
                mov(rax, qword[rbx + Offsets().stop]);
                test(rax, rax);
                jz(go);
                cmp(byte[rax], 0);
                jne(_stopped, T_NEAR);
                L(go);
                jmp(labels[static_cast<std::size_t>(in.imm)], T_NEAR);
                break;
            }
            case Opcode::BLoad:
                if (i + 1 < n && !target[i + 1] && WordPair(in, code[i + 1])) {
                    BlockLoadPair(in, code[i + 1]);
                    // The second of the pair as if translated on its own after the first.
                    ++i;
                    _at = i;
                    offsets[i] = static_cast<std::uint32_t>(getSize());
                    _pending = _held;
                    _held = -1;
                    _fresh = false;
                    Store(code[i].d, zmm1);
                    _held = -1;
                } else {
                    BlockLoad(in);
                }
                break;
            case Opcode::Accum: HostCall(i, &kernels::AccumulateCall); break;
            case Opcode::Emit: HostCall(i, &kernels::EmitCall); break;
            default:
                if (!Native(in))
                    Step(i);
                break;
            }
        }
        // Code that runs off its end stops as at an End.
        Flush(LiveIn(n));
        L(done);
        mov(eax, 1);
        Exit();
        // A stop, or a call out that failed (Run throws what it caught).
        L(_stopped);
        xor_(eax, eax);
        Exit();
        align(8);
        for (auto& [bits, label] : _pool64) {
            L(label);
            dq(bits);
        }
        for (auto& [bits, label] : _pool) {
            L(label);
            dd(bits);
        }
        return true;
    }

private:
    Address R(int r) const { return zword[r12 + r * 64]; }

    void Exit()
    {
        vzeroupper();
        add(rsp, 8);
        pop(r15);
        pop(r14);
        pop(r13);
        pop(r12);
        pop(rbp);
        pop(rbx);
        ret();
    }

    void Step(std::size_t i)
    {
        Flush(LiveIn(i));
        mov(rdi, rbx);
        lea(rsi, ptr[r14 + static_cast<int>(i * sizeof(Instr))]);
        mov(rdx, r13);
        mov(rax, reinterpret_cast<std::uint64_t>(&kernels::StepCall));
        call(rax);
        test(al, al);
        jz(_stopped, T_NEAR);
        _execHeld = false; // (and _held stays -1: nothing was stored from zmm0)
        Forget();
    }

    // Accum and Emit: the host is called only when some lane is live, with the live lanes as bits.
    void HostCall(std::size_t i, bool (*fn)(IHost*, Frame*, const Instr*, std::uint32_t) noexcept)
    {
        Label skip;
        Flush(LiveIn(i));
        if (!_execHeld)
            vmovups(zmm31, R(kExec));
        vptestmd(k1, zmm31, zmm31);
        kmovw(ecx, k1);
        test(ecx, ecx);
        jz(skip, T_NEAR);
        mov(rdi, r13);
        mov(rsi, rbx);
        lea(rdx, ptr[r14 + static_cast<int>(i * sizeof(Instr))]);
        mov(rax, reinterpret_cast<std::uint64_t>(fn));
        // The call passes straight on to the host. Compiled code takes the upper halves of
        // ymm0-ymm15 as clean on entry (it clears them only after using them itself), and the
        // host's, built for any x86-64, runs legacy SSE instructions, each of which waits on a state
        // change while they are dirty: before this, most of the host's time in Emit sat on its first
        // SSE instruction and a full pass took about a sixth longer. No vector register survives the
        // call anyway, and zmm16-zmm31 are not touched. (Step's kernels are AVX-512 code themselves,
        // which clears the state before it calls the host.)
        vzeroupper();
        call(rax);
        test(al, al);
        jz(_stopped, T_NEAR);
        L(skip);
        _execHeld = false; // the call clobbers every vector register, and the host may write any
        Forget();
    }

    // d = f(a) or f(a, b) on whole registers, through the interpreter's own lane code.
    void MathCall(const Instr& in, const void* fn, bool binary)
    {
        Flush(LiveIn(_at));
        lea(rdi, ptr[r12 + static_cast<int>(in.a) * 64]);
        if (binary) {
            lea(rsi, ptr[r12 + static_cast<int>(in.b) * 64]);
            lea(rdx, ptr[r12 + static_cast<int>(in.d) * 64]);
        } else {
            lea(rsi, ptr[r12 + static_cast<int>(in.d) * 64]);
        }
        mov(rax, reinterpret_cast<std::uint64_t>(fn));
        call(rax);
        _execHeld = false; // no vector register survives the call
        Forget();
    }

    void Broadcast(const Zmm& z, std::uint32_t bits)
    {
        mov(eax, bits);
        vpbroadcastd(z, eax);
    }

    // Every result is stored at once, so memory always holds the registers; zmm0 may also still
    // hold the register the previous instruction stored from it, and then a first load of that
    // register into zmm0 is left out. Translations load zmm0 before anything else writes it.
    void Load(const Zmm& z, int r)
    {
        if (z.getIdx() == 0) {
            const bool kept = _fresh && r == _pending;
            _fresh = false;
            if (kept)
                return;
        }
        const Source s = S(r);
        if (s.inReg)
            vmovaps(z, s.reg);
        else
            LoadFrom(z, r, s.mem);
    }
    // z = r from memory: a constant broadcast from the code's pool, any other from the frame.
    void LoadFrom(const Zmm& z, int r, const Address& mem)
    {
        if (const auto known = Known(r); known != _constants.end())
            vpbroadcastd(z, dword[rip + _pool[known->second]]);
        else
            vmovups(z, mem);
    }
    // A constant of the program that no instruction writes, or _constants.end().
    std::map<int, std::uint32_t>::const_iterator Known(int r) const
    {
        return r == kExec ? _constants.end() : _constants.find(r);
    }
    void Store(int r, const Zmm& z)
    {
        int s = Cached(r);
        // (The exec register is read from zmm31, below.)
        const bool soon = r != kExec && ReadSoon(r);
        // A temporary read again soon stays in its kept copy only, and goes to memory only if it
        // is still live where that copy is given up (see Flush and Take).
        const bool kept = soon && Temporary(r);
        if (!kept)
            vmovups(R(r), z);
        if (soon) {
            if (s < 0)
                s = Take(r);
            vmovaps(Zmm(kFirstCached + s), z);
            _dirty[static_cast<std::size_t>(s)] = kept;
        } else if (s >= 0) {
            _cached[static_cast<std::size_t>(s)] = -1;
            _dirty[static_cast<std::size_t>(s)] = false;
        }
        // A new exec register goes to zmm31 at once: masked moves soon after would otherwise
        // wait for it to come back from memory.
        if (r == kExec) {
            vmovaps(zmm31, z);
            _execHeld = true;
        }
        if (z.getIdx() == 0)
            _held = r;
        else if (r == _held)
            _held = -1;
    }

    // Register r as the first source of an instruction: zmm0 when it still holds r from the
    // previous instruction, r's kept copy, or else r loaded into `scratch`. The three-operand
    // forms then read it where it is, with no copy into zmm0 first.
    Zmm In(int r) { return In(r, zmm0); }
    Zmm In(int r, const Zmm& scratch)
    {
        const bool pending = _fresh && r == _pending && scratch.getIdx() == 0;
        _fresh = false;
        if (pending)
            return zmm0;
        const Source s = S(r);
        if (s.inReg)
            return s.reg;
        LoadFrom(scratch, r, s.mem);
        return scratch;
    }
    // Where an instruction computes its result for r: r's kept place when r is read again soon
    // (then Put keeps it there with no copy), else zmm0, stored as usual. Called once every
    // source is read: taking a place may give up the one used longest ago.
    Zmm Out(int r)
    {
        if (r == kExec || !ReadSoon(r))
            return zmm0;
        int s = Cached(r);
        if (s < 0)
            s = Take(r);
        _used[static_cast<std::size_t>(s)] = ++_clock;
        return Zmm(kFirstCached + s);
    }
    // Records the result for r that Out's place `z` holds.
    void Put(int r, const Zmm& z)
    {
        if (z.getIdx() == 0) {
            Store(r, z);
            return;
        }
        const bool kept = Temporary(r);
        if (!kept)
            vmovups(R(r), z);
        _dirty[static_cast<std::size_t>(z.getIdx() - kFirstCached)] = kept;
        if (r == _held)
            _held = -1;
    }

    // Registers read again shortly are also kept in zmm16-zmm30 while the straight-line code
    // runs. Memory is the master copy of every named register (each result is stored at once);
    // a temporary's kept copy may be its only copy (dirty), stored when the copy is given up while
    // the value is live: before a call out, a jump (what is live where it leads), a jump target
    // and an eviction. Kept copies are forgotten after every call out and where control may
    // arrive from code not yet translated (entry points, loop heads); a target reached only from
    // before it keeps what every way in keeps in the same place (see Join).
    static constexpr int kFirstCached = 16, kCachedCount = 15, kLookAhead = 24;
    struct Source
    {
        Address mem;
        Zmm reg;
        bool inReg;
        operator const Operand&() const { return inReg ? static_cast<const Operand&>(reg) : static_cast<const Operand&>(mem); }
    };
    // Register r as an operand: its kept copy, or memory, first kept when it will be read again;
    // the exec register from zmm31 while that holds it.
    // A constant is read from the code's pool as a broadcast operand, never kept: sixteen of them
    // share a cache line there, where the frame gives each a line of its own.
    Source S(int r)
    {
        if (r == kExec && _execHeld)
            return Source{R(r), zmm31, true};
        if (const auto known = Known(r); known != _constants.end())
            return Source{Dwords(known->second), Zmm(0), false};
        int s = Cached(r);
        if (s < 0 && ReadSoon(r)) {
            s = Take(r);
            vmovups(Zmm(kFirstCached + s), R(r));
        }
        if (s < 0)
            return Source{R(r), Zmm(0), false};
        _used[static_cast<std::size_t>(s)] = ++_clock;
        return Source{R(r), Zmm(kFirstCached + s), true};
    }
    int Cached(int r) const
    {
        for (int s = 0; s < kCachedCount; ++s)
            if (_cached[static_cast<std::size_t>(s)] == r)
                return s;
        return -1;
    }
    // A free place, or else the one whose register is read again last (from this instruction
    // on, within its straight run and the look-ahead; never when written first or not read in
    // it), then one that need not be stored, then the one used longest ago.
    int Take(int r)
    {
        int best = -1;
        for (int s = 0; s < kCachedCount && best < 0; ++s)
            if (_cached[static_cast<std::size_t>(s)] < 0)
                best = s;
        if (best < 0) {
            constexpr int kNever = 0x7FFFFFFF;
            std::array<int, kCachedCount> next;
            next.fill(kNever);
            int open = kCachedCount;
            const int end = std::min(_runEnd[_at], static_cast<int>(_at) + 1 + kLookAhead);
            for (int j = static_cast<int>(_at); j < end && open > 0; ++j) {
                const ir::Access x = ir::AccessOf((*_code)[static_cast<std::size_t>(j)]);
                for (int s = 0; s < kCachedCount; ++s) {
                    const int held = _cached[static_cast<std::size_t>(s)];
                    if (next[static_cast<std::size_t>(s)] != kNever || held < 0)
                        continue;
                    bool reads = (x.readsExec && held == kExec) || ((*_code)[static_cast<std::size_t>(j)].op == Opcode::MovMasked && held == (*_code)[static_cast<std::size_t>(j)].d);
                    for (int k = 0; k < x.readCount && !reads; ++k)
                        reads = x.reads[k].Holds(held);
                    if (reads) {
                        next[static_cast<std::size_t>(s)] = j;
                        --open;
                    } else if (j > static_cast<int>(_at) && !x.partial && x.writes.Holds(held)) {
                        next[static_cast<std::size_t>(s)] = kNever - 1; // overwritten first: as never read
                        --open;
                    }
                }
            }
            const auto rank = [&](int s) {
                const int n = next[static_cast<std::size_t>(s)];
                return std::tuple(n >= kNever - 1 ? kNever : n, !_dirty[static_cast<std::size_t>(s)], ~_used[static_cast<std::size_t>(s)]);
            };
            best = 0;
            for (int s = 1; s < kCachedCount; ++s)
                if (rank(s) > rank(best))
                    best = s;
        }
        const int old = _cached[static_cast<std::size_t>(best)];
        if (old >= 0 && _dirty[static_cast<std::size_t>(best)] &&
            (Live(LiveIn(_at), old) || Live(LiveOut(_at), old)))
            vmovups(R(old), Zmm(kFirstCached + best));
        _cached[static_cast<std::size_t>(best)] = r;
        _used[static_cast<std::size_t>(best)] = ++_clock;
        _dirty[static_cast<std::size_t>(best)] = false;
        return best;
    }
    void Forget()
    {
        _cached.fill(-1);
        _dirty.fill(false);
    }

    // What the kept places hold on one way into a joinable target, and what they hold on every
    // way seen so far (places that differ hold nothing). Every way in has stored what only its
    // kept copies held, so all of them are clean there.
    struct Kept
    {
        bool seen = false;
        bool execHeld = false;
        std::array<int, kCachedCount> cached{};
    };
    void Arrive(std::size_t at)
    {
        if (!_joinable[at])
            return;
        Kept& k = _arriving[at];
        if (!k.seen) {
            k.seen = true;
            k.execHeld = _execHeld;
            k.cached = _cached;
            return;
        }
        k.execHeld = k.execHeld && _execHeld;
        for (int s = 0; s < kCachedCount; ++s)
            if (k.cached[static_cast<std::size_t>(s)] != _cached[static_cast<std::size_t>(s)])
                k.cached[static_cast<std::size_t>(s)] = -1;
    }
    // At a joinable target: what every way in keeps in the same place stays kept.
    void Join(std::size_t at)
    {
        const Kept& k = _arriving[at];
        if (!k.seen) { // reached by no way at all
            _execHeld = false;
            Forget();
            return;
        }
        _execHeld = k.execHeld;
        _cached = k.cached;
        _dirty.fill(false);
    }
    // Stores the kept copies that only they hold of registers live in `live`; the others stay
    // as they are.
    void StoreLive(const std::uint64_t* live)
    {
        for (int s = 0; s < kCachedCount; ++s) {
            const int r = _cached[static_cast<std::size_t>(s)];
            if (r >= 0 && _dirty[static_cast<std::size_t>(s)] && Live(live, r)) {
                vmovups(R(r), Zmm(kFirstCached + s));
                _dirty[static_cast<std::size_t>(s)] = false;
            }
        }
    }
    // Stores the kept copies that only they hold of registers live in `live`; those of dead
    // registers are dropped (no longer counted unstored).
    void Flush(const std::uint64_t* live)
    {
        StoreLive(live);
        _dirty.fill(false);
    }
    // The registers an instruction may name: a..a+3, b..b+3, c..c+1, d..d+2 (more than any one
    // reads or writes, which only costs a kept copy now and then).
    static constexpr int kNamed = 13;
    static std::array<int, kNamed> Named(const Instr& in)
    {
        return {in.a, in.a + 1, in.a + 2, in.a + 3, in.b, in.b + 1, in.b + 2, in.b + 3, in.c, in.c + 1, in.d, in.d + 1, in.d + 2};
    }
    // For each instruction, which of its named registers an instruction after it reads, in the
    // same straight run with no call out between and within the look-ahead, before anything
    // writes it: one backward pass, each register's next read carried along.
    void PlanKeeping(const std::vector<Instr>& code, const std::vector<char>& target)
    {
        const std::size_t n = code.size();
        int top = 0;
        for (const Instr& in : code)
            top = std::max({top, static_cast<int>(in.a), static_cast<int>(in.b), static_cast<int>(in.c), static_cast<int>(in.d)});
        constexpr int kNever = 0x7FFFFFFF;
        std::vector<int> nextRead(static_cast<std::size_t>(top) + 4, kNever);
        _soon.assign(n, 0);
        _runEnd.assign(n, static_cast<int>(n));
        int runEnd = static_cast<int>(n);
        for (std::size_t i = n; i-- > 0;) {
            const Instr& in = code[i];
            // A JmpNone and a joinable target end no run: what is kept goes on past them (on
            // every way that keeps it).
            if (i + 1 < n && ((target[i + 1] && !_joinable[i + 1]) || (CallsOut(code[i + 1].op) && code[i + 1].op != Opcode::JmpNone)))
                runEnd = static_cast<int>(i + 1);
            _runEnd[i] = runEnd;
            const int limit = std::min(runEnd, static_cast<int>(i) + 1 + kLookAhead);
            const std::array<int, kNamed> named = Named(in);
            std::uint16_t soon = 0;
            for (int k = 0; k < kNamed; ++k)
                if (nextRead[static_cast<std::size_t>(named[static_cast<std::size_t>(k)])] < limit)
                    soon = static_cast<std::uint16_t>(soon | (1u << k));
            _soon[i] = soon;
            // Reads win over writes within one instruction, as the forward view sees it.
            const int written = in.op == Opcode::Norm3 || in.op == Opcode::Cross3 ? 3 : 1;
            for (int k = 0; k < written; ++k)
                nextRead[static_cast<std::size_t>(in.d + k)] = kNever;
            for (int k = 0; k < 10; ++k)
                nextRead[static_cast<std::size_t>(named[static_cast<std::size_t>(k)])] = static_cast<int>(i);
            if (in.op == Opcode::MovMasked)
                nextRead[in.d] = static_cast<int>(i);
        }
    }
    bool ReadSoon(int r) const
    {
        const std::array<int, kNamed> named = Named((*_code)[_at]);
        for (int k = 0; k < kNamed; ++k)
            if (named[static_cast<std::size_t>(k)] == r)
                return (_soon[_at] >> k) & 1u;
        return false;
    }
    static bool CallsOut(Opcode op)
    {
        const auto at = [](Opcode o) { return static_cast<int>(o); };
        if (op == Opcode::FExp || op == Opcode::FAcos || op == Opcode::FCos || op == Opcode::FSin)
            return false; // computed in place (cos and sin call out only for far lanes, and restore)
        return op == Opcode::FMod || (at(op) >= at(Opcode::FSin) && at(op) <= at(Opcode::FLog2)) ||
               (at(op) >= at(Opcode::Jmp) && at(op) <= at(Opcode::ULoadIdx) && op != Opcode::ULoad) ||
               at(op) >= at(Opcode::Tex);
    }

    bool Temporary(int r) const { return r >= _firstTemp && r < _firstConstant; }
    bool Live(const std::uint64_t* live, int r) const
    {
        if (!Temporary(r))
            return true;
        const int t = r - _firstTemp;
        return (live[t / 64] >> (t % 64)) & 1u;
    }
    const std::uint64_t* LiveIn(std::size_t i) const { return _liveIn.data() + i * _words; }
    const std::uint64_t* LiveOut(std::size_t i) const { return _liveOut.data() + i * _words; }

    // Which temporaries each instruction may find live on entry and on leaving, by the registers
    // instructions read and write (ir::AccessOf): a backward pass repeated until nothing changes.
    // An End, a stop and a failed call out leave the frame to a later run from any entry point,
    // so what any entry reads before writing counts as live wherever the code may leave.
    // Entries 0 .. n: instruction n stands for running off the end.
    void PlanLiveness(const Program& program, const std::vector<int>& entries)
    {
        const std::vector<Instr>& code = program.code;
        const std::size_t n = code.size();
        _firstTemp = program.firstTemp;
        _firstConstant = program.firstConstant;
        if (_firstTemp < 0 || _firstConstant < _firstTemp)
            _firstTemp = _firstConstant = 0; // no temporaries known: every register is stored at once
        const int temps = _firstConstant - _firstTemp;
        _words = static_cast<std::size_t>((temps + 63) / 64);
        _liveIn.assign((n + 1) * _words, 0);
        _liveOut.assign((n + 1) * _words, 0);
        if (_words == 0)
            return;
        std::vector<std::uint64_t> use(n * _words, 0), def(n * _words, 0), exitLive(_words, 0);
        const auto mark = [&](std::uint64_t* set, const ir::Span& span) {
            for (int k = 0; k < span.count; ++k) {
                const int r = span.first + k * span.stride;
                if (Temporary(r))
                    set[(r - _firstTemp) / 64] |= std::uint64_t{1} << ((r - _firstTemp) % 64);
            }
        };
        for (std::size_t i = 0; i < n; ++i) {
            const ir::Access x = ir::AccessOf(code[i]);
            for (int k = 0; k < x.readCount; ++k)
                mark(&use[i * _words], x.reads[k]);
            if (!x.partial)
                mark(&def[i * _words], x.writes);
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t i = n + 1; i-- > 0;) {
                std::uint64_t* out = &_liveOut[i * _words];
                std::uint64_t* in = &_liveIn[i * _words];
                const auto join = [&](std::size_t j) {
                    for (std::size_t w = 0; w < _words; ++w)
                        out[w] |= _liveIn[j * _words + w];
                };
                for (std::size_t w = 0; w < _words; ++w)
                    out[w] = exitLive[w];
                if (i < n) {
                    const Instr& ins = code[i];
                    if (ins.op == Opcode::Jmp || ins.op == Opcode::JmpNone || ins.op == Opcode::Loop)
                        join(static_cast<std::size_t>(ins.imm));
                    if (ins.op != Opcode::End && ins.op != Opcode::Jmp && ins.op != Opcode::Loop)
                        join(i + 1);
                }
                for (std::size_t w = 0; w < _words; ++w) {
                    const std::uint64_t v = i < n ? use[i * _words + w] | (out[w] & ~def[i * _words + w]) : out[w];
                    if (v != in[w]) {
                        in[w] = v;
                        changed = true;
                    }
                }
            }
            for (const int entry : entries)
                for (std::size_t w = 0; w < _words; ++w) {
                    const std::uint64_t v = exitLive[w] | _liveIn[static_cast<std::size_t>(entry) * _words + w];
                    if (v != exitLive[w]) {
                        exitLive[w] = v;
                        changed = true;
                    }
                }
        }
    }

    int _firstTemp = 0, _firstConstant = 0; // the temporaries, none when equal
    std::size_t _words = 0; // per instruction in _liveIn and _liveOut
    std::vector<std::uint64_t> _liveIn, _liveOut;
    std::array<bool, kCachedCount> _dirty{};

    const std::vector<Instr>* _code = nullptr;
    std::vector<std::uint16_t> _soon; // by instruction, bit k: Named(in)[k] is read soon
    std::vector<int> _runEnd; // by instruction, where its straight run ends
    std::vector<char> _joinable; // by instruction: a target that keeps what every way in keeps
    std::vector<Kept> _arriving; // by joinable target: what the ways in seen so far keep
    std::size_t _at = 0; // the instruction being translated
    std::array<int, kCachedCount> _cached{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    std::array<std::uint64_t, kCachedCount> _used{};
    std::uint64_t _clock = 0;

    int _held = -1;    // the register zmm0 holds after the instruction, -1 when none
    int _pending = -1; // what it held when the instruction began
    bool _fresh = false; // nothing has written zmm0 yet in this instruction
    bool _execHeld = false; // zmm31 holds the exec register
    Label _stopped; // the exit for a stop and for a call out that failed
    std::map<std::uint32_t, Label> _pool; // float constants by their bits, after the code
    std::map<std::uint64_t, Label> _pool64; // and the 64-bit ones
    std::map<int, std::uint32_t> _constants; // the program's constants that no instruction writes

    // d = op(a, b) with b from memory.
    template <class Op>
    void Binary(const Instr& in, Op op)
    {
        const Zmm a = In(in.a);
        const Source b = S(in.b);
        const Zmm d = Out(in.d);
        op(d, a, b);
        Put(in.d, d);
    }
    // d = op(a) with a read from where it is, memory included.
    template <class Op>
    void OfOperand(const Instr& in, Op op)
    {
        const Source a = S(in.a);
        const Zmm d = Out(in.d);
        op(d, a);
        Put(in.d, d);
    }
    // d = op(a, x) with x a constant operand or an immediate that `op` supplies.
    template <class Op>
    void Unary(const Instr& in, Op op)
    {
        const Zmm a = In(in.a);
        const Zmm d = Out(in.d);
        op(d, a);
        Put(in.d, d);
    }

    // The instruction with its two sources in the other order.
    static Instr Swapped(const Instr& in)
    {
        Instr s = in;
        std::swap(s.a, s.b);
        return s;
    }

    // A compare into k1, then all-ones / zero lanes.
    void MaskResult(int r)
    {
        const Zmm d = Out(r);
        vpmovm2d(d, k1);
        Put(r, d);
    }

    void FloatCompare(const Instr& in, int predicate)
    {
        const Zmm a = In(in.a);
        vcmpps(k1, a, S(in.b), static_cast<std::uint8_t>(predicate));
        MaskResult(in.d);
    }

    void IntCompare(const Instr& in, int predicate)
    {
        const Zmm a = In(in.a);
        vpcmpd(k1, a, S(in.b), static_cast<std::uint8_t>(predicate));
        MaskResult(in.d);
    }

    void AndConstant(const Instr& in, std::uint32_t bits)
    {
        Unary(in, [&](const Zmm& d, const Zmm& a) { vpandd(d, a, Dwords(bits)); });
    }

    // A float constant in the code, as an operand broadcast to every lane.
    Address Constant(float f)
    {
        return ptr_b[rip + _pool[std::bit_cast<std::uint32_t>(f)]];
    }
    // A 32-bit constant in the code, as an operand broadcast to every lane: one load in place
    // of a move and a broadcast from a general register.
    Address Dwords(std::uint32_t bits) { return ptr_b[rip + _pool[bits]]; }
    // The same constant as one float, for vbroadcastss.
    Address Scalar(float f) { return dword[rip + _pool[std::bit_cast<std::uint32_t>(f)]]; }
    // 64-bit constants likewise, for double lanes.
    Address Double(double f) { return ptr_b[rip + _pool64[std::bit_cast<std::uint64_t>(f)]]; }
    Address Qwords(std::uint64_t bits) { return ptr_b[rip + _pool64[bits]]; }
    Address DoubleScalar(double f) { return qword[rip + _pool64[std::bit_cast<std::uint64_t>(f)]]; }

    // p = c[0], then p = p * x + c[i] for the rest, each step rounded alone as the interpreter's
    // polynomials are.
    template <std::size_t N>
    void Horner(const Zmm& p, const Zmm& x, const float (&c)[N])
    {
        vbroadcastss(p, Scalar(c[0]));
        for (std::size_t i = 1; i < N; ++i) {
            vmulps(p, p, x);
            vaddps(p, p, Constant(c[i]));
        }
    }

    // Horner's rule as above, in double lanes.
    template <std::size_t N>
    void HornerDouble(const Zmm& p, const Zmm& x, const double (&c)[N])
    {
        vbroadcastsd(p, DoubleScalar(c[0]));
        for (std::size_t i = 1; i < N; ++i) {
            vmulpd(p, p, x);
            vaddpd(p, p, Double(c[i]));
        }
    }

    // e^a, operation for operation as the interpreter's WideExp (every step rounds alone, so
    // both give the same bits).
    void Exp(const Instr& in)
    {
        using C = kernels::ExpConstants;
        constexpr int kEqOq = 0x00;
        Load(zmm0, in.a);
        // x > high ? high : x is min(high, x), and x < low ? low : x is max(low, x): both give
        // their second operand, x, on NaN.
        vbroadcastss(zmm1, Scalar(C::kHigh));
        vminps(zmm0, zmm1, zmm0);
        vbroadcastss(zmm1, Scalar(C::kLow));
        vmaxps(zmm0, zmm1, zmm0);
        vmulps(zmm2, zmm0, Constant(C::kLog2E)); // n
        vaddps(zmm2, zmm2, Constant(C::kShift));
        vsubps(zmm2, zmm2, Constant(C::kShift));
        vcmpps(k1, zmm2, zmm2, kEqOq);
        vmovaps(zmm2 | k1 | T_z, zmm2);
        vmulps(zmm3, zmm2, Constant(C::kLn2High)); // r
        vsubps(zmm3, zmm0, zmm3);
        vmulps(zmm4, zmm2, Constant(C::kLn2Low));
        vsubps(zmm3, zmm3, zmm4);
        Horner(zmm4, zmm3, C::kPoly); // p
        vmulps(zmm5, zmm3, zmm3);
        vmulps(zmm4, zmm4, zmm5);
        vaddps(zmm4, zmm4, zmm3);
        vaddps(zmm4, zmm4, Constant(1.0f));
        vcvttps2dq(zmm2, zmm2); // n as an int, then 2^n as two powers of two
        vpsrad(zmm5, zmm2, 1);
        vpsubd(zmm6, zmm2, zmm5);
        vpaddd(zmm5, zmm5, Dwords(127u));
        vpaddd(zmm6, zmm6, Dwords(127u));
        vpslld(zmm5, zmm5, 23);
        vpslld(zmm6, zmm6, 23);
        vmulps(zmm0, zmm4, zmm5);
        vmulps(zmm0, zmm0, zmm6);
        Store(in.d, zmm0);
    }

    // acos(a), operation for operation as the interpreter's WideAcos.
    void Acos(const Instr& in)
    {
        using C = kernels::AcosConstants;
        constexpr int kLtOs = 0x01, kGtOs = 0x0E;
        Load(zmm0, in.a); // x
        vcmpps(k1, zmm0, Constant(0.5f), kGtOs); // far
        vcmpps(k2, zmm0, Constant(-0.5f), kLtOs);
        korw(k1, k1, k2);
        vxorps(zmm1, zmm1, zmm1);
        vcmpps(k3, zmm0, zmm1, kLtOs); // negative
        // The interpreter's (x < 0 ? -x : x) differs from |x| only on NaN and -0, which are
        // never far, and only far lanes read it.
        vpandd(zmm2, zmm0, Dwords(0x7FFFFFFFu));
        vbroadcastss(zmm1, Scalar(1.0f));
        vsubps(zmm2, zmm1, zmm2);
        vmulps(zmm2, zmm2, Constant(0.5f)); // z far
        vsqrtps(zmm3, zmm2);                // s far
        vmulps(zmm4, zmm0, zmm0);           // z
        vmovaps(zmm4 | k1, zmm2);
        vmovaps(zmm5, zmm0); // s
        vmovaps(zmm5 | k1, zmm3);
        Horner(zmm6, zmm4, C::kPoly); // p
        vmulps(zmm7, zmm5, zmm4); // asin s
        vmulps(zmm7, zmm7, zmm6);
        vaddps(zmm7, zmm7, zmm5);
        vbroadcastss(zmm1, Scalar(C::kHalfPi));
        vsubps(zmm1, zmm1, zmm7); // near
        vaddps(zmm2, zmm7, zmm7); // far, positive
        vbroadcastss(zmm3, Scalar(C::kPi));
        vsubps(zmm3, zmm3, zmm2);
        vmovaps(zmm2 | k3, zmm3);
        vmovaps(zmm1 | k1, zmm2);
        Store(in.d, zmm1);
    }

    // cos(a), operation for operation as the interpreter's WideCos when every lane is within its
    // reach; otherwise the interpreter's code for the whole register, after which the kept
    // registers are read back from memory (the master copy), so both ways leave the same state.
    void Cos(const Instr& in)
    {
        using C = kernels::CosConstants;
        constexpr int kLeOs = 0x02;
        constexpr int kIGt = 6, kILt = 1;
        Label far, joined;
        Load(zmm0, in.a);
        vpandd(zmm1, zmm0, Dwords(0x7FFFFFFFu)); // x = |a|
        vcmpps(k1, zmm1, Constant(C::kReach), kLeOs); // false on NaN too
        kortestw(k1, k1);
        jnc(far, T_NEAR);
        vmulps(zmm2, zmm1, Constant(C::kFourOverPi));
        vcvttps2dq(zmm2, zmm2); // j
        vpandd(zmm3, zmm2, Dwords(1u));
        vpaddd(zmm2, zmm2, zmm3);
        vcvtdq2ps(zmm3, zmm2); // y
        vpandd(zmm2, zmm2, Dwords(7u));
        vpcmpd(k2, zmm2, Dwords(1u), kIGt); // negative: 1 < j < 6
        vpcmpd(k2 | k2, zmm2, Dwords(6u), kILt);
        vptestmd(k3, zmm2, Dwords(2u)); // the sine's octants
        for (int k = 0; k < 3; ++k) { // z
            vmulps(zmm4, zmm3, Constant(C::kQuarterPi[k]));
            vsubps(zmm1, zmm1, zmm4);
        }
        vmulps(zmm4, zmm1, zmm1); // zz
        Horner(zmm5, zmm4, C::kSine);
        vmulps(zmm5, zmm5, zmm4);
        vmulps(zmm5, zmm5, zmm1);
        vaddps(zmm5, zmm5, zmm1); // sine
        Horner(zmm6, zmm4, C::kCosine);
        vmulps(zmm6, zmm6, zmm4);
        vmulps(zmm6, zmm6, zmm4);
        vmulps(zmm2, zmm4, Constant(0.5f));
        vsubps(zmm6, zmm6, zmm2);
        vaddps(zmm6, zmm6, Constant(1.0f)); // cosine
        vmovaps(zmm6 | k3, zmm5);
        vpxord(zmm6 | k2, zmm6, Dwords(0x80000000u));
        vmovaps(zmm0, zmm6);
        jmp(joined, T_NEAR);
        L(far);
        WholeRegisterCall(in, reinterpret_cast<const void*>(&kernels::CosAvx512));
        L(joined);
        Store(in.d, zmm0);
    }

    // The interpreter's code for d = f(a) on the whole register, into zmm0, on a way that joins
    // one which keeps registers: the call reads memory and leaves no kept copy, so what only a
    // kept copy holds goes to memory first, and all of them are read back after it. They stay
    // marked unstored: the other way joins without having stored them.
    void WholeRegisterCall(const Instr& in, const void* fn)
    {
        for (int s = 0; s < kCachedCount; ++s)
            if (_cached[static_cast<std::size_t>(s)] >= 0 && _dirty[static_cast<std::size_t>(s)])
                vmovups(R(_cached[static_cast<std::size_t>(s)]), Zmm(kFirstCached + s));
        lea(rdi, ptr[r12 + static_cast<int>(in.a) * 64]);
        lea(rsi, ptr[r12 + static_cast<int>(in.d) * 64]);
        mov(rax, reinterpret_cast<std::uint64_t>(fn));
        call(rax);
        vmovups(zmm0, R(in.d));
        for (int s = 0; s < kCachedCount; ++s)
            if (_cached[static_cast<std::size_t>(s)] >= 0)
                vmovups(Zmm(kFirstCached + s), R(_cached[static_cast<std::size_t>(s)]));
        if (_execHeld)
            vmovups(zmm31, R(kExec));
    }

    // sin(a), operation for operation as the interpreter's WideSin: each half of the lanes in
    // doubles, reduced to an octant and both polynomials, when every lane is within reach;
    // otherwise the interpreter's code for the whole register, as for cos.
    void Sin(const Instr& in)
    {
        using C = kernels::TrigConstants;
        constexpr int kLeOs = 0x02, kLtOs = 0x01;
        Label far, joined;
        Load(zmm0, in.a);
        vpandd(zmm1, zmm0, Dwords(0x7FFFFFFFu)); // |a|
        vcmpps(k1, zmm1, Constant(C::kReach), kLeOs); // false on NaN too
        kortestw(k1, k1);
        jnc(far, T_NEAR);
        for (int h = 0; h < 2; ++h) {
            if (h == 0)
                vcvtps2pd(zmm2, Ymm(1));
            else {
                vextractf32x8(Ymm(2), zmm1, 1);
                vcvtps2pd(zmm2, Ymm(2));
            }
            vmulpd(zmm3, zmm2, Double(C::kFourOverPi));
            vcvttpd2qq(zmm3, zmm3); // j
            vpandq(zmm4, zmm3, Qwords(1u));
            vpaddq(zmm3, zmm3, zmm4); // even
            vcvtqq2pd(zmm4, zmm3);    // y
            vmovapd(zmm5, zmm2);      // z
            for (int k = 0; k < 3; ++k) {
                vmulpd(zmm6, zmm4, Double(C::kQuarterPi[k]));
                vsubpd(zmm5, zmm5, zmm6);
            }
            vmulpd(zmm6, zmm5, zmm5); // zz
            HornerDouble(zmm7, zmm6, C::kSine);
            vmulpd(zmm7, zmm7, zmm6);
            vmulpd(zmm7, zmm7, zmm5);
            vaddpd(zmm7, zmm7, zmm5); // sine
            HornerDouble(zmm8, zmm6, C::kCosine);
            vmulpd(zmm8, zmm8, zmm6);
            vbroadcastsd(zmm9, DoubleScalar(1.0));
            vsubpd(zmm8, zmm9, zmm8); // cosine
            // j is never negative: octants 2 and 6 take the cosine, 4 to 7 are negative.
            vptestmq(k2, zmm3, Qwords(2u));
            vmovapd(zmm7 | k2, zmm8);
            vptestmq(k3, zmm3, Qwords(4u));
            vpxorq(zmm7 | k3, zmm7, Qwords(0x8000000000000000ull));
            if (h == 0)
                vcvtpd2ps(Ymm(10), zmm7);
            else {
                vcvtpd2ps(Ymm(7), zmm7);
                vinsertf32x8(zmm10, zmm10, Ymm(7), 1);
            }
        }
        vxorps(zmm1, zmm1, zmm1);
        vcmpps(k1, zmm0, zmm1, kLtOs); // a < 0
        vpxord(zmm10 | k1, zmm10, Dwords(0x80000000u));
        vmovaps(zmm0, zmm10);
        jmp(joined, T_NEAR);
        L(far);
        WholeRegisterCall(in, reinterpret_cast<const void*>(&kernels::SinAvx512));
        L(joined);
        Store(in.d, zmm0);
    }

    // Sum of products a_k * b_k over `n` registers, left to right as the interpreter adds them.
    void Dot(const Instr& in, int n)
    {
        const Zmm a = In(in.a);
        vmulps(zmm0, a, S(in.b));
        for (int k = 1; k < n; ++k) {
            const Zmm ak = In(in.a + k, zmm1);
            vmulps(zmm1, ak, S(in.b + k));
            if (k + 1 < n) {
                vaddps(zmm0, zmm0, zmm1);
            } else {
                const Zmm d = Out(in.d);
                vaddps(d, zmm0, zmm1);
                Put(in.d, d);
            }
        }
    }

    // k = lanes of the index in zmm2 with lo <= b <= floor(r8 / stride), the bound capped at
    // 2^31 - 1, for r8 >= 0; a stride the processor does not scale goes to `tooFar` when r8
    // itself passes 2^31 - 1 (b * stride could then overflow in a lane inside).
    void LanesWithin(const Opmask& k, std::int64_t stride, std::int64_t lo, Label& tooFar)
    {
        mov(r9d, 0x7FFFFFFF);
        if (stride == 1 || stride == 2 || stride == 4 || stride == 8) {
            mov(rax, r8);
            if (stride > 1)
                shr(rax, stride == 2 ? 1 : stride == 4 ? 2 : 3);
            cmp(rax, r9);
            cmova(rax, r9);
        } else {
            cmp(r8, r9);
            ja(tooFar, T_NEAR);
            mov(rax, r8);
            xor_(edx, edx);
            mov(r8, stride);
            div(r8);
        }
        vpbroadcastd(zmm3, eax);
        Broadcast(zmm4, static_cast<std::uint32_t>(lo));
        vpcmpd(k, zmm2, zmm4, 5);     // b >= lo
        vpcmpd(k | k, zmm2, zmm3, 2); // b <= hi
    }

    // BLoad: the four bytes at byte b * imm2 + imm of block a in every lane where they lie
    // inside the block, 0 elsewhere (and everywhere, for a block without data).
    void BlockLoad(const Instr& in)
    {
        Load(zmm2, in.b);
        BlockWords(in, zmm0);
        Store(in.d, zmm0);
    }

    // BLoad's words into `out` with the index already in zmm2, which stays as it is, as do
    // every other register below zmm16 but out and zmm3-zmm14.
    void BlockWords(const Instr& in, const Zmm& out)
    {
        static_assert(sizeof(BlockView) == 16 && offsetof(BlockView, size) == 8);
        Label empty, wide;
        vpxord(out, out, out);
        mov(rax, qword[rbx + Offsets().blocks]);
        mov(rcx, qword[rax + static_cast<int>(in.a) * 16]);
        mov(rdx, qword[rax + static_cast<int>(in.a) * 16 + 8]);
        test(rcx, rcx);
        jz(empty, T_NEAR);
        cmp(rdx, 4);
        jb(empty, T_NEAR);
        sub(rdx, 4); // the last offset with four bytes after it
        // For a positive stride the lanes inside are those with lo <= b <= hi, lo from the
        // offset alone, hi = floor((size - 4 - imm) / imm2) once per run; all sixteen are then
        // gathered at once with 32-bit indices: b itself scaled by the processor for a stride
        // of 1, 2, 4 or 8, else b * imm2 (which cannot overflow in a lane inside when
        // size - 4 - imm fits in 31 bits). Anything else takes the exact 64-bit path.
        const std::int64_t stride = in.imm2, offset = in.imm;
        const std::int64_t lo = stride <= 0 ? 0 : offset <= 0 ? (-offset) / stride + ((-offset) % stride != 0 ? 1 : 0) : -(offset / stride);
        const bool scaled = stride == 1 || stride == 2 || stride == 4 || stride == 8;
        if (stride > 0 && lo <= 0x7FFFFFFF && (scaled || offset > -0x7FFFFFFF)) {
            mov(r8, rdx);
            mov(rax, offset);
            sub(r8, rax); // t = size - 4 - imm
            js(wide, T_NEAR);
            LanesWithin(k1, stride, lo, wide);
            if (!scaled) {
                Broadcast(zmm4, static_cast<std::uint32_t>(stride));
                vpmulld(zmm12, zmm2, zmm4);
            }
            const Zmm& index = scaled ? zmm2 : zmm12;
            vpgatherdd(out | k1, ptr[rcx + index * static_cast<int>(scaled ? stride : 1) + static_cast<std::int32_t>(offset)]);
            jmp(empty, T_NEAR);
            L(wide);
            mov(rax, qword[rbx + Offsets().blocks]);
            mov(rdx, qword[rax + static_cast<int>(in.a) * 16 + 8]);
            sub(rdx, 4);
        }
        // Byte offsets in 64 bits, eight lanes at a time.
        vpbroadcastq(zmm8, rdx);
        mov(rax, offset);
        vpbroadcastq(zmm9, rax);
        mov(rax, stride);
        vpbroadcastq(zmm10, rax);
        vpxord(zmm11, zmm11, zmm11);
        vextracti64x4(Ymm(4), zmm2, 1);
        vpmovsxdq(zmm14, Ymm(2));
        vpmovsxdq(zmm4, Ymm(4));
        for (const Zmm& at : {zmm14, zmm4}) {
            vpmuldq(at, at, zmm10);
            vpaddq(at, at, zmm9);
        }
        vpcmpq(k1, zmm14, zmm11, 5);     // at >= 0
        vpcmpq(k1 | k1, zmm14, zmm8, 2); // at <= size - 4
        vpcmpq(k2, zmm4, zmm11, 5);
        vpcmpq(k2 | k2, zmm4, zmm8, 2);
        vpxord(zmm3, zmm3, zmm3);
        vpxord(zmm5, zmm5, zmm5);
        vpgatherqd(Ymm(3) | k1, ptr[rcx + zmm14]);
        vpgatherqd(Ymm(5) | k2, ptr[rcx + zmm4]);
        vinserti64x4(out, zmm3, Ymm(5), 1);
        L(empty);
    }

    // Whether `first` and `second`, one after the other, read the two words of one eight-byte
    // element: the same block and index register, the second's offset four past the first's,
    // the index not overwritten by the first, two results, and a stride the 32-bit path takes.
    static bool WordPair(const Instr& first, const Instr& second)
    {
        const std::int64_t stride = first.imm2, offset = first.imm;
        return first.op == Opcode::BLoad && second.op == Opcode::BLoad && first.a == second.a && first.b == second.b &&
               first.imm2 == second.imm2 && offset >= 0 && offset <= 0x7FFFFFF0 && second.imm == first.imm + 4 &&
               first.d != first.b && first.d != second.d && stride > 0 && stride <= 0x7FFFFFFF;
    }

    // Two BLoads of a WordPair: in every lane where both words lie inside the block, both at
    // once with eight-byte gathers (half the lanes' worth of loads of two four-byte gathers).
    // A lane with only one of its words inside, or anything BlockWords would take its other
    // ways for, sends the pair to BlockWords twice, so both give the same bits.
    void BlockLoadPair(const Instr& first, const Instr& second)
    {
        const std::int64_t stride = first.imm2, offset = first.imm;
        const bool scaled = stride == 1 || stride == 2 || stride == 4 || stride == 8;
        Label apart, joined;
        Load(zmm2, first.b);
        mov(rax, qword[rbx + Offsets().blocks]);
        mov(rcx, qword[rax + static_cast<int>(first.a) * 16]);
        mov(r10, qword[rax + static_cast<int>(first.a) * 16 + 8]);
        test(rcx, rcx);
        jz(apart, T_NEAR);
        sub(r10, 8); // the last offset with eight bytes after it
        jb(apart, T_NEAR);
        // Lanes with both words inside: 0 <= b * stride + offset <= size - 8, so lo <= b <= hi
        // with lo = -floor(offset / stride) (offset >= 0) and hi = floor((size - 8 - offset) / stride).
        mov(r8, r10);
        mov(rax, offset);
        sub(r8, rax);
        js(apart, T_NEAR);
        LanesWithin(k3, stride, -(offset / stride), apart);
        // Lanes with either word inside: 0 <= b * stride + offset + 4 and b * stride + offset
        // <= size - 4, so lo' <= b <= hi' with lo' = -floor((offset + 4) / stride) and
        // hi' = floor((size - 4 - offset) / stride), which must be the same lanes.
        lea(r8, ptr[r10 + 4]);
        mov(rax, offset);
        sub(r8, rax);
        LanesWithin(k4, stride, -((offset + 4) / stride), apart);
        kxorw(k4, k4, k3);
        kortestw(k4, k4);
        jnz(apart, T_NEAR);
        if (!scaled) {
            Broadcast(zmm4, static_cast<std::uint32_t>(stride));
            vpmulld(zmm12, zmm2, zmm4);
        }
        const Zmm& index = scaled ? zmm2 : zmm12;
        const int scale = scaled ? static_cast<int>(stride) : 1;
        vpxord(zmm5, zmm5, zmm5);
        vpxord(zmm6, zmm6, zmm6);
        kshiftrw(k4, k3, 8);
        vextracti64x4(Ymm(13), index, 1);
        vpgatherdq(zmm5 | k3, ptr[rcx + Ymm(index.getIdx()) * scale + static_cast<std::int32_t>(offset)]);
        vpgatherdq(zmm6 | k4, ptr[rcx + Ymm(13) * scale + static_cast<std::int32_t>(offset)]);
        // The low halves are the first words, the high halves the second.
        vpmovqd(Ymm(7), zmm5);
        vpmovqd(Ymm(8), zmm6);
        vinserti64x4(zmm0, zmm7, Ymm(8), 1);
        vpsrlq(zmm5, zmm5, 32);
        vpsrlq(zmm6, zmm6, 32);
        vpmovqd(Ymm(7), zmm5);
        vpmovqd(Ymm(8), zmm6);
        vinserti64x4(zmm1, zmm7, Ymm(8), 1);
        jmp(joined, T_NEAR);
        L(apart);
        BlockWords(first, zmm0);
        BlockWords(second, zmm1);
        L(joined);
        Store(first.d, zmm0);
    }

    bool Native(const Instr& in)
    {
        // Predicates of vcmpps and vpcmpd.
        constexpr int kEqOq = 0x00, kLtOs = 0x01, kLeOs = 0x02, kUnordQ = 0x03, kNeqUq = 0x04, kGeOs = 0x0D, kGtOs = 0x0E;
        constexpr int kIEq = 0, kILt = 1, kILe = 2, kINe = 4, kIGe = 5, kIGt = 6;
        // vpternlogd truth table of "A ? B : C" bit by bit.
        constexpr std::uint8_t kSelect = 0xCA;
        switch (in.op) {
        case Opcode::Mov:
            Unary(in, [&](const Zmm& d, const Zmm& a) {
                if (d.getIdx() != a.getIdx())
                    vmovaps(d, a);
            });
            return true;
        case Opcode::MovMasked:
            // The exec register stays in zmm31 from one masked move to the next until something
            // writes it; "B ? A : C" with A the value, B the mask.
            if (!_execHeld) {
                vmovups(zmm31, R(kExec));
                _execHeld = true;
            }
            if (in.d != kExec && Cached(in.d) >= 0 && ReadSoon(in.d)) {
                // Into d's kept copy in place: "B ? C : A" with A the old d, C the value.
                const Zmm a = In(in.a);
                const Zmm d = Out(in.d);
                vpternlogd(d, zmm31, a, 0xB8);
                Put(in.d, d);
                return true;
            }
            Load(zmm0, in.a);
            vpternlogd(zmm0, zmm31, S(in.d), 0xE2);
            Store(in.d, zmm0);
            return true;
        case Opcode::Sel: {
            Load(zmm0, in.c);
            const Zmm a = In(in.a, zmm1);
            vpternlogd(zmm0, a, S(in.b), kSelect);
            Store(in.d, zmm0);
            return true;
        }

        case Opcode::FAdd: Binary(in, [this](auto d, auto a, auto b) { vaddps(d, a, b); }); return true;
        case Opcode::FSub: Binary(in, [this](auto d, auto a, auto b) { vsubps(d, a, b); }); return true;
        case Opcode::FMul: Binary(in, [this](auto d, auto a, auto b) { vmulps(d, a, b); }); return true;
        case Opcode::FDiv: Binary(in, [this](auto d, auto a, auto b) { vdivps(d, a, b); }); return true;
        case Opcode::FNeg: Unary(in, [this](const Zmm& d, const Zmm& a) { vpxord(d, a, Dwords(0x80000000u)); }); return true;
        case Opcode::FMad: { // a multiply, then an add: never fused
            const Zmm a = In(in.a);
            vmulps(zmm0, a, S(in.b));
            const Source c = S(in.c);
            const Zmm d = Out(in.d);
            vaddps(d, zmm0, c);
            Put(in.d, d);
            return true;
        }
        // min: b < a ? b : a, which is vminps(b, a) (its second operand on NaN and on equal
        // values); max: a < b ? b : a, which is vmaxps(b, a).
        case Opcode::FMin: Binary(Swapped(in), [this](auto d, auto a, auto b) { vminps(d, a, b); }); return true;
        case Opcode::FMax: Binary(Swapped(in), [this](auto d, auto a, auto b) { vmaxps(d, a, b); }); return true;
        case Opcode::FAbs: AndConstant(in, 0x7FFFFFFFu); return true;
        case Opcode::FFloor: vrndscaleps(zmm0, S(in.a), 0x09); Store(in.d, zmm0); return true;
        case Opcode::FCeil: vrndscaleps(zmm0, S(in.a), 0x0A); Store(in.d, zmm0); return true;
        case Opcode::FFract:
            Load(zmm0, in.a);
            vrndscaleps(zmm1, zmm0, 0x09);
            vsubps(zmm0, zmm0, zmm1);
            Store(in.d, zmm0);
            return true;
        case Opcode::FSqrt: OfOperand(in, [this](const Zmm& d, const Operand& a) { vsqrtps(d, a); }); return true;
        case Opcode::FRsqrt:
            vsqrtps(zmm1, S(in.a));
            Broadcast(zmm0, 0x3F800000u);
            vdivps(zmm0, zmm0, zmm1);
            Store(in.d, zmm0);
            return true;
        case Opcode::FSign:
            // (a > 0 ? one : zero) - (a < 0 ? one : zero) with zero = a - a and one = zero + 1,
            // so that infinities and NaN give NaN as in the interpreter.
            Load(zmm0, in.a);
            vsubps(zmm1, zmm0, zmm0);
            Broadcast(zmm2, 0x3F800000u);
            vaddps(zmm2, zmm1, zmm2);
            vxorps(zmm3, zmm3, zmm3);
            vcmpps(k1, zmm0, zmm3, kGtOs);
            vcmpps(k2, zmm0, zmm3, kLtOs);
            vmovaps(zmm3, zmm1);
            vmovaps(zmm3 | k1, zmm2);
            vmovaps(zmm4, zmm1);
            vmovaps(zmm4 | k2, zmm2);
            vsubps(zmm0, zmm3, zmm4);
            Store(in.d, zmm0);
            return true;
        case Opcode::FSin: Sin(in); return true;
        case Opcode::FCos: Cos(in); return true;
        case Opcode::FTan: MathCall(in, reinterpret_cast<const void*>(&kernels::TanAvx512), false); return true;
        case Opcode::FAcos: Acos(in); return true;
        case Opcode::FExp: Exp(in); return true;
        case Opcode::FLog: MathCall(in, reinterpret_cast<const void*>(&kernels::LogAvx512), false); return true;
        case Opcode::FPow: MathCall(in, reinterpret_cast<const void*>(&kernels::PowAvx512), true); return true;
        case Opcode::FLt: FloatCompare(in, kLtOs); return true;
        case Opcode::FLe: FloatCompare(in, kLeOs); return true;
        case Opcode::FGt: FloatCompare(in, kGtOs); return true;
        case Opcode::FGe: FloatCompare(in, kGeOs); return true;
        case Opcode::FEq: FloatCompare(in, kEqOq); return true;
        case Opcode::FNe: FloatCompare(in, kNeqUq); return true;

        case Opcode::IAdd: Binary(in, [this](auto d, auto a, auto b) { vpaddd(d, a, b); }); return true;
        case Opcode::ISub: Binary(in, [this](auto d, auto a, auto b) { vpsubd(d, a, b); }); return true;
        case Opcode::IMul: Binary(in, [this](auto d, auto a, auto b) { vpmulld(d, a, b); }); return true;
        case Opcode::IDiv:
        case Opcode::IMod: {
            // As the interpreter: the quotient of the two as doubles truncates to the exact
            // integer quotient; x / 0 = 0, INT_MIN / -1 = INT_MIN; the remainder x - q * y, 0 for
            // y = 0 and y = -1.
            Load(zmm1, in.a);
            Load(zmm2, in.b);
            vptestnmd(k1, zmm2, zmm2); // y == 0
            vmovdqa32(zmm4, zmm2);
            vpbroadcastd(zmm4 | k1, dword[rip + _pool[1u]]); // y, or 1 where it is 0
            vpcmpeqd(k3, zmm2, Dwords(0xFFFFFFFFu)); // y == -1
            // While every lane of x is below 2^24 in size, the float quotient truncates to the
            // exact one as well: x and the float of y are then exact or y exceeds x, and a
            // quotient within half a float step of the next integer would need |x| >= 2^24. One
            // float division of all sixteen lanes then does for two of doubles.
            Label wide, joined;
            vpabsd(zmm5, zmm1);
            vpcmpud(k2, zmm5, Dwords(0x01000000u), 1); // |x| < 2^24, INT_MIN as 2^31 too
            kortestw(k2, k2);
            jnc(wide, T_NEAR);
            vcvtdq2ps(zmm5, zmm1);
            vcvtdq2ps(zmm6, zmm4);
            vdivps(zmm5, zmm5, zmm6);
            vcvttps2dq(zmm5, zmm5);
            jmp(joined, T_NEAR);
            L(wide);
            mov(rax, 0x41DFFFFFFFC00000ull); // 2147483647.0
            vpbroadcastq(zmm8, rax);
            vcvtdq2pd(zmm5, Ymm(1));
            vcvtdq2pd(zmm6, Ymm(4));
            vdivpd(zmm5, zmm5, zmm6);
            vminpd(zmm5, zmm5, zmm8);
            vcvttpd2dq(Ymm(5), zmm5);
            vextracti64x4(Ymm(6), zmm1, 1);
            vextracti64x4(Ymm(7), zmm4, 1);
            vcvtdq2pd(zmm6, Ymm(6));
            vcvtdq2pd(zmm7, Ymm(7));
            vdivpd(zmm6, zmm6, zmm7);
            vminpd(zmm6, zmm6, zmm8);
            vcvttpd2dq(Ymm(6), zmm6);
            vinserti64x4(zmm5, zmm5, Ymm(6), 1);
            L(joined);
            vpxord(zmm7, zmm7, zmm7);
            if (in.op == Opcode::IDiv) {
                vpcmpeqd(k2, zmm1, Dwords(0x80000000u)); // x == INT_MIN
                kandw(k2, k2, k3);
                vmovdqa32(zmm5 | k2, zmm1);
                vmovdqa32(zmm5 | k1, zmm7);
                Store(in.d, zmm5);
            } else {
                vpmulld(zmm5, zmm5, zmm2);
                vpsubd(zmm5, zmm1, zmm5);
                korw(k1, k1, k3);
                vmovdqa32(zmm5 | k1, zmm7);
                Store(in.d, zmm5);
            }
            return true;
        }
        case Opcode::INeg:
            vpxord(zmm0, zmm0, zmm0);
            vpsubd(zmm0, zmm0, S(in.a));
            Store(in.d, zmm0);
            return true;
        case Opcode::IShl:
        case Opcode::IShr:
            if (const auto known = _constants.find(in.b); known != _constants.end()) {
                const std::uint8_t by = static_cast<std::uint8_t>(known->second & 31u);
                Unary(in, [&](const Zmm& d, const Zmm& a) {
                    if (in.op == Opcode::IShl)
                        vpslld(d, a, by);
                    else
                        vpsrad(d, a, by);
                });
                return true;
            }
            Broadcast(zmm1, 31u);
            vpandd(zmm1, zmm1, S(in.b));
            Load(zmm0, in.a);
            if (in.op == Opcode::IShl)
                vpsllvd(zmm0, zmm0, zmm1);
            else
                vpsravd(zmm0, zmm0, zmm1);
            Store(in.d, zmm0);
            return true;
        case Opcode::IAnd: Binary(in, [this](auto d, auto a, auto b) { vpandd(d, a, b); }); return true;
        case Opcode::IOr: Binary(in, [this](auto d, auto a, auto b) { vpord(d, a, b); }); return true;
        case Opcode::IXor: Binary(in, [this](auto d, auto a, auto b) { vpxord(d, a, b); }); return true;
        case Opcode::INot: Unary(in, [this](const Zmm& d, const Zmm& a) { vpternlogd(d, a, a, 0x55); }); return true;
        case Opcode::IAndN: // a & ~b
            Binary(Swapped(in), [this](auto d, auto b, auto a) { vpandnd(d, b, a); });
            return true;
        case Opcode::IMin: Binary(in, [this](auto d, auto a, auto b) { vpminsd(d, a, b); }); return true;
        case Opcode::IMax: Binary(in, [this](auto d, auto a, auto b) { vpmaxsd(d, a, b); }); return true;
        case Opcode::IAbs: vpabsd(zmm0, S(in.a)); Store(in.d, zmm0); return true;
        case Opcode::ISign: // (x > 0) - (x < 0) is x clamped to [-1, 1]
            Broadcast(zmm1, 1u);
            vpminsd(zmm0, zmm1, S(in.a));
            Broadcast(zmm1, 0xFFFFFFFFu);
            vpmaxsd(zmm0, zmm0, zmm1);
            Store(in.d, zmm0);
            return true;
        case Opcode::ILt: IntCompare(in, kILt); return true;
        case Opcode::ILe: IntCompare(in, kILe); return true;
        case Opcode::IGt: IntCompare(in, kIGt); return true;
        case Opcode::IGe: IntCompare(in, kIGe); return true;
        case Opcode::IEq: IntCompare(in, kIEq); return true;
        case Opcode::INe: IntCompare(in, kINe); return true;

        case Opcode::I2F: OfOperand(in, [this](const Zmm& d, const Operand& a) { vcvtdq2ps(d, a); }); return true;
        case Opcode::F2I:
            // Truncation; at and past 2^31 the largest int, NaN 0 (the instruction's own answer
            // for both is INT_MIN, right only below -2^31).
            Load(zmm1, in.a);
            vcvttps2dq(zmm0, zmm1);
            Broadcast(zmm2, 0x4F000000u); // 2^31
            vcmpps(k1, zmm1, zmm2, kGeOs);
            vcmpps(k2, zmm1, zmm1, kUnordQ);
            Broadcast(zmm2, 0x7FFFFFFFu);
            vmovdqa32(zmm0 | k1, zmm2);
            vpxord(zmm2, zmm2, zmm2);
            vmovdqa32(zmm0 | k2, zmm2);
            Store(in.d, zmm0);
            return true;
        case Opcode::B2F: AndConstant(in, 0x3F800000u); return true;
        case Opcode::B2I: AndConstant(in, 1u); return true;
        case Opcode::F2B: {
            const Zmm a = In(in.a);
            vxorps(zmm1, zmm1, zmm1);
            vcmpps(k1, a, zmm1, kNeqUq);
            MaskResult(in.d);
            return true;
        }
        case Opcode::I2B: {
            const Zmm a = In(in.a);
            vptestmd(k1, a, a);
            MaskResult(in.d);
            return true;
        }

        case Opcode::Dot2: Dot(in, 2); return true;
        case Opcode::Dot3: Dot(in, 3); return true;
        case Opcode::Dot4: Dot(in, 4); return true;
        case Opcode::Norm3: {
            // The sources are read where they are kept. Each result goes straight to its kept
            // place when no later product reads a source it overwrites: in place (d = a), or with
            // the two runs apart.
            const Zmm x = In(in.a), y = In(in.a + 1, zmm1), z = In(in.a + 2, zmm2);
            vmulps(zmm3, x, x);
            vmulps(zmm4, y, y);
            vaddps(zmm3, zmm3, zmm4);
            vmulps(zmm4, z, z);
            vaddps(zmm3, zmm3, zmm4);
            vsqrtps(zmm3, zmm3);
            vbroadcastss(zmm4, Scalar(1.0f));
            vdivps(zmm3, zmm4, zmm3);
            const bool straight = in.d == in.a || in.d + 2 < in.a || in.d > in.a + 2;
            const Zmm sources[3] = {x, y, z};
            for (int k = 0; k < 3; ++k) {
                const Zmm d = straight ? Out(in.d + k) : Zmm(k);
                vmulps(d, sources[k], zmm3);
                if (straight)
                    Put(in.d + k, d);
            }
            if (!straight)
                for (int k = 0; k < 3; ++k)
                    Store(in.d + k, Zmm(k));
            return true;
        }
        case Opcode::Cross3:
            // All six inputs are read before any output is written: d may be a or b.
            Load(zmm0, in.a);
            Load(zmm1, in.a + 1);
            Load(zmm2, in.a + 2);
            Load(zmm3, in.b);
            Load(zmm4, in.b + 1);
            Load(zmm5, in.b + 2);
            vmulps(zmm6, zmm1, zmm5); // ay * bz - az * by
            vmulps(zmm7, zmm2, zmm4);
            vsubps(zmm6, zmm6, zmm7);
            vmulps(zmm7, zmm2, zmm3); // az * bx - ax * bz
            vmulps(zmm8, zmm0, zmm5);
            vsubps(zmm7, zmm7, zmm8);
            vmulps(zmm8, zmm0, zmm4); // ax * by - ay * bx
            vmulps(zmm9, zmm1, zmm3);
            vsubps(zmm8, zmm8, zmm9);
            Store(in.d, zmm6);
            Store(in.d + 1, zmm7);
            Store(in.d + 2, zmm8);
            return true;

        case Opcode::ULoad: {
            const std::int64_t at = static_cast<std::int64_t>(in.imm) * 4;
            if (at < 0 || at > 0x7FFFFFF0)
                return false;
            mov(rax, qword[rbx + Offsets().uniforms]);
            vpbroadcastd(zmm0, dword[rax + static_cast<std::int32_t>(at)]);
            Store(in.d, zmm0);
            return true;
        }
        case Opcode::BLoad: BlockLoad(in); return true;
        default: return false;
        }
    }
};

}

std::unique_ptr<NativeCode> NativeCode::Translate(const Program& program)
{
    if (!ProcessorHasIt() || program.code.empty())
        return nullptr;
    // Emitted into this thread's scratch buffer (the code has no absolute addresses of its own),
    // then copied into pages of its own: mapping, touching and protecting pages costs more than
    // emitting, so only as many as the code needs. The room per instruction stays well above
    // its longest translation: the transcendentals computed in place and BLoad (both of its
    // ways) take up to twice what the rest do, sin (two halves in doubles) about five times.
    struct Scratch
    {
        std::unique_ptr<std::uint8_t[]> bytes; // left uninitialised: only what is written is touched
        std::size_t size = 0;
    };
    thread_local Scratch scratch;
    std::size_t room = 4096;
    for (const Instr& in : program.code) {
        const bool long_ = in.op == Opcode::FExp || in.op == Opcode::FAcos || in.op == Opcode::FCos || in.op == Opcode::BLoad;
        room += in.op == Opcode::FSin ? 2048 : long_ ? 768 : 320;
    }
    if (scratch.size < room) {
        scratch.bytes.reset(new std::uint8_t[room]);
        scratch.size = room;
    }
    program.nativeFailure.clear();
    const auto fail = [&program](std::string reason) {
        program.nativeFailure = std::move(reason);
        return nullptr;
    };
    for (int left = s_failures.load(std::memory_order_relaxed); left > 0;)
        if (s_failures.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return fail("a test asked for a failed translation");
    std::unique_ptr<NativeCode> out(new NativeCode());
    std::vector<std::uint32_t> offsets;
    std::vector<int> entries;
    try {
        Emitter e(scratch.size, scratch.bytes.get());
        if (!e.Translate(program, offsets, entries))
            return fail("a jump leads outside the code");
        out->_bytes = e.getSize();
    } catch (const Xbyak::Error& error) {
        return fail(std::string("the code generator refused: ") + error.what());
    }
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    const std::size_t mapped = (out->_bytes + pageSize - 1) / pageSize * pageSize;
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED)
        return fail(std::string("no memory for the code: ") + std::strerror(errno));
    out->_memory = memory;
    out->_mapped = mapped;
    std::memcpy(memory, scratch.bytes.get(), out->_bytes);
    // Written while writable only; executable only once no longer writable.
    if (mprotect(memory, mapped, PROT_READ | PROT_EXEC) != 0)
        return fail(std::string("the code cannot be made executable: ") + std::strerror(errno));
    static_assert(kEntries == 5, "instruction 0 and the four entry points");
    for (std::size_t k = 0; k < entries.size() && k < kEntries; ++k) {
        out->_entryAt[k] = entries[k];
        out->_entryOffset[k] = offsets[static_cast<std::size_t>(entries[k])];
    }
    out->_enter = reinterpret_cast<EntryFn>(memory);
    out->_instructions = program.code.data();
    return out;
}

std::atomic<bool> NativeCode::s_on{true};
std::atomic<bool> NativeCode::s_ran{false};
std::atomic<int> NativeCode::s_failures{0};

NativeCode::~NativeCode()
{
    if (_memory)
        munmap(_memory, _mapped);
}

bool NativeCode::Run(Frame& frame, int entry, IHost& host) const
{
    // Read before it is written, so runs after the first leave the flag's line shared.
    if (!s_ran.load(std::memory_order_relaxed))
        s_ran.store(true, std::memory_order_relaxed);
    const bool ended = _enter(&frame, frame.Data(), &host, Entry(entry), _instructions);
    if (!ended)
        if (std::exception_ptr failure = kernels::TakeHostFailure())
            std::rethrow_exception(std::move(failure));
    return ended;
}

bool NativeCodeEnabled() { return ProcessorHasIt() && NativeCode::On(); }

bool ProcessorRunsNativeCode() { return ProcessorHasIt() && std::strcmp(KernelName(), "avx512") == 0; }

void UseNativeCode(bool on) { NativeCode::s_on.store(on, std::memory_order_relaxed); }

bool NativeCodeRan() { return NativeCode::s_ran.exchange(false, std::memory_order_relaxed); }

void FailTranslations(int count) { NativeCode::s_failures.store(std::max(count, 0), std::memory_order_relaxed); }

}

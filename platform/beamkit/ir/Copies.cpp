#include "ir/Copies.h"
#include "ir/Operands.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace beamkit::ir {

namespace {

using vm::Instr;
using vm::Opcode;

// How far back a copy looks for the instruction that computed its source.
constexpr int kDefinitionReach = 64;
// How far back a copy of a group looks for the straight run that computes the whole group.
constexpr int kRegionReach = 512;

class Pass
{
public:
    Pass(vm::Program& p, int firstTemp, int firstConstant)
        : _p(p), _code(p.code), _firstTemp(firstTemp), _firstConstant(firstConstant), _n(p.code.size())
    {
        _gone.assign(_n, 0);
        _seen.assign(_n, 0);
        _label.assign(_n + 1, 0);
        for (std::size_t k = 0; k < _n; ++k) {
            const Instr& in = _code[k];
            if (IsJump(in.op) && in.imm >= 0 && static_cast<std::size_t>(in.imm) <= _n) {
                _label[static_cast<std::size_t>(in.imm)] = 1;
                _jumps.push_back({static_cast<std::size_t>(in.imm), k});
            }
        }
        std::sort(_jumps.begin(), _jumps.end());
        for (int entry : {p.initEntry, p.setupEntry, p.mainEntry, p.vertexEntry})
            if (entry >= 0 && static_cast<std::size_t>(entry) <= _n)
                _label[static_cast<std::size_t>(entry)] = 1;
        _access.reserve(_n);
        for (const Instr& in : _code)
            _access.push_back(AccessOf(in));
    }

    void Run()
    {
        for (std::size_t j = 0; j < _n; ++j) {
            if (_code[j].op == Opcode::IAnd)
                FoldInversion(j);
            else if (_code[j].op == Opcode::FAdd || _code[j].op == Opcode::FSub)
                FoldMultiply(j);
        }
        for (std::size_t j = 0; j < _n; ++j)
            if (!_gone[j] && _code[j].op == Opcode::Mov) {
                Retarget(j);
                if (!_gone[j])
                    RenameRegion(j);
            }
        for (std::size_t j = 0; j < _n; ++j)
            if (!_gone[j] && _code[j].op == Opcode::Mov)
                Forward(j);
        DropRepeatedCopies();
        for (std::size_t i = _n; i-- > 0;)
            if (!_gone[i])
                DropIfDead(i);
        // A mask put back where the enclosing branch's end puts back another before any
        // instruction looks at it (nested branches ending together).
        for (std::size_t i = 0; i < _n; ++i)
            if (!_gone[i] && _code[i].op == Opcode::Mov && _code[i].d == vm::kExec && DeadFrom(vm::kExec, i + 1))
                _gone[i] = 1;
        Compact();
    }

private:
    bool Temp(int r) const { return r >= _firstTemp && r < _firstConstant; }

    bool Reads(std::size_t i, int r) const
    {
        const Access& x = _access[i];
        const Opcode op = _code[i].op;
        if (r < _firstTemp && (IsHost(op) || op == Opcode::End))
            return true;
        if (r == vm::kExec && x.readsExec)
            return true;
        for (int k = 0; k < x.readCount; ++k)
            if (x.reads[k].Holds(r))
                return true;
        return false;
    }
    bool Writes(std::size_t i, int r) const { return _access[i].writes.Holds(r); }
    bool Overwrites(std::size_t i, int r) const { return !_access[i].partial && Writes(i, r); }

    // Whether no path from instruction `from` on reads temporary t before overwriting it.
    bool DeadFrom(int t, std::size_t from)
    {
        ++_stamp;
        const bool lavish = _spent < kLongWalksPerInstruction * _n + kWalkBudget;
        int budget = lavish ? kWalkBudget : kShortWalkBudget;
        const int start = budget;
        struct Charge
        {
            std::size_t& spent;
            const int& left;
            int start;
            ~Charge() { spent += static_cast<std::size_t>(start - std::max(left, 0)); }
        } charge{_spent, budget, start};
        _stack.clear();
        _stack.push_back(from);
        while (!_stack.empty()) {
            std::size_t pc = _stack.back();
            _stack.pop_back();
            for (;;) {
                if (pc >= _n)
                    return false;
                if (_seen[pc] == _stamp)
                    break;
                _seen[pc] = _stamp;
                if (--budget < 0)
                    return false;
                if (_gone[pc]) {
                    ++pc;
                    continue;
                }
                const Instr& in = _code[pc];
                if (Reads(pc, t))
                    return false;
                if (in.op == Opcode::End || Overwrites(pc, t))
                    break;
                if (in.op == Opcode::Jmp || in.op == Opcode::Loop) {
                    pc = static_cast<std::size_t>(in.imm);
                    continue;
                }
                if (in.op == Opcode::JmpNone)
                    _stack.push_back(static_cast<std::size_t>(in.imm));
                ++pc;
            }
        }
        return true;
    }

    // The copy at j, `d = t` with t a temporary: the instruction that computed t computes d
    // directly when nothing between them looks at either and nothing after reads t. An
    // instruction writing three registers needs all three copied out the same way.
    void Retarget(std::size_t j)
    {
        const Instr& mov = _code[j];
        const int t = mov.a;
        if (mov.d == mov.a) {
            _gone[j] = 1;
            return;
        }
        if (!Temp(t))
            return;
        std::size_t i = j;
        for (int reach = 0;; ++reach) {
            if (i == 0 || _label[i] || reach >= kDefinitionReach)
                return;
            --i;
            if (_gone[i])
                continue;
            if (Writes(i, t))
                break;
            if (Reads(i, t) || IsJump(_code[i].op) || _code[i].op == Opcode::End)
                return;
        }
        const Instr& def = _code[i];
        const int n = _access[i].writes.count;
        if (_access[i].partial || IsHost(def.op) || (n != 1 && n != 3))
            return;
        const int offset = t - def.d;
        const int target = mov.d - offset;
        if (target == def.d)
            return;
        // Each register of the result, and the copy that takes it out.
        std::size_t copies[3] = {};
        for (int c = 0; c < n; ++c) {
            const int from = def.d + c, to = target + c;
            if (!Temp(from) || to == vm::kExec || to < 0 || to >= _firstConstant)
                return;
            std::size_t k = i + 1;
            for (;; ++k) {
                if (k >= _n || _label[k] || k - i > static_cast<std::size_t>(kDefinitionReach))
                    return;
                if (_gone[k])
                    continue;
                const Instr& in = _code[k];
                if (in.op == Opcode::Mov && in.a == from && in.d == to)
                    break;
                if (Reads(k, from) || Reads(k, to) || Writes(k, to) || Writes(k, from) || IsJump(in.op) || in.op == Opcode::End)
                    return;
            }
            copies[c] = k;
        }
        for (int c = 0; c < n; ++c)
            if (!DeadFrom(def.d + c, copies[c] + 1))
                return;
        _code[i].d = static_cast<std::uint16_t>(target);
        _access[i] = AccessOf(_code[i]);
        for (int c = 0; c < n; ++c)
            _gone[copies[c]] = 1;
    }

    // `a & t` with t = ~x computed earlier in the same straight stretch becomes `a & ~x` (a
    // condition `!c` narrowing the mask); the inversion goes if nothing else reads it.
    void FoldInversion(std::size_t j)
    {
        for (int side = 0; side < 2; ++side) {
            const Instr& and_ = _code[j];
            const int t = side == 0 ? and_.b : and_.a;
            const int other = side == 0 ? and_.a : and_.b;
            const std::size_t i = StraightDefinition(j, t);
            if (i == _n)
                continue;
            const Instr& def = _code[i];
            // An inversion in place (t = ~t) leaves nothing holding the value it inverted.
            if (def.op != Opcode::INot || _access[i].partial || def.d == def.a)
                continue;
            bool kept = true;
            for (std::size_t k = i + 1; k < j && kept; ++k)
                kept = !Writes(k, def.a);
            if (!kept)
                continue;
            _code[j] = Instr{Opcode::IAndN, and_.d, static_cast<std::uint16_t>(other), def.a, 0, 0, 0};
            _access[j] = AccessOf(_code[j]);
            return;
        }
    }

    // The instruction that last wrote r before j in the same straight stretch, when no jump,
    // entry end or label comes between; `_n` when there is none.
    std::size_t StraightDefinition(std::size_t j, int r) const
    {
        std::size_t i = j;
        for (int reach = 0;; ++reach) {
            if (i == 0 || _label[i] || reach >= kDefinitionReach)
                return _n;
            --i;
            if (IsJump(_code[i].op) || _code[i].op == Opcode::End)
                return _n;
            if (Writes(i, r))
                return i;
        }
    }

    bool Constant(int r) const { return r >= _firstConstant; }

    // The constant register holding -r's value (sign flipped), -1 when r is none, is NaN or none
    // does.
    int NegatedConstant(int r)
    {
        if (!Constant(r))
            return -1;
        if (_constantOf.empty())
            for (const auto& [reg, bits] : _p.constants) {
                _constantOf.emplace(bits, reg);
                _bitsOf.emplace(reg, bits);
            }
        const auto own = _bitsOf.find(r);
        // x - NaN gives that NaN; x + (-NaN) would give it with the other sign bit.
        if (own == _bitsOf.end() || (own->second & 0x7FFFFFFFu) > 0x7F800000u)
            return -1;
        const auto it = _constantOf.find(own->second ^ 0x80000000u);
        return it == _constantOf.end() ? -1 : it->second;
    }

    // `t + c` or `c + t` with t = a * b computed earlier in the same stretch becomes `a * b + c`:
    // the machine's multiply-add rounds the product before the sum, so every number comes out
    // the same bits. The one difference: where both addends of `c + t` are NaN, the result is
    // t's NaN rather than c's (a NaN all the same). The product's temporary goes when nothing
    // else reads it.
    // `t - c` folds the same way where a constant register holds -c: x - y is x + (-y) exactly.
    void FoldMultiply(std::size_t j)
    {
        const Instr add = _code[j];
        if (add.a == add.b)
            return;
        const bool sub = add.op == Opcode::FSub;
        for (int side = 0; side < (sub ? 1 : 2); ++side) {
            const int t = side == 0 ? add.a : add.b;
            int c = side == 0 ? add.b : add.a;
            if (!Temp(t))
                continue;
            if (sub) {
                c = NegatedConstant(c);
                if (c < 0)
                    continue;
            }
            const std::size_t i = StraightDefinition(j, t);
            if (i == _n || _gone[i] || _code[i].op != Opcode::FMul || _access[i].partial)
                continue;
            const Instr& mul = _code[i];
            bool kept = true;
            for (std::size_t k = i + 1; k < j && kept; ++k)
                kept = _gone[k] || (!Writes(k, mul.a) && !Writes(k, mul.b) && !Reads(k, t));
            if (!kept || !DeadFrom(t, j + 1))
                continue;
            _code[j] = Instr{Opcode::FMad, add.d, mul.a, mul.b, static_cast<std::uint16_t>(c), 0, 0};
            _access[j] = AccessOf(_code[j]);
            _gone[i] = 1;
            return;
        }
    }

    // Copies j.. of a group of temporaries `d+c = t+c` that a branchy stretch of code computed
    // (a local assigned under a condition, then returned or passed on): the stretch computes
    // into d itself. The stretch starts where a straight run writes every register of the group
    // in full before reading it, is entered only there and left only through the copies, and
    // neither reads nor writes d; every instruction looks at the group as a whole or not at all.
    void RenameRegion(std::size_t j)
    {
        const Instr& first = _code[j];
        const int t = first.a, d = first.d;
        if (!Temp(t) || d == vm::kExec || d >= _firstConstant || d == t)
            return;
        int n = 1;
        while (n < 4 && j + static_cast<std::size_t>(n) < _n && !_gone[j + static_cast<std::size_t>(n)] &&
               !_label[j + static_cast<std::size_t>(n)]) {
            const Instr& in = _code[j + static_cast<std::size_t>(n)];
            if (in.op != Opcode::Mov || in.a != t + n || in.d != d + n || !Temp(t + n) || d + n >= _firstConstant)
                break;
            ++n;
        }
        if (d < t + n && t < d + n)
            return;
        auto inGroup = [&](int r) { return r >= t && r < t + n; };
        // How a span meets the group: 0 not at all, 1 within it, -1 in part (the stretch cannot
        // be renamed).
        auto meets = [&](const Span& s) {
            if (s.count <= 0)
                return 0;
            const int last = s.first + (s.count - 1) * s.stride;
            if (last < t || s.first >= t + n)
                return 0;
            if (s.stride == 1)
                return s.first >= t && last < t + n ? 1 : -1;
            int inside = 0;
            for (int k = 0; k < s.count; ++k)
                inside += inGroup(s.first + k * s.stride) ? 1 : 0;
            return inside == 0 ? 0 : inside == s.count ? 1 : -1;
        };
        const unsigned all = (1u << n) - 1;
        unsigned covered = 0;
        std::size_t i = j;
        for (int reach = 0;; ++reach) {
            if (i == 0 || reach >= kRegionReach)
                return;
            if (_label[i])
                covered = 0;
            --i;
            if (_gone[i])
                continue;
            const Instr& in = _code[i];
            if (in.op == Opcode::End)
                return;
            if (IsJump(in.op))
                covered = 0;
            const Access& x = _access[i];
            for (int c = 0; c < n; ++c)
                if (Reads(i, d + c) || Writes(i, d + c))
                    return;
            const int w = meets(x.writes);
            if (w < 0)
                return;
            if (w > 0 && !x.partial)
                for (int c = 0; c < n; ++c)
                    if (x.writes.Holds(t + c))
                        covered |= 1u << c;
            for (int k = 0; k < x.readCount; ++k) {
                const int r = meets(x.reads[k]);
                if (r < 0)
                    return;
                if (r > 0)
                    for (int c = 0; c < n; ++c)
                        if (x.reads[k].Holds(t + c))
                            covered &= ~(1u << c);
            }
            if (w > 0 && x.partial)
                for (int c = 0; c < n; ++c)
                    if (x.writes.Holds(t + c))
                        covered &= ~(1u << c);
            if (covered == all)
                break;
        }
        // One way in, at i; one way out, through the copies.
        for (std::size_t k = i; k < j; ++k)
            if (!_gone[k] && IsJump(_code[k].op) && (static_cast<std::size_t>(_code[k].imm) <= i || static_cast<std::size_t>(_code[k].imm) > j))
                return;
        for (auto it = std::lower_bound(_jumps.begin(), _jumps.end(), std::pair<std::size_t, std::size_t>{i + 1, 0});
             it != _jumps.end() && it->first <= j; ++it)
            if (!_gone[it->second] && (it->second < i || it->second >= j))
                return;
        for (int c = 0; c < n; ++c)
            if (!DeadFrom(t + c, j + static_cast<std::size_t>(n)))
                return;
        for (std::size_t k = i; k < j; ++k) {
            if (_gone[k])
                continue;
            const Instr old = _code[k];
            Instr& in = _code[k];
            const Access& x = _access[k];
            for (int r = 0; r < x.readCount; ++r)
                if (meets(x.reads[r]) > 0)
                    in.*x.fields[r] = static_cast<std::uint16_t>(d + (old.*x.fields[r] - t));
            if (meets(x.writes) > 0 && old.op != Opcode::Scatter)
                in.d = static_cast<std::uint16_t>(d + (old.d - t));
            _access[k] = AccessOf(in);
        }
        for (int c = 0; c < n; ++c)
            _gone[j + static_cast<std::size_t>(c)] = 1;
    }

    // The copy at j, `d = s` with d a temporary: the reads of d that follow it on the way
    // through (no label between), while s still holds the value, read s itself; the copy goes
    // when nothing reads d after that.
    void Forward(std::size_t j)
    {
        const Instr mov = _code[j];
        const int d = mov.d, src = mov.a;
        if (!Temp(d) || d == src || src == vm::kExec)
            return;
        std::size_t k = j + 1;
        for (; k < _n && !_label[k]; ++k) {
            if (_gone[k])
                continue;
            Instr& in = _code[k];
            // Past a conditional jump the stretch goes on for the lanes that fall through.
            if (in.op == Opcode::End || in.op == Opcode::Jmp || in.op == Opcode::Loop || IsHost(in.op))
                break;
            const Access& x = _access[k];
            // A store into part of d reads d through its destination, which must stay d.
            bool wide = x.partial && Writes(k, d);
            for (int r = 0; r < x.readCount; ++r)
                if (x.reads[r].Holds(d) && x.reads[r].count != 1)
                    wide = true;
            if (wide)
                break;
            bool changed = false;
            for (int r = 0; r < x.readCount; ++r)
                if (x.reads[r].Holds(d)) {
                    in.*x.fields[r] = static_cast<std::uint16_t>(src);
                    changed = true;
                }
            if (changed)
                _access[k] = AccessOf(in);
            if (Writes(k, d) || Writes(k, src))
                break;
        }
        if (DeadFrom(d, j + 1))
            _gone[j] = 1;
    }

    // `x = y` while x and y still hold the same value from an earlier copy in the same block
    // (the execution mask saved at an entry and restored at its end, when nothing changed it).
    void DropRepeatedCopies()
    {
        struct Pair { int x, y; };
        std::vector<Pair> same;
        for (std::size_t i = 0; i < _n; ++i) {
            if (_label[i])
                same.clear();
            if (_gone[i])
                continue;
            const Instr& in = _code[i];
            // A masked store of the value the register already holds changes no lane either.
            if (in.op == Opcode::Mov || in.op == Opcode::MovMasked) {
                const bool known = std::any_of(same.begin(), same.end(), [&](const Pair& p) {
                    return (p.x == in.d && p.y == in.a) || (p.x == in.a && p.y == in.d);
                });
                if (known) {
                    _gone[i] = 1;
                    continue;
                }
            }
            same.erase(std::remove_if(same.begin(), same.end(), [&](const Pair& p) { return Writes(i, p.x) || Writes(i, p.y); }),
                       same.end());
            if (in.op == Opcode::Mov && in.d != in.a)
                same.push_back(Pair{in.d, in.a});
            if (IsJump(in.op) || in.op == Opcode::End)
                same.clear();
        }
    }

    // A computation into temporaries that nothing reads.
    void DropIfDead(std::size_t i)
    {
        const Instr& in = _code[i];
        const Access& x = _access[i];
        if (IsHost(in.op) || IsJump(in.op) || in.op == Opcode::End || x.writes.count == 0 || in.op == Opcode::Scatter)
            return;
        for (int c = 0; c < x.writes.count; ++c)
            if (!Temp(in.d + c) || !DeadFrom(in.d + c, i + 1))
                return;
        _gone[i] = 1;
    }

    void Compact()
    {
        std::vector<int> index(_n + 1, 0);
        int kept = 0;
        for (std::size_t i = 0; i <= _n; ++i) {
            index[i] = kept;
            if (i < _n && !_gone[i])
                ++kept;
        }
        if (static_cast<std::size_t>(kept) == _n)
            return;
        std::vector<Instr> out;
        out.reserve(static_cast<std::size_t>(kept));
        for (std::size_t i = 0; i < _n; ++i) {
            if (_gone[i])
                continue;
            Instr in = _code[i];
            if (IsJump(in.op) && in.imm >= 0 && static_cast<std::size_t>(in.imm) <= _n)
                in.imm = index[static_cast<std::size_t>(in.imm)];
            out.push_back(in);
        }
        for (int* entry : {&_p.initEntry, &_p.setupEntry, &_p.mainEntry, &_p.vertexEntry})
            if (*entry >= 0 && static_cast<std::size_t>(*entry) <= _n)
                *entry = index[static_cast<std::size_t>(*entry)];
        _code = std::move(out);
    }

    vm::Program& _p;
    std::vector<Instr>& _code;
    const int _firstTemp, _firstConstant;
    const std::size_t _n;
    std::vector<Access> _access;
    std::vector<char> _gone, _label;
    std::vector<std::pair<std::size_t, std::size_t>> _jumps; // (target, jump), by target
    std::unordered_map<std::uint32_t, int> _constantOf;      // constant register by its bits
    std::unordered_map<int, std::uint32_t> _bitsOf;          // a constant register's bits
    std::vector<unsigned> _seen;
    unsigned _stamp = 0;
    std::size_t _spent = 0; // instructions looked at by all liveness walks
    std::vector<std::size_t> _stack;
};

}

void CoalesceCopies(vm::Program& program, int firstTemp, int firstConstant)
{
    Pass(program, firstTemp, firstConstant).Run();
}

}

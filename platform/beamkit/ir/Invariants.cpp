#include "ir/Invariants.h"
#include "ir/Operands.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace beamkit::ir {

namespace {

using vm::Instr;
using vm::Opcode;

// Operations that only compute their result from their operands on every lane: no host call,
// no execution mask, no trap (the machine computes temporaries on dead lanes too, so none of
// them may fault on any value).
bool IsPure(Opcode op)
{
    if (IsUnary(op) || IsBinary(op))
        return true;
    switch (op) {
    case Opcode::Sel: case Opcode::FMad: case Opcode::Dot2: case Opcode::Dot3: case Opcode::Dot4: case Opcode::Norm3:
    case Opcode::Cross3: case Opcode::ULoad: case Opcode::ULoadIdx: case Opcode::BLoad:
        return true;
    default:
        return false;
    }
}

// The instruction-level flow graph of one entry and its dominator tree, numbered so that
// "a dominates b" is two comparisons.
class Dominators
{
public:
    // Of the entry [begin, end); not Ok when a jump leaves it.
    Dominators(const std::vector<Instr>& code, std::size_t begin, std::size_t end) : _begin(begin), _n(end - begin)
    {
        std::vector<std::vector<int>> succ(_n), pred(_n);
        for (std::size_t i = 0; i < _n; ++i) {
            const Instr& in = code[begin + i];
            const auto edge = [&](std::size_t to) {
                if (to < begin || to >= end) {
                    _ok = false;
                    return;
                }
                succ[i].push_back(static_cast<int>(to - begin));
                pred[to - begin].push_back(static_cast<int>(i));
            };
            if (in.op == Opcode::End)
                continue;
            if (in.op == Opcode::Jmp || in.op == Opcode::Loop) {
                edge(static_cast<std::size_t>(in.imm));
                continue;
            }
            if (in.op == Opcode::JmpNone)
                edge(static_cast<std::size_t>(in.imm));
            edge(begin + i + 1);
        }
        if (!_ok || _n == 0) {
            _ok = false;
            return;
        }
        // Reverse postorder from the entry, depth first without recursion.
        _order.assign(_n, -1);
        std::vector<int> post;
        post.reserve(_n);
        std::vector<std::pair<int, std::size_t>> stack{{0, 0}};
        std::vector<char> seen(_n, 0);
        seen[0] = 1;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            if (next < succ[static_cast<std::size_t>(node)].size()) {
                const int s = succ[static_cast<std::size_t>(node)][next++];
                if (!seen[static_cast<std::size_t>(s)]) {
                    seen[static_cast<std::size_t>(s)] = 1;
                    stack.push_back({s, 0});
                }
                continue;
            }
            post.push_back(node);
            stack.pop_back();
        }
        std::vector<int> rpo(post.rbegin(), post.rend());
        for (std::size_t k = 0; k < rpo.size(); ++k)
            _order[static_cast<std::size_t>(rpo[k])] = static_cast<int>(k);
        // Immediate dominators by the iterative two-finger method.
        std::vector<int> idom(_n, -1);
        idom[0] = 0;
        const auto intersect = [&](int a, int b) {
            while (a != b) {
                while (_order[static_cast<std::size_t>(a)] > _order[static_cast<std::size_t>(b)])
                    a = idom[static_cast<std::size_t>(a)];
                while (_order[static_cast<std::size_t>(b)] > _order[static_cast<std::size_t>(a)])
                    b = idom[static_cast<std::size_t>(b)];
            }
            return a;
        };
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t k = 1; k < rpo.size(); ++k) {
                const int b = rpo[k];
                int best = -1;
                for (int p : pred[static_cast<std::size_t>(b)])
                    if (idom[static_cast<std::size_t>(p)] >= 0)
                        best = best < 0 ? p : intersect(p, best);
                if (best >= 0 && idom[static_cast<std::size_t>(b)] != best) {
                    idom[static_cast<std::size_t>(b)] = best;
                    changed = true;
                }
            }
        }
        // Entry and exit times of a walk over the dominator tree.
        std::vector<std::vector<int>> children(_n);
        for (std::size_t k = 1; k < rpo.size(); ++k)
            children[static_cast<std::size_t>(idom[static_cast<std::size_t>(rpo[k])])].push_back(rpo[k]);
        _in.assign(_n, -1);
        _out.assign(_n, -1);
        int clock = 0;
        std::vector<std::pair<int, std::size_t>> walk{{0, 0}};
        _in[0] = clock++;
        while (!walk.empty()) {
            auto& [node, next] = walk.back();
            if (next < children[static_cast<std::size_t>(node)].size()) {
                const int c = children[static_cast<std::size_t>(node)][next++];
                _in[static_cast<std::size_t>(c)] = clock++;
                walk.push_back({c, 0});
                continue;
            }
            _out[static_cast<std::size_t>(node)] = clock++;
            walk.pop_back();
        }
    }

    bool Ok() const { return _ok; }
    bool Reachable(std::size_t pc) const { return _order[pc - _begin] >= 0; }
    // Whether every path from the entry to `b` passes `a` first (a != b).
    bool StrictlyDominates(std::size_t a, std::size_t b) const
    {
        const std::size_t x = a - _begin, y = b - _begin;
        if (x == y || _order[x] < 0 || _order[y] < 0)
            return false;
        return _in[x] < _in[y] && _out[y] < _out[x];
    }

private:
    std::size_t _begin, _n;
    bool _ok = true;
    std::vector<int> _order, _in, _out;
};

class Hoister
{
public:
    Hoister(vm::Program& p, int firstTemp, int firstConstant, int maxRegisters)
        : _p(p), _firstTemp(firstTemp), _firstConstant(firstConstant), _maxRegisters(maxRegisters), _next(p.registers)
    {
        _gone.assign(p.code.size(), 0);
    }

    void Run()
    {
        if (_p.initEntry < 0)
            return;
        for (int entry : {_p.mainEntry, _p.vertexEntry})
            if (entry >= 0)
                Entry(static_cast<std::size_t>(entry), EndOf(static_cast<std::size_t>(entry)));
        if (_moved.empty() && std::find(_gone.begin(), _gone.end(), 1) == _gone.end())
            return;
        Rebuild();
    }

private:
    bool Temp(int r) const { return r >= _firstTemp && r < _firstConstant; }
    bool Constant(int r) const { return r >= _firstConstant && r < _p.registers; }

    // Where the entry starting at `begin` stops: at the next entry, or the end of the code.
    std::size_t EndOf(std::size_t begin) const
    {
        std::size_t end = _p.code.size();
        for (int e : {_p.initEntry, _p.setupEntry, _p.mainEntry, _p.vertexEntry})
            if (e >= 0 && static_cast<std::size_t>(e) > begin)
                end = std::min(end, static_cast<std::size_t>(e));
        return end;
    }

    void Entry(std::size_t begin, std::size_t end)
    {
        std::vector<Instr>& code = _p.code;
        const Dominators dom(code, begin, end);
        if (!dom.Ok())
            return;
        const std::size_t temps = static_cast<std::size_t>(std::max(_firstConstant - _firstTemp, 0));
        // Per temporary: writes in this entry, where, and whether every read follows that write.
        std::vector<int> writes(temps, 0);
        std::vector<std::size_t> defAt(temps, 0);
        std::vector<char> single(temps, 1);
        const auto slot = [&](int r) { return static_cast<std::size_t>(r - _firstTemp); };
        std::vector<Access> access;
        access.reserve(end - begin);
        for (std::size_t pc = begin; pc < end; ++pc) {
            access.push_back(AccessOf(code[pc]));
            const Access& x = access.back();
            for (int k = 0; k < x.writes.count; ++k) {
                const int r = x.writes.first + k * x.writes.stride;
                if (!Temp(r))
                    continue;
                ++writes[slot(r)];
                defAt[slot(r)] = pc;
                if (x.partial)
                    single[slot(r)] = 0;
            }
        }
        for (std::size_t pc = begin; pc < end; ++pc) {
            const Access& x = access[pc - begin];
            for (int k = 0; k < x.readCount; ++k) {
                const Span& s = x.reads[k];
                for (int j = 0; j < s.count; ++j) {
                    const int r = s.first + j * s.stride;
                    if (!Temp(r))
                        continue;
                    // A value read as part of a run must stay next to its neighbours.
                    if (s.count > 1 || writes[slot(r)] != 1 || !dom.StrictlyDominates(defAt[slot(r)], pc))
                        single[slot(r)] = 0;
                }
            }
        }
        // Where each moved temporary now lives: a new register, or a constant it was a copy of.
        std::vector<int> moved(temps, -1);
        const auto invariant = [&](int r) { return Constant(r) || (Temp(r) && moved[slot(r)] >= 0); };
        const auto where = [&](int r) { return Constant(r) ? r : moved[slot(r)]; };
        for (std::size_t pc = begin; pc < end; ++pc) {
            const Instr& in = code[pc];
            const Access& x = access[pc - begin];
            if (!IsPure(in.op) || x.partial || x.writes.count < 1 || !dom.Reachable(pc))
                continue;
            bool ok = true;
            for (int k = 0; k < x.writes.count && ok; ++k) {
                const int r = x.writes.first + k;
                ok = Temp(r) && single[slot(r)];
            }
            for (int k = 0; k < x.readCount && ok; ++k) {
                const Span& s = x.reads[k];
                for (int j = 0; j < s.count && ok; ++j) {
                    const int r = s.first + j * s.stride;
                    // Runs must stay runs: only constants, which keep their places.
                    ok = s.count > 1 ? Constant(r) : invariant(r);
                }
            }
            if (!ok)
                continue;
            if (in.op == Opcode::Mov) {
                moved[slot(in.d)] = where(in.a);
                _gone[pc] = 1;
                continue;
            }
            if (_next + x.writes.count > _maxRegisters)
                continue;
            Instr out = in;
            for (int k = 0; k < x.readCount; ++k)
                if (x.reads[k].count == 1)
                    out.*x.fields[k] = static_cast<std::uint16_t>(where(in.*x.fields[k]));
            out.d = static_cast<std::uint16_t>(_next);
            for (int k = 0; k < x.writes.count; ++k)
                moved[slot(in.d + k)] = _next + k;
            _next += x.writes.count;
            _moved.push_back(out);
            _gone[pc] = 1;
        }
        // The entry reads the moved values where they now are.
        for (std::size_t pc = begin; pc < end; ++pc) {
            if (_gone[pc])
                continue;
            const Access& x = access[pc - begin];
            for (int k = 0; k < x.readCount; ++k) {
                const int r = x.reads[k].first;
                if (x.reads[k].count != 1 || !Temp(r) || moved[slot(r)] < 0)
                    continue;
                code[pc].*x.fields[k] = static_cast<std::uint16_t>(moved[slot(r)]);
                if (!Constant(moved[slot(r)]))
                    _kept.push_back(moved[slot(r)]);
            }
        }
    }

    // The moved code goes first in the init entry; what it left behind goes.
    void Rebuild()
    {
        std::vector<Instr>& code = _p.code;
        const std::size_t n = code.size();
        std::vector<int> index(n + 1, 0);
        std::vector<Instr> out;
        out.reserve(n + _moved.size());
        int init = -1;
        for (std::size_t i = 0; i <= n; ++i) {
            if (static_cast<int>(i) == _p.initEntry) {
                init = static_cast<int>(out.size());
                out.insert(out.end(), _moved.begin(), _moved.end());
            }
            index[i] = static_cast<int>(out.size());
            if (i < n && !_gone[i])
                out.push_back(code[i]);
        }
        for (Instr& in : out)
            if (IsJump(in.op) && in.imm >= 0 && static_cast<std::size_t>(in.imm) <= n)
                in.imm = index[static_cast<std::size_t>(in.imm)];
        for (int* entry : {&_p.setupEntry, &_p.mainEntry, &_p.vertexEntry})
            if (*entry >= 0 && static_cast<std::size_t>(*entry) <= n)
                *entry = index[static_cast<std::size_t>(*entry)];
        _p.initEntry = init;
        code = std::move(out);
        _p.registers = _next;
        // Only values an entry still reads need to travel in the setup image.
        std::sort(_kept.begin(), _kept.end());
        _kept.erase(std::unique(_kept.begin(), _kept.end()), _kept.end());
        for (int r : _kept)
            _p.globals.push_back(vm::Slot{"$invariant", r, 1, vm::Lane::Float});
    }

    vm::Program& _p;
    const int _firstTemp, _firstConstant, _maxRegisters;
    int _next;
    std::vector<char> _gone;
    std::vector<Instr> _moved;
    std::vector<int> _kept;
};

}

void HoistInvariants(vm::Program& program, int firstTemp, int firstConstant, int maxRegisters)
{
    Hoister(program, firstTemp, firstConstant, maxRegisters).Run();
}

}

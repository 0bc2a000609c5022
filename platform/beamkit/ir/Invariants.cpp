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

// One operand of one instruction.
struct Use
{
    std::size_t pc;
    std::uint16_t Instr::* field;
};

class Hoister
{
public:
    Hoister(vm::Program& p, int firstTemp, int firstConstant, int maxRegisters)
        : _p(p), _firstTemp(firstTemp), _firstConstant(firstConstant), _maxRegisters(maxRegisters),
          _registers(p.registers), _next(p.registers), _n(p.code.size())
    {
        _gone.assign(_n, 0);
        _seen.assign(_n, 0);
        _good.assign(_n, 0);
    }

    void Run()
    {
        if (_p.initEntry < 0)
            return;
        for (int entry : {_p.mainEntry, _p.vertexEntry})
            if (entry >= 0)
                Entry(static_cast<std::size_t>(entry), EndOf(static_cast<std::size_t>(entry)));
        if (std::find(_gone.begin(), _gone.end(), 1) != _gone.end())
            Rebuild();
    }

private:
    bool Temp(int r) const { return r >= _firstTemp && r < _firstConstant; }
    // Constants, and the registers of values moved out already (after the constants): nothing in
    // an entry writes them.
    bool Invariant(int r) const { return r >= _firstConstant; }

    // Where the entry starting at `begin` stops: at the next entry, or the end of the code.
    std::size_t EndOf(std::size_t begin) const
    {
        std::size_t end = _n;
        for (int e : {_p.initEntry, _p.setupEntry, _p.mainEntry, _p.vertexEntry})
            if (e >= 0 && static_cast<std::size_t>(e) > begin)
                end = std::min(end, static_cast<std::size_t>(e));
        return end;
    }

    bool Reads(std::size_t pc, int r) const
    {
        const Access& x = _access[pc - _begin];
        for (int k = 0; k < x.readCount; ++k)
            if (x.reads[k].Holds(r))
                return true;
        return false;
    }
    bool Overwrites(std::size_t pc, int r) const
    {
        const Access& x = _access[pc - _begin];
        return !x.partial && x.writes.Holds(r);
    }

    void Entry(std::size_t begin, std::size_t end)
    {
        std::vector<Instr>& code = _p.code;
        _begin = begin;
        _succ.assign(end - begin, {});
        _pred.assign(end - begin, {});
        for (std::size_t pc = begin; pc < end; ++pc) {
            const Instr& in = code[pc];
            std::vector<std::size_t> to;
            if (in.op == Opcode::Jmp || in.op == Opcode::Loop)
                to.push_back(static_cast<std::size_t>(in.imm));
            else if (in.op != Opcode::End) {
                to.push_back(pc + 1);
                if (in.op == Opcode::JmpNone)
                    to.push_back(static_cast<std::size_t>(in.imm));
            }
            for (std::size_t t : to) {
                if (t < begin || t >= end)
                    return; // a jump out of the entry: leave it alone
                _succ[pc - begin].push_back(t);
                _pred[t - begin].push_back(pc);
            }
        }
        _access.clear();
        for (std::size_t pc = begin; pc < end; ++pc)
            _access.push_back(AccessOf(code[pc]));
        // Per temporary, the last instruction that may look at it (a merge into some lanes
        // looks too); and per instruction, the lowest one control can come back to from it
        // (by backward jumps, and from where those land, and so on). A walk need not go on from
        // an instruction that cannot come back to a look at its register.
        _lastRead.assign(static_cast<std::size_t>(std::max(_firstConstant - _firstTemp, 0)), -1);
        const auto look = [&](int r, std::size_t pc) {
            if (Temp(r))
                _lastRead[static_cast<std::size_t>(r - _firstTemp)] = static_cast<long>(pc);
        };
        for (std::size_t pc = begin; pc < end; ++pc) {
            const Access& x = _access[pc - begin];
            for (int k = 0; k < x.readCount; ++k)
                for (int j = 0; j < x.reads[k].count; ++j)
                    look(x.reads[k].first + j * x.reads[k].stride, pc);
            if (x.partial)
                for (int j = 0; j < x.writes.count; ++j)
                    look(x.writes.first + j * x.writes.stride, pc);
        }
        std::vector<std::size_t> lowest(end - begin);
        std::size_t low = end;
        for (std::size_t pc = end; pc-- > begin;) {
            for (std::size_t t : _succ[pc - begin])
                low = std::min(low, t);
            lowest[pc - begin] = std::min(low, pc);
        }
        _back.assign(end - begin, 0);
        for (std::size_t pc = begin; pc < end; ++pc) {
            const std::size_t t = lowest[pc - begin];
            _back[pc - begin] = t >= pc ? pc : _back[t - begin];
        }

        for (std::size_t pc = begin; pc < end; ++pc) {
            const Instr& in = code[pc];
            const Access& x = _access[pc - begin];
            if (!IsPure(in.op) || x.partial || x.writes.count < 1)
                continue;
            bool ok = true;
            for (int k = 0; k < x.readCount && ok; ++k)
                for (int j = 0; j < x.reads[k].count && ok; ++j)
                    ok = Invariant(x.reads[k].first + j * x.reads[k].stride);
            for (int k = 0; k < x.writes.count && ok; ++k)
                ok = Temp(in.d + k);
            if (!ok)
                continue;
            const bool copy = in.op == Opcode::Mov;
            if (!copy && _next + x.writes.count > _maxRegisters)
                continue;
            // Every read each written register's value reaches, and nothing else reaches them.
            std::vector<Use> uses;
            for (int k = 0; k < x.writes.count && ok; ++k)
                ok = Reached(pc, in.d + k, uses);
            if (!ok)
                continue;
            // Moved: the reads take the value from its new register (a copy's from its source).
            const int first = copy ? in.a : _next;
            std::vector<int> targets;
            for (int k = 0; k < x.writes.count; ++k)
                targets.push_back(first + k);
            for (const Use& u : uses)
                code[u.pc].*u.field = static_cast<std::uint16_t>(targets[static_cast<std::size_t>(code[u.pc].*u.field - in.d)]);
            for (const Use& u : uses)
                _access[u.pc - begin] = AccessOf(code[u.pc]);
            if (!copy) {
                Instr out = in;
                out.d = static_cast<std::uint16_t>(_next);
                _next += x.writes.count;
                _moved.push_back(out);
            }
            _gone[pc] = 1;
        }
    }

    // Whether every read that the value `def` writes into `r` reaches sees that value alone (on
    // every path to it `def` comes last of r's writers, and the value is not read as part of a
    // run or merged into on some lanes), adding those reads to `uses`.
    bool Reached(std::size_t def, int r, std::vector<Use>& uses)
    {
        const bool lavish = _spent < kLongWalksPerInstruction * _n + kWalkBudget;
        int budget = lavish ? kWalkBudget : kShortWalkBudget;
        ++_stamp;
        // The instructions the value may reach: from def's successors until r is written again.
        std::vector<std::size_t> region;
        std::vector<std::size_t> stack(_succ[def - _begin].begin(), _succ[def - _begin].end());
        while (!stack.empty()) {
            const std::size_t pc = stack.back();
            stack.pop_back();
            if (_seen[pc] == _stamp)
                continue;
            if (pc != def && static_cast<long>(_back[pc - _begin]) > _lastRead[static_cast<std::size_t>(r - _firstTemp)])
                continue; // nothing from here on looks at r again
            _seen[pc] = _stamp;
            if (--budget < 0) {
                _spent += static_cast<std::size_t>(lavish ? kWalkBudget : kShortWalkBudget);
                return false;
            }
            region.push_back(pc);
            _good[pc] = 1;
            if (pc != def && Overwrites(pc, r))
                continue;
            if (pc == def)
                continue;
            for (std::size_t s : _succ[pc - _begin])
                stack.push_back(s);
        }
        _spent += region.size();
        // The value is the only one at the start of an instruction when each way in comes from
        // def, or from an instruction holding only that value that leaves r alone.
        const auto holds = [&](std::size_t pc) {
            if (pc == _begin)
                return false; // entered from outside the entry
            for (std::size_t p : _pred[pc - _begin])
                if (p != def && (_seen[p] != _stamp || !_good[p] || Overwrites(p, r) || _access[p - _begin].writes.Holds(r)))
                    return false;
            return true;
        };
        // An instruction that loses the value can only take it from those it leads to.
        std::vector<std::size_t> lost;
        for (std::size_t pc : region)
            if (!holds(pc)) {
                _good[pc] = 0;
                lost.push_back(pc);
            }
        while (!lost.empty()) {
            const std::size_t pc = lost.back();
            lost.pop_back();
            for (std::size_t s : _succ[pc - _begin])
                if (_seen[s] == _stamp && _good[s] && !holds(s)) {
                    _good[s] = 0;
                    lost.push_back(s);
                }
        }
        for (std::size_t pc : region) {
            const Access& x = _access[pc - _begin];
            if (x.writes.Holds(r) && x.partial)
                return false; // merged into on some lanes: r no longer holds the value alone
            for (int k = 0; k < x.readCount; ++k) {
                if (!x.reads[k].Holds(r))
                    continue;
                if (!_good[pc] || x.reads[k].count != 1)
                    return false;
                uses.push_back(Use{pc, x.fields[k]});
            }
        }
        return true;
    }

    // The moved code goes first in the init entry; what it left behind goes.
    void Rebuild()
    {
        std::vector<Instr>& code = _p.code;
        // Only values the entries still read need to travel in the setup image.
        std::vector<char> kept(static_cast<std::size_t>(_next), 0);
        for (std::size_t i = 0; i < _n; ++i) {
            if (_gone[i])
                continue;
            const Access x = AccessOf(code[i]);
            for (int k = 0; k < x.readCount; ++k)
                for (int j = 0; j < x.reads[k].count; ++j) {
                    const int r = x.reads[k].first + j * x.reads[k].stride;
                    if (r >= _registers && r < _next)
                        kept[static_cast<std::size_t>(r)] = 1;
                }
        }
        std::vector<int> index(_n + 1, 0);
        std::vector<Instr> out;
        out.reserve(_n + _moved.size());
        int init = -1;
        for (std::size_t i = 0; i <= _n; ++i) {
            if (static_cast<int>(i) == _p.initEntry) {
                init = static_cast<int>(out.size());
                out.insert(out.end(), _moved.begin(), _moved.end());
            }
            index[i] = static_cast<int>(out.size());
            if (i < _n && !_gone[i])
                out.push_back(code[i]);
        }
        for (Instr& in : out)
            if (IsJump(in.op) && in.imm >= 0 && static_cast<std::size_t>(in.imm) <= _n)
                in.imm = index[static_cast<std::size_t>(in.imm)];
        for (int* entry : {&_p.setupEntry, &_p.mainEntry, &_p.vertexEntry})
            if (*entry >= 0 && static_cast<std::size_t>(*entry) <= _n)
                *entry = index[static_cast<std::size_t>(*entry)];
        _p.initEntry = init;
        code = std::move(out);
        _p.registers = _next;
        for (int r = _registers; r < _next; ++r)
            if (kept[static_cast<std::size_t>(r)])
                _p.globals.push_back(vm::Slot{"$invariant", r, 1, vm::Lane::Float});
    }

    vm::Program& _p;
    const int _firstTemp, _firstConstant, _maxRegisters;
    const int _registers; // before any value moved
    int _next;
    const std::size_t _n;
    std::size_t _begin = 0; // of the entry being looked at
    std::vector<std::vector<std::size_t>> _succ, _pred; // by instruction of that entry
    std::vector<Access> _access;
    std::vector<long> _lastRead;   // by temporary
    std::vector<std::size_t> _back; // by instruction of the entry
    std::vector<char> _gone, _good;
    std::vector<unsigned> _seen;
    unsigned _stamp = 0;
    std::size_t _spent = 0;
    std::vector<Instr> _moved;
};

}

void HoistInvariants(vm::Program& program, int firstTemp, int firstConstant, int maxRegisters)
{
    Hoister(program, firstTemp, firstConstant, maxRegisters).Run();
}

}

// The wide machine against a plain tree evaluator: random programs (arithmetic, built-ins,
// divergent branches, loops with break and continue, calls with early returns) run on sixteen
// lanes with different inputs, and every lane must agree with the tree walked one lane at a time.

#include "bksl/Ast.h"
#include "bksl/Builtins.h"
#include "bksl/Compiler.h"
#include "ir/Copies.h"
#include "ir/Lowering.h"
#include "vm/Machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace beamkit::testing {
namespace {

using namespace bksl;
using Bits = std::vector<std::uint32_t>;

float F(std::uint32_t u) { float f; std::memcpy(&f, &u, 4); return f; }
std::uint32_t U(float f) { std::uint32_t u; std::memcpy(&u, &f, 4); return u; }
std::int32_t I(std::uint32_t u) { return static_cast<std::int32_t>(u); }

std::int32_t FloatToInt(float f)
{
    if (!(f > -2147483648.0f))
        return f != f ? 0 : std::numeric_limits<std::int32_t>::min();
    if (f >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(f);
}

int SizeOf(const Type& t) { return t.IsArray() ? t.arraySize * ComponentCount(t.base) : ComponentCount(t.base); }

bool IsFloat(const Type& t) { return ComponentType(t.base) == BaseType::Float; }

// ------------------------------------------------------------------------------------------------
// One lane, walked over the tree.
class TreeEvaluator
{
public:
    explicit TreeEvaluator(const LinkedProgram& p) : _p(p) {}

    std::map<int, Bits> globals; // by linked global index

    void RunMain() { Call(_p.main, {}); }

private:
    enum class Flow { Next, Break, Continue, Return };

    struct Scope
    {
        std::map<const VarDecl*, Bits> vars;
        Bits result;
    };

    Bits* Var(const VarDecl* d)
    {
        if (d->scope == VarScope::Global)
            return &globals[_p.GlobalIndexOf(d)];
        return &_scope->vars[d];
    }

    Bits Call(const FunctionDef* def, std::vector<Bits> args, const Expr* call = nullptr)
    {
        Scope s;
        for (std::size_t i = 0; i < def->params.size; ++i)
            s.vars[def->params[i]] = def->params[i]->dir == ParamDir::Out ? Bits(args[i].size(), 0u) : args[i];
        Scope* outer = _scope;
        _scope = &s;
        Exec(def->body);
        _scope = outer;
        // out and inout parameters are copied back to the caller's variables on return.
        for (std::size_t i = 0; call && i < def->params.size; ++i) {
            if (def->params[i]->dir == ParamDir::In)
                continue;
            std::vector<int> picks;
            Bits* target = Place(call->args[i], picks);
            const Bits& v = s.vars[def->params[i]];
            for (std::size_t j = 0; j < picks.size(); ++j)
                (*target)[static_cast<std::size_t>(picks[j])] = v[j];
        }
        return s.result;
    }

    // A loop's or an if's condition, written as an expression or as a declaration.
    bool Holds(const Stmt* s)
    {
        if (s->decl) {
            Bits& v = _scope->vars[s->decl] = Eval(s->decl->init);
            return v[0] != 0;
        }
        return !s->expr || Eval(s->expr)[0];
    }

    Flow Exec(const Stmt* s)
    {
        if (!s)
            return Flow::Next;
        switch (s->kind) {
        case StmtKind::Empty: return Flow::Next;
        case StmtKind::Expr: Eval(s->expr); return Flow::Next;
        case StmtKind::Decl:
            _scope->vars[s->decl] = s->decl->init ? Eval(s->decl->init) : Bits(static_cast<std::size_t>(SizeOf(s->decl->type)), 0u);
            return Flow::Next;
        case StmtKind::Block:
            for (const Stmt* c : s->stmts) {
                Flow f = Exec(c);
                if (f != Flow::Next)
                    return f;
            }
            return Flow::Next;
        case StmtKind::If:
            if (Holds(s))
                return Exec(s->body);
            return Exec(s->elseBody);
        case StmtKind::For: case StmtKind::While: case StmtKind::DoWhile: {
            if (s->kind == StmtKind::For)
                Exec(s->init);
            bool first = true;
            for (;;) {
                if (!(s->kind == StmtKind::DoWhile && first) && !Holds(s))
                    break;
                first = false;
                Flow f = Exec(s->body);
                if (f == Flow::Break)
                    break;
                if (f == Flow::Return)
                    return f;
                if (s->kind == StmtKind::For && s->iter)
                    Eval(s->iter);
            }
            return Flow::Next;
        }
        case StmtKind::Return:
            if (s->expr)
                _scope->result = Eval(s->expr);
            return Flow::Return;
        case StmtKind::Break: return Flow::Break;
        case StmtKind::Continue: return Flow::Continue;
        }
        return Flow::Next;
    }

    Bits* Place(const Expr* e, std::vector<int>& picks)
    {
        switch (e->kind) {
        case ExprKind::VarRef: {
            Bits* v = Var(e->var);
            picks.clear();
            for (std::size_t i = 0; i < v->size(); ++i)
                picks.push_back(static_cast<int>(i));
            return v;
        }
        case ExprKind::Swizzle: {
            Bits* v = Place(e->a, picks);
            std::vector<int> out;
            for (int i = 0; i < e->swizzleLen; ++i)
                out.push_back(picks[e->swizzle[i]]);
            picks = out;
            return v;
        }
        default: ADD_FAILURE() << "unexpected assignment target"; return nullptr;
        }
    }

    Bits Arith(Op op, const Type& ta, const Bits& a, const Type& tb, const Bits& b)
    {
        const bool fl = IsFloat(ta) || IsFloat(tb);
        const std::size_t n = std::max(a.size(), b.size());
        Bits out(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t x = a[a.size() == 1 ? 0 : i], y = b[b.size() == 1 ? 0 : i];
            if (fl) {
                float r = 0;
                switch (op) {
                case Op::Add: r = F(x) + F(y); break;
                case Op::Sub: r = F(x) - F(y); break;
                case Op::Mul: r = F(x) * F(y); break;
                case Op::Div: r = F(x) / F(y); break;
                default: ADD_FAILURE() << "float op"; break;
                }
                out[i] = U(r);
                continue;
            }
            const std::int32_t p = I(x), q = I(y);
            switch (op) {
            case Op::Add: out[i] = x + y; break;
            case Op::Sub: out[i] = x - y; break;
            case Op::Mul: out[i] = x * y; break;
            case Op::Div: out[i] = static_cast<std::uint32_t>(q == 0 ? 0 : (q == -1 && p == std::numeric_limits<std::int32_t>::min()) ? p : p / q); break;
            case Op::Mod: out[i] = static_cast<std::uint32_t>((q == 0 || q == -1) ? 0 : p % q); break;
            case Op::BitAnd: out[i] = x & y; break;
            case Op::BitOr: out[i] = x | y; break;
            case Op::BitXor: out[i] = x ^ y; break;
            case Op::Shl: out[i] = x << (y & 31u); break;
            case Op::Shr: out[i] = static_cast<std::uint32_t>(p >> (q & 31)); break;
            default: ADD_FAILURE() << "int op"; break;
            }
        }
        return out;
    }

    static std::uint32_t Mask(bool b) { return b ? 0xFFFFFFFFu : 0u; }

    Bits Eval(const Expr* e)
    {
        switch (e->kind) {
        case ExprKind::IntConst: return {static_cast<std::uint32_t>(e->intValue)};
        case ExprKind::FloatConst: return {U(static_cast<float>(e->floatValue))};
        case ExprKind::BoolConst: return {Mask(e->boolValue)};
        case ExprKind::VarRef: return *Var(e->var);
        case ExprKind::Convert: {
            Bits v = Eval(e->a), out;
            for (std::uint32_t x : v)
                out.push_back(U(static_cast<float>(I(x))));
            return out;
        }
        case ExprKind::Swizzle: {
            Bits v = Eval(e->a), out;
            for (int i = 0; i < e->swizzleLen; ++i)
                out.push_back(v[e->swizzle[i]]);
            return out;
        }
        case ExprKind::Unary: {
            if (e->op == Op::PostInc || e->op == Op::PreInc || e->op == Op::PostDec || e->op == Op::PreDec) {
                std::vector<int> picks;
                Bits* v = Place(e->a, picks);
                Bits old;
                for (int p : picks)
                    old.push_back((*v)[static_cast<std::size_t>(p)]);
                const bool inc = e->op == Op::PostInc || e->op == Op::PreInc;
                Bits now = old;
                for (std::uint32_t& x : now)
                    x = IsFloat(e->type) ? U(inc ? F(x) + 1.0f : F(x) - 1.0f) : (inc ? x + 1 : x - 1);
                for (std::size_t i = 0; i < picks.size(); ++i)
                    (*v)[static_cast<std::size_t>(picks[i])] = now[i];
                return (e->op == Op::PreInc || e->op == Op::PreDec) ? now : old;
            }
            Bits v = Eval(e->a);
            for (std::uint32_t& x : v) {
                if (e->op == Op::Neg)
                    x = IsFloat(e->type) ? U(-F(x)) : 0u - x;
                else if (e->op == Op::Not || e->op == Op::Complement)
                    x = ~x;
            }
            return v;
        }
        case ExprKind::Binary: {
            switch (e->op) {
            case Op::LogAnd: { Bits a = Eval(e->a); if (!a[0]) return {0u}; return {Mask(Eval(e->b)[0] != 0)}; }
            case Op::LogOr: { Bits a = Eval(e->a); if (a[0]) return {Mask(true)}; return {Mask(Eval(e->b)[0] != 0)}; }
            case Op::Eq: case Op::Ne: {
                Bits a = Eval(e->a), b = Eval(e->b);
                bool eq = true;
                for (std::size_t i = 0; i < a.size(); ++i)
                    eq = eq && (IsFloat(e->a->type) ? F(a[i]) == F(b[i]) : a[i] == b[i]);
                return {Mask(e->op == Op::Eq ? eq : !eq)};
            }
            case Op::Lt: case Op::Gt: case Op::Le: case Op::Ge: {
                Bits a = Eval(e->a), b = Eval(e->b);
                bool r;
                if (IsFloat(e->a->type)) {
                    const float x = F(a[0]), y = F(b[0]);
                    r = e->op == Op::Lt ? x < y : e->op == Op::Gt ? x > y : e->op == Op::Le ? x <= y : x >= y;
                } else {
                    const std::int32_t x = I(a[0]), y = I(b[0]);
                    r = e->op == Op::Lt ? x < y : e->op == Op::Gt ? x > y : e->op == Op::Le ? x <= y : x >= y;
                }
                return {Mask(r)};
            }
            default: {
                Bits a = Eval(e->a), b = Eval(e->b);
                return Arith(e->op, e->a->type, a, e->b->type, b);
            }
            }
        }
        case ExprKind::Assign: {
            std::vector<int> picks;
            Bits v;
            if (e->op == Op::Assign) {
                v = Eval(e->b);
            } else {
                Bits b = Eval(e->b);
                Bits cur = Eval(e->a);
                v = Arith(e->op, e->a->type, cur, e->b->type, b);
            }
            Bits* target = Place(e->a, picks);
            for (std::size_t i = 0; i < picks.size(); ++i)
                (*target)[static_cast<std::size_t>(picks[i])] = v[i];
            return v;
        }
        case ExprKind::Conditional: return Eval(e->a)[0] ? Eval(e->b) : Eval(e->c);
        case ExprKind::Call: {
            std::vector<Bits> args;
            for (const Expr* a : e->args)
                args.push_back(Eval(a));
            return Call(_p.Resolve(e->fn), args, e);
        }
        case ExprKind::Construct: {
            Bits out;
            const bool toFloat = IsFloat(e->type);
            for (const Expr* a : e->args) {
                const bool fromFloat = IsFloat(a->type);
                for (std::uint32_t x : Eval(a)) {
                    if (toFloat && !fromFloat)
                        x = U(static_cast<float>(I(x)));
                    else if (!toFloat && fromFloat)
                        x = static_cast<std::uint32_t>(FloatToInt(F(x)));
                    out.push_back(x);
                }
            }
            if (out.size() == 1)
                out.assign(static_cast<std::size_t>(ComponentCount(e->type.base)), out[0]);
            out.resize(static_cast<std::size_t>(ComponentCount(e->type.base)));
            return out;
        }
        case ExprKind::BuiltinCall: return Builtin(e);
        default: ADD_FAILURE() << "unexpected expression kind"; return {0u};
        }
    }

    Bits Map(const Bits& v, float (*fn)(float))
    {
        Bits out;
        for (std::uint32_t x : v)
            out.push_back(U(fn(F(x))));
        return out;
    }

    static float Dot(const Bits& a, const Bits& b)
    {
        float acc = F(a[0]) * F(b[0]);
        for (std::size_t i = 1; i < a.size(); ++i)
            acc = acc + F(a[i]) * F(b[i]);
        return acc;
    }

    Bits Builtin(const Expr* e)
    {
        std::vector<Bits> a;
        for (const Expr* x : e->args)
            a.push_back(Eval(x));
        const bool fl = IsFloat(e->args[0]->type);
        auto wise = [&](const Bits& x, const Bits& y, auto fn) {
            const std::size_t n = std::max(x.size(), y.size());
            Bits out;
            for (std::size_t i = 0; i < n; ++i)
                out.push_back(fn(x[x.size() == 1 ? 0 : i], y[y.size() == 1 ? 0 : i]));
            return out;
        };
        switch (e->builtin->id) {
        case BuiltinId::Sin: return Map(a[0], [](float x) { return std::sin(x); });
        case BuiltinId::Cos: return Map(a[0], [](float x) { return std::cos(x); });
        case BuiltinId::Sqrt: return Map(a[0], [](float x) { return std::sqrt(x); });
        case BuiltinId::Floor: return Map(a[0], [](float x) { return std::floor(x); });
        case BuiltinId::Fract: return Map(a[0], [](float x) { return x - std::floor(x); });
        case BuiltinId::Abs:
            if (fl)
                return Map(a[0], [](float x) { return std::fabs(x); });
            return {static_cast<std::uint32_t>(I(a[0][0]) < 0 ? 0u - a[0][0] : a[0][0])};
        case BuiltinId::Min:
            return wise(a[0], a[1], [&](std::uint32_t x, std::uint32_t y) { return fl ? U(F(y) < F(x) ? F(y) : F(x)) : static_cast<std::uint32_t>(std::min(I(x), I(y))); });
        case BuiltinId::Max:
            return wise(a[0], a[1], [&](std::uint32_t x, std::uint32_t y) { return fl ? U(F(x) < F(y) ? F(y) : F(x)) : static_cast<std::uint32_t>(std::max(I(x), I(y))); });
        case BuiltinId::Clamp: {
            Bits lo = wise(a[0], a[1], [](std::uint32_t x, std::uint32_t y) { return U(F(x) < F(y) ? F(y) : F(x)); });
            return wise(lo, a[2], [](std::uint32_t x, std::uint32_t y) { return U(F(y) < F(x) ? F(y) : F(x)); });
        }
        case BuiltinId::Mix: {
            Bits out;
            for (std::size_t i = 0; i < a[0].size(); ++i) {
                const float t = F(a[2][a[2].size() == 1 ? 0 : i]);
                out.push_back(U((F(a[1][i]) - F(a[0][i])) * t + F(a[0][i])));
            }
            return out;
        }
        case BuiltinId::Dot: return {U(Dot(a[0], a[1]))};
        case BuiltinId::Length: return {U(std::sqrt(Dot(a[0], a[0])))};
        case BuiltinId::Normalize: {
            const float inv = 1.0f / std::sqrt(Dot(a[0], a[0]));
            Bits out;
            for (std::uint32_t x : a[0])
                out.push_back(U(F(x) * inv));
            return out;
        }
        case BuiltinId::Cross: {
            const float ax = F(a[0][0]), ay = F(a[0][1]), az = F(a[0][2]);
            const float bx = F(a[1][0]), by = F(a[1][1]), bz = F(a[1][2]);
            return {U(ay * bz - az * by), U(az * bx - ax * bz), U(ax * by - ay * bx)};
        }
        default: ADD_FAILURE() << "built-in without a reference: " << e->builtin->name; return {0u};
        }
    }

    const LinkedProgram& _p;
    Scope* _scope = nullptr;
};

// ------------------------------------------------------------------------------------------------
// Random programs over float inputs f0..f3 and int inputs n0, n1.
class Generator
{
public:
    explicit Generator(unsigned seed) : _rng(seed) {}

    std::string Program()
    {
        std::ostringstream s;
        s << "rayattribute float f0;\nrayattribute float f1;\nrayattribute float f2;\nrayattribute float f3;\n"
             "rayattribute int n0;\nrayattribute int n1;\n"
             "rayattribute float r0;\nrayattribute float r1;\nrayattribute vec3 r2;\nrayattribute int q0;\n"
             "float g;\n"
             "float Helper(float x, float y)\n{\n\tif ((x>y))\n\t\treturn (x-y);\n"
             "\tfor (int j = 0; (j<3); j++)\n\t{\n\t\tif (((x+float(j))>y))\n\t\t\treturn (y*float(j));\n\t\tg = (g+0.5);\n\t}\n"
             "\tg = (g+1.0);\n\treturn ";
        _level = 0;
        s << Float(2) << ";\n}\n"
             "void Bump(inout float v, out int w)\n{\n\tv = (v*0.5);\n\tw = 3;\n}\n"
             "void setup()\n{\n}\n"
             "void main()\n{\n"
             "\tfloat t0 = ";
        _level = 1;
        s << Float(3) << ";\n\tint k = ";
        _level = 2;
        s << Int(2) << ";\n";
        _level = 3;
        for (int i = 0; i < 3; ++i)
            s << Statement(2, 1);
        s << "\tr0 = " << Float(3) << ";\n"
             "\tr1 = (t0+g);\n"
             "\tr2 = vec3(" << Float(2) << ", " << Float(1) << ", t0);\n"
             "\tq0 = (k+" << Int(2) << ");\n"
             "}\n";
        return s.str();
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(_rng); }

    std::string FloatConst()
    {
        const float v = std::uniform_real_distribution<float>(-4.0f, 4.0f)(_rng);
        std::ostringstream s;
        s.precision(3);
        s << std::fixed << v;
        return s.str();
    }

    // What a level may name: 0 the helper's body (x, y), 1 t0's initialiser, 2 k's, 3 main's body.
    std::string Float(int depth)
    {
        const char* x = _level == 0 ? "x" : _level == 1 ? "f3" : "t0";
        const char* y = _level == 0 ? "y" : "f0";
        if (depth <= 0 || Pick(5) == 0) {
            switch (Pick(7)) {
            case 0: return FloatConst();
            case 1: return x;
            case 2: return y;
            case 3: return "f1";
            case 4: return "f2";
            case 5: return "f3";
            default: return "float(n0)";
            }
        }
        const int d = depth - 1;
        switch (Pick(16)) {
        case 0: return "(" + Float(d) + "+" + Float(d) + ")";
        case 1: return "(" + Float(d) + "-" + Float(d) + ")";
        case 2: return "(" + Float(d) + "*" + Float(d) + ")";
        case 3: return "(" + Float(d) + "/" + Float(d) + ")";
        case 4: return "-(" + Float(d) + ")";
        case 5: return "sin(" + Float(d) + ")";
        case 6: return "min(" + Float(d) + ", " + Float(d) + ")";
        case 7: return "max(" + Float(d) + ", " + Float(d) + ")";
        case 8: return "clamp(" + Float(d) + ", -1.0, 1.0)";
        case 9: return "mix(" + Float(d) + ", " + Float(d) + ", 0.25)";
        case 10: return "fract(" + Float(d) + ")";
        case 11: return "sqrt(abs(" + Float(d) + "))";
        case 12: return "((" + Cond(d) + ") ? (" + Float(d) + ") : (" + Float(d) + "))";
        case 13: return "dot(vec3(" + Float(d) + ", " + Float(d) + ", 1.0), vec3(" + Float(d) + ", 2.0, " + Float(d) + "))";
        case 14: return "normalize(vec3(" + Float(d) + ", 1.0, " + Float(d) + ")).y";
        default: return "length(cross(vec3(" + Float(d) + ", 0.5, 1.0), vec3(1.0, " + Float(d) + ", 0.0)))";
        }
    }

    std::string Int(int depth)
    {
        if (depth <= 0 || Pick(4) == 0) {
            switch (Pick(4)) {
            case 0: return std::to_string(Pick(9) - 4);
            case 1: return "n0";
            case 2: return "n1";
            default: return _level < 3 ? "n1" : "k";
            }
        }
        const int d = depth - 1;
        switch (Pick(8)) {
        case 0: return "(" + Int(d) + "+" + Int(d) + ")";
        case 1: return "(" + Int(d) + "-" + Int(d) + ")";
        case 2: return "(" + Int(d) + "*" + Int(d) + ")";
        case 3: return "(" + Int(d) + "/" + Int(d) + ")";
        case 4: return "(" + Int(d) + "%" + Int(d) + ")";
        case 5: return "(" + Int(d) + "^" + Int(d) + ")";
        case 6: return "max(" + Int(d) + ", " + Int(d) + ")";
        default: return "int(" + Float(d) + ")";
        }
    }

    std::string Cond(int depth)
    {
        const int d = std::max(depth - 1, 0);
        switch (Pick(5)) {
        case 0: return "(" + Float(d) + "<" + Float(d) + ")";
        case 1: return "(" + Int(d) + "==" + Int(d) + ")";
        case 2: return "((" + Float(d) + ">0.0)&&(" + Int(d) + "<2))";
        case 3: return _level == 3 ? "((f1>f2)||(Helper(f0, t0)>1.0))" : "(f1>f2)";
        default: return "!(" + Float(d) + ">=f3)";
        }
    }

    std::string Statement(int depth, int indent)
    {
        const std::string tab(static_cast<std::size_t>(indent), '\t');
        const int choice = depth <= 0 ? Pick(3) : Pick(11);
        switch (choice) {
        case 0: return tab + "t0 = " + Float(2) + ";\n";
        case 1: return tab + "k += " + Int(1) + ";\n";
        case 2: return tab + "t0 = Helper(t0, " + Float(1) + ");\n";
        case 3: case 4:
            return tab + "if (" + Cond(2) + ")\n" + tab + "{\n" + Statement(depth - 1, indent + 1) + tab + "}\n\n" + tab + "else\n" + tab
                   + "{\n" + Statement(depth - 1, indent + 1) + tab + "}\n";
        case 5:
            return tab + "for (int i = 0; (i<" + std::to_string(1 + Pick(5)) + "); i++)\n" + tab + "{\n" + tab + "\tif (" + Cond(1) + ")\n" + tab
                   + "\t\tbreak;\n" + tab + "\tif ((i==1))\n" + tab + "\t\tcontinue;\n" + Statement(depth - 1, indent + 1) + tab + "}\n";
        case 6:
        {
            // Counters of their own keep every generated loop finite.
            const std::string w = "w" + std::to_string(_loops++);
            return tab + "int " + w + " = n0;\n" + tab + "while ((" + w + "<3))\n" + tab + "{\n" + tab + "\t" + w + "++;\n" + Statement(depth - 1, indent + 1) + tab + "}\n";
        }
        case 7: return tab + "Bump(t0, k);\n";
        case 9:
        {
            // A variable copied, overwritten and read back: copies the code may not fold away.
            const std::string v = "s" + std::to_string(_loops++);
            return tab + "float " + v + " = t0;\n" + tab + "t0 = " + Float(1) + ";\n" + Statement(depth - 1, indent) + tab + "t0 = (t0-" + v + ");\n"
                   + tab + v + " = t0;\n" + tab + "k += int(" + v + ");\n";
        }
        case 10:
        {
            // Three-register results taken apart, with the components swapped through a local.
            const std::string v = "v" + std::to_string(_loops++);
            return tab + "vec3 " + v + " = normalize(vec3(t0, " + Float(1) + ", 1.0));\n" + tab + "vec3 " + v + "c = cross(" + v + ", vec3(f1, 0.5, t0));\n"
                   + tab + "float " + v + "s = " + v + ".x;\n" + tab + v + ".x = " + v + "c.z;\n" + tab + v + "c.z = " + v + "s;\n"
                   + tab + "t0 = ((" + v + ".x+" + v + "c.z)+" + v + "c.y);\n";
        }
        default:
        {
            const std::string w = "w" + std::to_string(_loops++);
            return tab + "int " + w + " = n1;\n" + tab + "do\n" + tab + "{\n" + Statement(depth - 1, indent + 1) + tab + "\t" + w + " = (" + w + "+2);\n" + tab + "}\n" + tab + "while((" + w + "<4));\n";
        }
        }
    }

    std::mt19937 _rng;
    int _level = 3;
    int _loops = 0;
};

bool SameFloat(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b || std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::max(std::fabs(a), std::fabs(b)));
}

class NoHost final : public vm::IHost
{
public:
    void Texture(vm::Frame&, const vm::Instr&) override {}
    void Accumulate(vm::Frame&, const vm::Instr&, std::uint32_t) override {}
    void Emit(vm::Frame&, const vm::Instr&, std::uint32_t) override {}
    void Invoke(vm::Frame&, const vm::Instr&, std::uint32_t) override {}
};

const vm::Slot& SlotOf(const vm::Program& p, const std::string& name)
{
    for (const vm::Slot& s : p.globals)
        if (s.name == name)
            return s;
    throw std::runtime_error("no slot " + name);
}

// Runs `source` (declaring the inputs f0..f3, n0, n1 and the outputs r0, r1, r2, q0 as the
// generator's programs do) on sixteen lanes of random inputs and compares every output on every
// lane with the tree's. `uniforms` gives words of the uniform image by uniform name (an array or
// vector from its first word on), the same for every lane.
void ExpectAgreesWithTheTree(const std::string& source, std::mt19937& inputs,
                             const std::map<std::string, Bits>& uniforms = {})
{
    {
        CompileOutput compiled = Compile(source, Stage::Ray);
        ASSERT_TRUE(compiled.ok) << compiled.log << "\n" << source;
        LinkOutput linked = Link({compiled.unit});
        ASSERT_TRUE(linked.ok) << linked.log;
        ir::LowerOutput lowered = ir::Lower(*linked.program);
        ASSERT_TRUE(lowered.ok) << lowered.error;
        const vm::Program& prog = *lowered.program;

        vm::Frame frame(prog);
        NoHost host;
        Bits image(static_cast<std::size_t>(prog.uniformWords) + 1, 0u);
        for (const vm::UniformLayout& u : prog.uniforms)
            if (auto it = uniforms.find(u.name); it != uniforms.end())
                for (std::size_t w = 0; w < it->second.size() && w < static_cast<std::size_t>(u.words); ++w)
                    image[static_cast<std::size_t>(u.word) + w] = it->second[w];
        frame.uniforms = image.data();
        frame.SetLiveLanes(0xFFFFu);
        ASSERT_TRUE(vm::Run(frame, prog.initEntry, host));
        const char* const floatsIn[] = {"f0", "f1", "f2", "f3"};
        const char* const intsIn[] = {"n0", "n1"};
        std::vector<std::map<std::string, std::uint32_t>> laneInputs(vm::kLanes);
        for (int k = 0; k < vm::kLanes; ++k) {
            for (const char* n : floatsIn) {
                const float v = std::uniform_real_distribution<float>(-3.0f, 3.0f)(inputs);
                laneInputs[static_cast<std::size_t>(k)][n] = U(v);
                frame[SlotOf(prog, n).reg].f[k] = v;
            }
            for (const char* n : intsIn) {
                const std::int32_t v = std::uniform_int_distribution<std::int32_t>(-5, 5)(inputs);
                laneInputs[static_cast<std::size_t>(k)][n] = static_cast<std::uint32_t>(v);
                frame[SlotOf(prog, n).reg].i[k] = v;
            }
        }
        ASSERT_TRUE(vm::Run(frame, prog.mainEntry, host));

        for (int k = 0; k < vm::kLanes; ++k) {
            TreeEvaluator tree(*linked.program);
            for (std::size_t g = 0; g < linked.program->globals.size(); ++g) {
                const LinkedGlobal& lg = linked.program->globals[g];
                Bits v(static_cast<std::size_t>(SizeOf(lg.type)), 0u);
                auto it = laneInputs[static_cast<std::size_t>(k)].find(lg.name);
                if (it != laneInputs[static_cast<std::size_t>(k)].end())
                    v[0] = it->second;
                if (auto u = uniforms.find(lg.name); u != uniforms.end())
                    for (std::size_t w = 0; w < u->second.size() && w < v.size(); ++w)
                        v[w] = u->second[w];
                tree.globals[static_cast<int>(g)] = v;
            }
            tree.RunMain();
            for (const char* out : {"r0", "r1", "r2", "q0"}) {
                const vm::Slot& slot = SlotOf(prog, out);
                int index = -1;
                for (std::size_t g = 0; g < linked.program->globals.size(); ++g)
                    if (linked.program->globals[g].name == out)
                        index = static_cast<int>(g);
                const Bits& want = tree.globals[index];
                for (int c = 0; c < slot.count; ++c) {
                    const std::uint32_t got = frame[slot.reg + c].u[k];
                    if (slot.lane == vm::Lane::Float)
                        ASSERT_TRUE(SameFloat(F(got), F(want[static_cast<std::size_t>(c)])))
                            << out << "[" << c << "] lane " << k << ": machine " << F(got) << ", tree " << F(want[static_cast<std::size_t>(c)])
                            << "\n" << source;
                    else
                        ASSERT_EQ(I(got), I(want[static_cast<std::size_t>(c)])) << out << " lane " << k << "\n" << source;
                }
            }
        }
    }
}

TEST(BkMachineReference, RandomProgramsAgreeWithTheTreeOnEveryLane)
{
    constexpr int kPrograms = 300;
    std::mt19937 inputs(7);
    for (int seed = 1; seed <= kPrograms; ++seed) {
        ExpectAgreesWithTheTree(Generator(static_cast<unsigned>(seed)).Program(), inputs);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// Where lowering writes every lane or uses a value in place instead of copying it: a variable
// stored again after a branch narrowed the mask, after an early return or a break; a parameter
// whose argument a later argument or the body changes; a local born as a copy of a variable
// that changes later; a condition kept through a body that changes its variable.
TEST(BkMachineReference, StoresAndValuesUsedInPlaceAgreeWithTheTreeOnEveryLane)
{
    const std::string head =
        "rayattribute float f0;\nrayattribute float f1;\nrayattribute float f2;\nrayattribute float f3;\n"
        "rayattribute int n0;\nrayattribute int n1;\n"
        "rayattribute float r0;\nrayattribute float r1;\nrayattribute vec3 r2;\nrayattribute int q0;\n"
        "float g;\n";
    const char* const cases[] = {
        // Stored in its own region after a narrowed one, and inside it.
        "void main()\n{\n\tfloat x = f0;\n\tif ((f1>0.0))\n\t\tx = 2.0;\n\tr0 = x;\n\tx = (x+f2);\n\tr1 = x;\n}\n",
        // A return in a branch, then stores in the function's own region and the result.
        "float F(float v)\n{\n\tfloat t = 1.0;\n\tif ((v>0.5))\n\t\treturn 7.0;\n\tt = (t+v);\n\tif ((v<-1.0))\n\t\treturn t;\n"
        "\tt = (t*2.0);\n\treturn t;\n}\nvoid main()\n{\n\tfloat y = 0.0;\n\ty = F(f0);\n\tr0 = y;\n\tr1 = F(f1);\n}\n",
        // A break, then a variable of the loop's body and one from outside.
        "void main()\n{\n\tfloat s = 0.0;\n\tfor (int i = 0; (i<4); i++)\n\t{\n\t\tfloat u = float(i);\n"
        "\t\tif (((f0+u)>1.0))\n\t\t\tbreak;\n\t\tu = (u*f1);\n\t\ts = (s+u);\n\t}\n\ts = (s+1.0);\n\tr0 = s;\n\tq0 = n0;\n}\n",
        // The second argument changes the variable the first one reads.
        "float G(float a, float b)\n{\n\treturn (a-b);\n}\nvoid main()\n{\n\tfloat z = f0;\n\tr0 = G(z, (z = 3.0));\n\tr1 = z;\n}\n",
        // The body changes the global its parameter was read from.
        "float H(float a)\n{\n\tg = 5.0;\n\treturn (a+g);\n}\nvoid main()\n{\n\tg = f0;\n\tr0 = H(g);\n\tr1 = g;\n}\n",
        // A copy of a variable that changes later, and a copy of one that never does.
        "void main()\n{\n\tfloat x = f0;\n\tfloat y = x;\n\tfloat w = f1;\n\tfloat v = w;\n\tx = (x+1.0);\n"
        "\tr0 = (y-x);\n\tr1 = (v+w);\n\tr2 = vec3(y, v, x);\n}\n",
        // A condition variable the branch changes, with an else that reads the condition again.
        "void main()\n{\n\tbool c = (f0>0.0);\n\tfloat x = 0.0;\n\tif (c)\n\t{\n\t\tc = !c;\n\t\tx = 1.0;\n\t}\n"
        "\telse\n\t\tx = 2.0;\n\tr0 = x;\n\tr1 = (c ? 1.0 : 0.0);\n}\n",
        // A loop condition written as a declaration, read in the body after other locals.
        "void main()\n{\n\tfloat x = f0;\n\tfloat s = 0.0;\n\twhile (bool go = (x<2.0))\n\t{\n\t\tfloat t = (x*3.0);\n"
        "\t\tfloat u = (t+1.0);\n\t\ts = (s+(go ? u : -100.0));\n\t\tx = (x+1.0);\n\t}\n\tr0 = s;\n\tr1 = x;\n}\n",
        // An out parameter written in a narrowed region and copied back in the caller's.
        "void B(inout float v, out int w)\n{\n\tif ((v>0.0))\n\t\tv = (v*0.5);\n\tw = 3;\n}\nvoid main()\n{\n"
        "\tfloat t = f0;\n\tint k = n0;\n\tif ((f1>0.0))\n\t\tB(t, k);\n\tr0 = t;\n\tq0 = k;\n}\n",
        // Out parameters stored after an early return: the lanes that returned keep their values.
        "void E(inout float v, out int w)\n{\n\tw = 1;\n\tif ((v>0.0))\n\t\treturn;\n\tv = 4.0;\n\tw = 2;\n}\nvoid main()\n{\n"
        "\tfloat t = f0;\n\tint k = n0;\n\tE(t, k);\n\tr0 = t;\n\tq0 = k;\n}\n",
        // A global stored after an early return: the lanes that returned keep the earlier store.
        "void S(float v)\n{\n\tr1 = 1.0;\n\tif ((v>0.0))\n\t\treturn;\n\tr1 = 2.0;\n}\nvoid main()\n{\n"
        "\tr1 = 0.5;\n\tS(f0);\n\tr0 = f0;\n}\n",
    };
    std::mt19937 inputs(11);
    for (const char* body : cases) {
        ExpectAgreesWithTheTree(head + body, inputs);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}


// The inputs and outputs ExpectAgreesWithTheTree reads and compares, for programs written by hand.
const std::string kLaneHead =
    "rayattribute float f0;\nrayattribute float f1;\nrayattribute float f2;\nrayattribute float f3;\n"
    "rayattribute int n0;\nrayattribute int n1;\n"
    "rayattribute float r0;\nrayattribute float r1;\nrayattribute vec3 r2;\nrayattribute int q0;\n";

// Each case (a body after kLaneHead) on four sets of random lanes.
template <std::size_t N>
void ExpectCasesAgreeWithTheTree(const char* const (&cases)[N], unsigned seed)
{
    std::mt19937 inputs(seed);
    for (int round = 0; round < 4; ++round)
        for (const char* body : cases) {
            ExpectAgreesWithTheTree(kLaneHead + body, inputs);
            if (::testing::Test::HasFatalFailure())
                return;
        }
}

// The machine code of a ray program written after kLaneHead; null (and a failure) when it does
// not compile, link or lower.
std::shared_ptr<const vm::Program> Lowered(const std::string& body)
{
    CompileOutput compiled = Compile(kLaneHead + body, Stage::Ray);
    EXPECT_TRUE(compiled.ok) << compiled.log;
    if (!compiled.ok)
        return nullptr;
    LinkOutput linked = Link({compiled.unit});
    EXPECT_TRUE(linked.ok) << linked.log;
    if (!linked.ok)
        return nullptr;
    ir::LowerOutput lowered = ir::Lower(*linked.program);
    EXPECT_TRUE(lowered.ok) << lowered.error;
    return lowered.ok ? lowered.program : nullptr;
}

// main's instructions, up to its end.
std::vector<vm::Instr> MainCode(const vm::Program& prog)
{
    std::vector<vm::Instr> code;
    for (std::size_t pc = static_cast<std::size_t>(prog.mainEntry); pc < prog.code.size() && prog.code[pc].op != vm::Opcode::End; ++pc)
        code.push_back(prog.code[pc]);
    return code;
}

// != of one value is one comparison, NaN included, and a mask narrowed by an inverted condition
// takes the condition's inverse in the same instruction; vectors still compare as a whole.
TEST(BkMachineReference, InequalitiesAndInvertedConditionsAgreeWithTheTree)
{
    const char* const cases[] = {
        // NaN on about half the lanes (sqrt of a negative): unequal to itself.
        "void main()\n{\n\tfloat z = sqrt(f0);\n\tr0 = ((z!=z) ? 1.0 : 0.0);\n\tr1 = ((z!=f1) ? 2.0 : 3.0);\n"
        "\tq0 = (((n0!=n1) ? 1 : 0)+(((n0&1)!=0) ? 10 : 0));\n}\n",
        "void main()\n{\n\tbool b = (f0>0.0);\n\tbool c = (f1<0.0);\n\tr0 = ((b!=c) ? 1.0 : -1.0);\n"
        "\tr2 = ((vec3(f0, f1, 1.0)!=vec3(f0, 0.5, f2)) ? vec3(1.0, 2.0, 3.0) : vec3(4.0, 5.0, 6.0));\n}\n",
        // !(a || b) and !(x <= y) with NaN lanes, as conditions of branches with and without else.
        "void main()\n{\n\tfloat z = sqrt(f2);\n\tr0 = 0.0;\n\tr1 = 0.0;\n\tif (!((f0>0.0) || (f1>1.0)))\n\t\tr0 = f3;\n"
        "\tif (!(z<=0.5))\n\t\tr1 = 1.0;\n\telse\n\t\tr1 = 2.0;\n\tq0 = (!(n0<n1) ? n0 : n1);\n}\n",
    };
    ExpectCasesAgreeWithTheTree(cases, 19u);
}

// A branch nested in another one, or in a loop's body, puts the mask back from the register the
// outer one narrowed it from instead of saving a copy of its own; returns, breaks and
// continues still take their lanes out.
TEST(BkMachineReference, NestedBranchesAgreeWithTheTree)
{
    const char* const cases[] = {
        // Three levels, an else in the middle, a store after each inner branch.
        "void main()\n{\n\tr0 = 0.0;\n\tr1 = 0.0;\n\tif ((f0>-1.0))\n\t{\n\t\tif ((f1>0.0))\n\t\t{\n\t\t\tif ((f2>0.0))\n"
        "\t\t\t\tr0 = 1.0;\n\t\t\tr1 = (r1+2.0);\n\t\t}\n\t\telse\n\t\t{\n\t\t\tif ((f3>0.0))\n\t\t\t\tr0 = 3.0;\n"
        "\t\t}\n\t\tr1 = (r1+f0);\n\t}\n\tr2 = vec3(r0, r1, f2);\n}\n",
        // Branches in a loop's body, with and without a break.
        "void main()\n{\n\tfloat s = 0.0;\n\tfor (int i = 0; (i<n0); i++)\n\t{\n\t\tif ((f0>float(i)))\n\t\t{\n"
        "\t\t\tif ((f1>0.0))\n\t\t\t\ts = (s+1.0);\n\t\t\ts = (s*1.5);\n\t\t}\n\t}\n\tr0 = s;\n\tfloat t = 0.0;\n"
        "\tfor (int j = 0; (j<4); j++)\n\t{\n\t\tif ((f2>0.0))\n\t\t{\n\t\t\tif ((float(j)>f3))\n\t\t\t\tbreak;\n\t\t\tt = (t+1.0);\n"
        "\t\t}\n\t\tt = (t+0.25);\n\t}\n\tr1 = t;\n}\n",
        // A function with an early return called inside a branch, and a branch inside it.
        "float F(float v)\n{\n\tif ((v>1.0))\n\t{\n\t\tif ((v>2.0))\n\t\t\treturn 5.0;\n\t\tr1 = (r1+v);\n\t}\n\treturn (v*2.0);\n}\n"
        "void main()\n{\n\tr1 = 0.0;\n\tr0 = 0.0;\n\tif ((f0>-2.0))\n\t{\n\t\tr0 = F((f1+f2));\n\t\tif ((f3>0.0))\n\t\t\tr0 = (r0+F(f3));\n\t}\n}\n",
        // Stores of the value a variable already holds, in a branch and after a partial store.
        "void main()\n{\n\tvec3 v = vec3(0.0, 0.0, 1.0);\n\tr0 = f0;\n\tif ((f1>0.0))\n\t\tv = vec3(0.0, 0.0, 1.0);\n\tif ((f2>0.0))\n"
        "\t\tv.x = f3;\n\tif ((f3>0.0))\n\t\tv = vec3(0.0, 0.0, 1.0);\n\tr2 = v;\n}\n",
    };
    ExpectCasesAgreeWithTheTree(cases, 23u);
    if (::testing::Test::HasFatalFailure())
        return;

    // Three branches one inside the other save the mask once, at the outermost one.
    const std::string nested =
        "void main()\n{\n\tr0 = 0.0;\n\tif ((f0>0.0))\n\t{\n\t\tif ((f1>0.0))\n\t\t{\n\t\t\tif ((f2>0.0))\n\t\t\t\tr0 = 1.0;\n"
        "\t\t\tr0 = (r0+f3);\n\t\t}\n\t}\n}\n";
    std::mt19937 inputs(37);
    ExpectAgreesWithTheTree(kLaneHead + nested, inputs);
    const auto prog = Lowered(nested);
    ASSERT_TRUE(prog);
    // Where they end together, the mask is put back once.
    const std::vector<vm::Instr> code = MainCode(*prog);
    int saves = 0, restores = 0;
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        const auto putsBack = [&](std::size_t at) { return at < code.size() && code[at].op == vm::Opcode::Mov && code[at].d == vm::kExec; };
        saves += code[pc].op == vm::Opcode::Mov && code[pc].a == vm::kExec ? 1 : 0;
        restores += putsBack(pc) && putsBack(pc + 1) ? 1 : 0;
    }
    EXPECT_EQ(saves, 1) << prog->Disassemble();
    EXPECT_EQ(restores, 0) << prog->Disassemble();
}

// A product added to something becomes one multiply-add with the same bits: infinities and NaN
// on some lanes (1/f0 near zero, sqrt of a negative), the sum written either way round, a factor
// changed between the product and the sum, and a product read twice.
TEST(BkMachineReference, ProductsAddedAgreeWithTheTree)
{
    const char* const cases[] = {
        ("void main()\n{\n\tfloat z = sqrt(f2);\n\tfloat w = (1.0/(f0*1.0e-30));\n\tr0 = ((f0*f1)+z);\n\tr1 = (0.5+(w*f3));\n"
         "\tr2 = ((vec3(f0, f1, f2)*w)+vec3(z, 1.0, f3));\n}\n"),
        "void main()\n{\n\tfloat a = f0;\n\tfloat p = (a*f1);\n\ta = (f2+1.0);\n\tr0 = (p+a);\n\tfloat q = (f2*f3);\n\tr1 = ((q+f0)+q);\n}\n",
        "void main()\n{\n\tfloat s = 0.0;\n\tfor (int i = 0; (i<n0); i++)\n\t\ts = (s+(f0*float(i)));\n\tr0 = s;\n\tr1 = ((f1*f1)+(f2*f2));\n}\n",
    };
    ExpectCasesAgreeWithTheTree(cases, 29u);
    if (::testing::Test::HasFatalFailure())
        return;

    // The folded sums, either way round, and a difference whose negated constant the program
    // holds, against the product rounded and then the sum, bit for bit, on lanes of zeros of
    // both signs, subnormals, huge values, infinities and NaN.
    {
        const auto lowered = Lowered("void main()\n{\n\tr0 = ((f0*f1)+f2);\n\tr1 = (f2+(f0*f3));\n"
                                     "\tr2 = vec3(((f0*f1)-2.5), -2.5, 0.0);\n}\n");
        ASSERT_TRUE(lowered);
        const vm::Program& prog = *lowered;
        const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
        const float a[vm::kLanes] = {1.5f, -0.0f, 1e-38f, 3e38f, inf, 0.0f, nan, 1.0f / 3.0f, -2.0f, 1e20f, 7.0f, -1e-20f, 0.1f, inf, 5.0f, -3.0f};
        const float b[vm::kLanes] = {2.25f, 0.0f, 1e-3f, 10.0f, 0.0f, -0.0f, 1.0f, 3.0f, inf, 1e20f, 1e-45f, 1e-20f, 0.2f, 1.0f, -5.0f, 1e-7f};
        const float c[vm::kLanes] = {-3.375f, 0.0f, 1e-41f, -3e38f, 1.0f, -0.0f, 2.0f, -1.0f, inf, -1e38f, 0.0f, 1e-40f, -0.02f, -inf, 25.0f, 3e-7f};
        vm::Frame frame(prog);
        NoHost host;
        Bits image(static_cast<std::size_t>(prog.uniformWords) + 1, 0u);
        frame.uniforms = image.data();
        frame.SetLiveLanes(0xFFFFu);
        ASSERT_TRUE(vm::Run(frame, prog.initEntry, host));
        for (int k = 0; k < vm::kLanes; ++k) {
            frame[SlotOf(prog, "f0").reg].f[k] = a[k];
            frame[SlotOf(prog, "f1").reg].f[k] = b[k];
            frame[SlotOf(prog, "f2").reg].f[k] = c[k];
            frame[SlotOf(prog, "f3").reg].f[k] = b[k];
        }
        ASSERT_TRUE(vm::Run(frame, prog.mainEntry, host));
        for (int k = 0; k < vm::kLanes; ++k) {
            volatile float product = a[k] * b[k];
            const float want = product + c[k];
            const float difference = product - 2.5f;
            const std::pair<const char*, float> outs[] = {{"r0", want}, {"r1", want}, {"r2", difference}};
            for (const auto& [out, value] : outs) {
                const float got = frame[SlotOf(prog, out).reg].f[k];
                if (std::isnan(value))
                    EXPECT_TRUE(std::isnan(got)) << out << " lane " << k;
                else
                    EXPECT_EQ(U(got), U(value)) << out << " lane " << k << ": " << got << " against " << value;
            }
        }
    }

    // r0 = f0 * f1 + f2 in one instruction.
    const auto prog = Lowered("void main()\n{\n\tr0 = ((f0*f1)+f2);\n}\n");
    ASSERT_TRUE(prog);
    std::vector<vm::Opcode> ops;
    for (const vm::Instr& in : MainCode(*prog))
        if (in.op != vm::Opcode::MovMasked)
            ops.push_back(in.op);
    EXPECT_EQ(ops, std::vector<vm::Opcode>{vm::Opcode::FMad}) << prog->Disassemble();
}

// Reads of a copy take its source while the source keeps the value: the source changed after
// the copy, the copy stored into in part under a branch, and the copy read past a branch.
TEST(BkMachineReference, CopiesReadFromTheirSourcesAgreeWithTheTree)
{
    const char* const cases[] = {
        "void main()\n{\n\tfloat a = (f0*2.0);\n\tfloat b = a;\n\ta = (a+f1);\n\tr0 = (b*a);\n\tr1 = b;\n}\n",
        "void main()\n{\n\tfloat a = (f0+f1);\n\tfloat b = a;\n\tif ((f2>0.0))\n\t\tb = f3;\n\tr0 = (b-a);\n\tr1 = ((f3>0.0) ? b : a);\n}\n",
        "void main()\n{\n\tint k = (n0*3);\n\tint m = k;\n\tif ((n1>0))\n\t\tk = (k+n1);\n\tq0 = ((m*10)+k);\n\tr2 = vec3(float(m), float(k), f0);\n}\n",
    };
    ExpectCasesAgreeWithTheTree(cases, 31u);
}

// A local (or a function's result) computed through a branch or a loop and then copied out is
// computed in the copy's target instead, unless the stretch that computes it also reads or
// writes that target, or other code jumps into it.
TEST(BkMachineReference, LocalsComputedThroughBranchesIntoTheirTargetsAgreeWithTheTree)
{
    const char* const cases[] = {
        // A vector turned to face a direction, returned, then stored.
        "vec3 Facing(vec3 v, vec3 w)\n{\n\tvec3 n = normalize(v);\n\tif ((dot(n, w)<0.0))\n\t\tn = -n;\n\treturn n;\n}\n"
        "void main()\n{\n\tvec3 a = Facing(vec3(f0, f1, f2), vec3(f3, 1.0, -0.5));\n\tr2 = a;\n\tr0 = a.y;\n}\n",
        // The target is read inside the stretch: it keeps its old value there.
        "void main()\n{\n\tr0 = f2;\n\tfloat x = (f0*2.0);\n\tif ((f1>0.0))\n\t\tx = (x+r0);\n\tr0 = x;\n\tr1 = f3;\n}\n",
        // The target is written inside the stretch, after the local's first value.
        "void main()\n{\n\tfloat y = (f0+1.0);\n\tr1 = 2.0;\n\tif ((f1>0.0))\n\t\ty = (y*3.0);\n\tr1 = y;\n\tr0 = (y-r1);\n}\n",
        // A loop inside the stretch.
        "void main()\n{\n\tfloat s = (f0*f1);\n\tfor (int i = 0; (i<n0); i++)\n\t{\n\t\tif ((s>0.0))\n\t\t\ts = (s*f2);\n\t\telse\n"
        "\t\t\ts = (s+1.0);\n\t}\n\tr1 = s;\n\tr0 = s;\n}\n",
        // An early return inside the stretch, and the local's old value read after a branch.
        "float F(float v)\n{\n\tfloat t = (v*v);\n\tif ((v>1.0))\n\t\treturn t;\n\tif ((v<0.0))\n\t\tt = (t+v);\n\treturn (t-1.0);\n}\n"
        "void main()\n{\n\tr0 = F(f0);\n\tfloat k = F(f1);\n\tr1 = (k+r0);\n}\n",
        // Two vectors copied out one after the other, the second built from the first.
        "void main()\n{\n\tvec3 a = cross(vec3(f0, f1, f2), vec3(f3, 1.0, 0.0));\n\tif ((a.x>0.0))\n\t\ta = (a*2.0);\n\tvec3 b = a;\n"
        "\tif ((b.z<0.0))\n\t\tb = -b;\n\tr2 = b;\n\tr0 = a.x;\n}\n",
    };
    ExpectCasesAgreeWithTheTree(cases, 17u);
    if (::testing::Test::HasFatalFailure())
        return;

    // The first case leaves no copy of the turned vector behind in main.
    const auto prog = Lowered(cases[0]);
    ASSERT_TRUE(prog);
    std::set<int> computed;
    int copies = 0;
    for (const vm::Instr& in : MainCode(*prog)) {
        if (in.op == vm::Opcode::Mov && in.d != vm::kExec && computed.count(in.a))
            ++copies;
        if (in.op == vm::Opcode::Norm3 || in.op == vm::Opcode::FNeg)
            for (int c = 0; c < (in.op == vm::Opcode::Norm3 ? 3 : 1); ++c)
                computed.insert(in.d + c);
    }
    EXPECT_EQ(copies, 0) << prog->Disassemble();
}


// The and-not fold reads the inverted value's source: an inversion computed in place (t = ~t)
// leaves no source to read, so the and keeps it; a product computed in place still folds, since
// the product goes and its register keeps the factor. A product minus a NaN constant keeps the
// difference: the negated NaN another constant register holds has the other sign bit, which a
// sum would carry into the result.
TEST(BkMachineReference, FoldsKeepTheBitsOfTheCodeTheyReplace)
{
    using vm::Instr;
    using vm::Opcode;
    struct Case
    {
        std::vector<Instr> body;
        std::uint32_t constants[2]; // r5 and r6
    };
    // r1, r2 inputs, r3 the result; r4 a temporary, r5 and r6 constants.
    const std::uint32_t kOneAndAHalf[2] = {0x3FC00000u, 0xBFC00000u}, kNaNs[2] = {0x7FC00000u, 0xFFC00000u};
    const Case cases[] = {
        {{Instr{Opcode::IAdd, 4, 1, 1, 0, 0, 0}, Instr{Opcode::INot, 4, 4, 0, 0, 0, 0}, Instr{Opcode::IAnd, 3, 2, 4, 0, 0, 0}},
         {kOneAndAHalf[0], kOneAndAHalf[1]}},
        {{Instr{Opcode::IAdd, 4, 1, 1, 0, 0, 0}, Instr{Opcode::INot, 4, 4, 0, 0, 0, 0}, Instr{Opcode::IAnd, 3, 4, 2, 0, 0, 0}},
         {kOneAndAHalf[0], kOneAndAHalf[1]}},
        {{Instr{Opcode::FAdd, 4, 1, 1, 0, 0, 0}, Instr{Opcode::FMul, 4, 4, 2, 0, 0, 0}, Instr{Opcode::FAdd, 3, 4, 5, 0, 0, 0}},
         {kOneAndAHalf[0], kOneAndAHalf[1]}},
        {{Instr{Opcode::FAdd, 4, 1, 1, 0, 0, 0}, Instr{Opcode::FMul, 4, 2, 4, 0, 0, 0}, Instr{Opcode::FAdd, 3, 5, 4, 0, 0, 0}},
         {kOneAndAHalf[0], kOneAndAHalf[1]}},
        {{Instr{Opcode::FMul, 4, 1, 2, 0, 0, 0}, Instr{Opcode::FSub, 3, 4, 5, 0, 0, 0}}, {kNaNs[0], kNaNs[1]}},
        {{Instr{Opcode::FMul, 4, 1, 2, 0, 0, 0}, Instr{Opcode::FSub, 3, 4, 6, 0, 0, 0}}, {kNaNs[0], kNaNs[1]}},
    };
    for (const Case& c : cases) {
        vm::Program prog;
        prog.registers = 7;
        prog.mainEntry = 0;
        prog.constants = {{5, c.constants[0]}, {6, c.constants[1]}};
        prog.code = c.body;
        prog.code.push_back(Instr{Opcode::End});
        vm::Program folded = prog;
        ir::CoalesceCopies(folded, 4, 5);
        std::uint32_t results[2][vm::kLanes];
        for (int which = 0; which < 2; ++which) {
            const vm::Program& run = which == 0 ? prog : folded;
            vm::Frame frame(run);
            for (int k = 0; k < vm::kLanes; ++k) {
                frame[1].f[k] = 0.75f * static_cast<float>(k) - 3.0f;
                frame[2].f[k] = 1.0f / (static_cast<float>(k) + 0.5f);
            }
            frame.SetLiveLanes(0xFFFFu);
            NoHost host;
            ASSERT_TRUE(vm::Run(frame, run.mainEntry, host));
            for (int k = 0; k < vm::kLanes; ++k)
                results[which][k] = frame[3].u[k];
        }
        for (int k = 0; k < vm::kLanes; ++k)
            EXPECT_EQ(results[1][k], results[0][k]) << "lane " << k << "\n" << folded.Disassemble();
    }
}

// Values that depend only on uniforms and constants are computed once, ahead of main: in a
// branch, in a loop (after a read of the variable they go into), as a branch's or a loop's
// condition, as a vector taken apart, and as an argument of a call with an early return. Two
// sets of uniforms take the branches both ways.
TEST(BkMachineReference, UniformOnlyValuesAgreeWithTheTreeOnEveryLane)
{
    const std::string head =
        "rayattribute float f0;\nrayattribute float f1;\nrayattribute float f2;\nrayattribute float f3;\n"
        "rayattribute int n0;\nrayattribute int n1;\n"
        "rayattribute float r0;\nrayattribute float r1;\nrayattribute vec3 r2;\nrayattribute int q0;\n"
        "uniform float u0;\nuniform float u1;\nuniform int m0;\nuniform vec3 uv;\n";
    const char* const cases[] = {
        "void main()\n{\n\tr0 = ((u0*2.0)+sin(u1));\n\tr1 = (f0*(u0-u1));\n\tr2 = (normalize(uv)*f1);\n\tq0 = ((m0/(m0-m0))+(7/m0));\n}\n",
        "void main()\n{\n\tfloat x = f0;\n\tif ((f1>0.0))\n\t\tx = (u0*3.0);\n\tr0 = x;\n\tr1 = (x+(u1*u1));\n}\n",
        "void main()\n{\n\tfloat a = u0;\n\tfloat s = 0.0;\n\tfor (int i = 0; (i<3); i++)\n\t{\n\t\ts = ((s+a)+(u1*float(i)));\n"
        "\t\ta = (u1*2.0);\n\t\tr1 = (u0*u0);\n\t}\n\tr0 = s;\n}\n",
        "void main()\n{\n\tif ((u0>u1))\n\t\tr0 = f0;\n\telse\n\t\tr0 = (u1-u0);\n\tr1 = ((m0>1) ? u0 : f1);\n\tint k = 0;\n"
        "\twhile ((k<5))\n\t{\n\t\tk++;\n\t\tif ((k>m0))\n\t\t\tbreak;\n\t}\n\tq0 = k;\n}\n",
        "void main()\n{\n\tvec3 v = cross(uv, vec3(1.0, 0.5, -2.0));\n\tr0 = (dot(uv, uv)+v.y);\n\tr1 = (length(uv)*f2);\n"
        "\tr2 = vec3(v.z, (uv.x*uv.y), f3);\n}\n",
        "float H(float v)\n{\n\tif ((v>1.0))\n\t\treturn (v*u1);\n\treturn (v+1.0);\n}\nvoid main()\n{\n\tr0 = H(u0);\n\tr1 = H(f0);\n\tq0 = (n0+m0);\n}\n",
    };
    const std::map<std::string, Bits> sets[] = {
        {{"u0", {U(1.5f)}}, {"u1", {U(-0.75f)}}, {"m0", {2u}}, {"uv", {U(0.3f), U(-1.2f), U(2.0f)}}},
        {{"u0", {U(0.25f)}}, {"u1", {U(2.0f)}}, {"m0", {static_cast<std::uint32_t>(-1)}}, {"uv", {U(-4.0f), U(0.5f), U(0.125f)}}},
    };
    std::mt19937 inputs(13);
    for (const auto& uniforms : sets)
        for (const char* body : cases) {
            ExpectAgreesWithTheTree(head + body, inputs, uniforms);
            if (::testing::Test::HasFatalFailure())
                return;
        }
}

// The renderer runs init once per primitive on one lane, keeps every register's lane 0 as the
// setup image, and starts each batch from the image's globals alone: uniform-only work must have
// left main and its results must be among those globals.
TEST(BkMachineReference, UniformOnlyWorkLeavesMainAndTravelsInTheSetupImage)
{
    const std::string source =
        "rayattribute float f0;\nrayattribute float r0;\nrayattribute float r1;\n"
        "uniform float u0;\nuniform float u1;\n"
        "void main()\n{\n\tfloat k = (sin(u0)+(u1*2.0));\n\tr0 = (f0*k);\n"
        "\tfloat x = 0.0;\n\tfor (int i = 0; (i<3); i++)\n\t\tx = (x+(f0*exp(u1)));\n\tr1 = x;\n}\n";
    CompileOutput compiled = Compile(source, Stage::Ray);
    ASSERT_TRUE(compiled.ok) << compiled.log;
    LinkOutput linked = Link({compiled.unit});
    ASSERT_TRUE(linked.ok) << linked.log;
    ir::LowerOutput lowered = ir::Lower(*linked.program);
    ASSERT_TRUE(lowered.ok) << lowered.error;
    const vm::Program& prog = *lowered.program;

    const int entries[] = {prog.initEntry, prog.setupEntry, prog.mainEntry, prog.vertexEntry};
    std::size_t mainEnd = prog.code.size();
    for (int e : entries)
        if (e > prog.mainEntry)
            mainEnd = std::min(mainEnd, static_cast<std::size_t>(e));
    for (std::size_t pc = static_cast<std::size_t>(prog.mainEntry); pc < mainEnd; ++pc) {
        const vm::Opcode op = prog.code[pc].op;
        EXPECT_TRUE(op != vm::Opcode::ULoad && op != vm::Opcode::FSin && op != vm::Opcode::FExp)
            << "main still runs " << vm::OpcodeName(op) << " at " << pc << "\n" << prog.Disassemble();
    }

    Bits uniforms(static_cast<std::size_t>(prog.uniformWords) + 1, 0u);
    for (const vm::UniformLayout& u : prog.uniforms)
        uniforms[static_cast<std::size_t>(u.word)] = U(u.name == "u0" ? 0.75f : -1.5f);
    NoHost host;
    vm::Frame setup(prog);
    setup.uniforms = uniforms.data();
    setup.SetLiveLanes(1u);
    ASSERT_TRUE(vm::Run(setup, prog.initEntry, host));
    if (prog.setupEntry >= 0) {
        ASSERT_TRUE(vm::Run(setup, prog.setupEntry, host));
    }

    // A frame that held other values first: only constants, the image's globals and the inputs.
    vm::Frame batch(prog);
    for (int r = 0; r < prog.registers; ++r)
        for (int k = 0; k < vm::kLanes; ++k)
            batch[r].u[k] = 0x7FC00000u + static_cast<std::uint32_t>(r);
    batch.Reset();
    batch.uniforms = uniforms.data();
    for (const vm::Slot& slot : prog.globals)
        for (int r = slot.reg; r < slot.reg + slot.count; ++r)
            for (int k = 0; k < vm::kLanes; ++k)
                batch[r].u[k] = setup[r].u[0];
    batch.SetLiveLanes(0xFFFFu);
    const int f0 = SlotOf(prog, "f0").reg;
    for (int k = 0; k < vm::kLanes; ++k)
        batch[f0].f[k] = 0.5f * static_cast<float>(k) - 3.0f;
    ASSERT_TRUE(vm::Run(batch, prog.mainEntry, host));
    const float kk = std::sin(0.75f) + (-1.5f * 2.0f);
    for (int k = 0; k < vm::kLanes; ++k) {
        const float f = batch[f0].f[k];
        EXPECT_TRUE(SameFloat(batch[SlotOf(prog, "r0").reg].f[k], f * kk)) << "lane " << k;
        const float step = f * std::exp(-1.5f);
        EXPECT_TRUE(SameFloat(batch[SlotOf(prog, "r1").reg].f[k], (step + step) + step)) << "lane " << k;
    }
}
}
}

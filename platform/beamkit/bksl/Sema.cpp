/*
 * Builds the typed syntax tree of a shader unit one node at a time, checking each construct as the
 * caller hands it over and reporting what breaks the language rules. Names resolve through one
 * flat map, and an undo log restores hidden bindings when a scope closes. Expression builders take
 * finished operands, work out the result type, and wrap an operand in a Convert node where an int
 * has to become a float. A node that fails a check is marked poisoned, and builders given a
 * poisoned operand mostly stay silent, so one mistake does not cause a string of messages. For a
 * function the order is DeclareFunction, BeginFunction, the body's statements, then EndFunction,
 * which stores the collected locals and callees.
 */
#include "bksl/Sema.h"

#include <algorithm>

namespace beamkit::bksl {

namespace {

std::string Q(std::string_view s) { return Quote(s); }

Type Scalar(BaseType b) { return Type{b, 0, nullptr}; }

// Accepts int vectors as well as the int scalar, since it tests the component type. Arrays are
// refused first because an array of int still has Int as its base.
bool IsIntBased(const Type& t) { return !t.IsArray() && ComponentType(t.base) == BaseType::Int; }

bool IsFloatBased(const Type& t) { return !t.IsArray() && ComponentType(t.base) == BaseType::Float; }

bool IsBoolScalar(const Type& t) { return !t.IsArray() && t.base == BaseType::Bool; }

// The variable at the root of an l-value expression (a.b[i].xy -> a).
const VarDecl* RootVar(const Expr* e)
{
    // Only indexing, swizzles and field access lead back to a variable's storage. Anything else,
    // such as a call or a sum, yields null, and CheckWritable then reports the error without
    // naming a variable.
    while (e) {
        switch (e->kind) {
        case ExprKind::VarRef: return e->var;
        case ExprKind::Index: case ExprKind::Swizzle: case ExprKind::Field: e = e->a; break;
        default: return nullptr;
        }
    }
    return nullptr;
}

// Returns the text CheckWritable appends to its message, empty when there is no special reason.
// The results are string literals, so the returned view stays valid.
std::string_view ReadOnlyReason(const VarDecl* v, Stage stage)
{
    if (!v)
        return "";
    if (v->isConst)
        return " (can't modify a const variable)";
    if (v->scope == VarScope::Builtin)
        return " (can't modify a read-only built-in variable)";
    // Must come before the storage switch: a block's variable also has Uniform storage and would
    // otherwise be reported as a plain uniform.
    if (v->isBlock)
        return " (can't modify a uniform block)";
    switch (v->storage) {
    case Storage::Uniform: return " (can't modify a uniform)";
    case Storage::Input: return " (can't modify an input)";
    case Storage::Attribute: return " (can't modify an attribute)";
    default: break;
    }
    if (IsVarying(v->storage) && stage != Stage::Vertex)
        return " (can't modify a varying)";
    return "";
}

// Returns the component number of a swizzle letter and stores in set which of the three naming
// families it came from, or returns -1 and leaves set alone. For example 'b' gives 2 with set 1,
// and 't' gives 1 with set 2. Select compares the families to refuse a mix such as "xg".
int SwizzleIndex(char c, int& set)
{
    static const char* const sets[3] = {"xyzw", "rgba", "stpq"};
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < 4; ++i)
            if (sets[s][i] == c) {
                set = s;
                return i;
            }
    return -1;
}

}

Sema::Sema(CompiledUnit& unit, Diagnostics& diag)
    : _unit(unit), _diag(diag)
{
    // Built-ins for the unit's stage go straight into the map with no undo entry, so no PopScope
    // removes them. A local declaration can hide one for the length of its scope.
    for (const VarDecl* v : BuiltinVariables(unit.stage))
        _vars.emplace(v->name, v);
}

// ---- scopes -------------------------------------------------------------------------------

void Sema::PushScope()
{
    // The mark is the length of the undo log on entry. Everything logged after it belongs to this
    // scope, which is how PopScope knows where to stop.
    _scopeMarks.push_back(_undo.size());
    ++_depth;
}

void Sema::PopScope()
{
    size_t mark = _scopeMarks.back();
    _scopeMarks.pop_back();
    // Entries are undone newest first, so a name bound twice since the mark ends up with the
    // binding it had on entry. A null prev means the name was unbound before, so it is erased and
    // not left mapped to null, which Lookup would otherwise return as a found entry.
    while (_undo.size() > mark) {
        auto [name, prev] = _undo.back();
        _undo.pop_back();
        if (prev)
            _vars[name] = prev;
        else
            _vars.erase(name);
    }
    --_depth;
}

const VarDecl* Sema::Lookup(std::string_view name) const
{
    auto it = _vars.find(name);
    return it == _vars.end() ? nullptr : it->second;
}

// Makes decl the visible meaning of its name and records the one it hides. It does no duplicate
// check, so callers compare scopeDepth with the current depth first.
void Sema::Bind(VarDecl* decl)
{
    decl->scopeDepth = _depth;
    auto it = _vars.find(decl->name);
    const VarDecl* prev = it == _vars.end() ? nullptr : it->second;
    // Depth 0 is never popped, so global bindings need no undo entry.
    if (_depth > 0)
        _undo.emplace_back(decl->name, prev);
    _vars[decl->name] = decl;
}

// ---- declarations -------------------------------------------------------------------------

const StructDef* Sema::FindStruct(std::string_view name) const
{
    auto it = _structs.find(name);
    return it == _structs.end() ? nullptr : it->second;
}

VarDecl* Sema::NewVar(std::string_view name, const Type& type, int line)
{
    VarDecl* v = _unit.arena.New<VarDecl>();
    v->name = name;
    v->type = type;
    v->line = line;
    return v;
}

// Registers a struct or a uniform block. Member errors are reported but the type is still created,
// so later uses of the name resolve; only a name clash returns null and registers nothing.
StructDef* Sema::DeclareStruct(std::string_view name, int line, bool uniformBlock, std::vector<VarDecl*>& members)
{
    std::unordered_set<std::string_view> names;
    for (const VarDecl* m : members)
        if (!names.insert(m->name).second)
            _diag.Error(m->line, Q(m->name) + " : redefinition");
    if (members.empty())
        _diag.Error(line, Q(name) + " : a struct or uniform block needs at least one member");
    // Blocks are read as tightly packed arrays of built-in types; a struct has no such layout.
    if (uniformBlock)
        for (const VarDecl* m : members)
            if (m->type.base == BaseType::Struct)
                _diag.Error(m->line, Q(m->name) + " : uniform block members of struct type are not supported");
    // Struct names and variable names are kept in separate maps. A block is entered as a variable,
    // so its name has to be free among the globals as well as among the structs.
    if (_structs.count(name) || (uniformBlock && Lookup(name) && Lookup(name)->scopeDepth == 0)) {
        _diag.Error(line, Q(name) + " : redefinition");
        return nullptr;
    }
    StructDef* s = _unit.arena.New<StructDef>();
    s->name = name;
    s->line = line;
    s->isUniformBlock = uniformBlock;
    s->members = _unit.arena.Copy(members);
    _unit.structs.push_back(s);
    if (uniformBlock) {
        // The block's name is also the variable it is read through: NAME.a[i].
        VarDecl* inst = NewVar(name, Type{BaseType::Struct, 0, s}, line);
        inst->scope = VarScope::Global;
        inst->storage = Storage::Uniform;
        inst->isBlock = true;
        inst->readOnly = true;
        // The index is the block's position in the unit's globals, so it has to be read before the
        // push_back that adds it.
        inst->index = static_cast<int>(_unit.globals.size());
        _unit.globals.push_back(inst);
        Bind(inst);
        s->instance = inst;
    } else {
        // Only plain structs are entered here. FindStruct therefore never returns a block, and
        // Call cannot treat a block's name as a constructor.
        _structs.emplace(name, s);
    }
    return s;
}

// Returns the checked element count, or 0 on failure; since valid sizes start at 1, 0 cannot be
// mistaken for one. A poisoned size gives 0 without a message because its error has already been
// reported.
int Sema::ArraySize(Expr* size, int line)
{
    int64_t v = 0;
    if (size->poisoned)
        return 0;
    if (size->type != Scalar(BaseType::Int) || !EvalInt(size, v)) {
        _diag.Error(line, "'[' : array size must be a constant integer expression");
        return 0;
    }
    if (v <= 0 || v > (1 << 24)) {
        _diag.Error(line, "'[' : array size must be a positive integer no larger than 16777216");
        return 0;
    }
    return static_cast<int>(v);
}

// Checks a variable and enters it in the current scope. Most errors only clear ok: the variable is
// still bound, so later uses do not add "undeclared identifier" messages, but the caller gets
// null. A redefinition returns early and leaves the earlier variable bound.
VarDecl* Sema::Declare(VarDecl* d, Expr* init)
{
    const bool global = _depth == 0;
    d->scope = global ? VarScope::Global : VarScope::Local;
    const int line = d->line;
    bool ok = true;

    if (d->type.base == BaseType::Void) {
        _diag.Error(line, Q(d->name) + " : illegal use of type 'void'");
        ok = false;
    }
    if (d->storage == Storage::Attribute && _unit.stage != Stage::Vertex) {
        _diag.Error(line, "'attribute' : supported in vertex shaders only");
        ok = false;
    }
    if (d->storage == Storage::RayAttribute && _unit.stage == Stage::Vertex) {
        _diag.Error(line, "'rayattribute' : not supported in vertex shaders");
        ok = false;
    }
    // Attributes and varyings must both have float components, so an int vector fails for either.
    // Arrays are refused for attributes only; a varying may be an array.
    if ((d->storage == Storage::Attribute || IsVarying(d->storage))
        && (ComponentType(d->type.base) != BaseType::Float
            || (d->storage == Storage::Attribute && d->type.IsArray()))) {
        _diag.Error(line, Q(d->name) + " : " + std::string(StorageName(d->storage))
                              + " variables must be float, vector or matrix types");
        ok = false;
    }
    if (d->isConst && d->storage != Storage::None) {
        _diag.Error(line, Q(d->name) + " : 'const' cannot be combined with '" + std::string(StorageName(d->storage)) + "'");
        ok = false;
    }
    if (d->type.base == BaseType::Struct && d->type.structDef && d->type.structDef->isUniformBlock) {
        _diag.Error(line, Q(d->name) + " : a uniform block cannot be used as a type");
        ok = false;
    } else if (d->type.base == BaseType::Struct && IsUniformStorage(d->storage)) {
        // Uniform values are set per location and element of a built-in type; a struct would need
        // a location per member, which nothing that sets uniforms asks for.
        _diag.Error(line, Q(d->name) + " : " + std::string(StorageName(d->storage)) + " variables of struct type are not supported");
        ok = false;
    }
    if (init && (d->storage == Storage::Attribute || IsVarying(d->storage) || d->storage == Storage::RayAttribute)) {
        _diag.Error(line, Q(d->name) + " : cannot initialize a variable with this qualifier");
        ok = false;
    }
    if (d->isConst && !init) {
        _diag.Error(line, Q(d->name) + " : a const variable must be initialized");
        ok = false;
    }
    // A poisoned initializer is dropped without a message, leaving d->init unset. EvalInt requires
    // init, so a const int declared this way is not a constant for array sizes, and no made-up
    // value gets used.
    if (init && !init->poisoned) {
        if (Expr* c = ConvertTo(init, d->type)) {
            d->init = c;
        } else {
            _diag.Error(line, "'=' : cannot convert from " + Q(TypeName(init->type)) + " to " + Q(TypeName(d->type)));
            ok = false;
        }
    }
    // Only a binding made at the same depth is a clash; an outer one is simply hidden. The scope
    // test lets a local reuse a built-in's name whatever depth that built-in carries, while a
    // global may not.
    if (const VarDecl* prev = Lookup(d->name); prev && prev->scopeDepth == _depth
        && (prev->scope != VarScope::Builtin || global)) {
        _diag.Error(line, Q(d->name) + " : redefinition");
        return nullptr;
    }

    // VarRef turns this flag into the lvalue flag that CheckWritable relies on. A varying is
    // writable in the vertex stage and read-only in the others, so the same declaration gives
    // different results per stage.
    d->readOnly = d->isConst || d->storage == Storage::Uniform || d->storage == Storage::Input
                  || d->storage == Storage::Attribute
                  || (IsVarying(d->storage) && _unit.stage != Stage::Vertex);
    if (global) {
        d->index = static_cast<int>(_unit.globals.size());
        _unit.globals.push_back(d);
    } else {
        // Slots are handed out in order of declaration and PopScope does not give them back. Two
        // sibling scopes with one variable each therefore use two slots, and the final count
        // covers every local in the function.
        d->index = _localCount++;
    }
    Bind(d);
    return ok ? d : nullptr;
}

// ---- functions ----------------------------------------------------------------------------

FunctionSymbol* Sema::DeclareFunction(std::string_view name, const Type& ret, std::vector<VarDecl*>& params, int line, bool definition)
{
    // The key is the name plus the parameter types, for example "f(A,B)" for types named A and B.
    // The return type and parameter directions are left out on purpose: declarations differing
    // only in those must match here so that the checks below can refuse them.
    std::string sig(name);
    sig += '(';
    for (size_t i = 0; i < params.size(); ++i) {
        if (i)
            sig += ',';
        sig += TypeName(params[i]->type);
        if (params[i]->type.base == BaseType::Void) {
            _diag.Error(params[i]->line, Q(params[i]->name) + " : illegal use of type 'void'");
            return nullptr;
        }
    }
    sig += ')';
    if ((name == "main" || name == "setup") && (!params.empty() || ret != Scalar(BaseType::Void))) {
        _diag.Error(line, Q(name) + " : the entry point must be declared 'void " + std::string(name) + "()'");
        return nullptr;
    }
    if (ret.IsArray()) {
        _diag.Error(line, Q(name) + " : functions cannot return arrays");
        return nullptr;
    }
    auto& overloads = _functions[name];
    for (FunctionSymbol* f : overloads) {
        if (f->signature != sig)
            continue;
        if (f->returnType != ret) {
            _diag.Error(line, Q(name) + " : overloaded functions must have the same return type");
            return nullptr;
        }
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i]->dir != f->params[i]->dir) {
                _diag.Error(line, Q(name) + " : function redeclared with different parameter qualifiers");
                return nullptr;
            }
        // f->def is filled in by BeginFunction, so this test only catches a second body if the
        // first definition went through BeginFunction.
        if (definition && f->def) {
            _diag.Error(line, Q(name) + " : function already has a body");
            return nullptr;
        }
        return f;
    }
    auto sym = std::make_unique<FunctionSymbol>();
    sym->name = name;
    sym->signature = std::move(sig);
    sym->returnType = ret;
    sym->params = _unit.arena.Copy(params);
    sym->line = line;
    // The unit owns the symbol through a unique_ptr, so this raw pointer stays valid when the
    // functions vector grows. Overload lists, call nodes and callee sets all hold such pointers.
    FunctionSymbol* raw = sym.get();
    _unit.functions.push_back(std::move(sym));
    overloads.push_back(raw);
    return raw;
}

// Resets the per-function state and opens the parameter scope, which EndFunction closes. With a
// null symbol, as after a failed DeclareFunction, the body can still be checked against ret and
// params, but no definition is recorded.
void Sema::BeginFunction(FunctionSymbol* symbol, const Type& ret, std::vector<VarDecl*>& params)
{
    _function = symbol;
    _returnType = ret;
    _callees.clear();
    _localCount = 0;
    _loopDepth = 0;
    if (symbol) {
        auto def = std::make_unique<FunctionDef>();
        def->symbol = symbol;
        // The definition keeps its own parameter list. The symbol holds the one from the first
        // declaration, whose VarDecl objects are not those the body refers to when a prototype
        // came first.
        def->params = _unit.arena.Copy(params);
        def->line = symbol->line;
        _def = def.get();
        _unit.definitions.push_back(std::move(def));
        symbol->def = _def;
    }
    PushScope();
    for (VarDecl* p : params) {
        p->scope = VarScope::Param;
        // An unnamed parameter cannot be looked up but still takes a slot, so the ones after it
        // keep their position: for an unnamed first parameter and a second called b, b gets index
        // 1.
        if (p->name.empty()) {
            p->index = _localCount++;
            continue;
        }
        if (const VarDecl* prev = Lookup(p->name); prev && prev->scopeDepth == _depth) {
            _diag.Error(p->line, Q(p->name) + " : redefinition");
            continue;
        }
        p->index = _localCount++;
        Bind(p);
        p->scope = VarScope::Param;
    }
}

void Sema::EndFunction(Stmt* body, int /*line*/)
{
    PopScope();
    if (_def) {
        _def->body = body;
        _def->localCount = _localCount;
        _def->callees.assign(_callees.begin(), _callees.end());
        // The callee set holds pointers, whose order says nothing about the source. Sorting by
        // signature, which is unique within a unit, makes the list the same from run to run.
        std::sort(_def->callees.begin(), _def->callees.end(),
                  [](const FunctionSymbol* a, const FunctionSymbol* b) { return a->signature < b->signature; });
    }
    _function = nullptr;
    _def = nullptr;
}

// ---- expressions --------------------------------------------------------------------------

Expr* Sema::NewExpr(ExprKind kind, int line)
{
    Expr* e = _unit.arena.New<Expr>();
    e->kind = kind;
    e->line = line;
    return e;
}

// Sets the depth to one more than the deepest operand and poisons the node when that passes
// kMaxDepth. Builders call it after attaching the operands and then test e->poisoned again,
// because the poison may have been set here.
void Sema::SetDepth(Expr* e, int line)
{
    int d = 0;
    for (const Expr* c : {e->a, e->b, e->c})
        if (c)
            d = std::max<int>(d, c->depth);
    for (const Expr* c : e->args)
        d = std::max<int>(d, c->depth);
    if (d + 1 > kMaxDepth) {
        if (!e->poisoned && !(e->a && e->a->poisoned))
            _diag.Error(line, "expression too complex (more than 1024 levels deep)");
        e->poisoned = true;
        // Later nodes start counting again from here, so the cap holds without more messages.
        e->depth = static_cast<uint16_t>(kMaxDepth);
        return;
    }
    e->depth = static_cast<uint16_t>(d + 1);
}

// Stands in for an expression that could not be built, so callers get a node and not null. It is
// an IntConst with no meaningful value, so the poisoned flag has to be tested before its kind or
// value is used.
Expr* Sema::Poisoned(int line)
{
    Expr* e = NewExpr(ExprKind::IntConst, line);
    e->poisoned = true;
    return e;
}

// Reports only if no operand is poisoned; null operands are allowed and ignored. The result tells
// whether a message was issued.
bool Sema::Report(int line, const std::string& message, std::initializer_list<const Expr*> operands)
{
    for (const Expr* o : operands)
        if (o && o->poisoned)
            return false;
    _diag.Error(line, message);
    return true;
}

Expr* Sema::IntConst(int32_t value, int line)
{
    Expr* e = NewExpr(ExprKind::IntConst, line);
    e->intValue = value;
    e->type = Scalar(BaseType::Int);
    return e;
}

Expr* Sema::FloatConst(double value, int line)
{
    Expr* e = NewExpr(ExprKind::FloatConst, line);
    e->floatValue = value;
    e->type = Scalar(BaseType::Float);
    return e;
}

Expr* Sema::BoolConst(bool value, int line)
{
    Expr* e = NewExpr(ExprKind::BoolConst, line);
    e->boolValue = value;
    e->type = Scalar(BaseType::Bool);
    return e;
}

Expr* Sema::VarRef(std::string_view name, int line, bool subscripted)
{
    const VarDecl* v = Lookup(name);
    // Without a fixed stage this name has two forms, and the caller says through subscripted
    // whether an index follows. Lookup runs first, so a variable the unit itself declares under
    // this name wins.
    if (!v && name == "bk_OutputRayCount" && _unit.stage == Stage::Unspecified)
        v = subscripted ? OutputRayCountArray() : OutputRayCountScalar();
    if (!v) {
        _diag.Error(line, Q(name) + " : undeclared identifier");
        return Poisoned(line);
    }
    Expr* e = NewExpr(ExprKind::VarRef, line);
    e->var = v;
    e->name = name;
    e->type = v->type;
    e->lvalue = !v->readOnly;
    return e;
}

// The single place that defines implicit conversion: int components to float with the same
// component count, never to or from arrays and never to a matrix. An int vector of three converts
// to a float vector of three, but an int scalar does not become a vector. Returns e itself when
// the types already match and null when no conversion exists; reporting is left to the caller.
Expr* Sema::ConvertTo(Expr* e, const Type& to)
{
    if (e->type == to)
        return e;
    if (e->type.IsArray() || to.IsArray())
        return nullptr;
    if (ComponentType(e->type.base) == BaseType::Int && ComponentType(to.base) == BaseType::Float
        && !IsMatrix(to.base) && ComponentCount(e->type.base) == ComponentCount(to.base)) {
        Expr* c = NewExpr(ExprKind::Convert, e->line);
        c->a = e;
        c->type = to;
        // The wrapper takes its operand's depth, so inserting one after SetDepth has run leaves
        // the depths recorded in the parent nodes correct.
        c->depth = e->depth;
        return c;
    }
    return nullptr;
}

// Gives the float type with the same number of components. It is meant for int operands; for
// others ConvertTo can return null, so ArithmeticType's callers check both operands afterwards.
Expr* Sema::Promote(Expr* e)
{
    Type to = e->type;
    to.base = VectorOf(BaseType::Float, ComponentCount(e->type.base));
    return ConvertTo(e, to);
}

// Decides whether op accepts the two operand types and sets the result type. The operands are
// passed by reference because a mixed int and float pair gets its int side replaced by a Convert
// node. It reports nothing itself: Binary and Assign word the error.
bool Sema::ArithmeticType(Op op, Expr*& a, Expr*& b, Type& result)
{
    const Type ta = a->type, tb = b->type;
    auto plain = [](const Type& t) {
        return !t.IsArray() && t.base != BaseType::Void && t.base != BaseType::Struct;
    };
    switch (op) {
    case Op::Comma:
        result = tb;
        return true;
    case Op::LogAnd: case Op::LogOr: case Op::LogXor:
        if (!IsBoolScalar(ta) || !IsBoolScalar(tb))
            return false;
        result = Scalar(BaseType::Bool);
        return true;
    case Op::Eq: case Op::Ne: {
        if (ta.base == BaseType::Void || tb.base == BaseType::Void)
            return false;
        // Identical types compare directly, which includes arrays and structs. Different types
        // pass only if one side is int, the other float and the component counts agree, so an int
        // scalar cannot be compared with a float vector.
        if (ta != tb) {
            if (IsIntBased(ta) && IsFloatBased(tb) && ComponentCount(ta.base) == ComponentCount(tb.base))
                a = Promote(a);
            else if (IsFloatBased(ta) && IsIntBased(tb) && ComponentCount(ta.base) == ComponentCount(tb.base))
                b = Promote(b);
            else
                return false;
            if (!a || !b || a->type != b->type)
                return false;
        }
        result = Scalar(BaseType::Bool);
        return true;
    }
    case Op::Lt: case Op::Gt: case Op::Le: case Op::Ge:
        if (!plain(ta) || !plain(tb) || !IsScalar(ta.base) || !IsScalar(tb.base) || !IsNumeric(ta.base) || !IsNumeric(tb.base))
            return false;
        if (ta.base != tb.base) {
            if (ta.base == BaseType::Int)
                a = Promote(a);
            else
                b = Promote(b);
        }
        result = Scalar(BaseType::Bool);
        return true;
    case Op::Mod: case Op::BitAnd: case Op::BitOr: case Op::BitXor: case Op::Shl: case Op::Shr: {
        if (!IsIntBased(ta) || !IsIntBased(tb))
            return false;
        int na = ComponentCount(ta.base), nb = ComponentCount(tb.base);
        // A shift keeps the type of its left operand, and the count is either a scalar or a vector
        // of equal length. Three components shifted by one is accepted; one shifted by three is
        // refused, whereas '&' takes that pair and gives three components.
        if (op == Op::Shl || op == Op::Shr) {
            if (nb != 1 && nb != na)
                return false;
            result = ta;
            return true;
        }
        if (na != nb && na != 1 && nb != 1)
            return false;
        result = na >= nb ? ta : tb;
        return true;
    }
    case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: {
        if (!plain(ta) || !plain(tb) || !IsNumeric(ta.base) || !IsNumeric(tb.base))
            return false;
        // Component types are unified first, so the shape rules below see the converted types. An
        // int scalar times a float vector of three becomes float times vector, then the scalar
        // rule gives the vector type. Same-type pairs, matrix times matrix among them, keep their
        // type.
        if (ComponentType(ta.base) != ComponentType(tb.base)) {
            if (ComponentType(ta.base) == BaseType::Int)
                a = Promote(a);
            else
                b = Promote(b);
        }
        const Type ca = a->type, cb = b->type;
        if (ca == cb) {
            result = ca;
            return true;
        }
        if (IsScalar(ca.base)) {
            result = cb;
            return true;
        }
        if (IsScalar(cb.base)) {
            result = ca;
            return true;
        }
        // Only Mul combines a matrix with a vector, and the sizes must agree. The result has the
        // vector's type whichever side it is on, which is also what lets a vector be multiplied in
        // place by a matrix.
        if (op == Op::Mul && IsMatrix(ca.base) && IsVector(cb.base) && MatrixSize(ca.base) == ComponentCount(cb.base)) {
            result = cb;
            return true;
        }
        if (op == Op::Mul && IsVector(ca.base) && IsMatrix(cb.base) && MatrixSize(cb.base) == ComponentCount(ca.base)) {
            result = ca;
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

Expr* Sema::Binary(Op op, Expr* a, Expr* b, int line)
{
    Expr* e = NewExpr(ExprKind::Binary, line);
    e->op = op;
    if (a->poisoned || b->poisoned) {
        e->a = a;
        e->b = b;
        e->poisoned = true;
        SetDepth(e, line);
        return e;
    }
    Type result;
    // Working copies are passed so that a failed check leaves a and b as they were written, and
    // the error names the original types and not the promoted ones.
    Expr* ca = a;
    Expr* cb = b;
    if (!ArithmeticType(op, ca, cb, result) || !ca || !cb) {
        _diag.Error(line, Q(OpText(op)) + " : wrong operand types: no operation " + Q(OpText(op))
                              + " exists that takes a left-hand operand of type " + Q(TypeName(a->type))
                              + " and a right operand of type " + Q(TypeName(b->type))
                              + " (or there is no acceptable conversion)");
        e->a = a;
        e->b = b;
        e->poisoned = true;
        SetDepth(e, line);
        return e;
    }
    e->a = ca;
    e->b = cb;
    e->type = result;
    SetDepth(e, line);
    return e;
}

// Tests whether target can be written and reports the reason if not. Index and Select pass the
// lvalue flag up from the variable, so one flag answers for a whole path. A poisoned target fails
// silently; callers then poison their own node.
bool Sema::CheckWritable(Expr* target, std::string_view op, int line)
{
    if (target->poisoned)
        return false;
    if (target->lvalue)
        return true;
    const VarDecl* root = RootVar(target);
    std::string msg = Q(op) + " : l-value required";
    if (root) {
        msg += " " + Q(root->name);
        if (root->readOnly)
            msg += ReadOnlyReason(root, _unit.stage);
        else if (target->kind == ExprKind::Swizzle)
            msg += " (a swizzle that repeats a component cannot be assigned)";
    }
    _diag.Error(line, msg);
    return false;
}

// The result has the operand's type. Increment and decrement also write to their operand, so they
// need CheckWritable, which issues its own message and therefore returns before the type error
// below.
Expr* Sema::Unary(Op op, Expr* a, int line)
{
    Expr* e = NewExpr(ExprKind::Unary, line);
    e->op = op;
    e->a = a;
    SetDepth(e, line);
    if (a->poisoned || e->poisoned) {
        e->poisoned = true;
        return e;
    }
    const Type t = a->type;
    bool ok = false;
    switch (op) {
    case Op::Neg: case Op::Plus:
        ok = !t.IsArray() && IsNumeric(t.base);
        break;
    case Op::Not:
        ok = IsBoolScalar(t);
        break;
    case Op::Complement:
        ok = IsIntBased(t);
        break;
    case Op::PreInc: case Op::PreDec: case Op::PostInc: case Op::PostDec:
        ok = !t.IsArray() && IsNumeric(t.base);
        if (ok && !CheckWritable(a, OpText(op), line)) {
            e->poisoned = true;
            return e;
        }
        break;
    default:
        break;
    }
    if (!ok) {
        _diag.Error(line, Q(OpText(op)) + " : wrong operand type: no operation " + Q(OpText(op))
                              + " exists that takes an operand of type " + Q(TypeName(t))
                              + " (or there is no acceptable conversion)");
        e->poisoned = true;
        return e;
    }
    e->type = t;
    return e;
}

// Handles plain and compound assignment. For a compound one, op is the arithmetic operator itself,
// so Add stands for "+=" and opText exists only for the messages.
Expr* Sema::Assign(Op op, Expr* target, Expr* value, int line)
{
    Expr* e = NewExpr(ExprKind::Assign, line);
    e->op = op;
    e->a = target;
    e->b = value;
    SetDepth(e, line);
    std::string opText = op == Op::Assign ? "=" : std::string(OpText(op)) + "=";
    if (target->poisoned || value->poisoned || e->poisoned) {
        e->poisoned = true;
        return e;
    }
    if (!CheckWritable(target, opText, line)) {
        e->poisoned = true;
        return e;
    }
    if (op == Op::Assign) {
        Expr* v = ConvertTo(value, target->type);
        if (!v) {
            _diag.Error(line, "'=' : cannot convert from " + Q(TypeName(value->type)) + " to " + Q(TypeName(target->type)));
            e->poisoned = true;
            return e;
        }
        e->b = v;
    } else {
        Expr* ca = target;
        Expr* cb = value;
        Type result;
        // The target must come back unchanged, since a Convert node cannot be stored to. Adding a
        // float to an int promotes the target and fails on ca != target; adding a float vector to
        // a float scalar gives a vector result and fails on the type comparison.
        if (!ArithmeticType(op, ca, cb, result) || !ca || !cb || ca != target || result != target->type) {
            _diag.Error(line, Q(opText) + " : wrong operand types: no operation " + Q(opText)
                                  + " exists that takes a left-hand operand of type " + Q(TypeName(target->type))
                                  + " and a right operand of type " + Q(TypeName(value->type))
                                  + " (or there is no acceptable conversion)");
            e->poisoned = true;
            return e;
        }
        e->b = cb;
    }
    e->type = target->type;
    return e;
}

Expr* Sema::Conditional(Expr* cond, Expr* t, Expr* f, int line)
{
    Expr* e = NewExpr(ExprKind::Conditional, line);
    e->a = cond;
    e->b = t;
    e->c = f;
    SetDepth(e, line);
    if (cond->poisoned || t->poisoned || f->poisoned || e->poisoned) {
        e->poisoned = true;
        return e;
    }
    if (!IsBoolScalar(cond->type)) {
        _diag.Error(line, "'?' : boolean expression expected");
        e->poisoned = true;
        return e;
    }
    if (t->type != f->type) {
        // Conversion only goes from int to float, so at most one of the two attempts can succeed.
        // With an int and a float branch, the int one is wrapped and the whole expression is
        // float.
        if (Expr* c = ConvertTo(t, f->type))
            e->b = c;
        else if (Expr* c2 = ConvertTo(f, t->type))
            e->c = c2;
        else {
            _diag.Error(line, "'?' : true and false expressions must have the same type, not "
                                  + Q(TypeName(t->type)) + " and " + Q(TypeName(f->type)));
            e->poisoned = true;
            return e;
        }
    }
    // Both branches have the same type by now, so testing one of them covers both.
    if (e->b->type.base == BaseType::Void) {
        _diag.Error(line, "'?' : void expressions cannot be selected");
        e->poisoned = true;
        return e;
    }
    e->type = e->b->type;
    return e;
}

// Resolves a call in a fixed order: a struct name makes it a constructor, otherwise user and
// built-in overloads compete on cost. A struct therefore hides functions of the same name.
Expr* Sema::Call(std::string_view name, std::vector<Expr*>& args, int line)
{
    if (const StructDef* s = FindStruct(name)) {
        Type t{BaseType::Struct, 0, s};
        return Construct(t, args, line);
    }
    Expr* e = NewExpr(ExprKind::Call, line);
    e->name = name;
    e->args = _unit.arena.Copy(args);
    SetDepth(e, line);
    for (Expr* a : args)
        if (a->poisoned)
            e->poisoned = true;
    if (e->poisoned)
        return e;

    // Best overload: fewest implicit conversions; user functions first among equals.
    const FunctionSymbol* bestUser = nullptr;
    const BuiltinFunction* bestBuiltin = nullptr;
    int bestCost = 1 << 30;
    // Counts the conversions an overload would need, or returns -1 if it does not fit. The test
    // repeats ConvertTo's rules and must stay in step with them, because the conversion further
    // down stores ConvertTo's result without a null check. Parameters that are not plain In need
    // the exact type, since a converted copy could not be written back.
    auto cost = [&](size_t count, auto paramType, auto paramDir) -> int {
        if (count != args.size())
            return -1;
        int c = 0;
        for (size_t i = 0; i < count; ++i) {
            const Type& p = paramType(i);
            if (args[i]->type == p)
                continue;
            if (paramDir(i) != ParamDir::In)
                return -1;
            if (!IsIntBased(args[i]->type) || ComponentType(p.base) != BaseType::Float || p.IsArray() || IsMatrix(p.base)
                || ComponentCount(args[i]->type.base) != ComponentCount(p.base))
                return -1;
            ++c;
        }
        return c;
    };
    bool known = false;
    if (auto it = _functions.find(name); it != _functions.end()) {
        known = !it->second.empty();
        for (const FunctionSymbol* f : it->second) {
            int c = cost(f->params.size, [&](size_t i) -> const Type& { return f->params[i]->type; },
                         [&](size_t i) { return f->params[i]->dir; });
            // The strict comparison keeps the first overload among equals. Given an int argument,
            // an overload taking float costs 1 and one taking int costs 0, so the latter is chosen
            // in either order of declaration.
            if (c >= 0 && c < bestCost) {
                bestCost = c;
                bestUser = f;
            }
        }
    }
    const auto& builtins = BuiltinFunctions();
    if (auto it = builtins.find(name); it != builtins.end()) {
        known = true;
        for (const BuiltinFunction& f : it->second) {
            int c = cost(size_t(f.paramCount), [&](size_t i) -> const Type& { return f.params[i]; },
                         [&](size_t i) { return f.dirs[i]; });
            // Built-ins are tried after user functions and need a strictly lower cost to win. A
            // user function taking float thus loses an int argument to a built-in of the same name
            // taking int. Clearing bestUser matters because the code below tests it first.
            if (c >= 0 && c < bestCost) {
                bestCost = c;
                bestUser = nullptr;
                bestBuiltin = &f;
            }
        }
    }
    if (!bestUser && !bestBuiltin) {
        if (!known && Lookup(name))
            _diag.Error(line, Q(name) + " : not a function");
        else
            _diag.Error(line, Q(name) + " : no matching overloaded function found");
        e->poisoned = true;
        return e;
    }
    auto paramType = [&](size_t i) -> const Type& {
        return bestUser ? bestUser->params[i]->type : bestBuiltin->params[i];
    };
    auto paramDir = [&](size_t i) { return bestUser ? bestUser->params[i]->dir : bestBuiltin->dirs[i]; };
    for (size_t i = 0; i < args.size(); ++i) {
        // Out-going arguments are written by the callee, so they must be l-values and stay
        // unwrapped. The others are replaced in the node's own argument list by their converted
        // form.
        if (paramDir(i) != ParamDir::In) {
            if (!CheckWritable(args[i], name, line)) {
                e->poisoned = true;
                return e;
            }
        } else {
            e->args[i] = ConvertTo(args[i], paramType(i));
        }
    }
    if (bestUser) {
        if (_inGlobalInit) {
            _diag.Error(line, Q(name) + " : user functions cannot be called in a global initializer");
            e->poisoned = true;
            return e;
        }
        e->fn = bestUser;
        e->type = bestUser->returnType;
        // Recorded per function and saved by EndFunction. It is a set, so repeated calls to one
        // function give a single entry.
        _callees.insert(bestUser);
    } else {
        if (bestBuiltin->rayStagesOnly && _unit.stage == Stage::Vertex) {
            _diag.Error(line, Q(name) + " : not available in vertex shaders");
            e->poisoned = true;
            return e;
        }
        if (bestBuiltin->id == BuiltinId::AccumulateUnoccluded) {
            // Looks at the argument after conversion, so a ray attribute that needed a Convert
            // node is refused too, as is an element or component of one. Only a direct reference
            // to the variable passes.
            const Expr* value = e->args[1];
            if (value->kind != ExprKind::VarRef || !value->var || value->var->storage != Storage::RayAttribute) {
                _diag.Error(line, Q(name) + " : the value must be a ray attribute, named as such");
                e->poisoned = true;
                return e;
            }
        }
        e->kind = ExprKind::BuiltinCall;
        e->builtin = bestBuiltin;
        e->type = bestBuiltin->returnType;
    }
    return e;
}

// Checks a constructor call for a struct, scalar, vector or matrix. Struct arguments are matched
// to members one by one and converted; for the built-in types only the number of components is
// checked, and the arguments keep their own types.
Expr* Sema::Construct(const Type& type, std::vector<Expr*>& args, int line)
{
    Expr* e = NewExpr(ExprKind::Construct, line);
    e->type = type;
    e->constructType = type;
    e->args = _unit.arena.Copy(args);
    SetDepth(e, line);
    for (Expr* a : args)
        if (a->poisoned)
            e->poisoned = true;
    if (e->poisoned)
        return e;
    const std::string tn = Q(TypeName(type));
    if (args.empty()) {
        _diag.Error(line, tn + " : constructor needs at least one argument");
        e->poisoned = true;
        return e;
    }
    if (type.base == BaseType::Struct) {
        const StructDef* s = type.structDef;
        if (args.size() != s->members.size) {
            _diag.Error(line, tn + " : wrong number of arguments for the structure constructor");
            e->poisoned = true;
            return e;
        }
        for (size_t i = 0; i < args.size(); ++i) {
            Expr* c = ConvertTo(args[i], s->members[i]->type);
            if (!c) {
                _diag.Error(line, tn + " : cannot convert argument " + std::to_string(i + 1) + " from "
                                      + Q(TypeName(args[i]->type)) + " to " + Q(TypeName(s->members[i]->type)));
                e->poisoned = true;
                return e;
            }
            e->args[i] = c;
        }
        return e;
    }
    const int need = ComponentCount(type.base);
    int have = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const Type& at = args[i]->type;
        if (at.IsArray() || !(IsScalar(at.base) || IsVector(at.base) || IsMatrix(at.base))) {
            _diag.Error(line, tn + " : cannot construct from an argument of type " + Q(TypeName(at)));
            e->poisoned = true;
            return e;
        }
        if (IsMatrix(at.base) && args.size() > 1) {
            _diag.Error(line, tn + " : a matrix argument must be the only argument of a constructor");
            e->poisoned = true;
            return e;
        }
        // Tested before adding, so the last argument may supply more than is needed but none may
        // be left wholly unused. For a vector of three, two vectors of two pass (0, 2, then 4),
        // while a vector of three followed by a scalar fails because 3 are already there.
        if (have >= need) {
            _diag.Error(line, tn + " : too many arguments");
            e->poisoned = true;
            return e;
        }
        have += ComponentCount(at.base);
    }
    if (args.size() == 1) {
        // One scalar fills a vector or the diagonal of a matrix; a matrix resizes a matrix;
        // anything else must provide enough components.
        const Type& at = args[0]->type;
        // These forms skip the component count below: one scalar would otherwise fail for a vector
        // of three with 1 < 3.
        if (IsScalar(at.base) || (IsMatrix(type.base) && IsMatrix(at.base)))
            return e;
        if (IsMatrix(at.base) && !IsMatrix(type.base) && ComponentCount(at.base) < need) {
            _diag.Error(line, tn + " : not enough data provided for construction");
            e->poisoned = true;
        }
    }
    if (have < need) {
        _diag.Error(line, tn + " : not enough data provided for construction");
        e->poisoned = true;
    }
    return e;
}

// Builds an array from a list of elements, each converted to the element type. constructType holds
// the element type while type becomes the full array type. An arraySize of 0 means the length is
// not fixed, so any non-empty list is accepted.
Expr* Sema::ConstructArray(const Type& arrayType, std::vector<Expr*>& args, int line)
{
    Expr* e = NewExpr(ExprKind::Construct, line);
    e->constructType = arrayType.Element();
    e->args = _unit.arena.Copy(args);
    SetDepth(e, line);
    for (Expr* a : args)
        if (a->poisoned)
            e->poisoned = true;
    if (e->poisoned)
        return e;
    const Type elem = arrayType.Element();
    if (args.empty() || (arrayType.arraySize > 0 && int(args.size()) != arrayType.arraySize)) {
        _diag.Error(line, Q(TypeName(elem)) + " : array constructor needs " + std::to_string(arrayType.arraySize)
                              + " arguments, not " + std::to_string(args.size()));
        e->poisoned = true;
        return e;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        Expr* c = ConvertTo(args[i], elem);
        if (!c) {
            _diag.Error(line, Q(TypeName(elem)) + " : cannot convert array element " + std::to_string(i + 1)
                                  + " from " + Q(TypeName(args[i]->type)));
            e->poisoned = true;
            return e;
        }
        e->args[i] = c;
    }
    e->type = elem;
    // The length comes from the arguments, so an unsized array given three elements gets size 3
    // here.
    e->type.arraySize = static_cast<int>(args.size());
    return e;
}

// Types an element access: arrays give their element, vectors a scalar, and matrices a float
// vector as long as the matrix size. Bounds are checked only when EvalInt can work out the index;
// any other index is accepted as it is.
Expr* Sema::Index(Expr* a, Expr* index, int line)
{
    Expr* e = NewExpr(ExprKind::Index, line);
    e->a = a;
    e->b = index;
    SetDepth(e, line);
    if (a->poisoned || index->poisoned || e->poisoned) {
        e->poisoned = true;
        return e;
    }
    if (index->type != Scalar(BaseType::Int)) {
        _diag.Error(line, "'[' : integer expression expected as index");
        e->poisoned = true;
        return e;
    }
    const Type t = a->type;
    int size = 0;
    if (t.IsArray()) {
        e->type = t.Element();
        size = t.arraySize;
    } else if (IsVector(t.base)) {
        e->type = Scalar(ComponentType(t.base));
        size = ComponentCount(t.base);
    } else if (IsMatrix(t.base)) {
        e->type = Scalar(VectorOf(BaseType::Float, MatrixSize(t.base)));
        size = MatrixSize(t.base);
    } else {
        _diag.Error(line, "'[' : cannot index a value of type " + Q(TypeName(t)));
        e->poisoned = true;
        return e;
    }
    int64_t k = 0;
    if (EvalInt(index, k)) {
        // Uniform-block arrays are declared with one element and read past it on purpose.
        bool blockArray = a->kind == ExprKind::Field && a->a && a->a->kind == ExprKind::VarRef && a->a->var->isBlock;
        if (k < 0) {
            _diag.Error(line, "'[' : index " + std::to_string(k) + " is negative");
            e->poisoned = true;
            return e;
        }
        // An index that is too large is only a warning for an array but an error for a vector or
        // matrix. With size 3, index 3 is already out of range. Negative indices have been refused
        // above, for block arrays as well.
        if (k >= size && !blockArray) {
            if (t.IsArray()) {
                _diag.Warning(line, "'[' : index " + std::to_string(k) + " is out of range for an array of "
                                        + std::to_string(size) + " elements");
            } else {
                _diag.Error(line, "'[' : index " + std::to_string(k) + " is out of range for " + Q(TypeName(t)));
                e->poisoned = true;
                return e;
            }
        }
    }
    e->lvalue = a->lvalue;
    return e;
}

// Handles both member access and swizzles. The node starts as a Swizzle and becomes a Field when
// the left side is a struct. Scalars can be swizzled like a vector of one component, so repeating
// 'x' widens one.
Expr* Sema::Select(Expr* a, std::string_view field, int line)
{
    Expr* e = NewExpr(ExprKind::Swizzle, line);
    e->a = a;
    e->name = field;
    SetDepth(e, line);
    if (a->poisoned || e->poisoned) {
        e->poisoned = true;
        return e;
    }
    const Type t = a->type;
    if (!t.IsArray() && t.base == BaseType::Struct && t.structDef) {
        const StructDef* s = t.structDef;
        for (size_t i = 0; i < s->members.size; ++i)
            if (s->members[i]->name == field) {
                e->kind = ExprKind::Field;
                e->fieldIndex = static_cast<int>(i);
                e->type = s->members[i]->type;
                e->lvalue = a->lvalue;
                return e;
            }
        _diag.Error(line, Q(field) + " : no such field in " + Q(s->name));
        e->poisoned = true;
        return e;
    }
    if (t.IsArray() || !(IsVector(t.base) || IsScalar(t.base))) {
        _diag.Error(line, Q(field) + " : field selection requires a vector or structure on the left, not "
                              + Q(TypeName(t)));
        e->poisoned = true;
        return e;
    }
    const int n = ComponentCount(t.base);
    // The length is limited before the loop, which stores one swizzle entry per letter.
    if (field.size() > 4) {
        _diag.Error(line, Q(field) + " : illegal vector field selection");
        e->poisoned = true;
        return e;
    }
    int set = -1;
    bool repeated = false;
    for (size_t i = 0; i < field.size(); ++i) {
        int s = -1;
        int k = SwizzleIndex(field[i], s);
        // Refuses unknown letters, a mix of naming families and components the value lacks: 'z' is
        // index 2, which a vector of two does not have. On a vector of three, "zx" is stored as 2,
        // 0.
        if (k < 0 || (set >= 0 && s != set) || k >= n) {
            _diag.Error(line, Q(field) + " : illegal vector field selection");
            e->poisoned = true;
            return e;
        }
        set = s;
        for (size_t j = 0; j < i; ++j)
            if (e->swizzle[j] == k)
                repeated = true;
        e->swizzle[i] = static_cast<uint8_t>(k);
    }
    e->swizzleLen = static_cast<uint8_t>(field.size());
    e->type = Scalar(VectorOf(ComponentType(t.base), static_cast<int>(field.size())));
    // A repeated component can be read but not assigned, because two values would go to the same
    // place.
    e->lvalue = a->lvalue && !repeated;
    return e;
}

// ---- statements ---------------------------------------------------------------------------

Expr* Sema::Condition(Expr* e, std::string_view what)
{
    if (!e->poisoned && !IsBoolScalar(e->type)) {
        _diag.Error(e->line, Q(what) + " : boolean expression expected");
        e->poisoned = true;
    }
    return e;
}

Stmt* Sema::NewStmt(StmtKind kind, int line)
{
    Stmt* s = _unit.arena.New<Stmt>();
    s->kind = kind;
    s->line = line;
    return s;
}

// Checks the value against the type given to BeginFunction. A statement is returned even after an
// error, so the body stays complete.
Stmt* Sema::Return(Expr* value, int line)
{
    Stmt* s = NewStmt(StmtKind::Return, line);
    const bool isVoid = _returnType == Scalar(BaseType::Void);
    if (!value) {
        if (!isVoid)
            _diag.Error(line, "'return' : non-void function must return a value");
        return s;
    }
    s->expr = value;
    if (value->poisoned)
        return s;
    if (isVoid) {
        // Returning a void expression from a void function is allowed, such as the call of another
        // void function; only a real value is an error.
        if (value->type.base != BaseType::Void || value->type.IsArray())
            _diag.Error(line, "'return' : void function cannot return a value");
        return s;
    }
    if (Expr* c = ConvertTo(value, _returnType))
        s->expr = c;
    else
        _diag.Error(line, "'return' : function return is not matching type: cannot convert from "
                              + Q(TypeName(value->type)) + " to " + Q(TypeName(_returnType)));
    return s;
}

// Folds an integer constant expression, returning false when e is not one; that is not an error in
// itself. Callers here test for poison first, because a Poisoned node is an IntConst and would
// look like a value. With a const int n of 4, n * 2 + 1 gives 9.
bool Sema::EvalInt(const Expr* e, int64_t& value, int depth) const
{
    // The cap is needed here as well as in SetDepth: following a const variable into its
    // initializer starts a new tree, so a chain of constants can be far deeper than any single
    // expression.
    if (!e || depth > kMaxDepth)
        return false;
    switch (e->kind) {
    case ExprKind::IntConst:
        value = e->intValue;
        return true;
    case ExprKind::VarRef:
        return e->var->isConst && e->var->init && e->var->type.base == BaseType::Int && !e->var->type.IsArray()
               && EvalInt(e->var->init, value, depth + 1);
    case ExprKind::Unary: {
        int64_t v;
        if (!EvalInt(e->a, v, depth + 1))
            return false;
        // Operands lie in the 32-bit range, so negating in 64 bits cannot overflow. The casts then
        // wrap the result, and -2147483648 negates to itself.
        if (e->op == Op::Neg)
            value = static_cast<int32_t>(static_cast<uint32_t>(-v));
        else if (e->op == Op::Plus)
            value = v;
        else if (e->op == Op::Complement)
            value = ~v;
        else
            return false;
        return true;
    }
    case ExprKind::Binary: {
        int64_t x, y;
        if (!EvalInt(e->a, x, depth + 1) || !EvalInt(e->b, y, depth + 1))
            return false;
        switch (e->op) {
        case Op::Add: value = x + y; break;
        case Op::Sub: value = x - y; break;
        case Op::Mul: value = x * y; break;
        // A zero divisor makes the expression non-constant instead of dividing at compile time.
        // Dividing -2147483648 by -1 is fine in 64 bits and is wrapped below.
        case Op::Div: if (y == 0) return false; value = x / y; break;
        case Op::Mod: if (y == 0) return false; value = x % y; break;
        // Shifts, bitwise operators, comparisons and the comma are not folded, so an array size
        // that uses one is refused and an index that uses one goes without a range check.
        default: return false;
        }
        // Brings the result back to 32 bits after every step, so 2147483647 + 1 gives -2147483648
        // and the next operation again starts from operands whose product fits in 64 bits.
        value = static_cast<int32_t>(static_cast<uint32_t>(value));
        return true;
    }
    default:
        return false;
    }
}

}

#pragma once

// Semantic actions run by the parser as it recognises each construct: name lookup in nested
// scopes, type rules, overload resolution, l-value and qualifier checks. Every node it returns is
// already typed; after an error it returns a "poisoned" node so that one mistake gives one
// message, not a cascade.

#include "bksl/Ast.h"
#include "bksl/Builtins.h"
#include "bksl/Diagnostics.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace beamkit::bksl {

class Sema {
public:
    // Expression trees higher than this are refused: the later passes walk them recursively.
    static constexpr int kMaxDepth = 1024;

    Sema(CompiledUnit& unit, Diagnostics& diag);

    Diagnostics& Diag() { return _diag; }
    Stage GetStage() const { return _unit.stage; }

    // Scopes
    void PushScope();
    void PopScope();

    // Types and declarations
    const StructDef* FindStruct(std::string_view name) const;
    StructDef* DeclareStruct(std::string_view name, int line, bool uniformBlock, std::vector<VarDecl*>& members);
    VarDecl* NewVar(std::string_view name, const Type& type, int line);
    // Declares a global or local (depending on the scope depth) after checking its qualifiers,
    // converting its initializer to the declared type. Answers null after an error.
    VarDecl* Declare(VarDecl* decl, Expr* init);
    // Array size from a constant expression; answers 0 after reporting an error.
    int ArraySize(Expr* size, int line);
    void BeginGlobalInitializer() { _inGlobalInit = true; }
    void EndGlobalInitializer() { _inGlobalInit = false; }

    // Functions. DeclareFunction answers null after an error (and the body is then checked
    // against a throw-away symbol so that errors inside it are still found).
    FunctionSymbol* DeclareFunction(std::string_view name, const Type& ret, std::vector<VarDecl*>& params, int line, bool definition);
    void BeginFunction(FunctionSymbol* symbol, const Type& ret, std::vector<VarDecl*>& params);
    void EndFunction(Stmt* body, int line);

    // Expressions
    Expr* Poisoned(int line);
    Expr* IntConst(int32_t value, int line);
    Expr* FloatConst(double value, int line);
    Expr* BoolConst(bool value, int line);
    Expr* VarRef(std::string_view name, int line, bool subscripted);
    Expr* Unary(Op op, Expr* a, int line);
    Expr* Binary(Op op, Expr* a, Expr* b, int line);
    Expr* Assign(Op op, Expr* target, Expr* value, int line);
    Expr* Conditional(Expr* cond, Expr* t, Expr* f, int line);
    Expr* Call(std::string_view name, std::vector<Expr*>& args, int line);
    Expr* Construct(const Type& type, std::vector<Expr*>& args, int line);
    Expr* ConstructArray(const Type& arrayType, std::vector<Expr*>& args, int line);
    Expr* Index(Expr* a, Expr* index, int line);
    Expr* Select(Expr* a, std::string_view field, int line);

    // Statements
    Expr* Condition(Expr* e, std::string_view what);
    Stmt* NewStmt(StmtKind kind, int line);
    Stmt* Return(Expr* value, int line);
    void EnterLoop() { ++_loopDepth; }
    void LeaveLoop() { --_loopDepth; }
    bool InLoop() const { return _loopDepth > 0; }

    Arena& GetArena() { return _unit.arena; }

private:
    Expr* NewExpr(ExprKind kind, int line);
    Expr* ConvertTo(Expr* e, const Type& to);
    Expr* Promote(Expr* e); // int-based value to the float-based type of the same shape
    bool ArithmeticType(Op op, Expr*& a, Expr*& b, Type& result);
    bool CheckWritable(Expr* target, std::string_view op, int line);
    void SetDepth(Expr* e, int line);
    bool Report(int line, const std::string& message, std::initializer_list<const Expr*> operands);
    const VarDecl* Lookup(std::string_view name) const;
    void Bind(VarDecl* decl);
    bool EvalInt(const Expr* e, int64_t& value, int depth = 0) const;

    CompiledUnit& _unit;
    Diagnostics& _diag;
    std::unordered_map<std::string_view, const VarDecl*> _vars;
    std::vector<std::pair<std::string_view, const VarDecl*>> _undo;
    std::vector<size_t> _scopeMarks;
    int _depth = 0;
    std::unordered_map<std::string_view, StructDef*> _structs;
    std::unordered_map<std::string_view, std::vector<FunctionSymbol*>> _functions;
    FunctionSymbol* _function = nullptr;
    FunctionDef* _def = nullptr;
    Type _returnType;
    std::unordered_set<const FunctionSymbol*> _callees;
    int _loopDepth = 0;
    int _localCount = 0;
    bool _inGlobalInit = false;
};

}

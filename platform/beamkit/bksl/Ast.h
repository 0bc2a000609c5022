#pragma once

// The checked syntax tree that Compile produces and Link merges. Every expression carries its
// type, every name its declaration, every call its resolved overload (user function symbol or
// built-in), and implicit int-to-float conversions are explicit Convert nodes, so a later
// lowering pass never has to repeat a lookup or a conversion rule.
//
// Nodes live in the unit's Arena and are trivially destructible; names are views into the
// unit's own copy of the source (or into static text for built-ins).

#include "bksl/Arena.h"
#include "bksl/Compiler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace beamkit::bksl {

struct StructDef;

struct Type {
    BaseType base = BaseType::Void;
    int arraySize = 0; // 0: not an array; otherwise the declared number of elements
    const StructDef* structDef = nullptr; // for BaseType::Struct

    bool IsArray() const { return arraySize != 0; }
    Type Element() const { return Type{base, 0, structDef}; }
    bool operator==(const Type& o) const
    {
        return base == o.base && arraySize == o.arraySize && structDef == o.structDef;
    }
    bool operator!=(const Type& o) const { return !(*this == o); }
};

// Scalar kind and component count of the non-array built-in types.
bool IsScalar(BaseType t);
bool IsVector(BaseType t);
bool IsMatrix(BaseType t);
bool IsSampler(BaseType t);
bool IsNumeric(BaseType t); // float/int scalars, vectors and matrices
BaseType ComponentType(BaseType t); // Float, Int or Bool; Void for the rest
int ComponentCount(BaseType t);     // vector size, 1 for scalars, columns*rows for matrices
int MatrixSize(BaseType t);         // 2..4 for matrices, 0 otherwise
BaseType VectorOf(BaseType component, int n); // n == 1 gives the scalar
std::string_view BaseTypeName(BaseType t);
std::string TypeName(const Type& t);

enum class Storage : uint8_t {
    None, // private global or local
    Attribute,
    Varying,
    TransformedVarying,
    TransformedInvariantVarying,
    TransformedNormalizedVarying,
    NormalizedVarying,
    Uniform,
    MutableUniform,
    RayAttribute,
    Input,
};
std::string_view StorageName(Storage s);
bool IsVarying(Storage s);
// Storage that takes a uniform location: uniform, mutable uniform and input.
bool IsUniformStorage(Storage s);

enum class Precision : uint8_t { None, High, Medium, Low };
enum class ParamDir : uint8_t { In, Out, InOut };

enum class VarScope : uint8_t { Global, Local, Param, Builtin };

struct Expr;

struct VarDecl {
    std::string_view name;
    Type type;
    int line = 0;
    VarScope scope = VarScope::Local;
    Storage storage = Storage::None;
    Precision precision = Precision::None;
    ParamDir dir = ParamDir::In;
    bool isConst = false;
    bool isStatic = false;
    bool isBlock = false;    // the instance of a uniformblock (type is its StructDef)
    bool readOnly = false;   // computed: const, uniform, attribute, ray-side varying, read-only built-in
    int scopeDepth = 0;      // nesting depth of the declaring scope (redefinition checks)
    Expr* init = nullptr;    // checked initializer, converted to the declared type
    int index = -1;          // globals: position in CompiledUnit::globals; locals/params: per function slot
};

struct StructDef {
    std::string_view name;
    int line = 0;
    bool isUniformBlock = false;
    Span<VarDecl*> members;
    VarDecl* instance = nullptr; // uniform blocks: the global through which the block is read
};

enum class Op : uint8_t {
    // binary
    Add, Sub, Mul, Div, Mod, Shl, Shr, BitAnd, BitOr, BitXor,
    LogAnd, LogOr, LogXor, Eq, Ne, Lt, Gt, Le, Ge, Comma,
    // unary
    Neg, Plus, Not, Complement, PreInc, PreDec, PostInc, PostDec,
    // assignment: Assign, or the compound's arithmetic operator in Expr::op with Expr::kind Assign
    Assign,
};
std::string_view OpText(Op op);

enum class ExprKind : uint8_t {
    IntConst,
    FloatConst,
    BoolConst,
    VarRef,      // var
    Unary,       // op, a
    Binary,      // op, a, b
    Assign,      // op (Assign or the compound operator), a = target, b = value (converted)
    Conditional, // a ? b : c
    Call,        // user function: fn, args
    BuiltinCall, // builtin, args
    Construct,   // type, args (array construction when type is an array)
    Index,       // a[b]
    Swizzle,     // a.swizzle[0..swizzleLen)
    Field,       // a.member (fieldIndex into the struct's members)
    Convert,     // a converted to type (int to float, ivecN to vecN)
};

struct FunctionSymbol;
struct BuiltinFunction;

struct Expr {
    ExprKind kind = ExprKind::IntConst;
    Op op = Op::Add;
    bool lvalue = false;
    uint8_t swizzleLen = 0;
    uint8_t swizzle[4] = {0, 0, 0, 0};
    bool poisoned = false; // built after an error: further errors about it are not reported
    uint16_t depth = 1;    // height of the subtree, capped by the compiler
    int line = 0;
    Type type;
    Expr* a = nullptr;
    Expr* b = nullptr;
    Expr* c = nullptr;
    Span<Expr*> args;
    const VarDecl* var = nullptr;
    const FunctionSymbol* fn = nullptr;
    const BuiltinFunction* builtin = nullptr;
    std::string_view name; // identifier as written (calls, variables, fields)
    int fieldIndex = -1;
    int32_t intValue = 0;
    double floatValue = 0.0;
    bool boolValue = false;
    Type constructType; // Construct: the type as written, before array reinterpretation
};

enum class StmtKind : uint8_t { Empty, Expr, Decl, Block, If, While, DoWhile, For, Return, Break, Continue };

struct Stmt {
    StmtKind kind = StmtKind::Empty;
    int line = 0;
    Expr* expr = nullptr;     // Expr, Return value, If/While/DoWhile/For condition
    VarDecl* decl = nullptr;  // Decl; While/For condition written as a declaration
    Stmt* body = nullptr;     // loops, If then-branch
    Stmt* elseBody = nullptr; // If
    Stmt* init = nullptr;     // For
    Expr* iter = nullptr;     // For
    Span<Stmt*> stmts;        // Block
};

struct FunctionDef;

// One function signature within a unit: all prototypes and the definition (if any) of the same
// name and parameter types share it.
struct FunctionSymbol {
    std::string_view name;
    std::string signature; // "name(float,vec3[2])": the key that links prototypes across units
    Type returnType;
    Span<VarDecl*> params; // of the first declaration
    int line = 0;
    const FunctionDef* def = nullptr;
};

struct FunctionDef {
    FunctionSymbol* symbol = nullptr;
    Span<VarDecl*> params;
    Stmt* body = nullptr;
    int line = 0;
    int localCount = 0; // parameters and locals numbered 0..localCount-1 through VarDecl::index
    std::vector<const FunctionSymbol*> callees; // user functions called from the body, no duplicates
};

struct CompiledUnit {
    Stage stage = Stage::Unspecified;
    std::string source; // owns the text every name views into; never modified after parsing
    Arena arena;
    std::vector<StructDef*> structs;   // plain structs and uniform blocks, in declaration order
    std::vector<VarDecl*> globals;     // every global, uniform block instances included
    std::vector<std::unique_ptr<FunctionSymbol>> functions; // in order of first declaration
    std::vector<std::unique_ptr<FunctionDef>> definitions;  // in text order

    const FunctionSymbol* FindFunction(std::string_view signature) const;
};

// A global of the linked program: every same-named declaration of the units it merges.
struct LinkedGlobal {
    std::string name;
    Type type;
    Storage storage = Storage::None;
    bool isConst = false;
    bool isBlock = false;
    bool vertexStage = false; // declared by the vertex unit
    bool rayStage = false;    // declared by a ray-side unit
    int location = -1;        // uniforms: first location; blocks: block index; attributes: location
    const Expr* init = nullptr;
    std::vector<const VarDecl*> decls;
};

struct LinkedProgram {
    Stage stage = Stage::Unspecified; // of the ray-side units (Vertex when only a vertex unit)
    std::vector<std::shared_ptr<const CompiledUnit>> units;
    std::vector<LinkedGlobal> globals;
    std::unordered_map<const VarDecl*, int> globalIndex;
    std::unordered_map<const FunctionSymbol*, const FunctionDef*> definitions;
    const FunctionDef* vertexMain = nullptr;
    const FunctionDef* main = nullptr;
    const FunctionDef* setup = nullptr;

    // The definition a call reaches, wherever in the program it lives; null when unresolved.
    const FunctionDef* Resolve(const FunctionSymbol* symbol) const;
    // Index into globals of a unit's global declaration, -1 for anything else.
    int GlobalIndexOf(const VarDecl* decl) const;
};

}

/*
 * Turns the tokens of one unit into a syntax tree by recursive descent. Parsing and checking share
 * one pass: the parser picks the grammar rule and asks _sema to build and declare the result.
 * Control runs from ParseUnit through declarations and statements to the expression methods, down
 * to ParsePrimary. A syntax error raises _failed, callers then return early, and Recover clears
 * the flag at the next statement or declaration; _fatal is not cleared and ends the parse. Some
 * operators are read according to whether an operand is an lvalue, because the text is printed
 * without blanks or some parentheses.
 */
#include "bksl/Parser.h"

#include <string>

namespace beamkit::bksl {

namespace {

BaseType KeywordType(Tok t)
{
    switch (t) {
    case Tok::KwFloat: return BaseType::Float;
    case Tok::KwInt: return BaseType::Int;
    case Tok::KwBool: return BaseType::Bool;
    case Tok::KwVec2: return BaseType::Vec2;
    case Tok::KwVec3: return BaseType::Vec3;
    case Tok::KwVec4: return BaseType::Vec4;
    case Tok::KwBVec2: return BaseType::BVec2;
    case Tok::KwBVec3: return BaseType::BVec3;
    case Tok::KwBVec4: return BaseType::BVec4;
    case Tok::KwIVec2: return BaseType::IVec2;
    case Tok::KwIVec3: return BaseType::IVec3;
    case Tok::KwIVec4: return BaseType::IVec4;
    case Tok::KwMat2: return BaseType::Mat2;
    case Tok::KwMat3: return BaseType::Mat3;
    case Tok::KwMat4: return BaseType::Mat4;
    case Tok::KwSampler2D: return BaseType::Sampler2D;
    case Tok::KwSampler3D: return BaseType::Sampler3D;
    case Tok::KwSamplerCube: return BaseType::SamplerCube;
    case Tok::KwPrimitive: return BaseType::Primitive;
    default: return BaseType::Void;
    }
}

// Constructors exist for the scalar, vector and matrix types only.
bool IsConstructorKeyword(Tok t) { return t >= Tok::KwFloat && t <= Tok::KwMat4; }

bool IsPrecisionWord(std::string_view w) { return w == "highp" || w == "mediump" || w == "lowp"; }

Precision PrecisionOf(std::string_view w)
{
    return w == "highp" ? Precision::High : w == "mediump" ? Precision::Medium : Precision::Low;
}

bool IsStorageWord(std::string_view w)
{
    return w == "attribute" || w == "varying" || w == "uniform" || w == "rayattribute" || w == "input"
           || w == "transformed" || w == "invariant" || w == "normalized" || w == "mutable";
}

// Matches the joined words exactly, order included: "transformed varying" is found, "varying
// transformed" is not. Without a match s is left unchanged.
bool StorageFromWords(const std::string& words, Storage& s)
{
    static const struct {
        const char* words;
        Storage storage;
    } table[] = {
        {"attribute", Storage::Attribute},
        {"varying", Storage::Varying},
        {"transformed varying", Storage::TransformedVarying},
        {"transformed invariant varying", Storage::TransformedInvariantVarying},
        {"transformed normalized varying", Storage::TransformedNormalizedVarying},
        {"normalized varying", Storage::NormalizedVarying},
        {"uniform", Storage::Uniform},
        {"mutable uniform", Storage::MutableUniform},
        {"rayattribute", Storage::RayAttribute},
        {"input", Storage::Input},
    };
    for (const auto& e : table)
        if (words == e.words) {
            s = e.storage;
            return true;
        }
    return false;
}

// A token that can only begin an operand: after a complete operand, "--" followed by one of
// these cannot be a post-decrement (see ParsePostfix).
bool BeginsOperandOnly(Tok t)
{
    return t == Tok::Ident || t == Tok::IntConst || t == Tok::FloatConst || t == Tok::BoolConst
           || t == Tok::LParen || t == Tok::Bang || t == Tok::Tilde || IsConstructorKeyword(t);
}

// A compound assignment yields its underlying operator, so += gives Op::Add, and only a plain =
// gives Op::Assign. op is not written when the result is false.
bool AssignmentOp(Tok t, Op& op)
{
    switch (t) {
    case Tok::Assign: op = Op::Assign; return true;
    case Tok::AddAssign: op = Op::Add; return true;
    case Tok::SubAssign: op = Op::Sub; return true;
    case Tok::MulAssign: op = Op::Mul; return true;
    case Tok::DivAssign: op = Op::Div; return true;
    case Tok::ModAssign: op = Op::Mod; return true;
    case Tok::ShlAssign: op = Op::Shl; return true;
    case Tok::ShrAssign: op = Op::Shr; return true;
    case Tok::AndAssign: op = Op::BitAnd; return true;
    case Tok::XorAssign: op = Op::BitXor; return true;
    case Tok::OrAssign: op = Op::BitOr; return true;
    default: return false;
    }
}

// Returns how tightly the token binds as a binary operator, from 1 (loosest) to 11, or 0 with op
// unset if it is not one. In a+b*c the 11 of * beats the 10 of +. Comma, assignment and ?: are
// absent because they have methods of their own. ++ and -- count as additive since "a--b" can be a
// minus followed by a negation.
int BinaryPrecedence(Tok t, Op& op)
{
    switch (t) {
    case Tok::PipePipe: op = Op::LogOr; return 1;
    case Tok::CaretCaret: op = Op::LogXor; return 2;
    case Tok::AmpAmp: op = Op::LogAnd; return 3;
    case Tok::Pipe: op = Op::BitOr; return 4;
    case Tok::Caret: op = Op::BitXor; return 5;
    case Tok::Amp: op = Op::BitAnd; return 6;
    case Tok::EqualEqual: op = Op::Eq; return 7;
    case Tok::NotEqual: op = Op::Ne; return 7;
    case Tok::Less: op = Op::Lt; return 8;
    case Tok::Greater: op = Op::Gt; return 8;
    case Tok::LessEqual: op = Op::Le; return 8;
    case Tok::GreaterEqual: op = Op::Ge; return 8;
    case Tok::Shl: op = Op::Shl; return 9;
    case Tok::Shr: op = Op::Shr; return 9;
    case Tok::Plus: case Tok::PlusPlus: op = Op::Add; return 10;
    case Tok::Minus: case Tok::MinusMinus: op = Op::Sub; return 10;
    case Tok::Star: op = Op::Mul; return 11;
    case Tok::Slash: op = Op::Div; return 11;
    case Tok::Percent: op = Op::Mod; return 11;
    default: return 0;
    }
}

}

// Counts one level of recursion and raises _fatal past the limit, which bounds the parser's use of
// the call stack. A constructor cannot make its caller return, so code that creates a guard has to
// test _fatal before it recurses. Testing _fatal here keeps the message to a single report.
Parser::NestGuard::NestGuard(Parser& parser)
    : p(parser)
{
    if (++p._nesting > kMaxNesting && !p._fatal) {
        p._sema.Diag().Error(p.Peek().line, "nesting too deep (more than 256 levels), compilation stopped");
        p._fatal = true;
    }
}

Parser::Parser(const std::vector<Token>& tokens, Sema& sema)
    : _tokens(tokens), _sema(sema)
{
}

// ---- tokens -------------------------------------------------------------------------------

const Token& Parser::Peek(size_t k) const
{
    // Looking past the end yields the last token, which Tokenize makes Tok::End, so lookahead
    // needs no bounds check. The token list must not be empty.
    size_t i = _pos + k;
    return i < _tokens.size() ? _tokens[i] : _tokens.back();
}

const Token& Parser::Advance()
{
    const Token& t = Peek();
    // The position stops on the last token, so loops that skip tokens must test for End
    // themselves.
    if (_pos + 1 < _tokens.size())
        ++_pos;
    return t;
}

bool Parser::Accept(Tok t)
{
    if (Kind() != t)
        return false;
    Advance();
    return true;
}

bool Parser::Expect(Tok t)
{
    // After a failure nothing is consumed, so chained calls stop where the error was found.
    if (Failed())
        return false;
    if (Accept(t))
        return true;
    SyntaxError();
    return false;
}

void Parser::SyntaxError()
{
    // Only the first error of a broken construct is reported; the flag set below silences the rest
    // until Recover clears it.
    if (Failed())
        return;
    const Token& t = Peek();
    if (t.kind == Tok::End)
        _sema.Diag().Error(t.line, "syntax error: unexpected end of input");
    else
        _sema.Diag().Error(t.line, "syntax error near " + Quote(t.text));
    _failed = true;
}

void Parser::Recover(bool topLevel)
{
    // Skip to the end of the broken statement or declaration: a ";" or a closing "}" of the
    // same nesting level. Blocks opened on the way are skipped whole.
    int depth = 0;
    // When "if (a b) { c; } d;" fails at b, the loop skips to the brace, passes the ; after c
    // because depth is 1 there, and ends after the }, leaving d as the next statement.
    while (Kind() != Tok::End) {
        Tok k = Kind();
        if (k == Tok::LBrace) {
            ++depth;
        } else if (k == Tok::RBrace) {
            if (depth == 0) {
                // Inside a function this } closes the surrounding block and is left for
                // ParseCompound; at top level no block is waiting for it, so it is skipped.
                if (topLevel)
                    Advance();
                break;
            }
            if (--depth == 0) {
                // A block opened by the broken construct ends it.
                Advance();
                if (topLevel)
                    Accept(Tok::Semicolon);
                break;
            }
        } else if (k == Tok::Semicolon && depth == 0) {
            Advance();
            break;
        }
        Advance();
    }
    // _fatal stays set, so the loops in ParseUnit and ParseCompound still stop once the nesting
    // limit has been passed.
    _failed = false;
}

// ---- declarations -------------------------------------------------------------------------

void Parser::ParseUnit()
{
    while (Kind() != Tok::End && !_fatal && !_sema.Diag().Stopped()) {
        size_t before = _pos;
        ParseExternal();
        if (_failed)
            Recover(true);
        if (_pos == before && Kind() != Tok::End)
            Advance(); // never loop without progress
    }
}

void Parser::ParseExternal()
{
    if (Accept(Tok::Semicolon))
        return; // a declaration the printer had nothing to write for
    if (Kind() == Tok::KwStruct) {
        Advance();
        ParseStruct(false);
        return;
    }
    // uniformblock arrives as an ordinary identifier, so three tokens are checked before it is
    // taken as the start of a block.
    if (Kind() == Tok::Ident && Peek().text == "uniformblock" && Kind(1) == Tok::Ident && Kind(2) == Tok::LBrace) {
        Advance();
        ParseStruct(true);
        return;
    }
    Qualifiers q;
    if (!ParseQualifiers(q))
        return;
    Type type;
    Precision precision = Precision::None;
    if (!ParseType(type, precision, true))
        return;
    if (Kind() != Tok::Ident) {
        SyntaxError();
        return;
    }
    const Token& name = Advance();
    // The parenthesis after the name tells a function from a variable. A misplaced qualifier is
    // reported without raising _failed, so the function is still parsed and errors in its body
    // show up in the same run.
    if (Kind() == Tok::LParen) {
        if (q.anyStorage || q.isConst)
            _sema.Diag().Error(name.line, Quote(name.text) + " : functions cannot have storage qualifiers");
        ParseFunction(type, name, q);
        return;
    }
    // EndGlobalInitializer must run on the failure path too, so a syntax error is left in _failed
    // for ParseUnit to handle.
    _sema.BeginGlobalInitializer();
    ParseVariableRest(type, precision, name, q, true);
    _sema.EndGlobalInitializer();
}

// Entered with the introducing word consumed and the name next. Members are gathered first and the
// struct is declared after the closing brace, so a broken member list declares nothing and a
// member's type has to name a struct that came before.
void Parser::ParseStruct(bool uniformBlock)
{
    if (Kind() != Tok::Ident) {
        SyntaxError();
        return;
    }
    const Token& name = Advance();
    if (!Expect(Tok::LBrace))
        return;
    std::vector<VarDecl*> members;
    while (Kind() != Tok::RBrace && !Failed()) {
        Type type;
        Precision precision = Precision::None;
        if (!ParseType(type, precision, false))
            return;
        if (Kind() != Tok::Ident) {
            SyntaxError();
            return;
        }
        const Token& m = Advance();
        bool unsized = false;
        if (!ParseArraySuffix(type, unsized))
            return;
        if (unsized) {
            _sema.Diag().Error(m.line, Quote(m.text) + " : array size must be specified");
            type.arraySize = 1;
        }
        if (!Expect(Tok::Semicolon))
            return;
        VarDecl* v = _sema.NewVar(m.text, type, m.line);
        v->precision = precision;
        members.push_back(v);
    }
    if (!Expect(Tok::RBrace))
        return;
    _sema.DeclareStruct(name.text, name.line, uniformBlock, members);
    Expect(Tok::Semicolon);
}

bool Parser::ParseQualifiers(Qualifiers& q)
{
    q.line = Peek().line;
    std::string words;
    // Takes static, const and storage words in whatever order. A storage word counts only when an
    // identifier, a type keyword or const follows it. "transformed varying vec3 n" collects two
    // words and stops at vec3 with "transformed varying".
    for (;;) {
        if (Kind() == Tok::KwStatic) {
            Advance();
            q.isStatic = true;
        } else if (Kind() == Tok::KwConst) {
            Advance();
            q.isConst = true;
        } else if (Kind() == Tok::Ident && IsStorageWord(Peek().text)
                   && (Kind(1) == Tok::Ident || IsTypeKeyword(Kind(1)) || Kind(1) == Tok::KwConst)) {
            if (!words.empty())
                words += ' ';
            words += Advance().text;
        } else {
            break;
        }
    }
    if (!words.empty()) {
        // The words are looked up as a whole. An unknown combination is reported and then treated
        // as no storage, so the rest of the declaration can still be parsed.
        q.anyStorage = true;
        if (!StorageFromWords(words, q.storage)) {
            _sema.Diag().Error(q.line, Quote(words) + " : unknown storage qualifier");
            q.storage = Storage::None;
        }
    }
    return true;
}

bool Parser::StartsType(size_t k) const
{
    Tok t = Kind(k);
    if (IsTypeKeyword(t))
        return true;
    if (t != Tok::Ident)
        return false;
    if (IsPrecisionWord(Peek(k).text) && IsTypeKeyword(Kind(k + 1)))
        return true;
    return _sema.FindStruct(Peek(k).text) != nullptr;
}

bool Parser::ParseType(Type& type, Precision& precision, bool allowVoid)
{
    // A precision word counts only in front of a type keyword or void; otherwise it is read like
    // an ordinary identifier. precision is not written without one, so callers preset it to None.
    if (Kind() == Tok::Ident && IsPrecisionWord(Peek().text) && (IsTypeKeyword(Kind(1)) || Kind(1) == Tok::KwVoid)) {
        precision = PrecisionOf(Advance().text);
    }
    const Token& t = Peek();
    if (IsTypeKeyword(t.kind)) {
        Advance();
        type = Type{KeywordType(t.kind), 0, nullptr};
        return true;
    }
    if (t.kind == Tok::KwVoid && allowVoid) {
        Advance();
        type = Type{BaseType::Void, 0, nullptr};
        return true;
    }
    // A struct type is recognised by the identifier after it, as in "Light l". The same pattern
    // with an unknown first name gets its own message instead of a general syntax error.
    if (t.kind == Tok::Ident && (Kind(1) == Tok::Ident)) {
        Advance();
        if (const StructDef* s = _sema.FindStruct(t.text)) {
            type = Type{BaseType::Struct, 0, s};
            return true;
        }
        _sema.Diag().Error(t.line, Quote(t.text) + " : unknown type");
        _failed = true; // reported; skip the declaration without a second message
        return false;
    }
    SyntaxError();
    return false;
}

bool Parser::ParseArraySuffix(Type& type, bool& unsized)
{
    // Without a bracket type is left alone. "[]" only sets unsized, and the caller must then find
    // a size or report that it is lacking; "[n]" stores the constant worked out by _sema.
    unsized = false;
    if (Kind() != Tok::LBracket)
        return true;
    int line = Advance().line;
    if (Accept(Tok::RBracket)) {
        unsized = true;
        return true;
    }
    // A size is a single expression, so a comma or an assignment is not taken here and fails the
    // bracket check below.
    Expr* size = ParseConditional();
    if (Failed())
        return false;
    if (!Expect(Tok::RBracket))
        return false;
    int n = _sema.ArraySize(size, line);
    type.arraySize = n > 0 ? n : 1;
    if (Kind() == Tok::LBracket) {
        _sema.Diag().Error(Peek().line, "'[' : arrays of arrays are not supported");
        _failed = true;
        return false;
    }
    return true;
}

// Reads what follows the name: array suffix, initializer and semicolon. A declaration holds one
// name, so "float a, b;" fails at the comma. The variable is declared last, so in "float x = x;"
// the second x does not refer to the new variable. Returns null on a syntax error.
VarDecl* Parser::ParseVariableRest(Type type, Precision precision, const Token& name, const Qualifiers& q, bool needSemicolon)
{
    bool unsized = false;
    if (!ParseArraySuffix(type, unsized))
        return nullptr;
    Expr* init = nullptr;
    if (Accept(Tok::Assign)) {
        init = ParseInitializer(type, unsized);
        if (Failed())
            return nullptr;
        // An unsized array takes its length from the initializer: "float w[] = float(1.0, 2.0,
        // 3.0);" gets 3. If the initializer is not an array, the size stays open and the check
        // below reports it.
        if (unsized && !init->poisoned) {
            if (init->type.IsArray())
                type.arraySize = init->type.arraySize;
        }
    }
    if (unsized && !type.IsArray()) {
        _sema.Diag().Error(name.line, Quote(name.text) + " : array size must be specified");
        type.arraySize = 1;
    }
    if (needSemicolon && !Expect(Tok::Semicolon))
        return nullptr;
    VarDecl* v = _sema.NewVar(name.text, type, name.line);
    v->precision = precision;
    v->isConst = q.isConst;
    v->isStatic = q.isStatic;
    v->storage = q.storage;
    return _sema.Declare(v, init);
}

// The array reading needs a constructor of the declared element type. "float a = float(1.0);"
// declares no array, so it takes the ordinary route through ParseAssignment.
Expr* Parser::ParseInitializer(const Type& declType, bool unsized)
{
    // Array constructors are printed with the element type's name only: float(1.0, 2.0, 3.0).
    if ((declType.IsArray() || unsized) && IsConstructorKeyword(Kind()) && Kind(1) == Tok::LParen
        && KeywordType(Kind()) == declType.base) {
        int line = Advance().line;
        std::vector<Expr*> args;
        if (!ParseArguments(args))
            return _sema.Poisoned(line);
        Type t = declType; // arraySize 0 for an unsized declaration: any count sizes it
        if (unsized)
            t.arraySize = 0;
        return _sema.ConstructArray(t, args, line);
    }
    return ParseAssignment();
}

void Parser::ParseFunction(const Type& ret, const Token& name, const Qualifiers&)
{
    Advance(); // (
    std::vector<VarDecl*> params;
    if (Kind() == Tok::KwVoid && Kind(1) == Tok::RParen) {
        Advance();
    } else if (Kind() != Tok::RParen) {
        for (;;) {
            VarDecl* p = ParseParameter();
            if (!p)
                return;
            params.push_back(p);
            if (!Accept(Tok::Comma))
                break;
        }
    }
    if (!Expect(Tok::RParen))
        return;
    if (Kind() == Tok::Semicolon) {
        Advance();
        _sema.DeclareFunction(name.text, ret, params, name.line, false);
        return;
    }
    if (Kind() != Tok::LBrace) {
        SyntaxError();
        return;
    }
    // The function is declared before its body is parsed. ParseCompound(false) opens no scope, so
    // the body's outermost declarations go into the scope that is current after BeginFunction.
    // EndFunction also runs when statements in the body were broken, which keeps the two calls
    // paired.
    FunctionSymbol* sym = _sema.DeclareFunction(name.text, ret, params, name.line, true);
    _sema.BeginFunction(sym, ret, params);
    Stmt* body = ParseCompound(false);
    _sema.EndFunction(body, Peek().line);
}

// The order is fixed: const, then a direction, then the type. Without a direction word the
// parameter is an input, and the name may be missing, as in "void f(float);". Null means a syntax
// error and makes ParseFunction give up.
VarDecl* Parser::ParseParameter()
{
    bool isConst = Accept(Tok::KwConst);
    ParamDir dir = ParamDir::In;
    if (Accept(Tok::KwIn))
        dir = ParamDir::In;
    else if (Accept(Tok::KwOut))
        dir = ParamDir::Out;
    else if (Accept(Tok::KwInOut))
        dir = ParamDir::InOut;
    Type type;
    Precision precision = Precision::None;
    if (!ParseType(type, precision, false))
        return nullptr;
    std::string_view name;
    int line = Peek().line;
    if (Kind() == Tok::Ident) {
        name = Advance().text;
    }
    bool unsized = false;
    if (!ParseArraySuffix(type, unsized))
        return nullptr;
    if (unsized) {
        _sema.Diag().Error(line, Quote(name) + " : array size must be specified");
        type.arraySize = 1;
    }
    VarDecl* p = _sema.NewVar(name, type, line);
    p->precision = precision;
    p->dir = dir;
    p->isConst = isConst;
    p->readOnly = isConst;
    if (isConst && dir != ParamDir::In)
        _sema.Diag().Error(line, Quote(name) + " : 'const' can only qualify an input parameter");
    return p;
}

// ---- statements ---------------------------------------------------------------------------

Stmt* Parser::ParseCompound(bool newScope)
{
    // The Block node is returned on failure as well, empty if the opening brace is missing, so
    // ParseFunction can hand it to EndFunction without a null check.
    Stmt* block = _sema.NewStmt(StmtKind::Block, Peek().line);
    if (!Expect(Tok::LBrace))
        return block;
    if (newScope)
        _sema.PushScope();
    std::vector<Stmt*> stmts;
    while (Kind() != Tok::RBrace && Kind() != Tok::End && !_fatal && !_sema.Diag().Stopped()) {
        size_t before = _pos;
        Stmt* s = ParseStatement();
        // A broken statement is dropped and the rest of the block is still parsed. Recover(false)
        // may stop right at the closing brace, which then ends the loop.
        if (_failed)
            Recover(false);
        else if (s)
            stmts.push_back(s);
        if (_pos == before && Kind() != Tok::RBrace && Kind() != Tok::End)
            Advance();
    }
    if (newScope)
        _sema.PopScope();
    block->stmts = _sema.GetArena().Copy(stmts);
    if (!_fatal)
        Expect(Tok::RBrace);
    return block;
}

bool Parser::StartsDeclaration() const
{
    // "vec2 a" declares a variable, while "vec2(1.0)" is a constructor expression. Two identifiers
    // in a row cannot begin an expression, so they count as a declaration even if the first names
    // no known struct; ParseType then reports the unknown type.
    Tok t = Kind();
    if (t == Tok::KwConst)
        return true;
    if (IsTypeKeyword(t))
        return Kind(1) != Tok::LParen;
    if (t == Tok::Ident) {
        if (IsPrecisionWord(Peek().text) && IsTypeKeyword(Kind(1)))
            return true;
        return Kind(1) == Tok::Ident;
    }
    return false;
}

Stmt* Parser::ParseDeclarationStatement()
{
    int line = Peek().line;
    Qualifiers q;
    q.isConst = Accept(Tok::KwConst);
    Type type;
    Precision precision = Precision::None;
    if (!ParseType(type, precision, false))
        return nullptr;
    if (Kind() != Tok::Ident) {
        SyntaxError();
        return nullptr;
    }
    const Token& name = Advance();
    VarDecl* v = ParseVariableRest(type, precision, name, q, true);
    if (Failed())
        return nullptr;
    Stmt* s = _sema.NewStmt(StmtKind::Decl, line);
    s->decl = v;
    return s;
}

Stmt* Parser::ParseStatement()
{
    NestGuard guard(*this);
    if (_fatal)
        return nullptr;
    const Token& t = Peek();
    switch (t.kind) {
    case Tok::LBrace:
        return ParseCompound(true);
    case Tok::Semicolon:
        Advance();
        return _sema.NewStmt(StmtKind::Empty, t.line);
    case Tok::KwIf:
        return ParseIf();
    case Tok::KwWhile:
        return ParseWhile();
    case Tok::KwDo:
        return ParseDoWhile();
    case Tok::KwFor:
        return ParseFor();
    case Tok::KwBreak:
    case Tok::KwContinue: {
        Advance();
        // Reported without raising _failed, so the statement is still built and no tokens are
        // skipped.
        if (!_sema.InLoop())
            _sema.Diag().Error(t.line, Quote(t.text) + " : statement only allowed in loops");
        if (!Expect(Tok::Semicolon))
            return nullptr;
        return _sema.NewStmt(t.kind == Tok::KwBreak ? StmtKind::Break : StmtKind::Continue, t.line);
    }
    case Tok::KwReturn: {
        Advance();
        Expr* value = nullptr;
        if (Kind() != Tok::Semicolon) {
            value = ParseExpression();
            if (Failed())
                return nullptr;
        }
        if (!Expect(Tok::Semicolon))
            return nullptr;
        return _sema.Return(value, t.line);
    }
    default:
        break;
    }
    // Keywords are dealt with above, so a declaration or an expression is left. The declaration
    // test comes first because "Light l" would otherwise fail as an expression.
    if (StartsDeclaration())
        return ParseDeclarationStatement();
    Expr* e = ParseExpression();
    if (Failed())
        return nullptr;
    if (!Expect(Tok::Semicolon))
        return nullptr;
    Stmt* s = _sema.NewStmt(StmtKind::Expr, t.line);
    s->expr = e;
    return s;
}

Stmt* Parser::ParseIf()
{
    int line = Advance().line;
    if (!Expect(Tok::LParen))
        return nullptr;
    Expr* cond = ParseExpression();
    if (Failed() || !Expect(Tok::RParen))
        return nullptr;
    Stmt* s = _sema.NewStmt(StmtKind::If, line);
    s->expr = _sema.Condition(cond, "if");
    // Each branch gets its own scope, so the variable in "if (a) float x = 1.0;" stays inside the
    // branch. The scope is popped before the failure check to keep push and pop paired.
    _sema.PushScope();
    s->body = ParseStatement();
    _sema.PopScope();
    if (Failed())
        return nullptr;
    // An else goes to the nearest if: in "if (a) if (b) x; else y;" the inner call sees it first
    // and takes it.
    if (Accept(Tok::KwElse)) {
        _sema.PushScope();
        s->elseBody = ParseStatement();
        _sema.PopScope();
        if (Failed())
            return nullptr;
    }
    return s;
}

bool Parser::ParseLoopCondition(Stmt* loop, std::string_view what)
{
    // A condition may declare a variable: while (bool more = Step()) ...
    if (IsTypeKeyword(Kind()) && Kind(1) == Tok::Ident) {
        Type type;
        Precision precision = Precision::None;
        ParseType(type, precision, false);
        const Token& name = Advance();
        if (!Expect(Tok::Assign))
            return false;
        Expr* init = ParseAssignment();
        if (Failed())
            return false;
        VarDecl* v = _sema.NewVar(name.text, type, name.line);
        v->precision = precision;
        // A declared condition goes to loop->decl, an expression to loop->expr. The type is
        // checked after declaring, so a wrong type does not also make the name unknown in the
        // body.
        loop->decl = _sema.Declare(v, init);
        if (loop->decl && type != Type{BaseType::Bool, 0, nullptr})
            _sema.Diag().Error(name.line, Quote(what) + " : boolean expression expected");
        return true;
    }
    Expr* cond = ParseExpression();
    if (Failed())
        return false;
    loop->expr = _sema.Condition(cond, what);
    return true;
}

Stmt* Parser::ParseWhile()
{
    int line = Advance().line;
    Stmt* s = _sema.NewStmt(StmtKind::While, line);
    if (!Expect(Tok::LParen))
        return nullptr;
    // The scope opens before the condition, so a variable declared there is visible in the body
    // and gone after the loop. EnterLoop wraps just the body, and both pairs of calls stay
    // balanced on failure.
    _sema.PushScope();
    bool ok = ParseLoopCondition(s, "while") && Expect(Tok::RParen);
    if (ok) {
        _sema.EnterLoop();
        s->body = ParseStatement();
        _sema.LeaveLoop();
    }
    _sema.PopScope();
    return Failed() ? nullptr : s;
}

Stmt* Parser::ParseDoWhile()
{
    int line = Advance().line;
    Stmt* s = _sema.NewStmt(StmtKind::DoWhile, line);
    _sema.EnterLoop();
    _sema.PushScope();
    s->body = ParseStatement();
    // The body's scope closes before the condition is read, so variables declared in the body
    // cannot be used in the condition.
    _sema.PopScope();
    _sema.LeaveLoop();
    if (Failed())
        return nullptr;
    if (!Expect(Tok::KwWhile) || !Expect(Tok::LParen))
        return nullptr;
    Expr* cond = ParseExpression();
    if (Failed() || !Expect(Tok::RParen) || !Expect(Tok::Semicolon))
        return nullptr;
    s->expr = _sema.Condition(cond, "while");
    return s;
}

Stmt* Parser::ParseFor()
{
    int line = Advance().line;
    Stmt* s = _sema.NewStmt(StmtKind::For, line);
    if (!Expect(Tok::LParen))
        return nullptr;
    // One scope spans the header and the body. The step is parsed before the body, so it cannot
    // see names declared there.
    _sema.PushScope();
    bool ok = true;
    if (Kind() == Tok::Semicolon) {
        // An empty first part becomes an Empty statement and consumes its own semicolon here; a
        // declaration does so inside ParseVariableRest.
        s->init = _sema.NewStmt(StmtKind::Empty, Advance().line);
    } else if (StartsDeclaration()) {
        s->init = ParseDeclarationStatement();
        ok = !Failed();
    } else {
        Expr* e = ParseExpression();
        ok = !Failed() && Expect(Tok::Semicolon);
        if (ok) {
            s->init = _sema.NewStmt(StmtKind::Expr, e->line);
            s->init->expr = e;
        }
    }
    // An omitted condition leaves both decl and expr unset, and an omitted step leaves iter unset.
    if (ok && Kind() != Tok::Semicolon)
        ok = ParseLoopCondition(s, "for");
    ok = ok && Expect(Tok::Semicolon);
    if (ok && Kind() != Tok::RParen) {
        s->iter = ParseExpression();
        ok = !Failed();
    }
    ok = ok && Expect(Tok::RParen);
    if (ok) {
        _sema.EnterLoop();
        s->body = ParseStatement();
        _sema.LeaveLoop();
    }
    _sema.PopScope();
    return Failed() ? nullptr : s;
}

// ---- expressions --------------------------------------------------------------------------

Expr* Parser::ParseExpression()
{
    // Comma binds loosest and groups to the left: a, b, c becomes (a, b), c. Where a comma
    // separates items, as in call arguments, ParseAssignment is called instead.
    Expr* e = ParseAssignment();
    while (!Failed() && Kind() == Tok::Comma) {
        int line = Advance().line;
        Expr* r = ParseAssignment();
        if (Failed())
            break;
        e = _sema.Binary(Op::Comma, e, r, line);
    }
    return e;
}

Expr* Parser::ParseAssignment()
{
    // The method calls itself for the right side, so assignments group to the right: a = b = c is
    // a = (b = c).
    Expr* lhs = ParseConditional();
    if (Failed())
        return lhs;
    Op op;
    if (AssignmentOp(Kind(), op)) {
        NestGuard guard(*this);
        int line = Advance().line;
        if (_fatal)
            return _sema.Poisoned(line);
        Expr* rhs = ParseAssignment();
        if (Failed())
            return rhs;
        return _sema.Assign(op, lhs, rhs, line);
    }
    return lhs;
}

Expr* Parser::ParseConditional()
{
    Expr* cond = ParseBinary(1, ParseUnary());
    if (Failed() || Kind() != Tok::Question)
        return cond;
    NestGuard guard(*this);
    int line = Advance().line;
    if (_fatal)
        return _sema.Poisoned(line);
    // The colon ends the middle part, so a full expression with commas may stand there. The last
    // part is read by ParseAssignment, so a ? b : c ? d : e groups to the right and a ? b : c = d
    // assigns to c inside the last part.
    Expr* t = ParseExpression();
    if (Failed() || !Expect(Tok::Colon))
        return t;
    Expr* f = ParseAssignment();
    if (Failed())
        return f;
    return _sema.Conditional(cond, t, f, line);
}

// Folds into lhs the operators that bind at least as tightly as minPrecedence. For a-b*c-d, rhs is
// b after the first minus; * binds tighter, so the recursive call with minimum 11 builds b*c and
// returns at the second minus, which is only 10. Then a-(b*c) becomes lhs and the loop goes on to
// subtract d, so equal precedence groups to the left.
Expr* Parser::ParseBinary(int minPrecedence, Expr* lhs)
{
    for (;;) {
        if (Failed())
            return lhs;
        Op op;
        Tok tok = Kind();
        int prec = BinaryPrecedence(tok, op);
        if (prec == 0 || prec < minPrecedence)
            return lhs;
        int line = Advance().line;
        Expr* rhs;
        if (tok == Tok::MinusMinus || tok == Tok::PlusPlus) {
            // Printed text has no blanks: "(a--b)" is a minus followed by a negation.
            Expr* operand = ParseUnary();
            if (Failed())
                return operand;
            // "a--b" becomes a - (-b) and "a++b" becomes a + (+b). The sign covers just the unary
            // operand, so "a--b*c" is a - ((-b)*c).
            rhs = _sema.Unary(tok == Tok::MinusMinus ? Op::Neg : Op::Plus, operand, line);
        } else {
            rhs = ParseUnary();
        }
        Op assignOp;
        // The lvalue test limits this to operands that can be assigned to. ParseAssignment reads
        // the value and runs on past further binary operators, so a+b=c+d is a + (b = (c+d)).
        if (!Failed() && AssignmentOp(Kind(), assignOp) && rhs->lvalue) {
            // Assignments print without parentheses, so "(a+b = c)" is a plus b = c: the
            // other reading assigns to a sum, which is never valid.
            NestGuard guard(*this);
            int assignLine = Advance().line;
            if (_fatal)
                return rhs;
            Expr* value = ParseAssignment();
            if (Failed())
                return value;
            rhs = _sema.Assign(assignOp, rhs, value, assignLine);
        }
        for (;;) {
            if (Failed())
                return rhs;
            Op next;
            int nextPrec = BinaryPrecedence(Kind(), next);
            if (nextPrec <= prec)
                break;
            rhs = ParseBinary(prec + 1, rhs);
        }
        lhs = _sema.Binary(op, lhs, rhs, line);
    }
}

Expr* Parser::ParseUnary()
{
    const Token& t = Peek();
    Op op;
    switch (t.kind) {
    case Tok::Minus: op = Op::Neg; break;
    case Tok::Plus: op = Op::Plus; break;
    case Tok::Bang: op = Op::Not; break;
    case Tok::Tilde: op = Op::Complement; break;
    case Tok::PlusPlus: op = Op::PreInc; break;
    case Tok::MinusMinus: op = Op::PreDec; break;
    default: return ParsePostfix();
    }
    // Each prefix operator recurses, so a long run such as !!!!x counts towards the nesting limit.
    NestGuard guard(*this);
    Advance();
    if (_fatal)
        return _sema.Poisoned(t.line);
    Expr* operand = ParseUnary();
    if (Failed())
        return operand;
    // "--(a+b)" is therefore read as -(-(a+b)), and "++" in the same way as two unary pluses. A
    // poisoned operand is not reinterpreted.
    if ((op == Op::PreInc || op == Op::PreDec) && !operand->lvalue && !operand->poisoned) {
        // "--x" of something that cannot be decremented was printed from two unary minuses.
        Op single = op == Op::PreDec ? Op::Neg : Op::Plus;
        return _sema.Unary(single, _sema.Unary(single, operand, t.line), t.line);
    }
    return _sema.Unary(op, operand, t.line);
}

Expr* Parser::ParsePostfix()
{
    // Suffixes apply from left to right, each wrapping the expression so far: in a[i].xy the index
    // is built first, then the selection.
    Expr* e = ParsePrimary();
    for (;;) {
        if (Failed())
            return e;
        const Token& t = Peek();
        if (t.kind == Tok::LBracket) {
            NestGuard guard(*this);
            Advance();
            if (_fatal)
                return e;
            Expr* index = ParseExpression();
            if (Failed() || !Expect(Tok::RBracket))
                return e;
            e = _sema.Index(e, index, t.line);
        } else if (t.kind == Tok::Dot) {
            Advance();
            if (Kind() != Tok::Ident) {
                SyntaxError();
                return e;
            }
            const Token& field = Advance();
            e = _sema.Select(e, field.text, field.line);
        } else if (t.kind == Tok::PlusPlus || t.kind == Tok::MinusMinus) {
            // In "a-- - b" the token after -- is a minus, which can also be binary, so the -- is
            // taken as a post-decrement and the subtraction follows.
            if (BeginsOperandOnly(Kind(1)))
                return e; // "a--b": binary minus and negation, handled by ParseBinary
            Advance();
            e = _sema.Unary(t.kind == Tok::PlusPlus ? Op::PostInc : Op::PostDec, e, t.line);
        } else {
            return e;
        }
    }
}

bool Parser::ParseArguments(std::vector<Expr*>& args)
{
    // Nested calls such as f(f(f(x))) recurse through here. On false, args may hold part of the
    // list, and the callers discard it.
    NestGuard guard(*this);
    if (_fatal || !Expect(Tok::LParen))
        return false;
    if (Kind() == Tok::KwVoid && Kind(1) == Tok::RParen) {
        Advance();
        Advance();
        return true;
    }
    if (Accept(Tok::RParen))
        return true;
    for (;;) {
        Expr* a = ParseAssignment();
        if (Failed())
            return false;
        args.push_back(a);
        if (!Accept(Tok::Comma))
            break;
    }
    return Expect(Tok::RParen);
}

Expr* Parser::ParsePrimary()
{
    const Token& t = Peek();
    switch (t.kind) {
    case Tok::IntConst:
        Advance();
        return _sema.IntConst(t.intValue, t.line);
    case Tok::FloatConst:
        Advance();
        return _sema.FloatConst(t.floatValue, t.line);
    case Tok::BoolConst:
        Advance();
        return _sema.BoolConst(t.intValue != 0, t.line);
    case Tok::LParen: {
        NestGuard guard(*this);
        Advance();
        if (_fatal)
            return _sema.Poisoned(t.line);
        Expr* e = ParseExpression();
        if (!Failed())
            Expect(Tok::RParen);
        // Parentheses leave no node of their own; the inner expression is returned as it is, so
        // (a) is still an lvalue if a is one.
        return e;
    }
    case Tok::Ident: {
        Advance();
        if (Kind() == Tok::LParen) {
            std::vector<Expr*> args;
            if (!ParseArguments(args))
                return _sema.Poisoned(t.line);
            return _sema.Call(t.text, args, t.line);
        }
        return _sema.VarRef(t.text, t.line, Kind() == Tok::LBracket);
    }
    default:
        // A type keyword is an expression only as a constructor call. IsConstructorKeyword tests a
        // range of Tok, so the scalar, vector and matrix keywords must stay together between
        // KwFloat and KwMat4.
        if (IsConstructorKeyword(t.kind) && Kind(1) == Tok::LParen) {
            Advance();
            std::vector<Expr*> args;
            if (!ParseArguments(args))
                return _sema.Poisoned(t.line);
            return _sema.Construct(Type{KeywordType(t.kind), 0, nullptr}, args, t.line);
        }
        SyntaxError();
        // Returning a poisoned node rather than null gives callers an expression to pass up while
        // _failed carries the error.
        return _sema.Poisoned(t.line);
    }
}

}

#pragma once

// Recursive-descent parser for BKSL. It calls Sema for every construct it recognises, so the tree
// it leaves in the unit is fully checked. Syntax errors are reported once and the parser skips
// to the end of the statement or declaration, so one compile can report several of them.

#include "bksl/Lexer.h"
#include "bksl/Sema.h"

#include <vector>

namespace beamkit::bksl {

class Parser {
public:
    // Nesting of statements, parentheses and unary operators beyond this is refused: the parser
    // and every later pass recurse over it.
    static constexpr int kMaxNesting = 256;

    Parser(const std::vector<Token>& tokens, Sema& sema);
    void ParseUnit();

private:
    struct Qualifiers {
        bool isStatic = false;
        bool isConst = false;
        Storage storage = Storage::None;
        bool anyStorage = false;
        int line = 0;
    };

    // Tokens
    const Token& Peek(size_t k = 0) const;
    Tok Kind(size_t k = 0) const { return Peek(k).kind; }
    const Token& Advance();
    bool Accept(Tok t);
    bool Expect(Tok t);
    void SyntaxError();
    void Recover(bool topLevel);
    bool Failed() const { return _failed || _fatal; }

    // Declarations
    void ParseExternal();
    void ParseStruct(bool uniformBlock);
    bool ParseQualifiers(Qualifiers& q);
    bool StartsType(size_t k) const;
    bool ParseType(Type& type, Precision& precision, bool allowVoid);
    bool ParseArraySuffix(Type& type, bool& unsized);
    void ParseFunction(const Type& ret, const Token& name, const Qualifiers& q);
    VarDecl* ParseParameter();
    Expr* ParseInitializer(const Type& declType, bool unsized);
    VarDecl* ParseVariableRest(Type type, Precision precision, const Token& name, const Qualifiers& q, bool needSemicolon);

    // Statements
    Stmt* ParseStatement();
    Stmt* ParseCompound(bool newScope);
    Stmt* ParseDeclarationStatement();
    bool StartsDeclaration() const;
    Stmt* ParseIf();
    Stmt* ParseWhile();
    Stmt* ParseDoWhile();
    Stmt* ParseFor();
    bool ParseLoopCondition(Stmt* loop, std::string_view what);

    // Expressions
    Expr* ParseExpression();
    Expr* ParseAssignment();
    Expr* ParseConditional();
    Expr* ParseBinary(int minPrecedence, Expr* lhs);
    Expr* ParseUnary();
    Expr* ParsePostfix();
    Expr* ParsePrimary();
    bool ParseArguments(std::vector<Expr*>& args);

    struct NestGuard {
        Parser& p;
        explicit NestGuard(Parser& parser);
        ~NestGuard() { --p._nesting; }
    };

    const std::vector<Token>& _tokens;
    Sema& _sema;
    size_t _pos = 0;
    int _nesting = 0;
    bool _failed = false; // a syntax error is being unwound to the next recovery point
    bool _fatal = false;  // nesting limit or error cap reached: the rest is not parsed
};

}

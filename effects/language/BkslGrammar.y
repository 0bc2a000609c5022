// Grammar of the shading language for the lemon parser generator. The terminals are declared
// first and in token-code order: lemon numbers terminals by first mention, and those numbers
// must be the codes the scanner sends (BkslParser.cpp checks them against the generated header).

%token LBRACKET RBRACKET LBRACE RBRACE INTERFACE IDENTIFIER CLASS COLON SEMICOLON COORD
       NORMAL TANGENT OUTPUT OUT FLOAT VEC2 VEC3 VEC4 INTCONSTANT STATIC CONST EQUAL DASH
       FLOATCONSTANT BOOLCONSTANT RPAREN COMMA LPAREN BOOL INT IVEC2 IVEC3 IVEC4 MAT2 MAT3 MAT4
       INPUT VOID IN INOUT IF WHILE DO FOR CONTINUE BREAK RETURN ELSE DOT INC_OP DEC_OP BVEC2
       BVEC3 BVEC4 PLUS BANG TILDE STAR SLASH PERCENT LEFT_OP RIGHT_OP LEFT_ANGLE RIGHT_ANGLE
       LE_OP GE_OP EQ_OP NE_OP AMPERSAND CARET VERTICAL_BAR AND_OP XOR_OP OR_OP QUESTION
       MUL_ASSIGN DIV_ASSIGN MOD_ASSIGN ADD_ASSIGN SUB_ASSIGN LEFT_ASSIGN RIGHT_ASSIGN AND_ASSIGN
       XOR_ASSIGN OR_ASSIGN SAMPLER2D SAMPLER3D SAMPLERCUBE PRIMITIVE RESERVED STRUCT.

// Apart from the binary operators, ranked below, the grammar's one conflict is the dangling
// "else": an "else" after a complete if-statement belongs to the nearest "if". NO_ELSE is never
// sent by the scanner; it only ranks the reduction of an if-statement without "else" below the
// shift of an "else".
%token NO_ELSE.
%nonassoc NO_ELSE.
%nonassoc ELSE.

// The binary operators, loosest first.
%left OR_OP.
%left XOR_OP.
%left AND_OP.
%left VERTICAL_BAR.
%left CARET.
%left AMPERSAND.
%left EQ_OP NE_OP.
%left LEFT_ANGLE RIGHT_ANGLE LE_OP GE_OP.
%left LEFT_OP RIGHT_OP.
%left PLUS DASH.
%left STAR SLASH PERCENT.

%name BkslEngine
%token_prefix BKSL_TOKEN_
%token_type {Token}
%extra_argument {Corvane::Effects::BkslParser* parser}
%start_symbol translation_unit
%stack_size 0

%include {
#include "effects/language/BkslGrammarSupport.h"

using namespace Corvane::Effects;
using namespace Corvane::Effects::Grammar;

// The engine's stack goes through these, so that it has a ceiling (hostile text cannot nest
// without bound) and so that the C allocation calls of the template compile as C++.
#define malloc(size) StackMemory::Allocate(nullptr, size)
#define realloc(memory, size) StackMemory::Allocate(memory, size)
}

%syntax_error { parser->Error("Syntax Error."); }
%parse_failure { parser->Error("Parse Failure."); }
%parse_accept { parser->Accept(); }
%stack_overflow { parser->Error("Parse Failure."); }


// Translation unit

translation_unit ::= external_declaration_list.
external_declaration_list ::= .
external_declaration_list ::= external_declaration_list external_declaration.
external_declaration ::= function_definition(A). { parser->AddFunctionDefinition(A); }
external_declaration ::= interface_definition(A). { parser->AddInterfaceDefinition(A); }
external_declaration ::= class_definition(A). { parser->AddClassDefinition(A); }
external_declaration ::= LBRACKET statement(A) RBRACKET. { parser->AddStatement(A); }
external_declaration ::= LBRACE expression(A) RBRACE. { parser->AddExpression(A); }

// Types

%type type_specifier {Type*}
type_specifier(A) ::= type_keyword(B). { A = parser->CreateType(TypeSpecifier(B.code)); A->SetRange(B.range); }

%type type_keyword {GrammarCode}
type_keyword(A) ::= scalar_keyword(B). { A = B; }
type_keyword(A) ::= float_vector_keyword(B). { A = B; }
type_keyword(A) ::= bool_vector_keyword(B). { A = B; }
type_keyword(A) ::= int_vector_keyword(B). { A = B; }
type_keyword(A) ::= matrix_keyword(B). { A = B; }
type_keyword(A) ::= primitive_keyword(B). { A = B; }
type_keyword(A) ::= sampler_keyword(B). { A = B; }

%type scalar_keyword {GrammarCode}
scalar_keyword(A) ::= FLOAT(T). { A = MakeCode(kType_Float, T); }
scalar_keyword(A) ::= INT(T). { A = MakeCode(kType_Int, T); }
scalar_keyword(A) ::= BOOL(T). { A = MakeCode(kType_Bool, T); }
%type float_vector_keyword {GrammarCode}
float_vector_keyword(A) ::= VEC2(T). { A = MakeCode(kType_Vec2, T); }
float_vector_keyword(A) ::= VEC3(T). { A = MakeCode(kType_Vec3, T); }
float_vector_keyword(A) ::= VEC4(T). { A = MakeCode(kType_Vec4, T); }
%type bool_vector_keyword {GrammarCode}
bool_vector_keyword(A) ::= BVEC2(T). { A = MakeCode(kType_BVec2, T); }
bool_vector_keyword(A) ::= BVEC3(T). { A = MakeCode(kType_BVec3, T); }
bool_vector_keyword(A) ::= BVEC4(T). { A = MakeCode(kType_BVec4, T); }
%type int_vector_keyword {GrammarCode}
int_vector_keyword(A) ::= IVEC2(T). { A = MakeCode(kType_IVec2, T); }
int_vector_keyword(A) ::= IVEC3(T). { A = MakeCode(kType_IVec3, T); }
int_vector_keyword(A) ::= IVEC4(T). { A = MakeCode(kType_IVec4, T); }
%type matrix_keyword {GrammarCode}
matrix_keyword(A) ::= MAT2(T). { A = MakeCode(kType_Mat2, T); }
matrix_keyword(A) ::= MAT3(T). { A = MakeCode(kType_Mat3, T); }
matrix_keyword(A) ::= MAT4(T). { A = MakeCode(kType_Mat4, T); }
%type sampler_keyword {GrammarCode}
sampler_keyword(A) ::= SAMPLER2D(T). { A = MakeCode(kType_Sampler2D, T); }
sampler_keyword(A) ::= SAMPLER3D(T). { A = MakeCode(kType_Sampler3D, T); }
sampler_keyword(A) ::= SAMPLERCUBE(T). { A = MakeCode(kType_SamplerCube, T); }
%type primitive_keyword {GrammarCode}
primitive_keyword(A) ::= PRIMITIVE(T). { A = MakeCode(kType_Primitive, T); }

%type void_type {Type*}
void_type(A) ::= void_keyword(B). { A = parser->CreateType(kType_Void); A->SetRange(B.range); }
%type void_keyword {GrammarCode}
void_keyword(A) ::= VOID(T). { A = MakeCode(kType_Void, T); }

%type array_size_opt {Expression*}
array_size_opt(A) ::= INTCONSTANT(T). { A = parser->CreateIntConstant(T.value.integer); A->SetRange(T.range); }
array_size_opt(A) ::= . { A = nullptr; }

// Statements

%type statement {Statement*}
statement(A) ::= compound_statement(B). { A = B; }
statement(A) ::= simple_statement(B). { A = B; }

%type simple_statement {Statement*}
simple_statement(A) ::= declaration_statement(B). { A = B; }
simple_statement(A) ::= expression_statement(B). { A = B; }
simple_statement(A) ::= selection_statement(B). { A = B; }
simple_statement(A) ::= iteration_statement(B). { A = B; }
simple_statement(A) ::= jump_statement(B). { A = B; }

%type compound_statement {CompoundStatement*}
compound_statement(A) ::= LBRACE(L) statement_list(B) RBRACE(R). { A = B; A->SetRange(L.range, R.range); }

%type statement_list {CompoundStatement*}
statement_list(A) ::= . { A = parser->CreateCompoundStatement(); }
statement_list(A) ::= statement_list(B) statement(S). { A = B; A->AddStatement(S); A->ExpandRange(S); }

%type declaration_statement {Statement*}
declaration_statement(A) ::= type_specifier(T) IDENTIFIER(N) declaration_initializer_opt(I).
{
    A = parser->CreateDeclarationStatement(parser->CreateVariableDeclaration(T, N.value.string, I));
    A->SetRange(LocationRange::Span(T->GetRange(), I ? I->GetRange() : N.range));
}
declaration_statement(A) ::= type_specifier(T) IDENTIFIER(N) LBRACKET array_size_opt(S) RBRACKET declaration_initializer_opt(I).
{
    MakeArray(T, S);
    A = parser->CreateDeclarationStatement(parser->CreateVariableDeclaration(T, N.value.string, I));
    A->SetRange(LocationRange::Span(T->GetRange(), I ? I->GetRange() : N.range));
}
declaration_statement(A) ::= IDENTIFIER(U) IDENTIFIER(N) declaration_initializer_opt(I).
{
    Type* type = parser->CreateUserType(U.value.string);
    A = parser->CreateDeclarationStatement(parser->CreateVariableDeclaration(type, N.value.string, I));
    A->SetRange(LocationRange::Span(U.range, I ? I->GetRange() : N.range));
}
declaration_statement(A) ::= IDENTIFIER(U) IDENTIFIER(N) LBRACKET array_size_opt(S) RBRACKET declaration_initializer_opt(I).
{
    Type* type = parser->CreateUserType(U.value.string);
    MakeArray(type, S);
    A = parser->CreateDeclarationStatement(parser->CreateVariableDeclaration(type, N.value.string, I));
    A->SetRange(LocationRange::Span(U.range, I ? I->GetRange() : N.range));
}

%type declaration_initializer_opt {Expression*}
declaration_initializer_opt(A) ::= EQUAL initializer(B) SEMICOLON. { A = B; }
declaration_initializer_opt(A) ::= SEMICOLON. { A = nullptr; }

%type initializer {Expression*}
initializer(A) ::= assignment_expression(B). { A = B; }

%type expression_statement {Statement*}
expression_statement(A) ::= SEMICOLON(T). { A = parser->CreateEmptyStatement(); A->SetRange(T.range); }
expression_statement(A) ::= expression(E) SEMICOLON. { A = parser->CreateExpressionStatement(E); A->SetRange(E); }

%type selection_statement {Statement*}
selection_statement(A) ::= IF LPAREN expression(C) RPAREN selection_rest_statement(R).
{
    R->SetCondition(C);
    R->SetRange(LocationRange::Span(C->GetRange(), R->GetRange()));
    A = R;
}

%type selection_rest_statement {SelectionStatement*}
selection_rest_statement(A) ::= statement(T). [NO_ELSE]
{
    A = parser->CreateSelectionStatement();
    A->SetThen(T);
    A->SetRange(T);
}
selection_rest_statement(A) ::= statement(T) ELSE statement(E).
{
    A = parser->CreateSelectionStatement();
    A->SetThen(T);
    A->SetElse(E);
    A->SetRange(T, E);
}

%type condition {Condition*}
condition(A) ::= expression(E). { A = parser->CreateCondition(E); A->SetRange(E); }
condition(A) ::= type_specifier(T) IDENTIFIER(N) EQUAL initializer(I).
{
    A = parser->CreateCondition(parser->CreateVariableDeclaration(T, N.value.string, I));
    A->SetRange(T, I);
}

%type iteration_statement {Statement*}
iteration_statement(A) ::= WHILE LPAREN condition(C) RPAREN statement(S).
{
    A = parser->CreateWhileStatement(C, S);
    A->SetRange(C, S);
}
iteration_statement(A) ::= DO statement(S) WHILE LPAREN expression(E) RPAREN SEMICOLON.
{
    A = parser->CreateDoWhileStatement(S, E);
    A->SetRange(S, E);
}
iteration_statement(A) ::= FOR LPAREN for_init_statement(I) for_rest_statement(R) RPAREN statement(S).
{
    R->SetInitialization(I);
    R->SetStatement(S);
    R->SetRange(I, S);
    A = R;
}

%type for_init_statement {Statement*}
for_init_statement(A) ::= expression_statement(B). { A = B; }
for_init_statement(A) ::= declaration_statement(B). { A = B; }

%type condition_opt {Condition*}
condition_opt(A) ::= condition(B). { A = B; }
condition_opt(A) ::= . { A = nullptr; }

%type for_rest_statement {ForStatement*}
for_rest_statement(A) ::= condition_opt(C) SEMICOLON(T).
{
    A = parser->CreateForStatement(nullptr);
    A->SetCondition(C);
    if (C)
        A->SetRange(C);
    else
        A->SetRange(T.range);
}
for_rest_statement(A) ::= condition_opt(C) SEMICOLON expression(E).
{
    A = parser->CreateForStatement(E);
    A->SetCondition(C);
    if (C)
        A->SetRange(C, E);
    else
        A->SetRange(E);
}

%type jump_statement {Statement*}
jump_statement(A) ::= CONTINUE(K) SEMICOLON. { A = parser->CreateJumpStatement(kJump_Continue, nullptr); A->SetRange(K.range); }
jump_statement(A) ::= BREAK(K) SEMICOLON. { A = parser->CreateJumpStatement(kJump_Break, nullptr); A->SetRange(K.range); }
jump_statement(A) ::= RETURN(K) SEMICOLON. { A = parser->CreateJumpStatement(kJump_Return, nullptr); A->SetRange(K.range); }
jump_statement(A) ::= RETURN expression(E) SEMICOLON. { A = parser->CreateJumpStatement(kJump_Return, E); A->SetRange(E); }

// Expressions

%type expression {Expression*}
expression(A) ::= assignment_expression(B). { A = B; }
expression(A) ::= expression(L) COMMA assignment_expression(R). { A = Binary(parser, kOperator_Comma, L, R); }

%type assignment_expression {Expression*}
assignment_expression(A) ::= conditional_expression(B). { A = B; }
assignment_expression(A) ::= unary_expression(L) assignment_operator(O) assignment_expression(R).
{
    A = parser->CreateAssignment(Operator(O.code), L, R);
    A->SetRange(L, R);
}

%type assignment_operator {GrammarCode}
assignment_operator(A) ::= EQUAL(T). { A = MakeCode(kOperator_Equal, T); }
assignment_operator(A) ::= MUL_ASSIGN(T). { A = MakeCode(kOperator_Multiply, T); }
assignment_operator(A) ::= DIV_ASSIGN(T). { A = MakeCode(kOperator_Divide, T); }
assignment_operator(A) ::= MOD_ASSIGN(T). { A = MakeCode(kOperator_Modulo, T); }
assignment_operator(A) ::= ADD_ASSIGN(T). { A = MakeCode(kOperator_Plus, T); }
assignment_operator(A) ::= SUB_ASSIGN(T). { A = MakeCode(kOperator_Minus, T); }
assignment_operator(A) ::= LEFT_ASSIGN(T). { A = MakeCode(kOperator_ShiftLeft, T); }
assignment_operator(A) ::= RIGHT_ASSIGN(T). { A = MakeCode(kOperator_ShiftRight, T); }
assignment_operator(A) ::= AND_ASSIGN(T). { A = MakeCode(kOperator_BitAnd, T); }
assignment_operator(A) ::= XOR_ASSIGN(T). { A = MakeCode(kOperator_BitXor, T); }
assignment_operator(A) ::= OR_ASSIGN(T). { A = MakeCode(kOperator_BitOr, T); }

%type conditional_expression {Expression*}
conditional_expression(A) ::= binary_expression(B). { A = B; }
conditional_expression(A) ::= binary_expression(C) QUESTION expression(T) COLON assignment_expression(F).
{
    A = parser->CreateConditional(C, T, F);
    A->SetRange(C, F);
}

// Every binary operator below the conditional is one rule of one symbol, ranked by the
// precedence declarations at the top, rather than a symbol per level: a lone operand then takes
// one reduction to become an operand of any operator, not one per level, which is most of the
// engine's work on ordinary code. All of them group from the left.
%type binary_expression {Expression*}
binary_expression(A) ::= unary_expression(B). { A = B; }
binary_expression(A) ::= binary_expression(L) OR_OP binary_expression(R). { A = Binary(parser, kOperator_LogicalOr, L, R); }
binary_expression(A) ::= binary_expression(L) XOR_OP binary_expression(R). { A = Binary(parser, kOperator_LogicalXor, L, R); }
binary_expression(A) ::= binary_expression(L) AND_OP binary_expression(R). { A = Binary(parser, kOperator_LogicalAnd, L, R); }
binary_expression(A) ::= binary_expression(L) VERTICAL_BAR binary_expression(R). { A = Binary(parser, kOperator_BitOr, L, R); }
binary_expression(A) ::= binary_expression(L) CARET binary_expression(R). { A = Binary(parser, kOperator_BitXor, L, R); }
binary_expression(A) ::= binary_expression(L) AMPERSAND binary_expression(R). { A = Binary(parser, kOperator_BitAnd, L, R); }
binary_expression(A) ::= binary_expression(L) EQ_OP binary_expression(R). { A = Binary(parser, kOperator_Equal, L, R); }
binary_expression(A) ::= binary_expression(L) NE_OP binary_expression(R). { A = Binary(parser, kOperator_NotEqual, L, R); }
binary_expression(A) ::= binary_expression(L) LEFT_ANGLE binary_expression(R). { A = Binary(parser, kOperator_Less, L, R); }
binary_expression(A) ::= binary_expression(L) RIGHT_ANGLE binary_expression(R). { A = Binary(parser, kOperator_Greater, L, R); }
binary_expression(A) ::= binary_expression(L) LE_OP binary_expression(R). { A = Binary(parser, kOperator_LessEqual, L, R); }
binary_expression(A) ::= binary_expression(L) GE_OP binary_expression(R). { A = Binary(parser, kOperator_GreaterEqual, L, R); }
binary_expression(A) ::= binary_expression(L) LEFT_OP binary_expression(R). { A = Binary(parser, kOperator_ShiftLeft, L, R); }
binary_expression(A) ::= binary_expression(L) RIGHT_OP binary_expression(R). { A = Binary(parser, kOperator_ShiftRight, L, R); }
binary_expression(A) ::= binary_expression(L) PLUS binary_expression(R). { A = Binary(parser, kOperator_Plus, L, R); }
binary_expression(A) ::= binary_expression(L) DASH binary_expression(R). { A = Binary(parser, kOperator_Minus, L, R); }
binary_expression(A) ::= binary_expression(L) STAR binary_expression(R). { A = Binary(parser, kOperator_Multiply, L, R); }
binary_expression(A) ::= binary_expression(L) SLASH binary_expression(R). { A = Binary(parser, kOperator_Divide, L, R); }
binary_expression(A) ::= binary_expression(L) PERCENT binary_expression(R). { A = Binary(parser, kOperator_Modulo, L, R); }

%type unary_expression {Expression*}
unary_expression(A) ::= postfix_expression(B). { A = B; }
unary_expression(A) ::= unary_operator(O) unary_expression(B).
{
    A = parser->CreateUnaryOperator(Operator(O.code), B);
    A->SetRange(O.range, B);
}

%type unary_operator {GrammarCode}
unary_operator(A) ::= INC_OP(T). { A = MakeCode(kOperator_Increment, T); }
unary_operator(A) ::= DEC_OP(T). { A = MakeCode(kOperator_Decrement, T); }
unary_operator(A) ::= PLUS(T). { A = MakeCode(kOperator_Plus, T); }
unary_operator(A) ::= DASH(T). { A = MakeCode(kOperator_Minus, T); }
unary_operator(A) ::= BANG(T). { A = MakeCode(kOperator_Not, T); }
unary_operator(A) ::= TILDE(T). { A = MakeCode(kOperator_Complement, T); }

// The primary expressions are postfix expressions of their own, without a symbol between.
%type postfix_expression {Expression*}
postfix_expression(A) ::= IDENTIFIER(T). { A = parser->CreateVariable(T.value.string); A->SetRange(T.range); }
postfix_expression(A) ::= INTCONSTANT(T). { A = parser->CreateIntConstant(T.value.integer); A->SetRange(T.range); }
postfix_expression(A) ::= FLOATCONSTANT(T). { A = parser->CreateFloatConstant(T.value.string); A->SetRange(T.range); }
postfix_expression(A) ::= BOOLCONSTANT(T). { A = parser->CreateBoolConstant(T.value.boolean); A->SetRange(T.range); }
postfix_expression(A) ::= LPAREN expression(B) RPAREN. { A = B; }
postfix_expression(A) ::= function_call(B). { A = B; }
postfix_expression(A) ::= postfix_expression(B) LBRACKET integer_expression(I) RBRACKET.
{
    A = parser->CreateSubscript(B, I);
    A->SetRange(B, I);
}
postfix_expression(A) ::= postfix_expression(B) DOT IDENTIFIER(F).
{
    A = parser->CreateFieldSelection(B, F.value.string);
    A->SetRange(F.range);
}
postfix_expression(A) ::= postfix_expression(B) DOT function_call(F).
{
    A = parser->CreateFunctionSelection(B, F);
    A->SetRange(B, F);
}
postfix_expression(A) ::= postfix_expression(B) INC_OP. { A = parser->CreatePostOperator(kOperator_Increment, B); A->SetRange(B); }
postfix_expression(A) ::= postfix_expression(B) DEC_OP. { A = parser->CreatePostOperator(kOperator_Decrement, B); A->SetRange(B); }

%type integer_expression {Expression*}
integer_expression(A) ::= expression(B). { A = B; }


%type function_call {FunctionCall*}
function_call(A) ::= function_call_generic(B). { A = B; }
%type function_call_generic {FunctionCall*}
function_call_generic(A) ::= function_call_header_with_parameters(B) RPAREN. { A = B; }
function_call_generic(A) ::= function_call_header_no_parameters(B) RPAREN. { A = B; }
%type function_call_header_no_parameters {FunctionCall*}
function_call_header_no_parameters(A) ::= function_call_header(B) VOID. { A = B; }
function_call_header_no_parameters(A) ::= function_call_header(B). { A = B; }
%type function_call_header_with_parameters {FunctionCall*}
function_call_header_with_parameters(A) ::= function_call_header(B) assignment_expression(E).
{
    A = B;
    parser->AddArgument(A, E);
    A->SetRange(LocationRange::Span(A->GetRange(), E->GetRange()));
}
function_call_header_with_parameters(A) ::= function_call_header_with_parameters(B) COMMA assignment_expression(E).
{
    A = B;
    parser->AddArgument(A, E);
    A->SetRange(LocationRange::Span(A->GetRange(), E->GetRange()));
}
%type function_call_header {FunctionCall*}
function_call_header(A) ::= IDENTIFIER(N) LPAREN. { A = parser->CreateFunctionCall(N.value.string); A->SetRange(N.range); }
function_call_header(A) ::= constructor_identifier(C).
{
    A = parser->CreateFunctionCall(parser->CreateType(TypeSpecifier(C.code)));
    A->SetRange(C.range);
}

%type constructor_identifier {GrammarCode}
constructor_identifier(A) ::= BOOL(T) LPAREN. { A = MakeCode(kType_Bool, T); }
constructor_identifier(A) ::= BVEC2(T) LPAREN. { A = MakeCode(kType_BVec2, T); }
constructor_identifier(A) ::= BVEC3(T) LPAREN. { A = MakeCode(kType_BVec3, T); }
constructor_identifier(A) ::= BVEC4(T) LPAREN. { A = MakeCode(kType_BVec4, T); }
constructor_identifier(A) ::= INT(T) LPAREN. { A = MakeCode(kType_Int, T); }
constructor_identifier(A) ::= IVEC2(T) LPAREN. { A = MakeCode(kType_IVec2, T); }
constructor_identifier(A) ::= IVEC3(T) LPAREN. { A = MakeCode(kType_IVec3, T); }
constructor_identifier(A) ::= IVEC4(T) LPAREN. { A = MakeCode(kType_IVec4, T); }
constructor_identifier(A) ::= FLOAT(T) LPAREN. { A = MakeCode(kType_Float, T); }
constructor_identifier(A) ::= VEC2(T) LPAREN. { A = MakeCode(kType_Vec2, T); }
constructor_identifier(A) ::= VEC3(T) LPAREN. { A = MakeCode(kType_Vec3, T); }
constructor_identifier(A) ::= VEC4(T) LPAREN. { A = MakeCode(kType_Vec4, T); }
constructor_identifier(A) ::= MAT2(T) LPAREN. { A = MakeCode(kType_Mat2, T); }
constructor_identifier(A) ::= MAT3(T) LPAREN. { A = MakeCode(kType_Mat3, T); }
constructor_identifier(A) ::= MAT4(T) LPAREN. { A = MakeCode(kType_Mat4, T); }

// Functions

%type function_definition {FunctionDefinition*}
function_definition(A) ::= type_specifier(T) function_prototype(P) compound_statement(B). { A = Define(parser, T, P, B); }
function_definition(A) ::= void_type(T) function_prototype(P) compound_statement(B). { A = Define(parser, T, P, B); }

%type function_prototype {FunctionPrototype*}
function_prototype(A) ::= function_header(B) RPAREN. { A = B; }
function_prototype(A) ::= function_header(B) VOID RPAREN. { A = B; }
function_prototype(A) ::= function_header_with_parameters(B) RPAREN. { A = B; }

%type function_header {FunctionPrototype*}
function_header(A) ::= IDENTIFIER(N) LPAREN.
{
    A = parser->CreateFunctionPrototype(kFunction_None, nullptr, N.value.string);
    A->SetRange(N.range);
}

%type function_header_with_parameters {FunctionPrototype*}
function_header_with_parameters(A) ::= function_header(B) parameter_declaration(D).
{
    A = B;
    A->AddParameter(D);
    A->SetRange(LocationRange::Span(A->GetRange(), D->GetRange()));
}
function_header_with_parameters(A) ::= function_header_with_parameters(B) COMMA parameter_declaration(D).
{
    A = B;
    A->AddParameter(D);
    A->SetRange(LocationRange::Span(A->GetRange(), D->GetRange()));
}

%type parameter_declaration {FunctionParameter*}
parameter_declaration(A) ::= parameter_qualifier(Q) type_specifier(T) IDENTIFIER(N).
{
    A = parser->CreateFunctionParameter(T);
    A->SetName(N.value.string);
    A->SetParameterQualifier(ParameterQualifier(Q.code));
    A->SetRange(N.range);
}
parameter_declaration(A) ::= parameter_qualifier(Q) type_specifier(T) IDENTIFIER(N) LBRACKET INTCONSTANT(L) RBRACKET.
{
    Expression* length = parser->CreateIntConstant(L.value.integer);
    length->SetRange(L.range);
    MakeArray(T, length);
    A = parser->CreateFunctionParameter(T);
    A->SetName(N.value.string);
    A->SetParameterQualifier(ParameterQualifier(Q.code));
    A->SetRange(N.range, length);
}

%type parameter_qualifier {GrammarCode}
parameter_qualifier(A) ::= . { A = GrammarCode{kParameter_In, ClearedLocationRange()}; }
parameter_qualifier(A) ::= IN(T). { A = MakeCode(kParameter_In, T); }
parameter_qualifier(A) ::= OUT(T). { A = MakeCode(kParameter_Out, T); }
parameter_qualifier(A) ::= INOUT(T). { A = MakeCode(kParameter_InOut, T); }

// Interfaces

%type interface_definition {InterfaceDefinition*}
interface_definition(A) ::= interface_body(B) RBRACE. { A = B; }
%type interface_header {InterfaceDefinition*}
interface_header(A) ::= INTERFACE IDENTIFIER(N).
{
    A = parser->CreateInterfaceDefinition();
    A->SetName(N.value.string);
    A->SetRange(N.range);
}
%type interface_body {InterfaceDefinition*}
interface_body(A) ::= interface_header(B) LBRACE. { A = B; }
interface_body(A) ::= interface_body(B) interface_member(M). { A = B; A->AddMemberFunction(M); }
%type interface_member {FunctionPrototype*}
interface_member(A) ::= type_specifier(T) function_prototype(P) SEMICOLON. { A = Declare(T, P); }
interface_member(A) ::= void_type(T) function_prototype(P) SEMICOLON. { A = Declare(T, P); }

// Classes

%type class_definition {ClassDefinition*}
class_definition(A) ::= class_body(B) RBRACE. { A = B; }
%type class_header {ClassDefinition*}
class_header(A) ::= CLASS IDENTIFIER(N) LBRACE.
{
    A = parser->CreateClassDefinition();
    A->SetName(N.value.string);
    A->SetRange(N.range);
}
class_header(A) ::= CLASS IDENTIFIER(N) COLON IDENTIFIER(I) LBRACE.
{
    A = parser->CreateClassDefinition();
    A->SetName(N.value.string);
    A->SetInterface(I.value.string);
    A->SetRange(N.range, I.range);
}
%type class_body {ClassDefinition*}
class_body(A) ::= class_header(B). { A = B; }
class_body(A) ::= class_body(B) coord_kind(K) coord_type(T) IDENTIFIER(N) SEMICOLON.
{
    A = B;
    VariableDeclaration* coord = parser->CreateVariableDeclaration(T, N.value.string, nullptr);
    coord->SetStorageQualifier(kStorage_Coord);
    coord->SetTransformation(TransformationCoord(K.code));
    if (!A->AddCoord(coord))
    {
        parser->Error("Conflicting coord declaration");
        delete coord;
    }
}
class_body(A) ::= class_body(B) output_keyword output_type(T) IDENTIFIER(N) SEMICOLON.
{
    A = B;
    if (!A->AddOutput(T, N.value.string))
    {
        parser->Error("Conflicting output declaration");
        delete T;
    }
}
class_body(A) ::= class_body(B) member_variable(V). { A = B; A->AddMemberVariable(V); }
class_body(A) ::= class_body(B) input_declaration(V). { A = B; A->AddMemberVariable(V); }
class_body(A) ::= class_body(B) member_function(F). { A = B; A->AddMemberFunction(F); }

%type coord_kind {GrammarCode}
coord_kind(A) ::= COORD. { A = GrammarCode{kTransformation_Coord, ClearedLocationRange()}; }
coord_kind(A) ::= NORMAL. { A = GrammarCode{kTransformation_Normal, ClearedLocationRange()}; }
coord_kind(A) ::= TANGENT. { A = GrammarCode{kTransformation_Tangent, ClearedLocationRange()}; }
%type coord_type {Type*}
coord_type(A) ::= coord_type_keyword(K). { A = parser->CreateType(TypeSpecifier(K.code)); A->SetRange(K.range); }
%type coord_type_keyword {GrammarCode}
coord_type_keyword(A) ::= FLOAT(T). { A = MakeCode(kType_Float, T); }
coord_type_keyword(A) ::= VEC2(T). { A = MakeCode(kType_Vec2, T); }
coord_type_keyword(A) ::= VEC3(T). { A = MakeCode(kType_Vec3, T); }
coord_type_keyword(A) ::= VEC4(T). { A = MakeCode(kType_Vec4, T); }

output_keyword ::= OUTPUT.
output_keyword ::= OUT.
%type output_type {Type*}
output_type(A) ::= output_type_keyword(K). { A = parser->CreateType(TypeSpecifier(K.code)); A->SetRange(K.range); }
%type output_type_keyword {GrammarCode}
output_type_keyword(A) ::= VEC3(T). { A = MakeCode(kType_Vec3, T); }
output_type_keyword(A) ::= VEC4(T). { A = MakeCode(kType_Vec4, T); }

%type member_function {FunctionDefinition*}
member_function(A) ::= type_specifier(T) function_prototype(P) compound_statement(B). { A = Define(parser, T, P, B); }
member_function(A) ::= void_type(T) function_prototype(P) compound_statement(B). { A = Define(parser, T, P, B); }
member_function(A) ::= STATIC type_specifier(T) function_prototype(P) compound_statement(B).
{
    P->SetQualifier(kFunction_Static);
    A = Define(parser, T, P, B);
}
member_function(A) ::= STATIC void_type(T) function_prototype(P) compound_statement(B).
{
    P->SetQualifier(kFunction_Static);
    A = Define(parser, T, P, B);
}

// Member variables

%type member_variable_head {VariableDeclaration*}
member_variable_head(A) ::= type_specifier(T) IDENTIFIER(N). { A = Member(parser, T, N, false, false); }
member_variable_head(A) ::= STATIC type_specifier(T) IDENTIFIER(N). { A = Member(parser, T, N, true, false); }
member_variable_head(A) ::= CONST type_specifier(T) IDENTIFIER(N). { A = Member(parser, T, N, false, true); }
member_variable_head(A) ::= STATIC CONST type_specifier(T) IDENTIFIER(N). { A = Member(parser, T, N, true, true); }

%type member_variable {VariableDeclaration*}
member_variable(A) ::= member_variable_head(H) member_initializer_opt(I). { A = H; A->SetInitializer(I); }
member_variable(A) ::= member_variable_head(H) LBRACKET INTCONSTANT(L) RBRACKET member_initializer_opt(I).
{
    A = H;
    Expression* length = parser->CreateIntConstant(L.value.integer);
    length->SetRange(L.range);
    MakeArray(A->GetType(), length);
    A->SetInitializer(I);
}
member_variable(A) ::= member_variable_head(H) LBRACKET RBRACKET member_initializer_opt(I).
{
    A = H;
    A->GetType()->SetArray(true);
    A->SetInitializer(I);
}

%type member_initializer_opt {Expression*}
member_initializer_opt(A) ::= EQUAL member_initializer(B) SEMICOLON. { A = B; }
member_initializer_opt(A) ::= SEMICOLON. { A = nullptr; }

// Inputs

%type input_declaration {VariableDeclaration*}
input_declaration(A) ::= INPUT input_type(T) IDENTIFIER(N) input_initializer_opt(I).
{
    A = parser->CreateVariableDeclaration(T, N.value.string, I);
    A->SetStorageQualifier(kStorage_Input);
    A->SetRange(LocationRange::Span(T->GetRange(), I ? I->GetRange() : N.range));
}
input_declaration(A) ::= INPUT input_type(T) IDENTIFIER(N) LBRACKET array_size_opt(S) RBRACKET input_initializer_opt(I).
{
    A = parser->CreateVariableDeclaration(T, N.value.string, I);
    A->SetStorageQualifier(kStorage_Input);
    A->SetRange(T, N.range);
    MakeArray(T, S);
}
input_declaration(A) ::= STATIC INPUT input_type(T) IDENTIFIER(N) input_initializer_opt(I).
{
    A = parser->CreateVariableDeclaration(T, N.value.string, I);
    A->SetStatic(true);
    A->SetStorageQualifier(kStorage_Input);
}
input_declaration(A) ::= STATIC INPUT input_type(T) IDENTIFIER(N) LBRACKET array_size_opt(S) RBRACKET input_initializer_opt(I).
{
    A = parser->CreateVariableDeclaration(T, N.value.string, I);
    A->SetStatic(true);
    A->SetStorageQualifier(kStorage_Input);
    MakeArray(T, S);
}

%type input_type {Type*}
input_type(A) ::= type_specifier(T). { A = T; }
input_type(A) ::= IDENTIFIER(N). { A = parser->CreateUserType(N.value.string); A->SetRange(N.range); }

%type input_initializer_opt {Expression*}
input_initializer_opt(A) ::= EQUAL input_initializer(B) SEMICOLON. { A = B; }
input_initializer_opt(A) ::= SEMICOLON. { A = nullptr; }

// Constant initialisers: one copy for members (no ranges) and one for inputs (with ranges).

%type member_initializer {Expression*}
member_initializer(A) ::= DASH INTCONSTANT(T). { A = parser->CreateIntConstant(Negate(T.value.integer)); }
member_initializer(A) ::= INTCONSTANT(T). { A = parser->CreateIntConstant(T.value.integer); }
member_initializer(A) ::= DASH FLOATCONSTANT(T). { T.value.string->AddPrefix("-"); A = parser->CreateFloatConstant(T.value.string); }
member_initializer(A) ::= FLOATCONSTANT(T). { A = parser->CreateFloatConstant(T.value.string); }
member_initializer(A) ::= BOOLCONSTANT(T). { A = parser->CreateBoolConstant(T.value.boolean); }
member_initializer(A) ::= member_constructor(B). { A = B; }
%type member_constructor {FunctionCall*}
member_constructor(A) ::= member_constructor_args(B) RPAREN. { A = B; }
member_constructor(A) ::= member_constructor_noargs(B) RPAREN. { A = B; }
%type member_constructor_noargs {FunctionCall*}
member_constructor_noargs(A) ::= member_constructor_head(B). { A = B; }
%type member_constructor_args {FunctionCall*}
member_constructor_args(A) ::= member_constructor_head(B) assignment_expression(E). { A = B; parser->AddArgument(A, E); }
member_constructor_args(A) ::= member_constructor_args(B) COMMA assignment_expression(E). { A = B; parser->AddArgument(A, E); }
%type member_constructor_head {FunctionCall*}
member_constructor_head(A) ::= member_constructor_type(T) LPAREN. { A = parser->CreateFunctionCall(T); }
member_constructor_head(A) ::= member_constructor_type(T) LBRACKET array_size_opt(S) RBRACKET LPAREN.
{
    MakeArray(T, S);
    A = parser->CreateFunctionCall(T);
}
%type member_constructor_type {Type*}
member_constructor_type(A) ::= member_constructor_keyword(K). { A = parser->CreateType(TypeSpecifier(K.code)); }
member_constructor_type(A) ::= IDENTIFIER(N). { A = parser->CreateUserType(N.value.string); }
%type member_constructor_keyword {GrammarCode}
member_constructor_keyword(A) ::= constructor_keyword(B). { A = B; }

%type input_initializer {Expression*}
input_initializer(A) ::= DASH INTCONSTANT(T). { A = parser->CreateIntConstant(Negate(T.value.integer)); A->SetRange(T.range); }
input_initializer(A) ::= INTCONSTANT(T). { A = parser->CreateIntConstant(T.value.integer); A->SetRange(T.range); }
input_initializer(A) ::= DASH FLOATCONSTANT(T).
{
    T.value.string->AddPrefix("-");
    A = parser->CreateFloatConstant(T.value.string);
    A->SetRange(T.range);
}
input_initializer(A) ::= FLOATCONSTANT(T). { A = parser->CreateFloatConstant(T.value.string); A->SetRange(T.range); }
input_initializer(A) ::= BOOLCONSTANT(T). { A = parser->CreateBoolConstant(T.value.boolean); A->SetRange(T.range); }
input_initializer(A) ::= input_constructor(B). { A = B; }
%type input_constructor {FunctionCall*}
input_constructor(A) ::= input_constructor_args(B) RPAREN. { A = B; }
input_constructor(A) ::= input_constructor_noargs(B) RPAREN. { A = B; }
%type input_constructor_noargs {FunctionCall*}
input_constructor_noargs(A) ::= input_constructor_head(B). { A = B; }
%type input_constructor_args {FunctionCall*}
input_constructor_args(A) ::= input_constructor_head(B) assignment_expression(E).
{
    A = B;
    parser->AddArgument(A, E);
    A->SetRange(LocationRange::Span(A->GetRange(), E->GetRange()));
}
input_constructor_args(A) ::= input_constructor_args(B) COMMA assignment_expression(E).
{
    A = B;
    parser->AddArgument(A, E);
    A->SetRange(LocationRange::Span(A->GetRange(), E->GetRange()));
}
%type input_constructor_head {FunctionCall*}
input_constructor_head(A) ::= input_constructor_type(T) LPAREN(P).
{
    A = parser->CreateFunctionCall(T);
    A->SetRange(T, P.range);
}
input_constructor_head(A) ::= input_constructor_type(T) LBRACKET array_size_opt(S) RBRACKET LPAREN(P).
{
    MakeArray(T, S);
    A = parser->CreateFunctionCall(T);
    A->SetRange(T, P.range);
}
%type input_constructor_type {Type*}
input_constructor_type(A) ::= constructor_keyword(K). { A = parser->CreateType(TypeSpecifier(K.code)); A->SetRange(K.range); }
input_constructor_type(A) ::= IDENTIFIER(N). { A = parser->CreateUserType(N.value.string); A->SetRange(N.range); }

// The type keywords that may open a constant initialiser's constructor.
%type constructor_keyword {GrammarCode}
constructor_keyword(A) ::= BOOL(T). { A = MakeCode(kType_Bool, T); }
constructor_keyword(A) ::= INT(T). { A = MakeCode(kType_Int, T); }
constructor_keyword(A) ::= IVEC2(T). { A = MakeCode(kType_IVec2, T); }
constructor_keyword(A) ::= IVEC3(T). { A = MakeCode(kType_IVec3, T); }
constructor_keyword(A) ::= IVEC4(T). { A = MakeCode(kType_IVec4, T); }
constructor_keyword(A) ::= FLOAT(T). { A = MakeCode(kType_Float, T); }
constructor_keyword(A) ::= VEC2(T). { A = MakeCode(kType_Vec2, T); }
constructor_keyword(A) ::= VEC3(T). { A = MakeCode(kType_Vec3, T); }
constructor_keyword(A) ::= VEC4(T). { A = MakeCode(kType_Vec4, T); }
constructor_keyword(A) ::= MAT2(T). { A = MakeCode(kType_Mat2, T); }
constructor_keyword(A) ::= MAT3(T). { A = MakeCode(kType_Mat3, T); }
constructor_keyword(A) ::= MAT4(T). { A = MakeCode(kType_Mat4, T); }

// Node values that the engine pops without reducing (a failed parse) are destroyed; codes and
// tokens own nothing.
%destructor type_specifier { delete $$; (void)parser; }
%destructor void_type { delete $$; (void)parser; }
%destructor array_size_opt { delete $$; (void)parser; }
%destructor statement { delete $$; (void)parser; }
%destructor simple_statement { delete $$; (void)parser; }
%destructor compound_statement { delete $$; (void)parser; }
%destructor statement_list { delete $$; (void)parser; }
%destructor declaration_statement { delete $$; (void)parser; }
%destructor declaration_initializer_opt { delete $$; (void)parser; }
%destructor initializer { delete $$; (void)parser; }
%destructor expression_statement { delete $$; (void)parser; }
%destructor selection_statement { delete $$; (void)parser; }
%destructor selection_rest_statement { delete $$; (void)parser; }
%destructor condition { delete $$; (void)parser; }
%destructor iteration_statement { delete $$; (void)parser; }
%destructor for_init_statement { delete $$; (void)parser; }
%destructor condition_opt { delete $$; (void)parser; }
%destructor for_rest_statement { delete $$; (void)parser; }
%destructor jump_statement { delete $$; (void)parser; }
%destructor expression { delete $$; (void)parser; }
%destructor assignment_expression { delete $$; (void)parser; }
%destructor conditional_expression { delete $$; (void)parser; }
%destructor binary_expression { delete $$; (void)parser; }
%destructor unary_expression { delete $$; (void)parser; }
%destructor postfix_expression { delete $$; (void)parser; }
%destructor integer_expression { delete $$; (void)parser; }
%destructor function_call { delete $$; (void)parser; }
%destructor function_call_generic { delete $$; (void)parser; }
%destructor function_call_header_no_parameters { delete $$; (void)parser; }
%destructor function_call_header_with_parameters { delete $$; (void)parser; }
%destructor function_call_header { delete $$; (void)parser; }
%destructor function_definition { delete $$; (void)parser; }
%destructor function_prototype { delete $$; (void)parser; }
%destructor function_header { delete $$; (void)parser; }
%destructor function_header_with_parameters { delete $$; (void)parser; }
%destructor parameter_declaration { delete $$; (void)parser; }
%destructor interface_definition { delete $$; (void)parser; }
%destructor interface_header { delete $$; (void)parser; }
%destructor interface_body { delete $$; (void)parser; }
%destructor interface_member { delete $$; (void)parser; }
%destructor class_definition { delete $$; (void)parser; }
%destructor class_header { delete $$; (void)parser; }
%destructor class_body { delete $$; (void)parser; }
%destructor coord_type { delete $$; (void)parser; }
%destructor output_type { delete $$; (void)parser; }
%destructor member_function { delete $$; (void)parser; }
%destructor member_variable_head { delete $$; (void)parser; }
%destructor member_variable { delete $$; (void)parser; }
%destructor member_initializer_opt { delete $$; (void)parser; }
%destructor input_declaration { delete $$; (void)parser; }
%destructor input_type { delete $$; (void)parser; }
%destructor input_initializer_opt { delete $$; (void)parser; }
%destructor member_initializer { delete $$; (void)parser; }
%destructor member_constructor { delete $$; (void)parser; }
%destructor member_constructor_noargs { delete $$; (void)parser; }
%destructor member_constructor_args { delete $$; (void)parser; }
%destructor member_constructor_head { delete $$; (void)parser; }
%destructor member_constructor_type { delete $$; (void)parser; }
%destructor input_initializer { delete $$; (void)parser; }
%destructor input_constructor { delete $$; (void)parser; }
%destructor input_constructor_noargs { delete $$; (void)parser; }
%destructor input_constructor_args { delete $$; (void)parser; }
%destructor input_constructor_head { delete $$; (void)parser; }
%destructor input_constructor_type { delete $$; (void)parser; }

/*
 * Feeds short texts to the parser and compares what comes back with fixed expectations: node
 * counts, error messages, source ranges and tree shapes. A fragment in square brackets parses as a
 * statement and one in braces as an expression, so neither needs a function around it. Describe
 * turns the resulting node into a prefix-notation string, which lets precedence and grouping be
 * checked as plain text. The last two tests feed in very deep or very long input and require a
 * failed parse instead of an exhausted stack. The expected messages and numbers are exact, so a
 * change to the grammar, the token numbering or the message wording shows up here.
 */
#include "SyntaxDescribe.h"

#include "effects/language/BkslParser.h"
#include "effects/language/VisitorPrintBksl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Corvane::Effects;
using Corvane::Effects::Testing::Describe;

namespace {

using Errors = std::vector<std::string>;

// Keeps the module together with the outcome, because nodes read by a test live only as long as
// the module that owns them. A test must therefore hold the Parsed object while it uses any node
// pointer taken from it.
struct Parsed
{
    std::unique_ptr<Module> module;
    bool ok = false;
    Errors errors;
};

// The source name must outlive the nodes, so every parse shares this one.
const std::string kLib = "lib";

Parsed ParseText(const std::string& text)
{
    Parsed parsed;
    parsed.module.reset(Module::Create(nullptr));
    parsed.ok = BkslParser::Parse(parsed.module.get(), parsed.errors, kLib, text, 0);
    return parsed;
}

// The statement of a text "[ statement ]".
std::string StatementOf(const std::string& statement)
{
    Parsed parsed = ParseText("[" + statement + "]");
    // The streamed message is evaluated only when the check fails. The emptiness test matters for
    // a failure that left no message, where errors[0] would read past the end of the list.
    EXPECT_TRUE(parsed.ok) << statement << "\n" << (parsed.errors.empty() ? "" : parsed.errors[0]);
    // EXPECT_TRUE does not leave the function, so after a failed parse the list may be empty and
    // index 0 invalid. The placeholder matches no expected shape, so the caller's comparison fails
    // as well.
    if (parsed.module->GetCountStatements() != 1)
        return "<none>";
    return Describe(parsed.module->GetStatements()[0]);
}

// The expression counterpart of StatementOf. A comma list such as "a, b" is one expression built
// from comma operators, so it too is expected to give exactly one node.
std::string ExpressionOf(const std::string& expression)
{
    Parsed parsed = ParseText("{" + expression + "}");
    EXPECT_TRUE(parsed.ok) << expression << "\n" << (parsed.errors.empty() ? "" : parsed.errors[0]);
    if (parsed.module->GetCountExpressions() != 1)
        return "<none>";
    return Describe(parsed.module->GetExpressions()[0]);
}

}

TEST(BkslParser, EmptyTextsParseAndAddNothing)
{
    // Covers no characters at all, only white space, and only comments of both kinds. None of them
    // is an error: an empty library is a valid one.
    for (const char* text : {"", "   \n\t", "// only a comment\n/* and a block */"})
    {
        Parsed parsed = ParseText(text);
        EXPECT_TRUE(parsed.ok) << text;
        EXPECT_TRUE(parsed.errors.empty());
        // Counts cannot be negative, so a zero sum means that each of the four is zero.
        EXPECT_EQ(parsed.module->GetCountFunctionDefinitions() + parsed.module->GetCountClassDefinitions() +
                      parsed.module->GetCountStatements() + parsed.module->GetCountExpressions(),
                  0);
    }
}

// The list starts with an entry to show that a successful parse neither clears it nor adds to it.
// A caller can gather messages from several texts in one list, and must then judge success by the
// return value, not by whether the list is empty.
TEST(BkslParser, SuccessLeavesTheCallersErrorsAlone)
{
    std::unique_ptr<Module> module(Module::Create(nullptr));
    Errors errors{"earlier"};
    EXPECT_TRUE(BkslParser::Parse(module.get(), errors, kLib, "void f() {}", 0));
    EXPECT_EQ(errors, Errors{"earlier"});
}

TEST(BkslParser, ErrorMessagesOfBrokenTexts)
{
    struct Case
    {
        const char* text;
        Errors errors;
    };
    const Case cases[] = {
        // an unexpected identifier is named; line numbers count from firstLine + 1
        {"void f()\n{\n  a b c;\n}", {"lib(3) : Syntax Error. Near \"identifier\" c\n"}},
        {"void f() { ; ; }\n;", {"lib(2) : Syntax Error. Near \";\"\n"}},
        // a text that stops inside a function: the error, then the failure, both naming the last token
        {"void f() { return 1;", {"lib(1) : Syntax Error. Near \";\"\n", "lib(1) : Parse Failure. Near \";\"\n"}},
        {"class", {"lib(1) : Syntax Error. Near \"class\"\n", "lib(1) : Parse Failure. Near \"class\"\n"}},
        // the last identifier is already part of a node that the failure destroys; the message
        // still names it
        {"void f() { return x", {"lib(1) : Syntax Error. Near \"identifier\" x\n", "lib(1) : Parse Failure. Near \"identifier\" x\n"}},
        {"[a", {"lib(1) : Syntax Error. Near \"identifier\" a\n", "lib(1) : Parse Failure. Near \"identifier\" a\n"}},
        // the struct keyword is never accepted; what follows it then leaves an open construct
        {"struct S { float x; };", {"lib(1) : Syntax Error. Near \"struct\"\n", "lib(1) : Parse Failure. Near \";\"\n"}},
        // only classes take "static"; an interface member has no body
        {"static void g() {}", {"lib(1) : Syntax Error. Near \"static\"\n"}},
        {"interface I { void f() {} }", {"lib(1) : Syntax Error. Near \"{\"\n", "lib(1) : Parse Failure. Near \"}\"\n"}},
        // a second error within three shifted tokens of the first is not reported
        {"void f() { a b c d e; }", {"lib(1) : Syntax Error. Near \"identifier\" c\n"}},
        // ...but one after that is
        {"void f() { a b c; x = 1; y z w; }",
         {"lib(1) : Syntax Error. Near \"identifier\" c\n", "lib(1) : Syntax Error. Near \"identifier\" w\n"}},
        // duplicate definitions carry no Near part and the line of the token after them
        {"class C { }\nclass C { }\n\nvoid f() {}", {"lib(4) : Duplicate class definition: \"C\"\n"}},
        {"interface I { }\ninterface I { }", {"lib(2) : Duplicate interface definition: \"I\"\n"}},
        {"class C { coord vec3 P; normal vec3 P; }", {"lib(1) : Conflicting coord declaration Near \"}\"\n"}},
        {"class C { output vec4 c; out vec3 c; float k; }", {"lib(1) : Conflicting output declaration Near \"float\"\n"}},
        // a byte that cannot begin a token fails the parse instead of cutting the text short
        {"void f() {}\n# define X\nvoid g() {}", {"lib(2) : Syntax Error. Near \"#\"\n"}},
        {"void f() { x = \"s\"; }",
         {"lib(1) : Syntax Error. Near \"\"\"\n", "lib(1) : Syntax Error. Near \"=\"\n", "lib(1) : Parse Failure. Near \"=\"\n"}},
        {"void f() {}\\", {"lib(1) : Syntax Error. Near \"\\\"\n"}},
        {"void f() {} \xC3\xA9", {"lib(1) : Syntax Error. Near \"\\xC3\"\n"}},
    };
    for (const Case& c : cases)
    {
        Parsed parsed = ParseText(c.text);
        EXPECT_FALSE(parsed.ok) << c.text;
        // Comparing whole lists also catches additional, missing or reordered messages, not just a
        // wrong first one.
        EXPECT_EQ(parsed.errors, c.errors) << c.text;
    }
}

TEST(BkslParser, FirstLineOffsetsTheReportedLines)
{
    std::unique_ptr<Module> module(Module::Create(nullptr));
    Errors errors;
    // The text begins with a newline, so x stands on its second line and is reported as 10 + 2 =
    // 12.
    EXPECT_FALSE(BkslParser::Parse(module.get(), errors, kLib, "\nx", 10));
    EXPECT_EQ(errors, (Errors{"lib(12) : Syntax Error. Near \"identifier\" x\n"}));
}

// A failed parse does not roll the module back. Both functions are kept although the body of g
// holds a broken statement, and the repeated class leaves a single C. A caller that gets false
// must not assume that the module is unchanged.
TEST(BkslParser, WhatParsedAroundAnErrorStaysInTheModule)
{
    Parsed parsed = ParseText("void f() {}\nvoid g() { a b c; }\nclass C { }\nclass C { }");
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.module->GetCountFunctionDefinitions(), 2);
    EXPECT_EQ(parsed.module->GetCountClassDefinitions(), 1);
}

// Duplicates are looked for among classes and among interfaces separately, so a class may even
// carry the name of the interface it implements.
TEST(BkslParser, AnInterfaceAndAClassMayShareAName)
{
    Parsed parsed = ParseText("interface X { void f(); } class X : X { void f() {} }");
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.module->GetCountInterfaceDefinitions(), 1);
    EXPECT_EQ(parsed.module->GetCountClassDefinitions(), 1);
}

// Pins token numbers to names, so inserting or reordering tokens breaks this test. Numbers without
// a name give "Unknown" instead of a null pointer: 91 is still named, which makes 92 a check of
// the upper edge.
TEST(BkslParser, TokenNames)
{
    EXPECT_STREQ(BkslParser::TokenName(0), "Unknown");
    EXPECT_STREQ(BkslParser::TokenName(-1), "Unknown");
    EXPECT_STREQ(BkslParser::TokenName(92), "Unknown");
    EXPECT_STREQ(BkslParser::TokenName(37), "input");
    EXPECT_STREQ(BkslParser::TokenName(6), "identifier");
    EXPECT_STREQ(BkslParser::TokenName(19), "int constant");
    EXPECT_STREQ(BkslParser::TokenName(24), "float constant");
    EXPECT_STREQ(BkslParser::TokenName(25), "bool constant");
    EXPECT_STREQ(BkslParser::TokenName(90), "RESERVED");
    EXPECT_STREQ(BkslParser::TokenName(91), "struct");
    EXPECT_STREQ(BkslParser::TokenName(81), "<<=");
}

TEST(BkslParser, ExpressionShapes)
{
    struct Case
    {
        const char* text;
        const char* shape;
    };
    // In the shapes the operator comes first. The number after "=" tells the assignments apart: 0
    // is "=", 2 is "*=", 5 is "+=", 6 is "-=", 7 is "<<=" and 11 is "|=". A "u" marks a prefix
    // operator and "post" a postfix one. Floats appear as "f:" with their source text, whereas
    // integers appear by value, so 0x10 % 010 becomes (% 16 8). Parentheses leave no node of their
    // own: (a) is just a.
    const Case cases[] = {
        {"a = b = c", "(= 0 a (= 0 b c))"},
        {"a - b - c", "(- (- a b) c)"},
        {"x = -y * z", "(= 0 x (* (u- y) z))"},
        {"a || b ^^ c && d", "(|| a (^^ b (&& c d)))"},
        {"a | b ^ c & d == e < f << g + h * i", "(| a (^ b (& c (== d (< e (<< f (+ g (* h i))))))))"},
        // The same levels written tightest first, and each level grouping from the left.
        {"a * b + c << d < e == f & g ^ h | i && j ^^ k || l",
         "(|| (^^ (&& (| (^ (& (== (< (<< (+ (* a b) c) d) e) f) g) h) i) j) k) l)"},
        {"a || b || c && d && e", "(|| (|| a b) (&& (&& c d) e))"},
        {"a ^^ b ^^ c | d | e", "(^^ (^^ a b) (| (| c d) e))"},
        {"a ^ b ^ c & d & e", "(^ (^ a b) (& (& c d) e))"},
        {"a == b != c < d > e <= f >= g", "(!= (== a b) (>= (<= (> (< c d) e) f) g))"},
        {"a << b >> c + d - e", "(>> (<< a b) (- (+ c d) e))"},
        {"a / b % c * d", "(* (% (/ a b) c) d)"},
        {"!a && -b * c++ < d", "(&& (u! a) (< (* (u- b) (post++ c)) d))"},
        {"a ? b + c : d || e", "(? a (+ b c) (|| d e))"},
        {"x = a + b ? c : d", "(= 0 x (? (+ a b) c d))"},
        {"a += b -= c", "(= 5 a (= 6 b c))"},
        {"a *= b, c <<= d, e |= f", "(, (, (= 2 a b) (= 7 c d)) (= 11 e f))"},
        {"c ? a : b ? d : e", "(? c a (? b d e))"},
        {"f()", "(call f)"},
        {"f(void)", "(call f)"},
        {"f(a, b = 1)", "(call f a (= 0 b 1))"},
        {"vec3(1.0, 2.0, 3.0)", "(call vec3 f:1.0 f:2.0 f:3.0)"},
        {"mat4(1)", "(call mat4 1)"},
        {"p.xyz", "(. p xyz)"},
        {"p.f(1)", "(.call p (call f 1))"},
        {"a[i + 1].x++", "(post++ (. ([] a (+ i 1)) x))"},
        {"--i, !b, ~n, +x, - -y", "(, (, (, (, (u-- i) (u! b)) (u~ n)) (u+ x)) (u- (u- y)))"},
        {"(a)", "a"},
        {"true != false", "(!= true false)"},
        {"0x10 % 010", "(% 16 8)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpressionOf(c.text), c.shape) << c.text;
}

TEST(BkslParser, StatementShapes)
{
    struct Case
    {
        const char* text;
        const char* shape;
    };
    // An else belongs to the nearest if, so in the first text the inner if gets t and the outer
    // one has a null else branch. Absent parts are null, except that an empty for initialiser is
    // an empty statement, shown as ";". Code that walks these nodes has to accept a null
    // condition, step, initialiser or return value.
    const Case cases[] = {
        {"if (a) if (b) s; else t;", "(if a (if b s; t;) <null>)"},
        {"if (a) { s; } else if (b) t; else u;", "(if a { s; } (if b t; u;))"},
        {"for (;;) s;", "(for ; <null> <null> s;)"},
        {"for (int i = 0; i < n; i++) { }", "(for (decl int i 0) (< i n) (post++ i) { })"},
        {"while (float x = 1.0) s;", "(while (decl float x f:1.0) s;)"},
        {"do { x++; } while (x < 3);", "(do { (post++ x); } (< x 3))"},
        {"return;", "(return <null>)"},
        {"{ continue; break; return x; }", "{ (continue <null>) (break <null>) (return x) }"},
        {"float a[];", "(decl float[] a <null>)"},
        {"float a[3] = b;", "(decl float[3] a b)"},
        {"MyType m[4] = init;", "(decl MyType[4] m init)"},
        {"MyType m;", "(decl MyType m <null>)"},
        {";", ";"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatementOf(c.text), c.shape) << c.text;
}

TEST(BkslParser, RangesFollowTheGrammarsRules)
{
    Parsed parsed = ParseText("[{\n  return;\n  return  xy;\n  f(a, bb);\n}]");
    ASSERT_TRUE(parsed.ok);
    // The cast checks nothing at run time. It holds because the bracketed text is a single brace
    // block, and the ASSERT before it makes sure that the text parsed.
    auto* block = static_cast<CompoundStatement*>(parsed.module->GetStatements()[0]);
    const LocationRange blockRange = block->GetRange();
    // Compared by address: a range points at the very string passed to Parse and holds no copy of
    // the name.
    EXPECT_EQ(blockRange.source, &kLib);
    EXPECT_EQ(blockRange.firstLine, 1);
    EXPECT_EQ(blockRange.firstColumn, 1);
    EXPECT_EQ(blockRange.lastLine, 5);
    EXPECT_EQ(blockRange.lastColumn, 2);

    const LocationRange bare = block->GetStatements()[0]->GetRange();
    // In "  return;" the keyword starts at the third character and is six long, which gives
    // columns 3 to 9 with the end exclusive.
    EXPECT_EQ(bare.firstLine, 2);
    EXPECT_EQ(bare.firstColumn, 3);
    EXPECT_EQ(bare.lastColumn, 9); // the keyword only
    const LocationRange valued = block->GetStatements()[1]->GetRange();
    // In "  return  xy;" the value starts at the eleventh character, after two spaces. The keyword
    // is left out of the range, so a message about this statement points at the value.
    EXPECT_EQ(valued.firstColumn, 11); // the value only
    EXPECT_EQ(valued.lastColumn, 13);
    // A call runs from its name to the end of its last argument.
    const LocationRange call = static_cast<ExpressionStatement*>(block->GetStatements()[2])->GetExpression()->GetRange();
    EXPECT_EQ(call.firstColumn, 3);
    // In "  f(a, bb);" the name bb fills columns 8 and 9, so the range ends at 10 and leaves out
    // the closing parenthesis.
    EXPECT_EQ(call.lastColumn, 10);
}

TEST(BkslParser, LibraryWithFunctionsInterfacesAndClasses)
{
    // Mixes every kind of top-level item in one text, with the two bracketed statements on either
    // side of the braced expression, to show that the order of items is free and that each kind is
    // collected in its own list.
    Parsed parsed = ParseText(
        "interface I { void f(); float g(float a); }\n"
        "class C : I {\n"
        "  coord vec3 P;\n"
        "  output vec4 color;\n"
        "  input float k = 0.5;\n"
        "  float f(in float x[3]) { return x[0] * k; }\n"
        "}\n"
        "vec3 helper(out vec3 v, inout int n) { v = vec3(0.0); return v; }\n"
        "[ x = 1; ]\n"
        "{ a + b }\n"
        "[ float y = 1.0; ]\n");
    ASSERT_TRUE(parsed.ok) << parsed.errors[0];
    Module& module = *parsed.module;

    InterfaceDefinition* in = module.GetInterfaceDefinition("I");
    // ASSERT leaves the test here, since the lines below would otherwise dereference a null
    // pointer when the lookup fails.
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->GetCountMemberFunctions(), 2);
    EXPECT_EQ(in->GetMemberFunctions()[0]->GetName()->GetString(), "f");
    EXPECT_EQ(in->GetMemberFunctions()[0]->GetReturnType()->GetTypeSpecifier(), kType_Void);
    EXPECT_EQ(in->GetMemberFunctions()[1]->GetName()->GetString(), "g");
    EXPECT_EQ(in->GetMemberFunctions()[1]->GetCountParameters(), 1);

    ClassDefinition* c = module.GetClassDefinition("C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetInterface()->GetString(), "I");
    ASSERT_EQ(c->GetCountCoords(), 1);
    // Coords are looked up by name and hold the whole declaration. The keyword is recorded twice:
    // as the storage qualifier and as the transformation to apply.
    const VariableDeclaration* coord = c->GetCoords().at("P");
    EXPECT_EQ(coord->GetStorageQualifier(), kStorage_Coord);
    EXPECT_EQ(coord->GetTransformation(), kTransformation_Coord);
    EXPECT_EQ(coord->GetType()->GetTypeSpecifier(), kType_Vec3);
    ASSERT_EQ(c->GetCountOutputs(), 1);
    // Unlike coords, outputs are keyed by an identifier object, and the mapped value is the type
    // rather than a declaration. With the count already checked to be 1, begin() is the only
    // entry.
    EXPECT_EQ(c->GetOutputs().begin()->first->GetString(), "color");
    EXPECT_EQ(c->GetOutputs().begin()->second->GetTypeSpecifier(), kType_Vec4);
    // An input stays among the ordinary member variables and is told apart only by its storage
    // qualifier, whereas coords and outputs have collections of their own.
    ASSERT_EQ(c->GetCountMemberVariables(), 1);
    const VariableDeclaration* k = c->GetMemberVariables()[0];
    EXPECT_EQ(k->GetStorageQualifier(), kStorage_Input);
    EXPECT_EQ(Describe(k->GetInitializer()), "f:0.5");
    ASSERT_EQ(c->GetCountMemberFunctions(), 1);
    const FunctionPrototype* f = c->GetMemberFunctions()[0]->GetFunctionPrototype();
    EXPECT_EQ(f->GetQualifier(), kFunction_None);
    ASSERT_EQ(f->GetCountParameters(), 1);
    const FunctionParameter* x = f->GetParameters()[0];
    EXPECT_EQ(x->GetParameterQualifier(), kParameter_In);
    EXPECT_EQ(Describe(x->GetType()), "float[3]");
    EXPECT_EQ(Describe(c->GetMemberFunctions()[0]->GetCompoundStatement()), "{ (return (* ([] x 0) k)) }");

    ASSERT_EQ(module.GetCountFunctionDefinitions(), 1);
    const FunctionPrototype* helper = module.GetFunctionDefinitions()[0]->GetFunctionPrototype();
    EXPECT_EQ(helper->GetName()->GetString(), "helper");
    EXPECT_EQ(helper->GetParameters()[0]->GetParameterQualifier(), kParameter_Out);
    EXPECT_EQ(helper->GetParameters()[1]->GetParameterQualifier(), kParameter_InOut);
    // A definition's range runs from its type to its body.
    EXPECT_EQ(module.GetFunctionDefinitions()[0]->GetRange().firstLine, 8);
    EXPECT_EQ(module.GetFunctionDefinitions()[0]->GetRange().firstColumn, 1);

    // Statements from separate bracket groups end up in one list in text order: first the
    // assignment to x, then the declaration of y.
    ASSERT_EQ(module.GetCountStatements(), 2);
    EXPECT_EQ(module.GetStatements()[0]->GetClass(), kClass_ExpressionStatement);
    EXPECT_EQ(module.GetStatements()[1]->GetClass(), kClass_DeclarationStatement);
    ASSERT_EQ(module.GetCountExpressions(), 1);
    EXPECT_EQ(Describe(module.GetExpressions()[0]), "(+ a b)");
}

TEST(BkslParser, ClassMembersAndInitialisers)
{
    Parsed parsed = ParseText(
        "class C {\n"
        "  const float c = -2;\n"
        "  static const int m = -2147483648;\n"
        "  static float s[4] = float[4](1.0, 2.0);\n"
        "  float v = vec3(1.0);\n"
        "  float w[] = -1.5f;\n"
        "  input MyType t;\n"
        "  input float a[] = float[](1.0);\n"
        "  static input vec3 b[2];\n"
        "  input U u = U(x + 1, y);\n"
        "  normal vec3 N;\n"
        "  tangent vec4 T;\n"
        "  out vec3 o;\n"
        "  static void g() {}\n"
        "  static float h(float q) { return q; }\n"
        "}\n");
    ASSERT_TRUE(parsed.ok) << parsed.errors[0];
    ClassDefinition* c = parsed.module->GetClassDefinition("C");
    ASSERT_NE(c, nullptr);
    const auto& members = c->GetMemberVariables();
    // Of the fourteen members in the text, N and T go to the coords, o to the outputs, and g and h
    // to the functions, which leaves nine variables. This must be an ASSERT, because the loop
    // below indexes the table of expectations by the same count.
    ASSERT_EQ(members.size(), 9u);

    struct Expected
    {
        const char* name;
        const char* type;
        bool isStatic;
        bool isConst;
        StorageQualifier storage;
        const char* initializer;
    };
    // The parser matches form, not meaning: a float initialised with vec3 and a four-element array
    // given two values both parse. A leading minus becomes part of the constant, not an operator
    // node, so -2147483648 is held as the smallest 32-bit int although its positive counterpart
    // would not fit.
    const Expected expected[] = {
        {"c", "float", false, true, kStorage_None, "-2"},
        {"m", "int", true, true, kStorage_None, "-2147483648"},
        {"s", "float[4]", true, false, kStorage_None, "(call float[4] f:1.0 f:2.0)"},
        {"v", "float", false, false, kStorage_None, "(call vec3 f:1.0)"},
        {"w", "float[]", false, false, kStorage_None, "f:-1.5f"},
        {"t", "MyType", false, false, kStorage_Input, "<null>"},
        {"a", "float[]", false, false, kStorage_Input, "(call float[] f:1.0)"},
        {"b", "vec3[2]", true, false, kStorage_Input, "<null>"},
        {"u", "U", false, false, kStorage_Input, "(call U (+ x 1) y)"},
    };
    for (size_t i = 0; i < members.size(); ++i)
    {
        const VariableDeclaration* member = members[i];
        EXPECT_EQ(member->GetIdentifier()->GetString(), expected[i].name);
        EXPECT_EQ(Describe(member->GetType()), expected[i].type) << expected[i].name;
        EXPECT_EQ(member->IsStatic(), expected[i].isStatic) << expected[i].name;
        EXPECT_EQ(member->IsConst(), expected[i].isConst) << expected[i].name;
        EXPECT_EQ(member->GetStorageQualifier(), expected[i].storage) << expected[i].name;
        EXPECT_EQ(Describe(member->GetInitializer()), expected[i].initializer) << expected[i].name;
    }
    // Entry 5 is t. A type name that is not built in gives a node of a different class, so code
    // has to look at the class before treating a type as a user type.
    EXPECT_EQ(members[5]->GetType()->GetClass(), kClass_UserType);
    // Member initialisers carry no ranges, input initialisers do.
    EXPECT_EQ(members[0]->GetInitializer()->GetRange().firstLine, 0);
    EXPECT_EQ(members[8]->GetInitializer()->GetRange().firstLine, 10);

    // The normal and tangent keywords fill the same collection as coord. Only the transformation
    // tells later code how each vector is to be carried over.
    EXPECT_EQ(c->GetCoords().at("N")->GetTransformation(), kTransformation_Normal);
    EXPECT_EQ(c->GetCoords().at("T")->GetTransformation(), kTransformation_Tangent);
    EXPECT_EQ(c->GetCountOutputs(), 1);
    ASSERT_EQ(c->GetCountMemberFunctions(), 2);
    EXPECT_EQ(c->GetMemberFunctions()[0]->GetFunctionPrototype()->GetQualifier(), kFunction_Static);
    EXPECT_EQ(c->GetMemberFunctions()[1]->GetFunctionPrototype()->GetQualifier(), kFunction_Static);
}

TEST(BkslParser, DeepNestingFailsCleanlyPastTheStackCeiling)
{
    // Well within the ceiling: parses.
    const std::string shallow = "{" + std::string(500, '(') + "a" + std::string(500, ')') + "}";
    EXPECT_TRUE(ParseText(shallow).ok);
    const std::string unary = "{" + std::string(500, '-') + "a}";
    // Adjacent dashes pair up into decrement operators, as in "--i", so these 500 characters nest
    // 250 prefix operators.
    EXPECT_TRUE(ParseText(unary).ok);

    // Far beyond it: a failed parse, not an exhausted machine stack.
    const std::string deep = "{" + std::string(200000, '(') + "a" + std::string(200000, ')') + "}";
    Parsed parsed = ParseText(deep);
    EXPECT_FALSE(parsed.ok);
    ASSERT_FALSE(parsed.errors.empty());
    // The failure names an opening parenthesis, so the parser gave up while still descending and
    // never reached the a in the middle. There is no Syntax Error before it, because the text
    // itself is well formed.
    EXPECT_EQ(parsed.errors[0], "lib(1) : Parse Failure. Near \"(\"\n");
}

// Left-recursive chains nest the tree without growing the engine's stack: past the depth limit
// they fail the parse, and what was built stays shallow enough to walk and destroy.
TEST(BkslParser, LongChainsFailCleanlyPastTheDepthLimit)
{
    // Here count is the number of operands, not of links: chain(3, "a", " + a") gives "a + a + a".
    // Each link wraps everything before it in one more node, so the depth of the tree grows with
    // count.
    auto chain = [](int count, const std::string& first, const std::string& link) {
        std::string text = first;
        for (int i = 1; i < count; ++i)
            text += link;
        return text;
    };
    // Taken from the parser rather than written out, so the case just inside the limit follows
    // when the limit is changed.
    const int limit = BkslParser::kMaxExpressionDepth;

    // Just inside the limit, and inside the deepest statement nesting the engine's stack allows:
    // parses, and every walk of the tree still fits on the machine stack.
    const std::string nested = std::string(2000, '{') + "x = " + chain(limit - 100, "a", " + a") + ";" + std::string(2000, '}');
    Parsed inside = ParseText("void f() " + nested);
    ASSERT_TRUE(inside.ok) << (inside.errors.empty() ? "" : inside.errors[0]);
    // Printing to plain text needs neither a result object nor an effects manager here, and false
    // leaves accumulate calls as they were written.
    VisitorPrintBksl printer(nullptr, nullptr, false);
    EXPECT_TRUE(printer.Visit(inside.module.get()));
    std::unique_ptr<Module> copy(Module::Create(nullptr));
    // The clone is held by its own pointer and not added to the second module. Being declared
    // after that module, it is destroyed before it.
    std::unique_ptr<FunctionDefinition> clone(inside.module->GetFunctionDefinitions()[0]->Clone(copy.get()));
    // Printing, cloning and comparing each descend the whole tree, so this also proves that the
    // depth limit leaves enough machine stack for those walks, not just for parsing.
    EXPECT_TRUE(inside.module->GetFunctionDefinitions()[0]->Equals(clone.get()));

    // Far beyond it: one failure, whatever kind of chain.
    const std::string chains[] = {
        chain(200000, "a", " + a"),
        chain(200000, "a", ", a"),
        chain(200000, "a", "[0]"),
        chain(200000, "a", ".x"),
        chain(200000, "a", "++"),
        chain(200000, "f(a)", ".f(a)"),
        "f(" + chain(200000, "a", " * a") + ")",
    };
    // The chains cover binary operators, commas, subscripts, fields, postfix increments and member
    // calls. The last one sits inside a call's argument, so the limit has to hold there as well as
    // at the top of an expression.
    for (const std::string& text : chains)
    {
        Parsed parsed = ParseText("void f() { x = " + text + "; }");
        // Only the first 20 characters go into the message, since these texts are hundreds of
        // thousands of characters long.
        EXPECT_FALSE(parsed.ok) << text.substr(0, 20);
        ASSERT_EQ(parsed.errors.size(), 1u) << text.substr(0, 20);
        // The first 29 characters are exactly the quoted prefix. The token named after it depends
        // on the kind of chain and is left unchecked.
        EXPECT_EQ(parsed.errors[0].compare(0, 29, "lib(1) : Parse Failure. Near "), 0) << parsed.errors[0];
    }
}

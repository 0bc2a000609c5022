// The printed programs go to the runtime's BKSL compiler: whatever the printer makes of a valid
// module must compile there.

#include "../FakeEffects.h"

#include "beamkit/bk.h"
#include "effects/language/BkslParser.h"
#include "effects/language/VisitorFindEmptyAndNeverCalledFunctions.h"
#include "effects/language/VisitorPrintBksl.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Corvane::Effects;

namespace {

const std::string kLib = "lib";

// Compiled as a ray shader through the runtime's interface, on a context of its own.
void ExpectCompiles(const std::string& program, const std::string& what)
{
    // Each program gets a new context, so no compiler state carries over from one to the next. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    BKcontext context = BeamkitCreateContext(nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    // bkCreateShader and the calls after it take no context argument and work on the current one,
    // so this step has to come first.
    ASSERT_EQ(BeamkitSetCurrentContext(context), 1);
    BKshader shader = bkCreateShader(BK_RAY_SHADER);
    const char* text = program.c_str();
    bkShaderSource(shader, 1, &text, nullptr);
    bkCompileShader(shader);
    // Starts as a failure, so a query that writes nothing does not pass for a successful compile.
    BKint compiled = 0;
    bkGetShaderiv(shader, BK_COMPILE_STATUS, &compiled);
    // The log is read and printed while the shader still exists. The check is an EXPECT, so the
    // cleanup below also runs after a failed compile, and a null log prints as empty text because
    // streaming a null char pointer is undefined.
    const char* log = bkGetShaderString(shader, BK_SHADER_LOG);
    EXPECT_TRUE(compiled) << what << "\n" << (log ? log : "") << "\nprogram:\n" << program;
    bkDeleteShader(shader);
    BeamkitSetCurrentContext(nullptr);
    BeamkitDestroyContext(context);
}

// Answers the module even when parsing fails: gtest's ASSERT macros need a function that returns
// void, so this is an EXPECT and the caller goes on with whatever the parser left in the module.
std::unique_ptr<Module> Parse(const std::string& text)
{
    std::unique_ptr<Module> module(Module::Create(nullptr));
    std::vector<std::string> errors;
    EXPECT_TRUE(BkslParser::Parse(module.get(), errors, kLib, text, 0)) << (errors.empty() ? "" : errors[0]);
    return module;
}

}

TEST(BkslRuntimeCompile, GoldenProgramsCompile)
{
    const std::filesystem::path folder = Corvane::Testing::SourceDir() / "effects/language/tests/golden";
    int cases = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        if (entry.path().extension() != ".bksl")
            continue;
        ++cases;
        ExpectCompiles(Corvane::Testing::ReadFileText(entry.path().string()), entry.path().filename().string());
    }
    // Without this check a folder with no .bksl files would let the test pass with nothing
    // compiled.
    EXPECT_GT(cases, 0);
}

// Takes a class through the dead-function pass and the printer. The comments searched for in the
// program show that code was removed; the compile shows that nothing left behind still needs it.
TEST(BkslRuntimeCompile, ProgramWithRemovedFunctionsAndCallsCompiles)
{
    // Nothing and Quiet are empty and have one call each, Unused has a body but no caller, and
    // Helper is called from Plastic_Shade_k1, so it has to survive.
    auto module = Parse("class Plastic {\n"
                        "  output vec4 o_color;\n"
                        "  float m_fScale;\n"
                        "  void Nothing(float a, vec3 b) { }\n"
                        "  void Quiet() { }\n"
                        "  float Unused(float x) { return x * 2.0; }\n"
                        "  float Helper(float x) { return x + 1.0; }\n"
                        "  vec3 Plastic_Shade_k1(vec3 n) {\n"
                        "    float w = Helper(m_fScale);\n"
                        "    Nothing(w * 2.0, n);\n"
                        "    Quiet();\n"
                        "    accumulate(o_color, vec4(n * w, 1.0));\n"
                        "    accumulate(o_normal, vec4(n, 1.0));\n"
                        "    return n;\n"
                        "  }\n"
                        "}\n");
    // Lay the class out as the graph compiler does: its members as globals, its functions at the
    // top level, each with a forward declaration.
    ClassDefinition* plastic = module->GetClassDefinitions()[0];
    for (VariableDeclaration* member : plastic->GetMemberVariables())
        module->AddVariableDeclaration(module->CreateDeclarationStatement(member));
    // The class gives up the list once the module holds the nodes, so that no member is reached
    // from both places. The loop runs over this same list, so clearing waits until it is done.
    plastic->GetMemberVariables().clear();
    for (FunctionDefinition* function : plastic->GetMemberFunctions())
    {
        // The declaration gets a clone of the prototype because the definition keeps the original;
        // the definition itself moves over uncopied.
        module->AddFunctionDeclaration(function->GetFunctionPrototype()->Clone(module.get()));
        module->AddFunctionDefinition(function);
    }
    plastic->GetMemberFunctions().clear();

    Testing::FakeGraph graph;
    // Nothing in the module calls Plastic_Shade_k1. Listing it as the root's Shade method makes it
    // an entry point, so that it does not count as never called.
    graph.root.methods = {{"Shade", "Plastic_Shade_k1"}};
    VisitorFindEmptyAndNeverCalledFunctions pass(&graph);
    ASSERT_TRUE(pass.Visit(module.get()));

    Testing::FakeMgrEffects mgr;
    // o_color is the one output the manager knows, while the shader also accumulates into
    // o_normal, which the module does not declare. The program has to compile all the same, and
    // o_color alone may be reported as used.
    mgr.outputs = {"o_color"};
    VisitorPrintBksl printer(nullptr, &mgr, true);
    ASSERT_TRUE(printer.Visit(module.get()));
    const std::string& program = printer.result();
    EXPECT_NE(program.find("// optimizer removed definition of empty function Nothing"), std::string::npos) << program;
    EXPECT_NE(program.find("// optimizer removed definition of never-called function Unused"), std::string::npos) << program;
    EXPECT_NE(program.find("// optimizer removed call to empty function Quiet"), std::string::npos) << program;
    EXPECT_EQ(printer.GetOutputsUsed(), std::set<std::string>{"o_color"});
    ExpectCompiles(program, "graph program");
}

// Puts signs side by side and loosely binding expressions inside tighter ones. Without a space, a
// - -b would print as a--b and a + +b as a++b, neither of which parses. Without parentheses, -(a =
// b) would become an assignment to -a, and (a > b ? a : b) * c would multiply only the last
// operand.
TEST(BkslRuntimeCompile, ExpressionsThatNeedSpacingOrParenthesesCompile)
{
    auto module = Parse("float f(float a, float b, float c) {\n"
                        "  float y = - -a;\n"
                        "  y = a - -b;\n"
                        "  y = a + +b;\n"
                        "  y = (a = b) + c;\n"
                        "  y = c * (a > b ? a : b);\n"
                        "  y = -(a = b);\n"
                        "  y = (a > b ? a : b) * c;\n"
                        "  vec3 v = vec3(1.0);\n"
                        "  y = (-v).x;\n"
                        "  int i = 1;\n"
                        "  i = i - --i;\n"
                        "  i = i + ++i;\n"
                        "  return y;\n"
                        "}\n");
    VisitorPrintBksl printer(nullptr, nullptr, false);
    ASSERT_TRUE(printer.Visit(module.get()));
    ExpectCompiles(printer.result(), "expressions");
}

// Every statement form in its printed layout: the two-line for loop, empty parts, a declaration
// as a loop condition, the empty line before "else", bare returns and lone semicolons.
TEST(BkslRuntimeCompile, StatementLayoutsCompile)
{
    const char* const functions[] = {
        "void f() { while (bool x = true) x = false; }",
        "void f() { float x = 1.0; for (;;) { if (x > 0.0) break; } }",
        "void f() { for (int i = 0; ; i++) { if (i > 3) break; } }",
        "void f() { float x = 0.0; for (x = 1.0; x < 3.0; ) x += 1.0; }",
        "void f() { int i = 0; for (; i < 3; ) i++; }",
        "void f() { return; }",
        "void f() { float x = 0.0; if (x > 0.0) x = 1.0; else if (x < 0.0) x = 2.0; else x = 3.0; }",
        "void f() { float x = 0.0; if (x > 0.0) { x = 1.0; } else { x = 2.0; } }",
        "void f() { float x = 0.0; do x -= 1.0; while (x > 0.0); }",
        "void f() { float x = 0.0; while (x > 1.0) ; ; { ; } }",
        "void f() { float x = 0.0; if (x > 1.0) ; else ; }",
        "void f() { float a[3]; a[0] = 1.0; vec3 v = vec3(a[0]); v.x = v.y; mat3 m = mat3(1.0); ivec2 k = ivec2(1, 2); "
        "bvec2 b = bvec2(true, false); }",
        "void g(out float a, inout vec3 b, in float c[2]) { a = c[0]; b = b * 2.0; }",
        "void f() { float x = 1.0; x = x > 0.0 ? x : -x; x = (x, 2.0); }",
    };
    // The entries define f() over and over, so each needs a module of its own. A failed Visit ends
    // the test, while a failed compile is recorded under the entry's text and the loop goes on.
    for (const char* text : functions)
    {
        auto module = Parse(text);
        VisitorPrintBksl printer(nullptr, nullptr, false);
        ASSERT_TRUE(printer.Visit(module.get())) << text;
        ExpectCompiles(printer.result(), text);
    }
}

// What generated code adds to a module: qualified and initialised globals, structs and forward
// declarations.
TEST(BkslRuntimeCompile, GlobalsStructsAndPrototypesCompile)
{
    std::unique_ptr<Module> module(Module::Create(nullptr));
    auto addGlobal = [&](TypeSpecifier specifier, const char* name, StorageQualifier storage, bool isConst,
                         bool isStatic, Expression* initializer, PrecisionQualifier precision) {
        Type* type = module->CreateType(specifier);
        type->SetPrecisionQualifier(precision);
        VariableDeclaration* declaration = module->CreateVariableDeclaration(type, module->CreateString(name), initializer);
        declaration->SetStorageQualifier(storage);
        declaration->SetConst(isConst);
        declaration->SetStatic(isStatic);
        module->AddVariableDeclaration(module->CreateDeclarationStatement(declaration));
    };
    addGlobal(kType_Float, "u_a", kStorage_Uniform, false, false, nullptr, kPrecision_None);
    addGlobal(kType_Vec3, "v_b", kStorage_Varying, false, false, nullptr, kPrecision_None);
    // The initialised globals cover const alone, static alone with a precision, and both together.
    // The values -0.5 and -3 also make the printer write negative constants as initializers.
    addGlobal(kType_Float, "c_c", kStorage_None, true, false, module->CreateFloatConstant(2.0), kPrecision_None);
    addGlobal(kType_Float, "s_d", kStorage_None, false, true, module->CreateFloatConstant(-0.5), kPrecision_High);
    addGlobal(kType_Int, "k_e", kStorage_None, true, true, module->CreateIntConstant(-3), kPrecision_None);

    StructDefinition* block = module->CreateStructDefinition();
    block->SetName(module->CreateString("S"));
    block->AddMemberVariable(module->CreateVariableDeclaration(module->CreateType(kType_Float), module->CreateString("x"), nullptr));
    module->AddStructDefinition(block);

    // The declaration holds the prototype itself and the definition a clone, so that no node hangs
    // in two places of the tree.
    FunctionPrototype* prototype = module->CreateFunctionPrototype(kFunction_None, module->CreateType(kType_Void), module->CreateString("f"));
    module->AddFunctionDeclaration(prototype);
    module->AddFunctionDefinition(module->CreateFunctionDefinition(prototype->Clone(module.get()), module->CreateCompoundStatement()));

    VisitorPrintBksl printer(nullptr, nullptr, false);
    ASSERT_TRUE(printer.Visit(module.get()));
    ExpectCompiles(printer.result(), "globals");
}

// Empty functions called where a call cannot simply be left out (inside an expression, as a
// loop's step or initialisation, as the branch before an "else" or a do-while's body): the
// dead-function pass must leave them and their calls in place, or the printed program does not
// compile.
TEST(BkslRuntimeCompile, EmptyFunctionsCalledInsideExpressionsKeepTheirCalls)
{
    // The result of stub is used in a product: dropping the call would leave * 2.0 with no left
    // operand. step is called both as a plain statement and as a loop's step; the second call has
    // to stay, so the definition and the first call stay too. quiet is called only where a call
    // can go: as a statement, after an else and as a while body.
    auto module = Parse("float stub(float a) { }\n"
                        "void quiet(float a) { }\n"
                        "void step() { }\n"
                        "void begin(float a) { }\n"
                        "void hush(float a) { }\n"
                        "vec3 C_Shade_k1(vec3 n) {\n"
                        "  float x = stub(n.x) * 2.0;\n"
                        "  quiet(x);\n"
                        "  step();\n"
                        "  for (int i = 0; i < 2; step()) { i++; }\n"
                        "  for (begin(x); x < 2.0; ) { x += 1.0; }\n"
                        "  if (x > 1.0) hush(x); else x = 1.0;\n"
                        "  if (x > 1.0) x = 2.0; else quiet(x);\n"
                        "  do hush(x); while (x < 0.0);\n"
                        "  while (x < 0.0) quiet(x);\n"
                        "  return n * x;\n"
                        "}\n");
    for (FunctionDefinition* function : module->GetFunctionDefinitions())
        module->AddFunctionDeclaration(function->GetFunctionPrototype()->Clone(module.get()));
    Testing::FakeGraph graph;
    graph.root.methods = {{"Shade", "C_Shade_k1"}};
    VisitorFindEmptyAndNeverCalledFunctions pass(&graph);
    ASSERT_TRUE(pass.Visit(module.get()));

    VisitorPrintBksl printer(nullptr, nullptr, false);
    ASSERT_TRUE(printer.Visit(module.get()));
    const std::string& program = printer.result();
    // quiet is the positive case: it proves that the pass does remove calls, without which the
    // four checks for absent text would also succeed on an untouched module.
    EXPECT_NE(program.find("// optimizer removed call to empty function quiet"), std::string::npos) << program;
    EXPECT_EQ(program.find("removed call to empty function stub"), std::string::npos) << program;
    EXPECT_EQ(program.find("removed call to empty function step"), std::string::npos) << program;
    EXPECT_EQ(program.find("removed call to empty function begin"), std::string::npos) << program;
    EXPECT_EQ(program.find("removed call to empty function hush"), std::string::npos) << program;
    ExpectCompiles(program, "program with an empty function that has a result");
}

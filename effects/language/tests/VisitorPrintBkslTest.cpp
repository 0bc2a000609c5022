/*
 * Checks the printer that turns a module tree back into program text, along with its map from
 * printed lines to syntax nodes. Trees come from the parser or, for shapes that the parser does
 * not build, from the module's Create methods; each is visited once per printer, and the text, the
 * map and the messages are read afterwards. Expected texts are exact, tabs and blank lines
 * included. The blank lines at the top come from module sections that hold nothing: three without
 * the output-index rewrite, four with it. Some tests parse the output again to show that it kept
 * its meaning.
 */
#include "FakeEffects.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/language/BkslParser.h"
#include "effects/language/Module.h"
#include "effects/language/String.h"
#include "effects/language/VisitorPrintBksl.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Corvane::Effects;
using Corvane::Effects::Testing::FakeMgrEffects;

namespace {

// This name turns up as the file part of printer messages, as in "lib:2:", so the expected
// messages change with it.
const std::string kLib = "lib";

std::unique_ptr<Module> Parse(const std::string& text)
{
    std::unique_ptr<Module> module(Module::Create(nullptr));
    std::vector<std::string> errors;
    // The error list is empty on success, hence the test before errors[0] is read. On failure the
    // module is still returned, and the caller goes on with whatever was parsed.
    EXPECT_TRUE(BkslParser::Parse(module.get(), errors, kLib, text, 0)) << (errors.empty() ? "" : errors[0]);
    return module;
}

int CountLines(const std::string& text)
{
    // Counts line ends, so text after the last newline is not included; a caller that wants the
    // line being written adds one.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The printed body of the single function of a text, without the empty leading sections.
std::string PrintFunction(const std::string& function, FakeMgrEffects* mgr = nullptr, bool index = false)
{
    auto module = Parse(function);
    VisitorPrintBksl printer(nullptr, mgr, index);
    EXPECT_TRUE(printer.Visit(module.get()));
    std::string text = printer.result();
    // The index rewrite puts its uniform section in front of the others, and that section ends
    // with a newline even when no output is used. The text must start with this prefix, since its
    // length is cut off without looking at the content again.
    const std::string prefix = index ? "\n\n\n\n" : "\n\n\n";
    EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    return text.substr(prefix.size());
}

// The printed text of one expression, as the statement of a function "void f() { e; }".
std::string PrintExpression(Module& module, Expression* expression)
{
    // Wraps the expression in a function and cuts it out of the printed text again. The module
    // must hold nothing else, because the head is expected at the very start. For a subscript the
    // text is "\n\n\nvoid f()\n{\n\ta[(i-1)];\n}\n\n"; dropping the head and everything from
    // ";\n}\n" on leaves "a[(i-1)]".
    CompoundStatement* body = module.CreateCompoundStatement();
    body->AddStatement(module.CreateExpressionStatement(expression));
    FunctionPrototype* prototype = module.CreateFunctionPrototype(kFunction_None, module.CreateType(kType_Void), module.CreateString("f"));
    module.AddFunctionDefinition(module.CreateFunctionDefinition(prototype, body));
    VisitorPrintBksl printer(nullptr, nullptr, false);
    EXPECT_TRUE(printer.Visit(&module));
    const std::string text = printer.result();
    const std::string head = "\n\n\nvoid f()\n{\n\t";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    const size_t end = text.find(";\n}\n");
    return text.substr(head.size(), end - head.size());
}

}

TEST(VisitorPrintBksl, EmptyModule)
{
    std::unique_ptr<Module> module(Module::Create(nullptr));
    VisitorPrintBksl plain(nullptr, nullptr, false);
    EXPECT_TRUE(plain.Visit(module.get()));
    EXPECT_EQ(plain.result(), "\n\n\n");
    EXPECT_EQ(plain.GetSyntaxForLine(1), module.get());

    VisitorPrintBksl indexed(nullptr, nullptr, true);
    EXPECT_TRUE(indexed.Visit(module.get()));
    EXPECT_EQ(indexed.result(), "\n\n\n\n");
    for (int line = -1; line <= 6; ++line)
        EXPECT_EQ(indexed.GetSyntaxForLine(line), module.get()) << line;
}

TEST(VisitorPrintBksl, AccumulateUsesIndexUniformsDeclaredInDescendingOrder)
{
    FakeMgrEffects mgr;
    mgr.outputs = {"a", "b"};
    auto module = Parse("void main() { accumulate(a, 1.0); accumulate(b, 2.0); accumulate(3, 0.5); accumulate(a, 4.0); }");
    VisitorPrintBksl printer(nullptr, &mgr, true);
    ASSERT_TRUE(printer.Visit(module.get()));
    // Output a is used twice but declared once, and the constant 3 is printed as it stands without
    // a uniform. The uniforms stand above code that must be walked before the used outputs are
    // known.
    EXPECT_EQ(printer.result(),
              "uniform int __outputAttachmentIndex_b;\n"
              "uniform int __outputAttachmentIndex_a;\n"
              "\n"
              "\n\n\n"
              "void main()\n"
              "{\n"
              "\taccumulate(__outputAttachmentIndex_a, 1.0);\n"
              "\taccumulate(__outputAttachmentIndex_b, 2.0);\n"
              "\taccumulate(3, 0.5);\n"
              "\taccumulate(__outputAttachmentIndex_a, 4.0);\n"
              "}\n"
              "\n");
    EXPECT_EQ(printer.GetOutputsUsed(), (std::set<std::string>{"a", "b"}));
    for (int line = 1; line <= 6; ++line)
        EXPECT_EQ(printer.GetSyntaxForLine(line), module.get()) << line;
    FunctionDefinition* main = module->GetFunctionDefinitions()[0];
    EXPECT_EQ(printer.GetSyntaxForLine(7), main->GetFunctionPrototype());
    EXPECT_EQ(printer.GetSyntaxForLine(8), main->GetCompoundStatement());
    EXPECT_EQ(printer.GetSyntaxForLine(9), main->GetCompoundStatement()->GetStatements()[0]);
    EXPECT_EQ(printer.GetSyntaxForLine(12), main->GetCompoundStatement()->GetStatements()[3]);
    EXPECT_EQ(printer.GetSyntaxForLine(13), main->GetCompoundStatement());
    // The empty line after a definition still belongs to the block that ended before it.
    EXPECT_EQ(printer.GetSyntaxForLine(14), main->GetCompoundStatement());
    EXPECT_EQ(printer.GetSyntaxForLine(15), module.get());
    EXPECT_EQ(printer.GetSyntaxForLine(100), module.get());
}

TEST(VisitorPrintBksl, AccumulateUnoccludedNamesItsOutputAsAccumulateDoes)
{
    FakeMgrEffects mgr;
    mgr.outputs = {"a"};
    auto module = Parse("void setup() { bkAccumulateUnoccluded(a, c); bkAccumulateUnoccluded(2, c); }");
    VisitorPrintBksl printer(nullptr, &mgr, true);
    ASSERT_TRUE(printer.Visit(module.get()));
    const std::string text = printer.result();
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the uniform.
    EXPECT_EQ(text.rfind("uniform int __outputAttachmentIndex_a;\n", 0), 0u) << text;
    EXPECT_NE(text.find("\tbkAccumulateUnoccluded(__outputAttachmentIndex_a, c);\n"), std::string::npos) << text;
    // An integer constant already is an index and passes through unchanged, just as in
    // accumulate().
    EXPECT_NE(text.find("\tbkAccumulateUnoccluded(2, c);\n"), std::string::npos) << text;
    EXPECT_EQ(printer.GetOutputsUsed(), (std::set<std::string>{"a"}));
}

TEST(VisitorPrintBksl, AccumulateFailures)
{
    struct Case
    {
        const char* call;
        bool index;
        // The expected return value of Visit. An unknown output only gives a warning and printing
        // succeeds; the other three cases make it fail.
        bool printed;
        // Null here or in the warning field means that the module must hold no message of that
        // kind, not that the check is skipped.
        const char* error;
        const char* warning;
        const char* console;
    };
    const Case cases[] = {
        {"accumulate(a)", true, false,
         "Malformed accumulate() call found during code generation - must be of the form accumulate(output, value)", nullptr,
         "Malformed accumulate() call found during code generation - must be of the form accumulate(output, value)\n"},
        {"accumulate(a.x, 1.0)", true, false,
         "First parameter of an accumulate() call must be an output variable or int constant", nullptr,
         "First parameter of an accumulate() call must be an output variable or int constant\n"},
        {"accumulate(a, 1.0)", false, false, nullptr, "CANNOT GENERATE BKSL WITHOUT OUTPUT ATTACHMENT INDEX ARRAY\n",
         "CANNOT GENERATE BKSL WITHOUT OUTPUT ATTACHMENT INDEX ARRAY\n"},
        {"accumulate(nope, 1.0)", true, true, nullptr, "accumulate() call refers to unknown output 'nope', call omitted...",
         "accumulate() call refers to unknown output 'nope', call omitted...\n"},
    };
    Corvane::IMgrConsole* console = Corvane::GetMgrConsole();
    // The console manager outlives this test, so its verbosity is remembered and put back after
    // the loop.
    const int verbosity = console->GetVerbosity();
    console->SetVerbosity(5);
    for (const Case& c : cases)
    {
        Corvane::Testing::RecordingConsole log;
        console->AddConsole(&log);
        FakeMgrEffects mgr;
        mgr.outputs = {"a"};
        auto module = Parse(std::string("void main() { ") + c.call + "; }");
        VisitorPrintBksl printer(nullptr, &mgr, c.index);
        // EXPECT rather than ASSERT: a fatal failure would leave the function here, with the
        // console still holding a pointer to the local log.
        EXPECT_EQ(printer.Visit(module.get()), c.printed) << c.call;
        // The log is destroyed at the end of each iteration, so it has to be taken off the console
        // before that.
        console->RemoveConsole(&log, false);
        EXPECT_EQ(module->ErrorMessages(), c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{}) << c.call;
        EXPECT_EQ(module->WarningMessages(), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{}) << c.call;
        // One problem must give exactly one console entry. The count is checked fatally because
        // entries[0] is read next.
        ASSERT_EQ(log.entries.size(), 1u) << c.call;
        EXPECT_EQ(log.entries[0].level, Corvane::IConsole::Debug) << c.call;
        EXPECT_EQ(log.entries[0].text, c.console) << c.call;
        if (c.printed)
        {
            // The unknown output's call disappears; its statement's ";" stays.
            EXPECT_NE(printer.result().find("{\n\t;\n}"), std::string::npos) << printer.result();
        }
    }
    console->SetVerbosity(verbosity);
}

TEST(VisitorPrintBksl, FunctionSelectionCannotBePrinted)
{
    auto module = Parse("void main() {\n x = obj.f(1);\n y = (a + b).g();\n}");
    Corvane::Result result;
    VisitorPrintBksl printer(&result, nullptr, false);
    EXPECT_FALSE(printer.Visit(module.get()));
    EXPECT_EQ(result.GetMessages(), std::vector<std::string>{"lib:2: Class \"obj\" cannot be found."});

    // The failure propagates from a later statement too, and without a result list.
    auto second = Parse("void main() { x = 1; y = (a + b).g(); }");
    Corvane::Result other;
    VisitorPrintBksl quiet(&other, nullptr, false);
    EXPECT_FALSE(quiet.Visit(second.get()));
    // The object here is a sum, not a name, so the message cannot quote a class.
    EXPECT_EQ(other.GetMessages(), std::vector<std::string>{"lib:1: Class for function selection cannot be resolved."});
    // The result list is optional. With null the message has nowhere to go, yet Visit must still
    // return false.
    VisitorPrintBksl noResult(nullptr, nullptr, false);
    EXPECT_FALSE(noResult.Visit(second.get()));
}

TEST(VisitorPrintBksl, FailuresInsideBranchesArgumentsAndConditionsAreNotLost)
{
    // Each body hides the failing selection where a later part prints well or where the result is
    // easy to drop: a then-branch before a good else, a second argument, a loop condition, and the
    // middle operand of a conditional. Keeping only the last child's result would let the first of
    // them pass.
    for (const char* body : {"if (c) x = o.f(); else y = 1;", "f(1, o.g());", "while (o.f()) x++;",
                             "x = (c) ? (o.f()) : (1);"})
    {
        auto module = Parse(std::string("void main() { ") + body + " }");
        VisitorPrintBksl printer(nullptr, nullptr, false);
        EXPECT_FALSE(printer.Visit(module.get())) << body;
    }
}

TEST(VisitorPrintBksl, FloatConstants)
{
    auto module = Parse("void main() { x = 2.5f; y = 1.0; z = .5f; w = 1f; v = 08f; }");
    VisitorPrintBksl printer(nullptr, nullptr, false);
    ASSERT_TRUE(printer.Visit(module.get()));
    // A literal that was a float only through its suffix keeps a point in place of it.
    EXPECT_NE(printer.result().find("x = 2.5;\n\ty = 1.0;\n\tz = .5;\n\tw = 1.;\n\tv = 08.;"), std::string::npos)
        << printer.result();
    // The printer drops the suffix from the stored text itself.
    auto* statement = static_cast<ExpressionStatement*>(module->GetFunctionDefinitions()[0]->GetCompoundStatement()->GetStatements()[0]);
    auto* constant = static_cast<FloatConstant*>(static_cast<Assignment*>(statement->GetExpression())->GetRight());
    // Printing therefore changes the tree: a second print of this module starts from "2.5" instead
    // of "2.5f".
    EXPECT_EQ(constant->GetString()->GetString(), "2.5");

    Module& m = *Module::Create(nullptr);
    std::unique_ptr<Module> owner(&m);
    // A constant made from a number has no source text to repeat, so it is written with fifteen
    // decimals.
    EXPECT_EQ(PrintExpression(m, m.CreateFloatConstant(2.0)), "2.000000000000000");
}

TEST(VisitorPrintBksl, ExpressionLayout)
{
    std::unique_ptr<Module> owner(Module::Create(nullptr));
    Module& m = *owner;
    auto var = [&](const char* name) { return m.CreateVariable(m.CreateString(name)); };
    auto unary = [&](Operator op, Expression* e) { return m.CreateUnaryOperator(op, e); };
    auto binary = [&](Operator op, Expression* a, Expression* b) { return m.CreateBinaryOperator(op, a, b); };
    auto assign = [&](Operator op, Expression* a, Expression* b) { return m.CreateAssignment(op, a, b); };
    auto conditional = [&](Expression* c, Expression* t, Expression* f) { return m.CreateConditional(c, t, f); };

    struct Case
    {
        // Built in the owner module but not attached to any function there; the loop below deletes
        // it by hand.
        Expression* expression;
        const char* text;
    };
    // Binary operators bring their own parentheses, which is why a subscript shows "a[(i-1)]" and
    // needs no further grouping. The sign cases look at what really meets: "- -2" gets its space
    // because the constant itself prints a minus, while "-+" cannot merge and stays tight. For a
    // selection, "3.x" would be read as the number "3." followed by x, so the integer is wrapped;
    // "3." has a point of its own and gives "3..x". A postfix operator binds tighter than a prefix
    // one, hence "-a++" but "(-a)++".
    const Case cases[] = {
        {assign(kOperator_Plus, var("x"), m.CreateIntConstant(1)), "x+= 1"},
        {assign(kOperator_Equal, var("x"), var("y")), "x = y"},
        {conditional(var("a"), var("b"), var("c")), "(a) ? (b) : (c)"},
        {binary(kOperator_Plus, var("a"), var("b")), "(a+b)"},
        {unary(kOperator_Not, var("b")), "!b"},
        {m.CreatePostOperator(kOperator_Increment, var("i")), "i++"},
        {m.CreateSubscript(var("a"), binary(kOperator_Minus, var("i"), m.CreateIntConstant(1))), "a[(i-1)]"},
        {m.CreateFieldSelection(var("p"), m.CreateString("xyz")), "p.xyz"},
        {m.CreateFunctionCall(m.CreateType(kType_Vec3)), "vec3()"},
        {m.CreateFunctionCall(m.CreateType(kType_Sampler2D)), "()"},
        // Where the plain layout would read back as something else, the text keeps the meaning:
        // signs side by side would merge into "--" or "++" ...
        {unary(kOperator_Minus, unary(kOperator_Minus, var("y"))), "- -y"},
        {unary(kOperator_Plus, unary(kOperator_Increment, var("y"))), "+ ++y"},
        {binary(kOperator_Minus, var("a"), unary(kOperator_Minus, var("b"))), "(a- -b)"},
        {binary(kOperator_Plus, var("a"), unary(kOperator_Increment, var("b"))), "(a+ ++b)"},
        {binary(kOperator_Minus, var("a"), m.CreateIntConstant(-2)), "(a- -2)"},
        {binary(kOperator_Minus, var("a"), unary(kOperator_Plus, var("b"))), "(a-+b)"},
        // ... an assignment or a conditional as an operand keeps its parentheses ...
        {binary(kOperator_Plus, var("a"), assign(kOperator_Equal, var("b"), var("c"))), "(a+(b = c))"},
        {binary(kOperator_Multiply, conditional(var("c"), var("a"), var("b")), var("d")), "(((c) ? (a) : (b))*d)"},
        {unary(kOperator_Minus, assign(kOperator_Equal, var("b"), var("c"))), "-(b = c)"},
        {assign(kOperator_Equal, assign(kOperator_Equal, var("a"), var("b")), var("c")), "(a = b) = c"},
        // ... but not where it reads back whole anyway.
        {binary(kOperator_Comma, assign(kOperator_Equal, var("a"), var("b")), assign(kOperator_Equal, var("c"), var("d"))),
         "(a = b,c = d)"},
        {assign(kOperator_Equal, var("a"), assign(kOperator_Equal, var("b"), var("c"))), "a = b = c"},
        // ... and an operand of a postfix operator, subscript or selection stays one.
        {m.CreatePostOperator(kOperator_Increment, unary(kOperator_Minus, var("a"))), "(-a)++"},
        {m.CreateFieldSelection(unary(kOperator_Minus, var("v")), m.CreateString("x")), "(-v).x"},
        {m.CreateSubscript(assign(kOperator_Equal, var("a"), var("b")), m.CreateIntConstant(0)), "(a = b)[0]"},
        {m.CreateFieldSelection(m.CreateFloatConstant(-1.0), m.CreateString("x")), "(-1.000000000000000).x"},
        {m.CreateFieldSelection(m.CreateIntConstant(3), m.CreateString("x")), "(3).x"},
        {m.CreateFieldSelection(m.CreateFloatConstant(m.CreateString("3.")), m.CreateString("x")), "3..x"},
        {unary(kOperator_Minus, m.CreatePostOperator(kOperator_Increment, var("a"))), "-a++"},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Module> scratch(Module::Create(nullptr));
        // Each case gets a module of its own: move the expression there by cloning.
        Expression* clone = c.expression->Clone(scratch.get());
        EXPECT_EQ(PrintExpression(*scratch, clone), c.text);
        delete c.expression;
    }
}

TEST(VisitorPrintBksl, DeclarationsOfUserTypesPrintNothing)
{
    // The declaration itself vanishes, but the statement around it still writes its tab and ";",
    // so the following line keeps its place.
    EXPECT_EQ(PrintFunction("void main() { MyType m; float k = 1.0; }"),
              "void main()\n{\n\t;\n\tfloat k = 1.0;\n}\n\n");
}

TEST(VisitorPrintBksl, RemovedCallKeepsItsArgumentsAsStatements)
{
    auto module = Parse("void main() { f(a, b); g(); }");
    auto* body = module->GetFunctionDefinitions()[0]->GetCompoundStatement();
    // The marks are set by hand, so the pass is not needed. Neither f nor g is defined in this
    // module: the printer goes by the mark on the call alone.
    for (Statement* statement : body->GetStatements())
        static_cast<FunctionCall*>(static_cast<ExpressionStatement*>(statement)->GetExpression())->SetOptimization(kOptimization_Empty);
    VisitorPrintBksl printer(nullptr, nullptr, false);
    ASSERT_TRUE(printer.Visit(module.get()));
    // Arguments may have effects of their own, so a and b remain as statements in a block, and the
    // ";" after the block is the one that ended the call. The call to g has no arguments; its ";"
    // must go on a new line, because behind "//" it would become part of the comment.
    EXPECT_EQ(printer.result(),
              "\n\n\n"
              "void main()\n"
              "{\n"
              "\t// optimizer removed call to empty function f\n"
              "\t// emitting parameters of removed call as standalone expressions:\n"
              "\t{\n"
              "\t\ta;\n"
              "\t\tb;\n"
              "\t};\n"
              "\t// optimizer removed call to empty function g\n"
              ";\n"
              "}\n"
              "\n");
}

TEST(VisitorPrintBksl, RemovedFunctionsBecomeComments)
{
    auto module = Parse("float b(float x) { return x; }\nvoid a() { }");
    for (FunctionDefinition* definition : module->GetFunctionDefinitions())
        module->AddFunctionDeclaration(definition->GetFunctionPrototype()->Clone(module.get()));
    // Index 0 is b and index 1 is a, as in the source. Declarations and definitions carry separate
    // marks, and each list prints its own comment, so both need setting.
    module->GetFunctionDeclarations()[0]->SetOptimization(kOptimization_NeverCalled);
    module->GetFunctionDefinitions()[0]->SetOptimization(kOptimization_NeverCalled);
    module->GetFunctionDeclarations()[1]->SetOptimization(kOptimization_Empty);
    module->GetFunctionDefinitions()[1]->SetOptimization(kOptimization_Empty);
    VisitorPrintBksl printer(nullptr, nullptr, false);
    ASSERT_TRUE(printer.Visit(module.get()));
    // Prototypes and definitions are sorted (return type before name: void a after float b? no:
    // by name first), so a comes before b.
    EXPECT_EQ(printer.result(),
              "\n\n"
              "// optimizer removed prototype for empty function a;\n"
              "// optimizer removed prototype for never-called function b;\n"
              "\n"
              "// optimizer removed definition of empty function a\n"
              "\n"
              "// optimizer removed definition of never-called function b\n"
              "\n");
}

TEST(VisitorPrintBksl, StatementLayoutAndLineMap)
{
    auto module = Parse("void main() {\n"
                        "  if (a) x = 1; else { y = 2; }\n"
                        "  while (b) i++;\n"
                        "  for (int i = 0; i < 3; i++) { }\n"
                        "  do x--; while (x > 0);\n"
                        "  return;\n"
                        "}");
    VisitorPrintBksl printer(nullptr, nullptr, false);
    ASSERT_TRUE(printer.Visit(module.get()));
    const std::string expected = "\n\n\n"
                                 "void main()\n"
                                 "{\n"
                                 "\tif (a)\n"
                                 "\t\tx = 1;\n"
                                 "\n"
                                 "\telse\n"
                                 "\t\t{\n"
                                 "\t\ty = 2;\n"
                                 "\t}\n"
                                 "\twhile(b)\n"
                                 "\ti++;\n"
                                 "\tfor(\tint i = 0;\n"
                                 "\t(i<3);i++)\n"
                                 "\t{\n"
                                 "\t}\n"
                                 "\tdo\n"
                                 "\tx--;\n"
                                 "\twhile((x>0));\n"
                                 "\treturn ;\n"
                                 "}\n"
                                 "\n";
    EXPECT_EQ(printer.result(), expected);
    // One entry per line, plus the line being written.
    EXPECT_EQ(CountLines(printer.result()) + 1, static_cast<int>(std::count(expected.begin(), expected.end(), '\n')) + 1);
    auto* body = module->GetFunctionDefinitions()[0]->GetCompoundStatement();
    auto* selection = static_cast<SelectionStatement*>(body->GetStatements()[0]);
    EXPECT_EQ(printer.GetSyntaxForLine(6), selection);
    EXPECT_EQ(printer.GetSyntaxForLine(7), selection->GetThen());
    EXPECT_EQ(printer.GetSyntaxForLine(8), selection->GetThen()); // the empty line before else
    EXPECT_EQ(printer.GetSyntaxForLine(9), selection->GetElse());
    EXPECT_EQ(printer.GetSyntaxForLine(13), body->GetStatements()[1]);
    // The first line of a for loop ends with its initialisation statement.
    auto* loop = static_cast<ForStatement*>(body->GetStatements()[2]);
    EXPECT_EQ(printer.GetSyntaxForLine(15), loop->GetInitialization());
    // The second line of the loop header holds the condition and the increment, and by its end
    // control is back in the loop.
    EXPECT_EQ(printer.GetSyntaxForLine(16), loop);
}

TEST(VisitorPrintBksl, ModuleSectionsAreSortedAndClassesKeepTheirOrder)
{
    auto module = Parse("class Z { float k = 1.0; input vec3 c; void m() { } }\n"
                        "class A { static const int n = 3; }\n"
                        "vec3 zeta() { return vec3(0.0); }\n"
                        "float alpha(float a, out vec3 b, float c[2]) { return a; }\n");
    // Globals as the compilers add them.
    Module& m = *module;
    // Added as g_b, g_a but printed as g_a, g_b, so the order in the output comes from sorting and
    // not from insertion.
    for (const char* name : {"g_b", "g_a"})
    {
        VariableDeclaration* global = m.CreateVariableDeclaration(m.CreateType(kType_Float), m.CreateString(name), nullptr);
        global->SetStorageQualifier(kStorage_Uniform);
        m.AddVariableDeclaration(m.CreateDeclarationStatement(global));
    }
    VisitorPrintBksl printer(nullptr, nullptr, false);
    ASSERT_TRUE(printer.Visit(module.get()));
    // The functions are sorted by name, alpha before zeta, although the source has them the other
    // way round. Class members come last and unsorted: Z stays before A, and k before c. The class
    // names do not appear; members are printed as if they stood at the top level, with a class's
    // methods after its variables.
    EXPECT_EQ(printer.result(),
              "\n"
              "uniform float g_a;\n"
              "uniform float g_b;\n"
              "\n"
              "\n"
              "float alpha(float a, out vec3 b, float c[2])\n"
              "{\n"
              "\treturn a;\n"
              "}\n"
              "\n"
              "vec3 zeta()\n"
              "{\n"
              "\treturn vec3(0.0);\n"
              "}\n"
              "\n"
              "float k = 1.0;\n"
              "input vec3 c;\n"
              "void m()\n"
              "{\n"
              "}\n"
              "\n"
              "\n"
              "static const int n = 3;\n"
              "\n");
}

TEST(VisitorPrintBksl, StructsAndUniformBlocks)
{
    std::unique_ptr<Module> owner(Module::Create(nullptr));
    Module& m = *owner;
    StructDefinition* block = m.CreateStructDefinition();
    block->SetName(m.CreateString("_p_w_k1"));
    // This flag selects the "uniformblock" keyword. The member carries no storage qualifier and is
    // printed as a plain declaration.
    block->SetUniform(true);
    VariableDeclaration* member = m.CreateVariableDeclaration(m.CreateType(kType_Float), m.CreateString("a"), nullptr);
    member->GetType()->SetArray(true);
    // The length is an expression node, not a number, and it is printed behind the member's name,
    // as in "a[1]".
    member->GetType()->SetLength(m.CreateIntConstant(1));
    block->AddMemberVariable(member);
    m.AddStructDefinition(block);
    VisitorPrintBksl printer(nullptr, nullptr, false);
    ASSERT_TRUE(printer.Visit(&m));
    EXPECT_EQ(printer.result(), "uniformblock _p_w_k1\n{\n\tfloat a[1];\n};\n\n\n\n\n");
}

TEST(VisitorPrintBksl, DeepestNestingTheParserAcceptsCanBePrinted)
{
    // Just inside the parser's ceiling: every walk of the resulting tree must still fit on the
    // machine stack (the sanitizer build has the largest frames).
    for (const std::string& body : {std::string(6000, '-') + "a", std::string(3000, '(') + "a" + std::string(3000, ')'),
                                    [] {
                                        // Builds "a + (a + ( ... b))", which nests 2000 binary
                                        // operators on the right. The other two texts nest prefix
                                        // operators and bare parentheses, so different kinds of
                                        // recursion are reached.
                                        std::string text;
                                        for (int i = 0; i < 2000; ++i)
                                            text += "a + (";
                                        return text + "b" + std::string(2000, ')');
                                    }()})
    {
        std::unique_ptr<Module> module(Module::Create(nullptr));
        std::vector<std::string> errors;
        ASSERT_TRUE(BkslParser::Parse(module.get(), errors, kLib, "float f() { return " + body + "; }", 0))
            << errors[0];
        VisitorPrintBksl printer(nullptr, nullptr, false);
        EXPECT_TRUE(printer.Visit(module.get()));
        std::unique_ptr<Module> copy(Module::Create(nullptr));
        // The clone is declared after the module it was made for, so it is destroyed first, while
        // that module still exists. Cloning, comparing and destroying go down the same deep tree
        // as printing does.
        std::unique_ptr<FunctionDefinition> clone(module->GetFunctionDefinitions()[0]->Clone(copy.get()));
        EXPECT_TRUE(module->GetFunctionDefinitions()[0]->Equals(clone.get()));
    }
}

// A tree the parser never builds but code can: an if with an else whose then-branch ends in an if
// without one. Printed as it stands, the "else" would read back as the inner if's; the branch
// gets braces instead, and only then.
TEST(VisitorPrintBksl, ElseAfterAnOpenIfKeepsItsIf)
{
    // Three ways for a then-branch to end in an if that could take the else: directly, through the
    // body of a while, and through an else-if chain whose last if has no else of its own.
    const char* const texts[] = {
        "void f() { if (a) { if (b) s(); } else t(); }",
        "void f() { if (a) { while (c) if (b) s(); } else t(); }",
        "void f() { if (a) { if (b) s(); else if (c) u(); } else t(); }",
    };
    for (const char* text : texts)
    {
        auto module = Parse(text);
        auto* body = module->GetFunctionDefinitions()[0]->GetCompoundStatement();
        auto* outer = static_cast<SelectionStatement*>(body->GetStatements()[0]);
        // Take the braces away: the then-branch becomes the block's one statement.
        auto* block = static_cast<CompoundStatement*>(outer->GetThen());
        // The pointer is saved before the list is cleared, and the list is cleared before the
        // statement gets its new place, so that inner never hangs in two places of the tree.
        Statement* inner = block->GetStatements()[0];
        block->GetStatements().clear();
        outer->SetThen(inner);

        VisitorPrintBksl printer(nullptr, nullptr, false);
        ASSERT_TRUE(printer.Visit(module.get())) << text;
        // Comparing trees instead of text shows which if the else belongs to, whatever the layout
        // looks like.
        auto reparsed = Parse(printer.result());
        ASSERT_EQ(reparsed->GetCountFunctionDefinitions(), 1) << printer.result();
        auto* reparsedBody = reparsed->GetFunctionDefinitions()[0]->GetCompoundStatement();
        ASSERT_EQ(reparsedBody->GetCountStatements(), 1) << printer.result();
        auto* reparsedOuter = static_cast<SelectionStatement*>(reparsedBody->GetStatements()[0]);
        // If the else had gone to the inner if, the outer one would come back without an else
        // here.
        ASSERT_NE(reparsedOuter->GetElse(), nullptr) << printer.result();
        EXPECT_TRUE(reparsedOuter->GetElse()->Equals(outer->GetElse())) << printer.result();
        // The braces show up as a compound statement around the one inner statement, although the
        // printed tree had none there.
        ASSERT_EQ(reparsedOuter->GetThen()->GetClass(), kClass_CompoundStatement) << printer.result();
        auto* reparsedThen = static_cast<CompoundStatement*>(reparsedOuter->GetThen());
        ASSERT_EQ(reparsedThen->GetCountStatements(), 1);
        EXPECT_TRUE(reparsedThen->GetStatements()[0]->Equals(inner)) << printer.result();
    }

    // A then-branch that cannot take the else keeps the plain layout.
    EXPECT_EQ(PrintFunction("void f() { if (a) if (b) s(); else u(); else t(); }"),
              "void f()\n{\n\tif (a)\n\t\tif (b)\n\t\t\ts();\n\n\t\telse\n\t\t\t\tu();\n\n\telse\n\t\tt();\n}\n\n");
}

// Every part of a for loop is optional in the tree: a loop built without its initialisation or
// its body still prints as a loop that holds what it held.
TEST(VisitorPrintBksl, ForLoopsWithoutInitialisationOrBody)
{
    std::unique_ptr<Module> module(Module::Create(nullptr));
    Module& m = *module;
    auto variable = [&](const char* name) { return m.CreateVariable(m.CreateString(name)); };
    CompoundStatement* body = m.CreateCompoundStatement();
    // Only the increment is given on creation and the condition follows separately. The
    // initialisation and the body are left unset, which is the case under test.
    ForStatement* bare = m.CreateForStatement(m.CreatePostOperator(kOperator_Increment, variable("i")));
    bare->SetCondition(m.CreateCondition(m.CreateBinaryOperator(kOperator_Less, variable("i"), m.CreateIntConstant(3))));
    body->AddStatement(bare);
    body->AddStatement(m.CreateExpressionStatement(m.CreateAssignment(kOperator_Equal, variable("x"), m.CreateIntConstant(1))));
    FunctionPrototype* prototype = m.CreateFunctionPrototype(kFunction_None, m.CreateType(kType_Void), m.CreateString("f"));
    m.AddFunctionDefinition(m.CreateFunctionDefinition(prototype, body));

    VisitorPrintBksl printer(nullptr, nullptr, false);
    ASSERT_TRUE(printer.Visit(module.get()));
    // The header still needs its first ";", which an initialisation statement would otherwise
    // bring along, and the absent body is printed as a lone ";".
    EXPECT_EQ(printer.result(), "\n\n\nvoid f()\n{\n\tfor(;\t(i<3);i++)\n\t;\n\tx = 1;\n}\n\n");
    auto reparsed = Parse(printer.result());
    auto* loop = static_cast<ForStatement*>(reparsed->GetFunctionDefinitions()[0]->GetCompoundStatement()->GetStatements()[0]);
    ASSERT_EQ(loop->GetClass(), kClass_ForStatement);
    EXPECT_EQ(loop->GetStatement()->GetClass(), kClass_EmptyStatement);
    // Without the ";" for the body, "x = 1;" would be read as the loop's body and only one
    // statement would be left.
    EXPECT_EQ(reparsed->GetFunctionDefinitions()[0]->GetCompoundStatement()->GetCountStatements(), 2);
}

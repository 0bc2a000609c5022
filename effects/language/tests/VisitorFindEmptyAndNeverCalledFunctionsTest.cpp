/*
 * Checks a pass that walks an effects module and marks functions as empty or never called, so that
 * their text can be left out of the printed program. Each test builds a GraphModule from source
 * text, runs the pass over it once, then reads the marks from prototypes, definitions and call
 * nodes. Prototypes are cloned from the definitions right after parsing, so a definition added
 * later has none and stays unknown to the pass. Marks reads prototype and definition as a pair, so
 * a pass that sets only one of the two fails the comparison.
 */
#include "FakeEffects.h"

#include "effects/language/BkslParser.h"
#include "effects/language/Module.h"
#include "effects/language/String.h"
#include "effects/language/VisitorFindEmptyAndNeverCalledFunctions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Corvane::Effects;
using Corvane::Effects::Testing::FakeGraph;

namespace {

const std::string kLib = "lib";

// A module as the graph compiler builds it: the functions of a library text, each with a
// forward declaration in the prototype list (a clone of the definition's prototype).
struct GraphModule
{
    explicit GraphModule(const std::string& text)
    {
        // The module must exist before the parser can fill it, and the definitions must be parsed
        // before their prototypes can be cloned. A parse error is recorded with EXPECT, because a
        // fatal ASSERT returns from its function and cannot be used in a constructor.
        module.reset(Module::Create(nullptr));
        std::vector<std::string> errors;
        EXPECT_TRUE(BkslParser::Parse(module.get(), errors, kLib, text, 0)) << (errors.empty() ? "" : errors[0]);
        // Cloning gives the declaration list nodes of its own, so the mark on a declaration and
        // the mark on its definition are separate values that the pass has to set one by one.
        for (FunctionDefinition* definition : module->GetFunctionDefinitions())
            module->AddFunctionDeclaration(definition->GetFunctionPrototype()->Clone(module.get()));
        // The graph lists just these two generated names. The _ctor_ functions used below are not
        // in it and still count as entry points.
        graph.root.methods = {{"Shade", "C_Shade_k1"}, {"Init", "C_Init_k1"}};
    }

    // Returns the nth prototype of that name, counted from 0. The decrement sits behind the name
    // test, so other names do not use up the count: with nth = 1 the first match compares 1 with 0
    // and lowers it, and the second match is returned. A miss records a failure and yields null.
    FunctionPrototype* Prototype(const std::string& name, size_t nth = 0)
    {
        for (FunctionPrototype* prototype : module->GetFunctionDeclarations())
        {
            if (prototype->GetName()->GetString() == name && nth-- == 0)
                return prototype;
        }
        ADD_FAILURE() << "no prototype " << name;
        return nullptr;
    }

    FunctionDefinition* Definition(const std::string& name)
    {
        for (FunctionDefinition* definition : module->GetFunctionDefinitions())
        {
            if (definition->GetFunctionPrototype()->GetName()->GetString() == name)
                return definition;
        }
        ADD_FAILURE() << "no definition " << name;
        return nullptr;
    }

    // The marks of one function: prototype and definition.
    std::pair<int, int> Marks(const std::string& name)
    {
        // Both results are dereferenced at once, so the name needs a prototype as well as a
        // definition. Tests where one of them is absent read the node directly instead.
        return {Prototype(name)->GetOptimization(), Definition(name)->GetOptimization()};
    }

    bool Run()
    {
        VisitorFindEmptyAndNeverCalledFunctions pass(&graph);
        return pass.Visit(module.get());
    }

    std::unique_ptr<Module> module;
    FakeGraph graph;
};

using Marks = std::pair<int, int>;
const Marks kNone{0, 0};
const Marks kEmpty{1, 1};
const Marks kNeverCalled{2, 2};

// Every call of a name in the module, in walk order.
std::vector<FunctionCall*> CallsIn(Statement* statement, const std::string& name)
{
    // Looks at the direct statements of one block, and there only at those whose whole expression
    // is the call. Calls inside loops, branches, arguments or operands are not returned. The cast
    // is unchecked, so the statement passed in must be a compound statement.
    std::vector<FunctionCall*> calls;
    auto* block = static_cast<CompoundStatement*>(statement);
    for (Statement* s : block->GetStatements())
    {
        if (s->GetClass() != kClass_ExpressionStatement)
            continue;
        Expression* e = static_cast<ExpressionStatement*>(s)->GetExpression();
        if (e->GetClass() == kClass_FunctionCall && static_cast<FunctionCall*>(e)->GetName()->GetString() == name)
            calls.push_back(static_cast<FunctionCall*>(e));
    }
    return calls;
}

}

TEST(VisitorFindEmptyAndNeverCalledFunctions, NeverCalledFunctionsAreMarkedAndEntryPointsAreNot)
{
    GraphModule m("vec3 C_Shade_k1() { return vec3(0.0); }\n"
                  "float blend(float a) { return a; }\n"
                  "void _ctor_static_k1() { }\n"
                  "void _ctor_instance_k1() { x = 1; }\n");
    EXPECT_TRUE(m.Run());
    // Nothing in the module calls this function; its name in the graph's method list is what keeps
    // it unmarked.
    EXPECT_EQ(m.Marks("C_Shade_k1"), kNone);
    EXPECT_EQ(m.Marks("blend"), kNeverCalled);
    // An empty entry point is not marked either.
    EXPECT_EQ(m.Marks("_ctor_static_k1"), kNone);
    EXPECT_EQ(m.Marks("_ctor_instance_k1"), kNone);
}

TEST(VisitorFindEmptyAndNeverCalledFunctions, EmptyFunctionAndItsCallsAreMarkedEmpty)
{
    GraphModule m("void f() { }\n"
                  "void C_Init_k1() { }\n"
                  "vec3 C_Shade_k1() { f(); f(); g(); return vec3(0.0); }\n"
                  "void g() { ; }\n");
    EXPECT_TRUE(m.Run());
    EXPECT_EQ(m.Marks("f"), kEmpty);
    const auto calls = CallsIn(m.Definition("C_Shade_k1")->GetCompoundStatement(), "f");
    // Fatal, because the next lines index both elements.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]->GetOptimization(), kOptimization_Empty);
    EXPECT_EQ(calls[1]->GetOptimization(), kOptimization_Empty);
    EXPECT_EQ(m.Marks("C_Init_k1"), kNone);
    // A body holding only an empty statement is not empty, and g is called.
    EXPECT_EQ(m.Marks("g"), kNone);
    EXPECT_EQ(CallsIn(m.Definition("C_Shade_k1")->GetCompoundStatement(), "g")[0]->GetOptimization(), kOptimization_None);
}

TEST(VisitorFindEmptyAndNeverCalledFunctions, CallsCountWhereverTheyStand)
{
    GraphModule m("vec3 C_Shade_k1() { return vec3(0.0); }\n"
                  "float caller() { return callee(inner(1.0)); }\n"
                  "float callee(float x) { return x; }\n"
                  "float inner(float x) { return x; }\n");
    EXPECT_TRUE(m.Run());
    // The caller is never called, but its calls still count.
    EXPECT_EQ(m.Marks("caller"), kNeverCalled);
    // The walk is not repeated after marking: callee is reached only from a function that is
    // itself never called, and it still keeps its code.
    EXPECT_EQ(m.Marks("callee"), kNone);
    EXPECT_EQ(m.Marks("inner"), kNone);
}

TEST(VisitorFindEmptyAndNeverCalledFunctions, OverloadedNamesAreNeverMarked)
{
    GraphModule m("vec3 C_Shade_k1() { return vec3(0.0); }\n");
    Module& module = *m.module;
    auto addPrototype = [&](TypeSpecifier parameterType) {
        FunctionPrototype* p = module.CreateFunctionPrototype(kFunction_None, module.CreateType(kType_Void), module.CreateString("g"));
        p->AddParameter(module.CreateFunctionParameter(module.CreateType(parameterType)));
        module.AddFunctionDeclaration(p);
        return p;
    };
    // No call to g exists, so a single g would be marked never called. The second and third
    // prototypes have the same parameter type, and neither they nor the first may get a mark.
    FunctionPrototype* first = addPrototype(kType_Float);
    FunctionPrototype* second = addPrototype(kType_Int);
    FunctionPrototype* third = addPrototype(kType_Int);
    EXPECT_TRUE(m.Run());
    EXPECT_EQ(first->GetOptimization(), kOptimization_None);
    EXPECT_EQ(second->GetOptimization(), kOptimization_None);
    EXPECT_EQ(third->GetOptimization(), kOptimization_None);
}

TEST(VisitorFindEmptyAndNeverCalledFunctions, OnlyFunctionsWithAPrototypeAreKnown)
{
    GraphModule m("vec3 C_Shade_k1() { h(); return vec3(0.0); }\n");
    // A definition added after the prototypes were collected has none of its own.
    std::vector<std::string> errors;
    ASSERT_TRUE(BkslParser::Parse(m.module.get(), errors, kLib, "void h() { }\nvoid lonely() { x = 1; }", 0));
    EXPECT_TRUE(m.Run());
    // The function h is empty and called, lonely is filled and never called. With a prototype each
    // would have earned a mark; without one, neither the definitions nor the call to h change.
    EXPECT_EQ(m.Definition("h")->GetOptimization(), kOptimization_None);
    EXPECT_EQ(m.Definition("lonely")->GetOptimization(), kOptimization_None);
    EXPECT_EQ(CallsIn(m.Definition("C_Shade_k1")->GetCompoundStatement(), "h")[0]->GetOptimization(), kOptimization_None);
}

TEST(VisitorFindEmptyAndNeverCalledFunctions, WorksWithoutAGraph)
{
    GraphModule m("void f() { }\nvoid g() { f(); }\n");
    // Run would pass the fixture's graph, so the pass is built by hand with null. Entry points
    // from a graph are then absent, and g, which nothing calls, is marked.
    VisitorFindEmptyAndNeverCalledFunctions pass(nullptr);
    EXPECT_TRUE(pass.Visit(m.module.get()));
    EXPECT_EQ(m.Marks("f"), kEmpty);
    EXPECT_EQ(m.Marks("g"), kNeverCalled);
}

TEST(VisitorFindEmptyAndNeverCalledFunctions, EmptyFunctionsStayWhenACallIsNotAStatement)
{
    // Only a call that is a whole statement can be left out of the printed program; a call
    // anywhere else keeps the function, and the calls marked before it lose their marks.
    GraphModule m("float stub(float a) { }\n"
                  "float ignored(float a) { }\n"
                  "void step() { }\n"
                  "void quiet() { }\n"
                  "void begin(float a) { }\n"
                  "void inLoop(float a) { }\n"
                  "void beforeElse(float a) { }\n"
                  "void afterElse(float a) { }\n"
                  "void doBody(float a) { }\n"
                  "vec3 unused() { }\n"
                  "vec3 C_Shade_k1() {\n"
                  "  float x = stub(1.0) + 1.0;\n"
                  "  ignored(x);\n"
                  "  step();\n"
                  "  quiet();\n"
                  "  for (;;step()) { break; }\n"
                  "  for (begin(x); ; ) inLoop(x);\n"
                  "  if (x > 0.0) beforeElse(x); else afterElse(x);\n"
                  "  do doBody(x); while (x < 0.0);\n"
                  "  return vec3(x);\n"
                  "}\n");
    EXPECT_TRUE(m.Run());
    EXPECT_EQ(m.Marks("stub"), kNone);
    EXPECT_EQ(m.Marks("ignored"), kEmpty);
    // One call to step is a plain statement, the other is the loop's increment expression. The
    // second one keeps the function alive.
    EXPECT_EQ(m.Marks("step"), kNone);
    EXPECT_EQ(m.Marks("quiet"), kEmpty);
    // The statement that opens a for loop is printed inside "for(", its body as any statement.
    EXPECT_EQ(m.Marks("begin"), kNone);
    EXPECT_EQ(m.Marks("inLoop"), kEmpty);
    // A branch followed by "else" and a do-while's body would end at the block's ";".
    EXPECT_EQ(m.Marks("beforeElse"), kNone);
    EXPECT_EQ(m.Marks("afterElse"), kEmpty);
    EXPECT_EQ(m.Marks("doBody"), kNone);
    // This function is both empty and never called; the empty mark wins.
    EXPECT_EQ(m.Marks("unused"), kEmpty);
    CompoundStatement* body = m.Definition("C_Shade_k1")->GetCompoundStatement();
    EXPECT_EQ(CallsIn(body, "ignored")[0]->GetOptimization(), kOptimization_Empty);
    // The statement call must lose its mark as well, or the printer would drop a call to a
    // function that is still there.
    EXPECT_EQ(CallsIn(body, "step")[0]->GetOptimization(), kOptimization_None);
    EXPECT_EQ(CallsIn(body, "quiet")[0]->GetOptimization(), kOptimization_Empty);
}

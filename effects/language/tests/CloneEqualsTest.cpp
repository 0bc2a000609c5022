/*
 * Tests copying, equality and ordering of syntax tree nodes. Nodes are built in module through the
 * fixture's helpers, and Clone rebuilds them in a second module, target, with strings from that
 * module's own pool. Equals is often asked in both directions, to cover a part that one side
 * lacks, and operator< is checked for the order in which it weighs properties. Loose nodes are
 * deleted by the test that made them; a node handed to a parent or added to a module goes away
 * with its owner.
 */
#include "SyntaxTestSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Corvane::Effects;
using Corvane::Effects::Testing::IsCleared;
using Corvane::Effects::Testing::Range;
using Corvane::Effects::Testing::SameRange;

namespace {

class CloneAndCompare : public Corvane::Effects::Testing::ModuleTest
{
protected:
    // target is destroyed after the test body has ended, so a loose clone is deleted in the body,
    // while its module still exists.
    ~CloneAndCompare() override { delete target; }

    // float shade(in vec3 n, out float k[4]) { if (n.x > 0.5) { k[0] = f(n, 1.0); } else return; while (bool b = true) break; do ; while (c ? d : -e);
    //   for (int i = 0; ; i++) continue; return mix(n, vec3(1), !g); }
    FunctionDefinition* BuildFunction()
    {
        // An array parameter needs both the flag and the length; TypesAndVariableDeclarations
        // shows that a length without the flag is lost in a clone.
        Type* array = T(kType_Float);
        array->SetArray(true);
        array->SetLength(Int(4));
        FunctionPrototype* prototype =
            Proto("shade", T(kType_Float), {Param(kType_Vec3, "n"), Param(array, "k", kParameter_Out)});
        // The ranges point to the source member, which belongs to the fixture object and so
        // outlives the test body that reads them.
        prototype->SetRange(Range(1, 6, 1, 40, &source));
        // Marks other than kOptimization_None are set on the prototype, the call and the
        // definition, so that the clone test can tell a dropped mark from one that was never
        // there.
        prototype->SetOptimization(kOptimization_NeverCalled);

        FunctionCall* call = module->CreateFunctionCall(S("f"));
        call->AddParameter(Var("n"));
        call->AddParameter(module->CreateFloatConstant(S("1.0")));
        call->SetRange(Range(2, 10, 2, 20, &source));
        call->SetOptimization(kOptimization_Empty);
        SelectionStatement* choice = module->CreateSelectionStatement();
        choice->SetCondition(module->CreateBinaryOperator(
            kOperator_Greater, module->CreateFieldSelection(Var("n"), S("x")), module->CreateFloatConstant(0.5)));
        choice->SetThen(Block({ExprStmt(module->CreateAssignment(kOperator_Equal, module->CreateSubscript(Var("k"), Int(0)), call))}));
        // A return without a value gives Clone and Equals a null expression to deal with.
        choice->SetElse(module->CreateJumpStatement(kJump_Return, nullptr));

        // This loop's condition declares a variable, whereas the do loop below gets a plain
        // expression, so the tree holds both forms.
        Condition* declared = module->CreateCondition(Decl(T(kType_Bool), "b", module->CreateBoolConstant(true)));
        declared->SetRange(Range(3, 0, 3, 9, &source));
        WhileStatement* whileLoop = module->CreateWhileStatement(declared, module->CreateJumpStatement(kJump_Break, nullptr));
        DoWhileStatement* doLoop = module->CreateDoWhileStatement(
            module->CreateEmptyStatement(),
            module->CreateConditional(Var("c"), Var("d"), module->CreateUnaryOperator(kOperator_Minus, Var("e"))));
        // The step expression goes in at creation and the other parts through setters. The
        // condition is left unset, as in for (int i = 0; ; i++), so a copy has to cope with its
        // absence.
        ForStatement* forLoop = module->CreateForStatement(module->CreatePostOperator(kOperator_Increment, Var("i")));
        forLoop->SetInitialization(module->CreateDeclarationStatement(Decl(T(kType_Int), "i", Int(0))));
        forLoop->SetStatement(module->CreateJumpStatement(kJump_Continue, nullptr));

        // Created from a Type, this call is a constructor, here vec3(1); calls created from a
        // string, such as mix, are calls by name. ExpressionEquality checks that the two kinds
        // differ even when they are spelled alike.
        FunctionCall* constructor = module->CreateFunctionCall(T(kType_Vec3));
        constructor->AddParameter(Int(1));
        FunctionCall* mix = module->CreateFunctionCall(S("mix"));
        mix->AddParameter(Var("n"));
        mix->AddParameter(constructor);
        mix->AddParameter(module->CreateUnaryOperator(kOperator_Not, Var("g")));
        JumpStatement* result = module->CreateJumpStatement(kJump_Return, mix);

        // The order is relied on: the clone test takes statement 0 as the selection and statement
        // 1 as the while loop, and casts them without a check.
        CompoundStatement* body = Block({choice, whileLoop, doLoop, forLoop, result});
        body->SetRange(Range(1, 41, 9, 1, &source));
        FunctionDefinition* definition = module->CreateFunctionDefinition(prototype, body);
        definition->SetRange(Range(1, 0, 9, 1, &source));
        definition->SetOptimization(kOptimization_Empty);
        return definition;
    }

    // Builds new nodes on each call, so two results with the same arguments are separate trees and
    // Equals has to compare their contents. ClassEquality depends on this for its twins, and on
    // the three output names and types when it builds a variant by hand.
    ClassDefinition* BuildClass(const char* name, bool withOutputs)
    {
        ClassDefinition* definition = module->CreateClassDefinition();
        definition->SetName(S(name));
        definition->SetInterface(S("ISurface"));
        definition->AddMemberVariable(Decl(T(kType_Float), "roughness", module->CreateFloatConstant(0.5)));
        definition->AddMemberFunction(module->CreateFunctionDefinition(Proto("Shade", T(kType_Void)), Block({})));
        VariableDeclaration* coord = Decl(T(kType_Vec3), "P");
        coord->SetStorageQualifier(kStorage_Coord);
        coord->SetTransformation(kTransformation_Normal);
        definition->AddCoord(coord);
        if (withOutputs)
        {
            definition->AddOutput(T(kType_Vec4), S("color"));
            definition->AddOutput(T(kType_Vec3), S("albedo"));
            definition->AddOutput(T(kType_Vec4), S("emission"));
        }
        return definition;
    }

    // The outputs are keyed by String objects, which differ between modules. Turning each pair
    // into text and type and sorting the list makes two classes comparable, whatever order
    // GetOutputs yields.
    static std::vector<std::pair<std::string, TypeSpecifier>> Outputs(const ClassDefinition* definition)
    {
        std::vector<std::pair<std::string, TypeSpecifier>> outputs;
        for (const auto& output : definition->GetOutputs())
            outputs.emplace_back(output.first->GetString(), output.second->GetTypeSpecifier());
        std::sort(outputs.begin(), outputs.end());
        return outputs;
    }

    const std::string source = "lib/Surface.kfx";
    Module* target = Module::Create(nullptr);
};

}

TEST_F(CloneAndCompare, CloneOfAFunctionIsAnEqualTreeInTheTargetModule)
{
    FunctionDefinition* original = BuildFunction();
    FunctionDefinition* copy = original->Clone(target);

    EXPECT_TRUE(copy->Equals(original));
    EXPECT_TRUE(original->Equals(copy));
    // The body is asked as well as the definition, because nodes below the root must belong to the
    // target too.
    EXPECT_EQ(copy->GetModule(), target);
    EXPECT_EQ(copy->GetCompoundStatement()->GetModule(), target);

    // Ranges are copied; the marks are not.
    EXPECT_TRUE(SameRange(copy->GetRange(), original->GetRange()));
    EXPECT_TRUE(SameRange(copy->GetCompoundStatement()->GetRange(), Range(1, 41, 9, 1, &source)));
    EXPECT_TRUE(SameRange(copy->GetFunctionPrototype()->GetRange(), Range(1, 6, 1, 40, &source)));
    EXPECT_EQ(copy->GetOptimization(), kOptimization_None);
    EXPECT_EQ(copy->GetFunctionPrototype()->GetOptimization(), kOptimization_None);

    // The array parameter keeps its length; its qualifier is copied.
    const FunctionParameter* k = copy->GetFunctionPrototype()->GetParameters()[1];
    EXPECT_EQ(k->GetParameterQualifier(), kParameter_Out);
    ASSERT_TRUE(k->GetType()->IsArray());
    EXPECT_EQ(static_cast<const IntConstant*>(k->GetType()->GetLength())->GetValue(), 4);

    // A copied call is a new call site: no range, no mark.
    auto* choice = static_cast<SelectionStatement*>(copy->GetCompoundStatement()->GetStatements()[0]);
    // The casts follow the tree from BuildFunction: the then block, its single statement, the
    // assignment k[0] = f(n, 1.0), and its right side, the call that was given a range and a mark
    // there.
    auto* thenBlock = static_cast<CompoundStatement*>(choice->GetThen());
    auto* assignment = static_cast<Assignment*>(static_cast<ExpressionStatement*>(thenBlock->GetStatements()[0])->GetExpression());
    auto* call = static_cast<FunctionCall*>(assignment->GetRight());
    EXPECT_TRUE(IsCleared(call->GetRange()));
    EXPECT_EQ(call->GetOptimization(), kOptimization_None);

    // The condition's declaration is copied and the target's own range stays as it was.
    auto* whileLoop = static_cast<WhileStatement*>(copy->GetCompoundStatement()->GetStatements()[1]);
    ASSERT_NE(whileLoop->GetCondition()->GetDeclaration(), nullptr);
    EXPECT_TRUE(SameRange(whileLoop->GetCondition()->GetRange(), Range(3, 0, 3, 9, &source)));
    EXPECT_TRUE(IsCleared(target->GetRange()));

    // Every text of the copy is a String of the target's pool, not of the source's.
    String* name = copy->GetFunctionPrototype()->GetName();
    // RemoveString answers whether the string was in that pool. Once it is taken out, the pool no
    // longer frees it, hence the delete. The copy's prototype is then left without a valid name,
    // so the lines below read a parameter's name and not the function's.
    EXPECT_FALSE(module->RemoveString(name));
    EXPECT_TRUE(target->RemoveString(name));
    delete name;

    // The source is unchanged and is destroyed independently of the copy.
    EXPECT_EQ(original->GetOptimization(), kOptimization_Empty);
    // The original goes first: if both trees shared parameter nodes, the name read from the copy
    // on the next line would come from freed memory.
    delete original;
    EXPECT_EQ(copy->GetFunctionPrototype()->GetParameters()[0]->GetName()->GetString(), "n");
    delete copy;
}

TEST_F(CloneAndCompare, CloneOfAClassKeepsCoordsAndOutputs)
{
    ClassDefinition* original = BuildClass("Plastic", true);
    ClassDefinition* copy = original->Clone(target);
    EXPECT_EQ(copy->GetName()->GetString(), "Plastic");
    EXPECT_EQ(copy->GetInterface()->GetString(), "ISurface");
    // Names and types are compared separately from Equals, so a lost output is noticed even if
    // Equals were to overlook it.
    EXPECT_EQ(Outputs(copy), Outputs(original));
    ASSERT_EQ(copy->GetCountCoords(), 1);
    EXPECT_EQ(copy->GetCoords().at("P")->GetTransformation(), kTransformation_Normal);
    EXPECT_TRUE(copy->Equals(original));
    delete original;
    delete copy;
}

TEST_F(CloneAndCompare, CloneOfAModuleAppendsToTheTarget)
{
    // The target starts with an interface and a function of its own, so the test can see what a
    // clone does to content that is already there. The source later brings another interface with
    // the same name, ILight.
    InterfaceDefinition* existing = target->CreateInterfaceDefinition();
    existing->SetName(target->CreateString("ILight"));
    target->AddInterfaceDefinition(existing);
    target->AddFunctionDefinition(target->CreateFunctionDefinition(
        target->CreateFunctionPrototype(kFunction_None, target->CreateType(kType_Void), target->CreateString("first")),
        target->CreateCompoundStatement()));

    const std::string name = "Library.kfx";
    module->SetRange(Range(1, 0, 40, 2, &name));
    module->AddVariableDeclaration(module->CreateDeclarationStatement(Decl(T(kType_Float), "g")));
    module->AddFunctionDeclaration(Proto("forward", T(kType_Int)));
    module->AddFunctionDefinition(BuildFunction());
    StructDefinition* structure = module->CreateStructDefinition();
    structure->SetName(S("Ray"));
    structure->SetUniform(true);
    module->AddStructDefinition(structure);
    module->AddClassDefinition(BuildClass("Plastic", false));
    InterfaceDefinition* light = module->CreateInterfaceDefinition();
    light->SetName(S("ILight"));
    light->AddMemberFunction(Proto("Illuminate", T(kType_Vec3)));
    module->AddInterfaceDefinition(light);
    // A loose statement, an expression and an error message are added to the source so that the
    // zero counts and the empty error list checked below mean something.
    module->AddStatement(module->CreateEmptyStatement());
    module->AddExpression(Int(1));
    module->LogError("not copied");

    EXPECT_EQ(module->Clone(target), target);
    // A module is not cloned into itself; the call answers nullptr.
    EXPECT_EQ(module->Clone(module), nullptr);

    // One function was there and one is added, giving two. The older one keeps index 0 and the
    // clone follows at index 1.
    ASSERT_EQ(target->GetCountFunctionDefinitions(), 2);
    EXPECT_EQ(target->GetFunctionDefinitions()[0]->GetFunctionPrototype()->GetName()->GetString(), "first");
    EXPECT_TRUE(target->GetFunctionDefinitions()[1]->Equals(module->GetFunctionDefinitions()[0]));
    EXPECT_EQ(target->GetCountVariableDeclarations(), 1);
    EXPECT_EQ(target->GetFunctionDeclarations().size(), 1u);
    EXPECT_TRUE(target->GetStructDefinitions()[0]->Equals(structure));
    EXPECT_TRUE(target->GetStructDefinition("Ray")->IsUniform());
    EXPECT_NE(target->GetClassDefinition("Plastic"), nullptr);
    // The clone of the later interface of the name is the map's entry.
    InterfaceDefinition* cloned = target->GetInterfaceDefinition("ILight");
    ASSERT_NE(cloned, existing);
    EXPECT_EQ(cloned->GetCountMemberFunctions(), 1);
    // Interfaces are held by name, so here one plus one leaves a single entry, where the functions
    // above added up to two.
    EXPECT_EQ(target->GetCountInterfaceDefinitions(), 1);
    EXPECT_EQ(target->GetCountStatements(), 0);
    EXPECT_EQ(target->GetCountExpressions(), 0);
    EXPECT_TRUE(target->ErrorMessages().empty());
    // Cloning a whole module carries its range over, whereas cloning a single function left the
    // target's range cleared.
    EXPECT_TRUE(SameRange(target->GetRange(), module->GetRange()));
}

TEST_F(CloneAndCompare, StatementEquality)
{
    struct Case
    {
        const char* what;
        Statement* a;
        Statement* b;
        bool equal;
    };
    // The loop deletes both nodes of a row, so a node must not appear twice in the table. The rows
    // set a present part against a missing one, such as return x against return, or change a
    // single property. In the last row both loops test something called b, once as an expression
    // and once as a declaration, and that difference in form is enough to make them unequal.
    std::vector<Case> cases = {
        {"break = break", module->CreateJumpStatement(kJump_Break, nullptr), module->CreateJumpStatement(kJump_Break, nullptr), true},
        {"break != continue", module->CreateJumpStatement(kJump_Break, nullptr), module->CreateJumpStatement(kJump_Continue, nullptr), false},
        {"return != return x", module->CreateJumpStatement(kJump_Return, nullptr), module->CreateJumpStatement(kJump_Return, Var("x")), false},
        {"return x != return", module->CreateJumpStatement(kJump_Return, Var("x")), module->CreateJumpStatement(kJump_Return, nullptr), false},
        {"empty = empty", module->CreateEmptyStatement(), module->CreateEmptyStatement(), true},
        {"empty != empty block", module->CreateEmptyStatement(), Block({}), false},
        {"block lengths", Block({module->CreateEmptyStatement()}), Block({}), false},
        {"if without else != with else",
         [&] {
             // The parts are set one by one, so a lambda called on the spot builds the node inside
             // the table row. The second lambda differs from this one by its else branch alone.
             SelectionStatement* s = module->CreateSelectionStatement();
             s->SetCondition(Var("c"));
             s->SetThen(module->CreateEmptyStatement());
             return s;
         }(),
         [&] {
             SelectionStatement* s = module->CreateSelectionStatement();
             s->SetCondition(Var("c"));
             s->SetThen(module->CreateEmptyStatement());
             s->SetElse(module->CreateEmptyStatement());
             return s;
         }(),
         false},
        {"for(;;) = for(;;)", module->CreateForStatement(nullptr), module->CreateForStatement(nullptr), true},
        {"for(;;) != for(;;i)", module->CreateForStatement(nullptr), module->CreateForStatement(Var("i")), false},
        {"while condition forms",
         module->CreateWhileStatement(module->CreateCondition(Var("b")), module->CreateEmptyStatement()),
         module->CreateWhileStatement(module->CreateCondition(Decl(T(kType_Bool), "b", Var("b"))), module->CreateEmptyStatement()),
         false},
    };
    for (const Case& c : cases)
    {
        // The swapped call matters when one side lacks a part: each order puts the missing part on
        // the other side of the comparison.
        EXPECT_EQ(c.a->Equals(c.b), c.equal) << c.what;
        EXPECT_EQ(c.b->Equals(c.a), c.equal) << c.what << " (reversed)";
        delete c.a;
        delete c.b;
    }
}

TEST_F(CloneAndCompare, ExpressionEquality)
{
    struct Case
    {
        const char* what;
        Expression* a;
        Expression* b;
        bool equal;
    };
    // Both constants of the NaN row have the same text and this same value. The value decides, and
    // since NaN is unequal even to itself, the row expects false.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Float constants compare by value, so the text 1.0 equals the number 1.0. Names need the
    // whole text to agree: ab is a prefix of abc and still differs. The operator counts along with
    // the operands, and so does its position, which keeps i++ apart from ++i.
    std::vector<Case> cases = {
        {"1.0 written two ways", module->CreateFloatConstant(S("1.0")), module->CreateFloatConstant(1.0), true},
        {"NaN equals nothing", module->CreateFloatConstant(S("nan"), nan), module->CreateFloatConstant(S("nan"), nan), false},
        {"post ++ != pre ++", module->CreatePostOperator(kOperator_Increment, Var("i")),
         module->CreateUnaryOperator(kOperator_Increment, Var("i")), false},
        {"a+b = a+b", module->CreateBinaryOperator(kOperator_Plus, Var("a"), Var("b")),
         module->CreateBinaryOperator(kOperator_Plus, Var("a"), Var("b")), true},
        {"a+b != a-b", module->CreateBinaryOperator(kOperator_Plus, Var("a"), Var("b")),
         module->CreateBinaryOperator(kOperator_Minus, Var("a"), Var("b")), false},
        {"a=b != a+=b", module->CreateAssignment(kOperator_Equal, Var("a"), Var("b")),
         module->CreateAssignment(kOperator_Plus, Var("a"), Var("b")), false},
        {"names by text", Var("abc"), Var("abc"), true},
        {"names include the length", Var("ab"), Var("abc"), false},
        {"int != bool", Int(1), module->CreateBoolConstant(true), false},
        {"field texts", module->CreateFieldSelection(Var("p"), S("xyz")), module->CreateFieldSelection(Var("p"), S("xy")), false},
        {"call by name != constructor", module->CreateFunctionCall(S("vec3")), module->CreateFunctionCall(T(kType_Vec3)), false},
        {"constructors of one type", module->CreateFunctionCall(T(kType_Vec3)), module->CreateFunctionCall(T(kType_Vec3)), true},
        {"constructors of two types", module->CreateFunctionCall(T(kType_Vec3)), module->CreateFunctionCall(T(kType_Vec4)), false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.a->Equals(c.b), c.equal) << c.what;
        EXPECT_EQ(c.b->Equals(c.a), c.equal) << c.what << " (reversed)";
        delete c.a;
        delete c.b;
    }

    // Same name, but one argument against none: argument lists take part when two calls are
    // compared, unlike when a call is compared with a prototype in the next test.
    FunctionCall* withArgument = module->CreateFunctionCall(S("f"));
    withArgument->AddParameter(Int(1));
    FunctionCall* without = module->CreateFunctionCall(S("f"));
    EXPECT_FALSE(withArgument->Equals(without));
    delete withArgument;
    delete without;
}

TEST_F(CloneAndCompare, CallsMatchPrototypesByNameOnly)
{
    // This overload of Equals answers whether a call and a prototype share a name. f(1) matches
    // f(vec3 a, vec3 b) although the number and the types of the arguments differ, so a true
    // answer does not mean that this overload fits the call.
    FunctionCall* call = module->CreateFunctionCall(S("f"));
    call->AddParameter(Int(1));
    FunctionPrototype* same = Proto("f", T(kType_Float), {Param(kType_Vec3, "a"), Param(kType_Vec3, "b")});
    FunctionPrototype* other = Proto("g", T(kType_Float));
    FunctionCall* constructor = module->CreateFunctionCall(T(kType_Float));
    EXPECT_TRUE(call->Equals(same));
    EXPECT_FALSE(call->Equals(other));
    // The cast picks the prototype overload for a null pointer, which has to answer false instead
    // of reading through it.
    EXPECT_FALSE(call->Equals(static_cast<const FunctionPrototype*>(nullptr)));
    EXPECT_FALSE(constructor->Equals(same));
    delete call;
    delete same;
    delete other;
    delete constructor;
}

TEST_F(CloneAndCompare, PrototypesEqualEquivalentAndOrdered)
{
    // These differ from fa in at most one respect: the parameter name in fb, nothing in fa2, the
    // parameter count in fTwo and the qualifier in fOut. Equals wants parameter names to agree as
    // well; Equivalent ignores them but still rejects another count or qualifier.
    FunctionPrototype* fa = Proto("f", T(kType_Void), {Param(kType_Int, "a")});
    FunctionPrototype* fb = Proto("f", T(kType_Void), {Param(kType_Int, "b")});
    FunctionPrototype* fa2 = Proto("f", T(kType_Void), {Param(kType_Int, "a")});
    FunctionPrototype* fTwo = Proto("f", T(kType_Void), {Param(kType_Int, "a"), Param(kType_Int, "b")});
    FunctionPrototype* fOut = Proto("f", T(kType_Void), {Param(kType_Int, "a", kParameter_Out)});

    EXPECT_TRUE(fa->Equals(fa2));
    EXPECT_FALSE(fa->Equals(fb));
    EXPECT_TRUE(fa->Equivalent(fb));
    EXPECT_TRUE(fb->Equivalent(fa));
    EXPECT_FALSE(fa->Equals(fTwo));
    EXPECT_FALSE(fa->Equivalent(fTwo));
    EXPECT_FALSE(fa->Equivalent(fOut));
    // Equivalent also accepts other kinds of declaration as its argument, and a struct has to give
    // false.
    StructDefinition* notAPrototype = module->CreateStructDefinition();
    EXPECT_FALSE(fa->Equivalent(notAPrototype));
    delete notAPrototype;

    // f(int) before f(int, int); then the first differing parameter decides.
    EXPECT_TRUE(*fa < *fTwo);
    EXPECT_FALSE(*fTwo < *fa);
    EXPECT_TRUE(*fa < *fb);
    EXPECT_FALSE(*fb < *fa);
    // Equal prototypes are less in neither direction, which is how a sort recognizes a tie.
    EXPECT_FALSE(*fa < *fa2);
    EXPECT_FALSE(*fa2 < *fa);

    // The first parameters tie, so the second ones decide. float comes before vec2 although the
    // name z comes after b, which shows that a parameter's type is weighed before its name.
    FunctionPrototype* secondFloat = Proto("g", T(kType_Void), {Param(kType_Int, "a"), Param(kType_Float, "z")});
    FunctionPrototype* secondVec2 = Proto("g", T(kType_Void), {Param(kType_Int, "a"), Param(kType_Vec2, "b")});
    EXPECT_TRUE(*secondFloat < *secondVec2);
    EXPECT_FALSE(*secondVec2 < *secondFloat);

    // Name, then return type, then the qualifier comes before both.
    FunctionPrototype* returnsFloat = Proto("f", T(kType_Float));
    FunctionPrototype* returnsVoid = Proto("f", T(kType_Void));
    // By name this prototype would sort first, as a comes before f. It still has to come after
    // returnsFloat, because the static qualifier outweighs the name.
    FunctionPrototype* staticOne = Proto("a", T(kType_Void));
    staticOne->SetQualifier(kFunction_Static);
    EXPECT_TRUE(*returnsVoid < *returnsFloat);
    EXPECT_TRUE(*fa < *secondFloat);
    EXPECT_TRUE(*returnsFloat < *staticOne);

    // From here on defA and defTwo own fa and fTwo, so the cleanup list below names the two
    // definitions and leaves those prototypes out.
    FunctionDefinition* defA = module->CreateFunctionDefinition(fa, Block({}));
    FunctionDefinition* defTwo = module->CreateFunctionDefinition(fTwo, Block({module->CreateEmptyStatement()}));
    EXPECT_TRUE(*defA < *defTwo);
    EXPECT_FALSE(defA->Equals(defTwo));

    for (Declaration* node : std::vector<Declaration*>{defA, fb, fa2, defTwo, fOut, secondFloat, secondVec2, returnsFloat, returnsVoid, staticOne})
        delete node;
}

TEST_F(CloneAndCompare, UserTypesCompareByName)
{
    // A struct-typed variable equals itself, and interface methods with struct types can match.
    VariableDeclaration* ray = Decl(UT("Ray"), "r");
    EXPECT_TRUE(ray->Equals(ray));
    VariableDeclaration* sameRay = Decl(UT("Ray"), "r");
    VariableDeclaration* otherType = Decl(UT("Hit"), "r");
    EXPECT_TRUE(ray->Equals(sameRay));
    EXPECT_FALSE(ray->Equals(otherType));

    FunctionPrototype* declared = Proto("Trace", UT("Hit"), {Param(UT("Ray"), "ray")});
    FunctionPrototype* implemented = Proto("Trace", UT("Hit"), {Param(UT("Ray"), "r")});
    // Ray2 begins with Ray, so a comparison that looked at the common prefix alone would accept
    // it.
    FunctionPrototype* wrongStruct = Proto("Trace", UT("Hit"), {Param(UT("Ray2"), "r")});
    EXPECT_TRUE(declared->Equivalent(implemented));
    EXPECT_FALSE(declared->Equals(implemented));
    EXPECT_FALSE(declared->Equivalent(wrongStruct));

    // A user type is never a built-in type.
    Type* builtin = T(kType_UserDefined);
    UserType* named = UT("Ray");
    EXPECT_FALSE(builtin->Equals(named));
    EXPECT_FALSE(named->Equals(builtin));

    for (Syntax* node : std::vector<Syntax*>{ray, sameRay, otherType, declared, implemented, wrongStruct, builtin, named})
        delete node;
}

TEST_F(CloneAndCompare, TypesAndVariableDeclarations)
{
    // Four float types that vary in array flag, length and precision: an array without a length,
    // an array of 3, a high precision one and a plain one. Each comparison below must notice the
    // one property that sets its pair apart.
    Type* array = T(kType_Float);
    array->SetArray(true);
    Type* sized = T(kType_Float);
    sized->SetArray(true);
    sized->SetLength(Int(3));
    Type* precise = T(kType_Float);
    precise->SetPrecisionQualifier(kPrecision_High);
    Type* plain = T(kType_Float);
    EXPECT_FALSE(array->Equals(sized));
    EXPECT_FALSE(plain->Equals(array));
    EXPECT_FALSE(plain->Equals(precise));

    // A length that is not an array's is not copied.
    Type* lengthOnly = T(kType_Float);
    lengthOnly->SetLength(Int(2));
    Type* lengthCopy = lengthOnly->Clone(target);
    EXPECT_EQ(lengthCopy->GetLength(), nullptr);
    Type* sizedCopy = sized->Clone(target);
    EXPECT_TRUE(sizedCopy->Equals(sized));

    // b starts out equal to a, then one property after another is changed. Const is put back
    // before the transformation is tried, so that the second false cannot come from const.
    VariableDeclaration* a = Decl(T(kType_Float), "x");
    VariableDeclaration* b = Decl(T(kType_Float), "x");
    EXPECT_TRUE(a->Equals(b));
    b->SetConst(true);
    EXPECT_FALSE(a->Equals(b));
    b->SetConst(false);
    b->SetTransformation(kTransformation_Tangent);
    EXPECT_FALSE(a->Equals(b));
    b->SetTransformation(kTransformation_Coord);
    // Just b has an initializer, so both directions are asked, once with the missing one on the
    // left and once on the right.
    b->SetInitializer(Int(0));
    EXPECT_FALSE(a->Equals(b));
    EXPECT_FALSE(b->Equals(a));

    for (Syntax* node : std::vector<Syntax*>{array, sized, precise, plain, lengthOnly, lengthCopy, sizedCopy, a, b})
        delete node;
}

TEST_F(CloneAndCompare, DeclarationOrdering)
{
    // Makes a float global. Name and storage are all that vary between the results, so these two
    // alone settle the order.
    auto global = [&](const char* name, StorageQualifier storage) {
        DeclarationStatement* statement = module->CreateDeclarationStatement(Decl(T(kType_Float), name));
        statement->GetDeclaration()->SetStorageQualifier(storage);
        return statement;
    };
    std::vector<DeclarationStatement*> globals = {global("b", kStorage_Uniform), global("a", kStorage_Uniform),
                                                  global("z", kStorage_None), global("B", kStorage_Uniform),
                                                  global("ab", kStorage_Uniform)};
    // The vector holds pointers; without this comparator the sort would order them by address and
    // not by declaration.
    std::sort(globals.begin(), globals.end(), [](auto* x, auto* y) { return *x < *y; });
    std::vector<std::string> names;
    for (DeclarationStatement* statement : globals)
        names.push_back(statement->GetDeclaration()->GetIdentifier()->GetString());
    // z comes first because kStorage_None sorts before kStorage_Uniform. The others share their
    // storage and follow by character code: B is 66 and a is 97, so upper case leads, and a comes
    // before ab as its prefix.
    EXPECT_EQ(names, (std::vector<std::string>{"z", "B", "a", "ab", "b"}));

    StructDefinition* ray = module->CreateStructDefinition();
    ray->SetName(S("Ray"));
    StructDefinition* hit = module->CreateStructDefinition();
    hit->SetName(S("Hit"));
    EXPECT_TRUE(*hit < *ray);
    EXPECT_FALSE(*ray < *hit);

    // The type weighs most, then the qualifier, then the name. float precedes vec2 in spite of its
    // out and its z; among the vec2 parameters, in with the name z precedes out with the name a;
    // the last two differ by name alone.
    FunctionParameter* byType = Param(kType_Float, "z", kParameter_Out);
    FunctionParameter* byQualifier = Param(kType_Vec2, "z", kParameter_In);
    FunctionParameter* byName = Param(kType_Vec2, "a", kParameter_Out);
    FunctionParameter* last = Param(kType_Vec2, "b", kParameter_Out);
    EXPECT_TRUE(*byType < *byQualifier);
    EXPECT_TRUE(*byQualifier < *byName);
    EXPECT_TRUE(*byName < *last);

    for (Syntax* node : std::vector<Syntax*>{ray, hit, byType, byQualifier, byName, last})
        delete node;
    for (DeclarationStatement* statement : globals)
        delete statement;
}

TEST_F(CloneAndCompare, ClassEquality)
{
    // Built by two separate calls, these share no member nodes, so a true answer must come from
    // comparing contents.
    ClassDefinition* plain = BuildClass("Plastic", false);
    ClassDefinition* plainTwin = BuildClass("Plastic", false);
    EXPECT_TRUE(plain->Equals(plainTwin));

    // Outputs are compared by name, so two separately built classes can be equal.
    ClassDefinition* withOutputs = BuildClass("Plastic", true);
    ClassDefinition* withOutputsTwin = BuildClass("Plastic", true);
    EXPECT_TRUE(withOutputs->Equals(withOutputsTwin));
    EXPECT_TRUE(withOutputs->Equals(withOutputs));

    // Extra coords, outputs or an interface on one side only make the classes differ both ways.
    EXPECT_FALSE(plain->Equals(withOutputs));
    EXPECT_FALSE(withOutputs->Equals(plain));
    ClassDefinition* moreCoords = BuildClass("Plastic", false);
    moreCoords->AddCoord(Decl(T(kType_Vec3), "N"));
    EXPECT_FALSE(plain->Equals(moreCoords));
    EXPECT_FALSE(moreCoords->Equals(plain));
    ClassDefinition* noInterface = BuildClass("Plastic", false);
    noInterface->SetInterface(nullptr);
    EXPECT_FALSE(plain->Equals(noInterface));
    EXPECT_FALSE(noInterface->Equals(plain));
    // This variant has the same three output names as withOutputs, and albedo and emission keep
    // their types. color is vec3 where BuildClass uses vec4, so the comparison fails on an output
    // type and not on a name or a count.
    ClassDefinition* otherOutputType = BuildClass("Plastic", false);
    otherOutputType->AddOutput(T(kType_Vec3), S("color"));
    otherOutputType->AddOutput(T(kType_Vec3), S("albedo"));
    otherOutputType->AddOutput(T(kType_Vec4), S("emission"));
    EXPECT_FALSE(withOutputs->Equals(otherOutputType));

    // Interfaces are compared by their members, not their names.
    InterfaceDefinition* a = module->CreateInterfaceDefinition();
    a->SetName(S("IA"));
    a->AddMemberFunction(Proto("f", T(kType_Void)));
    InterfaceDefinition* b = module->CreateInterfaceDefinition();
    b->SetName(S("IB"));
    b->AddMemberFunction(Proto("f", T(kType_Void)));
    EXPECT_TRUE(a->Equals(b));

    for (Declaration* node : std::vector<Declaration*>{plain, plainTwin, withOutputs, withOutputsTwin, moreCoords, noInterface, otherOutputType, a, b})
        delete node;
}

TEST_F(CloneAndCompare, PrototypeOrderingIsAStrictWeakOrdering)
{
    // Overloads that differ in an array length, which the ordering does not look at, and in a
    // later parameter, which it does. A sort needs incomparability to be transitive.
    auto arrayParameter = [&](int32_t length) {
        Type* type = T(kType_Float);
        type->SetArray(true);
        type->SetLength(Int(length));
        return Param(type, "a");
    };
    // The first and last prototypes differ in array length alone, 2 against 4, so they must tie.
    // Suppose a length mismatch ended the comparison as a tie: the first would then tie with both
    // the second and the third, although the second sorts before the third because float precedes
    // vec2. Ties would no longer be transitive, so the comparison has to go on to the later
    // parameter.
    std::vector<FunctionPrototype*> prototypes = {
        Proto("f", T(kType_Void), {arrayParameter(2), Param(kType_Int, "x")}),
        Proto("f", T(kType_Void), {arrayParameter(3), Param(kType_Float, "x")}),
        Proto("f", T(kType_Void), {arrayParameter(3), Param(kType_Vec2, "x")}),
        Proto("f", T(kType_Void), {arrayParameter(2), Param(kType_Vec2, "x")}),
        Proto("f", T(kType_Void), {arrayParameter(4), Param(kType_Int, "x")}),
    };
    auto less = [](const FunctionPrototype* a, const FunctionPrototype* b) { return *a < *b; };
    // Means a tie in the ordering, neither one less than the other; it does not mean Equals, since
    // tied prototypes may have different array lengths.
    auto same = [&](const FunctionPrototype* a, const FunctionPrototype* b) { return !less(a, b) && !less(b, a); };
    // Tries all 5 * 5 * 5 = 125 triples. No prototype may be less than itself, no two may be less
    // than each other, and both less and tie must carry over from a, b and b, c to a, c. std::sort
    // has undefined behaviour with a comparison that breaks these rules.
    for (const FunctionPrototype* a : prototypes)
    {
        EXPECT_FALSE(less(a, a));
        for (const FunctionPrototype* b : prototypes)
        {
            EXPECT_FALSE(less(a, b) && less(b, a));
            for (const FunctionPrototype* c : prototypes)
            {
                EXPECT_FALSE(less(a, b) && less(b, c) && !less(a, c));
                EXPECT_FALSE(same(a, b) && same(b, c) && !same(a, c));
            }
        }
    }
    for (FunctionPrototype* prototype : prototypes)
        delete prototype;
}

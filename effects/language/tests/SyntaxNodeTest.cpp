/*
 * Checks the bookkeeping syntax nodes do besides holding children: source ranges, ownership of
 * children and names, and refusal of duplicates. A fixture test builds nodes through its own
 * module and deletes the topmost ones before the fixture deletes that module. Names live in the
 * module's string pool, and the result of RemoveString tells whether a string is still there. Part
 * of the ownership rules shows only under AddressSanitizer, since a leak or a double deletion
 * fails no expectation.
 */
#include "SyntaxTestSupport.h"

#include "testsupport/RecordingConsole.h"

#include <string>

using namespace Corvane::Effects;
using Corvane::Effects::Testing::IsCleared;
using Corvane::Effects::Testing::Range;
using Corvane::Effects::Testing::SameRange;

namespace {

class SyntaxNode : public Corvane::Effects::Testing::ModuleTest
{
};

}

TEST_F(SyntaxNode, RangeArithmetic)
{
    // Ranges keep a pointer to the file name, not a copy, so these strings must outlive the checks
    // on the ranges. SameRange compares those pointers.
    const std::string fileA = "a.kfx";
    const std::string fileB = "b.kfx";
    IntConstant* first = Int(1);
    IntConstant* second = Int(2);
    first->SetRange(Range(1, 2, 1, 5, &fileA));
    second->SetRange(Range(3, 0, 4, 7, &fileB));

    IntConstant* node = Int(3);
    // The start comes from the first node, and the end and source from the second: 1:2-1:5 in
    // a.kfx with 3:0-4:7 in b.kfx gives 1:2-4:7 in b.kfx.
    node->SetRange(first, second);
    EXPECT_TRUE(SameRange(node->GetRange(), Range(1, 2, 4, 7, &fileB)));
    // The positions are not sorted: with the arguments swapped, the range starts at 3:0 and ends
    // at 1:5.
    node->SetRange(second->GetRange(), first);
    EXPECT_TRUE(SameRange(node->GetRange(), Range(3, 0, 1, 5, &fileA)));

    // The second range has no source: the first one's is kept.
    node->SetRange(first->GetRange(), Range(9, 9, 9, 12));
    EXPECT_TRUE(SameRange(node->GetRange(), Range(1, 2, 9, 12, &fileA)));
    node->SetRange(Range(0, 0, 0, 0), first);
    EXPECT_TRUE(SameRange(node->GetRange(), Range(0, 0, 1, 5, &fileA)));

    node->SetRange(first);
    // Expanding keeps the node's own start and takes end and source from the other node, giving
    // the same result as the first case.
    node->ExpandRange(second);
    EXPECT_TRUE(SameRange(node->GetRange(), Range(1, 2, 4, 7, &fileB)));
    node->ClearRange();
    EXPECT_TRUE(IsCleared(node->GetRange()));

    delete first;
    delete second;
    delete node;
}

TEST_F(SyntaxNode, BlockRangeFollowsItsStatements)
{
    const std::string file = "lib.kfx";
    CompoundStatement* block = module->CreateCompoundStatement();
    // Gives the block a range of its own first, so the test can tell replacing it from extending
    // it: an extended range would still start at 7:7.
    block->SetRange(Range(7, 7, 7, 7, &file));

    // The first statement sets the whole range, even a cleared one.
    EmptyStatement* cleared = module->CreateEmptyStatement();
    block->AddStatement(cleared);
    EXPECT_TRUE(IsCleared(block->GetRange()));

    ExpressionStatement* second = ExprStmt(Var("x"));
    second->SetRange(Range(2, 4, 2, 9, &file));
    block->AddStatement(second);
    // From the second statement on the range is only expanded: the start stays at the cleared 0:0,
    // while the end and source come from the new statement.
    EXPECT_TRUE(SameRange(block->GetRange(), Range(0, 0, 2, 9, &file)));

    ExpressionStatement* third = ExprStmt(Var("y"));
    // This range has no source, so the block must keep the file it already has while its end moves
    // to 3:3.
    third->SetRange(Range(3, 1, 3, 3));
    block->AddStatement(third);
    EXPECT_TRUE(SameRange(block->GetRange(), Range(0, 0, 3, 3, &file)));
    EXPECT_EQ(block->GetCountStatements(), 3);

    // Created around a first statement, a block keeps its cleared range.
    ExpressionStatement* only = ExprStmt(Var("z"));
    only->SetRange(Range(5, 0, 5, 2, &file));
    CompoundStatement* wrapped = module->CreateCompoundStatement(only);
    EXPECT_TRUE(IsCleared(wrapped->GetRange()));
    ASSERT_EQ(wrapped->GetCountStatements(), 1);
    EXPECT_EQ(wrapped->GetStatements()[0], only);

    delete block;
    delete wrapped;
}

TEST_F(SyntaxNode, FunctionCallsByNameAndByType)
{
    // A call holds either a name or a type, and the other one is null. The argument's type picks
    // the overload.
    FunctionCall* byName = module->CreateFunctionCall(S("f"));
    EXPECT_EQ(byName->GetName()->GetString(), "f");
    EXPECT_EQ(byName->GetType(), nullptr);
    EXPECT_EQ(byName->GetCountParameters(), 0);
    EXPECT_EQ(byName->GetOptimization(), kOptimization_None);

    FunctionCall* byType = module->CreateFunctionCall(T(kType_Vec3));
    EXPECT_EQ(byType->GetName(), nullptr);
    EXPECT_EQ(byType->GetType()->GetTypeSpecifier(), kType_Vec3);
    EXPECT_EQ(byType->GetCountParameters(), 0);
    EXPECT_EQ(byType->GetOptimization(), kOptimization_None);

    delete byName;
    delete byType;
}

TEST_F(SyntaxNode, NullCallArgumentIsReportedAndLeftOut)
{
    // The handler is declared before the scope object that points to it, so it is destroyed after
    // it.
    Corvane::Testing::RecordingAssertHandler handler(0);
    Corvane::Testing::ScopedAssertHandler scoped(&handler);

    FunctionCall* call = module->CreateFunctionCall(S("f"));
    call->AddParameter(Int(1));
    call->AddParameter(nullptr);
    call->AddParameter(Int(2));

    // ASSERT rather than EXPECT, because the next lines index the first report and must not run on
    // an empty list.
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].expression, "pExpression != NULL");
    EXPECT_NE(handler.reports[0].file.find("Expression.cpp"), std::string::npos);
    EXPECT_GT(handler.reports[0].line, 0);
    // Three adds leave two parameters. The second is the constant 2, so the null left no gap.
    ASSERT_EQ(call->GetCountParameters(), 2);
    EXPECT_EQ(static_cast<IntConstant*>(call->GetParameters()[1])->GetValue(), 2);
    delete call;
}

TEST_F(SyntaxNode, CoordsAreKeyedByTheirExactName)
{
    ClassDefinition* definition = module->CreateClassDefinition();
    VariableDeclaration* lower = Decl(T(kType_Vec3), "p");
    VariableDeclaration* upper = Decl(T(kType_Vec3), "P");
    VariableDeclaration* again = Decl(T(kType_Vec4), "p");

    EXPECT_TRUE(definition->AddCoord(lower));
    EXPECT_TRUE(definition->AddCoord(upper));
    // The name alone decides: the type differs, vec4 against vec3, and the declaration is still
    // refused. The first "p" stays in place.
    EXPECT_FALSE(definition->AddCoord(again));
    EXPECT_EQ(definition->GetCountCoords(), 2);
    EXPECT_EQ(definition->GetCoords().at("p"), lower);

    // The refused declaration stays the caller's.
    delete again;
    delete definition;
}

TEST_F(SyntaxNode, OutputsAreRefusedByNameText)
{
    ClassDefinition* definition = module->CreateClassDefinition();
    EXPECT_TRUE(definition->AddOutput(T(kType_Vec4), S("color")));
    Type* secondType = T(kType_Vec3);
    String* secondName = S("color");
    EXPECT_FALSE(definition->AddOutput(secondType, secondName));
    EXPECT_TRUE(definition->AddOutput(T(kType_Vec3), S("normal")));
    EXPECT_EQ(definition->GetCountOutputs(), 2);

    // A refused output leaves both arguments with the caller. The type is deleted directly, while
    // the name goes through the module because its pool still holds it.
    delete secondType;
    module->DestroyString(secondName);
    delete definition;
}

TEST_F(SyntaxNode, StringTexts)
{
    String* text = S("1.5");
    text->AddPrefix("-");
    EXPECT_EQ(text->GetString(), "-1.5");
    // The explicit length puts a zero byte inside the std::string. The text is cut at that byte,
    // which leaves "ab".
    text->SetString(std::string("ab\0cd", 5));
    EXPECT_EQ(text->GetString(), "ab");
    EXPECT_TRUE(text->Equals(S("ab")));
    EXPECT_FALSE(text->Equals(S("ab ")));
    EXPECT_FALSE(text->Equals(nullptr));
}

TEST_F(SyntaxNode, ChildSettersDestroyTheChildTheyReplace)
{
    // Run under AddressSanitizer: a replaced child that is not destroyed leaks, and one that is
    // destroyed twice or kept after destruction is reported.
    BinaryOperator* sum = module->CreateBinaryOperator(kOperator_Plus, Var("a"), Var("b"));
    EXPECT_TRUE(sum->SetLeft(Int(1)));
    EXPECT_EQ(static_cast<IntConstant*>(sum->GetLeft())->GetValue(), 1);
    // Null is accepted and empties the slot; the variable that was there is destroyed.
    EXPECT_TRUE(sum->SetRight(nullptr));
    EXPECT_EQ(sum->GetRight(), nullptr);

    // Storing the child that is already there keeps it alive.
    Expression* left = sum->GetLeft();
    // A setter that destroyed the old child without comparing first would leave the node with a
    // dangling pointer here.
    EXPECT_TRUE(sum->SetLeft(left));
    EXPECT_EQ(static_cast<IntConstant*>(sum->GetLeft())->GetValue(), 1);

    VariableDeclaration* declaration = Decl(T(kType_Float), "x", Int(0));
    declaration->SetType(T(kType_Int));
    EXPECT_EQ(declaration->GetType()->GetTypeSpecifier(), kType_Int);
    declaration->SetType(declaration->GetType());
    EXPECT_TRUE(declaration->SetInitializer(Int(5)));

    delete sum;
    delete declaration;
}

TEST_F(SyntaxNode, NameSettersThatReleaseTheirPreviousName)
{
    FunctionParameter* parameter = Param(kType_Float, "a");
    // Kept only to ask the pool about it. After the rename it points to a destroyed string, so its
    // text must not be read.
    String* old = parameter->GetName();
    String* renamed = S("b");
    parameter->SetName(renamed);
    EXPECT_EQ(parameter->GetName(), renamed);
    // The previous name has gone from the pool (and was destroyed).
    EXPECT_FALSE(module->RemoveString(old));
    // Setting the same name again must not release it, or the parameter would be left with a
    // destroyed string.
    parameter->SetName(renamed);
    EXPECT_EQ(parameter->GetName()->GetString(), "b");

    UserType* type = UT("S");
    String* oldType = type->GetName();
    type->SetName(S("R"));
    EXPECT_FALSE(module->RemoveString(oldType));

    // The plain name setters only store: the previous name stays in the pool.
    StructDefinition* structure = module->CreateStructDefinition();
    String* first = S("First");
    structure->SetName(first);
    structure->SetName(S("Second"));
    // Success means the string has left the pool, so the test now owns it and deletes it on the
    // next line.
    EXPECT_TRUE(module->RemoveString(first));
    delete first;

    delete parameter;
    delete type;
    delete structure;
}

TEST_F(SyntaxNode, DestroyedNodesReleaseOnlyTheStringsThePoolHolds)
{
    Variable* pooled = Var("inPool");
    String* pooledName = pooled->GetIdentifier();
    delete pooled;
    EXPECT_FALSE(module->RemoveString(pooledName));

    Variable* detached = Var("detached");
    String* detachedName = detached->GetIdentifier();
    // ASSERT, because if the string were still pooled, deleting the node would destroy it and the
    // read below would touch freed memory.
    ASSERT_TRUE(module->RemoveString(detachedName));
    delete detached;
    // Still alive: the node left it to its new owner.
    EXPECT_EQ(detachedName->GetString(), "detached");
    delete detachedName;
}

TEST(LocationRangeText, NameAfterTheLastSeparatorAndFirstLine)
{
    const std::string unixPath = "/effects/lib/Surface.kfx";
    const std::string windowsPath = "C:\\fx\\Light.kfx";
    const std::string plain = "Lens.kfx";
    // Only the first line is printed; columns and the last line are dropped, so 12:0-14:3 becomes
    // ":12".
    EXPECT_EQ(Range(12, 0, 14, 3, &unixPath).ToString(), "Surface.kfx:12");
    // A backslash counts as a separator as well as a slash.
    EXPECT_EQ(Range(3, 0, 3, 1, &windowsPath).ToString(), "Light.kfx:3");
    EXPECT_EQ(Range(1, 0, 1, 1, &plain).ToString(), "Lens.kfx:1");
    EXPECT_EQ(Range(5, 0, 5, 1).ToString(), "<generated>:5");
}

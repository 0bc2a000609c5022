/*
 * Builds small syntax trees and walks them with recording or delegating visitors, then checks
 * which nodes were reached, in what order, and what the walk did to the tree. RecordingVisitor
 * logs a node before its children and offers hooks that can replace a node through its parent slot
 * or end the walk by returning false. Walk supplies the sample module and the log expected from
 * it. Later tests use smaller trees to pin down slot behaviour: chained, refused and dropped
 * replacements, parent links and early exit. The last ones run the delegate visitors, which call
 * back after the children, with SubscriptCollector as the receiver.
 */
#include "SyntaxTestSupport.h"

#include "core/IMgrConsole.h"
#include "effects/language/ParentSyntax.h"
#include "effects/language/Visitor.h"
#include "effects/language/VisitorSyntaxDelegate.h"
#include "testsupport/RecordingConsole.h"

#include <functional>
#include <string>
#include <vector>

using namespace Corvane::Effects;

namespace {

// Logs every node it reaches, by class and, where there is one, by name or value, then walks on.
class RecordingVisitor : public Visitor
{
public:
    // Entries are pushed before the walk goes deeper, so the log is in pre-order: a parent stands
    // before its children.
    std::vector<std::string> log;

    // Each static_cast is guarded by the class check above it. The label comes from ClassToString,
    // so an int constant 7 becomes "Int Constant 7"; the tests compare these strings exactly.
    static std::string Describe(const Syntax* node)
    {
        std::string text = ClassToString(node->GetClass());
        if (node->GetClass() == kClass_Variable)
            text += " " + static_cast<const Variable*>(node)->GetIdentifier()->GetString();
        if (node->GetClass() == kClass_IntConstant)
            text += " " + std::to_string(static_cast<const IntConstant*>(node)->GetValue());
        if (node->GetClass() == kClass_FunctionPrototype)
            text += " " + static_cast<const FunctionPrototype*>(node)->GetName()->GetString();
        return text;
    }

// For classes whose Visit takes the node alone. Both the const and the mutable overload log first
// and then hand over to the base class, which does the descent. No hook runs here, so OnAny is not
// told about modules, prototypes, types or variable declarations.
#define RECORD_DECLARATION(X)                                                                      \
    bool Visit(const X* node) override                                                             \
    {                                                                                              \
        log.push_back(Describe(node));                                                             \
        return Visitor::Visit(node);                                                               \
    }                                                                                              \
    bool Visit(X* node) override                                                                   \
    {                                                                                              \
        log.push_back(Describe(node));                                                             \
        return Visitor::Visit(node);                                                               \
    }
// For classes that are reached through a parent slot, where F is the kind of node the slot holds
// (Statement or Expression). In the mutable overload the hook runs before the descent, and because
// of the && a false from the hook skips the children and is returned to the caller. The const
// overload has no hook, since only the mutable slot can take a replacement.
#define RECORD_CHILD(X, F)                                                                         \
    bool Visit(const X* node, TParentSyntaxConst<F>* parent) override                              \
    {                                                                                              \
        log.push_back(Describe(node));                                                             \
        return Visitor::Visit(node, parent);                                                       \
    }                                                                                              \
    bool Visit(X* node, TIParentSyntax<F>* parent) override                                        \
    {                                                                                              \
        log.push_back(Describe(node));                                                             \
        return OnMutable(node, parent) && Visitor::Visit(node, parent);                            \
    }

    RECORD_DECLARATION(Module)
    RECORD_DECLARATION(InterfaceDefinition)
    RECORD_DECLARATION(ClassDefinition)
    RECORD_DECLARATION(StructDefinition)
    RECORD_DECLARATION(FunctionParameter)
    RECORD_DECLARATION(FunctionDefinition)
    RECORD_DECLARATION(FunctionPrototype)
    RECORD_DECLARATION(VariableDeclaration)
    RECORD_DECLARATION(UserType)
    RECORD_DECLARATION(Type)
    RECORD_CHILD(JumpStatement, Statement)
    RECORD_CHILD(ForStatement, Statement)
    RECORD_CHILD(DoWhileStatement, Statement)
    RECORD_CHILD(WhileStatement, Statement)
    RECORD_CHILD(SelectionStatement, Statement)
    RECORD_CHILD(CompoundStatement, Statement)
    RECORD_CHILD(ExpressionStatement, Statement)
    RECORD_CHILD(DeclarationStatement, Statement)
    RECORD_CHILD(EmptyStatement, Statement)
    RECORD_CHILD(Condition, Expression)
    RECORD_CHILD(FunctionCall, Expression)
    RECORD_CHILD(Subscript, Expression)
    RECORD_CHILD(FunctionSelection, Expression)
    RECORD_CHILD(FieldSelection, Expression)
    RECORD_CHILD(Conditional, Expression)
    RECORD_CHILD(BinaryOperator, Expression)
    RECORD_CHILD(PostOperator, Expression)
    RECORD_CHILD(UnaryOperator, Expression)
    RECORD_CHILD(FloatConstant, Expression)
    RECORD_CHILD(BoolConstant, Expression)
    RECORD_CHILD(Assignment, Expression)

    bool Visit(const Variable* node, TParentSyntaxConst<Expression>* parent) override
    {
        log.push_back(Describe(node));
        return Visitor::Visit(node, parent);
    }
    // Written out by hand because a variable goes to its own typed hook and not to OnAny. The base
    // Visit is not called here; without a hook the walk simply goes on.
    bool Visit(Variable* node, TIParentSyntax<Expression>* parent) override
    {
        log.push_back(Describe(node));
        return OnVariable ? OnVariable(node, parent) : true;
    }
    bool Visit(const IntConstant* node, TParentSyntaxConst<Expression>* parent) override
    {
        log.push_back(Describe(node));
        return Visitor::Visit(node, parent);
    }
    // Same scheme as for Variable: OnInt decides the result, and OnAny does not see int constants.
    bool Visit(IntConstant* node, TIParentSyntax<Expression>* parent) override
    {
        log.push_back(Describe(node));
        return OnInt ? OnInt(node, parent) : true;
    }

    // An unset hook counts as true, so a test fills in only what it needs. The slot argument is
    // null when the walk was started at the node with a null slot.
    std::function<bool(Variable*, TIParentSyntax<Expression>*)> OnVariable;
    std::function<bool(IntConstant*, TIParentSyntax<Expression>*)> OnInt;
    // Receives the mutable visits of the RECORD_CHILD classes. The slot comes as the untyped
    // interface, so a hook has to know from GetSyntaxClass or from the node's class which
    // TIParentSyntax to cast it to.
    std::function<bool(Syntax*, IParentSyntax*)> OnAny;

private:
    bool OnMutable(Syntax* node, IParentSyntax* parent) { return OnAny ? OnAny(node, parent) : true; }
};

// Holds the sample module and its expected log side by side; a change to BuildModule needs the
// matching change in kExpectedOrder.
class Walk : public Corvane::Effects::Testing::ModuleTest
{
protected:
    // void main(int n) { int i = n; for (i = 0; i < n; i++) { if (i == 2) break; else f(i, x.y); } return; }
    // plus a global, a forward declaration, a class, an interface and a struct.
    void BuildModule()
    {
        // The initializer 1 shows up in the log after the type, as "Int Constant 1".
        module->AddVariableDeclaration(module->CreateDeclarationStatement(Decl(T(kType_Float), "g", Int(1))));
        module->AddFunctionDeclaration(Proto("f", T(kType_Void), {Param(kType_Int, "a")}));

        // The loop's parts are set here in another order than they are walked: the step is given
        // first, yet the log has initialization, condition, step and then body.
        ForStatement* loop = module->CreateForStatement(module->CreatePostOperator(kOperator_Increment, Var("i")));
        loop->SetInitialization(ExprStmt(module->CreateAssignment(kOperator_Equal, Var("i"), Int(0))));
        loop->SetCondition(module->CreateCondition(module->CreateBinaryOperator(kOperator_Less, Var("i"), Var("n"))));
        SelectionStatement* choice = module->CreateSelectionStatement();
        choice->SetCondition(module->CreateBinaryOperator(kOperator_Equal, Var("i"), Int(2)));
        // A jump without an expression adds a single "Jump Statement" entry and nothing below it;
        // the return at the end of the body behaves the same.
        choice->SetThen(module->CreateJumpStatement(kJump_Break, nullptr));
        // The call logs its arguments but not its name, and the field selection logs x but not the
        // field y.
        FunctionCall* call = module->CreateFunctionCall(S("f"));
        call->AddParameter(Var("i"));
        call->AddParameter(module->CreateFieldSelection(Var("x"), S("y")));
        choice->SetElse(ExprStmt(call));
        loop->SetStatement(Block({choice}));
        CompoundStatement* body = Block({module->CreateDeclarationStatement(Decl(T(kType_Int), "i", Var("n"))), loop,
                                         module->CreateJumpStatement(kJump_Return, nullptr)});
        module->AddFunctionDefinition(module->CreateFunctionDefinition(Proto("main", T(kType_Void), {Param(kType_Int, "n")}), body));

        // Only the member variable k leaves entries under "Class Definition". The coordinate P,
        // its initializer coordInit and the output color are there to show that the module's walk
        // passes them by.
        ClassDefinition* surface = module->CreateClassDefinition();
        surface->SetName(S("Surface"));
        surface->AddMemberVariable(Decl(T(kType_Float), "k"));
        surface->AddCoord(Decl(T(kType_Vec3), "P", Var("coordInit")));
        surface->AddOutput(T(kType_Vec4), S("color"));
        module->AddClassDefinition(surface);

        // Added in reverse name order: the walk goes by name.
        for (const char* name : {"IZ", "IA"})
        {
            InterfaceDefinition* definition = module->CreateInterfaceDefinition();
            definition->SetName(S(name));
            definition->AddMemberFunction(Proto(name[1] == 'Z' ? "z" : "a", T(kType_Float)));
            module->AddInterfaceDefinition(definition);
        }

        // None of these three additions has an entry in kExpectedOrder: the walk from the module
        // does not reach structs, loose statements or loose expressions.
        StructDefinition* structure = module->CreateStructDefinition();
        structure->AddMemberVariable(Decl(T(kType_Int), "hidden"));
        module->AddStructDefinition(structure);
        module->AddStatement(ExprStmt(Var("looseStatement")));
        module->AddExpression(Var("looseExpression"));
    }

    // Reading the list gives the module's order: variable declarations, function declarations,
    // function definitions, classes, interfaces. Within a declaration the type precedes the
    // initializer, so "int i = n" yields "Variable Declaration", "Type", "Variable n". Within a
    // function the prototype, with its return type and parameters, precedes the body. IA was added
    // after IZ, but its prototype a comes before z.
    const std::vector<std::string> kExpectedOrder = {
        "Module",
        "Declaration Statement", "Variable Declaration", "Type", "Int Constant 1",
        "Function Prototype f", "Type", "Function Parameter", "Type",
        "Function Definition", "Function Prototype main", "Type", "Function Parameter", "Type",
        "Compound Statement",
        "Declaration Statement", "Variable Declaration", "Type", "Variable n",
        "For Statement",
        "Expression Statement", "Assignment", "Variable i", "Int Constant 0",
        "Condition", "Binary Operator", "Variable i", "Variable n",
        "Post Operator", "Variable i",
        "Compound Statement", "Selection Statement", "Binary Operator", "Variable i", "Int Constant 2",
        "Jump Statement", "Expression Statement", "Function Call", "Variable i", "Field Selection", "Variable x",
        "Jump Statement",
        "Class Definition", "Variable Declaration", "Type",
        "Interface Definition", "Function Prototype a", "Type",
        "Interface Definition", "Function Prototype z", "Type"};
};

}

// One list serves both walks, so the const and the mutable overloads must descend in the same
// order. No hook is set, which leaves the tree unchanged between the two runs.
TEST_F(Walk, DefaultOrderOfTheMutableAndTheConstWalk)
{
    BuildModule();
    RecordingVisitor mutableWalk;
    EXPECT_TRUE(mutableWalk.Visit(module));
    EXPECT_EQ(mutableWalk.log, kExpectedOrder);

    RecordingVisitor constWalk;
    // The cast picks the const overload of Visit; without it the mutable one would run a second
    // time.
    EXPECT_TRUE(constWalk.Visit(static_cast<const Module*>(module)));
    EXPECT_EQ(constWalk.log, kExpectedOrder);
}

// The loop has a null step and no condition, and the log goes straight from the initialization to
// the body.
TEST_F(Walk, MissingPartsOfAForStatementAreSkipped)
{
    ForStatement* loop = module->CreateForStatement(nullptr);
    loop->SetInitialization(module->CreateEmptyStatement());
    loop->SetStatement(ExprStmt(Var("body")));
    RecordingVisitor visitor;
    // A bare nullptr does not say which slot type is meant, so the cast names it. A null slot is
    // fine for a walk's root here because no hook is set that would use it.
    EXPECT_TRUE(loop->AcceptVisitor(&visitor, static_cast<TIParentSyntax<Statement>*>(nullptr)));
    EXPECT_EQ(visitor.log, (std::vector<std::string>{"For Statement", "Empty Statement", "Expression Statement", "Variable body"}));
    // This tree was never added to the module, so the test deletes it itself; the other tests with
    // detached trees do likewise.
    delete loop;
}

// The parameter's type has length 4, yet the log ends at its "Type" entry with no "Int Constant 4"
// after it.
TEST_F(Walk, ArrayLengthsAreNotWalked)
{
    Type* array = T(kType_Float);
    array->SetArray(true);
    array->SetLength(Int(4));
    FunctionPrototype* prototype = Proto("f", T(kType_Void), {Param(array, "values")});
    RecordingVisitor visitor;
    EXPECT_TRUE(prototype->AcceptVisitor(&visitor));
    EXPECT_EQ(visitor.log, (std::vector<std::string>{"Function Prototype f", "Type", "Function Parameter", "Type"}));
    delete prototype;
}

// Follows one slot through two replacements, first from within OnVariable and then from within
// OnInt.
TEST_F(Walk, ReplacingAnExpressionStatementsExpression)
{
    ExpressionStatement* statement = ExprStmt(Var("old"));
    CompoundStatement* block = Block({statement});
    RecordingVisitor visitor;
    // old -> 7 -> new: the replacement of a replacement is applied and visited too.
    visitor.OnVariable = [&](Variable* node, TIParentSyntax<Expression>* slot) {
        // The name check ends the chain: when the replacement "new" is visited it comes through
        // this same hook and must be left alone.
        if (node->GetIdentifier()->GetString() == "old")
        {
            EXPECT_EQ(slot->GetParent(), statement);
            EXPECT_EQ(slot->GetSyntaxClass(), kClass_Expression);
            EXPECT_TRUE(slot->SetReplacement(Int(7)));
            // The replacement is pending at this point, which HasReplacement reports while the
            // hook is still running.
            EXPECT_TRUE(slot->HasReplacement());
        }
        return true;
    };
    visitor.OnInt = [&](IntConstant* node, TIParentSyntax<Expression>* slot) {
        if (node->GetValue() == 7)
        {
            EXPECT_TRUE(slot->SetReplacement(Var("new")));
        }
        return true;
    };
    EXPECT_TRUE(block->AcceptVisitor(&visitor, static_cast<TIParentSyntax<Statement>*>(nullptr)));
    EXPECT_EQ(visitor.log, (std::vector<std::string>{"Compound Statement", "Expression Statement", "Variable old",
                                                     "Int Constant 7", "Variable new"}));
    // ASSERT leaves the test on a mismatch, so the cast on the next line runs only on a Variable.
    ASSERT_EQ(statement->GetExpression()->GetClass(), kClass_Variable);
    EXPECT_EQ(static_cast<Variable*>(statement->GetExpression())->GetIdentifier()->GetString(), "new");
    delete block;
}

// Two kinds of list are covered: the block starts as 1, empty, 3, f(a, b) and should end as 1, 2,
// 3, f(a, 20).
TEST_F(Walk, ReplacingAnElementOfABlockAndOfAnArgumentList)
{
    CompoundStatement* block = Block({ExprStmt(Int(1)), module->CreateEmptyStatement(), ExprStmt(Int(3))});
    FunctionCall* call = module->CreateFunctionCall(S("f"));
    call->AddParameter(Var("a"));
    call->AddParameter(Var("b"));
    block->AddStatement(ExprStmt(call));

    RecordingVisitor visitor;
    visitor.OnAny = [&](Syntax* node, IParentSyntax* slot) {
        // The block itself arrives here with a null slot, so the class is tested before the slot
        // is touched. An EmptyStatement in this tree is a block element and has a Statement slot,
        // which makes the cast below valid.
        if (node->GetClass() == kClass_EmptyStatement)
        {
            // List elements of the default walk do not name their parent.
            EXPECT_EQ(slot->GetParent(), nullptr);
            EXPECT_EQ(slot->GetSyntaxClass(), kClass_Statement);
            static_cast<TIParentSyntax<Statement>*>(slot)->SetReplacement(ExprStmt(Int(2)));
        }
        return true;
    };
    visitor.OnVariable = [&](Variable* node, TIParentSyntax<Expression>* slot) {
        if (node->GetIdentifier()->GetString() == "b")
            slot->SetReplacement(Int(20));
        return true;
    };
    EXPECT_TRUE(block->AcceptVisitor(&visitor, static_cast<TIParentSyntax<Statement>*>(nullptr)));

    // The count stays at 4, as the element is exchanged in place and not inserted or removed.
    ASSERT_EQ(block->GetCountStatements(), 4);
    // Index i holds the value i + 1: 0 gives 1, 1 gives the replaced 2, and 2 gives 3. Index 3 is
    // the call and is checked separately.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(block->GetStatements()[i]->GetClass(), kClass_ExpressionStatement) << i;
        auto* constant = static_cast<IntConstant*>(static_cast<ExpressionStatement*>(block->GetStatements()[i])->GetExpression());
        EXPECT_EQ(constant->GetValue(), i + 1);
    }
    ASSERT_EQ(call->GetCountParameters(), 2);
    // The neighbour a keeps its class, which shows that only the argument whose slot was used has
    // changed.
    EXPECT_EQ(call->GetParameters()[0]->GetClass(), kClass_Variable);
    EXPECT_EQ(static_cast<IntConstant*>(call->GetParameters()[1])->GetValue(), 20);
    delete block;
}

// A slot takes one replacement per visited node. The first offer wins, the second returns false
// and is reported on the console.
TEST_F(Walk, ASecondReplacementIsRefused)
{
    Corvane::Testing::RecordingConsole console;
    Corvane::GetMgrConsole()->AddConsole(&console);

    ExpressionStatement* statement = ExprStmt(Var("old"));
    // Kept in a variable because a refused node stays with the caller, who deletes it at the end.
    Expression* refused = Int(2);
    RecordingVisitor visitor;
    visitor.OnVariable = [&](Variable*, TIParentSyntax<Expression>* slot) {
        EXPECT_TRUE(slot->SetReplacement(Int(1)));
        EXPECT_FALSE(slot->SetReplacement(refused));
        return true;
    };
    EXPECT_TRUE(statement->AcceptVisitor(&visitor, static_cast<TIParentSyntax<Statement>*>(nullptr)));
    // The console lives on the stack, so it has to be unregistered before the test returns. It is
    // done right after the walk, ahead of the ASSERT, which could otherwise leave early with the
    // console still registered.
    Corvane::GetMgrConsole()->RemoveConsole(&console, false);

    EXPECT_EQ(static_cast<IntConstant*>(statement->GetExpression())->GetValue(), 1);
    // Exactly one entry is expected: the accepted replacement is silent and the refused one logs
    // at debug level.
    ASSERT_EQ(console.entries.size(), 1u);
    EXPECT_EQ(console.entries[0].text, "TParentSyntaxDelegate::SetReplacement Not Replaced\n");
    EXPECT_EQ(console.entries[0].level, Corvane::IConsole::Debug);
    delete refused;
    delete statement;
}

// Global declarations and function bodies are visited with a slot that exists but stores nothing.
// SetReplacement returns true all the same, so its result does not tell a caller that the tree
// will change; HasReplacement does.
TEST_F(Walk, ReplacementsOfFunctionBodiesAndGlobalsAreDropped)
{
    module->AddVariableDeclaration(module->CreateDeclarationStatement(Decl(T(kType_Int), "g")));
    module->AddFunctionDefinition(module->CreateFunctionDefinition(Proto("f", T(kType_Void)), Block({})));
    std::vector<Statement*> offered;
    RecordingVisitor visitor;
    visitor.OnAny = [&](Syntax* node, IParentSyntax* slot) {
        if (node->GetClass() == kClass_DeclarationStatement || node->GetClass() == kClass_CompoundStatement)
        {
            // Each offered node is remembered, because the slot neither applies it nor takes it
            // over.
            offered.push_back(module->CreateEmptyStatement());
            EXPECT_TRUE(static_cast<TIParentSyntax<Statement>*>(slot)->SetReplacement(offered.back()));
            EXPECT_FALSE(slot->HasReplacement());
            EXPECT_EQ(slot->GetParent(), nullptr);
        }
        return true;
    };
    EXPECT_TRUE(visitor.Visit(module));
    // One offer for the global g and one for the body of f; the body is empty, so nothing nested
    // adds a third.
    EXPECT_EQ(offered.size(), 2u);
    EXPECT_EQ(module->GetVariableDeclarations()[0]->GetClass(), kClass_DeclarationStatement);
    EXPECT_EQ(module->GetFunctionDefinitions()[0]->GetCompoundStatement()->GetClass(), kClass_CompoundStatement);
    // The caller keeps what the null slots dropped.
    for (Statement* statement : offered)
        delete statement;
}

// An Expression slot can be narrower than its type suggests: the condition of a while takes only a
// Condition, and the function of a selection takes only a FunctionCall. Both are tried first with
// an int constant.
TEST_F(Walk, ConditionsAndCallsOfASelectionTakeOnlyTheirOwnClass)
{
    WhileStatement* loop = module->CreateWhileStatement(module->CreateCondition(Var("c")), module->CreateEmptyStatement());
    FunctionSelection* selection = module->CreateFunctionSelection(Var("object"), module->CreateFunctionCall(S("method")));
    CompoundStatement* block = Block({loop, ExprStmt(selection)});

    Expression* wrongForCondition = Int(1);
    Expression* wrongForCall = Int(2);
    RecordingVisitor visitor;
    visitor.OnAny = [&](Syntax* node, IParentSyntax* slot) {
        // Statement slots are turned away before the cast to an Expression slot. A null slot gets
        // past this check, but it belongs to the outer block, which matches neither case below.
        if (slot && slot->GetSyntaxClass() != kClass_Expression)
            return true;
        auto* expressionSlot = static_cast<TIParentSyntax<Expression>*>(slot);
        // The class of the inner expression is tested before it is cast to Variable. The name test
        // keeps the replacement, whose variable is d, from being replaced again.
        if (node->GetClass() == kClass_Condition && static_cast<Condition*>(node)->GetExpression()->GetClass() == kClass_Variable &&
            static_cast<Variable*>(static_cast<Condition*>(node)->GetExpression())->GetIdentifier()->GetString() == "c")
        {
            EXPECT_EQ(slot->GetParent(), loop);
            // A refusal for the wrong class does not use up the slot, so the matching Condition
            // offered next is still accepted.
            EXPECT_FALSE(expressionSlot->SetReplacement(wrongForCondition));
            EXPECT_TRUE(expressionSlot->SetReplacement(module->CreateCondition(Var("d"))));
        }
        if (node->GetClass() == kClass_FunctionCall && static_cast<FunctionCall*>(node)->GetName()->GetString() == "method")
        {
            // A slot for a field names its owner, unlike the list slots of a block or an argument
            // list.
            EXPECT_EQ(slot->GetParent(), selection);
            EXPECT_FALSE(expressionSlot->SetReplacement(wrongForCall));
            EXPECT_TRUE(expressionSlot->SetReplacement(module->CreateFunctionCall(S("other"))));
        }
        return true;
    };
    EXPECT_TRUE(block->AcceptVisitor(&visitor, static_cast<TIParentSyntax<Statement>*>(nullptr)));

    const auto* condition = static_cast<const Variable*>(loop->GetCondition()->GetExpression());
    EXPECT_EQ(condition->GetIdentifier()->GetString(), "d");
    EXPECT_EQ(selection->GetFunction()->GetName()->GetString(), "other");
    // Neither int constant entered the tree, so deleting the block would not cover them.
    delete wrongForCondition;
    delete wrongForCall;
    delete block;
}

// The false comes from the second argument of a call inside a function body. It has to pass
// through the call, the statement, the block and the function definition up to the module, so
// neither the third argument nor the next function is visited.
TEST_F(Walk, AFalseVisitStopsEveryEnclosingWalk)
{
    FunctionCall* call = module->CreateFunctionCall(S("f"));
    for (const char* name : {"a", "stop", "c"})
        call->AddParameter(Var(name));
    module->AddFunctionDefinition(module->CreateFunctionDefinition(Proto("main", T(kType_Void)), Block({ExprStmt(call)})));
    module->AddFunctionDefinition(module->CreateFunctionDefinition(Proto("later", T(kType_Void)), Block({})));

    RecordingVisitor visitor;
    visitor.OnVariable = [](Variable* node, TIParentSyntax<Expression>*) {
        return node->GetIdentifier()->GetString() != "stop";
    };
    EXPECT_FALSE(visitor.Visit(module));
    // A node is logged before its hook runs, so the one that stopped the walk is the last entry.
    EXPECT_EQ(visitor.log.back(), "Variable stop");
    for (const std::string& entry : visitor.log)
    {
        EXPECT_NE(entry, "Variable c");
        EXPECT_NE(entry, "Function Prototype later");
    }
}

// GetParent names the node that owns the slot, and GetParentSyntax gives the slot through which
// that owner was itself reached. Starting from i the owners are b[i], a[b[i]], the assignment and
// the statement.
TEST_F(Walk, ParentSlotsChainUpThroughFields)
{
    // a[b[i]] = 1;
    Subscript* inner = module->CreateSubscript(Var("b"), Var("i"));
    Subscript* outer = module->CreateSubscript(Var("a"), inner);
    Assignment* assignment = module->CreateAssignment(kOperator_Equal, outer, Int(1));
    ExpressionStatement* statement = ExprStmt(assignment);

    RecordingVisitor visitor;
    visitor.OnVariable = [&](Variable* node, TIParentSyntax<Expression>* slot) {
        if (node->GetIdentifier()->GetString() == "i")
        {
            EXPECT_EQ(slot->GetParent(), inner);
            IParentSyntax* up = slot->GetParentSyntax();
            EXPECT_EQ(up->GetParent(), outer);
            up = up->GetParentSyntax();
            EXPECT_EQ(up->GetParent(), assignment);
            up = up->GetParentSyntax();
            EXPECT_EQ(up->GetParent(), statement);
            // The statement itself was visited without a slot.
            EXPECT_EQ(up->GetParentSyntax(), nullptr);
        }
        return true;
    };
    EXPECT_TRUE(statement->AcceptVisitor(&visitor, static_cast<TIParentSyntax<Statement>*>(nullptr)));
    delete statement;
}

namespace {

// Receiver for the delegate visitors. Each callback returns true to keep the walk going, and the
// results gather in the vectors below or in the caller's counter.
class SubscriptCollector
{
public:
    // The array part must be a plain Variable, since it is cast without a check; both subscripts
    // in the test are built that way.
    bool OnSubscript(Subscript* node, TIParentSyntax<Expression>*)
    {
        order.push_back(static_cast<Variable*>(node->GetArray())->GetIdentifier()->GetString());
        return true;
    }

    // Names and parents grow together, so the same index in both belongs to one variable.
    bool OnConstVariable(const Variable* node, TParentSyntaxConst<Expression>* parent)
    {
        names.push_back(node->GetIdentifier()->GetString());
        parents.push_back(parent->GetParent());
        return true;
    }

    // The count pointer is the extra argument bound when the visitor is made. A replacement is
    // built in the node's own module, and its name "renamed" does not match "old", so the visit of
    // the new call does not replace again.
    bool OnCall(FunctionCall* node, TIParentSyntax<Expression>* slot, int* count)
    {
        ++*count;
        if (node->GetName()->GetString() == "old")
            slot->SetReplacement(node->GetModule()->CreateFunctionCall(node->GetModule()->CreateString("renamed")));
        return true;
    }

    std::vector<std::string> order;
    std::vector<std::string> names;
    std::vector<const Syntax*> parents;
};

}

// Children first means that the inner subscript is reported before the one around it, the reverse
// of what RecordingVisitor logs.
TEST_F(Walk, DelegateVisitorsSeeChildrenFirst)
{
    // outer[inner[0]]
    Subscript* inner = module->CreateSubscript(Var("inner"), Int(0));
    ExpressionStatement* statement = ExprStmt(module->CreateSubscript(Var("outer"), inner));
    SubscriptCollector collector;

    TVisitorSyntaxDelegate<Subscript, TIParentSyntax<Expression>> visitor(
        fastdelegate::MakeDelegate(&collector, &SubscriptCollector::OnSubscript));
    EXPECT_TRUE(statement->AcceptVisitor(&visitor, static_cast<TIParentSyntax<Statement>*>(nullptr)));
    EXPECT_EQ(collector.order, (std::vector<std::string>{"inner", "outer"}));

    TVisitorSyntaxConstDelegate<Variable, TParentSyntaxConst<Expression>> constVisitor(
        fastdelegate::MakeDelegate(&collector, &SubscriptCollector::OnConstVariable));
    // This const walk starts with a real slot object whose parent is null, where the mutable walk
    // above passes a null slot pointer.
    TParentSyntaxConst<Statement> top(nullptr);
    EXPECT_TRUE(static_cast<const ExpressionStatement*>(statement)->AcceptVisitor(&constVisitor, &top));
    // Variables have no children here, so they come in plain walk order: the array of the outer
    // subscript first, then the array inside its index.
    EXPECT_EQ(collector.names, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(collector.parents, (std::vector<const Syntax*>{statement->GetExpression(), inner}));
    delete statement;
}

// Shows that a replacement made from a delegate is applied and visited before the enclosing call
// gets its own callback.
TEST_F(Walk, DelegateVisitorWithAnArgumentCanReplace)
{
    FunctionCall* outer = module->CreateFunctionCall(S("g"));
    outer->AddParameter(module->CreateFunctionCall(S("old")));
    ExpressionStatement* statement = ExprStmt(outer);
    SubscriptCollector collector;
    int count = 0;

    TVisitorSyntaxDelegate1<FunctionCall, TIParentSyntax<Expression>, int*> visitor(
        &count, TVisitorSyntaxDelegate1<FunctionCall, TIParentSyntax<Expression>, int*>::Delegate(&collector, &SubscriptCollector::OnCall));
    EXPECT_TRUE(statement->AcceptVisitor(&visitor, static_cast<TIParentSyntax<Statement>*>(nullptr)));
    // old, its replacement, then g.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(static_cast<FunctionCall*>(outer->GetParameters()[0])->GetName()->GetString(), "renamed");
    delete statement;
}

// Members are logged in the order they were added. The first has a Vec3 type and an initializer,
// the second a user type and no initializer, hence "Type" and "Variable o" against a lone "User
// Type".
TEST_F(Walk, ConstWalkOfAStructReachesItsMembers)
{
    // The module's walk leaves structs out; a walk started at the struct itself enters it.
    StructDefinition* structure = module->CreateStructDefinition();
    structure->AddMemberVariable(Decl(T(kType_Vec3), "origin", Var("o")));
    structure->AddMemberVariable(Decl(UT("Hit"), "hit"));
    RecordingVisitor visitor;
    EXPECT_TRUE(static_cast<const StructDefinition*>(structure)->AcceptVisitor(&visitor));
    EXPECT_EQ(visitor.log, (std::vector<std::string>{"Struct Definition", "Variable Declaration", "Type", "Variable o",
                                                     "Variable Declaration", "User Type"}));
    delete structure;
}

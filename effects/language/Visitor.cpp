/*
 * Walks the syntax tree: a Visit hands the node's children the visitor in a fixed order, their
 * AcceptVisitor leads back to the Visit of their class, and a false result ends the whole walk. In
 * the mutable walk, statements and expressions come with a slot through which the visitor can ask
 * for another node. The request is carried out after the visit of the child returns, and the new
 * node is then visited as well. The const walk takes the same routes but offers no replacement.
 */
#include "effects/language/Visitor.h"

#include "effects/language/Module.h"
#include "effects/language/ParentSyntax.h"

#include <type_traits>

namespace Corvane::Effects {

namespace {

// Shared by the function bodies and the global declaration statements: replacements asked for
// there are dropped. It holds no state, so one instance serves every walk.
TParentSyntaxNull<Statement> gNullStatementSlot;

// Visits one child through its slot, then applies and visits replacements until none is pending.
template <typename T>
bool VisitThrough(Visitor* visitor, T* child, TIParentSyntax<T>* slot)
{
    // An absent child counts as visited, so optional parts do not stop the walk.
    if (!child)
        return true;
    if (!child->AcceptVisitor(visitor, slot))
        return false;
    while (slot->HasReplacement())
    {
        // Fetched before it is applied, because applying settles the request and the slot may not
        // hold the node afterwards.
        T* replacement = slot->GetReplacement();
        if (!slot->ApplyReplacement())
            return false;
        // The new node gets the same slot and may be replaced again: if A asks for B and B asks
        // for C, all three are visited in that order. A visitor that asks for a new node on each
        // visit would keep this loop running forever.
        if (!replacement->AcceptVisitor(visitor, slot))
            return false;
    }
    return true;
}

// A child held in a field with a setter of the family's type.
template <typename T, typename Node, typename Owner>
bool VisitField(Visitor* visitor, Node* node, IParentSyntax* nodeSlot, std::type_identity_t<T>* child,
                bool (Owner::*setter)(T*))
{
    if (!child)
        return true;
    // Binds the setter to this node, so a replacement is stored by, for example, SetLeft on the
    // owner. Owner is a separate parameter from Node because a setter inherited from a base class
    // has the base in its type.
    fastdelegate::FastDelegate1<T*, bool> bound(node, setter);
    // The slot gets the address of a local delegate and is itself local, so a visitor must not
    // keep it beyond the visit.
    TParentSyntaxDelegate<T> slot(node, nodeSlot, &bound);
    return VisitThrough<T>(visitor, child, &slot);
}

// Like VisitField, but Policy decides how the new expression is stored instead of a bound setter.
// It serves the conditions of for and while and the function of a FunctionSelection.
template <typename Policy>
bool VisitPolicyField(Visitor* visitor, typename Policy::ParentType* node, IParentSyntax* nodeSlot, Expression* child)
{
    if (!child)
        return true;
    ParentExpressionPolicy<Policy> slot(node, nodeSlot);
    return VisitThrough<Expression>(visitor, child, &slot);
}

// List elements, by position over the length the list had when the walk began.
template <typename T>
bool VisitElements(Visitor* visitor, std::vector<T*>& list, IParentSyntax* nodeSlot)
{
    // Elements appended during the walk are not visited. The second test guards against a list
    // that shrank: if it had 5 elements and two are removed, the walk ends at index 3 instead of
    // reading past the end.
    const size_t count = list.size();
    for (size_t i = 0; i < count && i < list.size(); ++i)
    {
        // The slot is given the list and a position rather than the element's address, which would
        // go stale if the vector reallocated. The first argument is null because this helper knows
        // the list but not the node that owns it.
        TParentSyntaxVectorElement<T> slot(nullptr, list, i, nodeSlot);
        if (!VisitThrough<T>(visitor, list[i], &slot))
            return false;
    }
    return true;
}

// Declarations, types and parameters take no slot.
template <typename List>
bool VisitEach(Visitor* visitor, List& list)
{
    // Bounded like VisitElements, since a visitor may also change these lists.
    const size_t count = list.size();
    for (size_t i = 0; i < count && i < list.size(); ++i)
    {
        if (list[i] && !list[i]->AcceptVisitor(visitor))
            return false;
    }
    return true;
}

template <typename Node>
bool VisitOne(Visitor* visitor, Node* node)
{
    // Answers true for null so that the && chains below can pass optional parts without testing
    // them.
    return !node || node->AcceptVisitor(visitor);
}

// The const walk: every child learns its parent and nothing else.
template <typename T>
bool VisitConst(Visitor* visitor, const Syntax* parent, const T* child)
{
    if (!child)
        return true;
    // Exists for the duration of this call, so the visitor must not store its address.
    TParentSyntaxConst<T> slot(parent);
    return child->AcceptVisitor(visitor, &slot);
}

template <typename T>
bool VisitConstElements(Visitor* visitor, const Syntax* parent, const std::vector<T*>& list)
{
    // The size is still read at each step: the list is const here, but the visitor may reach it by
    // another way.
    const size_t count = list.size();
    for (size_t i = 0; i < count && i < list.size(); ++i)
    {
        if (!VisitConst<T>(visitor, parent, list[i]))
            return false;
    }
    return true;
}

template <typename List>
bool VisitConstEach(Visitor* visitor, const List& list)
{
    const size_t count = list.size();
    for (size_t i = 0; i < count && i < list.size(); ++i)
    {
        // The const matters: a const vector still holds pointers to mutable nodes, so calling
        // through list[i] would choose the mutable AcceptVisitor and start the mutable walk from a
        // const one.
        const auto* node = list[i];
        if (node && !node->AcceptVisitor(visitor))
            return false;
    }
    return true;
}

template <typename Node>
bool VisitConstOne(Visitor* visitor, const Node* node)
{
    return !node || node->AcceptVisitor(visitor);
}

}

Visitor::~Visitor() = default;

// Module: globals, forward declarations, functions, classes and interfaces (in name order).
// Structs and the loose statements and expressions are not walked.

bool Visitor::Visit(const Module* node)
{
    const size_t count = node->GetVariableDeclarations().size();
    for (size_t i = 0; i < count && i < node->GetVariableDeclarations().size(); ++i)
    {
        // Here a global statement learns that the module is its parent. The mutable walk uses the
        // shared slot instead, which is tied to no node.
        if (!VisitConst<Statement>(this, node, node->GetVariableDeclarations()[i]))
            return false;
    }
    // The tests run from left to right and stop at the first failure: if a function declaration
    // answers false, neither definitions nor classes are visited.
    if (!VisitConstEach(this, node->GetFunctionDeclarations()) || !VisitConstEach(this, node->GetFunctionDefinitions()) ||
        !VisitConstEach(this, node->GetClassDefinitions()))
        return false;
    // Unlike the lists above, this container is walked by iterator, so a visitor must not remove
    // the interface it is visiting.
    for (const auto& entry : node->GetInterfaceDefinitions())
    {
        if (!VisitConstOne(this, entry.second))
            return false;
    }
    return true;
}

bool Visitor::Visit(Module* node)
{
    // Held by reference, so the bounds test in the loop sees globals that are added or removed
    // during the walk.
    auto& globals = node->GetVariableDeclarations();
    const size_t count = globals.size();
    for (size_t i = 0; i < count && i < globals.size(); ++i)
    {
        if (!VisitThrough<Statement>(this, globals[i], &gNullStatementSlot))
            return false;
    }
    if (!VisitEach(this, node->GetFunctionDeclarations()) || !VisitEach(this, node->GetFunctionDefinitions()) ||
        !VisitEach(this, node->GetClassDefinitions()))
        return false;
    for (auto& entry : node->GetInterfaceDefinitions())
    {
        if (!VisitOne(this, entry.second))
            return false;
    }
    return true;
}

bool Visitor::Visit(const InterfaceDefinition* node)
{
    return VisitConstEach(this, node->GetMemberFunctions());
}

bool Visitor::Visit(InterfaceDefinition* node)
{
    return VisitEach(this, node->GetMemberFunctions());
}

// Coords and outputs are not walked.
bool Visitor::Visit(const ClassDefinition* node)
{
    // Variables come first, so a visitor knows the members before it meets the function bodies
    // that may use them.
    return VisitConstEach(this, node->GetMemberVariables()) && VisitConstEach(this, node->GetMemberFunctions());
}

bool Visitor::Visit(ClassDefinition* node)
{
    return VisitEach(this, node->GetMemberVariables()) && VisitEach(this, node->GetMemberFunctions());
}

bool Visitor::Visit(const StructDefinition* node)
{
    // As the module walk passes over structs, a visitor that needs their members has to be given
    // the struct directly.
    return VisitConstEach(this, node->GetMemberVariables());
}

bool Visitor::Visit(StructDefinition* node)
{
    return VisitEach(this, node->GetMemberVariables());
}

bool Visitor::Visit(const FunctionParameter* node)
{
    return VisitConstOne(this, node->GetType());
}

bool Visitor::Visit(FunctionParameter* node)
{
    return VisitOne(this, node->GetType());
}

bool Visitor::Visit(const FunctionDefinition* node)
{
    // The prototype goes first, so the return type and the parameters are seen before the body
    // that uses them.
    return VisitConstOne(this, node->GetFunctionPrototype()) &&
           VisitConst<Statement>(this, node, node->GetCompoundStatement());
}

bool Visitor::Visit(FunctionDefinition* node)
{
    // Just the body as a whole cannot be replaced. The statements inside it get slots of their own
    // from the CompoundStatement walk.
    return VisitOne(this, node->GetFunctionPrototype()) &&
           VisitThrough<Statement>(this, node->GetCompoundStatement(), &gNullStatementSlot);
}

bool Visitor::Visit(const FunctionPrototype* node)
{
    return VisitConstOne(this, node->GetReturnType()) && VisitConstEach(this, node->GetParameters());
}

bool Visitor::Visit(FunctionPrototype* node)
{
    return VisitOne(this, node->GetReturnType()) && VisitEach(this, node->GetParameters());
}

bool Visitor::Visit(const VariableDeclaration* node)
{
    return VisitConstOne(this, node->GetType()) && VisitConst<Expression>(this, node, node->GetInitializer());
}

bool Visitor::Visit(VariableDeclaration* node)
{
    // Declarations receive no slot, so there is no outer one to pass on and null takes its place.
    // The chain of slots above an expression in the initializer ends at this declaration.
    return VisitOne(this, node->GetType()) &&
           VisitField<Expression>(this, node, nullptr, node->GetInitializer(), &VariableDeclaration::SetInitializer);
}

// The length of an array type is not walked.
bool Visitor::Visit(const UserType*)
{
    // A leaf has to answer true: false would end the whole walk, not just this branch.
    return true;
}

bool Visitor::Visit(UserType*)
{
    return true;
}

bool Visitor::Visit(const Type*)
{
    return true;
}

bool Visitor::Visit(Type*)
{
    return true;
}

// Statements

bool Visitor::Visit(const JumpStatement* node, TParentSyntaxConst<Statement>*)
{
    // For continue and break the expression is passed over even if one is set.
    if (node->GetType() != kJump_Return)
        return true;
    return VisitConst<Expression>(this, node, node->GetExpression());
}

bool Visitor::Visit(JumpStatement* node, TIParentSyntax<Statement>* parent)
{
    if (node->GetType() != kJump_Return)
        return true;
    return VisitField<Expression>(this, node, parent, node->GetExpression(), &JumpStatement::SetExpression);
}

bool Visitor::Visit(const ForStatement* node, TParentSyntaxConst<Statement>*)
{
    // This is the order of the source, not of execution: the iteration expression is visited
    // before the body, although it runs after it. A visitor that follows the flow of values has to
    // allow for that.
    return VisitConst<Statement>(this, node, node->GetInitialization()) &&
           VisitConst<Expression>(this, node, node->GetCondition()) &&
           VisitConst<Expression>(this, node, node->GetIteration()) &&
           VisitConst<Statement>(this, node, node->GetStatement());
}

bool Visitor::Visit(ForStatement* node, TIParentSyntax<Statement>* parent)
{
    // && evaluates a child's getter after the previous child is done, so if the visit of the
    // initialization changes the condition, the new condition is the one that is walked.
    return VisitField<Statement>(this, node, parent, node->GetInitialization(), &ForStatement::SetInitialization) &&
           VisitPolicyField<ReplaceConditionTyped<ForStatement>>(this, node, parent, node->GetCondition()) &&
           VisitField<Expression>(this, node, parent, node->GetIteration(), &ForStatement::SetIteration) &&
           VisitField<Statement>(this, node, parent, node->GetStatement(), &ForStatement::SetStatement);
}

bool Visitor::Visit(const DoWhileStatement* node, TParentSyntaxConst<Statement>*)
{
    // The body comes before the condition, the reverse of the while walk, matching both source and
    // execution order.
    return VisitConst<Statement>(this, node, node->GetStatement()) &&
           VisitConst<Expression>(this, node, node->GetExpression());
}

bool Visitor::Visit(DoWhileStatement* node, TIParentSyntax<Statement>* parent)
{
    return VisitField<Statement>(this, node, parent, node->GetStatement(), &DoWhileStatement::SetStatement) &&
           VisitField<Expression>(this, node, parent, node->GetExpression(), &DoWhileStatement::SetExpression);
}

bool Visitor::Visit(const WhileStatement* node, TParentSyntaxConst<Statement>*)
{
    return VisitConst<Expression>(this, node, node->GetCondition()) &&
           VisitConst<Statement>(this, node, node->GetStatement());
}

bool Visitor::Visit(WhileStatement* node, TIParentSyntax<Statement>* parent)
{
    // The condition takes a policy slot, as in the for walk, whereas the do-while keeps its
    // condition as an expression with a plain setter.
    return VisitPolicyField<ReplaceConditionTyped<WhileStatement>>(this, node, parent, node->GetCondition()) &&
           VisitField<Statement>(this, node, parent, node->GetStatement(), &WhileStatement::SetStatement);
}

bool Visitor::Visit(const SelectionStatement* node, TParentSyntaxConst<Statement>*)
{
    // Both branches are walked, and a missing else is null, which VisitConst accepts.
    return VisitConst<Expression>(this, node, node->GetCondition()) &&
           VisitConst<Statement>(this, node, node->GetThen()) && VisitConst<Statement>(this, node, node->GetElse());
}

bool Visitor::Visit(SelectionStatement* node, TIParentSyntax<Statement>* parent)
{
    return VisitField<Expression>(this, node, parent, node->GetCondition(), &SelectionStatement::SetCondition) &&
           VisitField<Statement>(this, node, parent, node->GetThen(), &SelectionStatement::SetThen) &&
           VisitField<Statement>(this, node, parent, node->GetElse(), &SelectionStatement::SetElse);
}

bool Visitor::Visit(const CompoundStatement* node, TParentSyntaxConst<Statement>*)
{
    return VisitConstElements(this, node, node->GetStatements());
}

bool Visitor::Visit(CompoundStatement* node, TIParentSyntax<Statement>* parent)
{
    // The block's own slot is handed on as the outer slot of its statements, so each nested block
    // adds a level to the chain.
    return VisitElements(this, node->GetStatements(), parent);
}

bool Visitor::Visit(const ExpressionStatement* node, TParentSyntaxConst<Statement>*)
{
    return VisitConst<Expression>(this, node, node->GetExpression());
}

bool Visitor::Visit(ExpressionStatement* node, TIParentSyntax<Statement>* parent)
{
    return VisitField<Expression>(this, node, parent, node->GetExpression(), &ExpressionStatement::SetExpression);
}

bool Visitor::Visit(const DeclarationStatement* node, TParentSyntaxConst<Statement>*)
{
    return VisitConstOne(this, node->GetDeclaration());
}

bool Visitor::Visit(DeclarationStatement* node, TIParentSyntax<Statement>*)
{
    // The statement's slot ends here because declarations take none. An expression in the
    // initializer therefore cannot reach this statement through its slots.
    return VisitOne(this, node->GetDeclaration());
}

bool Visitor::Visit(const EmptyStatement*, TParentSyntaxConst<Statement>*)
{
    return true;
}

bool Visitor::Visit(EmptyStatement*, TIParentSyntax<Statement>*)
{
    return true;
}

// Expressions

bool Visitor::Visit(const Condition* node, TParentSyntaxConst<Expression>*)
{
    // A condition can hold a declaration, as in while (bool b = f()), or an expression. When a
    // declaration is present, the expression is not walked.
    if (node->GetDeclaration())
        return VisitConstOne(this, node->GetDeclaration());
    return VisitConst<Expression>(this, node, node->GetExpression());
}

bool Visitor::Visit(Condition* node, TIParentSyntax<Expression>* parent)
{
    // In this form nothing has a slot for the condition's content: the declaration can be visited
    // but not replaced, though its initializer can.
    if (node->GetDeclaration())
        return VisitOne(this, node->GetDeclaration());
    return VisitField<Expression>(this, node, parent, node->GetExpression(), &Condition::SetExpression);
}

bool Visitor::Visit(const FunctionCall* node, TParentSyntaxConst<Expression>*)
{
    // Walks the arguments alone. The called function is not followed, so recursive functions do
    // not make the walk endless.
    return VisitConstElements(this, node, node->GetParameters());
}

bool Visitor::Visit(FunctionCall* node, TIParentSyntax<Expression>* parent)
{
    return VisitElements(this, node->GetParameters(), parent);
}

bool Visitor::Visit(const Subscript* node, TParentSyntaxConst<Expression>*)
{
    return VisitConst<Expression>(this, node, node->GetArray()) && VisitConst<Expression>(this, node, node->GetIndex());
}

bool Visitor::Visit(Subscript* node, TIParentSyntax<Expression>* parent)
{
    // The array is finished, replacements included, before the index is fetched and visited.
    return VisitField<Expression>(this, node, parent, node->GetArray(), &Subscript::SetArray) &&
           VisitField<Expression>(this, node, parent, node->GetIndex(), &Subscript::SetIndex);
}

bool Visitor::Visit(const FunctionSelection* node, TParentSyntaxConst<Expression>*)
{
    return VisitConst<Expression>(this, node, node->GetExpression()) &&
           VisitConst<Expression>(this, node, node->GetFunction());
}

bool Visitor::Visit(FunctionSelection* node, TIParentSyntax<Expression>* parent)
{
    // The expression is replaced through its setter, while the selected function, a child in its
    // own right, is replaced through a policy.
    return VisitField<Expression>(this, node, parent, node->GetExpression(), &FunctionSelection::SetExpression) &&
           VisitPolicyField<ReplaceFunction<FunctionSelection>>(this, node, parent, node->GetFunction());
}

bool Visitor::Visit(const FieldSelection* node, TParentSyntaxConst<Expression>*)
{
    // The selected field is not a child node, so a visitor that needs it has to read it from this
    // node.
    return VisitConst<Expression>(this, node, node->GetExpression());
}

bool Visitor::Visit(FieldSelection* node, TIParentSyntax<Expression>* parent)
{
    return VisitField<Expression>(this, node, parent, node->GetExpression(), &FieldSelection::SetExpression);
}

bool Visitor::Visit(const Variable*, TParentSyntaxConst<Expression>*)
{
    // Whatever the variable refers to is not followed, so its declaration is not visited again at
    // each use.
    return true;
}

bool Visitor::Visit(Variable*, TIParentSyntax<Expression>*)
{
    return true;
}

bool Visitor::Visit(const Conditional* node, TParentSyntaxConst<Expression>*)
{
    // Both results are walked whatever the condition holds, since this follows the tree and
    // evaluates nothing.
    return VisitConst<Expression>(this, node, node->GetCondition()) &&
           VisitConst<Expression>(this, node, node->GetTrue()) && VisitConst<Expression>(this, node, node->GetFalse());
}

bool Visitor::Visit(Conditional* node, TIParentSyntax<Expression>* parent)
{
    return VisitField<Expression>(this, node, parent, node->GetCondition(), &Conditional::SetCondition) &&
           VisitField<Expression>(this, node, parent, node->GetTrue(), &Conditional::SetTrue) &&
           VisitField<Expression>(this, node, parent, node->GetFalse(), &Conditional::SetFalse);
}

bool Visitor::Visit(const BinaryOperator* node, TParentSyntaxConst<Expression>*)
{
    // Left comes before right for all operators, including the logical ones that may skip their
    // right side when they run.
    return VisitConst<Expression>(this, node, node->GetLeft()) && VisitConst<Expression>(this, node, node->GetRight());
}

bool Visitor::Visit(BinaryOperator* node, TIParentSyntax<Expression>* parent)
{
    // A replacement on the left is in place before the right is visited: if a becomes 2 in a + b,
    // the visit of b already finds 2 + b.
    return VisitField<Expression>(this, node, parent, node->GetLeft(), &BinaryOperator::SetLeft) &&
           VisitField<Expression>(this, node, parent, node->GetRight(), &BinaryOperator::SetRight);
}

bool Visitor::Visit(const PostOperator* node, TParentSyntaxConst<Expression>*)
{
    return VisitConst<Expression>(this, node, node->GetExpression());
}

bool Visitor::Visit(PostOperator* node, TIParentSyntax<Expression>* parent)
{
    return VisitField<Expression>(this, node, parent, node->GetExpression(), &PostOperator::SetExpression);
}

bool Visitor::Visit(const UnaryOperator* node, TParentSyntaxConst<Expression>*)
{
    return VisitConst<Expression>(this, node, node->GetExpression());
}

bool Visitor::Visit(UnaryOperator* node, TIParentSyntax<Expression>* parent)
{
    return VisitField<Expression>(this, node, parent, node->GetExpression(), &UnaryOperator::SetExpression);
}

bool Visitor::Visit(const FloatConstant*, TParentSyntaxConst<Expression>*)
{
    return true;
}

bool Visitor::Visit(FloatConstant*, TIParentSyntax<Expression>*)
{
    // Has no children, but a visitor can still replace the constant through the slot; the walk
    // itself asks for nothing.
    return true;
}

bool Visitor::Visit(const IntConstant*, TParentSyntaxConst<Expression>*)
{
    return true;
}

bool Visitor::Visit(IntConstant*, TIParentSyntax<Expression>*)
{
    return true;
}

bool Visitor::Visit(const BoolConstant*, TParentSyntaxConst<Expression>*)
{
    return true;
}

bool Visitor::Visit(BoolConstant*, TIParentSyntax<Expression>*)
{
    return true;
}

bool Visitor::Visit(const Assignment* node, TParentSyntaxConst<Expression>*)
{
    // The target is visited before the value, as written in the source, although the value is
    // needed first when the assignment runs.
    return VisitConst<Expression>(this, node, node->GetLeft()) && VisitConst<Expression>(this, node, node->GetRight());
}

bool Visitor::Visit(Assignment* node, TIParentSyntax<Expression>* parent)
{
    // The target has a slot just like the value. A visitor that puts constants in place of
    // variables has to tell the sides apart, or a = a could become 2 = 2.
    return VisitField<Expression>(this, node, parent, node->GetLeft(), &Assignment::SetLeft) &&
           VisitField<Expression>(this, node, parent, node->GetRight(), &Assignment::SetRight);
}

}

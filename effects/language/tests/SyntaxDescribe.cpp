/*
 * Turns a syntax tree into one line of prefix text by walking it recursively. The statement and
 * expression overloads switch on the node's class tag, cast to the matching type and join the
 * texts of the children, mostly with an operator or keyword in front. Statements call into
 * expressions and types, and a type calls back into expressions for its array length. A null node
 * prints as "<null>" and a class without a case as "<?>", so a gap in the tree shows up in the
 * compared text.
 */
#include "SyntaxDescribe.h"

namespace Corvane::Effects::Testing {

namespace {

// A missing string gets a visible word, so it can't be confused with an empty one, which prints as
// nothing.
std::string Text(const String* s)
{
    return s ? s->GetString() : "<null>";
}

}

std::string Describe(const Type* node)
{
    if (!node)
        return "<null>";
    // The class tag decides whether the cast to UserType is valid. Such a type prints its own
    // name, and the others print their specifier's text, such as "vec3".
    std::string text = node->GetClass() == kClass_UserType ? Text(static_cast<const UserType*>(node)->GetName())
                                                           : TypeSpecifierToString(node->GetTypeSpecifier());
    // The length is tested here because Describe would turn null into "<null>". A float array of
    // length 4 gives "float[4]", one without a length gives "float[]".
    if (node->IsArray())
        text += "[" + (node->GetLength() ? Describe(node->GetLength()) : std::string()) + "]";
    return text;
}

std::string Describe(const Expression* node)
{
    if (!node)
        return "<null>";
    switch (node->GetClass())
    {
    case kClass_Assignment:
    {
        auto* n = static_cast<const Assignment*>(node);
        // The assignment operator is printed as its number, not through OperatorToString, so with
        // operator value 0 the text for x and 1 is "(= 0 x 1)".
        return "(= " + std::to_string(n->GetOperator()) + " " + Describe(n->GetLeft()) + " " + Describe(n->GetRight()) + ")";
    }
    case kClass_BinaryOperator:
    {
        auto* n = static_cast<const BinaryOperator*>(node);
        // The brackets show how operands were grouped: a + b * 2 gives "(+ a (* b 2))".
        return "(" + std::string(OperatorToString(n->GetOperator())) + " " + Describe(n->GetLeft()) + " " +
               Describe(n->GetRight()) + ")";
    }
    case kClass_UnaryOperator:
    {
        auto* n = static_cast<const UnaryOperator*>(node);
        // The "u" keeps a unary operator apart from a binary one with the same text: -a gives "(u-
        // a)".
        return "(u" + std::string(OperatorToString(n->GetOperator())) + " " + Describe(n->GetExpression()) + ")";
    }
    case kClass_PostOperator:
    {
        auto* n = static_cast<const PostOperator*>(node);
        // The longer prefix tells a++, "(post++ a)", from ++a, "(u++ a)".
        return "(post" + std::string(OperatorToString(n->GetOperator())) + " " + Describe(n->GetExpression()) + ")";
    }
    case kClass_BoolConstant:
        return static_cast<const BoolConstant*>(node)->GetValue() ? "true" : "false";
    case kClass_IntConstant:
        return std::to_string(static_cast<const IntConstant*>(node)->GetValue());
    case kClass_FloatConstant:
        // Prints the stored text, so no rounding or formatting gets in. The "f:" tells a float
        // written as 1 from the int constant 1.
        return "f:" + Text(static_cast<const FloatConstant*>(node)->GetString());
    case kClass_Conditional:
    {
        auto* n = static_cast<const Conditional*>(node);
        return "(? " + Describe(n->GetCondition()) + " " + Describe(n->GetTrue()) + " " + Describe(n->GetFalse()) + ")";
    }
    case kClass_Variable:
        return Text(static_cast<const Variable*>(node)->GetIdentifier());
    case kClass_FieldSelection:
    {
        auto* n = static_cast<const FieldSelection*>(node);
        return "(. " + Describe(n->GetExpression()) + " " + Text(n->GetField()) + ")";
    }
    case kClass_FunctionSelection:
    {
        auto* n = static_cast<const FunctionSelection*>(node);
        return "(.call " + Describe(n->GetExpression()) + " " + Describe(n->GetFunction()) + ")";
    }
    case kClass_Subscript:
    {
        auto* n = static_cast<const Subscript*>(node);
        return "([] " + Describe(n->GetArray()) + " " + Describe(n->GetIndex()) + ")";
    }
    case kClass_FunctionCall:
    {
        auto* n = static_cast<const FunctionCall*>(node);
        // A name wins over a type. A constructor call has no name and prints its type, so vec3(1,
        // 2) gives "(call vec3 1 2)".
        std::string text = "(call " + (n->GetName() ? Text(n->GetName()) : Describe(n->GetType()));
        for (const Expression* argument : n->GetParameters())
            text += " " + Describe(argument);
        return text + ")";
    }
    case kClass_Condition:
    {
        auto* n = static_cast<const Condition*>(node);
        // A condition is either a declaration or an expression. The expression is printed bare, so
        // the Condition node around it leaves no trace in the text.
        if (n->GetDeclaration())
        {
            auto* d = static_cast<const VariableDeclaration*>(n->GetDeclaration());
            return "(decl " + Describe(d->GetType()) + " " + Text(d->GetIdentifier()) + " " + Describe(d->GetInitializer()) + ")";
        }
        return Describe(n->GetExpression());
    }
    default:
        return "<?>";
    }
}

std::string Describe(const Statement* node)
{
    if (!node)
        return "<null>";
    switch (node->GetClass())
    {
    case kClass_EmptyStatement:
        return ";";
    case kClass_ExpressionStatement:
        // The semicolon tells the statement "x;" from the bare expression "x".
        return Describe(static_cast<const ExpressionStatement*>(node)->GetExpression()) + ";";
    case kClass_DeclarationStatement:
    {
        auto* d = static_cast<const DeclarationStatement*>(node)->GetDeclaration();
        return "(decl " + Describe(d->GetType()) + " " + Text(d->GetIdentifier()) + " " + Describe(d->GetInitializer()) + ")";
    }
    case kClass_CompoundStatement:
    {
        std::string text = "{";
        // Each statement brings its own leading space, so an empty block gives "{ }" and a block
        // with one statement "{ x; }".
        for (const Statement* s : static_cast<const CompoundStatement*>(node)->GetStatements())
            text += " " + Describe(s);
        return text + " }";
    }
    case kClass_SelectionStatement:
    {
        auto* n = static_cast<const SelectionStatement*>(node);
        // A missing else branch still prints, as in "(if c x; <null>)".
        return "(if " + Describe(n->GetCondition()) + " " + Describe(n->GetThen()) + " " + Describe(n->GetElse()) + ")";
    }
    case kClass_WhileStatement:
    {
        auto* n = static_cast<const WhileStatement*>(node);
        return "(while " + Describe(n->GetCondition()) + " " + Describe(n->GetStatement()) + ")";
    }
    case kClass_DoWhileStatement:
    {
        auto* n = static_cast<const DoWhileStatement*>(node);
        return "(do " + Describe(n->GetStatement()) + " " + Describe(n->GetExpression()) + ")";
    }
    case kClass_ForStatement:
    {
        auto* n = static_cast<const ForStatement*>(node);
        // All four parts are printed, absent ones as "<null>", so the position of a part tells
        // which one it is.
        return "(for " + Describe(n->GetInitialization()) + " " + Describe(n->GetCondition()) + " " +
               Describe(n->GetIteration()) + " " + Describe(n->GetStatement()) + ")";
    }
    case kClass_JumpStatement:
    {
        auto* n = static_cast<const JumpStatement*>(node);
        // Indexed by the jump type's value, so the order must match that enumeration, and a new
        // jump type needs a word here. The expression is printed for all three: a plain break
        // gives "(break <null>)".
        const char* words[] = {"continue", "break", "return"};
        return std::string("(") + words[n->GetType()] + " " + Describe(n->GetExpression()) + ")";
    }
    default:
        return "<?>";
    }
}

}

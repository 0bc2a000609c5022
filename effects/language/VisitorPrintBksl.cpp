/*
 * Turns a module's tree into BKSL source text and keeps a map from each line of that text to the
 * node it came from. Every Visit appends to _text; children go through _Print, which accepts null,
 * adds parentheses where the child would read back differently and keeps signs apart. StartNewLine
 * and EndLine keep the line map in step with the newlines. Functions and calls marked by the
 * optimiser print as comments. Printing also touches the tree: it sorts the module's lists in
 * place and rewrites float literals. A Visit that answers false leaves the text incomplete.
 */
#include "effects/language/VisitorPrintBksl.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/language/FormatString.h"
#include "effects/language/Module.h"
#include "effects/language/String.h"
#include "effects/shaders/IMgrEffects.h"

#include <algorithm>
#include <cmath>

namespace Corvane::Effects {

namespace {

// Indexed by the operator's enum value, as the tables below are by theirs, so the order of the
// entries must follow the enum.
const char* const kOperatorText[] = {"==", "!=", "*", "/", "%", "+", "-", "<<", ">>", "&", "^", "|",
                                     "++", "--", "!", "~", "&&", "^^", "||", "<", ">", "<=", ">=", ","};
const char* const kTypeText[] = {"void", "float", "int", "bool", "vec2", "vec3", "vec4", "bvec2", "bvec3", "bvec4",
                                 "ivec2", "ivec3", "ivec4", "mat2", "mat3", "mat4", "sampler2D", "sampler3D",
                                 "samplerCube", "primitive", "<user-defined>"};
// The trailing space belongs to the entry, so an absent qualifier prints nothing at all.
const char* const kPrecisionText[] = {"", "highp ", "mediump ", "lowp "};
const char* const kParameterQualifierText[] = {"", "", "out ", "inout "};

template <typename Table, typename Index>
const char* TextOf(const Table& table, Index index)
{
    // An index outside the table gives an empty text instead of a read past its end: with the four
    // precision entries, 4 and -1 both print nothing.
    const auto count = sizeof(table) / sizeof(table[0]);
    return index >= 0 && static_cast<size_t>(index) < count ? table[index] : "";
}

const char* KindOf(Optimization optimization)
{
    // Callers ask only about nodes whose mark is not kOptimization_None, so whatever is not
    // never-called is empty.
    return optimization == kOptimization_NeverCalled ? "never-called" : "empty";
}

const std::string& NameOf(const String* name)
{
    // Static, so that the returned reference outlives the call.
    static const std::string empty;
    return name ? name->GetString() : empty;
}

// Sorting with the nodes' own ordering. A merge sort never reads outside the list, whatever the
// ordering answers for unusual nodes.
template <typename Node>
void SortNodes(std::vector<Node*>& list)
{
    // Nodes that compare equal keep their order. The comparison dereferences both entries, so the
    // list must not hold null.
    std::stable_sort(list.begin(), list.end(), [](const Node* a, const Node* b) { return *a < *b; });
}

// Binds looser than a unary operator when printed: needs parentheses as an operand.
bool IsLoose(const Expression* node)
{
    // Binary operators need no entry here, because their Visit writes its own parentheses around
    // the whole expression.
    return node->GetClass() == kClass_Assignment || node->GetClass() == kClass_Conditional;
}

// Prints as something other than a postfix expression (an operator in front, or a sign).
bool IsPrefixed(const Expression* node)
{
    switch (node->GetClass())
    {
    case kClass_UnaryOperator:
        return true;
    case kClass_IntConstant:
        return static_cast<const IntConstant*>(node)->GetValue() < 0;
    case kClass_FloatConstant:
    {
        const auto* constant = static_cast<const FloatConstant*>(node);
        // A literal with its own text is printed from that text, so the text decides and not the
        // value.
        if (constant->GetString())
            return !constant->GetString()->GetString().empty() && constant->GetString()->GetString()[0] == '-';
        // signbit also catches negative zero, which prints with a minus sign although it is not
        // less than zero.
        return std::signbit(constant->GetValue());
    }
    default:
        return false;
    }
}

// Whether a statement's text ends with an if that has no else, which would take an "else"
// printed after it.
bool EndsWithOpenIf(const Statement* node)
{
    // Follows the last sub-statement down. For "while(b) if(c) x;" it steps from the loop to its
    // body and finds the if without an else. A compound statement or a do-while closes its own
    // text, so the search ends there with false, as it does on a missing body.
    while (node)
    {
        switch (node->GetClass())
        {
        case kClass_SelectionStatement:
        {
            const auto* selection = static_cast<const SelectionStatement*>(node);
            if (!selection->GetElse())
                return true;
            node = selection->GetElse();
            break;
        }
        case kClass_WhileStatement:
        case kClass_ForStatement:
            node = static_cast<const IterationStatement*>(node)->GetStatement();
            break;
        default:
            return false;
        }
    }
    return false;
}

IMgrConsole* Console()
{
    return GetMgrConsole();
}

}

// Either pointer may be null: without a result, function selections fail without a message, and
// without an effects manager every named output counts as unknown.
VisitorPrintBksl::VisitorPrintBksl(Result* result, IMgrEffects* mgrEffects, bool useOutputAttachmentIndex)
    : _result(result), _mgrEffects(mgrEffects), _useOutputAttachmentIndex(useOutputAttachmentIndex)
{
}

VisitorPrintBksl::~VisitorPrintBksl() = default;

Syntax* VisitorPrintBksl::GetSyntaxForLine(int line) const
{
    if (line >= 1 && static_cast<size_t>(line) < _lineMap.size())
        return _lineMap[static_cast<size_t>(line) - 1];
    return _module;
}

void VisitorPrintBksl::_Indent()
{
    // The clamp keeps a negative depth from turning into a huge count when cast to size_t.
    _text.append(static_cast<size_t>(std::max(_indentation, 0)), '\t');
}

// Writes no newline; it indents and makes the node the owner of the line being written. When
// called twice on one line, the later node wins.
void VisitorPrintBksl::StartNewLine(Syntax* node)
{
    _Indent();
    // back() on an empty vector is undefined, so a node printed without a module around it first
    // gets an entry for its line.
    if (_lineMap.empty())
        _lineMap.push_back(nullptr);
    _lineMap.back() = node;
}

// The node passed in owns the line that now begins, not the one that ended, until a StartNewLine
// on that line names another. One entry per newline keeps the map in step with the text.
void VisitorPrintBksl::EndLine(Syntax* node)
{
    _text += "\n";
    _lineMap.push_back(node);
}

bool VisitorPrintBksl::_Print(Expression* node, Context context)
{
    // Optional children can thus be passed without a check by the caller.
    if (!node)
        return true;
    // An integer in front of "." would read back as the start of a float.
    const bool parenthesise = (context != kContext_Free && IsLoose(node)) ||
                              (context == kContext_Postfix && (IsPrefixed(node) || node->GetClass() == kClass_IntConstant));
    if (parenthesise)
        _text += "(";
    // Taken after the opening parenthesis, so a parenthesised child has "(" before it and needs no
    // space.
    const size_t start = _text.size();
    // The slot merely fills the parameter; the Visits here ignore it and replace nothing.
    const bool printed = node->AcceptVisitor(this, &_nullExpressionSlot);
    // Two signs printed side by side would read back as one "++" or "--" token.
    if (start > 0 && start < _text.size())
    {
        // For a minus b with b the constant -1, the text "(a-" is followed by "-1" and becomes
        // "(a- -1)".
        const char before = _text[start - 1];
        if ((before == '-' || before == '+') && _text[start] == before)
            _text.insert(start, " ");
    }
    if (parenthesise)
        _text += ")";
    return printed;
}

bool VisitorPrintBksl::_Print(Statement* node)
{
    // A null statement prints not even a semicolon, so a caller whose syntax needs a statement
    // must write one itself.
    return !node || node->AcceptVisitor(this, &_nullStatementSlot);
}

// Module

bool VisitorPrintBksl::Visit(Module* node)
{
    // Text and line map are emptied together because each entry stands for one line. _module is
    // set before any child is visited, since malformed accumulate() calls are logged to it.
    _lineMap.clear();
    _text.clear();
    _module = node;

    // Reorders the module's own lists. The sections then print as structs, variables, prototypes
    // and definitions, so that a function body may use any of the others whatever its place among
    // the definitions.
    SortNodes(node->GetStructDefinitions());
    SortNodes(node->GetVariableDeclarations());
    SortNodes(node->GetFunctionDeclarations());
    SortNodes(node->GetFunctionDefinitions());

    _lineMap.push_back(node);
    for (StructDefinition* definition : node->GetStructDefinitions())
    {
        if (!definition->AcceptVisitor(this))
            return false;
        EndLine(node);
    }
    EndLine(node);
    for (DeclarationStatement* declaration : node->GetVariableDeclarations())
    {
        // A declaration statement ends its own line, so no EndLine follows here.
        if (!_Print(declaration))
            return false;
    }
    EndLine(node);
    for (FunctionPrototype* prototype : node->GetFunctionDeclarations())
    {
        if (!prototype->AcceptVisitor(this))
            return false;
        // For a removed prototype the semicolon falls into the comment and has no effect.
        _text += ";";
        EndLine(node);
    }
    EndLine(node);
    for (FunctionDefinition* definition : node->GetFunctionDefinitions())
    {
        if (!definition->AcceptVisitor(this))
            return false;
        EndLine(node);
    }
    for (ClassDefinition* definition : node->GetClassDefinitions())
    {
        if (!definition->AcceptVisitor(this))
            return false;
        EndLine(node);
    }

    // Which outputs are used is known only after all calls have been printed, so their uniforms
    // are put in front of the finished text.
    if (_useOutputAttachmentIndex)
    {
        std::string header;
        for (auto name = _outputsUsed.rbegin(); name != _outputsUsed.rend(); ++name)
            header += "uniform int __outputAttachmentIndex_" + *name + ";\n";
        header += "\n";
        _text.insert(0, header);
        _lineMap.insert(_lineMap.begin(), _outputsUsed.size() + 1, node);
    }
    return true;
}

// Declarations

bool VisitorPrintBksl::Visit(ClassDefinition* node)
{
    // Members print as plain global variables and functions, with neither a class name nor braces
    // around them.
    for (VariableDeclaration* member : node->GetMemberVariables())
    {
        if (!member->AcceptVisitor(this))
            return false;
        _text += ";";
        EndLine(node);
    }
    for (FunctionDefinition* function : node->GetMemberFunctions())
    {
        if (!function->AcceptVisitor(this))
            return false;
        EndLine(node);
    }
    return true;
}

bool VisitorPrintBksl::Visit(StructDefinition* node)
{
    _text += node->IsUniform() ? "uniformblock" : "struct";
    if (node->GetName())
        _text += " " + node->GetName()->GetString();
    EndLine(node);
    _text += "{";
    EndLine(node);
    for (VariableDeclaration* member : node->GetMemberVariables())
    {
        // The Visit of a variable does not indent, because it also prints inside conditions, so
        // the tab is written here.
        _text += "\t";
        if (!member->AcceptVisitor(this))
            return false;
        _text += ";";
        EndLine(node);
    }
    _text += "};";
    EndLine(node);
    return true;
}

bool VisitorPrintBksl::Visit(FunctionParameter* node)
{
    _text += TextOf(kParameterQualifierText, node->GetParameterQualifier());
    if (node->GetType() && !node->GetType()->AcceptVisitor(this))
        return false;
    if (node->GetName())
        _text += " " + node->GetName()->GetString();
    // The length belongs after the name, as in "float a[3]", so the type cannot print it. An array
    // without a length gives "[]".
    if (node->GetType() && node->GetType()->IsArray())
    {
        _text += "[";
        if (!_Print(node->GetType()->GetLength()))
            return false;
        _text += "]";
    }
    return true;
}

bool VisitorPrintBksl::Visit(FunctionDefinition* node)
{
    // The whole definition shrinks to one comment line. A definition must be marked whenever its
    // own prototype is, or its body would follow a header that printed as a comment.
    if (node->GetOptimization() != kOptimization_None)
    {
        const FunctionPrototype* prototype = node->GetFunctionPrototype();
        _text += std::string("// optimizer removed definition of ") + KindOf(node->GetOptimization()) + " function " +
                 (prototype ? NameOf(prototype->GetName()) : std::string());
        EndLine(node);
        return true;
    }
    if (node->GetFunctionPrototype() && !node->GetFunctionPrototype()->AcceptVisitor(this))
        return false;
    EndLine(node);
    return _Print(node->GetCompoundStatement());
}

// Ends with neither a semicolon nor a newline, since both a declaration and a definition print
// through it and go on differently.
bool VisitorPrintBksl::Visit(FunctionPrototype* node)
{
    if (node->GetOptimization() != kOptimization_None)
    {
        _text += std::string("// optimizer removed prototype for ") + KindOf(node->GetOptimization()) + " function " +
                 NameOf(node->GetName());
        return true;
    }
    StartNewLine(node);
    if (node->GetReturnType() && !node->GetReturnType()->AcceptVisitor(this))
        return false;
    _text += " " + NameOf(node->GetName()) + "(";
    bool first = true;
    for (FunctionParameter* parameter : node->GetParameters())
    {
        if (!first)
            _text += ", ";
        first = false;
        if (parameter && !parameter->AcceptVisitor(this))
            return false;
    }
    _text += ")";
    return true;
}

// Leaves the semicolon to the caller, because the declaration may stand in a statement, a struct
// or a condition.
bool VisitorPrintBksl::Visit(VariableDeclaration* node)
{
    Type* type = node->GetType();
    // A declaration without a type or of a user-defined type prints nothing and still succeeds, so
    // the rest of the module goes on printing.
    if (!type || type->GetTypeSpecifier() == kType_UserDefined)
        return true;
    if (node->IsStatic())
        _text += "static ";
    if (node->IsConst())
        _text += "const ";
    if (node->GetStorageQualifier() != kStorage_None)
        _text += std::string(StorageQualifierToString(node->GetStorageQualifier())) + " ";
    if (!type->AcceptVisitor(this))
        return false;
    _text += " " + NameOf(node->GetIdentifier());
    if (type->GetLength())
    {
        _text += "[";
        if (!_Print(type->GetLength()))
            return false;
        _text += "]";
    }
    if (node->GetInitializer())
    {
        _text += " = ";
        if (!_Print(node->GetInitializer()))
            return false;
    }
    return true;
}

bool VisitorPrintBksl::Visit(UserType* node)
{
    _text += NameOf(node->GetName());
    return true;
}

// Array lengths are left to the callers, which write them after the name.
bool VisitorPrintBksl::Visit(Type* node)
{
    _text += TextOf(kPrecisionText, node->GetPrecisionQualifier());
    _text += TextOf(kTypeText, node->GetTypeSpecifier());
    return true;
}

// Statements

bool VisitorPrintBksl::Visit(JumpStatement* node, TIParentSyntax<Statement>*)
{
    StartNewLine(node);
    switch (node->GetType())
    {
    case kJump_Continue:
        _text += "continue";
        break;
    case kJump_Break:
        _text += "break";
        break;
    case kJump_Return:
        // Without an expression this gives "return ;", which is still a valid statement.
        _text += "return ";
        if (!_Print(node->GetExpression()))
            return false;
        break;
    default:
        break;
    }
    _text += ";";
    EndLine(node);
    return true;
}

// The loop header takes two lines when the initialisation is a declaration or expression
// statement, as that ends its own line: "for(int i = 0;" and then "(i<4);i++)".
bool VisitorPrintBksl::Visit(ForStatement* node, TIParentSyntax<Statement>*)
{
    StartNewLine(node);
    _text += "for(";
    // A loop made in code may lack its initialisation or its body; each then prints as an empty
    // statement, so that the text keeps its two semicolons and the next statement stays out of
    // the loop.
    if (!node->GetInitialization())
        _text += ";";
    else if (!_Print(node->GetInitialization()))
        return false;
    // The initialisation has already written the first semicolon, so the condition follows
    // directly.
    StartNewLine(node);
    if (!_Print(node->GetCondition()))
        return false;
    _text += ";";
    if (!_Print(node->GetIteration()))
        return false;
    _text += ")";
    EndLine(node);
    if (!node->GetStatement())
    {
        StartNewLine(node);
        _text += ";";
        EndLine(node);
        return true;
    }
    return _Print(node->GetStatement());
}

bool VisitorPrintBksl::Visit(DoWhileStatement* node, TIParentSyntax<Statement>*)
{
    StartNewLine(node);
    _text += "do";
    EndLine(node);
    if (!_Print(node->GetStatement()))
        return false;
    StartNewLine(node);
    _text += "while(";
    if (!_Print(node->GetExpression()))
        return false;
    _text += ");";
    EndLine(node->GetExpression());
    return true;
}

bool VisitorPrintBksl::Visit(WhileStatement* node, TIParentSyntax<Statement>*)
{
    StartNewLine(node);
    _text += "while(";
    if (!_Print(node->GetCondition()))
        return false;
    _text += ")";
    EndLine(node);
    return _Print(node->GetStatement());
}

bool VisitorPrintBksl::Visit(SelectionStatement* node, TIParentSyntax<Statement>*)
{
    StartNewLine(node);
    _text += "if (";
    if (!_Print(node->GetCondition()))
        return false;
    _text += ")";
    EndLine(node->GetCondition());

    Statement* then = node->GetThen();
    Statement* otherwise = node->GetElse();
    // An "else" after a branch that ends in an if without one would read back as that inner
    // if's: such a branch goes into braces.
    const bool braceThen = otherwise && EndsWithOpenIf(then);
    // A compound statement keeps the depth of its if and indents its own contents; any other
    // branch is set one level deeper.
    const bool indentThen = then && then->GetClass() != kClass_CompoundStatement;
    // With a then-branch "if (b) x;" and an else "y;", the braces keep the else with the outer if.
    if (braceThen)
    {
        StartNewLine(then);
        _text += "{";
        EndLine(then);
    }
    if (indentThen)
        ++_indentation;
    // The answer is kept until the depth is restored, so a failed branch does not leave the
    // indentation raised.
    const bool thenPrinted = _Print(then);
    if (indentThen)
        --_indentation;
    if (!thenPrinted)
        return false;
    if (braceThen)
    {
        StartNewLine(then);
        _text += "}";
        EndLine(then);
    }

    if (!otherwise)
        return true;
    // An empty statement as the branch ends without a newline, so "else" gets one of its own;
    // after other branches this leaves a blank line. The map entry is added by hand to match.
    _text += "\n";
    _lineMap.push_back(then);
    StartNewLine(otherwise);
    _text += "else";
    EndLine(otherwise);
    StartNewLine(otherwise);
    return _Print(otherwise);
}

bool VisitorPrintBksl::Visit(CompoundStatement* node, TIParentSyntax<Statement>*)
{
    StartNewLine(node);
    _text += "{";
    EndLine(node);
    ++_indentation;
    bool printed = true;
    // Leaves the loop by break and not by return, so that the indentation is lowered on failure
    // too.
    for (Statement* statement : node->GetStatements())
    {
        if (!_Print(statement))
        {
            printed = false;
            break;
        }
    }
    --_indentation;
    if (!printed)
        return false;
    StartNewLine(node);
    _text += "}";
    EndLine(node);
    return true;
}

bool VisitorPrintBksl::Visit(ExpressionStatement* node, TIParentSyntax<Statement>*)
{
    StartNewLine(node);
    if (!_Print(node->GetExpression()))
        return false;
    // After a removed call without arguments the semicolon ends up inside the comment; after one
    // with arguments it follows the closing brace. An accumulate() call that was omitted leaves
    // just this semicolon.
    _text += ";";
    EndLine(node);
    return true;
}

bool VisitorPrintBksl::Visit(DeclarationStatement* node, TIParentSyntax<Statement>*)
{
    StartNewLine(node);
    if (node->GetDeclaration() && !node->GetDeclaration()->AcceptVisitor(this))
        return false;
    _text += ";";
    EndLine(node);
    return true;
}

bool VisitorPrintBksl::Visit(EmptyStatement*, TIParentSyntax<Statement>*)
{
    // Writes no newline and no indentation, so whatever prints next continues on this line.
    _text += ";";
    return true;
}

// Expressions

bool VisitorPrintBksl::Visit(Condition* node, TIParentSyntax<Expression>*)
{
    // A condition that declares a variable prints the declaration, and its expression is not
    // looked at.
    if (node->GetDeclaration())
        return node->GetDeclaration()->AcceptVisitor(this);
    return _Print(node->GetExpression());
}

// Prints the arguments of a dropped call as statements in a block, so that their effects remain:
// f(i++, g(x)) gives the comment, then "{", "i++;", "g(x);" and "}". This fits only where the call
// is a whole statement. The last line stays open, because the enclosing statement adds the
// semicolon and the newline.
bool VisitorPrintBksl::_PrintRemovedCall(FunctionCall* node)
{
    _text += std::string("// optimizer removed call to ") + KindOf(node->GetOptimization()) + " function " +
             NameOf(node->GetName());
    EndLine(node);
    if (node->GetParameters().empty())
        return true;
    bool printed = true;
    _Indent();
    _text += "// emitting parameters of removed call as standalone expressions:";
    EndLine(node);
    _Indent();
    _text += "{";
    EndLine(node);
    ++_indentation;
    for (Expression* argument : node->GetParameters())
    {
        _Indent();
        // The argument is printed first and the answers combined after, so one failure does not
        // keep the later arguments from printing.
        printed = _Print(argument) && printed;
        _text += ";";
        EndLine(node);
    }
    --_indentation;
    _Indent();
    _text += "}";
    return printed;
}

bool VisitorPrintBksl::Visit(FunctionCall* node, TIParentSyntax<Expression>*)
{
    if (node->GetOptimization() != kOptimization_None)
        return _PrintRemovedCall(node);

    // A call without a function name is a constructor such as vec3(...), named after its type.
    // Types outside the range from float to mat4 leave the name empty.
    std::string name;
    if (node->GetName())
        name = node->GetName()->GetString();
    else if (node->GetType())
    {
        const TypeSpecifier specifier = node->GetType()->GetTypeSpecifier();
        if (specifier >= kType_Float && specifier <= kType_Mat4)
            name = kTypeText[specifier];
    }

    std::string firstArgument;
    bool replaceFirst = false;
    // accumulate(output, value) and bkAccumulateUnoccluded(output, value) name an output first.
    if (node->GetName() && (name == "accumulate" || name == "bkAccumulateUnoccluded"))
    {
        static const char* const kMalformed =
            "Malformed accumulate() call found during code generation - must be of the form accumulate(output, value)";
        static const char* const kNotAnOutput = "First parameter of an accumulate() call must be an output variable or int constant";
        static const char* const kNoIndexArray = "CANNOT GENERATE BKSL WITHOUT OUTPUT ATTACHMENT INDEX ARRAY\n";
        // A wrong count is reported to the console and the module, and the false answer stops the
        // whole print.
        if (node->GetCountParameters() != 2)
        {
            Console()->Debug("%s\n", kMalformed);
            if (_module)
                _module->LogError(kMalformed);
            return false;
        }
        const Expression* output = node->GetParameters()[0];
        if (output && output->GetClass() == kClass_Variable)
        {
            const std::string outputName = NameOf(static_cast<const Variable*>(output)->GetIdentifier());
            // Logged as a warning, yet it ends the print, because without the index uniforms a
            // named output has no text to stand for it.
            if (!_useOutputAttachmentIndex)
            {
                if (_module)
                    _module->LogWarning(kNoIndexArray);
                Console()->Debug("%s", kNoIndexArray);
                return false;
            }
            // Unlike the other cases this one succeeds: the call prints nothing and the rest of
            // the module is still generated.
            if (!_mgrEffects || !_mgrEffects->HasOutput(outputName))
            {
                const std::string warning = "accumulate() call refers to unknown output '" + outputName + "', call omitted...";
                if (_module)
                    _module->LogWarning(warning);
                Console()->Debug("%s\n", warning.c_str());
                return true;
            }
            // accumulate(depth, z) prints as accumulate(__outputAttachmentIndex_depth, z).
            // Recording the name makes Visit(Module) declare that uniform in the header.
            firstArgument = "__outputAttachmentIndex_" + outputName;
            replaceFirst = true;
            _outputsUsed.insert(outputName);
        }
        else if (output && output->GetClass() == kClass_IntConstant)
        {
            // A constant is used directly as the index, so it needs no uniform and works without
            // the index setting too.
            firstArgument = FormatString("%d", static_cast<const IntConstant*>(output)->GetValue());
            replaceFirst = true;
        }
        else
        {
            // Any other first argument, a missing one included, is an error that stops the print.
            Console()->Debug("%s\n", kNotAnOutput);
            if (_module)
                _module->LogError(kNotAnOutput);
            return false;
        }
    }

    _text += name + "(";
    bool printed = true;
    const auto& arguments = node->GetParameters();
    // A comma expression as an argument cannot be mistaken for two, because the binary operator
    // writes its own parentheses. Printing goes on after a failed argument, so function selections
    // in later ones still add their messages.
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (i > 0)
            _text += ", ";
        if (i == 0 && replaceFirst)
            _text += firstArgument;
        else
            printed = _Print(arguments[i]) && printed;
    }
    _text += ")";
    return printed;
}

bool VisitorPrintBksl::Visit(Subscript* node, TIParentSyntax<Expression>*)
{
    // The postfix context puts a signed or otherwise looser base in parentheses: a negated a
    // subscripted by 0 prints "(-a)[0]", as "-a[0]" would negate the element instead. The index
    // stands between brackets and needs none.
    if (!_Print(node->GetArray(), kContext_Postfix))
        return false;
    _text += "[";
    if (!_Print(node->GetIndex()))
        return false;
    _text += "]";
    return true;
}

bool VisitorPrintBksl::Visit(FunctionSelection* node, TIParentSyntax<Expression>*)
{
    // A function selection has no printed form, so reaching one is always a failure; the message
    // gives the source range and, for a plain variable, its name.
    if (_result)
    {
        const std::string location = node->GetRange().ToString();
        const Expression* object = node->GetExpression();
        if (object && object->GetClass() == kClass_Variable)
            _result->Add("%s: Class \"%s\" cannot be found.", location.c_str(),
                         NameOf(static_cast<const Variable*>(object)->GetIdentifier()).c_str());
        else
            _result->Add("%s: Class for function selection cannot be resolved.", location.c_str());
    }
    return false;
}

bool VisitorPrintBksl::Visit(FieldSelection* node, TIParentSyntax<Expression>*)
{
    // Without the postfix context, selecting a field of a negated v would print "-v.x" and read
    // back as the negated field.
    if (!_Print(node->GetExpression(), kContext_Postfix))
        return false;
    _text += "." + NameOf(node->GetField());
    return true;
}

bool VisitorPrintBksl::Visit(Variable* node, TIParentSyntax<Expression>*)
{
    _text += NameOf(node->GetIdentifier());
    return true;
}

bool VisitorPrintBksl::Visit(Conditional* node, TIParentSyntax<Expression>*)
{
    // The three parts are enclosed, but not the whole; _Print adds the outer pair when the
    // conditional is an operand. As the right side of a product it gives "(a*((c) ? (x) : (y)))".
    _text += "(";
    if (!_Print(node->GetCondition()))
        return false;
    _text += ") ? (";
    if (!_Print(node->GetTrue()))
        return false;
    _text += ") : (";
    if (!_Print(node->GetFalse()))
        return false;
    _text += ")";
    return true;
}

bool VisitorPrintBksl::Visit(BinaryOperator* node, TIParentSyntax<Expression>*)
{
    // Either side of a comma reads back whole; every other operator binds tighter than an
    // assignment or a conditional.
    const Context context = node->GetOperator() == kOperator_Comma ? kContext_Free : kContext_Operand;
    // Every binary operator is enclosed, so precedence never has to be compared: a + b * c prints
    // "(a+(b*c))".
    _text += "(";
    if (!_Print(node->GetLeft(), context))
        return false;
    _text += TextOf(kOperatorText, node->GetOperator());
    if (!_Print(node->GetRight(), context))
        return false;
    _text += ")";
    return true;
}

bool VisitorPrintBksl::Visit(PostOperator* node, TIParentSyntax<Expression>*)
{
    // The operator binds to the nearest postfix expression, so a prefixed operand must be enclosed
    // first.
    if (!_Print(node->GetExpression(), kContext_Postfix))
        return false;
    _text += TextOf(kOperatorText, node->GetOperator());
    return true;
}

bool VisitorPrintBksl::Visit(UnaryOperator* node, TIParentSyntax<Expression>*)
{
    _text += TextOf(kOperatorText, node->GetOperator());
    // A nested minus comes out as "- -x", because _Print separates the two signs.
    return _Print(node->GetExpression(), kContext_Operand);
}

bool VisitorPrintBksl::Visit(FloatConstant* node, TIParentSyntax<Expression>*)
{
    // A literal that still has its source text prints that text, which avoids rounding it through
    // the value.
    if (String* text = node->GetString())
    {
        std::string literal = text->GetString();
        // "0.5f" becomes "0.5" and "1f" becomes "1.".
        if (!literal.empty() && literal.back() == 'f')
        {
            literal.pop_back();
            // "1f" without its suffix would read back as an integer.
            if (literal.find_first_of(".eE") == std::string::npos)
                literal += ".";
            // The shortened text is stored in the node, so the tree changes; printing it again
            // finds no suffix and gives the same result.
            text->SetString(literal);
        }
        _text += literal;
        return true;
    }
    // The # flag keeps the decimal point, so the value 1 prints as "1.000000000000000" and not as
    // an integer.
    _text += FormatString("%#.16g", node->GetValue());
    return true;
}

bool VisitorPrintBksl::Visit(IntConstant* node, TIParentSyntax<Expression>*)
{
    _text += FormatString("%d", node->GetValue());
    return true;
}

bool VisitorPrintBksl::Visit(BoolConstant* node, TIParentSyntax<Expression>*)
{
    _text += node->GetValue() ? "true" : "false";
    return true;
}

bool VisitorPrintBksl::Visit(Assignment* node, TIParentSyntax<Expression>*)
{
    // The left side of an assignment is read back as a unary expression.
    if (!_Print(node->GetLeft(), kContext_Operand))
        return false;
    // kOperator_Equal stands for plain assignment here and bypasses the table. Other operators are
    // joined with "=", so an addition gives "a+= b".
    if (node->GetOperator() == kOperator_Equal)
        _text += " = ";
    else
        _text += std::string(TextOf(kOperatorText, node->GetOperator())) + "= ";
    // The right side needs no parentheses, since assignment groups from the right: a = b = c reads
    // back as the same tree.
    return _Print(node->GetRight());
}

}

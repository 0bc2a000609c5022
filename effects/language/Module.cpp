/*
 * Builds syntax nodes in an arena, keeps the top-level ones in lists that are destroyed with the
 * module, and pools the Strings used as names. A ModuleLink threads its node into the module's
 * live list and is the way a node gives a String back to the pool. The pool, its index and the
 * hole count change together: creation appends, removal leaves a hole, compaction closes the
 * holes. Teardown has a fixed order: empty the pool, destroy the listed nodes, cut the links of
 * the survivors, then delete the Strings and release the arena.
 */
#include "effects/language/Module.h"

#include "effects/language/FormatString.h"
#include "effects/language/String.h"
#include "effects/language/SyntaxInternal.h"
#include "effects/language/Visitor.h"

#include <algorithm>
#include <cstdlib>
#include <locale.h>

namespace Corvane::Effects {

namespace {

// Drops the first match only and keeps the order of the rest; a node that is not listed is
// ignored. The node itself is not destroyed.
template <typename Node>
void EraseFirst(std::vector<Node*>& list, Node* node)
{
    auto found = std::find(list.begin(), list.end(), node);
    if (found != list.end())
        list.erase(found);
}

// Null entries are harmless to delete. The list still holds the old pointers while the destructors
// run and is emptied only afterwards.
template <typename Node>
void DestroyAll(std::vector<Node*>& list)
{
    for (Node* node : list)
        delete node;
    list.clear();
}

// A null name matches nothing, not even an empty text.
bool NameIs(const String* name, const std::string& text)
{
    return name && name->GetString() == text;
}

// Literal texts are written the C way whatever locale the host process has set.
double ParseDouble(const std::string& text)
{
    // Made on the first call and reused. Should newlocale fail, the conversion falls back to
    // strtod and so to the current locale's decimal separator.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return cLocale ? strtod_l(text.c_str(), nullptr, cLocale) : std::strtod(text.c_str(), nullptr);
}

}

// New links go to the head of the live list, which takes constant time and needs no allocation. A
// null module leaves the link unregistered.
ModuleLink::ModuleLink(Module* module) : _module(module)
{
    if (!_module)
        return;
    _next = _module->_liveNodes;
    if (_next)
        _next->_previous = this;
    _module->_liveNodes = this;
}

ModuleLink::~ModuleLink()
{
    if (!_module)
        return;
    // A link without a predecessor is the head, so the module's own pointer has to move on
    // instead. Links that the module's destructor has cut never get here, because their module is
    // null.
    if (_previous)
        _previous->_next = _next;
    else
        _module->_liveNodes = _next;
    if (_next)
        _next->_previous = _previous;
}

// The pointer is taken by reference so that the holder's own field becomes null once the String is
// destroyed. A String that the pool does not hold is left alone, and so is the pointer.
void ModuleLink::ReleaseString(String*& string) const
{
    if (_module && string)
        _module->DestroyString(string);
}

Module* Module::Create(AllocationDummy*)
{
    return new Module();
}

Module::~Module()
{
    // The pool is emptied first so that no node destroyed below finds its Strings in it; they
    // all go at the end.
    std::vector<String*> strings;
    strings.swap(_strings);
    _stringIndex.Clear();
    // An empty index is complete for an empty pool. With the flag set, releases made by the node
    // destructors below miss at once, and each String is deleted exactly once, at the end.
    _stringsIndexed = true;
    _stringHoles = 0;

    DestroyAll(_variables);
    DestroyAll(_prototypes);
    DestroyAll(_functions);
    DestroyAll(_structs);
    DestroyAll(_classes);
    // The map points at the same interfaces as the list, so it is emptied before they are
    // destroyed.
    _interfacesByName.clear();
    DestroyAll(_interfaces);
    DestroyAll(_statements);
    DestroyAll(_expressions);

    // What is still registered was never attached to this module's tree; it outlives the module
    // and must no longer reach back into it.
    for (ModuleLink* link = _liveNodes; link;)
    {
        // Read before the link is reset, since the loop would otherwise stop after the first node.
        ModuleLink* next = link->_next;
        link->_module = nullptr;
        link->_previous = nullptr;
        link->_next = nullptr;
        link = next;
    }
    _liveNodes = nullptr;

    for (String* string : strings)
        delete string; // null for a hole
    // Comes last because the nodes and Strings deleted above were placed through this arena.
    _arena->Release();
}

bool Module::AcceptVisitor(Visitor* visitor) const
{
    return visitor->Visit(this);
}

bool Module::AcceptVisitor(Visitor* visitor)
{
    return visitor->Visit(this);
}

// Appends to whatever the target already holds. Cloning into itself is refused because the loops
// would grow the very vectors they walk. Statements, expressions and logged messages are not
// carried over.
Module* Module::Clone(Module* target) const
{
    if (!target || target == this)
        return nullptr;
    using Internal::CloneOf;
    for (const DeclarationStatement* node : _variables)
        target->AddVariableDeclaration(CloneOf(node, target));
    for (const FunctionPrototype* node : _prototypes)
        target->AddFunctionDeclaration(CloneOf(node, target));
    for (const FunctionDefinition* node : _functions)
        target->AddFunctionDefinition(CloneOf(node, target));
    for (const StructDefinition* node : _structs)
        target->AddStructDefinition(CloneOf(node, target));
    for (const ClassDefinition* node : _classes)
        target->AddClassDefinition(CloneOf(node, target));
    // Walks the list rather than the name map, so interfaces hidden by a later one of the same
    // name are copied too, and the later one again takes the name in the target.
    for (const InterfaceDefinition* node : _interfaces)
        target->AddInterfaceDefinition(CloneOf(node, target));
    target->SetRange(_range);
    return target;
}

// Like the factories below, this only places the node and passes the arguments on. The result
// joins no list here: a node that the caller never attaches is not destroyed with the module, only
// cut loose from it.
Assignment* Module::CreateAssignment(Operator op, Expression* left, Expression* right)
{
    return new (*_arena) Assignment(this, op, left, right);
}

BinaryOperator* Module::CreateBinaryOperator(Operator op, Expression* left, Expression* right)
{
    return new (*_arena) BinaryOperator(this, op, left, right);
}

UnaryOperator* Module::CreateUnaryOperator(Operator op, Expression* operand)
{
    return new (*_arena) UnaryOperator(this, op, operand);
}

PostOperator* Module::CreatePostOperator(Operator op, Expression* operand)
{
    return new (*_arena) PostOperator(this, op, operand);
}

BoolConstant* Module::CreateBoolConstant(bool value)
{
    return new (*_arena) BoolConstant(this, value);
}

IntConstant* Module::CreateIntConstant(int32_t value)
{
    return new (*_arena) IntConstant(this, value);
}

FloatConstant* Module::CreateFloatConstant(double value)
{
    // The # flag keeps the decimal point and trailing zeros, so 2.0 becomes "2.000000000000000"
    // and cannot be mistaken for an integer.
    return new (*_arena) FloatConstant(this, CreateString(FormatString("%#.16g", value).c_str()), value);
}

FloatConstant* Module::CreateFloatConstant(String* text)
{
    // strtod stops at the first character it cannot use, so "1.5f" gives 1.5, and a text with no
    // leading number gives 0.0, as a null text does.
    return new (*_arena) FloatConstant(this, text, text ? ParseDouble(text->GetString()) : 0.0);
}

// Text and value are stored as given; nothing here checks that they agree.
FloatConstant* Module::CreateFloatConstant(String* text, double value)
{
    return new (*_arena) FloatConstant(this, text, value);
}

Conditional* Module::CreateConditional(Expression* condition, Expression* whenTrue, Expression* whenFalse)
{
    return new (*_arena) Conditional(this, condition, whenTrue, whenFalse);
}

Variable* Module::CreateVariable(String* identifier)
{
    return new (*_arena) Variable(this, identifier);
}

FieldSelection* Module::CreateFieldSelection(Expression* object, String* field)
{
    return new (*_arena) FieldSelection(this, object, field);
}

FunctionSelection* Module::CreateFunctionSelection(Expression* object, FunctionCall* call)
{
    return new (*_arena) FunctionSelection(this, object, call);
}

Subscript* Module::CreateSubscript(Expression* array, Expression* index)
{
    return new (*_arena) Subscript(this, array, index);
}

FunctionCall* Module::CreateFunctionCall(String* name)
{
    return new (*_arena) FunctionCall(this, name);
}

FunctionCall* Module::CreateFunctionCall(Type* type)
{
    return new (*_arena) FunctionCall(this, type);
}

Condition* Module::CreateCondition(Expression* expression)
{
    return new (*_arena) Condition(this, expression);
}

Condition* Module::CreateCondition(Declaration* declaration)
{
    return new (*_arena) Condition(this, declaration);
}

EmptyStatement* Module::CreateEmptyStatement()
{
    return new (*_arena) EmptyStatement(this);
}

DeclarationStatement* Module::CreateDeclarationStatement(VariableDeclaration* declaration)
{
    return new (*_arena) DeclarationStatement(this, declaration);
}

ExpressionStatement* Module::CreateExpressionStatement(Expression* expression)
{
    return new (*_arena) ExpressionStatement(this, expression);
}

CompoundStatement* Module::CreateCompoundStatement()
{
    return new (*_arena) CompoundStatement(this);
}

CompoundStatement* Module::CreateCompoundStatement(Statement* first)
{
    return new (*_arena) CompoundStatement(this, first);
}

SelectionStatement* Module::CreateSelectionStatement()
{
    return new (*_arena) SelectionStatement(this);
}

WhileStatement* Module::CreateWhileStatement(Condition* condition, Statement* body)
{
    return new (*_arena) WhileStatement(this, condition, body);
}

DoWhileStatement* Module::CreateDoWhileStatement(Statement* body, Expression* condition)
{
    return new (*_arena) DoWhileStatement(this, body, condition);
}

ForStatement* Module::CreateForStatement(Expression* iteration)
{
    return new (*_arena) ForStatement(this, iteration);
}

JumpStatement* Module::CreateJumpStatement(JumpType type, Expression* expression)
{
    return new (*_arena) JumpStatement(this, type, expression);
}

Type* Module::CreateType(TypeSpecifier specifier)
{
    return new (*_arena) Type(this, specifier);
}

UserType* Module::CreateUserType(String* name)
{
    return new (*_arena) UserType(this, name);
}

VariableDeclaration* Module::CreateVariableDeclaration(Type* type, String* identifier, Expression* initializer)
{
    return new (*_arena) VariableDeclaration(this, type, identifier, initializer);
}

// The parameter takes over the type and deletes it in its destructor, so one Type must not be
// given to two parameters.
FunctionParameter* Module::CreateFunctionParameter(Type* type)
{
    return new (*_arena) FunctionParameter(this, type);
}

FunctionPrototype* Module::CreateFunctionPrototype(FunctionQualifier qualifier, Type* returnType, String* name)
{
    return new (*_arena) FunctionPrototype(this, qualifier, returnType, name);
}

FunctionDefinition* Module::CreateFunctionDefinition(FunctionPrototype* prototype, CompoundStatement* body)
{
    return new (*_arena) FunctionDefinition(this, prototype, body);
}

StructDefinition* Module::CreateStructDefinition()
{
    return new (*_arena) StructDefinition(this);
}

ClassDefinition* Module::CreateClassDefinition()
{
    return new (*_arena) ClassDefinition(this);
}

InterfaceDefinition* Module::CreateInterfaceDefinition()
{
    return new (*_arena) InterfaceDefinition(this);
}

// Equal texts are not merged: each call makes its own pool entry, so destroying one String leaves
// others with the same text intact.
String* Module::CreateString(const char* text)
{
    String* string = new (*_arena) String(text);
    // The size before the append is the slot the String is about to take, so this must run before
    // push_back. Until the first removal there is no index to keep up to date.
    if (_stringsIndexed)
        _stringIndex.Insert(string, _strings.size());
    _strings.push_back(string);
    return string;
}

void Module::DestroyString(String*& string)
{
    // Deleted only after it has left the pool, so no slot or index entry is left pointing at freed
    // memory.
    if (RemoveString(string))
    {
        delete string;
        string = nullptr;
    }
}

// Leaves a hole instead of erasing, because erasing would shift every later String and make its
// indexed slot wrong.
bool Module::RemoveString(String* string)
{
    if (!_stringsIndexed)
        _IndexStrings();
    size_t slot = 0;
    if (!_stringIndex.Find(string, slot))
        return false;
    _strings[slot] = nullptr;
    _stringIndex.Erase(string);
    ++_stringHoles;
    // Compaction needs more than 64 holes and more than half of the slots empty. With 200 slots,
    // the 100th removal is not enough (200 > 200 fails) and the 101st triggers it, leaving 99.
    // Small pools are thus left alone, and a full pass is paid for by the many removals before it.
    if (_stringHoles > 64 && _stringHoles * 2 > _strings.size())
        _CompactStrings();
    return true;
}

// Records the slot of each pooled String in one pass. From then on creation, removal and
// compaction keep the index current, so the pass is not repeated.
void Module::_IndexStrings()
{
    _stringIndex.Reserve(_strings.size());
    for (size_t slot = 0; slot < _strings.size(); ++slot)
    {
        if (_strings[slot])
            _stringIndex.Insert(_strings[slot], slot);
    }
    _stringsIndexed = true;
}

// Closes the holes in place and in order: A, hole, B, hole, C becomes A, B, C, and C's slot goes
// from 4 to 2. Writing never overtakes reading, because kept is at most the position being read.
void Module::_CompactStrings()
{
    size_t kept = 0;
    for (String* string : _strings)
    {
        if (!string)
            continue;
        _strings[kept] = string;
        // The index must follow each move, or a later removal would clear another String's slot.
        _stringIndex.Update(string, kept);
        ++kept;
    }
    _strings.resize(kept);
    _stringHoles = 0;
}

void Module::AddVariableDeclaration(DeclarationStatement* declaration)
{
    _variables.push_back(declaration);
}

void Module::AddFunctionDeclaration(FunctionPrototype* prototype)
{
    _prototypes.push_back(prototype);
}

void Module::AddFunctionDefinition(FunctionDefinition* definition)
{
    _functions.push_back(definition);
}

void Module::AddStructDefinition(StructDefinition* definition)
{
    _structs.push_back(definition);
}

void Module::AddClassDefinition(ClassDefinition* definition)
{
    _classes.push_back(definition);
}

void Module::AddInterfaceDefinition(InterfaceDefinition* definition)
{
    _interfaces.push_back(definition);
    if (definition)
    {
        const String* name = definition->GetName();
        // Filed under the name held at this moment; a later rename does not move the entry.
        // Unnamed interfaces share one key, and a null definition is listed but not mapped.
        _interfacesByName[name ? name->GetString() : std::string()] = definition;
    }
}

// Always answers true, and a null statement is listed as well.
bool Module::AddStatement(Statement* statement)
{
    _statements.push_back(statement);
    return true;
}

bool Module::AddExpression(Expression* expression)
{
    _expressions.push_back(expression);
    return true;
}

void Module::RemoveVariableDeclaration(DeclarationStatement* declaration)
{
    EraseFirst(_variables, declaration);
}

void Module::RemoveFunctionDeclaration(FunctionPrototype* prototype)
{
    EraseFirst(_prototypes, prototype);
}

void Module::RemoveFunctionDefinition(FunctionDefinition* definition)
{
    EraseFirst(_functions, definition);
}

void Module::RemoveStructDefinition(StructDefinition* definition)
{
    EraseFirst(_structs, definition);
}

void Module::RemoveClassDefinition(ClassDefinition* definition)
{
    EraseFirst(_classes, definition);
}

void Module::RemoveInterfaceDefinition(InterfaceDefinition* definition)
{
    // Every entry that names this interface goes, also one left under a name the interface has
    // since been given up: the caller now owns the interface and may destroy it.
    if (definition)
    {
        for (auto entry = _interfacesByName.begin(); entry != _interfacesByName.end();)
        {
            if (entry->second == definition)
                entry = _interfacesByName.erase(entry);
            else
                ++entry;
        }
    }
    EraseFirst(_interfaces, definition);
}

// Unlike the Remove methods, this destroys the prototypes, so pointers to them must not be used
// afterwards.
void Module::ClearFunctionDeclarations()
{
    DestroyAll(_prototypes);
}

FunctionDefinition* Module::GetFunctionDefinition(const std::string& name)
{
    for (FunctionDefinition* definition : _functions)
    {
        // Null entries and definitions without a prototype are passed over.
        const FunctionPrototype* prototype = definition ? definition->GetFunctionPrototype() : nullptr;
        if (prototype && NameIs(prototype->GetName(), name))
            return definition;
    }
    return nullptr;
}

StructDefinition* Module::GetStructDefinition(const std::string& name)
{
    for (StructDefinition* definition : _structs)
    {
        if (definition && NameIs(definition->GetName(), name))
            return definition;
    }
    return nullptr;
}

ClassDefinition* Module::GetClassDefinition(const std::string& name)
{
    for (ClassDefinition* definition : _classes)
    {
        if (definition && NameIs(definition->GetName(), name))
            return definition;
    }
    return nullptr;
}

InterfaceDefinition* Module::GetInterfaceDefinition(const std::string& name)
{
    // find is used because operator[] would add an entry for each unknown name and raise the
    // interface count.
    auto entry = _interfacesByName.find(name);
    return entry == _interfacesByName.end() ? nullptr : entry->second;
}

void Module::LogError(const char* text)
{
    // A null text is still recorded, as an empty message, so the error is counted.
    _errors.emplace_back(text ? text : "");
}

void Module::LogError(const std::string& text)
{
    // Going through c_str cuts the message at its first embedded null character.
    LogError(text.c_str());
}

void Module::LogWarning(const char* text)
{
    _warnings.emplace_back(text ? text : "");
}

void Module::LogWarning(const std::string& text)
{
    LogWarning(text.c_str());
}

}

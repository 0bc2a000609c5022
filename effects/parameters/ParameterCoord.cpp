/*
 * Holds a coordinate's chosen name as text and writes that name over the declared one in a
 * program's syntax tree. The path runs from Set, which filters the text and fires the structure
 * listeners, to VisitTransformations, which hands the caller's delegate a visitor that ends in
 * _OnVariable. Init must succeed first, as it allocates the one-element value that the other
 * methods read.
 */
#include "effects/parameters/ParameterCoord.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/language/Expression.h"
#include "effects/language/String.h"
#include "effects/language/VisitorSyntaxDelegate.h"
#include "effects/parameters/ReferenceParameterCoord.h"
#include "effects/shaders/MgrEffectsImpl.h"

namespace Corvane::Effects {

ParameterCoord::~ParameterCoord()
{
    delete _value;
    _value = nullptr;
    _listenersChangeStructure.Clear();
    _name.clear();
}

bool ParameterCoord::Init(IMgrEffects* mgr, TypeSpecifier type, const std::string& name, bool transformed)
{
    _mgr = mgr;
    _type = type;
    _name = name;
    _transformed = transformed;
    // Checked before the value is allocated, so on a new object a refusal leaves _value null and
    // later Set and Get calls return false.
    if (transformed && type != kType_Vec3)
    {
        GetMgrConsole()->Debug("ParameterCoord::Init Transformed Coords must be declared vec3\n");
        return false;
    }
    // Init may run again: the earlier value is freed and the name starts out unset.
    delete _value;
    _value = new Value<std::string>(1, false, std::string());
    return true;
}

IReferenceParameter* ParameterCoord::CreateReference(IGraph* graph)
{
    auto* reference = new ReferenceParameterCoord();
    if (!reference->Init(this, graph))
    {
        delete reference;
        return nullptr;
    }
    return reference;
}

bool ParameterCoord::DestroyReference(IReferenceParameter* reference)
{
    delete reference;
    return true;
}

bool ParameterCoord::IsComplete(Result* result) const
{
    if (_value && _value->GetLength() > 0 && !_value->Get(0).empty())
        return true;
    if (result)
        result->Add("Coordinate \"%s\" has no name set.\n", _name.c_str());
    return false;
}

bool ParameterCoord::VisitTransformations(DelegateTransformation& delegate)
{
    // An unset coordinate would leave nameless variables in the program: refuse the rewrite.
    std::string text;
    if (!Get(text) || text.empty())
    {
        GetMgrConsole()->Debug("ParameterCoord::VisitTransformations Coordinate Not Set\n");
        if (_mgr && _mgr->GetImplementation())
            _mgr->GetImplementation()->AddResultMessage("Coordinate \"%s\" has no name set.\n", _name.c_str());
        return false;
    }
    using Walker = TVisitorSyntaxDelegate<Variable, TIParentSyntax<Expression>>;
    Walker visitor(Walker::Delegate(this, &ParameterCoord::_OnVariable));
    return delegate(kClass_Variable, &visitor);
}

bool ParameterCoord::_OnVariable(Variable* variable, TIParentSyntax<Expression>*)
{
    String* identifier = variable->GetIdentifier();
    // Matches by text alone. With _name "uv" and a value of "texCoord1", a variable called uv is
    // renamed in place, so no node is replaced and the parent is not needed.
    if (identifier && identifier->GetString() == _name)
        identifier->SetString(_value->Get(0));
    return true;
}

std::string ParameterCoord::GetType()
{
    return TypeSpecifierToString(_type);
}

bool ParameterCoord::GetAsString(std::string& out, int index) const
{
    return _value ? _value->GetValueAsString(out, index) : false;
}

bool ParameterCoord::GetAsString(std::string& out) const
{
    return _value ? _value->GetValueAsString(out) : false;
}

bool ParameterCoord::IsIdentifier(const std::string& text)
{
    if (text.empty())
        return false;
    // Explicit ranges keep the answer independent of the locale, unlike isalpha. "uv_2" passes,
    // "2uv" fails on its first character and "a-b" fails inside the loop.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(text[0]))
        return false;
    for (char c : text)
    {
        if (!letter(c) && !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

bool ParameterCoord::Set(const std::string& text)
{
    if (!_value)
        return false;
    // Setting the same text again returns before the listeners, so it announces no structure
    // change.
    if (text == _value->Get(0))
        return true;
    // The empty text skips the identifier test, which is how a name is withdrawn; IsComplete then
    // returns false again.
    if (!text.empty() && !IsIdentifier(text))
    {
        GetMgrConsole()->Debug("ParameterCoord::Set Invalid Identifier\n");
        if (_mgr && _mgr->GetImplementation())
            _mgr->GetImplementation()->AddResultMessage("Coordinate \"%s\": \"%s\" is not a valid identifier.\n",
                                                        _name.c_str(), text.c_str());
        return false;
    }
    if (!_value->Set(text, 0))
        return false;
    return _listenersChangeStructure.Fire(static_cast<IParameter*>(this));
}

bool ParameterCoord::Get(std::string& out)
{
    if (!_value || _value->GetLength() < 1)
        return false;
    out = _value->Get(0);
    return true;
}

}

/*
 * Makes the input parameters of shader instances from declarations: built-in values, arrays of
 * them, connected shaders and arrays of those. In each case Init takes a key from the effects
 * manager and joins its text to the input's name, CreateParameter builds a parameter for one
 * instance, and Shutdown returns the key. Value parameters are named after the prototype, while
 * shader parameters get the mangled name of the instance they belong to. CreateParameter returns
 * null before Init and after Shutdown.
 */
#include "effects/shaders/PrototypeParameter.h"

#include "core/Assert.h"
#include "effects/language/Expression.h"
#include "effects/parameters/ParameterInterfaceArray.h"
#include "effects/parameters/ParameterInterfaceSingle.h"
#include "effects/parameters/ParameterValueArraySeparate.h"
#include "effects/parameters/ParameterValueSingleStorageSeparate.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IPrototypeInterface.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/ShadersInternal.h"

namespace Corvane::Effects {

using ShadersInternal::IdentifierOf;
using ShadersInternal::MakeInitialised;
using ShadersInternal::TypeOf;

namespace {

// Returns a key at most once. It takes the caller's key by reference and sets it to null, so a
// second Shutdown, or one on a prototype that was never initialised, gives nothing back.
void GiveBack(IMgrEffects* manager, Key& key)
{
    if (manager && key != Key::Null())
        manager->DestroyKey(key);
    key = Key::Null();
}

}

PrototypeParameterValueSingle::~PrototypeParameterValueSingle()
{
    Shutdown();
}

bool PrototypeParameterValueSingle::Init(IPrototypeShader* owner, const VariableDeclaration* declaration)
{
    _owner = owner;
    _declaration = declaration;
    // The key comes before the name because the name ends with its text. That text is what tells
    // apart two classes that both declare an input called "radius".
    _key = owner->GetMgrEffects()->CreateKey();
    _name = IdentifierOf(declaration) + _key.ToString();
    return true;
}

void PrototypeParameterValueSingle::Shutdown()
{
    // The manager is reached through the owner, so the key goes back before the owner is cleared;
    // the other way round it would stay in use.
    GiveBack(_owner ? _owner->GetMgrEffects() : nullptr, _key);
    _owner = nullptr;
}

TypeSpecifier PrototypeParameterValueSingle::GetType()
{
    return TypeOf(_declaration);
}

std::string PrototypeParameterValueSingle::GetName() const
{
    return IdentifierOf(_declaration);
}

IParameter* PrototypeParameterValueSingle::CreateParameter(IShader*, Result* result)
{
    if (!_owner)
        return nullptr;
    return MakeInitialised<ParameterValueSingleSeparate>(_owner->GetMgrEffects(), _declaration, _name, result);
}

PrototypeParameterValueArray::~PrototypeParameterValueArray()
{
    Shutdown();
}

// Takes the manager itself instead of an owning shader, so giving the key back does not depend on
// a shader that can still name its manager.
bool PrototypeParameterValueArray::Init(IMgrEffects* manager, const VariableDeclaration* declaration)
{
    _manager = manager;
    _declaration = declaration;
    _key = manager->CreateKey();
    _name = IdentifierOf(declaration) + _key.ToString();
    return true;
}

void PrototypeParameterValueArray::Shutdown()
{
    GiveBack(_manager, _key);
    _manager = nullptr;
}

TypeSpecifier PrototypeParameterValueArray::GetType()
{
    return TypeOf(_declaration);
}

std::string PrototypeParameterValueArray::GetName() const
{
    return IdentifierOf(_declaration);
}

IParameter* PrototypeParameterValueArray::CreateParameter(IShader*, Result* result)
{
    if (!_manager)
        return nullptr;
    return MakeInitialised<ParameterValueArraySeparate>(_manager, _declaration, _name, result);
}

PrototypeParameterInterfaceSingle::~PrototypeParameterInterfaceSingle()
{
    Shutdown();
}

// The manager is taken from the target, so the target must not be null and must already have one.
// The declaration may be null; then there is no default connection to check.
bool PrototypeParameterInterfaceSingle::Init(const VariableDeclaration* declaration, IPrototypeInterface* target,
                                             const std::string& name)
{
    _declaration = declaration;
    _target = target;
    _targetIsInterface = true;
    // A default connection names the class to make in a constructor call.
    if (const Expression* initializer = declaration ? declaration->GetInitializer() : nullptr)
        CORVANE_ASSERT(initializer->GetClass() == kClass_FunctionCall, "PrototypeParameterInterfaceSingle");
    return _Init(target->GetMgrEffects(), name);
}

// Same as the interface form, but for an input typed with a shader class; the default connection
// is not examined here.
bool PrototypeParameterInterfaceSingle::Init(const VariableDeclaration* declaration, IPrototypeShader* target,
                                             const std::string& name)
{
    _declaration = declaration;
    _target = target;
    _targetIsInterface = false;
    return _Init(target->GetMgrEffects(), name);
}

// Common end of both Init forms. The plain name is kept beside the mangled one because GetName
// answers with the name passed in and does not read the declaration.
bool PrototypeParameterInterfaceSingle::_Init(IMgrEffects* manager, const std::string& name)
{
    _manager = manager;
    _name = name;
    _key = manager->CreateKey();
    _nameMangled = name + _key.ToString();
    return true;
}

void PrototypeParameterInterfaceSingle::Shutdown()
{
    GiveBack(_manager, _key);
    _manager = nullptr;
    _target = nullptr;
    _declaration = nullptr;
}

IParameter* PrototypeParameterInterfaceSingle::CreateParameter(IShader* shader, Result* result)
{
    // The instance is required here, unlike in the value prototypes, which ignore it: its mangled
    // name goes into the parameter.
    if (!_manager || !shader)
        return nullptr;
    return MakeInitialised<ParameterInterfaceSingle>(_manager, _declaration, shader->GetNameMangled(), result);
}

PrototypeParameterInterfaceArray::~PrototypeParameterInterfaceArray()
{
    Shutdown();
}

bool PrototypeParameterInterfaceArray::Init(const VariableDeclaration* declaration, IPrototypeInterface* target,
                                            const std::string& name, int length)
{
    _declaration = declaration;
    _target = target;
    _targetIsInterface = true;
    // Kept as given: a length of 4 reaches each instance's parameter as 4, and 0 as 0.
    _length = length;
    return _Init(target->GetMgrEffects(), name);
}

bool PrototypeParameterInterfaceArray::Init(const VariableDeclaration* declaration, IPrototypeShader* target,
                                            const std::string& name, int length)
{
    _declaration = declaration;
    _target = target;
    _targetIsInterface = false;
    _length = length;
    return _Init(target->GetMgrEffects(), name);
}

bool PrototypeParameterInterfaceArray::_Init(IMgrEffects* manager, const std::string& name)
{
    _manager = manager;
    _name = name;
    _key = manager->CreateKey();
    _nameMangled = name + _key.ToString();
    return true;
}

// Puts the flag and the length back to the values of a new object, after the key has gone back
// through the manager that is about to be forgotten.
void PrototypeParameterInterfaceArray::Shutdown()
{
    GiveBack(_manager, _key);
    _manager = nullptr;
    _target = nullptr;
    _length = 0;
    _targetIsInterface = true;
}

IParameter* PrototypeParameterInterfaceArray::CreateParameter(IShader* shader, Result* result)
{
    // The target is tested too, because the definition handed to the parameter is read from it at
    // this moment and not during Init.
    if (!_manager || !shader || !_target)
        return nullptr;
    if (_targetIsInterface)
    {
        // The target was stored as a plain void pointer from an IPrototypeInterface, so it must be
        // cast back to exactly that type; the flag set beside it in Init picks the right cast.
        const InterfaceDefinition* definition = static_cast<IPrototypeInterface*>(_target)->GetDefinition();
        return MakeInitialised<ParameterInterfaceArray>(_manager, _declaration, definition, _name,
                                                        shader->GetNameMangled(), _length, result);
    }
    const ClassDefinition* definition = static_cast<IPrototypeShader*>(_target)->GetDefinition();
    return MakeInitialised<ParameterInterfaceArray>(_manager, _declaration, definition, _name, shader->GetNameMangled(),
                                                    _length, result);
}

}

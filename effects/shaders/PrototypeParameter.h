/*
 * Declares the four kinds of input prototype a shader class can have: value or shader, single or
 * array. They share one life cycle: Init borrows the manager or owner and takes a key,
 * CreateParameter makes a parameter for an instance, and Shutdown returns the key and forgets the
 * borrowed pointers. The parameters made are handed to the caller and not remembered here.
 */
#pragma once

#include "effects/shaders/IPrototypeParameter.h"
#include "effects/shaders/Key.h"

namespace Corvane::Effects {

class IMgrEffects;
class IPrototypeInterface;
class IPrototypeShader;
class VariableDeclaration;

// An input of built-in type. Every instance's parameter is named after the prototype (identifier
// and the prototype's key text) and appends a key of its own.
class PrototypeParameterValueSingle : public IPrototypeParameter
{
public:
    PrototypeParameterValueSingle() = default;
    ~PrototypeParameterValueSingle() override;
    // A copy would hold the same key and return it a second time, so copying is off here and in
    // the other prototypes below.
    PrototypeParameterValueSingle(const PrototypeParameterValueSingle&) = delete;
    PrototypeParameterValueSingle& operator=(const PrototypeParameterValueSingle&) = delete;

    // Call once before CreateParameter; a second call without Shutdown in between would replace
    // the first key without returning it.
    bool Init(IPrototypeShader* owner, const VariableDeclaration* declaration);
    void Shutdown();

    TypeSpecifier GetType() override;
    std::string GetName() const override;
    const std::string& GetNameMangled() const override { return _name; }
    IParameter* CreateParameter(IShader* shader, Result* result) override;
    const VariableDeclaration* GetDecl() const { return _declaration; }

private:
    // Borrowed, and null outside the span from Init to Shutdown; CreateParameter tests it to tell
    // whether the prototype is usable.
    IPrototypeShader* _owner = nullptr;
    const VariableDeclaration* _declaration = nullptr;
    Key _key;
    // Holds this text until Init builds the real name from identifier and key.
    std::string _name = "uninitialized";
};

// An input array of built-in type.
class PrototypeParameterValueArray : public IPrototypeParameter
{
public:
    PrototypeParameterValueArray() = default;
    ~PrototypeParameterValueArray() override;
    PrototypeParameterValueArray(const PrototypeParameterValueArray&) = delete;
    PrototypeParameterValueArray& operator=(const PrototypeParameterValueArray&) = delete;

    bool Init(IMgrEffects* manager, const VariableDeclaration* declaration);
    void Shutdown();

    TypeSpecifier GetType() override;
    std::string GetName() const override;
    const std::string& GetNameMangled() const override { return _name; }
    IParameter* CreateParameter(IShader* shader, Result* result) override;
    const VariableDeclaration* GetDecl() const { return _declaration; }

private:
    // Borrowed from the caller of Init. It must outlive the prototype or its Shutdown, since the
    // key goes back through it.
    IMgrEffects* _manager = nullptr;
    const VariableDeclaration* _declaration = nullptr;
    Key _key;
    std::string _name;
};

// An input whose type names an interface or a shader class: it takes one connected shader. The
// instance's parameter is prefixed with the instance's own key text.
class PrototypeParameterInterfaceSingle : public IPrototypeParameter
{
public:
    PrototypeParameterInterfaceSingle() = default;
    ~PrototypeParameterInterfaceSingle() override;
    PrototypeParameterInterfaceSingle(const PrototypeParameterInterfaceSingle&) = delete;
    PrototypeParameterInterfaceSingle& operator=(const PrototypeParameterInterfaceSingle&) = delete;

    // The name is passed separately because GetName returns it as given.
    bool Init(const VariableDeclaration* declaration, IPrototypeInterface* target, const std::string& name);
    bool Init(const VariableDeclaration* declaration, IPrototypeShader* target, const std::string& name);
    void Shutdown();

    // An input that holds a shader has no built-in type to report, so it answers void.
    TypeSpecifier GetType() override { return kType_Void; }
    std::string GetName() const override { return _name; }
    const std::string& GetNameMangled() const override { return _nameMangled; }
    // Needs the instance, whose mangled name goes into the parameter; without one the result is
    // null.
    IParameter* CreateParameter(IShader* shader, Result* result) override;

private:
    // Does what both Init forms share: stores manager and names and takes the key.
    bool _Init(IMgrEffects* manager, const std::string& name);

    IMgrEffects* _manager = nullptr;
    const VariableDeclaration* _declaration = nullptr;
    void* _target = nullptr;
    bool _targetIsInterface = false;
    Key _key;
    std::string _name;
    // The plain name followed by the text of the prototype's key, set by Init and left in place by
    // Shutdown.
    std::string _nameMangled;
};

// An input array of shaders of one interface or class; length 0 makes every instance's array
// resizable.
class PrototypeParameterInterfaceArray : public IPrototypeParameter
{
public:
    PrototypeParameterInterfaceArray() = default;
    ~PrototypeParameterInterfaceArray() override;
    PrototypeParameterInterfaceArray(const PrototypeParameterInterfaceArray&) = delete;
    PrototypeParameterInterfaceArray& operator=(const PrototypeParameterInterfaceArray&) = delete;

    // The length is the declared one and is passed on unchanged to the parameters.
    bool Init(const VariableDeclaration* declaration, IPrototypeInterface* target, const std::string& name, int length);
    bool Init(const VariableDeclaration* declaration, IPrototypeShader* target, const std::string& name, int length);
    void Shutdown();

    TypeSpecifier GetType() override { return kType_Void; }
    std::string GetName() const override { return _name; }
    const std::string& GetNameMangled() const override { return _nameMangled; }
    IParameter* CreateParameter(IShader* shader, Result* result) override;
    int GetLength() const { return _length; }

private:
    bool _Init(IMgrEffects* manager, const std::string& name);

    IMgrEffects* _manager = nullptr;
    const VariableDeclaration* _declaration = nullptr;
    // Holds an IPrototypeInterface or an IPrototypeShader without its type. The flag below says
    // which, and both must change together, because CreateParameter chooses its cast by the flag
    // alone.
    void* _target = nullptr;
    bool _targetIsInterface = true;
    Key _key;
    std::string _name;
    std::string _nameMangled;
    // Back to 0 after Shutdown, so a length read then says nothing about the declaration.
    int _length = 0;
};

}

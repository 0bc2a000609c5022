#pragma once

#include "effects/shaders/IPrototypeMember.h"
#include "effects/shaders/Key.h"

namespace Corvane::Effects {

class IMgrEffects;
class IPrototypeShader;
class VariableDeclaration;

// A plain member variable of built-in type. Every instance's member is named after the prototype
// ("PrototypeMemberValueSingle" and the prototype's key text) and appends a key of its own.
class PrototypeMemberValueSingle : public IPrototypeMember
{
public:
    PrototypeMemberValueSingle() = default;
    ~PrototypeMemberValueSingle() override;
    PrototypeMemberValueSingle(const PrototypeMemberValueSingle&) = delete;
    PrototypeMemberValueSingle& operator=(const PrototypeMemberValueSingle&) = delete;

    bool Init(IPrototypeShader* owner, const VariableDeclaration* declaration);
    void Shutdown();

    TypeSpecifier GetType() override;
    std::string GetName() const override;
    const std::string& GetNameMangled() const override { return _name; }
    IMember* CreateMember(IShader* shader, Result* result) override;
    const VariableDeclaration* GetDecl() const { return _declaration; }

private:
    IPrototypeShader* _owner = nullptr;
    const VariableDeclaration* _declaration = nullptr;
    Key _key;
    std::string _name = "uninitialized";
};

// A plain member array of built-in type.
class PrototypeMemberValueArray : public IPrototypeMember
{
public:
    PrototypeMemberValueArray() = default;
    // Gives the key back: a key kept to the end only stays in use.
    ~PrototypeMemberValueArray() override;
    PrototypeMemberValueArray(const PrototypeMemberValueArray&) = delete;
    PrototypeMemberValueArray& operator=(const PrototypeMemberValueArray&) = delete;

    bool Init(IMgrEffects* manager, const VariableDeclaration* declaration);

    TypeSpecifier GetType() override;
    std::string GetName() const override;
    const std::string& GetNameMangled() const override { return _name; }
    IMember* CreateMember(IShader* shader, Result* result) override;

private:
    IMgrEffects* _manager = nullptr;
    const VariableDeclaration* _declaration = nullptr;
    Key _key;
    std::string _name = "Constructor";
};

}

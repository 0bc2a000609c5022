/*
 * Declares an array member of a shader class whose elements and length are separate shader
 * variables. Init must come first, as it creates the key, both mangled names and the access object
 * that the collecting and rewriting methods depend on. Length changes pass through SetLength to
 * the access object and then to the listeners.
 */
#pragma once

#include "effects/parameters/IMember.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/language/ParentSyntax.h"
#include "effects/shaders/Key.h"

#include <string>

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
class Result;
}

namespace Corvane::Effects {

class AccessSubscriptSeparate;
class FieldSelection;
class IMgrEffects;
class VariableDeclaration;

// A member array, declared with its current length plus an int uniform holding that length,
// which m.length in the class code reads. Without a declared length or an array constructor it
// starts empty and resizable.
class MemberValueArraySeparate : public IMember
{
public:
    MemberValueArraySeparate() = default;
    ~MemberValueArraySeparate() override;
    // Not copyable: a copy would delete the same access object and give back the same key.
    MemberValueArraySeparate(const MemberValueArraySeparate&) = delete;
    MemberValueArraySeparate& operator=(const MemberValueArraySeparate&) = delete;

    // The result is not written.
    bool Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const std::string& prefix, Result* result);
    // Safe to repeat. It frees the access object, returns the key and sets the length to 0, but
    // keeps the listeners.
    void Shutdown();
    std::string GetNameMangled() const { return _nameMangled; }
    std::string GetNameLengthMangled() const { return _nameLengthMangled; }
    // location is the one found for GetNameLengthMangled; the program is not used.
    bool ApplyLength(IBKPrimitive* primitive, IBKProgram* program, int location);
    bool IsComplete() const { return true; }

    bool AddListenerChangeLength(ListenerChangeLength& delegate) override { return _listenersChangeLength.Add(delegate); }
    bool RemoveListenerChangeLength(ListenerChangeLength& delegate) override
    {
        return _listenersChangeLength.Remove(delegate);
    }
    IReferenceMember* CreateReference(IGraph* graph) override;
    bool DestroyReference(IReferenceMember* reference) override;
    bool CollectConstructor(CompoundStatement* constructor) override;
    bool CollectShader(Module* module) override;
    bool VisitTransformations(DelegateTransformation& delegate) override;
    std::string GetType() override;
    std::string GetName() override;
    bool IsArray() const override { return true; }
    int GetLength() const override { return _length; }
    // False for a negative length, for a different length on a fixed array, or when a listener
    // answers false.
    bool SetLength(int length) override;
    bool IsResizable() const override { return _resizable; }
    virtual TypeSpecifier GetTypeSpecifier();

protected:
    bool _OnFieldSelection(FieldSelection* selection, TIParentSyntax<Expression>* parent);

    IMgrEffects* _mgr = nullptr;
    // Not owned, and read long after Init for the name, type and initialiser, so it must outlive
    // this use.
    const VariableDeclaration* _pDecl = nullptr;
    Key _key;
    // Placeholder text until Init builds the real names.
    std::string _nameMangled = "Constructor";
    std::string _nameLengthMangled = "Constructor";
    int _length = 0;
    // Init clears this when the declaration or its array constructor fixes the length.
    bool _resizable = true;
    // Owned; null before Init and after Shutdown, when CollectShader and VisitTransformations
    // answer false.
    AccessSubscriptSeparate* _pAccess = nullptr;
    ListenerSet<ListenerChangeLength> _listenersChangeLength;
};

}

/*
 * Builds the single-value parameter as a stack of class templates over one data layer. The data
 * layer owns the storage and the key, the facade above it applies the value and rewrites
 * references, and four policy layers generate the typed Set and Get overloads. A typed call goes
 * through _SetValue or _GetValue to the storage, with index 0 for the forms that take no index.
 * Init must succeed in creating the storage before values can be set, read or applied.
 */
#pragma once

#include "effects/language/ParentSyntax.h"
#include "effects/language/VisitorSyntaxDelegate.h"
#include "effects/parameters/IStorage.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/parameters/ParameterValue.h"
#include "effects/shaders/Key.h"

#include <string>

namespace Corvane::Effects {

class IMgrEffects;
class Variable;
class VariableDeclaration;

// The data layer of a single-value parameter: one value in a host storage of length 1, declared
// as a uniform of the mangled name. The policy layers above it add the typed accessors; the facade
// adds the upload and the rewrite of references.
class ParameterValueSingleStorageSeparate : public ParameterValueSingle
{
public:
    ParameterValueSingleStorageSeparate() = default;
    ~ParameterValueSingleStorageSeparate() override;
    // A copy would share the raw storage pointer and the key, and both would be released twice.
    ParameterValueSingleStorageSeparate(const ParameterValueSingleStorageSeparate&) = delete;
    ParameterValueSingleStorageSeparate& operator=(const ParameterValueSingleStorageSeparate&) = delete;

    // prefix: the prototype's name prefix; the key text is appended to make the uniform's name.
    bool Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const std::string& prefix, Result* result);
    void Shutdown();

    // Registers with the parameter's own set, which _OnChangeValue fires; the storage itself only
    // knows this object.
    bool AddListenerChangeValue(Listener& delegate) override { return _listenersChangeValue.Add(delegate); }
    bool RemoveListenerChangeValue(Listener& delegate) override { return _listenersChangeValue.Remove(delegate); }
    // A single value never changes what it contributes to generated code.
    bool AddListenerChangeStructure(Listener&) override { return true; }
    bool RemoveListenerChangeStructure(Listener&) override { return true; }
    IReferenceParameter* CreateReference(IGraph* graph) override;
    bool DestroyReference(IReferenceParameter* reference) override;
    // Succeeds with nothing to add, because the value enters the shader through the uniform from
    // CollectShader.
    bool CollectConstructor(CompoundStatement*) override { return true; }
    bool CollectShader(Module* module) override;
    // The data layer alone offers no visitor; the facade overrides this with the renaming one.
    bool VisitTransformations(DelegateTransformation&) override { return false; }
    bool IsComplete(Result*) const override { return true; }
    ParameterClass GetClass() override { return kClass_Value; }
    TypeSpecifier GetTypeSpecifier() override;
    std::string GetType() override;
    std::string GetName() override;
    bool IsArray() const override { return false; }
    int GetLength() const override { return 1; }
    // The length is fixed at 1, so even SetLength(1) is refused.
    bool SetLength(int) override { return false; }
    bool IsResizable() const override { return false; }
    // No default is tracked, so the answer is false even right after Init.
    bool IsDefault(int) const override { return false; }
    bool IsDefault() const override { return false; }
    bool GetAsString(std::string& out, int index) const override;
    bool GetAsString(std::string& out) const override;
    // Reads "uninitialized" before Init and "Shutdown" after Shutdown, so the text is a usable
    // uniform name only in between.
    std::string GetNameMangled() override { return _nameMangled; }

    // Ownership stays here: the pointer is null before Init and dangles for holders once Shutdown
    // has run.
    IStorage* GetStorage() const { return _pStorage; }
    IMgrEffects* GetMgrEffects() const { return _mgr; }

protected:
    bool _InitStorageLocalApplyValue(TypeSpecifier type);
    bool _OnChangeValue();
    bool _ReplaceReference(Variable* variable, TIParentSyntax<Expression>* parent) const;

    // T selects the storage's Set overload. Without a storage the call returns false, and index
    // goes through unchecked.
    template <typename T>
    bool _SetValue(const T& value, int index)
    {
        return _pStorage ? _pStorage->Set(value, index) : false;
    }
    template <typename T>
    bool _GetValue(T& out, int index)
    {
        return _pStorage ? _pStorage->Get(out, index) : false;
    }

    // Not owned. It must outlive this object or its Shutdown, which returns the key through it.
    IMgrEffects* _mgr = nullptr;
    // Not owned. It is read long after Init, for the name, the type and the uniform's declaration,
    // so it must stay alive until Shutdown.
    const VariableDeclaration* _pDecl = nullptr;
    Key _key;
    std::string _nameMangled = "uninitialized";
    // Owned; replaced by _InitStorageLocalApplyValue and deleted by Shutdown.
    IStorage* _pStorage = nullptr;
    ListenerSet<Listener> _listenersChangeValue;
};

// Adds the upload and the rewrite of every reference to the declared identifier.
template <typename Base>
class FacadeParameterValueSingle : public Base
{
public:
    // Each layer's destructor calls Shutdown, so it runs six times for
    // ParameterValueSingleSeparate; the first run does the work and the others find cleared
    // members.
    ~FacadeParameterValueSingle() override { this->Shutdown(); }

    // Hands the storage the mangled name, which is the name the uniform was declared under,
    // together with the location.
    bool Apply(IBKPrimitive* primitive, IBKProgram* program, int location) override
    {
        if (!this->_pStorage)
            return false;
        return this->_pStorage->Apply(primitive, program, this->_nameMangled, location);
    }

    bool VisitTransformations(typename Base::DelegateTransformation& delegate) override
    {
        using Walker = TVisitorSyntaxDelegate<Variable, TIParentSyntax<Expression>>;
        // _ReplaceReference is a const member, so the delegate is bound to a const pointer.
        Walker visitor(typename Walker::Delegate(static_cast<const FacadeParameterValueSingle*>(this),
                                                 &FacadeParameterValueSingle::_ReplaceReference));
        // The visitor lives on this stack frame, so the delegate must finish with it before
        // returning. The class constant names the kind of node it handles.
        return delegate(kClass_Variable, &visitor);
    }
};

// The override keyword makes a type that the interface does not declare a compile error.
#define CORVANE_POLICY_REFERENCE_OFFSET(T)                                                        \
    bool Set(const T& value, int index) override { return this->_SetValue(value, index); }       \
    bool Get(T& out, int index) override { return this->_GetValue(out, index); }
// The forms without an index address element 0, the only one in a storage of length 1.
#define CORVANE_POLICY_REFERENCE(T)                                                               \
    bool Set(const T& value) override { return this->_SetValue(value, 0); }                      \
    bool Get(T& out) override { return this->_GetValue(out, 0); }
#define CORVANE_POLICY_VALUE_OFFSET(T)                                                            \
    bool Set(T value, int index) override { return this->_SetValue(value, index); }              \
    bool Get(T& out, int index) override { return this->_GetValue(out, index); }
#define CORVANE_POLICY_VALUE(T)                                                                   \
    bool Set(T value) override { return this->_SetValue(value, 0); }                             \
    bool Get(T& out) override { return this->_GetValue(out, 0); }
// A type listed here gets both its indexed and its plain accessors, as two layers expand the same
// list.
#define CORVANE_POLICY_CLASS_TYPES(Form)                                                          \
    Form(Matrix33f) Form(Matrix44f) Form(Vector2f) Form(Vector2i) Form(Vector3f) Form(Vector3i)   \
        Form(Vector4f) Form(Vector4i)
// The lists are kept apart by how Set takes its argument; a type belongs in just one of them.
#define CORVANE_POLICY_VALUE_TYPES(Form) Form(int) Form(float) Form(BKtexture) Form(BKprimitive) Form(bool)

// The element forms of the vector and matrix types, passed by reference.
template <typename Base>
class PolicyAccessorReferenceOffsetStorage : public Base
{
public:
    ~PolicyAccessorReferenceOffsetStorage() override { this->Shutdown(); }
    using Base::Get;
    using Base::Set;
    // Declaring Set and Get here would hide the overloads of the layers below, which is why the
    // using declarations come first.
    CORVANE_POLICY_CLASS_TYPES(CORVANE_POLICY_REFERENCE_OFFSET)
};

// The plain forms of the same types as the layer above; they reach the storage with index 0.
template <typename Base>
class PolicyAccessorReferenceStorage : public Base
{
public:
    ~PolicyAccessorReferenceStorage() override { this->Shutdown(); }
    using Base::Get;
    using Base::Set;
    CORVANE_POLICY_CLASS_TYPES(CORVANE_POLICY_REFERENCE)
};

// The element forms of the scalar and handle types, passed by value.
template <typename Base>
class PolicyAccessorValueOffsetStorage : public Base
{
public:
    ~PolicyAccessorValueOffsetStorage() override { this->Shutdown(); }
    using Base::Get;
    using Base::Set;
    CORVANE_POLICY_VALUE_TYPES(CORVANE_POLICY_VALUE_OFFSET)
};

// The plain forms of the scalar and handle types, again with index 0.
template <typename Base>
class PolicyAccessorValueStorage : public Base
{
public:
    ~PolicyAccessorValueStorage() override { this->Shutdown(); }
    using Base::Get;
    using Base::Set;
    CORVANE_POLICY_VALUE_TYPES(CORVANE_POLICY_VALUE)
};

#undef CORVANE_POLICY_REFERENCE_OFFSET
#undef CORVANE_POLICY_REFERENCE
#undef CORVANE_POLICY_VALUE_OFFSET
#undef CORVANE_POLICY_VALUE
#undef CORVANE_POLICY_CLASS_TYPES
#undef CORVANE_POLICY_VALUE_TYPES

// The single-value parameter that prototypes create.
using ParameterValueSingleSeparate = PolicyAccessorValueStorage<PolicyAccessorValueOffsetStorage<
    PolicyAccessorReferenceStorage<PolicyAccessorReferenceOffsetStorage<FacadeParameterValueSingle<ParameterValueSingleStorageSeparate>>>>>;

}

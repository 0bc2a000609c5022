/*
 * Forwarding layer over IParameter, so that a derived wrapper overrides only what it shows
 * differently. Calls pass straight to the one stored pointer, and the typed Set and Get overloads
 * are generated from the list in CORVANE_WRAPPER_VALUE_TYPES, which stays defined after this
 * header, so concrete wrappers can use it too. IParameterWrapper_ArrayCell adds a movable position
 * inside the wrapped parameter.
 */
#pragma once

#include "effects/parameters/IParameter.h"

namespace Corvane::Effects {

// The typed forms of a parameter, in the interface's order: the macro is called with the element
// type and the type a single value is passed as.
#define CORVANE_WRAPPER_VALUE_TYPES(Form)                                                         \
    Form(BKprimitive, BKprimitive) Form(BKtexture, BKtexture) Form(Matrix44f, const Matrix44f&)   \
        Form(Matrix33f, const Matrix33f&) Form(Vector4f, const Vector4f&) Form(Vector3f, const Vector3f&) \
            Form(Vector2f, const Vector2f&) Form(float, float) Form(Vector4i, const Vector4i&)    \
                Form(Vector3i, const Vector3i&) Form(Vector2i, const Vector2i&) Form(int, int) Form(bool, bool)

// A parameter seen through another: every operation goes to the wrapped parameter unchanged,
// except the text forms, which each concrete wrapper defines. The wrapped parameter is not owned.
class IParameterWrapper : public IParameter
{
public:
    // The pointer is stored unchecked and the forwarded calls dereference it, so it has to be
    // non-null and the parameter has to outlive the wrapper.
    explicit IParameterWrapper(IParameter* parameter) : _pParameter(parameter) {}
    // A copy points at the same parameter, so a Set through either one reaches the same value.
    IParameterWrapper(const IParameterWrapper&) = default;
    IParameterWrapper& operator=(const IParameterWrapper&) = default;
    ~IParameterWrapper() override;

    IParameter* GetWrappedParameter() const { return _pParameter; }

    // Listeners are registered with the wrapped parameter and not with the wrapper, so destroying
    // the wrapper does not remove them.
    bool AddListenerChangeValue(Listener& delegate) override { return _pParameter->AddListenerChangeValue(delegate); }
    bool RemoveListenerChangeValue(Listener& delegate) override { return _pParameter->RemoveListenerChangeValue(delegate); }
    bool AddListenerChangeStructure(Listener& delegate) override { return _pParameter->AddListenerChangeStructure(delegate); }
    bool RemoveListenerChangeStructure(Listener& delegate) override
    {
        return _pParameter->RemoveListenerChangeStructure(delegate);
    }
    IReferenceParameter* CreateReference(IGraph* graph) override { return _pParameter->CreateReference(graph); }
    bool DestroyReference(IReferenceParameter* reference) override { return _pParameter->DestroyReference(reference); }
    bool CollectConstructor(CompoundStatement* constructor) override { return _pParameter->CollectConstructor(constructor); }
    bool CollectShader(Module* module) override { return _pParameter->CollectShader(module); }
    bool VisitTransformations(DelegateTransformation& delegate) override
    {
        return _pParameter->VisitTransformations(delegate);
    }
    bool IsComplete(Result* result) const override { return _pParameter->IsComplete(result); }
    ParameterClass GetClass() override { return _pParameter->GetClass(); }
    TypeSpecifier GetTypeSpecifier() override { return _pParameter->GetTypeSpecifier(); }
    std::string GetType() override { return _pParameter->GetType(); }
    std::string GetName() override { return _pParameter->GetName(); }
    // These describe the wrapped parameter as a whole. IParameterWrapper_ArrayCell inherits them,
    // so a cell wrapper that should look like a single value has to override them.
    bool IsArray() const override { return _pParameter->IsArray(); }
    int GetLength() const override { return _pParameter->GetLength(); }
    bool SetLength(int length) override { return _pParameter->SetLength(length); }
    bool IsResizable() const override { return _pParameter->IsResizable(); }
    bool IsDefault(int index) const override { return _pParameter->IsDefault(index); }
    bool IsDefault() const override { return _pParameter->IsDefault(); }
    bool GetAsString(std::string& out, int index) const override = 0;
    bool GetAsString(std::string& out) const override = 0;

    // The overloads are all repeated here: a form left out would fall back to the default in
    // IParameter and answer false without asking the wrapped parameter.
    bool Set(const std::string& value) override { return _pParameter->Set(value); }
    bool Set(IShader** values, int count) override { return _pParameter->Set(values, count); }
    bool Set(IShader* value, int index) override { return _pParameter->Set(value, index); }
    bool Set(IShader* value) override { return _pParameter->Set(value); }
#define CORVANE_WRAPPER_FORWARD_SET(T, Arg)                                                       \
    bool Set(const T* values, int count) override { return _pParameter->Set(values, count); }    \
    bool Set(Arg value, int index) override { return _pParameter->Set(value, index); }           \
    bool Set(Arg value) override { return _pParameter->Set(value); }
    // For Vector3f this writes Set(const Vector3f*, int), Set(const Vector3f&, int) and Set(const
    // Vector3f&). With override on each, an entry that IParameter lacks stops the build, whereas a
    // type missing from the list does not.
    CORVANE_WRAPPER_VALUE_TYPES(CORVANE_WRAPPER_FORWARD_SET)
#undef CORVANE_WRAPPER_FORWARD_SET

    bool Get(std::string& out) override { return _pParameter->Get(out); }
    bool Get(IShader*& out, int index) override { return _pParameter->Get(out, index); }
    bool Get(IShader*& out) override { return _pParameter->Get(out); }
// Arg goes unused, as a result comes back by reference; it is there so that the same list serves
// both macros.
#define CORVANE_WRAPPER_FORWARD_GET(T, Arg)                                                       \
    bool Get(T& out, int index) override { return _pParameter->Get(out, index); }                \
    bool Get(T& out) override { return _pParameter->Get(out); }
    CORVANE_WRAPPER_VALUE_TYPES(CORVANE_WRAPPER_FORWARD_GET)
#undef CORVANE_WRAPPER_FORWARD_GET

protected:
    IParameter* _pParameter;
};

// A wrapper that shows one cell of the wrapped parameter, chosen by a sub-index.
class IParameterWrapper_ArrayCell : public IParameterWrapper
{
public:
    using IParameterWrapper::IParameterWrapper;
    ~IParameterWrapper_ArrayCell() override;

    // copyValue: carry the value at the old sub-index over to the new one.
    virtual bool SetSubIndex(int index, bool copyValue) = 0;
    virtual int GetSubIndex() const = 0;
};

}

/*
 * Declares an array parameter that joins three parts under one generated name: a storage for the
 * elements, an access object that works on the shader's syntax, and a separate uniform for the
 * length. Init has to succeed before the parameter is used; without a storage, element access,
 * both Apply methods and a change of length return false. Elements and length are applied by
 * separate calls, so a primitive needs both to see a consistent array. Changes in the storage come
 * back through _OnChangeValue and go out to the listeners of the base class.
 */
#pragma once

#include "effects/language/ParentSyntax.h"
#include "effects/parameters/ParameterValueArray.h"
#include "effects/shaders/Key.h"

#include <string>

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
}

namespace Corvane::Effects {

class FieldSelection;
class IAccess;
class IStorage;
class VariableDeclaration;

// An array parameter: its elements in a runtime buffer read as a uniform block, its length in an
// int uniform named by the mangled name plus "Length", and "name.length" in the shader source
// rewritten to that uniform. Resizable when the declaration leaves the size open.
class ParameterValueArraySeparate : public ParameterValueArray
{
public:
    ParameterValueArraySeparate() = default;
    ~ParameterValueArraySeparate() override;
    // A copy would delete the same storage and access object a second time and give the same key
    // back twice.
    ParameterValueArraySeparate(const ParameterValueArraySeparate&) = delete;
    ParameterValueArraySeparate& operator=(const ParameterValueArraySeparate&) = delete;

    bool Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const std::string& prefix, Result* result);
    void Shutdown();

    bool ApplyStorage(IBKPrimitive* primitive, IBKProgram* program, int location);
    // The location is ignored, because the length uniform is found by its own name.
    bool ApplyLength(IBKPrimitive* primitive, IBKProgram* program, int location);

    std::string GetNameMangled() override { return _nameMangled; }
    std::string GetNameLengthMangled() { return _nameLengthMangled; }
    // Stays the property of the parameter; the pointer is stale after Shutdown.
    IStorage* GetStorage() const { return _pStorage; }

    IReferenceParameter* CreateReference(IGraph* graph) override;
    bool DestroyReference(IReferenceParameter* reference) override;
    bool CollectShader(Module* module) override;
    bool VisitTransformations(DelegateTransformation& delegate) override;
    TypeSpecifier GetTypeSpecifier() override;
    std::string GetType() override;
    std::string GetName() override { return _GetName(); }
    // Answers from the parameter's own copy of the count, which is set again from the storage when
    // SetLength fails there.
    int GetLength() const override { return _length; }
    bool SetLength(int length) override;
    bool IsResizable() const override { return _resizable; }
    bool GetAsString(std::string& out, int index) const override;
    bool GetAsString(std::string& out) const override;

    using IParameter::Get;
    using IParameter::Set;
// Declares the three element forms for one type; the macro of the same name in the source file
// defines them. Both lists need the same types, or an override is left without a body.
#define CORVANE_ARRAY_FORMS(T, Arg)                                                               \
    bool Set(const T* values, int count) override;                                                \
    bool Set(Arg value, int index) override;                                                      \
    bool Get(T& out, int index) override;
    CORVANE_ARRAY_FORMS(BKprimitive, BKprimitive)
    CORVANE_ARRAY_FORMS(BKtexture, BKtexture)
    CORVANE_ARRAY_FORMS(Matrix44f, const Matrix44f&)
    CORVANE_ARRAY_FORMS(Matrix33f, const Matrix33f&)
    CORVANE_ARRAY_FORMS(Vector4f, const Vector4f&)
    CORVANE_ARRAY_FORMS(Vector3f, const Vector3f&)
    CORVANE_ARRAY_FORMS(Vector2f, const Vector2f&)
    CORVANE_ARRAY_FORMS(float, float)
    CORVANE_ARRAY_FORMS(Vector4i, const Vector4i&)
    CORVANE_ARRAY_FORMS(Vector3i, const Vector3i&)
    CORVANE_ARRAY_FORMS(Vector2i, const Vector2i&)
    CORVANE_ARRAY_FORMS(int, int)
    CORVANE_ARRAY_FORMS(bool, bool)
#undef CORVANE_ARRAY_FORMS

protected:
    bool _InitStorage(TypeSpecifier type, int length, Result* result);
    bool _InitStorageBuffer(IMgrEffects* mgr, TypeSpecifier type, int length, bool resizable);
    bool _InitAccessBuffer(TypeSpecifier type, int length, bool resizable);
    // Fills elements from up to but not including to, so equal bounds do nothing.
    bool _InitializeValueArrayPartial(TypeSpecifier type, int from, int to, Result* result);
    void _ShutdownStorage();
    bool _FireChangeLength(int length, bool rebuilt);
    bool _OnChangeValue();
    bool _CreateDeclarationLength(Module* module);
    // Const because it changes only the syntax tree, not the parameter.
    bool _ReplaceReferenceLength(FieldSelection* selection, TIParentSyntax<Expression>* parent) const;
    bool _VisitTransformationsLength(DelegateTransformation& delegate);
    bool _ApplyLength(IBKPrimitive* primitive, IBKProgram* program, int value);
    std::string _GetName() const;
    const std::string& _GetNameMangled() const { return _nameMangled; }

    template <typename T>
    bool _SetArray(const T* values, int count);
    template <typename T>
    bool _SetElement(const T& value, int index);
    template <typename T>
    bool _GetElement(T& out, int index);

    const VariableDeclaration* _pDecl = nullptr;
    // Created by the manager in Init and given back in Shutdown. The generated names are built
    // from it, which keeps arrays of the same source name apart.
    Key _key;
    // Both names hold this text until Init has built the real ones.
    std::string _nameMangled = "Uninitialized";
    std::string _nameLengthMangled = "Uninitialized";
    int _length = 0;
    bool _resizable = false;
    // Set once the storage and access object exist. While it is set, a new length alone does not
    // fire the structure listeners.
    bool _buffer = false;
    // Both pointers are owned and released by _ShutdownStorage, the storage before the access
    // object.
    IStorage* _pStorage = nullptr;
    IAccess* _pAccess = nullptr;
};

}

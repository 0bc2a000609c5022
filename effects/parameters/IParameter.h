/*
 * Interface between a shader's inputs and the code that sets or compiles them. A parameter adds
 * itself to generated code through CollectConstructor, CollectShader and VisitTransformations,
 * gives access to its values through the Set and Get overloads, and has separate listeners for
 * changes of value and of structure. The bookkeeping part is pure virtual, while the typed forms
 * have default bodies, so a parameter kind overrides only those that fit its type.
 */
#pragma once

#include "beamkit/bk.h"
#include "core/FastDelegate.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "effects/language/SyntaxEnumerations.h"

#include <string>

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

class CompoundStatement;
class IGraph;
class IReferenceParameter;
class IShader;
class Module;
class Visitor;

// One input of a shader instance as shaders, graphs, the effects manager and the wrappers see
// it. Every typed Set and Get answers false and changes nothing unless the parameter kind
// implements that form for its type.
class IParameter
{
public:
    // These names live in the scope of IParameter, apart from the node classes such as
    // kClass_Subscript that a DelegateTransformation takes.
    enum ParameterClass
    {
        kClass_Undefined = 0,
        kClass_Value = 1,
        kClass_Coord = 2,
        kClass_Interface = 3,
    };

    using Listener = fastdelegate::FastDelegate1<IParameter*, bool>;
    using DelegateTransformation = fastdelegate::FastDelegate2<Class, Visitor*, bool>;

    virtual ~IParameter() {}

    virtual bool AddListenerChangeValue(Listener& delegate) = 0;
    virtual bool RemoveListenerChangeValue(Listener& delegate) = 0;
    // Told when what the parameter contributes to generated code changes.
    virtual bool AddListenerChangeStructure(Listener& delegate) = 0;
    virtual bool RemoveListenerChangeStructure(Listener& delegate) = 0;
    virtual IReferenceParameter* CreateReference(IGraph* graph) = 0;
    virtual bool DestroyReference(IReferenceParameter* reference) = 0;
    virtual bool CollectConstructor(CompoundStatement* constructor) = 0;
    virtual bool CollectShader(Module* module) = 0;
    virtual bool VisitTransformations(DelegateTransformation& delegate) = 0;
    virtual bool IsComplete(Result* result) const = 0;
    virtual ParameterClass GetClass() = 0;
    virtual TypeSpecifier GetTypeSpecifier() = 0;
    virtual std::string GetType() = 0;
    virtual std::string GetName() = 0;
    virtual bool IsArray() const = 0;
    virtual int GetLength() const = 0;
    virtual bool SetLength(int length) = 0;
    virtual bool IsResizable() const = 0;
    // The index form asks about one element, the form below about the parameter as a whole;
    // GetAsString is split the same way.
    virtual bool IsDefault(int index) const = 0;
    virtual bool IsDefault() const = 0;
    virtual bool GetAsString(std::string& out, int index) const = 0;
    virtual bool GetAsString(std::string& out) const = 0;

    // Needs a std::string argument: a string literal would convert to bool first and not reach
    // this overload.
    virtual bool Set(const std::string& /*value*/) { return false; }

    virtual bool Set(IShader** /*values*/, int /*count*/) { return false; }
    virtual bool Set(IShader* /*value*/, int /*index*/) { return false; }
    virtual bool Set(IShader* /*value*/) { return false; }
// T is the element type and Arg the type in which a single value travels: scalars and handles by
// value, vectors and matrices by const reference. For float this gives Set(const float*, int),
// Set(float, int) and Set(float). The listed types have to be distinct from one another, or two
// expansions would declare the same function.
#define CORVANE_PARAMETER_SET_FORMS(T, Arg)                                                       \
    virtual bool Set(const T* /*values*/, int /*count*/) { return false; }                        \
    virtual bool Set(Arg /*value*/, int /*index*/) { return false; }                              \
    virtual bool Set(Arg /*value*/) { return false; }
    CORVANE_PARAMETER_SET_FORMS(BKprimitive, BKprimitive)
    CORVANE_PARAMETER_SET_FORMS(BKtexture, BKtexture)
    CORVANE_PARAMETER_SET_FORMS(Matrix44f, const Matrix44f&)
    CORVANE_PARAMETER_SET_FORMS(Matrix33f, const Matrix33f&)
    CORVANE_PARAMETER_SET_FORMS(Vector4f, const Vector4f&)
    CORVANE_PARAMETER_SET_FORMS(Vector3f, const Vector3f&)
    CORVANE_PARAMETER_SET_FORMS(Vector2f, const Vector2f&)
    CORVANE_PARAMETER_SET_FORMS(float, float)
    CORVANE_PARAMETER_SET_FORMS(Vector4i, const Vector4i&)
    CORVANE_PARAMETER_SET_FORMS(Vector3i, const Vector3i&)
    CORVANE_PARAMETER_SET_FORMS(Vector2i, const Vector2i&)
    CORVANE_PARAMETER_SET_FORMS(int, int)
    CORVANE_PARAMETER_SET_FORMS(bool, bool)
#undef CORVANE_PARAMETER_SET_FORMS

    virtual bool Get(std::string& /*out*/) { return false; }

// A Get fills the caller's variable, whose exact type picks the overload. These defaults leave the
// variable as it was, so test the answer before using the value.
#define CORVANE_PARAMETER_GET_FORMS(T)                                                            \
    virtual bool Get(T& /*out*/, int /*index*/) { return false; }                                 \
    virtual bool Get(T& /*out*/) { return false; }
    CORVANE_PARAMETER_GET_FORMS(IShader*)
    CORVANE_PARAMETER_GET_FORMS(BKprimitive)
    CORVANE_PARAMETER_GET_FORMS(BKtexture)
    CORVANE_PARAMETER_GET_FORMS(Matrix44f)
    CORVANE_PARAMETER_GET_FORMS(Matrix33f)
    CORVANE_PARAMETER_GET_FORMS(Vector4f)
    CORVANE_PARAMETER_GET_FORMS(Vector3f)
    CORVANE_PARAMETER_GET_FORMS(Vector2f)
    CORVANE_PARAMETER_GET_FORMS(float)
    CORVANE_PARAMETER_GET_FORMS(Vector4i)
    CORVANE_PARAMETER_GET_FORMS(Vector3i)
    CORVANE_PARAMETER_GET_FORMS(Vector2i)
    CORVANE_PARAMETER_GET_FORMS(int)
    CORVANE_PARAMETER_GET_FORMS(bool)
#undef CORVANE_PARAMETER_GET_FORMS
};

}

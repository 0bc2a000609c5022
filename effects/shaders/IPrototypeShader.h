#pragma once

#include "beamkit/bk.h"
#include "core/FastDelegate.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "effects/language/ParentSyntax.h"
#include "effects/language/SyntaxEnumerations.h"
#include "effects/shaders/ShaderValueTypes.h"

#include <string>

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

class ClassDefinition;
class Expression;
class FunctionSelection;
class IMember;
class IMgrEffects;
class IParameter;
class IPrototypeInterface;
class IGraph;
class IShader;
class ReferencePrototypeShader;

// A shader class of an effect library, from which shader instances are made: its class-wide
// (static) inputs and members, shared by every instance, its coords and outputs, and the
// rewriting of calls of its static methods.
class IPrototypeShader
{
public:
    using ListenerPrototype = fastdelegate::FastDelegate1<IPrototypeShader*, bool>;
    using VisitorParameter = fastdelegate::FastDelegate2<const std::string&, IParameter*, bool>;
    using VisitorMember = fastdelegate::FastDelegate2<const std::string&, IMember*, bool>;
    using VisitorCoord = fastdelegate::FastDelegate3<TypeSpecifier, const std::string&, TransformationCoord, bool>;
    using VisitorOutput = fastdelegate::FastDelegate2<TypeSpecifier, const std::string&, bool>;

    virtual ~IPrototypeShader() = default;

    // Told with the prototype when it shuts down.
    virtual bool AddListenerDelete(ListenerPrototype& listener) = 0;
    virtual bool RemoveListenerDelete(ListenerPrototype& listener) = 0;
    // "" without a definition.
    virtual std::string GetClassName() = 0;
    virtual IMgrEffects* GetMgrEffects() const = 0;
    virtual ClassDefinition* GetDefinition() const = 0;
    // The class as one graph sees it, made on first request and counted.
    virtual ReferencePrototypeShader* AcquireReference(IGraph* graph) = 0;
    // False, with a Debug line, for a reference this class does not hold.
    virtual bool ReleaseReference(ReferencePrototypeShader* reference) = 0;
    // The visits call the visitor for every entry whatever it answers, and answer the AND.
    virtual bool VisitParameters(VisitorParameter& visitor) = 0;
    virtual IParameter* GetParameter(const std::string& name) = 0;
    virtual bool VisitMembers(VisitorMember& visitor) = 0;
    virtual IMember* GetMember(const std::string& name) = 0;
    virtual bool VisitCoords(VisitorCoord& visitor) = 0;
    virtual bool VisitOutputs(VisitorOutput& visitor) = 0;
    virtual bool HasConstructorStatic() const = 0;
    // "__ctor_" and the class name.
    virtual std::string GetConstructorStatic() = 0;
    // Replaces a call of one of this class's static methods written through the class name
    // (X.f(a)) by the call of its generated function (X_f(a)).
    virtual bool ReplaceStatic(FunctionSelection* selection, TIParentSyntax<Expression>* parent, Result* result) = 0;
    // Whether the class-wide inputs and the statically called classes have what programs need.
    virtual bool IsComplete(Result* result) = 0;

    // Class-wide inputs set by name; false for a name no class-wide input has or a value it refuses.
    virtual bool SetParameter(const std::string& name, IShader** values, int count) = 0;
    virtual bool SetParameter(const std::string& name, IShader* value, int index) = 0;
    virtual bool SetParameter(const std::string& name, IShader* value) = 0;
#define CORVANE_PROTOTYPE_SET_FORMS(T, Arg)                                                        \
    virtual bool SetParameter(const std::string& name, const T* values, int count) = 0;           \
    virtual bool SetParameter(const std::string& name, Arg value, int index) = 0;                 \
    virtual bool SetParameter(const std::string& name, Arg value) = 0;
    CORVANE_SHADER_VALUE_TYPES(CORVANE_PROTOTYPE_SET_FORMS)
#undef CORVANE_PROTOTYPE_SET_FORMS

    // Null when the class implements no interface.
    virtual const IPrototypeInterface* GetInterface() const = 0;
    // "" when the class implements no interface.
    virtual std::string GetInterfaceName() = 0;
};

}

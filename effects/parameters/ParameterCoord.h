#pragma once

#include "effects/language/ParentSyntax.h"
#include "effects/parameters/IParameter.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/parameters/Value.h"

#include <string>

namespace Corvane::Effects {

class IMgrEffects;
class Variable;

// A coordinate of a shader class: a name the host chooses per shader instance (a texture
// coordinate channel, say), which every reference to the coordinate in the class's code takes
// when a program is compiled. A new text changes generated code, never a uniform.
class ParameterCoord : public IParameter
{
public:
    ParameterCoord() = default;
    ~ParameterCoord() override;
    ParameterCoord(const ParameterCoord&) = delete;
    ParameterCoord& operator=(const ParameterCoord&) = delete;

    // A transformed coordinate must be a vec3.
    bool Init(IMgrEffects* mgr, TypeSpecifier type, const std::string& name, bool transformed);

    bool AddListenerChangeValue(Listener&) override { return true; }
    bool RemoveListenerChangeValue(Listener&) override { return true; }
    bool AddListenerChangeStructure(Listener& delegate) override { return _listenersChangeStructure.Add(delegate); }
    bool RemoveListenerChangeStructure(Listener& delegate) override { return _listenersChangeStructure.Remove(delegate); }
    IReferenceParameter* CreateReference(IGraph* graph) override;
    bool DestroyReference(IReferenceParameter* reference) override;
    bool CollectConstructor(CompoundStatement*) override { return true; }
    bool CollectShader(Module*) override { return true; }
    bool VisitTransformations(DelegateTransformation& delegate) override;
    // Unset until the host names it: an instance may wait for its name (a material names its
    // channels only after making its shaders), but nothing is compiled until it has one.
    bool IsComplete(Result* result) const override;
    ParameterClass GetClass() override { return kClass_Coord; }
    TypeSpecifier GetTypeSpecifier() override { return _type; }
    std::string GetType() override;
    std::string GetName() override { return _name; }
    bool IsArray() const override { return false; }
    int GetLength() const override { return 1; }
    bool SetLength(int) override { return false; }
    bool IsResizable() const override { return false; }
    bool IsDefault(int) const override { return false; }
    bool IsDefault() const override { return false; }
    bool GetAsString(std::string& out, int index) const override;
    bool GetAsString(std::string& out) const override;

    using IParameter::Get;
    using IParameter::Set;
    // Only a valid identifier (or the empty text, which means unset) is accepted: the text
    // becomes a name in generated shader source.
    bool Set(const std::string& text) override;
    bool Get(std::string& out) override;

    bool IsTransformed() const { return _transformed; }
    IMgrEffects* GetMgrEffects() const { return _mgr; }

    // A letter or underscore, then letters, digits and underscores.
    static bool IsIdentifier(const std::string& text);

protected:
    bool _OnVariable(Variable* variable, TIParentSyntax<Expression>* parent);

    IMgrEffects* _mgr = nullptr;
    TypeSpecifier _type = kType_Void;
    std::string _name;
    bool _transformed = false;
    Value<std::string>* _value = nullptr;
    ListenerSet<Listener> _listenersChangeStructure;
};

}

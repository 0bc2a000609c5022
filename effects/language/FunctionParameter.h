#pragma once

#include "effects/language/Type.h"

namespace Corvane::Effects {

// One parameter of a function prototype; its own family.
class FunctionParameter : public Syntax
{
public:
    FunctionParameter(Module* module, Type* type) : _module(module), _type(type) {}
    ~FunctionParameter() override;

    static Class ClassStatic() { return kClass_FunctionParameter; }
    Class GetClass() const override { return kClass_FunctionParameter; }
    virtual FunctionParameter* Clone(Module* target) const;
    virtual bool Equals(const FunctionParameter* other) const;
    virtual bool operator<(const FunctionParameter& other) const;
    virtual bool AcceptVisitor(Visitor* visitor) const;
    virtual bool AcceptVisitor(Visitor* visitor);

    Type* GetType() { return _type; }
    const Type* GetType() const { return _type; }
    // Null until set.
    String* GetName() { return _name; }
    const String* GetName() const { return _name; }
    ParameterQualifier GetParameterQualifier() const { return _qualifier; }

    // Gives the previous name back to the pool (destroyed when the pool holds it).
    void SetName(String* name);
    void SetParameterQualifier(ParameterQualifier qualifier) { _qualifier = qualifier; }

protected:
    ModuleLink _module;
    Type* _type;
    String* _name = nullptr;
    ParameterQualifier _qualifier = kParameter_None;
};

}

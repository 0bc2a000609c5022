#pragma once

#include "effects/language/Expression.h"

namespace Corvane::Effects {

// A built-in value type, possibly an array; its own family.
class Type : public Syntax
{
public:
    Type(Module* module, TypeSpecifier specifier) : _module(module), _specifier(specifier) {}
    ~Type() override;

    static Class ClassStatic() { return kClass_Type; }
    Class GetClass() const override { return kClass_Type; }
    virtual Type* Clone(Module* target) const;
    virtual bool Equals(const Type* other) const;
    virtual bool AcceptVisitor(Visitor* visitor) const;
    virtual bool AcceptVisitor(Visitor* visitor);

    TypeSpecifier GetTypeSpecifier() const { return _specifier; }
    PrecisionQualifier GetPrecisionQualifier() const { return _precision; }
    bool IsArray() const { return _array; }
    // May stay null for an array of unstated length.
    Expression* GetLength() { return _length; }
    const Expression* GetLength() const { return _length; }

    void SetPrecisionQualifier(PrecisionQualifier precision) { _precision = precision; }
    void SetArray(bool array) { _array = array; }
    bool SetLength(Expression* length) { return _ReplaceChild(_length, length); }

protected:
    // Copies the fields this class adds onto a clone made by a derived class.
    void _CloneInto(Type* clone, Module* target) const;
    bool _EqualsBase(const Type* other) const;

    ModuleLink _module;
    TypeSpecifier _specifier;
    PrecisionQualifier _precision = kPrecision_None;
    bool _array = false;
    Expression* _length = nullptr;
};

// A struct, class or interface named as a type; the specifier is always kType_UserDefined.
class UserType : public Type
{
public:
    UserType(Module* module, String* name) : Type(module, kType_UserDefined), _name(name) {}
    ~UserType() override;

    static Class ClassStatic() { return kClass_UserType; }
    Class GetClass() const override { return kClass_UserType; }
    UserType* Clone(Module* target) const override;
    bool Equals(const Type* other) const override;
    bool AcceptVisitor(Visitor* visitor) const override;
    bool AcceptVisitor(Visitor* visitor) override;

    String* GetName() { return _name; }
    const String* GetName() const { return _name; }
    // Gives the previous name back to the pool (destroyed when the pool holds it).
    void SetName(String* name);

protected:
    String* _name;
};

}

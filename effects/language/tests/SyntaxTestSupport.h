/*
 * Gives syntax tests a module, shorthand node builders and helpers to make and compare source
 * ranges. GoogleTest constructs a new fixture for each test, so the module is created with the
 * fixture and deleted after the test body. Builders return raw pointers: names stay in the
 * module's pool, while a node must be deleted by the test unless it was handed to a parent.
 */
#pragma once

#include "effects/language/Module.h"
#include "effects/language/String.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace Corvane::Effects::Testing {

// A module per test and short builders for the nodes the tests put together.
class ModuleTest : public ::testing::Test
{
protected:
    // Nodes must be gone by now, because destroying one releases its name through the module's
    // pool.
    ~ModuleTest() override { delete module; }

    String* S(const char* text) { return module->CreateString(text); }
    Variable* Var(const char* name) { return module->CreateVariable(S(name)); }
    IntConstant* Int(int32_t value) { return module->CreateIntConstant(value); }
    Type* T(TypeSpecifier specifier) { return module->CreateType(specifier); }
    UserType* UT(const char* name) { return module->CreateUserType(S(name)); }

    FunctionParameter* Param(Type* type, const char* name, ParameterQualifier qualifier = kParameter_In)
    {
        FunctionParameter* parameter = module->CreateFunctionParameter(type);
        // A null name leaves the parameter unnamed and creates no string.
        if (name)
            parameter->SetName(S(name));
        parameter->SetParameterQualifier(qualifier);
        return parameter;
    }

    FunctionParameter* Param(TypeSpecifier specifier, const char* name, ParameterQualifier qualifier = kParameter_In)
    {
        return Param(T(specifier), name, qualifier);
    }

    FunctionPrototype* Proto(const char* name, Type* returnType, std::initializer_list<FunctionParameter*> parameters = {})
    {
        FunctionPrototype* prototype = module->CreateFunctionPrototype(kFunction_None, returnType, S(name));
        // The list order becomes the parameter order.
        for (FunctionParameter* parameter : parameters)
            prototype->AddParameter(parameter);
        return prototype;
    }

    ExpressionStatement* ExprStmt(Expression* expression) { return module->CreateExpressionStatement(expression); }

    CompoundStatement* Block(std::initializer_list<Statement*> statements)
    {
        CompoundStatement* block = module->CreateCompoundStatement();
        // Goes through AddStatement, so the block's range follows its statements, which creating
        // it around a first statement would not do.
        for (Statement* statement : statements)
            block->AddStatement(statement);
        return block;
    }

    VariableDeclaration* Decl(Type* type, const char* name, Expression* initializer = nullptr)
    {
        return module->CreateVariableDeclaration(type, S(name), initializer);
    }

    Module* module = Module::Create(nullptr);
};

inline LocationRange Range(int32_t firstLine, int32_t firstColumn, int32_t lastLine, int32_t lastColumn,
                           const std::string* source = nullptr)
{
    // The source comes first in the struct but last in the helper's parameters, so that it can be
    // left out.
    return LocationRange{source, firstLine, firstColumn, lastLine, lastColumn};
}

inline bool SameRange(const LocationRange& a, const LocationRange& b)
{
    // Sources are compared by address: two strings with equal paths count as different files.
    return a.source == b.source && a.firstLine == b.firstLine && a.firstColumn == b.firstColumn &&
           a.lastLine == b.lastLine && a.lastColumn == b.lastColumn;
}

inline bool IsCleared(const LocationRange& range)
{
    // The source must match the cleared range too, so zeroed positions alone are not enough.
    return SameRange(range, ClearedLocationRange());
}

}

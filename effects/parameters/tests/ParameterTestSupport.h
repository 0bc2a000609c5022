#pragma once

// What the parameter tests share: the process console's Debug lines and the assertion reports
// recorded for the length of one test.

#include "core/IMgrConsole.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Effects::ParameterTests {

class LoggedTest : public ::testing::Test
{
public:
    LoggedTest() : _asserts(&asserts) {}

    void SetUp() override
    {
        _verbosity = GetMgrConsole()->GetVerbosity();
        GetMgrConsole()->SetVerbosity(IConsole::Debug);
        GetMgrConsole()->AddConsole(&log);
    }
    void TearDown() override
    {
        GetMgrConsole()->RemoveConsole(&log, false);
        GetMgrConsole()->SetVerbosity(_verbosity);
    }

    std::vector<std::string> Lines() const { return log.Texts(); }
    void ClearLines() { log.entries.clear(); }
    std::vector<std::string> AssertExpressions() const
    {
        std::vector<std::string> out;
        for (const auto& report : asserts.reports)
            out.push_back(report.expression);
        return out;
    }

    Corvane::Testing::RecordingConsole log;
    Corvane::Testing::RecordingAssertHandler asserts;

private:
    Corvane::Testing::ScopedAssertHandler _asserts;
    int _verbosity = 3;
};

}

#include "effects/language/Module.h"
#include "effects/language/String.h"

#include <initializer_list>

namespace Corvane::Effects::ParameterTests {

// Builds initialiser expressions in a module that owns them: Own hands a finished tree to the
// module so it goes with it.
class ExpressionBuilder
{
public:
    ExpressionBuilder() : module(Module::Create(nullptr)) {}
    ~ExpressionBuilder() { delete module; }
    ExpressionBuilder(const ExpressionBuilder&) = delete;
    ExpressionBuilder& operator=(const ExpressionBuilder&) = delete;

    template <typename E>
    E* Own(E* expression)
    {
        module->AddExpression(expression);
        return expression;
    }

    String* S(const char* text) { return module->CreateString(text); }
    Expression* I(int value) { return module->CreateIntConstant(value); }
    Expression* F(double value) { return module->CreateFloatConstant(value); }
    Expression* B(bool value) { return module->CreateBoolConstant(value); }
    Expression* Var(const char* name) { return module->CreateVariable(S(name)); }
    Expression* Neg(Expression* e) { return module->CreateUnaryOperator(kOperator_Minus, e); }
    Expression* Not(Expression* e) { return module->CreateUnaryOperator(kOperator_Not, e); }
    Expression* Add(Expression* a, Expression* b) { return module->CreateBinaryOperator(kOperator_Plus, a, b); }
    // A constructor call of the type, an array constructor when array is set.
    Expression* Ctor(TypeSpecifier type, std::initializer_list<Expression*> arguments, bool array = false)
    {
        Type* t = module->CreateType(type);
        t->SetArray(array);
        FunctionCall* call = module->CreateFunctionCall(t);
        for (Expression* argument : arguments)
            call->AddParameter(argument);
        return call;
    }
    Expression* Call(const char* name, std::initializer_list<Expression*> arguments)
    {
        FunctionCall* call = module->CreateFunctionCall(S(name));
        for (Expression* argument : arguments)
            call->AddParameter(argument);
        return call;
    }

    // A declaration of the shader class, kept by the module: arrayLength -1 declares no array,
    // -2 an array of open length, any other value an array of that length.
    VariableDeclaration* Declare(TypeSpecifier type, const char* name, Expression* initializer = nullptr,
                                 int arrayLength = -1)
    {
        Type* t = module->CreateType(type);
        if (arrayLength != -1)
        {
            t->SetArray(true);
            if (arrayLength != -2)
                t->SetLength(module->CreateIntConstant(arrayLength));
        }
        VariableDeclaration* declaration = module->CreateVariableDeclaration(t, S(name), initializer);
        declaration->SetStorageQualifier(kStorage_Uniform);
        module->AddVariableDeclaration(module->CreateDeclarationStatement(declaration));
        return declaration;
    }

    Module* module;
};

}

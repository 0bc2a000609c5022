#pragma once

// Shared by the generated parse engine and the parser front end; not part of the library's API.

#include "effects/language/BkslParser.h"
#include "effects/language/String.h"

#include <cstdint>
#include <cstdlib>

namespace Corvane::Effects {

// Value of a nonterminal that stands for a keyword or operator: its code and where it stood.
struct GrammarCode
{
    int code;
    LocationRange range;
};

namespace Grammar {

inline GrammarCode MakeCode(int code, const Token& token)
{
    return GrammarCode{code, token.range};
}

inline void MakeArray(Type* type, Expression* length)
{
    type->SetArray(true);
    type->SetLength(length);
}

// "-" in front of the most negative literal: wraps the way the 32-bit machine arithmetic of the
// language does, without overflowing.
inline int32_t Negate(int32_t value)
{
    return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

inline Expression* Binary(BkslParser* parser, Operator op, Expression* left, Expression* right)
{
    Expression* node = parser->CreateBinaryOperator(op, left, right);
    node->SetRange(left, right);
    return node;
}

inline FunctionDefinition* Define(BkslParser* parser, Type* returnType, FunctionPrototype* prototype, CompoundStatement* body)
{
    prototype->SetReturnType(returnType);
    FunctionDefinition* definition = parser->CreateFunctionDefinition(prototype, body);
    definition->SetRange(returnType, body);
    return definition;
}

inline FunctionPrototype* Declare(Type* returnType, FunctionPrototype* prototype)
{
    prototype->SetReturnType(returnType);
    prototype->SetRange(returnType, prototype);
    return prototype;
}

inline VariableDeclaration* Member(BkslParser* parser, Type* type, const Token& name, bool isStatic, bool isConst)
{
    VariableDeclaration* member = parser->CreateVariableDeclaration(type, name.value.string, nullptr);
    member->SetStatic(isStatic);
    member->SetConst(isConst);
    member->SetRange(type, name.range);
    return member;
}

// Memory of the engine's stack. A parse whose stack would pass the ceiling fails with "Parse
// Failure." instead of nesting the tree deeper than the passes that walk it can follow.
class StackMemory
{
public:
    // About 6500 entries: far deeper than any effect library nests, shallow enough for every
    // recursive walk of the tree that results.
    static constexpr size_t kMaxBytes = size_t(256) << 10;

    static StackMemory Allocate(void* previous, size_t bytes)
    {
        if (bytes > kMaxBytes)
            return StackMemory{nullptr};
        return StackMemory{std::realloc(previous, bytes)};
    }

    template <typename T>
    operator T*() const
    {
        return static_cast<T*>(_memory);
    }

    void* _memory;
};

}

}

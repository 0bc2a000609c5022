#pragma once

#include "effects/language/SyntaxEnumerations.h"

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

class Expression;
class IStorage;
class UnaryOperator;

// Host-side folding of constant declaration initialisers into a parameter's storage. Only
// constants, unary minus and constructor calls of built-in types fold; everything else is refused
// with its reasons in the Result (which may be null), innermost first. Messages the caller already
// had in its Result are never dropped.

// Fills a whole array storage from an array constructor, or every element from one initialiser.
bool _InitializeValueArray(Result* result, IStorage* storage, TypeSpecifier type, const Expression* initializer);
// Folds one initialiser into element index.
bool _InitializeValue(Result* result, IStorage* storage, int index, TypeSpecifier type, const Expression* initializer);

// The constructor forms of the vector and matrix types (T one of Vector2f..4f, Vector2i..4i,
// Matrix33f, Matrix44f).
template <typename T>
bool _InitInitializerTypeTuple(Result* result, IStorage* storage, int index, const Expression* call);

bool _GetExpressionValue(Result* result, int& out, const Expression* expression);
bool _GetExpressionValue(Result* result, float& out, const Expression* expression);
bool _GetExpressionValue(Result* result, bool& out, const Expression* expression);
bool _GetExpressionValueUnaryOperator(Result* result, int& out, const UnaryOperator* expression);
bool _GetExpressionValueUnaryOperator(Result* result, float& out, const UnaryOperator* expression);

}

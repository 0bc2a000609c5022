/*
 * Turns constant initialiser expressions into plain values and writes them into a parameter's
 * storage. Array initialisers are split into elements, each element is dispatched on its declared
 * type, and the scalar or tuple path folds numbers through the _GetExpressionValue overloads,
 * which recurse through unary minus. The type being filled, not the constant's own type, picks the
 * overload, so an int constant can fill a float and a float constant can fill an int. No state is
 * kept between calls; failure travels up as false.
 */
#include "effects/parameters/ParameterValueExpression.h"

#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "core/Matrix.h"
#include "core/Result.h"
#include "core/Vector.h"
#include "effects/language/Expression.h"
#include "effects/language/Type.h"
#include "effects/parameters/IStorage.h"
#include "effects/parameters/IValue.h"

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace Corvane::Effects {

namespace {

void Push(Result* result, const std::string& message)
{
    if (result)
        result->Add(message);
}

// A constant beyond the int range would make the conversion undefined; it saturates instead.
int TruncateToInt(double value)
{
    // NaN compares false with both limits, so without this test it would reach the cast.
    if (std::isnan(value))
        return 0;
    // INT_MAX is exact as a double: 3e9 gives 2147483647, while 2147483646.5 passes and truncates
    // to 2147483646.
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

// The class goes in before the general reason. expression must not be null, since its class is
// read here.
void UnsupportedExpression(Result* result, const Expression* expression)
{
    GetMgrConsole()->Debug("_GetExpressionValue Unsupported Expression\n");
    Push(result, ClassToString(expression->GetClass()));
    Push(result, "Unsupported Expression");
}

// A constructor call of a built-in type, the only call that folds.
const FunctionCall* BuiltinConstructor(const Expression* expression)
{
    if (!expression || expression->GetClass() != kClass_FunctionCall)
        return nullptr;
    const FunctionCall* call = static_cast<const FunctionCall*>(expression);
    const Type* type = call->GetType();
    // A missing type counts as not built-in, so callers may dereference GetType() on whatever is
    // returned.
    if (!type || type->GetTypeSpecifier() == kType_UserDefined)
        return nullptr;
    return call;
}

// Keeps a refused write apart from a failed fold: the value is already known here, and the message
// says that the storage turned it down.
template <typename T>
bool Store(Result* result, IStorage* storage, const T& value, int index)
{
    if (storage->Set(value, index))
        return true;
    Push(result, "Value Set failed");
    return false;
}

template <typename S>
bool InitializeScalar(Result* result, IStorage* storage, int index, const Expression* initializer)
{
    // The attempts write into their own list: their messages stay only when one attempt folds,
    // and a failure replaces them with one message without touching what the caller had.
    Result attempts;
    S value{};
    if (_GetExpressionValue(&attempts, value, initializer))
    {
        if (result)
            result->Add(attempts);
        return Store(result, storage, value, index);
    }
    const FunctionCall* call = BuiltinConstructor(initializer);
    if (call && call->GetCountParameters() == 1 && _GetExpressionValue(&attempts, value, call->GetParameters()[0]))
    {
        // For float(1.5) the list already holds the messages of the failed first attempt, and they
        // are passed on along with the success.
        if (result)
            result->Add(attempts);
        return Store(result, storage, value, index);
    }
    Push(result, initializer->GetRange().ToString() + ": Unsupported Initializer");
    return false;
}

// Element selects the _GetExpressionValue overload that folds the parameters, and kChannels is the
// number of scalars in a full constructor. The primary template stays undefined, so a type without
// a specialisation fails to compile.
template <typename T>
struct Tuple;
template <>
struct Tuple<Vector2f> { using Element = float; static constexpr int kChannels = 2; };
template <>
struct Tuple<Vector3f> { using Element = float; static constexpr int kChannels = 3; };
template <>
struct Tuple<Vector4f> { using Element = float; static constexpr int kChannels = 4; };
// An int Element makes float constants truncate: ivec2(1.7, 2) yields 1 and 2.
template <>
struct Tuple<Vector2i> { using Element = int; static constexpr int kChannels = 2; };
template <>
struct Tuple<Vector3i> { using Element = int; static constexpr int kChannels = 3; };
template <>
struct Tuple<Vector4i> { using Element = int; static constexpr int kChannels = 4; };
template <>
struct Tuple<Matrix33f> { using Element = float; static constexpr int kChannels = 9; };
template <>
struct Tuple<Matrix44f> { using Element = float; static constexpr int kChannels = 16; };

// One scalar fills each channel of a vector, so vec3(2.0) becomes 2, 2, 2. Matrices take the
// specialisations below instead.
template <typename V, typename E>
V Spread(E value)
{
    V out;
    for (int i = 0; i < Tuple<V>::kChannels; ++i)
        out[i] = value;
    return out;
}
// Only the diagonal gets the scalar: 2 gives 2, 0, 0, 0, 2, 0, 0, 0, 2.
template <>
Matrix33f Spread<Matrix33f, float>(float value)
{
    return Matrix33f(value, 0, 0, 0, value, 0, 0, 0, value);
}
template <>
Matrix44f Spread<Matrix44f, float>(float value)
{
    return Matrix44f(value);
}

// Reads kChannels values, so the array behind the pointer must hold at least that many.
template <typename V, typename E>
V FromElements(const E* values)
{
    V out;
    for (int i = 0; i < Tuple<V>::kChannels; ++i)
        out[i] = values[i];
    return out;
}
template <>
Matrix33f FromElements<Matrix33f, float>(const float* v)
{
    return Matrix33f(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}
template <>
Matrix44f FromElements<Matrix44f, float>(const float* values)
{
    return Matrix44f(values);
}

}

// Writes out only on success. A null expression fails without a message, as there is no class to
// report.
bool _GetExpressionValue(Result* result, int& out, const Expression* expression)
{
    if (!expression)
        return false;
    switch (expression->GetClass())
    {
    case kClass_IntConstant:
        out = static_cast<const IntConstant*>(expression)->GetValue();
        return true;
    case kClass_FloatConstant:
        out = TruncateToInt(static_cast<const FloatConstant*>(expression)->GetValue());
        return true;
    case kClass_UnaryOperator:
        return _GetExpressionValueUnaryOperator(result, out, static_cast<const UnaryOperator*>(expression));
    default:
        UnsupportedExpression(result, expression);
        return false;
    }
}

bool _GetExpressionValue(Result* result, float& out, const Expression* expression)
{
    if (!expression)
        return false;
    switch (expression->GetClass())
    {
    case kClass_IntConstant:
        // Large ints may round here: 16777217 becomes 16777216.
        out = static_cast<float>(static_cast<const IntConstant*>(expression)->GetValue());
        return true;
    case kClass_FloatConstant:
        out = static_cast<float>(static_cast<const FloatConstant*>(expression)->GetValue());
        return true;
    case kClass_UnaryOperator:
        return _GetExpressionValueUnaryOperator(result, out, static_cast<const UnaryOperator*>(expression));
    default:
        UnsupportedExpression(result, expression);
        return false;
    }
}

// Numbers are not converted to bool, and unary operators are not folded: true is accepted, 1 is
// refused.
bool _GetExpressionValue(Result* result, bool& out, const Expression* expression)
{
    if (!expression)
        return false;
    if (expression->GetClass() == kClass_BoolConstant)
    {
        out = static_cast<const BoolConstant*>(expression)->GetValue();
        return true;
    }
    GetMgrConsole()->Debug("_GetExpressionValue Unsupported Expression Bool\n");
    Push(result, ClassToString(expression->GetClass()));
    Push(result, "Unsupported boolean expression");
    return false;
}

namespace {

// Folds the operand for the same target type and then negates it, so nested signs recurse: -(-3)
// folds 3, then -3, then 3.
template <typename S>
bool FoldUnary(Result* result, S& out, const UnaryOperator* expression)
{
    if (!expression)
        return false;
    if (expression->GetOperator() != kOperator_Minus)
    {
        GetMgrConsole()->Debug("_GetExpressionValueUnaryOperator Unsupported Operator\n");
        Push(result, OperatorToString(expression->GetOperator()));
        Push(result, "Unsupported unary operator");
        return false;
    }
    // The operand takes the target type before the sign is applied: for an int, -2.9 first
    // truncates 2.9 to 2 and then gives -2.
    S operand{};
    if (!_GetExpressionValue(result, operand, expression->GetExpression()))
        return false;
    if constexpr (std::is_same_v<S, int>)
        out = static_cast<int>(0u - static_cast<unsigned>(operand)); // wraps at INT_MIN instead of overflowing
    else
        out = -operand;
    return true;
}

}

bool _GetExpressionValueUnaryOperator(Result* result, int& out, const UnaryOperator* expression)
{
    return FoldUnary(result, out, expression);
}

bool _GetExpressionValueUnaryOperator(Result* result, float& out, const UnaryOperator* expression)
{
    return FoldUnary(result, out, expression);
}

// Accepts one scalar or exactly one per channel: a vec4 takes 1 or 4 parameters, so
// vec4(vec3(0.0), 1.0), with 2, is refused. The storage is written once, after the parameters have
// folded, so a failed fold leaves it unchanged.
template <typename T>
bool _InitInitializerTypeTuple(Result* result, IStorage* storage, int index, const Expression* pExpression)
{
    using E = typename Tuple<T>::Element;
    constexpr int nChannels = Tuple<T>::kChannels;
    const FunctionCall* pInitializer = BuiltinConstructor(pExpression);
    if (!pInitializer)
        return false;
    const std::vector<Expression*>& aParameters = pInitializer->GetParameters();
    // The smallest tuple has two channels, so a single parameter can never be a full list.
    if (aParameters.size() == 1)
    {
        E value{};
        if (!_GetExpressionValue(result, value, aParameters[0]))
            return false;
        return Store(result, storage, Spread<T, E>(value), index);
    }
    if (static_cast<int>(aParameters.size()) != nChannels)
    {
        GetMgrConsole()->Debug("_InitInitializerTypeTuple Parameter Count\n");
        Push(result, "Parameter Count");
        return false;
    }
    // These restate what the checks above have already settled, as the element loop relies on
    // them.
    CORVANE_ASSERT(pExpression != NULL, "");
    CORVANE_ASSERT(pExpression->GetClass() == kClass_FunctionCall, "");
    CORVANE_ASSERT(pInitializer->GetType()->GetTypeSpecifier() != kType_UserDefined, "");
    CORVANE_ASSERT((int)aParameters.size() == nChannels, "");
    E values[nChannels] = {};
    for (int i = 0; i < nChannels; ++i)
    {
        if (!_GetExpressionValue(result, values[i], aParameters[static_cast<size_t>(i)]))
        {
            // Follows the parameter's own messages and gives its channel, counted from 0:
            // vec3(1.0, x, 2.0) ends with Index 1.
            Push(result, "Index " + std::to_string(i));
            return false;
        }
    }
    if (storage->Set(FromElements<T, E>(values), index))
        return true;
    Push(result, "Value Set Failed");
    // Here the index names the storage element, not the channel as in the loop above.
    Push(result, "Index " + std::to_string(index));
    return false;
}

// The header only declares the template, so callers elsewhere link against these instantiations. A
// new tuple type needs a Tuple specialisation, a line here and a case in _InitializeValue.
template bool _InitInitializerTypeTuple<Vector2f>(Result*, IStorage*, int, const Expression*);
template bool _InitInitializerTypeTuple<Vector3f>(Result*, IStorage*, int, const Expression*);
template bool _InitInitializerTypeTuple<Vector4f>(Result*, IStorage*, int, const Expression*);
template bool _InitInitializerTypeTuple<Vector2i>(Result*, IStorage*, int, const Expression*);
template bool _InitInitializerTypeTuple<Vector3i>(Result*, IStorage*, int, const Expression*);
template bool _InitInitializerTypeTuple<Vector4i>(Result*, IStorage*, int, const Expression*);
template bool _InitInitializerTypeTuple<Matrix33f>(Result*, IStorage*, int, const Expression*);
template bool _InitInitializerTypeTuple<Matrix44f>(Result*, IStorage*, int, const Expression*);

// The declared type fixes the value type handed to the storage's Set. index is passed on
// unchecked, and null arguments fail without a message.
bool _InitializeValue(Result* result, IStorage* storage, int index, TypeSpecifier type, const Expression* initializer)
{
    if (!storage || !initializer)
        return false;
    switch (type)
    {
    case kType_Float: return InitializeScalar<float>(result, storage, index, initializer);
    case kType_Int: return InitializeScalar<int>(result, storage, index, initializer);
    case kType_Bool: return InitializeScalar<bool>(result, storage, index, initializer);
    case kType_Vec2: return _InitInitializerTypeTuple<Vector2f>(result, storage, index, initializer);
    case kType_Vec3: return _InitInitializerTypeTuple<Vector3f>(result, storage, index, initializer);
    case kType_Vec4: return _InitInitializerTypeTuple<Vector4f>(result, storage, index, initializer);
    case kType_IVec2: return _InitInitializerTypeTuple<Vector2i>(result, storage, index, initializer);
    case kType_IVec3: return _InitInitializerTypeTuple<Vector3i>(result, storage, index, initializer);
    case kType_IVec4: return _InitInitializerTypeTuple<Vector4i>(result, storage, index, initializer);
    case kType_Mat3: return _InitInitializerTypeTuple<Matrix33f>(result, storage, index, initializer);
    case kType_Mat4: return _InitInitializerTypeTuple<Matrix44f>(result, storage, index, initializer);
    // Sampler and primitive types end here, so a declaration of such a type cannot carry an
    // initialiser.
    default:
        GetMgrConsole()->Debug("_InitializeValue Type\n");
        Push(result, TypeSpecifierToString(type));
        Push(result, "Unsupported initializer");
        return false;
    }
}

// An array constructor supplies one parameter per element; any other initialiser is repeated over
// a storage of fixed length, so 0.5 for a length of 4 is written four times. Work stops at the
// first failing element, and the elements before it keep their new values.
bool _InitializeValueArray(Result* result, IStorage* storage, TypeSpecifier type, const Expression* initializer)
{
    if (!initializer || !storage || !storage->GetValue())
        return false;
    const bool resizable = storage->GetValue()->IsResizable();
    const FunctionCall* call = BuiltinConstructor(initializer);
    // vec3(1.0) is a built-in constructor too, but its type is no array, so it goes on to the
    // repeating loop below.
    if (call && call->GetType()->IsArray())
    {
        const int count = call->GetCountParameters();
        // A resizable storage takes its length from the constructor. A fixed one must match
        // exactly: 3 values for a length of 4 write nothing.
        if (resizable)
            storage->SetLength(count);
        else if (count != storage->GetLength())
        {
            GetMgrConsole()->Debug("_InitializeValueArray Length\n");
            Push(result, "Length Mismatch");
            Push(result, "Initializer");
            return false;
        }
        // Never past the storage's end, also when a resize above was refused.
        const int n = std::min(count, storage->GetLength());
        for (int i = 0; i < n; ++i)
        {
            if (!_InitializeValue(result, storage, i, type, call->GetParameters()[static_cast<size_t>(i)]))
                return false;
        }
        return true;
    }
    // Without an array constructor there is no element count to size the storage by, so it is left
    // as it is and this counts as success.
    if (resizable)
        return true;
    for (int i = 0; i < storage->GetLength(); ++i)
    {
        if (!_InitializeValue(result, storage, i, type, initializer))
            return false;
    }
    return true;
}

}

/*
 * Checks how constant initialiser expressions are folded and written into parameter storage.
 * _GetExpressionValue evaluates a scalar, _InitializeValue stores one element, trying a
 * constructor call where plain evaluation does not fit, and _InitializeValueArray fills a whole
 * storage from an array constructor or a single value. Refusals are seen in three places: the
 * return value, the messages in an optional Result and the Debug log. Expressions are passed to
 * Own so that the fixture's module frees them.
 */
#include "core/Result.h"
#include "effects/language/Expression.h"
#include "effects/parameters/ParameterStorage.h"
#include "effects/parameters/ParameterValueExpression.h"
#include "effects/parameters/tests/ParameterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Effects {
namespace {

// Provides storages by language type, a readable form of their elements and expressions with a
// source position.
class FoldingTest : public ParameterTests::LoggedTest, public ParameterTests::ExpressionBuilder
{
public:
    // A one-element storage of the declared type.
    std::unique_ptr<IStorage> Storage(TypeSpecifier type, int length = 1, bool resizable = false)
    {
        std::unique_ptr<IStorage> storage;
        // Types without a case, such as the sampler and bvec2 in TupleRefusals, get a texture
        // storage. It only gives the call something to work on, as the type itself is refused.
        switch (type)
        {
        case kType_Float: storage = Make<float>(length, resizable); break;
        case kType_Int: storage = Make<int>(length, resizable); break;
        case kType_Bool: storage = Make<bool>(length, resizable); break;
        case kType_Vec2: storage = Make<Vector2f>(length, resizable); break;
        case kType_Vec3: storage = Make<Vector3f>(length, resizable); break;
        case kType_Vec4: storage = Make<Vector4f>(length, resizable); break;
        case kType_IVec2: storage = Make<Vector2i>(length, resizable); break;
        case kType_IVec3: storage = Make<Vector3i>(length, resizable); break;
        case kType_IVec4: storage = Make<Vector4i>(length, resizable); break;
        case kType_Mat3: storage = Make<Matrix33f>(length, resizable); break;
        case kType_Mat4: storage = Make<Matrix44f>(length, resizable); break;
        default: storage = Make<BKtexture>(length, resizable); break;
        }
        return storage;
    }
    static std::string Text(IStorage* storage, int index = 0)
    {
        // Stays visible in a failure message when the storage writes no text.
        std::string out = "<none>";
        storage->GetValue()->GetValueAsString(out, index);
        return out;
    }
    // An expression placed on line 12 of a library file.
    Expression* At12(Expression* e)
    {
        // The range takes the address of the file name, which is why the name is a fixture member
        // and not a local.
        e->SetRange(LocationRange{&_file, 12, 5, 12, 20});
        return e;
    }

private:
    template <typename T>
    static std::unique_ptr<IStorage> Make(int length, bool resizable)
    {
        auto* storage = new ParameterStorage<T>();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(storage->Init(nullptr, length, resizable));
        return std::unique_ptr<IStorage>(storage);
    }
    // Messages show only the last part of this path, as in Materials.kfx:12.
    const std::string _file = "effects/lib/Materials.kfx";
};

// The Form overloads build expected text with the type's own stream operator, so the tests do not
// depend on how floats are laid out.
std::string Form(const Matrix33f& m)
{
    std::ostringstream out;
    out << m;
    return out.str();
}
std::string Form(const Matrix44f& m)
{
    std::ostringstream out;
    out << m;
    return out.str();
}
std::string Form(const Vector3f& v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

TEST_F(FoldingTest, ConstantsFoldIntoTheElement)
{
    struct Case
    {
        TypeSpecifier type;
        Expression* initializer;
        std::string expected;
    };
    // Floats become ints by cutting toward zero, so 2.7 gives 2 and -2.7 gives -2, and 1e12 is
    // clamped to the largest int. Negating the smallest int gives the same number back, as its
    // positive counterpart does not fit; it is written as -2147483647 - 1 because 2147483648 is no
    // int literal. One argument is repeated across a vector, but in a matrix it goes on the
    // diagonal: 2 gives rows 2 0 0, 0 2 0 and 0 0 2.
    const Case cases[] = {
        {kType_Int, I(7), "7"},
        {kType_Int, F(2.7), "2"},
        {kType_Int, F(-2.7), "-2"},
        {kType_Int, Neg(F(2.7)), "-2"},
        {kType_Int, F(1e12), "2147483647"},
        {kType_Int, Neg(I(-2147483647 - 1)), "-2147483648"},
        {kType_Int, Ctor(kType_Int, {F(2.5)}), "2"},
        {kType_Float, F(0.5), "0.5"},
        {kType_Float, I(3), "3"},
        {kType_Float, Neg(Neg(I(3))), "3"},
        {kType_Float, Ctor(kType_Float, {Neg(F(0.25))}), "-0.25"},
        {kType_Bool, B(true), "1"},
        {kType_Bool, Ctor(kType_Bool, {B(false)}), "0"},
        {kType_IVec2, Ctor(kType_IVec2, {F(1.5), F(-1.5)}), "(1,-1)"},
        {kType_IVec3, Ctor(kType_IVec3, {I(4)}), "(4,4,4)"},
        {kType_IVec4, Ctor(kType_IVec4, {I(1), I(2), I(3), Neg(I(4))}), "(1,2,3,-4)"},
        {kType_Vec3, Ctor(kType_Vec3, {F(0.5)}), Form(Vector3f(0.5f, 0.5f, 0.5f))},
        {kType_Vec3, Ctor(kType_Vec3, {I(1), F(2), Neg(F(3))}), Form(Vector3f(1, 2, -3))},
        {kType_Mat3, Ctor(kType_Mat3, {I(2)}), Form(Matrix33f(2, 0, 0, 0, 2, 0, 0, 0, 2))},
        {kType_Mat3, Ctor(kType_Mat3, {I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9)}),
         Form(Matrix33f(1, 2, 3, 4, 5, 6, 7, 8, 9))},
        {kType_Mat4, Ctor(kType_Mat4, {F(0.5)}), Form(Matrix44f(0.5f))},
        {kType_Mat4,
         Ctor(kType_Mat4, {I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9), I(10), I(11), I(12), I(13), I(14),
                           I(15), I(16)}),
         Form(Matrix44f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16))},
    };
    for (const Case& c : cases)
    {
        // The table holds bare pointers, so ownership passes to the module here, before the first
        // check on the case.
        Own(c.initializer);
        SCOPED_TRACE(std::string(TypeSpecifierToString(c.type)) + " -> " + c.expected);
        auto storage = Storage(c.type);
        Result result;
        EXPECT_TRUE(_InitializeValue(&result, storage.get(), 0, c.type, c.initializer));
        EXPECT_EQ(Text(storage.get()), c.expected);
    }
}

TEST_F(FoldingTest, AFailedScalarKeepsOnlyItsPositionAndWhatTheCallerHad)
{
    struct Case
    {
        TypeSpecifier type;
        Expression* initializer;
    };
    // One case for each reason a scalar is refused: a binary operator, Not on a bool and on a
    // float, a call by name, a constructor with two arguments, and an int where a bool is wanted.
    const Case cases[] = {
        {kType_Float, At12(Add(F(1.0), F(2.0)))},
        {kType_Bool, At12(Not(B(true)))},
        {kType_Float, At12(Not(F(1.0)))},
        {kType_Int, At12(Call("f", {I(1)}))},
        {kType_Int, At12(Ctor(kType_Int, {I(1), I(2)}))},
        {kType_Bool, At12(I(1))},
    };
    for (const Case& c : cases)
    {
        Own(c.initializer);
        SCOPED_TRACE(TypeSpecifierToString(c.type));
        auto storage = Storage(c.type);
        Result result;
        // Stands for what a caller collected before. The failed attempts' own messages are
        // replaced by one line with the position, and this entry must survive that.
        result.Add("earlier message");
        EXPECT_FALSE(_InitializeValue(&result, storage.get(), 0, c.type, c.initializer));
        EXPECT_EQ(result.GetMessages(),
                  (std::vector<std::string>{"earlier message", "Materials.kfx:12: Unsupported Initializer"}));
    }
}

TEST_F(FoldingTest, ASuccessfulSecondAttemptKeepsTheFirstAttemptsMessages)
{
    auto storage = Storage(kType_Float);
    Result result;
    // Plain evaluation refuses the constructor call and leaves two messages, then the
    // constructor's argument is folded to 4. A Result with messages is therefore no sign of
    // failure; only the return value tells.
    EXPECT_TRUE(_InitializeValue(&result, storage.get(), 0, kType_Float, Own(Ctor(kType_Float, {I(4)}))));
    EXPECT_EQ(result.GetMessages(),
              (std::vector<std::string>{ClassToString(kClass_FunctionCall), "Unsupported Expression"}));
    EXPECT_EQ(Text(storage.get()), "4");
}

TEST_F(FoldingTest, ConstantEvaluationReportsWhatItCannotFold)
{
    // Shared by the three calls, each of which adds a pair: the offending class or operator, then
    // the reason.
    Result result;
    int i = 0;
    EXPECT_FALSE(_GetExpressionValue(&result, i, Own(Add(I(1), I(2)))));
    float f = 0;
    EXPECT_FALSE(_GetExpressionValue(&result, f, Own(Not(F(1)))));
    bool b = false;
    // There is no conversion from int to bool, although an int does fold into a float.
    EXPECT_FALSE(_GetExpressionValue(&result, b, Own(I(1))));
    EXPECT_EQ(result.GetMessages(),
              (std::vector<std::string>{ClassToString(kClass_BinaryOperator), "Unsupported Expression",
                                        OperatorToString(kOperator_Not), "Unsupported unary operator",
                                        ClassToString(kClass_IntConstant), "Unsupported boolean expression"}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"_GetExpressionValue Unsupported Expression\n",
                                                 "_GetExpressionValueUnaryOperator Unsupported Operator\n",
                                                 "_GetExpressionValue Unsupported Expression Bool\n"}));

    // Without a Result the same refusals are still logged and nothing breaks.
    ClearLines();
    // The Result is optional, so code that adds messages has to cope with a null pointer.
    EXPECT_FALSE(_GetExpressionValue(nullptr, i, Own(Var("x"))));
    EXPECT_EQ(Lines(), std::vector<std::string>{"_GetExpressionValue Unsupported Expression\n"});
}

TEST_F(FoldingTest, TupleRefusals)
{
    struct Case
    {
        const char* what;
        TypeSpecifier type;
        Expression* initializer;
        std::vector<std::string> messages;
    };
    // A vec3 takes one argument or three, so two are refused by count. Index 1 names the failing
    // argument and appears only when there are several; a lone argument is reported without it. A
    // plain constant or a call to a function named vec2 is not a type constructor and is refused
    // without a message.
    const Case cases[] = {
        {"two arguments for three", kType_Vec3, Ctor(kType_Vec3, {F(1), F(2)}), {"Parameter Count"}},
        {"second argument not constant", kType_Vec3, Ctor(kType_Vec3, {F(1), Var("x"), F(3)}),
         {ClassToString(kClass_Variable), "Unsupported Expression", "Index 1"}},
        {"one argument not constant", kType_IVec2, Ctor(kType_IVec2, {Var("x")}),
         {ClassToString(kClass_Variable), "Unsupported Expression"}},
        {"not a constructor", kType_Vec3, F(0.5), {}},
        {"call by name", kType_Vec2, Call("vec2", {F(1), F(2)}), {}},
        {"sampler", kType_Sampler2D, I(0), {"sampler2D", "Unsupported initializer"}},
        {"bool vector", kType_BVec2, Ctor(kType_BVec2, {B(true), B(false)}), {"bvec2", "Unsupported initializer"}},
    };
    for (const Case& c : cases)
    {
        Own(c.initializer);
        SCOPED_TRACE(c.what);
        auto storage = Storage(c.type);
        Result result;
        EXPECT_FALSE(_InitializeValue(&result, storage.get(), 0, c.type, c.initializer));
        EXPECT_EQ(result.GetMessages(), c.messages);
    }
    // Kept in a variable because Lines returns a new vector on each call, and begin and end must
    // come from the same one.
    const std::vector<std::string> lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "_InitInitializerTypeTuple Parameter Count\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "_InitializeValue Type\n"), lines.end());
}

TEST_F(FoldingTest, ARefusedStoreIsReported)
{
    auto scalar = Storage(kType_Float, 1);
    Result result;
    // The constant folds, but index 3 lies outside a storage of one element, so it is the store
    // that fails.
    EXPECT_FALSE(_InitializeValue(&result, scalar.get(), 3, kType_Float, Own(F(1))));
    EXPECT_EQ(result.GetMessages(), std::vector<std::string>{"Value Set failed"});

    auto tuple = Storage(kType_Vec2, 1);
    Result tupleResult;
    EXPECT_FALSE(_InitializeValue(&tupleResult, tuple.get(), 2, kType_Vec2, Own(Ctor(kType_Vec2, {F(1), F(2)}))));
    // Index here means the element in the storage, not the constructor argument as in
    // TupleRefusals. The tuple path also spells its message with a capital F.
    EXPECT_EQ(tupleResult.GetMessages(), (std::vector<std::string>{"Value Set Failed", "Index 2"}));
}

TEST_F(FoldingTest, ArrayConstructorsFillElementByElement)
{
    auto fixed = Storage(kType_Float, 3);
    EXPECT_TRUE(_InitializeValueArray(nullptr, fixed.get(), kType_Float, Own(Ctor(kType_Float, {F(1), F(2), F(3)}, true))));
    EXPECT_EQ(Text(fixed.get(), 2), "3");

    auto resizable = Storage(kType_Int, 0, true);
    // A resizable storage takes its length from the constructor, growing from 0 to 3 before the
    // elements are written.
    EXPECT_TRUE(_InitializeValueArray(nullptr, resizable.get(), kType_Int, Own(Ctor(kType_Int, {I(4), I(5), I(6)}, true))));
    ASSERT_EQ(resizable->GetLength(), 3);
    EXPECT_EQ(Text(resizable.get(), 0) + Text(resizable.get(), 1) + Text(resizable.get(), 2), "456");

    auto mismatch = Storage(kType_Float, 4);
    Result result;
    EXPECT_FALSE(_InitializeValueArray(&result, mismatch.get(), kType_Float, Own(Ctor(kType_Float, {F(1), F(2), F(3)}, true))));
    EXPECT_EQ(result.GetMessages(), (std::vector<std::string>{"Length Mismatch", "Initializer"}));
    // The lengths are compared before anything is written, so the first element still has its
    // default.
    EXPECT_EQ(Text(mismatch.get(), 0), "0");

    // The first failing element ends the fill; the elements before it stay written.
    auto partial = Storage(kType_Int, 3);
    EXPECT_FALSE(_InitializeValueArray(nullptr, partial.get(), kType_Int, Own(Ctor(kType_Int, {I(1), Var("x"), I(3)}, true))));
    // The three texts joined, not a number: 1 was written, the variable failed, and the last two
    // elements keep their default 0.
    EXPECT_EQ(Text(partial.get(), 0) + Text(partial.get(), 1) + Text(partial.get(), 2), "100");
}

TEST_F(FoldingTest, ASingleInitializerFillsAFixedArrayAndLeavesAResizableOneEmpty)
{
    auto fixed = Storage(kType_Vec2, 2);
    // Without the array flag this constructor is one vec2 value, which is written to both
    // elements.
    EXPECT_TRUE(_InitializeValueArray(nullptr, fixed.get(), kType_Vec2, Own(Ctor(kType_Vec2, {F(1), F(2)}))));
    EXPECT_EQ(Text(fixed.get(), 0), Text(fixed.get(), 1));
    // Equal elements alone could mean that neither was written, so one is also compared with the
    // default of a fresh storage.
    EXPECT_NE(Text(fixed.get(), 1), Text(Storage(kType_Vec2).get()));

    auto resizable = Storage(kType_Float, 0, true);
    // Succeeds without storing anything: with no elements there is nowhere to put the value, and
    // the caller has to apply it when the storage grows.
    EXPECT_TRUE(_InitializeValueArray(nullptr, resizable.get(), kType_Float, Own(F(0.5))));
    EXPECT_EQ(resizable->GetLength(), 0);

    // A missing initialiser counts as a failure, so callers have to handle declarations without
    // one themselves.
    EXPECT_FALSE(_InitializeValueArray(nullptr, fixed.get(), kType_Vec2, nullptr));
}

}
}

/*
 * Checks per-primitive copies of a parameter's value. A reference made by a parameter hands out a
 * local for a primitive, the local starts from the parameter's value, and from then on the two
 * change separately. Applying the reference to a primitive uploads its local if it has one and the
 * parameter's own value otherwise. The fixture keeps the parameters and references it makes, so
 * that its destructor can hand the references back while their parameters still exist. The last
 * test links a program and reads the uniforms of two real primitives back.
 */
#include "beamkit_wrapper/IBKPrimitive.h"
#include "effects/parameters/LocalParameterValueSingle.h"
#include "effects/parameters/ParameterValueSingleStorageSeparate.h"
#include "effects/parameters/ReferenceParameterValueSingleSeparate.h"
#include "effects/parameters/tests/EffectsTestSupport.h"
#include "effects/parameters/tests/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Corvane::Effects {
namespace {

class LocalParameterTest : public ParameterTests::ContextTest, public ParameterTests::ExpressionBuilder
{
public:
    // The body runs before the members are destroyed, so each parameter in _parameters is still
    // alive when its reference goes back to it.
    ~LocalParameterTest() override
    {
        for (auto& [parameter, reference] : _references)
            parameter->DestroyReference(reference);
    }

    // The fixture owns the parameter and the caller gets a plain pointer. Each parameter has its
    // own heap allocation, so earlier pointers stay valid when the vector grows. A failing Init
    // marks the test as failed but does not stop it.
    ParameterValueSingleSeparate* Make(TypeSpecifier type, const char* name, Expression* initializer = nullptr)
    {
        auto parameter = std::make_unique<ParameterValueSingleSeparate>();
        EXPECT_TRUE(parameter->Init(&effects, Declare(type, name, initializer), name, nullptr));
        _parameters.push_back(std::move(parameter));
        return _parameters.back().get();
    }
    // The cast is unchecked and relies on this parameter class making references of exactly this
    // type. The caller must not destroy the result, because the destructor does.
    ReferenceParameterValueSingleSeparate* Reference(ParameterValueSingleSeparate* parameter)
    {
        auto* reference = static_cast<ReferenceParameterValueSingleSeparate*>(parameter->CreateReference(nullptr));
        _references.emplace_back(parameter, reference);
        return reference;
    }

    // Records the call before answering, so a refusing listener still shows up in the list.
    bool Deleted(ILocalParameter* local)
    {
        deleted.push_back(local);
        return answer;
    }
    bool DeletedToo(ILocalParameter* local)
    {
        deletedToo.push_back(local);
        return true;
    }

    std::vector<ILocalParameter*> deleted;
    std::vector<ILocalParameter*> deletedToo;
    bool answer = true;
    // Only a non-null key for looking up locals. There is no object behind the address, so a test
    // must not call anything on it.
    IBKPrimitive* const primitive = reinterpret_cast<IBKPrimitive*>(0x10);

private:
    std::vector<std::unique_ptr<ParameterValueSingleSeparate>> _parameters;
    // Kept as pairs because a reference has to be destroyed by the parameter that created it.
    std::vector<std::pair<ParameterValueSingleSeparate*, IReferenceParameter*>> _references;
};

TEST_F(LocalParameterTest, ALocalCopyIsIndependentOfItsParameter)
{
    ParameterValueSingleSeparate* scale = Make(kType_Float, "m_fScale", F(0.25));
    ReferenceParameterValueSingleSeparate* reference = Reference(scale);
    ILocalParameter* local = reference->AcquireLocal(primitive);
    ASSERT_NE(local, nullptr);
    // A second acquire for the same primitive finds the existing local instead of making another.
    EXPECT_EQ(reference->AcquireLocal(primitive), local);
    EXPECT_EQ(local->GetBKPrimitive(), primitive);
    EXPECT_EQ(local->GetReferenceParameter(), reference);

    float value = 0;
    EXPECT_TRUE(local->Get(value));
    EXPECT_EQ(value, 0.25f);
    // The write stays in the local: the parameter still reads 0.25 below. These values are exact
    // in binary, so comparing floats for equality works.
    ASSERT_TRUE(local->Set(0.75f));
    ASSERT_TRUE(scale->Get(value));
    EXPECT_EQ(value, 0.25f);

    // The parameter's later changes do not reach the copy.
    ASSERT_TRUE(scale->Set(0.5f));
    ASSERT_TRUE(local->Get(value));
    EXPECT_EQ(value, 0.75f);

    // Only index 0 exists, and only forms of the parameter's own type.
    EXPECT_FALSE(local->Set(1.0f, 1));
    EXPECT_EQ(Lines(), std::vector<std::string>{"Value::Set Index Out of Bounds\n"});
    // An int is not converted for a float local, and neither is the string further down.
    EXPECT_FALSE(local->Set(3));
    EXPECT_FALSE(local->Get(value, 1));
    EXPECT_FALSE(local->Set(std::string("1.0")));
    // After all the refusals the local still holds the 0.75 stored before them.
    ASSERT_TRUE(local->Get(value));
    EXPECT_EQ(value, 0.75f);

    reference->ReleaseLocal(local);
    EXPECT_EQ(reference->FindLocal(primitive), nullptr);
}

TEST_F(LocalParameterTest, TypesWithoutALocalFormAreRefused)
{
    ParameterValueSingleSeparate* matrix = Make(kType_Mat3, "m_mBasis");
    ILocalParameter* local = Reference(matrix)->AcquireLocal(primitive);
    ASSERT_NE(local, nullptr);
    Matrix33f basis(1, 0, 0, 0, 1, 0, 0, 0, 2);
    // Starts from all zeros, so the 1.0 read below can only have been written by Get.
    basis = Matrix33f(0, 0, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(local->Get(basis));
    EXPECT_EQ(basis.m[0][0], 1.0f); // identity copied

    ParameterValueSingleSeparate* cube = Make(kType_SamplerCube, "m_sCube");
    // Drops what was logged so far, so that the comparison below sees the line from Init alone.
    ClearLines();
    ReferenceParameterValueSingleSeparate* reference = Reference(cube);
    ASSERT_NE(reference, nullptr);
    // Calls Init directly to see why it refuses. AcquireLocal turns the same refusal into a null
    // pointer.
    LocalParameterValueSingle direct;
    EXPECT_FALSE(direct.Init(primitive, reference));
    EXPECT_EQ(Lines(), std::vector<std::string>{"LocalParameterValueSingle::Init TypeSpecifier\n"});
    EXPECT_EQ(reference->AcquireLocal(primitive), nullptr);
}

TEST_F(LocalParameterTest, DeletionTellsTheListenersUntilOneRefuses)
{
    ParameterValueSingleSeparate* on = Make(kType_Bool, "m_bOn");
    ReferenceParameterValueSingleSeparate* reference = Reference(on);
    ILocalParameter* local = reference->AcquireLocal(primitive);
    ASSERT_NE(local, nullptr);
    ILocalParameter::ListenerDelete first(this, &LocalParameterTest::Deleted);
    ILocalParameter::ListenerDelete second(this, &LocalParameterTest::DeletedToo);
    local->AddListenerDelete(first);
    local->AddListenerDelete(second);
    // Adding the same listener again leaves one entry, which is why `deleted` holds the local once
    // and not twice.
    local->AddListenerDelete(first);
    reference->ReleaseLocal(local);
    // The local was released above, so its pointer may only be compared here, not followed.
    EXPECT_EQ(deleted, std::vector<ILocalParameter*>{local});
    EXPECT_EQ(deletedToo, std::vector<ILocalParameter*>{local});

    // A refusing listener stops the walk; which one comes first is the set's order.
    ILocalParameter* again = reference->AcquireLocal(primitive);
    again->AddListenerDelete(first);
    again->AddListenerDelete(second);
    answer = false;
    deleted.clear();
    deletedToo.clear();
    reference->ReleaseLocal(again);
    // If `first` sorts before `second`, it is called, refuses and ends the walk: 1 call. Otherwise
    // `second` accepts and `first` is called after it: 2 calls.
    EXPECT_EQ(deleted.size() + deletedToo.size(), first < second ? 1u : 2u);

    // A local of no entry is left alone; the reference's end deletes what it still keeps.
    ILocalParameter* kept = reference->AcquireLocal(primitive);
    // Lives on the stack and was never acquired from the reference, so ReleaseLocal must neither
    // delete it nor drop the entry for `primitive`.
    LocalParameterValueSingle stranger;
    reference->ReleaseLocal(&stranger);
    EXPECT_EQ(reference->FindLocal(primitive), kept);
}

// Uses the declared names. They become the mangled names when the parameters visit the module, so
// the uniforms are later looked up by GetNameMangled.
const char* const kShader = R"(void setup()
{
	bk_OutputRayCount = 1;
}
void main()
{
	float s = m_fScale;
	if (m_bOn)
		s = s * 2.0;
	accumulate(0, vec4(s));
}
)";

TEST_F(LocalParameterTest, AppliedPrimitivesGetTheirOwnValues)
{
    ParameterValueSingleSeparate* scale = Make(kType_Float, "m_fScale", F(0.25));
    ParameterValueSingleSeparate* on = Make(kType_Bool, "m_bOn");
    ParameterTests::ShaderModule shader(kShader);
    // Both parameters must have declared themselves and rewritten their uses before the module is
    // printed, since the printed text is what gets linked.
    for (ParameterValueSingleSeparate* parameter : {scale, on})
    {
        ASSERT_TRUE(parameter->CollectShader(shader.module));
        auto delegate = shader.walker.Delegate();
        ASSERT_TRUE(parameter->VisitTransformations(delegate));
    }
    std::string log;
    const std::string printed = shader.Print();
    BKprogram program = ParameterTests::LinkFrameProgram(printed, log);
    ASSERT_NE(program, nullptr) << log << printed;
    ParameterTests::RawProgram raw(program);

    IBKPrimitive* own = context->CreateIBKPrimitive();
    IBKPrimitive* shared = context->CreateIBKPrimitive();
    ReferenceParameterValueSingleSeparate* scaleReference = Reference(scale);
    ReferenceParameterValueSingleSeparate* onReference = Reference(on);
    // Only `own` gets locals. `shared` has none and falls back to the parameters' values, 0.25 and
    // false.
    ASSERT_TRUE(scaleReference->AcquireLocal(own)->Set(0.75f));
    ASSERT_TRUE(onReference->AcquireLocal(own)->Set(true));
    // Both primitives run the same program and the same references, so different results can only
    // come from the locals.
    for (IBKPrimitive* primitive : {own, shared})
    {
        ASSERT_TRUE(primitive->Bind());
        bkUseProgram(program);
        EXPECT_TRUE(scaleReference->Apply(primitive, &raw));
        EXPECT_TRUE(onReference->Apply(primitive, &raw));
    }
    EXPECT_EQ(Lines(), std::vector<std::string>{});
    auto uniform = [&](IBKPrimitive* primitive, const char* name) {
        return ParameterTests::UniformValueOf(primitive->GetHandle(), program, name);
    };
    const std::string scaleName = scale->GetNameMangled();
    const std::string onName = on->GetNameMangled();
    ASSERT_NE(uniform(own, scaleName.c_str()), nullptr);
    ASSERT_NE(uniform(shared, scaleName.c_str()), nullptr);
    EXPECT_EQ(uniform(own, scaleName.c_str())->floats, std::vector<float>{0.75f});
    EXPECT_EQ(uniform(shared, scaleName.c_str())->floats, std::vector<float>{0.25f});
    // A bool goes up as the scalar int form.
    EXPECT_EQ(uniform(own, onName.c_str())->ints, std::vector<int32_t>{1});
    EXPECT_EQ(uniform(shared, onName.c_str())->ints, std::vector<int32_t>{0});
    context->DestroyIBKPrimitive(own);
    context->DestroyIBKPrimitive(shared);
}

}
}

// Primitives and every SetUniform form against the real runtime, with the trace text.

#include "WrapperFixture.h"

#include "beamkit_wrapper/AutoBindBKPrimitive.h"
#include "beamkit_wrapper/BKPrimitive.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "beamkit_wrapper/IBKPrimitive.h"

#include <functional>

namespace Corvane::Testing {
namespace {

// One uniform of every kind that SetUniform sets.
const char* const kUniformProgram = R"(
uniformblock u_block
{
	float a[1];
};
uniform float u_f;
uniform float u_fa[3];
uniform vec2 u_v2;
uniform vec3 u_v3;
uniform vec4 u_v4;
uniform vec2 u_v2a[2];
uniform vec3 u_v3a[2];
uniform vec4 u_v4a[2];
uniform int u_i;
uniform int u_ia[2];
uniform ivec2 u_i2;
uniform ivec3 u_i3;
uniform ivec4 u_i4;
uniform ivec2 u_i2a[2];
uniform ivec3 u_i3a[2];
uniform ivec4 u_i4a[2];
uniform mat3 u_m3[2];
uniform mat4 u_m4[2];
uniform sampler2D u_t;
uniform sampler2D u_ta[2];
uniform primitive u_p;
uniform primitive u_pa[2];
void main() {}
)";

// Each test starts with its own primitive, named "ground", and a program built from
// kUniformProgram. The program is not yet in use on the primitive: tests that need runtime uniform
// calls to succeed call UseProgram first, while tests of trace text alone can leave it out.
class PrimitiveTest : public WrapperTest
{
public:
    // The base set-up has to run first because the context used here comes from it. A failed
    // ASSERT here skips the test body but not TearDown, so TearDown must cope with a primitive
    // that is still null.
    void SetUp() override
    {
        WrapperTest::SetUp();
        primitive = context->CreateIBKPrimitive();
        ASSERT_NE(primitive, nullptr);
        primitive->SetName("ground");
        program = RawProgram(BK_FRAME_SHADER, kUniformProgram);
        ASSERT_NE(program, nullptr);
        // Drops whatever the set-up logged, so a test can compare the complete list of lines with
        // an exact vector.
        ClearLines();
    }

    // The primitive is destroyed before the base tear-down, while the context is still there to do
    // it. The null checks cover a set-up that stopped early.
    void TearDown() override
    {
        // The switch is static, so leaving it on would make primitives in later tests write trace
        // lines and break their exact comparisons.
        BKPrimitive::s_bTrace = false;
        if (context && primitive)
            context->DestroyIBKPrimitive(primitive);
        WrapperTest::TearDown();
    }

    // Gives the primitive the program whose uniforms the tests set.
    void UseProgram(IBKPrimitive* target)
    {
        // The program belongs to the primitive that is bound when bkUseProgram runs, so the bind
        // comes first. A failed ASSERT in this helper returns only from the helper, and the
        // calling test goes on.
        ASSERT_TRUE(target->Bind());
        bkUseProgram(program);
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    }

    // Asks the runtime by name, so the tests do not depend on how it numbers the uniforms.
    int Location(const char* name) { return bkGetUniformLocation(program, name); }

    // Made and destroyed through the context. Null until SetUp has created it, which TearDown
    // relies on.
    IBKPrimitive* primitive = nullptr;
    BKprogram program = nullptr;
};

// The name "color" is not in the program, yet the call succeeds: the location picks the uniform,
// and the name only goes into the text. The trace reads primitive name, dot, uniform name,
// location in brackets, count after the hash, then the values.
TEST_F(PrimitiveTest, TraceOfOneVector)
{
    UseProgram(primitive);
    primitive->SetTrace(true);
    EXPECT_TRUE(primitive->SetUniform("color", Location("u_v3"), Vector3f(1.0f, 0.5f, 2.0f)));
    EXPECT_EQ(LinesAt(IConsole::Info),
              std::vector<std::string>{"ground.color (" + std::to_string(Location("u_v3")) +
                                       ") # 1 (1,0.5,2) \n"});
}

// Locations 3 to 9 are simply made up, so the results of the calls are ignored. The trace has to
// appear whether or not the runtime accepts the uniform, and only the Info lines are compared,
// which leaves refusal messages out.
TEST_F(PrimitiveTest, TraceTexts)
{
    UseProgram(primitive);
    BKPrimitive::s_bTrace = true; // the class-wide switch traces every primitive
    // Six values with width 3 and count 2 are printed as two groups, {1, 2, 3} and {4, 5, 6}. The
    // number after the hash is the count of groups, not of ints.
    const int ints[] = {1, 2, 3, 4, 5, 6};
    const Matrix33f identity;
    // These show the stream's default six significant digits: a third is cut to 0.333333 and a
    // hundred million turns into 1e+08.
    const float floats[] = {0.1f, 1.0f / 3.0f, 100000000.0f};
    const Vector2i pair[] = {Vector2i(1, -2), Vector2i(3, 4)};
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so printing handles through an
    // int would give a negative number and fail the comparison.
    const BKprimitive primitives[] = {4000000000u, 7};
    // The lambdas capture the arrays above by reference, so those must outlive the loop that runs
    // the table.
    const struct
    {
        std::function<bool()> set;
        std::string trace;
    } cases[] = {
        {[&] { return primitive->SetUniform("n", 3, 3, size_t{2}, ints); },
         "ground.n (3) # 2 {1, 2, 3} {4, 5, 6} \n"},
        {[&] { return primitive->SetUniform("m", 4, size_t{1}, &identity); },
         "ground.m (4) # 1 ((1,0,0), (0,1,0), (0,0,1), ) \n"},
        {[&] { return primitive->SetUniform("f", 5, 3, floats); },
         "ground.f (5) # 3 0.1 0.333333 1e+08 \n"},
        {[&] { return primitive->SetUniform("v", 6, 2, pair); }, "ground.v (6) # 2 (1,-2) (3,4) \n"},
        {[&] { return primitive->SetUniform("p", 7, size_t{2}, primitives); },
         "ground.p (7) # 2 4000000000 7 \n"},
        {[&] { return primitive->SetUniform("i", 8, -12); }, "ground.i (8) # 1 -12 \n"},
        {[&] { return primitive->SetUniform("i", 9, Vector4i(1, 2, 3, 4)); },
         "ground.i (9) # 1 (1,2,3,4) \n"},
    };
    for (const auto& c : cases) {
        ClearLines();
        c.set();
        EXPECT_EQ(LinesAt(IConsole::Info), std::vector<std::string>{c.trace});
    }
    // Reads away an error that the made-up locations may have left behind.
    bkGetError();
}

// No program is put in use here, because only the text matters and the results of SetUniform are
// ignored.
TEST_F(PrimitiveTest, Matrix44TraceAndTextureTraceForm)
{
    primitive->SetTrace(true);
    Matrix44f m;
    // Changes one element off the diagonal to pin down the grouping: m[3][0] must come out as the
    // first number of the fourth group, so a transposed print would fail.
    m.m[3][0] = 2.5f;
    primitive->SetUniform("w", 1, size_t{1}, &m);
    EXPECT_EQ(LinesAt(IConsole::Info).at(0),
              "ground.w (1) # 1 ((1,0,0,0), (0,1,0,0), (0,0,1,0), (2.5,0,0,1), ) \n");
    ClearLines();
    BKtexture texture = nullptr;
    primitive->SetUniform("t", 2, texture);
    // How a stream prints a null pointer differs between standard libraries, so the expected text
    // is made with a stream too.
    std::ostringstream pointer;
    pointer << static_cast<const void*>(texture);
    EXPECT_EQ(LinesAt(IConsole::Info).at(0), "ground.t (2) # 1 " + pointer.str() + " \n");
}

// The form takes a signed count. With -3 the trace still shows the count but no values, although
// the pointer is valid, and the call then returns false with an error line.
TEST_F(PrimitiveTest, NegativeCountIsRefusedAndTracedWithoutValues)
{
    UseProgram(primitive);
    primitive->SetTrace(true);
    const Vector3f one(1, 2, 3);
    EXPECT_FALSE(primitive->SetUniform("u_v3a", Location("u_v3a"), -3, &one));
    const std::string location = std::to_string(Location("u_v3a"));
    EXPECT_EQ(LinesAt(IConsole::Info), std::vector<std::string>{"ground.u_v3a (" + location + ") # -3 \n"});
    // The message carries the handle as eight hex digits; the fixture's primitive has handle 1.
    EXPECT_EQ(LinesAt(IConsole::Error),
              std::vector<std::string>{"SetUniform vec3[] 'u_v3a' prim 00000001\n"});
}

// With the int pointer form, the width argument decides which uniform type is set: 1 for int, 2 to
// 4 for ivec2 to ivec4. The eight values are just enough for the widest case, 4 components times 2
// elements.
TEST_F(PrimitiveTest, ComponentsFormChoosesTheCallByWidth)
{
    UseProgram(primitive);
    const int values[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(primitive->SetUniform("u_i3a", Location("u_i3a"), 3, size_t{2}, values));
    EXPECT_TRUE(primitive->SetUniform("u_i2a", Location("u_i2a"), 2, size_t{2}, values));
    EXPECT_TRUE(primitive->SetUniform("u_i4a", Location("u_i4a"), 4, size_t{2}, values));
    EXPECT_TRUE(primitive->SetUniform("u_ia", Location("u_ia"), 1, size_t{2}, values));
    // The width must match the uniform's type: the runtime tells them apart.
    EXPECT_FALSE(primitive->SetUniform("u_i3a", Location("u_i3a"), 2, size_t{2}, values));
    // A single error line in the whole list also shows that the four matching calls before it
    // reported none.
    EXPECT_EQ(LinesAt(IConsole::Error), std::vector<std::string>{"SetUniform int[][] 'u_i3a' prim 00000001\n"});
    ClearLines();
    // Widths outside 1 to 4 have no matching call, so they are turned down before the runtime is
    // reached. That is why neither a message nor a runtime error may appear.
    for (int components : {0, 5, -1}) {
        EXPECT_FALSE(primitive->SetUniform("u_i3a", Location("u_i3a"), components, size_t{1}, values));
    }
    EXPECT_TRUE(Lines().empty()) << "refused without a message";
    // This also needs the runtime error of the refused width 2 call to have been read already,
    // since it would show up here otherwise.
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "and without a uniform call";
}

// Every form: the success on a uniform of its type, and its message when the runtime refuses.
TEST_F(PrimitiveTest, EveryFormSetsItsUniformOrReportsItsMessage)
{
    UseProgram(primitive);
    BKtexture textures[2] = {nullptr, nullptr};
    bkGenTextures(2, textures);
    // Handle 0 is accepted as an element beside a real handle, so a primitive uniform array may
    // refer to the null primitive.
    const BKprimitive prims[2] = {0, primitive->GetHandle()};
    const int ints[2] = {1, 2};
    const float floats[3] = {1, 2, 3};
    const Vector2f v2[2];
    const Vector3f v3[2];
    const Vector4f v4[2];
    const Vector2i i2[2];
    const Vector3i i3[2];
    const Vector4i i4[2];
    const Matrix33f m3[2];
    const Matrix44f m4[2];
    using Set = std::function<bool(int location)>;
    // Each row names a uniform of the fitting type, the call to make, and a printf format whose
    // %08x is filled with the primitive's handle. The single ivec forms use the same texts as the
    // float vectors, so the u_i4 row expects "vec4".
    const struct
    {
        const char* uniform;
        Set set;
        const char* message;
    } cases[] = {
        {"u_pa", [&](int l) { return primitive->SetUniform("x", l, size_t{2}, prims); }, "SetUniform prim[] 'x' prim %08x\n"},
        {"u_p", [&](int l) { return primitive->SetUniform("x", l, prims[1]); }, "SetUniform prim 'x' prim %08x\n"},
        {"u_ta", [&](int l) { return primitive->SetUniform("x", l, size_t{2}, textures); }, "SetUniform texture[] 'x' prim %08x\n"},
        {"u_t", [&](int l) { return primitive->SetUniform("x", l, textures[0]); }, "SetUniform texture 'x' prim %08x\n"},
        {"u_i4a", [&](int l) { return primitive->SetUniform("x", l, 2, i4); }, "SetUniform ivec4[] 'x' prim %08x\n"},
        {"u_i3a", [&](int l) { return primitive->SetUniform("x", l, 2, i3); }, "SetUniform ivec3[] 'x' prim %08x\n"},
        {"u_i2a", [&](int l) { return primitive->SetUniform("x", l, 2, i2); }, "SetUniform ivec2[] 'x' prim %08x\n"},
        {"u_ia", [&](int l) { return primitive->SetUniform("x", l, size_t{2}, ints); }, "SetUniform int[] 'x' prim %08x\n"},
        {"u_i4", [&](int l) { return primitive->SetUniform("x", l, i4[0]); }, "SetUniform vec4 'x' prim %08x\n"},
        {"u_i3", [&](int l) { return primitive->SetUniform("x", l, i3[0]); }, "SetUniform vec3 'x' prim %08x\n"},
        {"u_i2", [&](int l) { return primitive->SetUniform("x", l, i2[0]); }, "SetUniform vec2 'x' prim %08x\n"},
        {"u_i", [&](int l) { return primitive->SetUniform("x", l, 7); }, "SetUniform int 'x' prim %08x\n"},
        {"u_m4", [&](int l) { return primitive->SetUniform("x", l, size_t{2}, m4); }, "SetUniform mat4[] 'x' prim %08x\n"},
        {"u_m3", [&](int l) { return primitive->SetUniform("x", l, size_t{2}, m3); }, "SetUniform mat3[] 'x' prim %08x\n"},
        {"u_v4a", [&](int l) { return primitive->SetUniform("x", l, 2, v4); }, "SetUniform vec4[] 'x' prim %08x\n"},
        {"u_v3a", [&](int l) { return primitive->SetUniform("x", l, 2, v3); }, "SetUniform vec3[] 'x' prim %08x\n"},
        {"u_v2a", [&](int l) { return primitive->SetUniform("x", l, 2, v2); }, "SetUniform vec2[] 'x' prim %08x\n"},
        {"u_fa", [&](int l) { return primitive->SetUniform("x", l, 3, floats); }, "SetUniform float[] 'x' prim %08x\n"},
        {"u_v4", [&](int l) { return primitive->SetUniform("x", l, v4[0]); }, "SetUniform vec4 'x' prim %08x\n"},
        {"u_v3", [&](int l) { return primitive->SetUniform("x", l, v3[0]); }, "SetUniform vec3 'x' prim %08x\n"},
        {"u_v2", [&](int l) { return primitive->SetUniform("x", l, v2[0]); }, "SetUniform vec2 'x' prim %08x\n"},
        {"u_f", [&](int l) { return primitive->SetUniform("x", l, 0.5f); }, "SetUniform float 'x' prim %08x\n"},
    };
    // A location the program does not have makes the runtime refuse every form.
    const int missing = 4000;
    for (const auto& c : cases) {
        const int location = Location(c.uniform);
        // A uniform the program does not report would give a negative location, and the success
        // check below would then test nothing useful.
        ASSERT_GE(location, 0) << c.uniform;
        ClearLines();
        EXPECT_TRUE(c.set(location)) << c.uniform;
        EXPECT_TRUE(Lines().empty()) << c.uniform;
        // SetUniform leaves its primitive bound, so callers cannot count on their earlier binding.
        EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), primitive->GetHandle());
        EXPECT_FALSE(c.set(missing)) << c.uniform;
        char expected[128];
        std::snprintf(expected, sizeof expected, c.message, primitive->GetHandle());
        // Compares the lines of every level, so the refusal must produce this one message and
        // nothing else.
        EXPECT_EQ(Lines(), std::vector<std::string>{expected}) << c.uniform;
    }
    bkDeleteTextures(2, textures);
}

TEST_F(PrimitiveTest, UniformBlockTakesTheBuffersHandle)
{
    UseProgram(primitive);
    IBKBuffer* buffer = context->CreateIBKBuffer();
    // The 64 bytes leave ample room for the block's single float.
    ASSERT_TRUE(buffer->Init(IBKBuffer::kUsage_DynamicDraw, 64));
    const int block = bkGetUniformBlockIndex(program, "u_block");
    ASSERT_GE(block, 0);
    EXPECT_TRUE(primitive->SetUniformBlock("u_block", block, buffer));
    // An index 100 past the real one is not a block of this program, so the runtime refuses it.
    // The buffer is the same valid one, which leaves the index as the only cause.
    EXPECT_FALSE(primitive->SetUniformBlock("u_block", block + 100, buffer));
    EXPECT_EQ(Lines(), std::vector<std::string>{"SetUniformBlock u_block\n"});
    context->DestroyIBKBuffer(buffer);
}

TEST_F(PrimitiveTest, NullPrimitiveTakesUniformsOnPrimitiveZero)
{
    IBKPrimitive* null = context->TheNullPrimitive();
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->GetHandle(), 0u);
    EXPECT_EQ(null->GetBKContext(), context);
    UseProgram(null);
    // Binds another primitive on purpose. The final check for binding 0 then proves that the null
    // primitive's SetUniform switched to primitive 0 itself, where UseProgram had put the program.
    ASSERT_TRUE(primitive->Bind());
    EXPECT_TRUE(null->SetUniform("u_f", Location("u_f"), 2.0f));
    EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), 0u);
}

TEST_F(PrimitiveTest, NamesReachTheRuntimeOnlyWithAHandle)
{
    // A non-zero binding is set up first, so that a SetName which bound primitive 0 would be
    // noticed.
    ASSERT_TRUE(primitive->Bind());
    IBKPrimitive* null = context->TheNullPrimitive();
    null->SetName("default");
    EXPECT_EQ(null->GetName(), "default");
    EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), primitive->GetHandle()) << "no runtime call";

    IBKPrimitive* other = context->CreateIBKPrimitive();
    other->SetName("wall");
    EXPECT_EQ(other->GetName(), "wall");
    // Naming a primitive with a real handle goes through the runtime and leaves that primitive
    // bound, unlike naming the null primitive above.
    EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), other->GetHandle()) << "left bound";
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    context->DestroyIBKPrimitive(other);
}

TEST_F(PrimitiveTest, BindFailureLogsTheHandle)
{
    BKprimitive handle = primitive->GetHandle();
    bkDeletePrimitives(1, &handle); // the runtime object goes behind the wrapper's back
    // The wrapper still holds its old handle, so the failure can only come from the runtime, and
    // the message can still print the number.
    EXPECT_FALSE(primitive->Bind());
    char expected[64];
    std::snprintf(expected, sizeof expected, "BKPrimitive::Bind prim %08x\n", handle);
    EXPECT_EQ(Lines(), std::vector<std::string>{expected});
}

// Checks both ways in: the context hands out null instead of a half-made wrapper, and a directly
// made BKPrimitive returns false from Init and keeps handle 0.
TEST_F(PrimitiveTest, PrimitiveWithoutARuntimeHandleIsNotMade)
{
    bkTestFailAllocations(1);
    EXPECT_EQ(context->CreateIBKPrimitive(), nullptr);
    bkGetError();
    BKPrimitive direct;
    // Armed anew, because the one failure requested above was used up by the context's attempt.
    bkTestFailAllocations(1);
    EXPECT_FALSE(direct.Init(context));
    EXPECT_EQ(direct.GetHandle(), 0u);
    bkGetError();
}

TEST_F(PrimitiveTest, ShutdownReleasesTheHandle)
{
    BKPrimitive* imp = static_cast<BKPrimitive*>(context->CreateIBKPrimitive());
    // Kept in a local, since Shutdown resets the wrapper's handle to 0 and the check below needs
    // the old number.
    const BKprimitive handle = imp->GetHandle();
    imp->Shutdown();
    EXPECT_EQ(imp->GetHandle(), 0u);
    EXPECT_EQ(imp->GetBKContext(), nullptr);
    bkBindPrimitive(BK_PRIMITIVE, handle);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION}) << "the runtime primitive was deleted";
    // Shutdown frees only the runtime object. The wrapper itself still belongs to the context,
    // which must accept it for destruction afterwards.
    EXPECT_TRUE(context->DestroyIBKPrimitive(imp));
}

// A real primitive is bound beforehand, so the check after the scope can tell restoring the
// earlier binding from merely resetting it to 0.
TEST_F(PrimitiveTest, AutoBindRestoresThePreviousPrimitive)
{
    IBKPrimitive* other = context->CreateIBKPrimitive();
    ASSERT_TRUE(other->Bind());
    {
        // Binds for the length of the inner block; the earlier binding comes back when the
        // destructor runs at the closing brace.
        AutoBindBKPrimitive bind(primitive);
        EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), primitive->GetHandle());
    }
    EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), other->GetHandle());
    context->DestroyIBKPrimitive(other);
}

}
}

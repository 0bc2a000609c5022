/*
 * Checks how accessors turn an input's uses in shader text into the names and declarations the
 * runtime sees. Apply parses a text, lets the accessor add its declaration, walks the uses through
 * a delegate, prints the outcome and tries to link it, so a test can check both the text and the
 * runtime's verdict. Buffer and host arrays are reached through subscripts, single values through
 * variables, and the class kept in offered shows which walk was asked for.
 */
#include "effects/language/VisitorSyntaxDelegate.h"
#include "effects/parameters/AccessBuffer.h"
#include "effects/parameters/AccessSubscriptSeparate.h"
#include "effects/parameters/AccessVariableSeparate.h"
#include "effects/parameters/tests/EffectsTestSupport.h"
#include "effects/parameters/tests/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace Corvane::Effects {
namespace {

using ParameterTests::ShaderModule;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Keeps the program and the visitor class of the latest Apply, so that a test can look further
// after checking the text.
class AccessTest : public ParameterTests::ContextTest
{
public:
    // Declarations and rewrites of the accessor applied to a library text, printed, then built
    // by the runtime; answers the printed text.
    std::string Apply(IAccess& access, const std::string& text, bool expectLink = true)
    {
        // Every call parses the text afresh, so one accessor can be applied several times without
        // meeting its own earlier rewrites.
        ShaderModule shader(text);
        EXPECT_TRUE(access.CollectShader(shader.module));
        auto delegate = shader.walker.Delegate();
        EXPECT_TRUE(access.VisitTransformations(delegate));
        EXPECT_EQ(shader.walker.offered.size(), 1u);
        // The check above does not stop the test, so an empty list needs a fallback here instead
        // of a read of its first element.
        offered = shader.walker.offered.empty() ? kClass_Module : shader.walker.offered[0];
        const std::string printed = shader.Print();
        std::string log;
        // Linking is tried even when expectLink is false; only the demand that it succeed is
        // dropped.
        program = ParameterTests::LinkFrameProgram(printed, log);
        if (expectLink)
        {
            EXPECT_NE(program, nullptr) << log << "\n" << printed;
        }
        return printed;
    }

    BKprogram program = nullptr;
    Class offered = kClass_Module;
};

// Nothing declares w, so the text can link only after an accessor has added a declaration and
// renamed the uses. It reads a constant index and an index that is itself a read of w.
const char* const kArrayReader = R"(void setup()
{
	bk_OutputRayCount = 1;
}
void main()
{
	float color = 0.5;
	float s = w[37] + w[int(w[0])] + color;
	accumulate(0, vec4(s));
}
)";

TEST_F(AccessTest, BufferInputsReadThroughABlockOfOneDeclaredElement)
{
    AccessBuffer access;
    ASSERT_TRUE(access.Init(kType_Float, "w", "m_fw_k1_k2", 100));
    const std::string printed = Apply(access, kArrayReader);
    EXPECT_EQ(offered, kClass_Subscript);
    // The length given was 100, yet one element is declared. The read of a[37] must still link, so
    // the declared size does not bound the index.
    EXPECT_TRUE(Contains(printed, "uniformblock m_fw_k1_k2\n{\n\tfloat a[1];\n};")) << printed;
    EXPECT_TRUE(Contains(printed, "m_fw_k1_k2.a[37]")) << printed;
    // The inner read was rewritten before the outer one.
    EXPECT_TRUE(Contains(printed, "m_fw_k1_k2.a[int(m_fw_k1_k2.a[0])]")) << printed;
    // The new names hold no w directly before a bracket, so a match could only be a use that was
    // missed.
    EXPECT_FALSE(Contains(printed, "w[")) << printed;
    ASSERT_NE(program, nullptr);
    EXPECT_GE(bkGetUniformBlockIndex(program, "m_fw_k1_k2"), 0);

    // The length does not change the declaration.
    EXPECT_TRUE(access.OnChangeLength(5));
    EXPECT_TRUE(Contains(Apply(access, kArrayReader), "\tfloat a[1];"));
}

TEST_F(AccessTest, HostArraysAreDeclaredWithTheirLengthAndAtLeastOneElement)
{
    AccessSubscriptSeparate access;
    ASSERT_TRUE(access.Init(kType_Float, "w", "m_fw_k3", 0, 1, nullptr));
    // Length 0 is declared as one element. The text reads index 37, beyond that array, so a
    // successful link is not asked for.
    std::string printed = Apply(access, kArrayReader, false);
    EXPECT_EQ(offered, kClass_Subscript);
    EXPECT_TRUE(Contains(printed, "uniform float m_fw_k3[1];")) << printed;
    EXPECT_TRUE(Contains(printed, "m_fw_k3[int(m_fw_k3[0])]")) << printed;

    // With 40 elements index 37 fits, and from here the program has to link.
    EXPECT_TRUE(access.OnChangeLength(40));
    printed = Apply(access, kArrayReader);
    EXPECT_TRUE(Contains(printed, "uniform float m_fw_k3[40];")) << printed;
    ASSERT_NE(program, nullptr);
    EXPECT_GE(bkGetUniformLocation(program, "m_fw_k3"), 0);
}

TEST_F(AccessTest, StorageModesGiveTheQualifier)
{
    struct Case
    {
        int mode;
        const char* declaration;
    };
    // Mode 0 gives a plain global, 1 a uniform and 2 a mutable uniform. The leading newline in the
    // first entry matters: without it the text would also be found inside the two longer
    // declarations.
    const Case cases[] = {{0, "\nvec3 m_v_k1[2];"}, {1, "uniform vec3 m_v_k1[2];"}, {2, "mutable uniform vec3 m_v_k1[2];"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        AccessSubscriptSeparate access;
        ASSERT_TRUE(access.Init(kType_Vec3, "v", "m_v_k1", 2, c.mode, nullptr));
        ShaderModule shader("void main()\n{\n}\n");
        ASSERT_TRUE(access.CollectShader(shader.module));
        EXPECT_TRUE(Contains(shader.Print(), c.declaration)) << shader.Print();
    }
}

TEST_F(AccessTest, AnInitializerIsOnlyForMembers)
{
    ShaderModule shader("void main()\n{\n}\n");
    const Expression* initializer = shader.module->CreateFloatConstant(2.5);
    shader.module->AddExpression(const_cast<Expression*>(initializer));
    AccessSubscriptSeparate uniform;
    // Mode 1 makes a uniform, so Init refuses the initializer and also reports it as a failed
    // assertion.
    EXPECT_FALSE(uniform.Init(kType_Float, "x", "m_x_k1", 1, 1, initializer));
    ASSERT_EQ(asserts.reports.size(), 1u);
    EXPECT_EQ(asserts.reports[0].expression, "false");
    EXPECT_EQ(asserts.reports[0].message,
              "Internal error: Initializer for the access should be defined only for member values.");

    AccessSubscriptSeparate member;
    // The same arguments with mode 0 are accepted.
    EXPECT_TRUE(member.Init(kType_Float, "x", "m_x_k1", 1, 0, initializer));
    AccessVariableSeparate single;
    // A single variable takes the initializer even with mode 2, and it is printed behind the
    // declaration.
    ASSERT_TRUE(single.Init(kType_Float, "x", "m_x_k2", 2, initializer));
    ShaderModule target("void main()\n{\n}\n");
    // The constant lives in the first module while the declaration goes into another; the first is
    // declared earlier and so outlives it.
    ASSERT_TRUE(single.CollectShader(target.module));
    EXPECT_TRUE(Contains(target.Print(), "mutable uniform float m_x_k2 = 2.5")) << target.Print();
}

// The local color begins with the input's name col, so renaming by text instead of by whole
// identifier would damage it.
const char* const kSingleReader = R"(void setup()
{
	bk_OutputRayCount = 1;
}
void main()
{
	vec3 color = vec3(0.5);
	vec3 c = col * 2.0 + color;
	accumulate(0, vec4(c + col, 1.0));
}
)";

TEST_F(AccessTest, SingleValuesRenameEveryUseOfTheWholeIdentifier)
{
    AccessVariableSeparate access;
    ASSERT_TRUE(access.Init(kType_Vec3, "col", "m_vcol_k1", 1, nullptr));
    const std::string printed = Apply(access, kSingleReader);
    EXPECT_EQ(offered, kClass_Variable);
    EXPECT_TRUE(Contains(printed, "uniform vec3 m_vcol_k1;")) << printed;
    EXPECT_TRUE(Contains(printed, "((m_vcol_k1*2.0)+color)")) << printed;
    EXPECT_TRUE(Contains(printed, "(c+m_vcol_k1)")) << printed;
    // The new name contains col too, but followed by _k1, so only a use left unrenamed could
    // match.
    EXPECT_FALSE(Contains(printed, "col*")) << printed;
    EXPECT_TRUE(Contains(printed, "vec3 color = ")) << printed;
    ASSERT_NE(program, nullptr);
    EXPECT_GE(bkGetUniformLocation(program, "m_vcol_k1"), 0);
}

TEST_F(AccessTest, ArrayAccessorsLeaveUsesWithoutASubscriptAlone)
{
    // Uses w with a field, with a subscript and as a bare argument, next to wx, whose name merely
    // starts with w.
    const char* text = "void main()\n{\n\tfloat n = w.length + w[1] + wx[1];\n\tf(w);\n}\n";
    AccessBuffer buffer;
    ASSERT_TRUE(buffer.Init(kType_Float, "w", "m_b", 3));
    AccessSubscriptSeparate host;
    ASSERT_TRUE(host.Init(kType_Float, "w", "m_h", 3, 1, nullptr));
    for (IAccess* access : {static_cast<IAccess*>(&buffer), static_cast<IAccess*>(&host)})
    {
        // The walk changes the module, so each accessor gets a new one.
        ShaderModule shader(text);
        auto delegate = shader.walker.Delegate();
        ASSERT_TRUE(access->VisitTransformations(delegate));
        const std::string printed = shader.Print();
        EXPECT_TRUE(Contains(printed, "w.length")) << printed;
        EXPECT_TRUE(Contains(printed, "f(w)")) << printed;
        EXPECT_TRUE(Contains(printed, "wx[1]")) << printed;
        // Of the uses of w, only the subscripted one has been renamed.
        EXPECT_FALSE(Contains(printed, " w[1]")) << printed;
    }
}

// A walk whose delegate answers false is reported as false by the accessor.
struct Refuser
{
    // Answers false without running the visitor, so nothing is rewritten.
    bool Walk(Class, Visitor*) { return false; }
};

TEST_F(AccessTest, TheDelegatesAnswerIsTheAnswer)
{
    Refuser refuser;
    // The accessors below are never initialised: the delegate's answer alone decides theirs.
    IAccess::DelegateTransformation delegate(&refuser, &Refuser::Walk);
    AccessVariableSeparate single;
    AccessBuffer buffer;
    AccessSubscriptSeparate host;
    EXPECT_FALSE(single.VisitTransformations(delegate));
    EXPECT_FALSE(buffer.VisitTransformations(delegate));
    EXPECT_FALSE(host.VisitTransformations(delegate));
}

}
}

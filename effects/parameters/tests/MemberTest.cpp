/*
 * Checks class members that become variables of a shader. The fixture parses a small library, and
 * each test picks declarations of its class by name and lets Init turn them into array or single
 * members with mangled names. CollectShader then adds a member's declaration to a shader module,
 * CollectConstructor adds its initial assignments to a constructor body, and VisitTransformations
 * rewrites the uses in the code. One test links the printed result and uploads a length uniform,
 * while the others cover lengths, resizing, refused rewrites, element counts and the return of
 * keys and references.
 */
#include "beamkit_wrapper/IBKPrimitive.h"
#include "effects/language/BkslParser.h"
#include "effects/language/Declaration.h"
#include "effects/language/Module.h"
#include "effects/language/String.h"
#include "effects/parameters/MemberValueArraySeparate.h"
#include "effects/parameters/MemberValueSingleSeparate.h"
#include "effects/parameters/ReferenceMember.h"
#include "effects/parameters/tests/ShaderDoubles.h"
#include "effects/parameters/tests/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Corvane::Effects {
namespace {

using ParameterTests::ShaderModule;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Each member is a different case: a fixed length, an open length, a const, a plain initializer, a
// length given by an array constructor, and an array with an initializer that is no constructor.
// The last one parses, but its member refuses Init.
const char* const kLibrary = R"(class M {
  float a[3];
  float open[];
  const vec3 k = vec3(1.0);
  float s = 0.5;
  float listed[] = float[](1.0, 2.0);
  float scalar[] = 1.0;
}
)";

// Member code after the rewrites, with the constructor the members fill.
const char* const kUser = R"(void ctor()
{
}
void setup()
{
	bk_OutputRayCount = 1;
}
void main()
{
	ctor();
	float x = a[0] + a[a.length - 1] + s + listed[1] + float(open.length);
	vec3 v = k;
	accumulate(0, vec4(v, x));
}
)";

// A failure in the constructor could not stop the test, so the outcome of parsing is kept in
// `parsed` and each test asserts it first.
class MemberTest : public ParameterTests::ContextTest
{
public:
    // The fixture owns the module and deletes it in the destructor. Members made inside a test are
    // locals of that test, so they are gone by then.
    MemberTest() : library(Module::Create(nullptr))
    {
        std::vector<std::string> errors;
        parsed = BkslParser::Parse(library, errors, _source, kLibrary, 1);
    }
    ~MemberTest() override { delete library; }

    // An unknown name marks the test as failed without stopping it, and the caller receives null.
    const VariableDeclaration* Decl(const std::string& name)
    {
        for (const VariableDeclaration* member : library->GetClassDefinition("M")->GetMemberVariables())
        {
            if (member->GetIdentifier()->GetString() == name)
                return member;
        }
        ADD_FAILURE() << "no member " << name;
        return nullptr;
    }
    // Compares the result of Init with `expectInit`, so a test can also ask for a declaration that
    // must be refused. The caller owns the member in both cases. The mangled name grows from "m_"
    // plus the name, while GetName keeps the declared one.
    template <typename T>
    std::unique_ptr<T> Make(const std::string& name, bool expectInit = true)
    {
        auto member = std::make_unique<T>();
        EXPECT_EQ(member->Init(&effects, Decl(name), "m_" + name, nullptr), expectInit) << name;
        return member;
    }

    // Answers true, so it never cuts the firing short.
    bool Changed(IMember* member)
    {
        changed.push_back(member);
        return true;
    }

    Module* library;
    bool parsed = false;
    std::vector<IMember*> changed;

private:
    const std::string _source = "M.kfx";
};

TEST_F(MemberTest, ArrayLengthsComeFromTheDeclarationOrTheConstructor)
{
    ASSERT_TRUE(parsed);
    struct Case
    {
        const char* name;
        int length;
        bool resizable;
    };
    // `a` takes 3 from its declaration, and `listed` takes 2 from counting the arguments of its
    // constructor. `open` has neither, so it starts at 0 and may be resized.
    const Case cases[] = {{"a", 3, false}, {"open", 0, true}, {"listed", 2, false}};
    for (const Case& c : cases)
    {
        auto member = Make<MemberValueArraySeparate>(c.name);
        EXPECT_EQ(member->GetLength(), c.length) << c.name;
        EXPECT_EQ(member->IsResizable(), c.resizable) << c.name;
        EXPECT_TRUE(member->IsArray());
        EXPECT_EQ(member->GetType(), "float");
        EXPECT_EQ(member->GetName(), c.name);
        EXPECT_EQ(member->GetNameLengthMangled(), member->GetNameMangled() + "Length");
    }
    // An initializer that is no array constructor cannot give an array its elements.
    Make<MemberValueArraySeparate>("scalar", false);
    // Each member is destroyed by now: those of the loop at the end of their round, the refused
    // one at the end of its statement. The refused one must not leave a key behind either.
    EXPECT_TRUE(effects.live.empty());
}

TEST_F(MemberTest, MembersAreDeclaredInitialisedAndRewrittenInACompiledProgram)
{
    ASSERT_TRUE(parsed);
    // Keys are handed out in the order of the Make calls: a gets 1a, open 1b, listed 1c, k 1d and
    // s 1e. Reordering these calls changes every name expected below.
    effects.StartKeysAt(0x1a);
    auto a = Make<MemberValueArraySeparate>("a");
    auto open = Make<MemberValueArraySeparate>("open");
    auto listed = Make<MemberValueArraySeparate>("listed");
    auto k = Make<MemberValueSingleSeparate>("k");
    auto s = Make<MemberValueSingleSeparate>("s");
    EXPECT_EQ(a->GetNameMangled(), "m_a_k1a");
    EXPECT_EQ(k->GetNameMangled(), "m_k_k1d");
    EXPECT_FALSE(s->IsArray());
    EXPECT_EQ(s->GetType(), "float");

    ShaderModule shader(kUser);
    // Index 0 is ctor, because it is the first function in kUser.
    CompoundStatement* ctor = shader.module->GetFunctionDefinitions()[0]->GetCompoundStatement();
    // The order here is also the order of the assignments in ctor: listed, then k, then s. `a` and
    // `open` have no initializer and add nothing.
    std::vector<IMember*> members = {a.get(), open.get(), listed.get(), k.get(), s.get()};
    for (IMember* member : members)
    {
        ASSERT_TRUE(member->CollectShader(shader.module)) << member->GetName();
        ASSERT_TRUE(member->CollectConstructor(ctor)) << member->GetName();
        auto delegate = shader.walker.Delegate();
        ASSERT_TRUE(member->VisitTransformations(delegate)) << member->GetName();
    }
    const std::string printed = shader.Print();
    // The search is for a plain substring, so the newlines at both ends pin the whole line and
    // rule out a qualifier in front.
    EXPECT_TRUE(Contains(printed, "\nfloat m_a_k1a[3];\n")) << printed;
    EXPECT_TRUE(Contains(printed, "\nuniform int m_a_k1aLength;\n")) << printed;
    // An open array is declared with one element until it has a length.
    EXPECT_TRUE(Contains(printed, "\nfloat m_open_k1b[1];\n")) << printed;
    EXPECT_TRUE(Contains(printed, "\nuniform int m_open_k1bLength;\n")) << printed;
    // A const member is a mutable uniform; the others carry no qualifier.
    EXPECT_TRUE(Contains(printed, "mutable uniform vec3 m_k_k1d;\n")) << printed;
    EXPECT_TRUE(Contains(printed, "\nfloat m_s_k1e;\n")) << printed;
    EXPECT_TRUE(Contains(printed, "void ctor()\n{\n\tm_listed_k1c[0] = 1.0;\n\tm_listed_k1c[1] = 2.0;\n"
                                  "\tm_k_k1d = vec3(1.0);\n\tm_s_k1e = 0.5;\n}\n"))
        << printed;
    // `a.length` turns into the length uniform. With the 3 uploaded below, the index becomes 2,
    // the last element.
    EXPECT_TRUE(Contains(printed, "m_a_k1a[(m_a_k1aLength-1)]")) << printed;
    EXPECT_TRUE(Contains(printed, "float(m_open_k1bLength)")) << printed;

    std::string log;
    BKprogram program = ParameterTests::LinkFrameProgram(printed, log);
    ASSERT_NE(program, nullptr) << log << printed;

    // The length uniform reaches the primitive.
    IBKPrimitive* primitive = context->CreateIBKPrimitive();
    ASSERT_TRUE(primitive->Bind());
    bkUseProgram(program);
    // ApplyLength receives a location, so the name has to be resolved in the linked program first.
    const int location = bkGetUniformLocation(program, "m_a_k1aLength");
    ASSERT_GE(location, 0);
    EXPECT_TRUE(a->ApplyLength(primitive, nullptr, location));
    const auto length = ParameterTests::UniformValueOf(primitive->GetHandle(), program, "m_a_k1aLength");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->ints, std::vector<int32_t>{3});
    // Without a primitive the call fails and logs one line. That this is the only line also shows
    // that the successful call before it logged nothing.
    EXPECT_FALSE(a->ApplyLength(nullptr, nullptr, location));
    EXPECT_EQ(Lines(), std::vector<std::string>{"MemberValueArraySeparate::ApplyLength Set Uniform\n"});
    context->DestroyIBKPrimitive(primitive);
}

TEST_F(MemberTest, ResizingAnOpenArrayChangesTheNextDeclaration)
{
    ASSERT_TRUE(parsed);
    auto open = Make<MemberValueArraySeparate>("open");
    IMember::ListenerChangeLength listener(this, &MemberTest::Changed);
    open->AddListenerChangeLength(listener);
    ASSERT_TRUE(open->SetLength(4));
    // The length is already 4, so the call succeeds but fires nothing, and `changed` holds one
    // entry.
    EXPECT_TRUE(open->SetLength(4));
    EXPECT_EQ(changed, std::vector<IMember*>{open.get()});
    ShaderModule shader("void main() { }\n");
    ASSERT_TRUE(open->CollectShader(shader.module));
    // The key is 1 because this test leaves the key counter at its start and `open` is the first
    // member made.
    EXPECT_TRUE(Contains(shader.Print(), "float m_open_k1[4];")) << shader.Print();

    auto a = Make<MemberValueArraySeparate>("a");
    EXPECT_FALSE(a->SetLength(5));
    EXPECT_EQ(Lines(), std::vector<std::string>{"MemberValueArraySeparate::SetLength Not Resizable\n"});

    auto s = Make<MemberValueSingleSeparate>("s");
    ClearLines();
    // A single member has a fixed length of 1. Asking for 1 agrees with that, while 2 is refused
    // without a log line.
    EXPECT_TRUE(s->SetLength(1));
    EXPECT_FALSE(s->SetLength(2));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(MemberTest, RewritesFailOnFieldsOtherThanLength)
{
    ASSERT_TRUE(parsed);
    auto a = Make<MemberValueArraySeparate>("a");
    // `a.x` names a field that an array does not have, so the rewrite fails. `b.x` belongs to
    // another name, and the second shader shows that on its own it is passed over.
    ShaderModule shader("void main() { float y = a.x; float z = b.x; }\n");
    auto delegate = shader.walker.Delegate();
    EXPECT_FALSE(a->VisitTransformations(delegate));
    ShaderModule other("void main() { float z = b.x; }\n");
    auto otherDelegate = other.walker.Delegate();
    EXPECT_TRUE(a->VisitTransformations(otherDelegate));
}

TEST_F(MemberTest, ConstructorNeedsOneArgumentPerElement)
{
    ASSERT_TRUE(parsed);
    auto listed = Make<MemberValueArraySeparate>("listed");
    // `listed` cannot be resized, yet asking for the length it already has succeeds.
    ASSERT_TRUE(listed->SetLength(2));
    ShaderModule shader("void ctor() { }\n");
    CompoundStatement* ctor = shader.module->GetFunctionDefinitions()[0]->GetCompoundStatement();
    ASSERT_TRUE(listed->CollectConstructor(ctor));
    // One assignment per element, added to a body that was empty.
    EXPECT_EQ(ctor->GetCountStatements(), 2);

    // A declared length of 3 with a two-element constructor.
    ParameterTests::ExpressionBuilder build;
    // The declared 3 wins over the two arguments, so Init succeeds with length 3. The mismatch
    // surfaces only in CollectConstructor, which refuses before adding anything: the body keeps
    // its 2 statements.
    const VariableDeclaration* mismatched =
        build.Declare(kType_Float, "w", build.Ctor(kType_Float, {build.F(1), build.F(2)}, true), 3);
    MemberValueArraySeparate member;
    ASSERT_TRUE(member.Init(&effects, mismatched, "m_w", nullptr));
    EXPECT_EQ(member.GetLength(), 3);
    EXPECT_FALSE(member.CollectConstructor(ctor));
    EXPECT_EQ(ctor->GetCountStatements(), 2);
}

TEST_F(MemberTest, KeysGoBackAndReferencesFollowTheMember)
{
    ASSERT_TRUE(parsed);
    auto s = Make<MemberValueSingleSeparate>("s");
    auto open = Make<MemberValueArraySeparate>("open");
    EXPECT_EQ(effects.live.size(), 2u);

    IReferenceMember* single = s->CreateReference(nullptr);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->GetMember(), s.get());
    EXPECT_TRUE(s->DestroyReference(single));
    IReferenceMember* array = open->CreateReference(nullptr);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->GetMember(), open.get());
    EXPECT_TRUE(open->DestroyReference(array));
    // The reference stopped listening when it went.
    EXPECT_TRUE(open->SetLength(2));

    // After Shutdown the name reads "Shutdown", and CollectShader fails its assertion. The test
    // setup records the assertion and carries on, so the false result can be checked.
    s->Shutdown();
    EXPECT_EQ(s->GetNameMangled(), "Shutdown");
    ShaderModule shader("void main() { }\n");
    EXPECT_FALSE(s->CollectShader(shader.module));
    EXPECT_EQ(AssertExpressions(), std::vector<std::string>{"_pAccess != NULL"});
    open.reset();
    // Destroying a member that was already shut down must still leave the set of live keys empty.
    s.reset();
    EXPECT_TRUE(effects.live.empty());
}

}
}

/*
 * Exercises PrimitiveInstance against a runtime whose calls are logged and whose rendered pixels
 * can be read back. The fixture sets up an instance with two partitions on a server it does not
 * own, and BuildQuadMesh() links that instance to a mesh with one triangle per partition. Tests of
 * runtime state start RuntimeCallLog, make a change and compare the logged calls with the
 * partition handles, while tests of materials read the lists that FakeMaterial keeps. The last two
 * tests run ApplyPrimitives(), ApplyMaterials() and Update() before bkRenderFrame() and compare
 * pixels.
 */
#include "entities/MeshPrimitive.h"
#include "entities/PrimitiveInstance.h"
#include "entities/PrimitiveInstanceServerBase.h"
#include "entities/tests/EntitiesFixture.h"
#include "entities/tests/FakeMaterial.h"
#include "entities/tests/SimpleMeshServer.h"

#include "beamkit_wrapper/IBKPrimitive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Corvane::Entities::Testing {
namespace {

using ::testing::Return;

// Orthographic rays down -z over x, y in [-1, 1], one per pixel, into the environment.
constexpr const char* kOrthographicFrame =
    "uniform primitive m_hEnvironment;\nvoid setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
    "void main()\n{\n"
    "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
    "\taccumulate(0, vec4(0.0, 0.0, 0.0, 1.0));\n"
    "\tbkEmitRay(vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), 5.0), vec3(0.0, 0.0, -1.0), 0.0, 100.0, m_hEnvironment);\n"
    "}\n";

// Keeps the notified scene identifiers in order, repeats included, so comparing the whole vector
// also catches a missing or doubled notification.
class RecordingServer : public PrimitiveInstanceServerBase
{
public:
    void NotifySetSceneID(int sceneID) override { notified.push_back(sceneID); }
    std::vector<int> notified;
};

class PrimitiveInstanceTest : public EntitiesTest
{
public:
    void SetUp() override
    {
        // The base runs first because Init() below needs its context.
        EntitiesTest::SetUp();
        // The false leaves ownership of the server with the fixture; with true the instance would
        // delete a member object. If this assertion fails, gtest skips the test body but still
        // runs TearDown().
        ASSERT_TRUE(instance.Init(context, &server, false, 2));
    }

    // Instances and meshes give their runtime objects back before the context goes.
    void TearDown() override
    {
        instance.Shutdown();
        mesh.Shutdown();
        EntitiesTest::TearDown();
    }

    // Filters the logged integer parameter calls by their second argument, the parameter name, and
    // collects the third, the value. Calls for all primitives land in one list, so a setting
    // written to both partitions gives two entries.
    std::vector<long long> Parameters(BKenum parameter)
    {
        std::vector<long long> values;
        for (const RuntimeCall& call : RuntimeCallLog::Named("bkPrimitiveParameter1i")) {
            if (call.args[1] == parameter)
                values.push_back(call.args[2]);
        }
        return values;
    }

    // A quad over x, y in [-0.5, 0.5]: partition 0 the face below its diagonal y = x, partition 1
    // the face above it; their coordinates (0.25 and 0.75) tell them apart.
    void BuildQuadMesh()
    {
        MeshData data;
        data.positions = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
        // A single normal serves all corners, which is why the normal faces below hold nothing but
        // index 0.
        data.normals = {{0, 0, 1}};
        // The outer list is per partition, the next per face. Corners 0, 1, 2 run
        // counter-clockwise seen from +z, as do 0, 2, 3, so both triangles face rays travelling
        // down -z.
        data.positionFaces = {{{0, 1, 2}}, {{0, 2, 3}}};
        data.normalFaces = {{{0, 0, 0}}, {{0, 0, 0}}};
        data.channels[0].values = {{0.25f, 0, 0}, {0.75f, 0, 0}};
        // All three corners of a face use the same index, so the coordinate is constant over a
        // partition instead of interpolated.
        data.channels[0].faces = {{{0, 0, 0}}, {{1, 1, 1}}};
        mesh.Init(context, new SimpleMeshServer(data), true);
        // In a helper a failed ASSERT returns from the helper alone: the calling test would go on
        // with an instance that has no mesh.
        ASSERT_TRUE(mesh.BuildBuffers());
        // The link has two halves: the instance gets the mesh it draws, and the mesh gets the
        // instance in its references, which a later test counts as 1.
        instance.SetIMeshPrimitive(&mesh);
        mesh.AddPrimitiveInstanceReference(&instance);
    }

    // Declares three attributes and draws nothing. The attribute names matter: a test below
    // expects one vertex attribute call for each of the three.
    BKprogram PlainProgram()
    {
        return SurfaceProgram({"a_Position", "a_Normal", "a_FrontUVQ"}, "void main()\n{\n}\n");
    }

    // Declared before the instance so that it is destroyed after it; the instance holds a plain
    // pointer to this server.
    RecordingServer server;
    PrimitiveInstance instance;
    MeshPrimitive mesh;
};

TEST_F(PrimitiveInstanceTest, InitMakesOnePrimitivePerPartition)
{
    EXPECT_EQ(instance.GetPartitionCount(), 2);
    ASSERT_NE(instance.GetIBKPrimitive(0), nullptr);
    ASSERT_NE(instance.GetIBKPrimitive(1), nullptr);
    EXPECT_NE(instance.GetPrimitiveHandle(0), instance.GetPrimitiveHandle(1));
    EXPECT_NE(instance.GetPrimitiveHandle(0), 0u);
    // Two partitions make 0 and 1 the valid indices. Out of range on either side, the getters
    // answer with null, 0 or false instead of failing.
    EXPECT_EQ(instance.GetIBKPrimitive(2), nullptr);
    EXPECT_EQ(instance.GetPrimitiveHandle(-1), 0u);
    EXPECT_TRUE(instance.GetIsOccluder(1));
    EXPECT_FALSE(instance.GetIsOccluder(2));
    EXPECT_EQ(instance.GetMaterial(0), nullptr);
    EXPECT_EQ(instance.GetPrimitiveInstanceServer(), &server);
    // Init() is refused while primitives exist, so changing the partition count takes a Shutdown()
    // first.
    EXPECT_FALSE(instance.Init(context, &server, false, 3)) << "primitives are still there";

    PrimitiveInstance other;
    EXPECT_FALSE(other.Init(nullptr, &server, false, 1));
    EXPECT_FALSE(other.Init(context, nullptr, false, 1));
    EXPECT_EQ(other.GetPrimitiveInstanceServer(), nullptr) << "a refused Init stores nothing";
    // Zero partitions is a valid count for Init(), yet ApplyMaterials() then reports false, so
    // callers can't read that false as a material error alone.
    EXPECT_TRUE(other.Init(context, &server, false, 0));
    EXPECT_EQ(other.GetPartitionCount(), 0);
    EXPECT_FALSE(other.ApplyMaterials()) << "no partitions, nothing to apply";
}

TEST_F(PrimitiveInstanceTest, AFailedInitKeepsOnlyThePrimitivesItMade)
{
    PrimitiveInstance failing;
    bkTestFailAllocations(0);
    // One primitive comes through, the next allocation fails.
    IBKPrimitive* probe = context->CreateIBKPrimitive();
    ASSERT_NE(probe, nullptr);
    context->DestroyIBKPrimitive(probe);
    bkTestFailAllocations(0);
    // A successful round without failing allocations comes first, so the refusal below can be put
    // down to the allocation setting and not to the object.
    EXPECT_TRUE(failing.Init(context, &server, false, 1));
    failing.Shutdown();
    bkTestFailAllocations(1);
    EXPECT_FALSE(failing.Init(context, &server, false, 3));
    bkTestFailAllocations(0);
    // The result is dropped here, whereas other tests fail when it is true: an error left by the
    // refused allocation is acceptable at this point.
    context->ErrorCheck();
    EXPECT_EQ(failing.GetPartitionCount(), 0);
    // Index 2 is valid for the three partitions asked for, but the failed Init() left a count of
    // 0. The setters have to go by what exists; there is nothing to compare, the calls just have
    // to return.
    failing.SetIsOccluder(false, 2); // within the asked count, beyond what was made
    failing.SetAnimationHint(IPrimitiveInstance::kAnimationHint_Dynamic);
    failing.Shutdown();
    EXPECT_TRUE(failing.Init(context, &server, false, 1)) << "usable again after Shutdown";
    failing.Shutdown();
}

TEST_F(PrimitiveInstanceTest, SceneIdentifiersReachTheServer)
{
    instance.SetSceneID(7);
    EXPECT_EQ(instance.GetSceneID(), 7);
    // With braces this is a vector holding the single value 7, not seven elements, so exactly one
    // notification is expected.
    EXPECT_EQ(server.notified, std::vector<int>{7});
}

TEST_F(PrimitiveInstanceTest, VisibilityIsSetOnEveryPartitionOnlyWhenItChanges)
{
    RuntimeCallLog::Start();
    instance.SetIsVisible(true);
    // A new instance starts out visible, so setting true is no change. The log has to be started
    // before this call for its emptiness to mean anything.
    EXPECT_TRUE(RuntimeCallLog::Calls().empty()) << "already visible: no runtime call";
    instance.SetIsVisible(false);
    const auto& calls = RuntimeCallLog::Calls();
    std::vector<BKprimitive> set;
    for (const RuntimeCall& call : calls) {
        if (call.name == "bkPrimitiveParameter1i") {
            EXPECT_EQ(call.args, (std::vector<long long>{BK_PRIMITIVE, BK_PRIMITIVE_VISIBLE, 0}));
            set.push_back(call.primitive);
        }
    }
    // One call per partition, in partition order; a missed, repeated or swapped primitive changes
    // this list.
    EXPECT_EQ(set, (std::vector<BKprimitive>{instance.GetPrimitiveHandle(0), instance.GetPrimitiveHandle(1)}));
    ASSERT_FALSE(calls.empty());
    // The setter ends by binding primitive 0, so later runtime calls can't alter the last
    // partition by accident. The final check asks the runtime itself for the binding.
    EXPECT_EQ(calls.back().name, "bkBindPrimitive");
    EXPECT_EQ(calls.back().args, (std::vector<long long>{BK_PRIMITIVE, 0}));
    EXPECT_FALSE(instance.GetIsVisible());
    EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), 0u);
}

TEST_F(PrimitiveInstanceTest, OccluderFlagsArePerPartition)
{
    RuntimeCallLog::Start();
    // One past the end and below zero: both are ignored before the runtime is reached, so no call
    // is logged.
    instance.SetIsOccluder(false, 2);
    instance.SetIsOccluder(false, -1);
    EXPECT_TRUE(RuntimeCallLog::Calls().empty());
    instance.SetIsOccluder(false, 1);
    const auto set = RuntimeCallLog::Named("bkPrimitiveParameter1i");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].args, (std::vector<long long>{BK_PRIMITIVE, BK_PRIMITIVE_OCCLUDER, 0}));
    EXPECT_EQ(set[0].primitive, instance.GetPrimitiveHandle(1));
    // Occluder flags start as true, so the false on partition 1 can only come from the call above,
    // and partition 0 shows that the change did not spread.
    EXPECT_TRUE(instance.GetIsOccluder(0));
    EXPECT_FALSE(instance.GetIsOccluder(1));
}

TEST_F(PrimitiveInstanceTest, AnimationHintsMapToTheRuntimesValues)
{
    // The first number is the hint passed in, the second the runtime value expected. The values 5
    // and -1 match no hint and fall back to the default.
    const std::pair<int, long long> cases[] = {
        {0, BK_ANIMATION_HINT_DEFAULT}, {1, BK_ANIMATION_HINT_DYNAMIC}, {2, BK_ANIMATION_HINT_STATIC},
        {5, BK_ANIMATION_HINT_DEFAULT}, {-1, BK_ANIMATION_HINT_DEFAULT}};
    for (const auto& [hint, expected] : cases) {
        SCOPED_TRACE(hint);
        RuntimeCallLog::Start();
        instance.SetAnimationHint(static_cast<IPrimitiveInstance::AnimationHint>(hint));
        // The expected value appears twice because the hint is written to both partitions.
        EXPECT_EQ(Parameters(BK_PRIMITIVE_ANIMATION_HINT), (std::vector<long long>{expected, expected}));
        // The getter returns the hint as it was given, even where the runtime got the fallback:
        // after 5 it returns 5, not the default.
        EXPECT_EQ(instance.GetAnimationHint(), hint);
        EXPECT_FALSE(context->ErrorCheck()) << "the runtime took the value";
    }
}

TEST_F(PrimitiveInstanceTest, TransformAndFrontFaceFollowTheMatrixHandedness)
{
    struct Case
    {
        const char* name;
        Matrix34f matrix;
        long long frontFace;
    };
    // The sign of the determinant of the upper 3x3 part decides. The rotation has determinant 1
    // and keeps BK_CCW; the mirror has -1 and the last case 2 * 2 * -2 = -8, so both need BK_CW.
    // Mirroring reverses the winding of a triangle, and without the switch its front would count
    // as its back.
    const Case cases[] = {
        {"identity", Matrix34f(), BK_CCW},
        {"rotation and translation", Matrix34f(0, 1, 0, -1, 0, 0, 0, 0, 1, 3, 4, 5), BK_CCW},
        {"mirrored in x", Matrix34f(-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0), BK_CW},
        {"mirrored and scaled", Matrix34f(2, 0, 0, 0, 2, 0, 0, 0, -2, 1, 1, 1), BK_CW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetObjToWorldMatrix(c.matrix);
        RuntimeCallLog::Start();
        // Remembered because UpdateTransform() has to bind each partition's primitive to write to
        // it and must restore the caller's binding afterwards.
        const BKprimitive bound = bkGetPrimitive(BK_PRIMITIVE_BINDING);
        EXPECT_TRUE(instance.UpdateTransform());
        const auto faces = RuntimeCallLog::Named("bkFrontFace");
        const auto matrices = RuntimeCallLog::Named("bkPrimitiveParameterMatrixf");
        ASSERT_EQ(faces.size(), 2u);
        ASSERT_EQ(matrices.size(), 2u);
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(faces[p].args[0], c.frontFace);
            EXPECT_EQ(faces[p].primitive, instance.GetPrimitiveHandle(p));
            EXPECT_EQ(matrices[p].primitive, instance.GetPrimitiveHandle(p));
            EXPECT_EQ(matrices[p].args, (std::vector<long long>{BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD}));
            // The constructor takes twelve values, but the runtime receives sixteen: the matrix is
            // stored as four rows of four, with the translation in the last row.
            EXPECT_EQ(matrices[p].matrix, std::vector<float>(&c.matrix.m[0][0], &c.matrix.m[0][0] + 16));
        }
        EXPECT_EQ(bkGetPrimitive(BK_PRIMITIVE_BINDING), bound) << "the binding is given back";
        EXPECT_FALSE(context->ErrorCheck());
    }
}

TEST_F(PrimitiveInstanceTest, AssigningAttachesOnceAndDetachesThePrevious)
{
    FakeMaterial first;
    FakeMaterial second;
    EXPECT_TRUE(instance.AssignMaterial(&first, 0));
    EXPECT_TRUE(instance.AssignMaterial(&first, 0));
    // Reassigning must not add a second reference or listener, since a later single detach would
    // leave one behind.
    EXPECT_EQ(first.referencesAdded, 1) << "the same material again changes nothing";
    EXPECT_EQ(first.listeners.size(), 1u);
    EXPECT_EQ(first.references, (std::vector<FakeMaterial::Pair>{{&instance, 0}}));
    EXPECT_FALSE(instance.AssignMaterial(&first, 2));
    EXPECT_FALSE(instance.AssignDisplayMaterial(&first, -1));

    EXPECT_TRUE(instance.AssignMaterial(&second, 0));
    EXPECT_TRUE(first.references.empty());
    EXPECT_TRUE(first.listeners.empty());
    EXPECT_EQ(instance.GetMaterial(0), &second);

    // Null is a valid argument: it empties the slot, detaches the old material and counts as
    // success.
    EXPECT_TRUE(instance.AssignMaterial(nullptr, 0));
    EXPECT_TRUE(second.references.empty());
    EXPECT_TRUE(second.listeners.empty());
    EXPECT_EQ(instance.GetMaterial(0), nullptr);

    second.addReferenceResult = false;
    // False doesn't always mean that the slot is unchanged: when the material refuses the
    // reference, it is stored all the same.
    EXPECT_FALSE(instance.AssignMaterial(&second, 1));
    EXPECT_EQ(instance.GetMaterial(1), &second) << "stays stored";
}

// A material that fills several slots keeps what the remaining slots need: its delete listener
// (or a deleted material would stay behind in the other slot) and its binding for a partition
// whose other slot still holds it.
TEST_F(PrimitiveInstanceTest, AMaterialInSeveralSlotsStaysAttachedUntilTheLastGoes)
{
    FakeMaterial shared;
    FakeMaterial other;
    ASSERT_TRUE(instance.AssignMaterial(&shared, 0));
    ASSERT_TRUE(instance.AssignMaterial(&shared, 1));
    ASSERT_TRUE(instance.AssignDisplayMaterial(&shared, 1));
    ASSERT_TRUE(instance.AssignMaterial(&other, 0));
    EXPECT_EQ(shared.listeners.size(), 1u);
    // The material still fills two slots of partition 1, material and display, but holds one
    // reference for that partition. The reference for partition 0 went with its only slot there.
    EXPECT_EQ(shared.references, (std::vector<FakeMaterial::Pair>{{&instance, 1}}));
    ASSERT_TRUE(instance.AssignMaterial(&other, 1));
    EXPECT_EQ(shared.references, (std::vector<FakeMaterial::Pair>{{&instance, 1}})) << "the display slot holds it";
    // Announces the deletion while the object still exists. The display slot is the last one
    // holding it, so the one remaining listener must clear that slot.
    shared.FireDelete();
    // After the notice there should be nothing left to detach from the display slot, and the
    // ordinary material of partition 1 must be untouched.
    ASSERT_TRUE(instance.AssignDisplayMaterial(nullptr, 1));
    EXPECT_EQ(instance.GetMaterial(1), &other);
}

TEST_F(PrimitiveInstanceTest, ADeletedMaterialIsClearedFromEverySlot)
{
    auto* material = new FakeMaterial();
    FakeMaterial survivor;
    ASSERT_TRUE(instance.AssignMaterial(material, 0));
    ASSERT_TRUE(instance.AssignMaterial(material, 1));
    ASSERT_TRUE(instance.AssignDisplayMaterial(material, 0));
    ASSERT_TRUE(instance.AssignDisplayMaterial(&survivor, 1));
    // Deleting the material clears the slots through the delete listener. Other tests depend on
    // this too: their materials are locals that go out of scope before TearDown() shuts the
    // instance down.
    delete material;
    EXPECT_EQ(instance.GetMaterial(0), nullptr);
    EXPECT_EQ(instance.GetMaterial(1), nullptr);
    // Partition 0 lost both its material and its display material, and one bare partition is
    // enough for false even though partition 1 still has the survivor.
    EXPECT_TRUE(instance.UpdateMaterials() == false) << "partition 0 has no material left";
    // TearDown() calls Shutdown() again, so a second call on an instance already shut down has to
    // work.
    instance.Shutdown(); // must not touch the deleted material
    EXPECT_TRUE(survivor.references.empty());
}

TEST_F(PrimitiveInstanceTest, DisplayMaterialsOverrideForApplyingAndUpdating)
{
    BuildQuadMesh();
    FakeMaterial material;
    FakeMaterial display;
    material.program = display.program = PlainProgram();
    ASSERT_TRUE(instance.AssignMaterial(&material, 0));
    ASSERT_TRUE(instance.AssignMaterial(&material, 1));
    ASSERT_TRUE(instance.AssignDisplayMaterial(&display, 1));
    // GetMaterial() keeps returning the assigned material; the display material replaces it just
    // for applying and updating.
    EXPECT_EQ(instance.GetMaterial(1), &material);
    EXPECT_TRUE(instance.ApplyMaterials());
    EXPECT_EQ(material.applied, (std::vector<FakeMaterial::Pair>{{&instance, 0}}));
    EXPECT_EQ(display.applied, (std::vector<FakeMaterial::Pair>{{&instance, 1}}));
    // A material works on the primitive bound at the time, so the partition's own primitive must
    // be bound before the material is called.
    EXPECT_EQ(material.appliedBound, std::vector<BKprimitive>{instance.GetPrimitiveHandle(0)});
    EXPECT_EQ(display.appliedBound, std::vector<BKprimitive>{instance.GetPrimitiveHandle(1)});
    EXPECT_TRUE(instance.UpdateMaterials());
    EXPECT_EQ(material.updated, (std::vector<FakeMaterial::Pair>{{&instance, 0}}));
    EXPECT_EQ(display.updated, (std::vector<FakeMaterial::Pair>{{&instance, 1}}));
    EXPECT_EQ(display.updatedBound, std::vector<BKprimitive>{instance.GetPrimitiveHandle(1)});
}

TEST_F(PrimitiveInstanceTest, ApplyingSkipsBareLeavesButUpdatingFailsOnThem)
{
    BuildQuadMesh();
    FakeMaterial material;
    material.program = PlainProgram();
    ASSERT_TRUE(instance.AssignMaterial(&material, 1));
    EXPECT_TRUE(instance.ApplyMaterials()) << "partition 0 has no material and is skipped";
    EXPECT_EQ(material.applied.size(), 1u);

    // A moved matrix gives Update() something to write, so an empty log below comes from the
    // missing material and not from an unchanged transform.
    server.SetObjToWorldMatrix(Matrix34f(1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0));
    RuntimeCallLog::Start();
    // Materials are updated before the transform, and a failure there ends Update(), so neither
    // partition gets the new matrix.
    EXPECT_FALSE(instance.Update());
    EXPECT_TRUE(RuntimeCallLog::Named("bkPrimitiveParameterMatrixf").empty()) << "the transform is left alone";

    ASSERT_TRUE(instance.AssignMaterial(&material, 0));
    // A partition without a material is skipped, but one whose material fails to apply makes the
    // whole call return false.
    material.applyResult = false;
    EXPECT_FALSE(instance.ApplyMaterials());
    material.applyResult = true;
    RuntimeCallLog::Start();
    EXPECT_TRUE(instance.Update());
    EXPECT_EQ(RuntimeCallLog::Named("bkPrimitiveParameterMatrixf").size(), 2u);
}

TEST_F(PrimitiveInstanceTest, ProgramAttributesWaitForACompiledEffect)
{
    BuildQuadMesh();
    FakeMaterial material;
    ASSERT_TRUE(instance.AssignMaterial(&material, 0));
    EXPECT_FALSE(instance.ApplyProgramAttributes(0)) << "the material has no program";
    EXPECT_FALSE(instance.ApplyProgramAttributes(1)) << "no material";
    EXPECT_FALSE(instance.ApplyProgramAttributes(2)) << "no partition";
    material.program = PlainProgram();
    ASSERT_NE(material.program, nullptr);

    // The first query answers false and later ones true. This counts on the first
    // ApplyProgramAttributes() asking once; a second query within that call would already see a
    // compiled effect and bind attributes.
    EXPECT_CALL(material.effect, IsCompiled()).WillOnce(Return(false)).WillRepeatedly(Return(true));
    RuntimeCallLog::Start();
    // True with nothing bound means "not yet", not "done": the attributes are bound by calling
    // again once the effect has compiled.
    EXPECT_TRUE(instance.ApplyProgramAttributes(0));
    EXPECT_TRUE(RuntimeCallLog::Named("bkVertexAttribBuffer").empty()) << "nothing to bind yet";

    EXPECT_TRUE(instance.ApplyProgramAttributes(0));
    const auto declared = RuntimeCallLog::Named("bkVertexAttribBuffer");
    // One call for each attribute that PlainProgram() declares: position, normal and front
    // coordinate.
    ASSERT_EQ(declared.size(), 3u);
    for (const RuntimeCall& call : declared)
        EXPECT_EQ(call.primitive, instance.GetPrimitiveHandle(0));
    EXPECT_TRUE(instance.ApplyProgramAttribute(IMeshPrimitive::kAttributeSemantic_TexCoords, 0, 0));

    PrimitiveInstance meshless;
    ASSERT_TRUE(meshless.Init(context, &server, false, 1));
    ASSERT_TRUE(meshless.AssignMaterial(&material, 0));
    // The material and its compiled program are in place here, so the missing mesh is what makes
    // both calls fail.
    EXPECT_FALSE(meshless.ApplyProgramAttributes(0));
    EXPECT_FALSE(meshless.ApplyPrimitives());
    meshless.Shutdown();
}

TEST_F(PrimitiveInstanceTest, ApplyPrimitivesDrawsEachPartitionOnItsOwnPrimitive)
{
    BuildQuadMesh();
    RuntimeCallLog::Start();
    EXPECT_TRUE(instance.ApplyPrimitives());
    const auto draws = RuntimeCallLog::Named("bkDrawVertexAttribIndices");
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].primitive, instance.GetPrimitiveHandle(0));
    EXPECT_EQ(draws[1].primitive, instance.GetPrimitiveHandle(1));
    // Partition 0 consists of one triangle, hence three indices.
    EXPECT_EQ(draws[0].args[1], 3);
    // Asks for the same work from the mesh's side, which knows the instance through the reference
    // added in BuildQuadMesh().
    EXPECT_EQ(mesh.DependentsApplyPrimitive(), true);
}

TEST_F(PrimitiveInstanceTest, NamesArePerPartitionPrimitive)
{
    instance.SetSourceName("Wall", 1);
    // Only partitions 0 and 1 exist, so this name is dropped and reading index 4 gives an empty
    // string.
    instance.SetSourceName("Nowhere", 4);
    EXPECT_EQ(instance.GetSourceName(1), "Wall");
    EXPECT_EQ(instance.GetSourceName(4), "");
}

TEST_F(PrimitiveInstanceTest, ShutdownDetachesAndResetsButKeepsMeshAndServer)
{
    BuildQuadMesh();
    FakeMaterial material;
    ASSERT_TRUE(instance.AssignMaterial(&material, 0));
    // Both settings are moved away from their defaults first; otherwise the checks after
    // Shutdown() would pass without any reset.
    instance.SetIsVisible(false);
    instance.SetAnimationHint(IPrimitiveInstance::kAnimationHint_Dynamic);
    instance.Shutdown();
    EXPECT_TRUE(material.references.empty());
    EXPECT_TRUE(material.listeners.empty());
    EXPECT_EQ(instance.GetPartitionCount(), 0);
    EXPECT_TRUE(instance.GetIsVisible());
    EXPECT_EQ(instance.GetAnimationHint(), IPrimitiveInstance::kAnimationHint_Default);
    EXPECT_EQ(instance.GetIMeshPrimitive(), &mesh);
    EXPECT_EQ(instance.GetPrimitiveInstanceServer(), &server);
    // Shutdown() does not take the instance out of the mesh's references. Whoever ends the link
    // for good has to remove it there as well.
    EXPECT_EQ(mesh.GetReferenceCount(), 1);
}

TEST_F(PrimitiveInstanceTest, AnOwnedServerIsDeletedWithTheInstance)
{
    struct DeletionServer : PrimitiveInstanceServerBase
    {
        explicit DeletionServer(bool* flag) : deleted(flag) {}
        ~DeletionServer() override { *deleted = true; }
        bool* deleted;
    };
    // Lives outside the inner block because the server's destructor writes to it when that block
    // ends. There is no Shutdown() call, so destroying the owner has to be enough to delete the
    // server.
    bool deleted = false;
    {
        PrimitiveInstance owner;
        ASSERT_TRUE(owner.Init(context, new DeletionServer(&deleted), true, 1));
    }
    EXPECT_TRUE(deleted);
}

// The whole road through the runtime: the instance's primitives draw the mesh's partitions with
// the material's program, its attributes bound per partition, under the instance's transform.
TEST_F(PrimitiveInstanceTest, RendersEachPartitionWithItsOwnAttributes)
{
    BuildQuadMesh();
    const int size = 8;
    ClientFrame frame(size, size);
    std::vector<float>& pixels = frame.pixels;
    UseFrameProgram(kOrthographicFrame);

    FakeMaterial material;
    // Red carries the coordinate, which names the partition, and green says whether the ray met a
    // front face, so one pixel answers both questions.
    material.program = SurfaceProgram({"a_Position", "a_Normal", "a_FrontUVQ"},
                                      "varying vec3 FrontUVQ;\nvoid main()\n{\n"
                                      "\taccumulate(0, vec4(FrontUVQ.x, ((bk_FrontFacing) ? (1.0) : (0.0)), 0.0, 0.0));\n}\n");
    ASSERT_NE(material.program, nullptr);
    ASSERT_TRUE(instance.AssignMaterial(&material, 0));
    ASSERT_TRUE(instance.AssignMaterial(&material, 1));

    struct Case
    {
        const char* name;
        Matrix34f matrix;
        bool visible;
    };
    const Case cases[] = {
        {"in place", Matrix34f(), true},
        {"moved right by 0.5", Matrix34f(1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0, 0), true},
        {"mirrored in x: faces keep facing the camera", Matrix34f(-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0), true},
        {"hidden", Matrix34f(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetObjToWorldMatrix(c.matrix);
        instance.SetIsVisible(c.visible);
        ASSERT_TRUE(instance.ApplyPrimitives());
        ASSERT_TRUE(instance.ApplyMaterials());
        ASSERT_TRUE(instance.Update());
        // Cleared so that pixels from the previous case can't stand in for a missing draw; the
        // hidden case in particular expects zeros.
        std::fill(pixels.begin(), pixels.end(), 0.0f);
        bkRenderFrame();
        ASSERT_FALSE(context->ErrorCheck());
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // Object space of the pixel centre.
                float wx = (static_cast<float>(x) + 0.5f) / size * 2.0f - 1.0f;
                // Row 0 is the top, matching the frame program: y = 0 gives 0.875 and y = 7 gives
                // -0.875.
                const float wy = 1.0f - (static_cast<float>(y) + 0.5f) / size * 2.0f;
                // Undoes the transform for x alone, which suffices because the cases only shift or
                // mirror x. Mirrored, pixel (2, 3) has wx = -0.375, which becomes 0.375; with wy =
                // 0.125 it lies below the diagonal and expects 0.25. A new case that rotates or
                // touches y needs a full inverse here.
                wx = (wx - c.matrix.m[3][0]) / c.matrix.m[0][0];
                const bool inside = c.visible && std::fabs(wx) < 0.5f && std::fabs(wy) < 0.5f;
                // Exact comparison works because with 8 pixels the centres are multiples of 0.125,
                // which floats hold exactly. Another size may break this.
                if (inside && wx == wy)
                    continue; // on the edge between the partitions
                // Partition 0 is the face below the diagonal y = x.
                const float expected = !inside ? 0.0f : (wy < wx ? 0.25f : 0.75f);
                const float* pixel = &pixels[static_cast<size_t>((y * size + x) * 4)];
                EXPECT_EQ(pixel[0], expected) << x << "," << y;
                // The mirrored case expects 1 too, which holds because UpdateTransform() switches
                // the front face for mirrored matrices.
                EXPECT_EQ(pixel[1], inside ? 1.0f : 0.0f) << "front facing at " << x << "," << y;
            }
    }
}

// One index buffer bound for several attributes draws what a buffer for each draws.
TEST_F(PrimitiveInstanceTest, AttributesSharingOneIndexBufferRenderLikeTheirOwnCopies)
{
    MeshData data;
    data.positions = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    data.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    data.positionFaces = {{{0, 1, 2}}, {{0, 2, 3}}};
    // Sharing indices requires every attribute to have one value per position, in the same order.
    // That is why the normal is repeated four times above.
    data.normalFaces = data.positionFaces;
    data.channels[0].values = {{0.1f, 0, 0}, {0.3f, 0, 0}, {0.6f, 0, 0}, {0.9f, 0, 0}};
    data.channels[0].faces = data.positionFaces;
    SimpleMeshServer own(data), shared(data);
    shared.sharesPositionFaces = true;

    const int size = 8;
    ClientFrame frame(size, size);
    UseFrameProgram(kOrthographicFrame);
    FakeMaterial material;
    material.program = SurfaceProgram({"a_Position", "a_Normal", "a_FrontUVQ"},
                                      "varying vec3 FrontUVQ;\nvarying vec3 Normal;\nvoid main()\n{\n"
                                      "\taccumulate(0, vec4(FrontUVQ.x, Normal.z, 0.0, 0.0));\n}\n");
    ASSERT_NE(material.program, nullptr);
    std::vector<float> images[2];
    SimpleMeshServer* servers[2] = {&own, &shared};
    for (int run = 0; run < 2; ++run) {
        // The same mesh object is rebuilt for each run, so the old buffers are released before the
        // next Init(). On the first run there is nothing to release yet.
        mesh.Shutdown();
        // The servers are locals of this test, so the mesh must not take ownership of them.
        mesh.Init(context, servers[run], false);
        ASSERT_TRUE(mesh.BuildBuffers()) << run;
        // Needed once: the instance keeps its mesh pointer and materials while the mesh behind
        // that pointer is rebuilt. Applying below runs each time to pick up the new buffers.
        if (run == 0) {
            instance.SetIMeshPrimitive(&mesh);
            mesh.AddPrimitiveInstanceReference(&instance);
            ASSERT_TRUE(instance.AssignMaterial(&material, 0));
            ASSERT_TRUE(instance.AssignMaterial(&material, 1));
        }
        ASSERT_TRUE(instance.ApplyPrimitives());
        ASSERT_TRUE(instance.ApplyMaterials());
        ASSERT_TRUE(instance.Update());
        std::fill(frame.pixels.begin(), frame.pixels.end(), 0.0f);
        bkRenderFrame();
        ASSERT_FALSE(context->ErrorCheck());
        images[run] = frame.pixels;
    }
    // After the loop the mesh holds the second run's buffers. Equal streams prove that sharing
    // took place; without this, equal images could just mean two separate copies again.
    EXPECT_EQ(mesh.GetIndexStream(IMeshPrimitive::kAttributeSemantic_TexCoords, 0),
              mesh.GetIndexStream(IMeshPrimitive::kAttributeSemantic_Positions, 0));
    int covered = 0;
    for (size_t i = 0; i < images[0].size(); i += 4)
        covered += images[0][i + 1] == 1.0f && images[0][i] > 0.1f && images[0][i] < 0.9f;
    // Pixel centres inside the quad are -0.375, -0.125, 0.125 and 0.375 on each axis, so 4 * 4 =
    // 16 = 8 * 8 / 4. Without this count two blank images would pass the comparison below.
    EXPECT_EQ(covered, size * size / 4) << "the quad covers the middle quarter, its u varying inside";
    EXPECT_EQ(images[0], images[1]);
}

}
}

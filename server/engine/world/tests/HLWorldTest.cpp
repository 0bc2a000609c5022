/*
 * Drives an HLWorld with the messages a host sends (meshes, instances, materials, camera, fog,
 * resyncs) and checks what comes out. The world runs against a FakeWorldHost, whose effects record
 * their bindings, and a SceneChangeStats, whose counters are compared with counts worked out by
 * hand or by the world's own recount. One fixture builds host and world; two derived ones add the
 * materials for counting a removed material's users and for watching which instances a material's
 * update visits. Most scenes come from a one-quad mesh whose partitions hold a single triangle, so
 * expected triangle counts are partition counts.
 */
#include "server/engine/world/HLPrimitiveInstance.h"
#include "server/engine/world/HLPrimitiveMesh.h"
#include "server/engine/world/HLWorld.h"
#include "server/engine/world/tests/WorldFakes.h"

#include "beamkit_wrapper/tests/WrapperFixture.h"
#include "server/stats/SceneChangeStats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace WorldTesting;
using TalStats::SceneChangeStats;

// Stat() hands these to SceneChangeStats::GetSceneCount as plain indices, so the order is the
// meaning: kPrimitives is 0, kHiddenTriangles 5, kMaterials 7. An entry inserted or moved would
// make the tests read another counter without a compile error.
enum
{
    kPrimitives,
    kPrimInstances,
    kTriangles,
    // Counts partitions of shown instances, where kTriangles counts their triangles: an instance
    // whose two partitions hold one and two triangles adds 2 here and 3 there.
    kBKPrimitives,
    kHiddenPrimInstances,
    kHiddenTriangles,
    kHiddenBKPrimitives,
    kMaterials
};

// Laid out for row vectors, so the translation sits in elements 12 to 14 and not in 3, 7 and 11.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The usual flags of an instance here. Tests hide one with `kShown & ~HLWorld::kVisible`, which
// leaves the shadow flags as they were, or with plain 0.
const uint32_t kShown = HLWorld::kVisible | HLWorld::kCastsShadows | HLWorld::kReceivesShadows;

// A unit quad at z 0: each partition is one of `partitions` (front, back, flags), taking the
// quad's first triangle, the second, then the first again.
HLMeshArrays Quad(std::vector<std::array<int, 3>> partitions = {{0, 0, 3}})
{
    // Points 0 to 3 run round the unit square, so triangle 0, 1, 2 and triangle 0, 2, 3 share the
    // diagonal. Point 1 belongs to the first alone and point 3 to the second alone; the test that
    // spoils single values relies on this to lose exactly one triangle.
    HLMeshArrays a;
    a.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    a.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    a.frontUVQ = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    a.backUVQ = a.frontUVQ;
    for (size_t i = 0; i < partitions.size(); ++i) {
        const auto& p = partitions[i];
        // The parity of i picks the triangle: partitions 0 and 2 get 0, 1, 2 and partition 1 gets
        // 0, 2, 3. An id of 0 on a side names no material, and that side then takes the instance's
        // material or, failing that, the default.
        a.partitions.push_back({p[0], p[1], p[2], i % 2 ? std::vector<int32_t>{0, 2, 3} : std::vector<int32_t>{0, 1, 2}});
    }
    return a;
}

// The identity moved up by z, element 14 being the z translation. The array is returned by value:
// `Raised(1).data()` may be passed straight into a call, where the temporary lives until the full
// expression ends, but a pointer kept longer needs a named array behind it, as `low` and `high`
// are in the ground test.
std::array<float, 16> Raised(float z)
{
    std::array<float, 16> m{};
    std::copy(kIdentity, kIdentity + 16, m.begin());
    m[14] = z;
    return m;
}

// Owns the fake host and the world, and the program the host hands out. The helpers read the state
// through the world's public lookups, so they see what a caller would see after each message.
class HLWorldTest : public Corvane::Testing::WrapperTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first because the host below is built on its context and console,
        // and PositionProgram() makes Beamkit calls.
        WrapperTest::SetUp();
        // The pointer is given up through RemoveConsole in TearDown, which gets true for it; the
        // fixture has no delete of its own, and the pointer must not be used after that call.
        processLog = new Corvane::Testing::RecordingConsole();
        Corvane::GetMgrConsole()->AddConsole(processLog);
        host = std::make_unique<FakeWorldHost>(context, &console);
        host->program = PositionProgram();
        world = std::make_unique<HLWorld>();
        ASSERT_TRUE(world->Init(host.get(), &stats));
    }
    void TearDown() override
    {
        // The world goes while the host still lives: it was given the host's address in Init, and
        // on destruction it hands its material instances, effects and fog back to it, as the last
        // checks of ResetAndDestructionLeaveNoEntity count. The program follows, and the base's
        // TearDown comes last because DestroyProgram still goes through Imp().
        world.reset();
        Corvane::GetMgrConsole()->RemoveConsole(processLog, true);
        // GoogleTest runs TearDown even after an ASSERT in SetUp has failed, so neither the host
        // nor its program is taken for granted.
        if (host && host->program)
            Imp().DestroyProgram(host->program);
        WrapperTest::TearDown();
    }

    // A linked surface program reading the positions and normals.
    BKprogram PositionProgram()
    {
        // The ray shader is empty; the vertex shader does the work the tests need, which is to
        // read both attributes. Copying a_Normal into a varying makes the normal a used input and
        // not just a declared one.
        const char* ray = "void main()\n{\n}\n";
        const char* vertex = "attribute vec3 a_Position;\nattribute vec3 a_Normal;\nvarying vec3 Normal;\n"
                             "void main()\n{\n\tNormal = a_Normal;\n\tbk_Position = vec4(a_Position,1.0);\n}\n";
        BKshader rayShader = Imp().CreateShader(BK_RAY_SHADER, &ray, 1);
        BKshader vertexShader = Imp().CreateShader(BK_VERTEX_SHADER, &vertex, 1);
        BKprogram program = Imp().CreateProgram(rayShader, vertexShader);
        // The program has been created from the two shaders by now. Dropping them here leaves the
        // caller one handle to destroy, which TearDown does.
        Imp().DestroyShader(rayShader);
        Imp().DestroyShader(vertexShader);
        EXPECT_NE(program, nullptr);
        return program;
    }

    int Stat(int counter) const { return stats.GetSceneCount(counter); }
    int Event(int kind) const { return stats.GetChangeEventCount(kind, false); }
    // GetMaterial gives the effect a partition is bound through, not the host's material; which
    // materials it shows is in the effect's bindings. The instance must exist, since the lookup's
    // result is used unchecked, while an effect of another type comes back as null.
    FakeHLMaterial* EffectOf(int instanceId, int partition) const
    {
        return dynamic_cast<FakeHLMaterial*>(world->FindInstance(instanceId)->GetMaterial(partition));
    }
    // The newest binding of this instance and partition, or null without an effect. Tests ask
    // again after each message and do not hold on to the pointer, because a further binding
    // extends the effect's list.
    const Binding* LastBinding(int instanceId, int partition) const
    {
        FakeHLMaterial* effect = EffectOf(instanceId, partition);
        return effect ? effect->Last(world->FindInstance(instanceId), partition) : nullptr;
    }
    // A substring search over the warnings, so a test can leave out the parts of a line it does
    // not care about. The reverse needs care: asserting that a text is absent works only if it is
    // not part of some longer expected warning.
    bool AnyWarning(const std::string& text) const
    {
        for (const std::string& line : LinesAt(Corvane::IConsole::Warning))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The count the world returns is that of storage places, and a place whose mesh was removed
    // reads null. Comparing the count itself with 0 would therefore not prove that the meshes are
    // gone. LiveInstances does the same for instances.
    int LiveMeshes() const
    {
        int n = 0;
        for (int i = 0; i < world->GetMeshPrimitiveCount(); ++i)
            n += world->GetMeshPrimitiveByIndex(i) != nullptr;
        return n;
    }
    int LiveInstances() const
    {
        int n = 0;
        for (int i = 0; i < world->GetPrimitiveInstanceCount(); ++i)
            n += world->GetPrimitiveInstanceByIndex(i) != nullptr;
        return n;
    }

    // Where the entity library writes its refusals.
    Corvane::Testing::RecordingConsole* processLog = nullptr;
    // Declared before the world, which was given the addresses of both the statistics and the
    // host. Members are destroyed in reverse order, so the world would still go first if TearDown
    // had not reset it already.
    SceneChangeStats stats;
    std::unique_ptr<FakeWorldHost> host;
    std::unique_ptr<HLWorld> world;
};

// Init has to leave a usable state before the first message: a camera with depth of field off, and
// two white materials under id 0 for partitions that name none. The second world gets no host, so
// its refusal can only be looked for on stdout, which is captured for that reason.
TEST_F(HLWorldTest, InitSetsTheCameraAndWhiteDefaultMaterials)
{
    EXPECT_FLOAT_EQ(host->camera.focus, 100.0f);
    EXPECT_FLOAT_EQ(host->camera.fStop, 5.6f);
    EXPECT_FALSE(host->camera.dof);
    auto* front = static_cast<FakeMaterialInstance*>(world->GetDefaultMaterial(true));
    auto* back = static_cast<FakeMaterialInstance*>(world->GetDefaultMaterial(false));
    EXPECT_EQ(front->name, "__DefaultMaterialF__");
    EXPECT_EQ(back->name, "__DefaultMaterialB__");
    EXPECT_EQ(front->colour, (HLColor4{1, 1, 1, 1}));
    EXPECT_EQ(front->id, 0);
    HLWorld uninitialised;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(uninitialised.Init(nullptr, &stats));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: HLWorld:"), std::string::npos);
}

TEST_F(HLWorldTest, PartitionsWithoutMaterialsUseTheDefaultsAndFollowTheirColours)
{
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, kIdentity));
    // Neither the partition nor the instance names a material (both ids are 0), so each side falls
    // through to its default. The effect is named front|back after the two material kinds, hence
    // "Solid|Solid".
    const Binding* bound = LastBinding(10, 0);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->front, world->GetDefaultMaterial(true));
    EXPECT_EQ(bound->back, world->GetDefaultMaterial(false));
    EXPECT_TRUE(bound->casts);
    EXPECT_TRUE(bound->receives);
    EXPECT_EQ(EffectOf(10, 0)->name, "Solid|Solid");

    const size_t before = EffectOf(10, 0)->bindings.size();
    // Colours arrive gamma encoded and are stored as value^2.2: 0.5 becomes about 0.218, 0.25
    // about 0.047, and 0 and 1 stay as they are. Alpha is not part of the message and is set to 1.
    // The size check before it shows that the one partition is bound again exactly once.
    ASSERT_TRUE(world->UpdateDefaultMaterial({0.5f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.25f}));
    EXPECT_EQ(EffectOf(10, 0)->bindings.size(), before + 1) << "bound again at once";
    const HLColor4 front = static_cast<FakeMaterialInstance*>(world->GetDefaultMaterial(true))->colour;
    EXPECT_NEAR(front[0], std::pow(0.5f, 2.2f), 1e-6);
    EXPECT_EQ(front[1], 1.0f);
    EXPECT_EQ(front[3], 1.0f);
    EXPECT_NEAR(static_cast<FakeMaterialInstance*>(world->GetDefaultMaterial(false))->colour[2], std::pow(0.25f, 2.2f),
                1e-6);
}

TEST_F(HLWorldTest, AMaterialArrivingAfterItsInstanceWaitsForSomethingToReapplyIt)
{
    // Partition 0 takes the instance's material 5, partition 1 names 6 on its front.
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad({{0, 0, 3}, {6, 0, 0}})));
    // Sides are resolved in order: the partition's id, the instance's id, the default. Partition 0
    // asks for 5 on both sides, partition 1 for 6 in front and 5 behind. Neither material has been
    // sent yet, so the defaults are bound until something resolves the ids again.
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 5, kShown, {0, 0, 0}, kIdentity));
    EXPECT_EQ(LastBinding(10, 0)->front, world->GetDefaultMaterial(true));

    HLMaterialValues red;
    red.name = "red";
    red.colour = {1, 0, 0, 1};
    ASSERT_TRUE(world->NewMaterial(5, red));
    EXPECT_EQ(LastBinding(10, 0)->front, world->GetDefaultMaterial(true)) << "a new material alone re-binds nothing";
    EXPECT_EQ(Event(2), 1);
    EXPECT_FALSE(LastBinding(10, 0)->layerColours);

    // Nor does an update of the instance that changes nothing it binds with.
    ASSERT_TRUE(world->UpdatePrimitiveInstance(10, 5, kShown, {0, 0, 0}, kIdentity));
    EXPECT_EQ(LastBinding(10, 0)->front, world->GetDefaultMaterial(true));
    // A change of the layer colour re-applies the instance's materials.
    ASSERT_TRUE(world->UpdatePrimitiveInstance(10, 5, kShown, {0.5f, 0, 0}, kIdentity));
    EXPECT_EQ(LastBinding(10, 0)->front, world->FindMaterial(5));
    EXPECT_EQ(LastBinding(10, 0)->back, world->FindMaterial(5));
    // Partition 1 was re-applied together with partition 0, but its front names 6, which still
    // does not exist, so that side stays on the default.
    EXPECT_EQ(LastBinding(10, 1)->front, world->GetDefaultMaterial(true));

    // Switching the layer colours on re-applies every instance's materials, and they bind with it.
    ASSERT_TRUE(world->NewPrimitiveInstance(11, 1, 8, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->NewMaterial(8, red));
    EXPECT_EQ(LastBinding(11, 0)->front, world->GetDefaultMaterial(true));
    ASSERT_TRUE(world->UpdateRenderingOptions(false, false, true));
    EXPECT_EQ(LastBinding(11, 0)->front, world->FindMaterial(8));
    EXPECT_TRUE(LastBinding(11, 0)->layerColours);
    // Instance 11 shares mesh 1, whose partition 1 names 6. It goes now so that the update of
    // material 6 has instance 10 as its one user.
    ASSERT_TRUE(world->RemovePrimitiveInstance(11));

    // Material 6's update re-binds partition 1 alone, with the fresh instance.
    ASSERT_TRUE(world->NewMaterial(6, red));
    // An effect serves several instances and partitions, so its total number of bindings would not
    // show whether partition 0 was left alone. The count is narrowed to instance 10 and partition
    // 0, taken before the update and compared after it.
    auto partitionZeroBindings = [&] {
        int n = 0;
        for (const Binding& b : EffectOf(10, 0)->bindings)
            n += b.instance == world->FindInstance(10) && b.partition == 0;
        return n;
    };
    const int p0 = partitionZeroBindings();
    ASSERT_TRUE(world->UpdateMaterial(6, red));
    EXPECT_EQ(LastBinding(10, 1)->front, world->FindMaterial(6));
    EXPECT_EQ(LastBinding(10, 1)->back, world->FindMaterial(5));
    EXPECT_EQ(partitionZeroBindings(), p0) << "partition 0 does not use material 6";
    EXPECT_EQ(Event(8), 1);

    // An unknown id cannot be updated.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(world->UpdateMaterial(99, red));
    testing::internal::GetCapturedStdout();
}

// A material sent again under a known id is changed in place. The pointer has to stay the same
// because bindings hold it: a new object would leave bound partitions with the old one. The same
// holds for removal, after which FindMaterial still answers.
TEST_F(HLWorldTest, MaterialsChangeInPlaceAndStayAfterRemoval)
{
    HLMaterialValues plain;
    plain.name = "plain";
    ASSERT_TRUE(world->NewMaterial(3, plain));
    IHLMaterialInstance* first = world->FindMaterial(3);
    HLMaterialValues wood;
    wood.name = "wood";
    wood.kind = 2;
    wood.texturePath = "/textures/wood.png";
    wood.colorize = {0.2f, 0.3f, 0.4f, 1.0f};
    ASSERT_TRUE(world->NewMaterial(3, wood));
    auto* same = static_cast<FakeMaterialInstance*>(world->FindMaterial(3));
    EXPECT_EQ(same, first);
    EXPECT_EQ(same->name, "wood");
    EXPECT_EQ(same->texturePath, "/textures/wood.png");
    EXPECT_TRUE(same->tinted);
    EXPECT_EQ(same->tint, wood.colorize);

    ASSERT_TRUE(world->RemoveMaterial(3));
    EXPECT_EQ(world->FindMaterial(3), first);
    EXPECT_EQ(Event(5), 1);
    // Sending id 3 twice counts as two arrivals (kind 2) and no update (kind 8), though the second
    // one changed an existing material.
    EXPECT_EQ(Event(2), 2);
    EXPECT_EQ(Event(8), 0);
}

// A removed material stays under its id, but its texture goes as soon as no partition uses it:
// at the removal, or when its last user (a mesh's partition, an instance's own material) lets go.
TEST_F(HLWorldTest, ARemovedMaterialsTextureGoesOnceNoPartitionUsesIt)
{
    for (int id : {3, 4, 5, 6, 7}) {
        HLMaterialValues textured;
        textured.kind = 1;
        textured.texturePath = "/textures/t" + std::to_string(id) + ".png";
        ASSERT_TRUE(world->NewMaterial(id, textured));
    }
    const auto texture = [&](int id) { return static_cast<FakeMaterialInstance*>(world->FindMaterial(id))->texturePath; };
    // Mesh 1's partition names material 3 in front; instances 10, 11 and 12 fill their other sides
    // with materials 5, 6 and 7.
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad({{3, 0, 3}})));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 5, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->NewPrimitiveInstance(11, 1, 6, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->NewPrimitiveInstance(12, 1, 7, kShown, {0, 0, 0}, kIdentity));

    // No partition or instance names 4, so there is no later moment at which a user could let go;
    // the removal itself has to drop the texture.
    ASSERT_TRUE(world->RemoveMaterial(4));
    EXPECT_EQ(texture(4), "") << "unused: at once";
    for (int id : {3, 5, 6, 7})
        ASSERT_TRUE(world->RemoveMaterial(id));
    for (int id : {3, 5, 6, 7})
        EXPECT_EQ(texture(id), "/textures/t" + std::to_string(id) + ".png") << id << " is still used";
    EXPECT_EQ(Event(5), 5);

    ASSERT_TRUE(world->UpdatePrimitiveInstance(10, 5, kShown, {0, 0, 0}, Raised(1).data()));
    EXPECT_EQ(texture(5), "/textures/t5.png") << "its instance only moved";
    // Material 0 takes the place of 5 on the instance. The mesh still names 3 in front, so just
    // the back side changes, and with it goes the last use of 5.
    ASSERT_TRUE(world->UpdatePrimitiveInstance(10, 0, kShown, {0, 0, 0}, kIdentity));
    EXPECT_EQ(texture(5), "") << "its instance took another material";
    ASSERT_TRUE(world->NewPrimitiveInstance(11, 1, 0, kShown, {0, 0, 0}, kIdentity));
    EXPECT_EQ(texture(6), "") << "its instance was sent again with another material";
    ASSERT_TRUE(world->RemovePrimitiveInstance(12));
    EXPECT_EQ(texture(7), "") << "its instance went";
    EXPECT_EQ(texture(3), "/textures/t3.png") << "still in the instances' front";
    // Instances 10 and 11 are still there, both showing 3 through the mesh's front side. Replacing
    // the partition's id lets go for both at once.
    ASSERT_TRUE(world->UpdatePrimitiveMesh(1, Quad({{0, 0, 3}})));
    EXPECT_EQ(texture(3), "") << "the mesh's partition took another material";
    for (int id : {3, 4, 5, 6, 7})
        EXPECT_NE(world->FindMaterial(id), nullptr) << id << " stays usable";

    // Sent again under its id, a removed material is the host's own again: what lets go of it later
    // leaves its texture alone.
    HLMaterialValues again;
    again.kind = 1;
    again.texturePath = "/textures/t3b.png";
    ASSERT_TRUE(world->NewMaterial(3, again));
    ASSERT_TRUE(world->RemovePrimitiveInstance(10));
    EXPECT_EQ(texture(3), "/textures/t3b.png");
}

// The users of a removed material are counted where partitions take and drop materials; each
// case ends with the material's last user gone and checks that the count came back to nothing on
// the way, neither leaving the texture held nor letting it go while shown.
class RemovedMaterialUsers : public HLWorldTest
{
protected:
    void SetUp() override
    {
        HLWorldTest::SetUp();
        for (int id : {3, 4})
            ASSERT_TRUE(world->NewMaterial(id, Textured(id)));
    }
    static HLMaterialValues Textured(int id)
    {
        HLMaterialValues values;
        values.kind = 1;
        values.texturePath = "/textures/t" + std::to_string(id) + ".png";
        return values;
    }
    // Reads the texture path, since the material itself stays findable after its removal: an
    // emptied path is the one sign that the texture was let go. The id must have been sent before,
    // as the lookup is not checked.
    bool Held(int id) const { return !static_cast<FakeMaterialInstance*>(world->FindMaterial(id))->texturePath.empty(); }
};

// Partition 0 names 3 in front and partition 1 names it behind; the instances' own 3 fills the
// other two sides. That is four sides per instance but one user, so the count goes 2, 1, 0 over
// the two removals. Taking per side and dropping per instance would leave the texture held at the
// end.
TEST_F(RemovedMaterialUsers, EachInstanceCountsOnceHoweverManyOfItsPartitionsNameIt)
{
    // Both sides of both partitions name 3: one instance, one user.
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad({{3, 0, 3}, {0, 3, 3}})));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 3, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->NewPrimitiveInstance(11, 1, 3, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->RemoveMaterial(3));
    ASSERT_TRUE(world->RemovePrimitiveInstance(10));
    EXPECT_TRUE(Held(3)) << "instance 11 still shows it";
    ASSERT_TRUE(world->RemovePrimitiveInstance(11));
    EXPECT_FALSE(Held(3));
}

// Instance 10 moves from 3 to 4, so 3 loses its last user while 4 goes from one user to two.
// Instance 11 then lets go of 4, and instance 10 alone must keep it until the last update.
TEST_F(RemovedMaterialUsers, APartitionGivenAnotherRemovedMaterialLetsGoOfTheFirstOnly)
{
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 3, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->NewPrimitiveInstance(11, 1, 4, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->RemoveMaterial(3));
    ASSERT_TRUE(world->RemoveMaterial(4));
    ASSERT_TRUE(world->UpdatePrimitiveInstance(10, 4, kShown, {0, 0, 0}, kIdentity));
    EXPECT_FALSE(Held(3));
    ASSERT_TRUE(world->UpdatePrimitiveInstance(11, 0, kShown, {0, 0, 0}, kIdentity));
    EXPECT_TRUE(Held(4)) << "instance 10 took it";
    // A change of something else than the material (the layer colour) binds again and keeps it.
    ASSERT_TRUE(world->UpdatePrimitiveInstance(10, 4, kShown, {0.5f, 0, 0}, kIdentity));
    EXPECT_TRUE(Held(4));
    // The layer colour stays at 0.5 so that the material is the one thing that changes. Had the
    // re-binding before it counted instance 10 a second time, 4 would still be held after this.
    ASSERT_TRUE(world->UpdatePrimitiveInstance(10, 0, kShown, {0.5f, 0, 0}, kIdentity));
    EXPECT_FALSE(Held(4));
}

// Each round rebuilds the partitions twice, from one to two and back, with 3 named throughout. A
// rebuild that took without dropping would reach 7 users after three rounds, and the final removal
// would leave 6. A rebuild that fell to 0 in between would have emptied the path, which the check
// before the removal catches.
TEST_F(RemovedMaterialUsers, AMeshSentAgainWithTheSameMaterialsKeepsOneUserPerInstance)
{
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad({{3, 0, 3}})));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->RemoveMaterial(3));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(world->UpdatePrimitiveMesh(1, Quad({{3, 0, 3}, {3, 3, 3}})));
        ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad({{3, 0, 3}})));
    }
    EXPECT_TRUE(Held(3));
    ASSERT_TRUE(world->RemovePrimitiveInstance(10));
    EXPECT_FALSE(Held(3)) << "the mesh sent again counted its instance more than once";
}

// Instances 10 and 11 go with their mesh and nobody removes them by message, so the mesh's removal
// has to let go of 3 for both. Instance 12, on the other mesh, keeps 4.
TEST_F(RemovedMaterialUsers, AMeshsRemovalLetsGoForAllItsInstances)
{
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad({{3, 0, 3}})));
    ASSERT_TRUE(world->NewPrimitiveMesh(2, Quad()));
    for (int id : {10, 11})
        ASSERT_TRUE(world->NewPrimitiveInstance(id, 1, 0, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->NewPrimitiveInstance(12, 2, 4, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->RemoveMaterial(3));
    ASSERT_TRUE(world->RemoveMaterial(4));
    ASSERT_TRUE(world->RemovePrimitive(1));
    EXPECT_FALSE(Held(3));
    EXPECT_TRUE(Held(4));
}

// The old instance and its replacement both name 3. If the old one's drop brought the count to 0
// before the new one was counted, the texture would be emptied although the instance still shows
// it, and nothing here would bring it back.
TEST_F(RemovedMaterialUsers, AnInstanceReplacedWithTheSameMaterialKeepsItAndCountsOnce)
{
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 3, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->RemoveMaterial(3));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 3, kShown, {0, 0, 0}, Raised(1).data()));
    EXPECT_TRUE(Held(3)) << "the instance that replaced it shows it";
    ASSERT_TRUE(world->RemovePrimitiveInstance(10));
    EXPECT_FALSE(Held(3));
}

// Instance 10 took the material before the first removal and does nothing while it is sent and
// removed again. Its use must therefore survive the return of the material, or the second removal
// would find no user and drop a texture that is on show.
TEST_F(RemovedMaterialUsers, ARemovedMaterialSentAgainAndRemovedAgainWaitsForItsUsers)
{
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 3, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->RemoveMaterial(3));
    ASSERT_TRUE(world->NewMaterial(3, Textured(3)));
    ASSERT_TRUE(world->RemoveMaterial(3));
    EXPECT_TRUE(Held(3));
    ASSERT_TRUE(world->RemovePrimitiveInstance(10));
    EXPECT_FALSE(Held(3));
}

// A resync discards every instance: nothing it counted may hold a material of the next sync.
TEST_F(RemovedMaterialUsers, AResyncLeavesNoUserBehind)
{
    // Before the resync instance 10 uses both materials: 3 through the mesh's front and 4 for the
    // empty back. Afterwards the mesh names nothing and the instance takes 4, so a use of 3 left
    // over from the first sync would show as a texture still held after its removal.
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad({{3, 0, 3}})));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 4, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->RemoveMaterial(4));
    world->Reset();
    for (int id : {3, 4})
        ASSERT_TRUE(world->NewMaterial(id, Textured(id)));
    world->EndSync();
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 4, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->RemoveMaterial(3));
    EXPECT_FALSE(Held(3)) << "nothing of this sync shows it";
    ASSERT_TRUE(world->RemoveMaterial(4));
    EXPECT_TRUE(Held(4));
    ASSERT_TRUE(world->RemovePrimitiveInstance(10));
    EXPECT_FALSE(Held(4));
}

// A material's change reaches the instances that name it, and only those, in the storage's order;
// every partition then shows what a walk of every instance would have bound. Material 3 is the
// scene's own, 5 the one updated.
struct MaterialWalkCase
{
    // Becomes part of the test's name through the generator at INSTANTIATE_TEST_SUITE_P, so it has
    // to be unique and made of letters, digits and underscores.
    const char* name;
    // Builds the scene; the ids of the instances that name 5 at the update.
    std::vector<int> (*build)(HLWorld& world);
};

std::vector<int> UsedByNone(HLWorld& world)
{
    world.NewPrimitiveMesh(1, Quad());
    for (int id : {10, 11, 12})
        world.NewPrimitiveInstance(id, 1, 3, kShown, {0, 0, 0}, kIdentity);
    return {};
}

// Forty instances, 10 to 49, of which 14 alone names 5: the update has to visit one of them and
// not forty.
std::vector<int> UsedByOneOfMany(HLWorld& world)
{
    world.NewPrimitiveMesh(1, Quad());
    for (int id = 10; id < 50; ++id)
        world.NewPrimitiveInstance(id, 1, id == 14 ? 5 : 3, kShown, {0, 0, 0}, kIdentity);
    return {14};
}

// The three partitions of mesh 2 name 5 in front, behind and on both sides, yet instance 11 is
// expected once: users are instances, not sides. Its neighbours in the storage are on mesh 1 and
// must not be visited.
std::vector<int> UsedBySeveralPartitionsOfOne(HLWorld& world)
{
    world.NewPrimitiveMesh(1, Quad());
    world.NewPrimitiveMesh(2, Quad({{5, 0, 3}, {0, 5, 3}, {5, 5, 3}}));
    world.NewPrimitiveInstance(10, 1, 3, kShown, {0, 0, 0}, kIdentity);
    world.NewPrimitiveInstance(11, 2, 3, kShown, {0, 0, 0}, kIdentity);
    world.NewPrimitiveInstance(12, 1, 3, kShown, {0, 0, 0}, kIdentity);
    return {11};
}

// Instances 10 to 13 of mesh 1, which names 5, among `others` instances of another mesh; 10 is
// then replaced by 14. A removal frees a place in the storage that the next instance takes: 14
// comes before the later ones in the storage's order, though sent after them.
std::vector<int> SharedMeshAmong(HLWorld& world, int others)
{
    // With the storage places in brackets: 10 to 13 take [0] to [3] and the others follow.
    // Removing 10 frees [0], which 14 then takes, so the storage reads 14, 11, 12, 13. A walk in
    // the order the instances were sent would give 11, 12, 13, 14 and fail.
    world.NewPrimitiveMesh(1, Quad({{5, 0, 3}}));
    world.NewPrimitiveMesh(2, Quad());
    for (int id : {10, 11, 12, 13})
        world.NewPrimitiveInstance(id, 1, 3, kShown, {0, 0, 0}, kIdentity);
    for (int k = 0; k < others; ++k)
        world.NewPrimitiveInstance(100 + k, 2, 3, kShown, {0, 0, 0}, kIdentity);
    world.RemovePrimitiveInstance(10);
    world.NewPrimitiveInstance(14, 1, 3, kShown, {0, 0, 0}, kIdentity);
    return {14, 11, 12, 13};
}

std::vector<int> UsedByTheInstancesOfASharedMesh(HLWorld& world)
{
    // 4 users among 84 instances. The next case has the same 4 among 5, so the expected order and
    // number of visits must not depend on how large a share of the scene names the material.
    return SharedMeshAmong(world, 80);
}

// Most of the scene shows it.
std::vector<int> UsedByMostOfTheScene(HLWorld& world)
{
    return SharedMeshAmong(world, 1);
}

// Instance 10 gives 5 up and instance 12 takes it right before the update, so a list of users
// brought up to date any later would still bind 10 and miss 12.
std::vector<int> ChangedOnAnInstanceJustBefore(HLWorld& world)
{
    world.NewPrimitiveMesh(1, Quad());
    for (int id : {10, 11, 12})
        world.NewPrimitiveInstance(id, 1, id == 10 ? 5 : 3, kShown, {0, 0, 0}, kIdentity);
    world.UpdatePrimitiveInstance(10, 3, kShown, {0, 0, 0}, kIdentity);
    world.UpdatePrimitiveInstance(12, 5, kShown, {0, 0, 0}, kIdentity);
    return {12};
}

// Serves a TEST_P and a TEST_F alike. The TEST_F has no parameter and GetParam() would abort
// there, so code shared through this fixture must not call it; the parameter is read in the
// TEST_P's body.
class MaterialWalk : public HLWorldTest, public testing::WithParamInterface<MaterialWalkCase>
{
protected:
    // Updates material 5 and checks that exactly `users` were bound, in that order, and that every
    // partition shows what a walk of every instance would have bound.
    void UpdateAndCheck(const std::vector<int>& users, const HLColor4& colour)
    {
        // Every material here is solid on both sides: one effect takes every binding, in order.
        ASSERT_EQ(host->effects.size(), 1u);
        FakeHLMaterial* effect = host->effects[0];
        const size_t before = effect->bindings.size();
        HLMaterialValues values;
        values.colour = colour;
        ASSERT_TRUE(world->UpdateMaterial(5, values));

        // Counts the instances the walk looked at, which the bindings cannot show: a walk over the
        // whole scene that skipped non-users would record the same bindings.
        EXPECT_EQ(world->GetMaterialWalkVisits(), static_cast<int>(users.size()));
        std::vector<int> bound;
        for (size_t b = before; b < effect->bindings.size(); ++b) {
            const int id = static_cast<HLPrimitiveInstance*>(effect->bindings[b].instance)->GetInstanceId();
            // Bindings of several partitions of one instance come in a row and fold into one id,
            // so three bindings of instance 11 give {11}. An instance returned to after another
            // one appears twice and fails the comparison.
            if (bound.empty() || bound.back() != id)
                bound.push_back(id);
        }
        EXPECT_EQ(bound, users);
        for (int i = 0; i < world->GetPrimitiveInstanceCount(); ++i) {
            auto* instance = static_cast<HLPrimitiveInstance*>(world->GetPrimitiveInstanceByIndex(i));
            // Places freed by removals stay in the range and read null.
            if (!instance)
                continue;
            for (int p = 0; p < instance->GetPartitionCount(); ++p) {
                int front = 0, back = 0;
                bool casts = false, receives = false;
                // The comparison needs the resolved ids, with the instance's material filled in
                // for a side the partition leaves at 0; both are looked up in the world and
                // matched against what was bound last, whether or not this update bound it.
                ASSERT_TRUE(instance->GetPartitionMaterials(p, front, back, casts, receives));
                const Binding* last = effect->Last(instance, p);
                ASSERT_NE(last, nullptr);
                EXPECT_EQ(last->front, world->FindMaterial(front)) << instance->GetInstanceId() << " partition " << p;
                EXPECT_EQ(last->back, world->FindMaterial(back)) << instance->GetInstanceId() << " partition " << p;
            }
        }
        EXPECT_EQ(static_cast<FakeMaterialInstance*>(world->FindMaterial(5))->colour, colour);
    }
    void SetUp() override
    {
        HLWorldTest::SetUp();
        HLMaterialValues plain;
        ASSERT_TRUE(world->NewMaterial(3, plain));
        ASSERT_TRUE(world->NewMaterial(5, plain));
    }
};

TEST_P(MaterialWalk, AnUpdateVisitsOnlyTheInstancesThatNameTheMaterialInStorageOrder)
{
    const std::vector<int> users = GetParam().build(*world);
    UpdateAndCheck(users, {1, 0, 0, 1});
}

// Instances come, change material and go in a long random sequence; after each step the update
// reaches the instances that name the material as a walk of the storage finds them. Few name it,
// as a material in a large scene.
TEST_F(MaterialWalk, TheUsersStayRightThroughALongRandomSequence)
{
    // Mesh 1 names nothing, so its instances use 5 only as their own material. Mesh 2 names 5
    // itself and makes a user of whichever instance sits on it.
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveMesh(2, Quad({{5, 0, 3}, {3, 3, 3}})));
    // The fixed seed makes a failing step come back in the next run.
    std::mt19937 random(72);
    for (int step = 0; step < 1500; ++step) {
        const int id = 10 + static_cast<int>(random() % 200);
        const int material = random() % 80 ? 3 : 5;
        // A quarter of the steps remove, a quarter update and half send an instance, over 200 ids.
        // Ids without an instance come up often and are fine: removing or updating one returns
        // true with a warning, so the ASSERTs hold.
        switch (random() % 4) {
        case 0:
            ASSERT_TRUE(world->RemovePrimitiveInstance(id));
            break;
        case 1:
            ASSERT_TRUE(world->UpdatePrimitiveInstance(id, material, kShown, {0, 0, 0}, kIdentity));
            break;
        default:
            ASSERT_TRUE(world->NewPrimitiveInstance(id, random() % 80 ? 1 : 2, material, kShown, {0, 0, 0}, kIdentity));
        }
        // The expected users are found without the world's own bookkeeping, by going through the
        // storage: an instance counts if its own material is 5 or if it is on mesh 2. This also
        // gives the order in which the update must bind them.
        std::vector<int> users;
        for (int i = 0; i < world->GetPrimitiveInstanceCount(); ++i) {
            auto* instance = static_cast<HLPrimitiveInstance*>(world->GetPrimitiveInstanceByIndex(i));
            if (instance && (instance->GetMaterialId() == 5 || instance->GetHostMesh() == world->FindMesh(2)))
                users.push_back(instance->GetInstanceId());
        }
        // The red value changes from step to step (step 13 sends 0.3), so the colour check inside
        // cannot pass on what the step before left. A failed ASSERT in the helper returns from the
        // helper alone, hence the HasFailure test that ends the loop.
        UpdateAndCheck(users, {static_cast<float>(step % 10) / 10, 0, 0, 1});
        if (HasFailure())
            FAIL() << "at step " << step;
    }
}

// A scene builder runs only if it is listed here.
INSTANTIATE_TEST_SUITE_P(Cases, MaterialWalk,
                         testing::Values(MaterialWalkCase{"UsedByNone", UsedByNone},
                                         MaterialWalkCase{"UsedByOneOfMany", UsedByOneOfMany},
                                         MaterialWalkCase{"UsedBySeveralPartitionsOfOne", UsedBySeveralPartitionsOfOne},
                                         MaterialWalkCase{"UsedByTheInstancesOfASharedMesh",
                                                          UsedByTheInstancesOfASharedMesh},
                                         MaterialWalkCase{"UsedByMostOfTheScene", UsedByMostOfTheScene},
                                         MaterialWalkCase{"ChangedOnAnInstanceJustBefore", ChangedOnAnInstanceJustBefore}),
                         [](const testing::TestParamInfo<MaterialWalkCase>& info) { return info.param.name; });

// A mesh sent again reaches its own instances only: one replaced onto another mesh, or removed,
// is no longer its user.
TEST_F(HLWorldTest, AMeshSentAgainReachesOnlyTheInstancesItShows)
{
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveMesh(2, Quad()));
    for (int id : {10, 11, 12})
        ASSERT_TRUE(world->NewPrimitiveInstance(id, 1, 0, kShown, {0, 0, 0}, kIdentity));
    // This message and the next leave mesh 1 with instance 12 alone and mesh 2 with instance 10.
    // Had mesh 1 kept either of the two it lost, its three new partitions would show in the
    // triangle count or on instance 10.
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 2, 0, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->RemovePrimitiveInstance(11));
    ASSERT_TRUE(world->UpdatePrimitiveMesh(1, Quad({{0, 0, 3}, {0, 0, 3}, {0, 0, 3}})));
    EXPECT_EQ(Stat(kTriangles), 1 + 3) << "instance 10 on mesh 2, instance 12 on mesh 1";
    EXPECT_EQ(world->FindInstance(10)->GetPartitionCount(), 1);
    EXPECT_EQ(world->FindInstance(12)->GetPartitionCount(), 3);
    ASSERT_TRUE(world->UpdatePrimitiveMesh(2, Quad({{0, 0, 3}, {0, 0, 3}})));
    EXPECT_EQ(Stat(kTriangles), 2 + 3);
    EXPECT_EQ(world->FindInstance(10)->GetPartitionCount(), 2);
    EXPECT_TRUE(world->VerifySceneStats());
}

// The instance ids a mesh reaches, in the order it visits them.
std::vector<int> Reached(HLPrimitiveMesh* mesh)
{
    // The visitor is bound to a local object and its member function, so the visit has to be over
    // before this returns; the ids are read right after it. The cast holds because the world's
    // instances are HLPrimitiveInstances.
    struct Ids
    {
        std::vector<int> ids;
        bool Add(Corvane::Entities::IPrimitiveInstance* instance)
        {
            ids.push_back(static_cast<HLPrimitiveInstance*>(instance)->GetInstanceId());
            return true;
        }
    } found;
    Corvane::Entities::IMeshPrimitive::VisitorInstance visitor(&found, &Ids::Add);
    mesh->VisitPrimitiveInstanceReferences(visitor);
    return found.ids;
}

// Two meshes whose instances were sent interleaved (even ids on mesh 1, odd on mesh 2), then
// removed in some order: after every removal each mesh reaches exactly its remaining instances,
// in the order they were sent, and a mesh sent again reaches those alone.
TEST_F(HLWorldTest, RemovalsInAnyOrderLeaveEachMeshItsRemainingInstancesInOrder)
{
    constexpr int kCount = 12;
    std::vector<int> shuffled(kCount);
    for (int i = 0; i < kCount; ++i)
        shuffled[static_cast<size_t>(i)] = i;
    // The standard fixes what mt19937 produces but not how std::shuffle uses it, so this order may
    // differ between standard libraries. The checks do not depend on it: what is expected follows
    // from `present`.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    struct Order
    {
        const char* name;
        std::vector<int> removed; // instance indices, removal after removal
    };
    // Each order names all 12 indices once. A missing one would leave an instance behind for the
    // checks at the end, and a repeated one would remove an id that is already gone.
    const std::vector<Order> orders = {
        {"as sent", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"in reverse", {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"from the middle out", {6, 5, 7, 4, 8, 3, 9, 2, 10, 1, 11, 0}},
        {"every third first", {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11}},
        {"shuffled", shuffled},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        // An empty sync clears the meshes and instances of the order before, so that ids 1, 2 and
        // 100 to 111 start afresh.
        world->Reset();
        world->EndSync();
        ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
        ASSERT_TRUE(world->NewPrimitiveMesh(2, Quad()));
        std::vector<bool> present(kCount, true);
        for (int i = 0; i < kCount; ++i)
            ASSERT_TRUE(world->NewPrimitiveInstance(100 + i, 1 + i % 2, 0, kShown, {0, 0, 0}, kIdentity));
        // Even indices are on mesh 1 and odd ones on mesh 2, so the walk starts at mesh - 1 and
        // goes by twos. After index 0 is removed, mesh 1 expects 102, 104, 106, 108, 110 and mesh
        // 2 still has its six.
        const auto expected = [&](int mesh) {
            std::vector<int> ids;
            for (int i = mesh - 1; i < kCount; i += 2)
                if (present[static_cast<size_t>(i)])
                    ids.push_back(100 + i);
            return ids;
        };
        for (size_t step = 0; step < order.removed.size(); ++step) {
            const int i = order.removed[step];
            ASSERT_TRUE(world->RemovePrimitiveInstance(100 + i));
            present[static_cast<size_t>(i)] = false;
            for (int mesh : {1, 2}) {
                ASSERT_EQ(Reached(world->FindMesh(mesh)), expected(mesh)) << "mesh " << mesh << " after removal " << step;
                EXPECT_EQ(world->FindMesh(mesh)->GetReferenceCount(), static_cast<int>(expected(mesh).size()));
            }
            // Half way, each mesh sent again takes its remaining instances to its new partitions.
            if (step == order.removed.size() / 2) {
                // Reached at step 6, after the seventh removal. In the order "as sent" that leaves
                // 108 and 110 on mesh 1, which move to two partitions, while 107, 109 and 111 on
                // mesh 2 stay at one.
                ASSERT_TRUE(world->UpdatePrimitiveMesh(1, Quad({{0, 0, 3}, {0, 0, 3}})));
                for (int id : expected(1))
                    EXPECT_EQ(world->FindInstance(id)->GetPartitionCount(), 2) << id;
                for (int id : expected(2))
                    EXPECT_EQ(world->FindInstance(id)->GetPartitionCount(), 1) << id;
                EXPECT_EQ(Reached(world->FindMesh(1)), expected(1));
                EXPECT_TRUE(world->VerifySceneStats());
            }
        }
        EXPECT_FALSE(world->FindMesh(1)->HasReferences());
        EXPECT_FALSE(world->FindMesh(2)->HasReferences());
        EXPECT_EQ(LiveInstances(), 0);
    }
}

// After removals, a resync brings the same ids again: each mesh reaches the new sync's instances
// only, once each.
TEST_F(HLWorldTest, AResyncAfterRemovalsLeavesEachMeshItsNewInstances)
{
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    for (int id = 10; id < 16; ++id)
        ASSERT_TRUE(world->NewPrimitiveInstance(id, 1, 0, kShown, {0, 0, 0}, kIdentity));
    for (int id : {12, 10, 15})
        ASSERT_TRUE(world->RemovePrimitiveInstance(id));
    ASSERT_EQ(Reached(world->FindMesh(1)), (std::vector<int>{11, 13, 14}));

    world->Reset();
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveMesh(2, Quad()));
    // The ids come back in another order than before, and 11 comes back on the other mesh. Each
    // mesh is then expected to list the order of this sync, so neither a leftover entry nor an
    // ordering by id would pass.
    for (int id : {14, 10, 12})
        ASSERT_TRUE(world->NewPrimitiveInstance(id, 1, 0, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->NewPrimitiveInstance(11, 2, 0, kShown, {0, 0, 0}, kIdentity));
    world->EndSync();
    EXPECT_EQ(Reached(world->FindMesh(1)), (std::vector<int>{14, 10, 12}));
    EXPECT_EQ(Reached(world->FindMesh(2)), (std::vector<int>{11}));
    ASSERT_TRUE(world->RemovePrimitiveInstance(10));
    ASSERT_TRUE(world->UpdatePrimitiveMesh(1, Quad({{0, 0, 3}, {0, 0, 3}, {0, 0, 3}})));
    EXPECT_EQ(Reached(world->FindMesh(1)), (std::vector<int>{14, 12}));
    // Instances 14 and 12 show three triangles each and instance 11 on mesh 2 shows one: 7.
    EXPECT_EQ(Stat(kTriangles), 2 * 3 + 1);
    EXPECT_TRUE(world->VerifySceneStats());
}

TEST_F(HLWorldTest, OneEffectPerRootShaderNamedByItsTemplates)
{
    HLMaterialValues textured;
    textured.kind = 1;
    ASSERT_TRUE(world->NewMaterial(7, textured));
    // With instance 10 the sides left at 0 are solid, which gives Solid|Solid, Textured|Solid and
    // Solid|Textured. Instance 11 fills them with the textured material 7, so its three partitions
    // share a fourth effect. Six partitions need four effects.
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad({{0, 0, 3}, {7, 0, 3}, {0, 7, 3}})));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->NewPrimitiveInstance(11, 1, 7, kShown, {0, 0, 0}, kIdentity));
    std::vector<std::string> names;
    for (FakeHLMaterial* effect : host->effects)
        names.push_back(effect->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Solid|Solid", "Solid|Textured", "Textured|Solid", "Textured|Textured"}));
    EXPECT_EQ(world->GetMaterialEffectCount(), 4);
    EXPECT_EQ(EffectOf(11, 0)->name, "Textured|Textured");
}

// What of a mesh cannot render is left out as it arrives, new or updated, with one Warning each
// time; the rest counts, and the ground stays where the rendered geometry puts it.
TEST_F(HLWorldTest, AMeshsTrianglesThatCannotRenderAreLeftOutWithOneWarning)
{
    // The second switch turns the ground shadow on; the ground checks below read the height the
    // lighting was given with it.
    ASSERT_TRUE(world->UpdateRenderingOptions(false, true, false));
    HLMeshArrays bad = Quad({{0, 0, 3}, {0, 0, 3}});
    // Element 5 is the z of point 1 (5 = 1 * 3 + 2). Kept in the bounds, it would take the ground
    // down to -1e20; the check for a height of 0 shows that it does not count.
    bad.positions[5] = -1e20f; // point 1, in the first triangle only: far below the ground
    ASSERT_TRUE(world->NewPrimitiveMesh(1, std::move(bad)));
    const std::string warning = "Mesh 1: 1 of its 2 triangles have a position, normal or texture coordinate that is "
                                "not a number or lies beyond +-1e17; they are left out\n";
    EXPECT_EQ(LinesAt(Corvane::IConsole::Warning), std::vector<std::string>{warning});
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, kIdentity));
    EXPECT_EQ(Stat(kTriangles), 1);
    EXPECT_FLOAT_EQ(host->lighting.groundHeight, 0.0f);

    HLMeshArrays nan = Quad({{0, 0, 3}, {0, 0, 3}});
    // Element 9 is the x of point 3's normal, so this time the second triangle goes. The triangle
    // count is 1 as before, but the second warning shows that the update was checked on its own.
    nan.normals[9] = std::nanf(""); // point 3, in the second triangle only
    ASSERT_TRUE(world->UpdatePrimitiveMesh(1, std::move(nan)));
    EXPECT_EQ(LinesAt(Corvane::IConsole::Warning), (std::vector<std::string>{warning, warning}));
    EXPECT_EQ(Stat(kTriangles), 1);
    ASSERT_TRUE(world->UpdatePrimitiveMesh(1, Quad({{0, 0, 3}, {0, 0, 3}})));
    EXPECT_EQ(LinesAt(Corvane::IConsole::Warning).size(), 2u) << "a sound mesh says nothing";
    EXPECT_EQ(Stat(kTriangles), 2);
}

TEST_F(HLWorldTest, HidingMovesTheCountsAndTheGroundHeight)
{
    ASSERT_TRUE(world->UpdateRenderingOptions(false, true, false));
    // Two partitions of one triangle each, so an instance adds 2 to both the triangles and the
    // Beamkit primitives. The quad lies at z 0, which makes an instance's lowest point the z it is
    // raised by.
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad({{0, 0, 3}, {0, 0, 3}})));
    const auto low = Raised(-2.0f);
    const auto high = Raised(3.0f);
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, low.data()));
    ASSERT_TRUE(world->NewPrimitiveInstance(11, 1, 0, kShown, {0, 0, 0}, high.data()));
    EXPECT_EQ(Stat(kPrimInstances), 2);
    EXPECT_EQ(Stat(kTriangles), 4);
    EXPECT_EQ(Stat(kBKPrimitives), 4);
    EXPECT_TRUE(host->lighting.groundShadow);
    EXPECT_FLOAT_EQ(host->lighting.groundHeight, -2.0f);

    // Hiding moves the instance's share from the visible counters to the hidden ones, 1 instance
    // with 2 triangles and 2 primitives, and takes it out of the ground's minimum, which goes from
    // -2 to 3.
    ASSERT_TRUE(world->UpdatePrimitiveInstance(10, 0, kShown & ~HLWorld::kVisible, {0, 0, 0}, low.data()));
    EXPECT_EQ(Stat(kPrimInstances), 1);
    EXPECT_EQ(Stat(kTriangles), 2);
    EXPECT_EQ(Stat(kBKPrimitives), 2);
    EXPECT_EQ(Stat(kHiddenPrimInstances), 1);
    EXPECT_EQ(Stat(kHiddenTriangles), 2);
    EXPECT_EQ(Stat(kHiddenBKPrimitives), 2);
    EXPECT_FLOAT_EQ(host->lighting.groundHeight, 3.0f) << "the ground follows the lowest visible instance";

    // Moving the visible one moves the ground.
    const auto higher = Raised(5.0f);
    ASSERT_TRUE(world->UpdatePrimitiveInstance(11, 0, kShown, {0, 0, 0}, higher.data()));
    EXPECT_FLOAT_EQ(host->lighting.groundHeight, 5.0f);

    ASSERT_TRUE(world->UpdatePrimitiveInstance(11, 0, 0, {0, 0, 0}, higher.data()));
    EXPECT_FLOAT_EQ(host->lighting.groundHeight, 0.0f) << "no visible instance: the plane sits at 0";
    EXPECT_TRUE(world->VerifySceneStats());

    // Shadows on the ground switched off: the plane goes.
    ASSERT_TRUE(world->UpdatePrimitiveInstance(10, 0, kShown, {0, 0, 0}, low.data()));
    ASSERT_TRUE(world->UpdateRenderingOptions(false, false, false));
    EXPECT_FALSE(host->lighting.groundShadow);
}

TEST_F(HLWorldTest, AnInstanceOfAMeshWithoutPositionsStaysOutOfTheGroundTracker)
{
    ASSERT_TRUE(world->UpdateRenderingOptions(false, true, false));
    // Without positions the lowest z is the 1e15 of PHMeshServer::kEmptyLowestZ, a mark for
    // "nothing there". Taken as a height it would lift the ground to 1e15, so the instance has to
    // stay out, and the quad that follows must set the ground by itself.
    HLMeshArrays empty;
    empty.partitions.push_back({0, 0, 0, {}});
    ASSERT_TRUE(world->NewPrimitiveMesh(2, std::move(empty)));
    ASSERT_TRUE(world->NewPrimitiveInstance(20, 2, 0, kShown, {0, 0, 0}, kIdentity));
    EXPECT_FLOAT_EQ(world->GetGroundHeight(), 0.0f);
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    const auto up = Raised(4.0f);
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, up.data()));
    EXPECT_FLOAT_EQ(host->lighting.groundHeight, 4.0f);
}

TEST_F(HLWorldTest, AVerticalFieldOfViewHoldsAcrossRenderSizes)
{
    const float sixty = static_cast<float>(M_PI / 3.0);
    ASSERT_TRUE(world->SetFieldOfViewVertical(sixty));
    ASSERT_EQ(host->camera.fieldsOfView.size(), 1u);
    // The camera takes a horizontal angle: 2 * atan(tan(30 degrees) * 4 / 3) is 75.18 degrees in a
    // 4:3 frame such as 640 by 480. In the square frame below the factor is 1 and the angle stays
    // at 60 degrees.
    EXPECT_NEAR(host->camera.fieldsOfView.back() * 180.0 / M_PI, 75.18, 0.05);
    ASSERT_TRUE(world->SetRenderSize(480, 480));
    ASSERT_EQ(host->camera.fieldsOfView.size(), 2u);
    EXPECT_NEAR(host->camera.fieldsOfView.back(), sixty, 1e-6);
    EXPECT_EQ(host->dirtySubRenders, std::vector<int>{0});

    // A horizontal angle is passed as it is and not applied again on resizing.
    ASSERT_TRUE(world->SetFieldOfView(sixty));
    ASSERT_TRUE(world->SetRenderSize(640, 480));
    EXPECT_EQ(host->camera.fieldsOfView.size(), 3u);
    EXPECT_EQ(Event(9), 3);

    // Before the frame exists the angle is passed as it is, and converted once it does.
    host->width = host->height = 0;
    ASSERT_TRUE(world->SetFieldOfViewVertical(sixty));
    EXPECT_NEAR(host->camera.fieldsOfView.back(), sixty, 1e-6);
    ASSERT_TRUE(world->SetRenderSize(640, 480));
    EXPECT_NEAR(host->camera.fieldsOfView.back() * 180.0 / M_PI, 75.18, 0.05);
}

TEST_F(HLWorldTest, FogFollowsItsColourAndRefusesAnEmptyBand)
{
    const struct
    {
        // Both coefficients fall linearly with the brightness of the colour: 0.05 * (1 - c) and
        // 0.1 * (1 - c). White gives 0 and 0, black the full values, and a grey of 0.5 gives 0.025
        // and 0.05.
        HLColor3 colour;
        float sigmaA, sigmaS;
    } cases[] = {{{1, 1, 1}, 0.0f, 0.0f}, {{0, 0, 0}, 0.05f, 0.1f}, {{0.5f, 0.5f, 0.5f}, 0.025f, 0.05f}};
    for (const auto& c : cases) {
        ASSERT_TRUE(world->SetFog(true, 10.0f, 30.0f, c.colour));
        const Corvane::Vector3f a = host->fog->vectors["m_vSigmaA"];
        const Corvane::Vector3f s = host->fog->vectors["m_vSigmaS"];
        for (float v : {a.x, a.y, a.z})
            EXPECT_NEAR(v, c.sigmaA, 1e-7) << c.colour[0];
        for (float v : {s.x, s.y, s.z})
            EXPECT_NEAR(v, c.sigmaS, 1e-7) << c.colour[0];
        // The band from 10 to 30 gives 30 / (30 - 10) = 1.5, so the scale is 0.0375. The same
        // quotient shows why an empty band is refused: from 10 to 10 it would divide by 0, and
        // from 10 to 5 it would be negative.
        EXPECT_NEAR(host->fog->floats["m_fScale"], 0.025f * 30.0f / 20.0f, 1e-7);
        EXPECT_EQ(host->fog->floats["m_fMaxDistance"], 1000.0f);
        EXPECT_TRUE(host->lighting.fog);
    }
    for (float second : {10.0f, 5.0f}) {
        // Cleared so that an empty map afterwards proves that no parameter was written. SetFog
        // still returns true here: a useless band switches the fog off with a warning and is not a
        // failure.
        host->fog->floats.clear();
        ASSERT_TRUE(world->SetFog(true, 10.0f, second, {0, 0, 0}));
        EXPECT_FALSE(host->lighting.fog) << second;
        EXPECT_TRUE(host->fog->floats.empty()) << second;
    }
    EXPECT_TRUE(AnyWarning("Fog switched off"));
    ASSERT_TRUE(world->SetFog(true, 0.0f, 1.0f, {0, 0, 0}));
    ASSERT_TRUE(world->SetFog(false, 0.0f, 0.0f, {0, 0, 0}));
    EXPECT_FALSE(host->lighting.fog);

    // A refused parameter: false, its reason logged, the fog switch untouched.
    host->fog->refuse = "m_fScale";
    const int switches = host->lighting.fogSwitches;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(world->SetFog(true, 0.0f, 1.0f, {0, 0, 0}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(host->lighting.fogSwitches, switches);
    bool reason = false;
    for (const std::string& line : Lines())
        reason = reason || line.find("no input m_fScale") != std::string::npos;
    EXPECT_TRUE(reason);
}

// Instance messages about unknown ids warn and return true, while changing or removing an unknown
// mesh returns false. The random sequences in these tests rely on the first half when they remove
// or update ids that are not there.
TEST_F(HLWorldTest, UnknownIdsAreWarningsOrRefusals)
{
    EXPECT_TRUE(world->NewPrimitiveInstance(1, 42, 0, kShown, {0, 0, 0}, kIdentity));
    EXPECT_TRUE(AnyWarning("PhostWorld::NewPrimitiveInstance() Unknown Primitive ID: 42"));
    EXPECT_TRUE(world->UpdatePrimitiveInstance(43, 0, kShown, {0, 0, 0}, kIdentity));
    EXPECT_TRUE(AnyWarning("PhostWorld::UpdatePrimitiveInstance() Unknown Instance ID: 43"));
    EXPECT_TRUE(world->RemovePrimitiveInstance(44));
    EXPECT_TRUE(AnyWarning("PhostWorld::RemovePrimitiveInstance() Unknown Instance ID: 44"));
    EXPECT_FALSE(world->UpdatePrimitiveMesh(45, Quad()));
    EXPECT_FALSE(world->RemovePrimitive(46));
    EXPECT_EQ(LiveInstances(), 0);
    EXPECT_EQ(Stat(kPrimInstances), 0);
}

TEST_F(HLWorldTest, AMeshThatCannotBeBuiltLeavesNothingBehind)
{
    HLMeshArrays bad = Quad();
    // The quad has points 0 to 3, so 9 lies past them; the -1 further down lies before them. The
    // first is refused in a new mesh, which must leave no half-built entity. The second is refused
    // in an update, which takes out the mesh and its instance as well, since the instance would
    // have nothing left to show.
    bad.partitions[0].indices = {0, 1, 9};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(world->NewPrimitiveMesh(1, std::move(bad)));
    EXPECT_EQ(world->FindMesh(1), nullptr);
    EXPECT_EQ(LiveMeshes(), 0);
    EXPECT_EQ(Stat(kPrimitives), 0);

    // A failed update takes the mesh and its instances out, counts and all.
    ASSERT_TRUE(world->NewPrimitiveMesh(2, Quad()));
    ASSERT_TRUE(world->NewPrimitiveInstance(20, 2, 0, kShown, {0, 0, 0}, kIdentity));
    HLMeshArrays worse = Quad();
    worse.partitions[0].indices = {0, -1, 2};
    EXPECT_FALSE(world->UpdatePrimitiveMesh(2, std::move(worse)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(world->FindMesh(2), nullptr);
    EXPECT_EQ(world->FindInstance(20), nullptr);
    EXPECT_EQ(LiveMeshes(), 0);
    EXPECT_EQ(LiveInstances(), 0);
    EXPECT_TRUE(world->VerifySceneStats());
}

TEST_F(HLWorldTest, ANewMeshUnderAKnownIdReplacesItAndKeepsItsInstances)
{
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, kIdentity));
    HLPrimitiveMesh* mesh = world->FindMesh(1);
    // Seven indices: two whole triangles.
    HLMeshArrays seven = Quad({{0, 0, 3}, {0, 0, 3}});
    // Seven indices make two whole triangles, 7 / 3 = 2, and the last index is left over. With the
    // one triangle of partition 0 the mesh counts 3 triangles in 2 partitions.
    seven.partitions[1].indices = {0, 1, 2, 0, 2, 3, 1};
    ASSERT_TRUE(world->NewPrimitiveMesh(1, std::move(seven)));
    // The mesh object stays the same and takes the new arrays, which is what lets instance 10 go
    // on referring to it.
    EXPECT_EQ(world->FindMesh(1), mesh);
    EXPECT_EQ(LiveMeshes(), 1);
    EXPECT_EQ(world->FindInstance(10)->GetPartitionCount(), 2);
    EXPECT_EQ(Stat(kPrimitives), 1);
    EXPECT_EQ(Stat(kTriangles), 3);
    EXPECT_EQ(Stat(kBKPrimitives), 2);
    EXPECT_TRUE(world->VerifySceneStats());

    ASSERT_TRUE(world->RemovePrimitive(1));
    EXPECT_EQ(world->FindInstance(10), nullptr);
    EXPECT_EQ(LiveMeshes(), 0);
    EXPECT_EQ(LiveInstances(), 0);
    EXPECT_EQ(Stat(kTriangles), 0);
    EXPECT_EQ(Stat(kPrimitives), 0);
}

TEST_F(HLWorldTest, ANewInstanceUnderAKnownIdReplacesTheOldOne)
{
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveMesh(2, Quad({{0, 0, 3}, {0, 0, 3}})));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, kIdentity));
    // The replacement differs in mesh and visibility at once: what the old instance counted has to
    // leave the visible counters, and what the new one brings (1 instance, 2 partitions) goes to
    // the hidden ones. Mesh 1 must be free of references afterwards.
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 2, 0, kShown & ~HLWorld::kVisible, {0, 0, 0}, kIdentity));
    EXPECT_EQ(LiveInstances(), 1);
    EXPECT_EQ(world->FindInstance(10)->GetHostMesh(), world->FindMesh(2));
    EXPECT_FALSE(world->FindMesh(1)->HasReferences());
    EXPECT_EQ(Stat(kPrimInstances), 0);
    EXPECT_EQ(Stat(kHiddenPrimInstances), 1);
    EXPECT_EQ(Stat(kHiddenBKPrimitives), 2);
    EXPECT_TRUE(world->VerifySceneStats());
}

TEST_F(HLWorldTest, TheRecountAgreesAfterALongRandomSequenceAndNamesAFalsifiedCounter)
{
    std::mt19937 random(47);
    // Gives 0 to n - 1; n has to be positive. Together with the fixed seed it makes the sequence
    // repeatable.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    HLMaterialValues values;
    for (int step = 0; step < 600; ++step) {
        const int meshId = 1 + pick(6);
        const int instanceId = 100 + pick(20);
        const int materialId = pick(4);
        const uint32_t flags = static_cast<uint32_t>(pick(16));
        const auto matrix = Raised(static_cast<float>(pick(9)) - 4.0f);
        std::vector<std::array<int, 3>> partitions;
        // The elements of a braced list are evaluated from left to right, so the three draws come
        // in the same order with any compiler, which the arguments of a function call would not
        // promise.
        for (int p = 0, n = 1 + pick(3); p < n; ++p)
            partitions.push_back({pick(4), pick(4), pick(4)});
        switch (pick(9)) {
        // The results are ignored on purpose of the mix: ids are drawn whether or not they exist,
        // so refusals are part of the sequence. What counts is that the counters stay right
        // through them.
        case 0: world->NewPrimitiveMesh(meshId, Quad(partitions)); break;
        case 1: world->UpdatePrimitiveMesh(meshId, Quad(partitions)); break;
        case 2:
            // A mesh takes its instances with it, so removals go through in one draw of three;
            // otherwise the scene would have few instances to count.
            if (pick(3) == 0)
                world->RemovePrimitive(meshId);
            break;
        case 3:
        case 4: world->NewPrimitiveInstance(instanceId, meshId, materialId, flags, {0, 0, 0}, matrix.data()); break;
        case 5:
        case 6: world->UpdatePrimitiveInstance(instanceId, materialId, flags, {0, 0, 0}, matrix.data()); break;
        case 7: world->RemovePrimitiveInstance(instanceId); break;
        case 8: world->NewMaterial(1 + pick(3), values); break;
        }
        if (step % 100 == 99) {
            ASSERT_TRUE(world->VerifySceneStats()) << "step " << step;
        }
    }
    ASSERT_TRUE(world->VerifySceneStats());
    EXPECT_TRUE(LinesAt(Corvane::IConsole::Error).empty()) << testing::PrintToString(LinesAt(Corvane::IConsole::Error));
    // Without shown and hidden instances at the end, the recount would be comparing zeros.
    ASSERT_GT(Stat(kPrimInstances), 0);
    ASSERT_GT(Stat(kHiddenPrimInstances), 0);

    stats.SetSceneCount(kHiddenTriangles, Stat(kHiddenTriangles) + 5);
    // Read after the counter was falsified and before the recount, so the message must give kept -
    // 5 as the computed value and kept as the counter's. The last check cannot trip over this
    // line, because "invalid: " is followed there by "hidden_triangles".
    const int kept = Stat(kHiddenTriangles);
    EXPECT_FALSE(world->VerifySceneStats());
    EXPECT_TRUE(AnyWarning("   scene stat invalid: hidden_triangles - computed: " + std::to_string(kept - 5) +
                           "  dynamic: " + std::to_string(kept)));
    EXPECT_FALSE(AnyWarning("scene stat invalid: triangles"));
}

TEST_F(HLWorldTest, TheMaterialsCounterTakesTheRecount)
{
    // None of 4, 5 and 9 has been sent: the counter is about the ids in use, not the materials
    // that exist. The sides resolve to 4 and 9, then 4 and 5, so three different ids. The recount
    // itself writes this counter, so it has to run before Stat reads it.
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad({{4, 0, 0}, {4, 5, 0}})));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 9, kShown, {0, 0, 0}, kIdentity));
    EXPECT_TRUE(world->VerifySceneStats());
    EXPECT_EQ(Stat(kMaterials), 3) << "4, 5 and the instance's 9 for the empty back";
}

TEST_F(HLWorldTest, ResetAndDestructionLeaveNoEntity)
{
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveMesh(2, Quad())); // never used
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, kIdentity));
    ASSERT_TRUE(world->NewPrimitiveInstance(11, 1, 0, kShown, {0, 0, 0}, kIdentity));
    HLMaterialValues values;
    ASSERT_TRUE(world->NewMaterial(3, values));
    ASSERT_TRUE(world->UpdateRenderingOptions(true, true, true));
    // The two defaults and material 3. Reset alone keeps all three alive and EndSync brings them
    // down to the two defaults, so the host's material outlives the lookup that no longer finds
    // it.
    EXPECT_EQ(host->liveMaterialInstances, 3);
    const int effects = host->liveEffects;
    ASSERT_GT(effects, 0);
    // Makes the check after Reset mean something: there has to be a reference to an instance that
    // the removal can take away.
    ASSERT_FALSE(host->effects.front()->references.empty());

    world->Reset();
    for (FakeHLMaterial* effect : host->effects)
        EXPECT_TRUE(effect->references.empty()) << effect->name << " still refers to a removed instance";
    EXPECT_EQ(LiveMeshes(), 0);
    EXPECT_EQ(LiveInstances(), 0);
    EXPECT_EQ(world->FindMesh(2), nullptr);
    EXPECT_EQ(world->FindMaterial(3), nullptr);
    EXPECT_EQ(host->liveMaterialInstances, 3) << "the host's material waits for the sync's end";
    world->EndSync();
    EXPECT_EQ(host->liveMaterialInstances, 2) << "the defaults stay";
    EXPECT_EQ(host->liveEffects, effects) << "material effects stay";
    EXPECT_EQ(host->camera.resets, 1);
    EXPECT_FALSE(host->lighting.groundShadow);
    EXPECT_TRUE(world->VerifySceneStats());
    EXPECT_EQ(Stat(kPrimitives), 0);

    // The next sync brings the same ids again.
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, kIdentity));
    // Destroyed with a mesh and an instance still in place, so the destructor has to clear the
    // scene by itself. The host lives on in the fixture, which is what lets its counters be read
    // here.
    world.reset();
    EXPECT_EQ(host->liveMaterialInstances, 0);
    EXPECT_EQ(host->liveEffects, 0);
    EXPECT_EQ(host->fogsDestroyed, 1);
}

TEST_F(HLWorldTest, CameraForwardersCountTheirChanges)
{
    ASSERT_TRUE(world->SetCameraPosAndOrientation({0, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    ASSERT_TRUE(world->SetCameraFormat({1, 2, 3, 4, 5}));
    ASSERT_TRUE(world->SetImagePlane({0, 0, 1, 1}));
    ASSERT_TRUE(world->SetFStop(8.0f));
    ASSERT_TRUE(world->SetDOFEnabled(true));
    ASSERT_TRUE(world->SetFocusDistance(12.0f));
    EXPECT_TRUE(world->SetSectionPlane(true, {0, 0, 1, 0})) << "true whatever the camera answers";
    EXPECT_EQ(Event(9), 3);
    EXPECT_EQ(Event(10), 1);
    EXPECT_EQ(Event(11), 1);
    EXPECT_EQ(Event(15), 1);
    // With depth of field on, a scene change marks the auto-focus sub-render.
    ASSERT_TRUE(world->NewPrimitiveMesh(1, Quad()));
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, kIdentity));
    EXPECT_EQ(host->dirtySubRenders, std::vector<int>{0});
    EXPECT_FALSE(world->SetSkyLocation(1.0f, 2.0f)) << "no sky to pass it to";
}

// A view far from the origin moves what the world renders relative to onto its eye: the mesh keeps
// its points about their own centre, the instance's translation, the camera, the ground and the
// section plane are placed relative to the eye, each worked out in double precision; a view near
// the origin moves it back, and a view the camera ignores moves nothing.
TEST_F(HLWorldTest, AViewFarFromTheOriginMovesTheRenderOffsetToItsEye)
{
    ASSERT_TRUE(world->UpdateRenderingOptions(false, true, false));
    HLMeshArrays far = Quad();
    // Moves the quad by whole numbers that floats hold exactly. Its bounds then centre on
    // (100000.5, -99999.5, 50000), which is the origin expected below, with the points kept as
    // halves about it.
    for (size_t i = 0; i < far.positions.size(); i += 3) {
        far.positions[i] += 100000.0f;
        far.positions[i + 1] -= 100000.0f;
        far.positions[i + 2] += 50000.0f;
    }
    ASSERT_TRUE(world->NewPrimitiveMesh(1, std::move(far)));
    ASSERT_TRUE(world->NewPrimitiveMesh(2, Quad()));
    const auto raised = Raised(0.25f);
    ASSERT_TRUE(world->NewPrimitiveInstance(10, 1, 0, kShown, {0, 0, 0}, raised.data()));
    ASSERT_TRUE(world->NewPrimitiveInstance(20, 2, 0, kShown, {0, 0, 0}, kIdentity));
    EXPECT_EQ(world->FindMesh(1)->GetOrigin(), HLWorldPoint(100000.5, -99999.5, 50000.0));
    EXPECT_EQ(world->FindMesh(2)->GetOrigin(), HLWorldPoint()) << "a mesh near the origin keeps its points";
    ASSERT_TRUE(world->SetSectionPlane(true, {0, 0, 1, 50000.5f}));
    const auto translation = [&](int instanceId) {
        const Corvane::Matrix34f& m = world->FindInstance(instanceId)->GetPrimitiveInstanceServer()->GetObjToWorldMatrix();
        return HLWorldPoint(m.m[3][0], m.m[3][1], m.m[3][2]);
    };
    EXPECT_EQ(translation(10), HLWorldPoint(100000.5, -99999.5, 50000.25));
    EXPECT_EQ(world->GetRenderOffset(), HLWorldPoint());
    EXPECT_FLOAT_EQ(host->lighting.groundHeight, 0.0f);

    // An eye a ten-thousandth from a float's step, and a target 1e-4 from it.
    const HLWorldPoint eye(100000.0001, -100000.0, 50001.5);
    ASSERT_TRUE(world->SetCameraPosAndOrientation(eye, HLWorldPoint(100000.0002, -99999.9999, 50001.5), {0, 0, 1}));
    EXPECT_EQ(world->GetRenderOffset(), eye);
    EXPECT_EQ(host->camera.eye, Corvane::Vector3f(0, 0, 0));
    EXPECT_EQ(host->camera.origin, eye) << "what the camera reports is placed";
    EXPECT_NEAR(host->camera.target.x, 1e-4, 1e-9);
    EXPECT_NEAR(host->camera.target.y, 1e-4, 1e-9);
    EXPECT_EQ(host->camera.target.z, 0.0f);
    // Worked out by hand: 100000.5 - 100000.0001 = 0.4999, -99999.5 + 100000 = 0.5 and 50000.25 -
    // 50001.5 = -1.25. Instance 20 ends up about 100000 away from the offset, where a float's
    // steps are 0.0078, hence its wider tolerance.
    EXPECT_NEAR(translation(10).x, 0.4999, 1e-6);
    EXPECT_NEAR(translation(10).y, 0.5, 1e-6);
    EXPECT_EQ(translation(10).z, -1.25);
    EXPECT_NEAR(translation(20).x, -100000.0001, 1e-2) << "the instance near the origin moves along";
    EXPECT_FLOAT_EQ(host->lighting.groundHeight, -50001.5f) << "the lowest instance, relative to the eye";
    EXPECT_TRUE(host->camera.sectionPlaneOn);
    // The plane was set before the view moved and has to be placed again with the offset: 50000.5
    // - 50001.5 = -1.
    EXPECT_EQ(host->camera.sectionPlane, Corvane::Vector4f(0, 0, 1, -1.0f));

    // New geometry and planes come relative to the eye as well.
    ASSERT_TRUE(world->SetSectionPlane(true, {1, 0, 0, 100000.5f}, 100000.5003));
    EXPECT_NEAR(host->camera.sectionPlane.w, 0.5002, 1e-6) << "the plane's distance in double precision";
    ASSERT_TRUE(world->RemovePrimitiveInstance(20));
    EXPECT_FLOAT_EQ(host->lighting.groundHeight, -1.25f);
    ASSERT_TRUE(world->UpdatePrimitiveInstance(10, 0, kShown, {0, 0, 0}, kIdentity));
    EXPECT_EQ(translation(10).z, -1.5);

    // Turning about the model keeps the offset; the eye moves relative to it.
    ASSERT_TRUE(world->SetCameraPosAndOrientation(HLWorldPoint(100000.0003, -100000.0, 50001.5),
                                                  HLWorldPoint(100000.0002, -99999.9999, 50001.5), {0, 0, 1}));
    EXPECT_EQ(world->GetRenderOffset(), eye);
    EXPECT_NEAR(host->camera.eye.x, 2e-4, 1e-9);

    // A view the camera ignores keeps the offset; one near the origin takes it back.
    ASSERT_TRUE(world->SetCameraPosAndOrientation({5, 5, 5}, {5, 5, 5}, {0, 0, 1}));
    EXPECT_EQ(world->GetRenderOffset(), eye);
    world->SetCameraPosAndOrientation({std::numeric_limits<double>::quiet_NaN(), 0, 0}, {0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(world->GetRenderOffset(), eye) << "an eye that is not a point";
    ASSERT_TRUE(world->SetCameraPosAndOrientation({0, -5, 1}, {0, 0, 0}, {0, 0, 1}));
    EXPECT_EQ(world->GetRenderOffset(), HLWorldPoint());
    EXPECT_EQ(host->camera.eye, Corvane::Vector3f(0, -5, 1));
    // With the offset back at 0 the translation is the mesh's own origin again, instance 10 having
    // been given the identity above. Instance 20 is gone, so the ground follows the far quad to
    // 50000, and the plane's distance is once more the float nearest to 100000.5003, which is
    // 100000.5.
    EXPECT_EQ(translation(10), HLWorldPoint(100000.5, -99999.5, 50000.0));
    EXPECT_FLOAT_EQ(host->lighting.groundHeight, 50000.0f);
    EXPECT_EQ(host->camera.sectionPlane, Corvane::Vector4f(1, 0, 0, 100000.5f));
}

}

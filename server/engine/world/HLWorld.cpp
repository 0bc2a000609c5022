/*
 * Keeps the scene in step with the messages of a host: meshes, instances, materials, fog, camera
 * and sky, each addressed by the host's ids. Besides the storage it inherits, it keeps maps from
 * id to object and back, the users of each material, the lowest height of each visible instance
 * and running scene counters. A change to an instance therefore follows a fixed course: count it
 * out, change it, bind and take its materials, count it in, then refresh its height, the ground
 * plane and the removed textures. Placement is relative to a render offset that follows the
 * camera.
 */
#include "server/engine/world/HLWorld.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "server/engine/world/HLMeshCheck.h"
#include "server/engine/world/HLPrimitiveInstance.h"
#include "server/engine/world/HLPrimitiveMesh.h"
#include "server/engine/world/PHMeshServer.h"
#include "server/stats/SceneChangeStats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// Scene counters and change events of the scene statistics.
enum Counter
{
    // The first seven values must stay contiguous: VerifySceneStats compares them in a loop from
    // kPrimitives to kHiddenBKPrimitives.
    kPrimitives = 0,
    kPrimInstances = 1,
    kTriangles = 2,
    kBKPrimitives = 3,
    kHiddenPrimInstances = 4,
    kHiddenTriangles = 5,
    kHiddenBKPrimitives = 6,
    // Not kept up with each change: VerifySceneStats counts the materials and writes the result.
    kMaterials = 7,
};

// These go to the statistics as plain numbers, with 3 and 12 to 14 left out, so a new entry must
// not shift the others.
enum ChangeEvent
{
    kAddPrimitive = 0,
    kAddPrimInstance = 1,
    kAddMaterial = 2,
    kRemovePrimInstance = 4,
    kRemoveMaterial = 5,
    kUpdatePrimitive = 6,
    kUpdatePrimInstance = 7,
    kUpdateMaterial = 8,
    kUpdateCamera = 9,
    kUpdateFocusDistance = 10,
    kToggleDOF = 11,
    kUpdateSectionPlane = 15,
};

const char kModule[] = "HLWorld";

// A missing mesh or server counts as 0 faces, so CountInstance needs no checks of its own.
int MeshFaces(const HLPrimitiveMesh* mesh)
{
    return mesh && mesh->GetHostServer() ? mesh->GetHostServer()->GetTotalFaceCount() : 0;
}

int MeshPartitions(const HLPrimitiveMesh* mesh)
{
    return mesh && mesh->GetHostServer() ? mesh->GetHostServer()->GetPartitionCount() : 0;
}

Corvane::Entities::IPrimitiveInstance::AnimationHint HintOf(uint32_t flags)
{
    return (flags & HLWorld::kDynamic) ? Corvane::Entities::IPrimitiveInstance::kAnimationHint_Dynamic
                                       : Corvane::Entities::IPrimitiveInstance::kAnimationHint_Default;
}

}

HLWorld::~HLWorld()
{
    // Instances, meshes and material effects go first, while the lighting, the fog and the host's
    // material instances they were bound with are still here.
    ShutdownScene();
    // The maps hold plain pointers, so clearing them destroys no mesh or instance.
    _meshes.clear();
    _meshIds.clear();
    _instances.clear();
    _instanceIds.clear();
    _effects.clear();
    if (_host && _fog)
        _host->DestroyFogMedium(_fog);
    _fog = nullptr;
    _camera.reset();
    _defaultFront.reset();
    _defaultBack.reset();
    _lighting.reset();
    _materials.clear();
    _resetMaterials.clear();
}

// The result is false in every case, so that a caller can report and leave in one statement. The
// line is passed in because __LINE__ has to expand where the failure is.
bool HLWorld::Fail(int line)
{
    HLReportError(&_runtime, kModule, line);
    return false;
}

// Takes signed amounts and hands the statistics positive ones: -12 becomes a subtraction of 12.
// Does nothing without statistics.
void HLWorld::Count(int counter, int amount)
{
    if (!_stats || amount == 0)
        return;
    if (amount > 0)
        _stats->AddSceneCount(counter, amount);
    else
        _stats->SubtractSceneCount(counter, -amount);
}

void HLWorld::CountEvent(int kind)
{
    if (_stats)
        _stats->CountChangeEvent(kind);
}

// The order matters: the fog medium is handed to the lighting, and both default materials must
// exist before an instance can bind. After a failure, what was already made stays until the
// destructor.
bool HLWorld::Init(IHLWorldHost* host, TalStats::SceneChangeStats* stats)
{
    _host = host;
    if (!host)
        return Fail(__LINE__);
    _runtime.context = host->GetBeamkitContext();
    _runtime.console = host->GetConsole();
    _stats = stats;
    _camera = host->CreateCamera();
    if (!_camera)
        return Fail(__LINE__);
    _camera->SetFocusDistance(100.0f);
    _camera->SetFStop(5.6f);
    _camera->SetDOFEnabled(false);
    // A missing fog medium does not end Init; SetFog reports it when fog is first asked for.
    _fog = host->CreateFogMedium();
    _lighting = host->CreateLighting(_fog);
    if (!_lighting)
        return Fail(__LINE__);
    _defaultFront = host->CreateMaterialInstance("__DefaultMaterialF__", "");
    _defaultBack = host->CreateMaterialInstance("__DefaultMaterialB__", "");
    if (!_defaultFront || !_defaultBack)
        return Fail(__LINE__);
    // White under id 0, the id that stands for no material of the host, until
    // UpdateDefaultMaterial sends other colours.
    _defaultFront->SetValues(0, "__DefaultMaterialF__", 0, {1.0f, 1.0f, 1.0f, 1.0f}, "", 0.0f, 0.0f);
    _defaultBack->SetValues(0, "__DefaultMaterialB__", 0, {1.0f, 1.0f, 1.0f, 1.0f}, "", 0.0f, 0.0f);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Bookkeeping

HLPrimitiveMesh* HLWorld::FindMesh(int meshId) const
{
    auto it = _meshes.find(meshId);
    return it == _meshes.end() ? nullptr : it->second;
}

HLPrimitiveInstance* HLWorld::FindInstance(int instanceId) const
{
    auto it = _instances.find(instanceId);
    return it == _instances.end() ? nullptr : it->second;
}

IHLMaterialInstance* HLWorld::FindMaterial(int materialId) const
{
    auto it = _materials.find(materialId);
    return it == _materials.end() ? nullptr : it->second.get();
}

// Reads the instance's present visibility and its mesh's present server, so call it with -1 before
// either changes and with 1 afterwards. A visible instance of a mesh with 2 partitions and 12
// triangles moves the three visible counters by 1, 12 and 2; a hidden one moves the hidden
// counters instead.
void HLWorld::CountInstance(HLPrimitiveInstance* instance, int sign)
{
    const HLPrimitiveMesh* mesh = instance->GetHostMesh();
    const bool visible = instance->GetIsVisible();
    Count(visible ? kPrimInstances : kHiddenPrimInstances, sign);
    Count(visible ? kTriangles : kHiddenTriangles, sign * MeshFaces(mesh));
    Count(visible ? kBKPrimitives : kHiddenBKPrimitives, sign * MeshPartitions(mesh));
}

// The ordered values put the lowest height first; with nothing visible to measure the ground lies
// at 0.
float HLWorld::GetGroundHeight() const
{
    return _groundValues.empty() ? 0.0f : *_groundValues.begin();
}

void HLWorld::DropGroundHeight(int instanceId)
{
    auto it = _groundHeights.find(instanceId);
    if (it == _groundHeights.end())
        return;
    // Erased through an iterator, so that only one entry goes. The value must be read from the map
    // before the map's own entry is erased.
    _groundValues.erase(_groundValues.find(it->second));
    _groundHeights.erase(it);
}

// Takes the old height out first, so a hidden instance ends up with none and a visible one with
// exactly one. The plane itself does not move until UpdateGroundPlane, which lets a caller refresh
// many instances first.
void HLWorld::UpdateInstanceGroundHeight(HLPrimitiveInstance* instance)
{
    const int id = instance->GetInstanceId();
    DropGroundHeight(id);
    // Geometry without positions has no height (its empty-box value would hold the plane far up).
    if (!instance->GetIsVisible() || !instance->HasPositions())
        return;
    // The flag is not looked at: it is false for a kept height too, and that height is just as
    // good.
    bool valid = false;
    const float z = instance->GetLowestZ(valid);
    _groundHeights[id] = z;
    _groundValues.insert(z);
}

// Combines the host's matrix, the mesh's origin and the render offset, so it has to run again
// whenever one of the three changes. The matrix comes from the copy kept by SetHostMatrix, not
// from the last placement, so repeated moves add up no rounding.
void HLWorld::PlaceInstance(HLPrimitiveInstance* instance)
{
    const HLPrimitiveMesh* mesh = instance->GetHostMesh();
    instance->SetTransform(HLRenderTransform(instance->GetHostMatrix(), mesh ? mesh->GetOrigin() : HLWorldPoint(), _offset));
}

// Everything held relative to the offset is expressed anew: each instance, its height, the ground
// plane and the section plane. The camera's own position is left to the caller, which sets it
// right afterwards.
void HLWorld::MoveRenderOffset(const HLWorldPoint& offset)
{
    if (offset == _offset)
        return;
    _offset = offset;
    for (const auto& [id, instance] : _instances) {
        PlaceInstance(instance);
        if (!instance->Update())
            Fail(__LINE__);
        // Placing the instance cleared its kept height, so this measures it under the new offset.
        UpdateInstanceGroundHeight(instance);
    }
    UpdateGroundPlane();
    if (_camera)
        _camera->SetSectionPlane(_sectionPlaneOn, HLRenderPlane(_sectionPlane, _sectionPlaneDistance, _offset));
}

void HLWorld::UpdateGroundPlane()
{
    if (!_lighting)
        return;
    if (_shadowsOnGround)
        _lighting->SetGroundPlaneShadow(true, GetGroundHeight());
    else
        _lighting->SetGroundPlaneShadow(false, 0.0f);
}

// The focus depends on the scene only while depth of field is on, so without it a change here asks
// for no new sub-render.
void HLWorld::MarkAutoFocusDirty()
{
    if (_camera && _camera->GetDOFEnabled() && _host)
        _host->SetSubRenderDirty(0);
}

// Takes the instance out of each list that points at it and then deletes it. It does not touch the
// counters: callers count the instance out first, while its mesh can still tell the numbers. The
// result says whether the world knew it by an id.
bool HLWorld::DiscardInstance(HLPrimitiveInstance* instance)
{
    // The material lists hold plain pointers to the instance, and its places in them are stored in
    // the instance itself, so this must come before the delete.
    DropMaterials(instance);
    WorldStorageBase::RemovePrimitiveInstance(instance);
    if (HLPrimitiveMesh* mesh = instance->GetHostMesh())
        mesh->RemovePrimitiveInstanceReference(instance);
    const int id = instance->GetInstanceId();
    DropGroundHeight(id);
    auto reverse = _instanceIds.find(instance);
    const bool mapped = reverse != _instanceIds.end();
    if (mapped) {
        // The id is read through the reverse entry, so that entry is erased second.
        _instances.erase(reverse->second);
        _instanceIds.erase(reverse);
    }
    // Its destruction lets every partition's material drop its reference.
    delete instance;
    return mapped;
}

// The instances of the mesh must be gone by now, since DiscardInstance still reaches the mesh
// through them. The primitive counter is left to the caller.
void HLWorld::DiscardMesh(HLPrimitiveMesh* mesh)
{
    mesh->Shutdown();
    WorldStorageBase::RemoveMeshPrimitive(mesh);
    auto reverse = _meshIds.find(mesh);
    if (reverse != _meshIds.end()) {
        _meshes.erase(reverse->second);
        _meshIds.erase(reverse);
    }
    delete mesh;
}

// ---------------------------------------------------------------------------------------------
// Meshes

namespace {

// Gathers the instances a mesh keeps among its references.
struct UserList
{
    std::vector<Corvane::Entities::IPrimitiveInstance*> found;
    bool Add(Corvane::Entities::IPrimitiveInstance* instance)
    {
        found.push_back(instance);
        return true;
    }
};

}

// Returns a list of its own, so that callers can discard the instances while walking it; each
// discard changes the mesh's references.
std::vector<HLPrimitiveInstance*> HLWorld::MeshUsers(HLPrimitiveMesh* mesh)
{
    // From the mesh's own references, not a walk of every instance: a mesh sent again in a large
    // scene costs what it shows.
    UserList list;
    Corvane::Entities::IMeshPrimitive::VisitorInstance visitor(&list, &UserList::Add);
    mesh->VisitPrimitiveInstanceReferences(visitor);
    std::vector<HLPrimitiveInstance*> users;
    users.reserve(list.found.size());
    for (Corvane::Entities::IPrimitiveInstance* reference : list.found) {
        auto* instance = static_cast<HLPrimitiveInstance*>(reference);
        // The map is asked by address before anything is read through the pointer, so a reference
        // the world does not hold is passed over unread.
        if (_instanceIds.count(instance) && instance->GetHostMesh() == mesh)
            users.push_back(instance);
    }
    return users;
}

// Warns only when a triangle was left out. Values replaced on points that no triangle uses change
// nothing visible and go unreported.
void HLWorld::DropUnrenderable(int meshId, HLMeshArrays& arrays)
{
    const HLMeshCheckResult check = DropUnrenderableTriangles(arrays);
    if (check.dropped && _runtime.console)
        _runtime.console->Warning("Mesh %d: %zu of its %zu triangles have a position, normal or texture coordinate that is "
                                  "not a number or lies beyond +-1e17; they are left out\n",
                                  meshId, check.dropped, check.triangles);
}

bool HLWorld::NewPrimitiveMesh(int meshId, HLMeshArrays arrays)
{
    // A mesh already under the id is replaced in place, so that neither it nor its instances stay
    // in the scene out of reach.
    if (FindMesh(meshId))
        return UpdatePrimitiveMesh(meshId, std::move(arrays));
    DropUnrenderable(meshId, arrays);
    // The origin has to be taken while the arrays are still here; InitHost moves them away. It
    // comes after the check, so that bad positions are already replaced when the points are
    // recentred.
    const HLWorldPoint origin = HLRecentrePositions(arrays.positions.data(), arrays.positions.size() / 3);
    auto* mesh = new HLPrimitiveMesh();
    mesh->SetOrigin(origin);
    if (!mesh->InitHost(&_runtime, std::move(arrays))) {
        delete mesh;
        return Fail(__LINE__);
    }
    // The mesh enters the maps, the counters and the events only after each step has succeeded, so
    // up to there deleting it is all the undoing a failure needs.
    if (!mesh->BuildBuffers()) {
        delete mesh;
        return Fail(__LINE__);
    }
    if (!AddMeshPrimitive(mesh)) {
        delete mesh;
        return Fail(__LINE__);
    }
    // Both directions are written together: lookups go by id, while DiscardMesh and Reset start
    // from the pointer.
    _meshes[meshId] = mesh;
    _meshIds[mesh] = meshId;
    Count(kPrimitives, 1);
    CountEvent(kAddPrimitive);
    return true;
}

// The mesh object itself stays, so the instances' pointers to it remain good while its server and
// buffers are replaced. False without a report means an unknown id. A mesh that cannot be set up
// or built is removed with its instances; trouble with a single instance is reported and the
// update goes on.
bool HLWorld::UpdatePrimitiveMesh(int meshId, HLMeshArrays arrays)
{
    HLPrimitiveMesh* mesh = FindMesh(meshId);
    if (!mesh)
        return false;
    DropUnrenderable(meshId, arrays);
    // The users and their old counts must be taken before the shutdown below, which deletes the
    // server that knows the triangle and partition numbers.
    const std::vector<HLPrimitiveInstance*> users = MeshUsers(mesh);
    // Counted out with the old geometry, in again with the new.
    for (HLPrimitiveInstance* instance : users)
        CountInstance(instance, -1);

    // Nothing of a half-built mesh stays: it goes with its instances, whose counts are out already.
    auto discardAll = [&](int line) {
        // Goes over the list taken at the start, since discarding shortens the mesh's own
        // references.
        for (HLPrimitiveInstance* instance : users)
            DiscardInstance(instance);
        DiscardMesh(mesh);
        Count(kPrimitives, -1);
        UpdateGroundPlane();
        MarkAutoFocusDirty();
        return Fail(line);
    };
    mesh->Shutdown();
    mesh->SetOrigin(HLRecentrePositions(arrays.positions.data(), arrays.positions.size() / 3));
    if (!mesh->InitHost(&_runtime, std::move(arrays)))
        return discardAll(__LINE__);
    bool ok = true;
    // The instances take the new partitions and their materials first, so that the buffers bind
    // to the programs of the materials they now have.
    for (HLPrimitiveInstance* instance : users) {
        if (!instance->Reinit())
            ok = Fail(__LINE__);
        // The new points may hold another origin.
        PlaceInstance(instance);
        // A negative id binds each partition: the partition count and the materials named may both
        // have changed.
        ApplyMaterials(instance, -1);
        TakeMaterials(instance);
        if (!instance->Update())
            ok = Fail(__LINE__);
    }
    if (!mesh->BuildBuffers())
        return discardAll(__LINE__);
    // Only now do the numbers and positions of the new geometry stand. The arrays were let go with
    // the build, so the heights are read from the position buffer.
    for (HLPrimitiveInstance* instance : users) {
        CountInstance(instance, 1);
        UpdateInstanceGroundHeight(instance);
    }
    if (!mesh->DependentsApplyPrimitive())
        ok = Fail(__LINE__);
    UpdateGroundPlane();
    MarkAutoFocusDirty();
    CountEvent(kUpdatePrimitive);
    // At the very end, when all users have taken their new materials: one instance may let go of a
    // material that the next one takes up.
    ReleaseRemovedTextures();
    return ok;
}

// Instances go before the mesh they point at, each counted out while the mesh still has its
// server. An unknown id gives false without a report.
bool HLWorld::RemovePrimitive(int meshId)
{
    HLPrimitiveMesh* mesh = FindMesh(meshId);
    if (!mesh)
        return false;
    const std::vector<HLPrimitiveInstance*> users = MeshUsers(mesh);
    for (HLPrimitiveInstance* instance : users) {
        CountInstance(instance, -1);
        DiscardInstance(instance);
    }
    DiscardMesh(mesh);
    UpdateGroundPlane();
    MarkAutoFocusDirty();
    Count(kPrimitives, -1);
    ReleaseRemovedTextures();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Instances

bool HLWorld::NewPrimitiveInstance(int instanceId, int meshId, int materialId, uint32_t flags,
                                   const HLColor3& layerColour, const float matrix[16])
{
    HLPrimitiveMesh* mesh = FindMesh(meshId);
    if (!mesh) {
        if (_runtime.console)
            _runtime.console->Warning("PhostWorld::NewPrimitiveInstance() Unknown Primitive ID: %d\n", meshId);
        // An unknown mesh is warned about and otherwise passed over, so the caller sees no
        // failure.
        return true;
    }
    if (!mesh->GetHostServer())
        return Fail(__LINE__);
    // An instance already under the id would stay rendered out of reach: it goes first.
    if (HLPrimitiveInstance* old = FindInstance(instanceId)) {
        // Counted out first, because the discard deletes the instance and with it the visibility
        // the counters go by.
        CountInstance(old, -1);
        DiscardInstance(old);
    }
    auto* instance = new HLPrimitiveInstance();
    if (!instance->InitHost(&_runtime, mesh, instanceId, materialId, (flags & kCastsShadows) != 0,
                            (flags & kReceivesShadows) != 0, layerColour)) {
        delete instance;
        return Fail(__LINE__);
    }
    // The matrix is stored before PlaceInstance, which reads the stored copy.
    instance->SetHostMatrix(matrix);
    PlaceInstance(instance);
    instance->SetIsVisible((flags & kVisible) != 0);
    instance->SetAnimationHint(HintOf(flags));
    instance->ApplyPrimitives();
    ApplyMaterials(instance, -1);
    if (!instance->Update() || !AddPrimitiveInstance(instance)) {
        const int line = __LINE__;
        // InitHost made the mesh refer to this instance, and that reference must not outlive it.
        // Maps, counters and material users do not know it yet, so nothing else has to be taken
        // back.
        mesh->RemovePrimitiveInstanceReference(instance);
        delete instance;
        return Fail(line);
    }
    _instances[instanceId] = instance;
    _instanceIds[instance] = instanceId;
    // Taken only once the instance is in the scene: from here on ApplyAllMaterials finds it by the
    // ids it names.
    TakeMaterials(instance);
    CountInstance(instance, 1);
    UpdateInstanceGroundHeight(instance);
    UpdateGroundPlane();
    MarkAutoFocusDirty();
    CountEvent(kAddPrimInstance);
    ReleaseRemovedTextures();
    return true;
}

bool HLWorld::UpdatePrimitiveInstance(int instanceId, int materialId, uint32_t flags, const HLColor3& layerColour,
                                      const float matrix[16])
{
    auto it = _instances.find(instanceId);
    if (it == _instances.end()) {
        if (_runtime.console)
            _runtime.console->Warning("PhostWorld::UpdatePrimitiveInstance() Unknown Instance ID: %d\n", instanceId);
        // As with an unknown mesh, a warning but no failure.
        return true;
    }
    HLPrimitiveInstance* instance = it->second;
    if (!instance)
        return Fail(__LINE__);
    instance->SetHostMatrix(matrix);
    PlaceInstance(instance);
    const bool visible = (flags & kVisible) != 0;
    if (visible != instance->GetIsVisible()) {
        // Out of the counters under the old visibility, in under the new. For an instance of 12
        // triangles, hiding it moves 12 from kTriangles to kHiddenTriangles.
        CountInstance(instance, -1);
        instance->SetIsVisible(visible);
        CountInstance(instance, 1);
    }
    if (HintOf(flags) != instance->GetAnimationHint())
        instance->SetAnimationHint(HintOf(flags));
    const bool casts = (flags & kCastsShadows) != 0;
    const bool receives = (flags & kReceivesShadows) != 0;
    // A reference into the instance, so the comparison must be finished before SetLayerColour
    // overwrites what it refers to.
    const HLColor3& held = instance->GetLayerColour();
    // Exact comparison on purpose: any change re-binds; a NaN always does.
    const bool colourChanged = held[0] != layerColour[0] || held[1] != layerColour[1] || held[2] != layerColour[2];
    // Binding is the costly part, so an instance that only moved skips it. The setters come before
    // ApplyMaterials, which reads the new values back from the instance.
    if (materialId != instance->GetMaterialId() || casts != instance->GetCastsShadows() ||
        receives != instance->GetReceivesShadows() || colourChanged) {
        instance->SetMaterialId(materialId);
        instance->SetCastsShadows(casts);
        instance->SetReceivesShadows(receives);
        instance->SetLayerColour(layerColour);
        ApplyMaterials(instance, -1);
        TakeMaterials(instance);
    }
    if (!instance->Update())
        return Fail(__LINE__);
    UpdateInstanceGroundHeight(instance);
    UpdateGroundPlane();
    MarkAutoFocusDirty();
    CountEvent(kUpdatePrimInstance);
    ReleaseRemovedTextures();
    return true;
}

bool HLWorld::RemovePrimitiveInstance(int instanceId)
{
    auto it = _instances.find(instanceId);
    if (it == _instances.end()) {
        if (_runtime.console)
            _runtime.console->Warning("PhostWorld::RemovePrimitiveInstance() Unknown Instance ID: %d\n", instanceId);
        return true;
    }
    HLPrimitiveInstance* instance = it->second;
    if (!instance || !instance->GetHostMesh())
        return Fail(__LINE__);
    CountEvent(kRemovePrimInstance);
    // Must come before the discard, which deletes the instance; the mesh stays and may serve
    // others.
    CountInstance(instance, -1);
    const bool mapped = DiscardInstance(instance);
    UpdateGroundPlane();
    MarkAutoFocusDirty();
    ReleaseRemovedTextures();
    return mapped ? true : Fail(__LINE__);
}

// ---------------------------------------------------------------------------------------------
// Materials

bool HLWorld::ApplyMaterials(HLPrimitiveInstance* instance, int materialId)
{
    // Binds the materials of the partitions that show materialId, or of every partition when it is
    // negative. It stops at the first failure, so partitions before that one are already bound
    // anew and later ones are not.
    if (!instance)
        return false;
    HLPrimitiveMesh* mesh = instance->GetHostMesh();
    if (!mesh)
        return Fail(__LINE__);
    PHMeshServer* server = mesh->GetHostServer();
    if (!server)
        return Fail(__LINE__);
    for (int i = 0; i < instance->GetPartitionCount(); ++i) {
        int front = 0, back = 0;
        bool partitionCasts = false, partitionReceives = false;
        if (!instance->GetPartitionMaterials(i, front, back, partitionCasts, partitionReceives))
            return Fail(__LINE__);
        // The ids compared are those after the instance's own material has filled in for 0, so a
        // change to that material reaches the partitions that name none.
        if (materialId >= 0 && materialId != front && materialId != back)
            continue;
        // Partition and instance must both allow it: a partition that casts on an instance that
        // does not casts nothing.
        const bool casts = partitionCasts && instance->GetCastsShadows();
        const bool receives = partitionReceives && instance->GetReceivesShadows();
        // An id of 0 and an id the host has not sent both end at the default of that side.
        IHLMaterialInstance* frontMaterial = front != 0 ? FindMaterial(front) : nullptr;
        IHLMaterialInstance* backMaterial = back != 0 ? FindMaterial(back) : nullptr;
        if (!frontMaterial)
            frontMaterial = _defaultFront.get();
        if (!backMaterial)
            backMaterial = _defaultBack.get();
        IHLMaterial* effect = GetMaterialEffect(instance, i, frontMaterial, backMaterial);
        if (!effect)
            return false;
        // The effect is shared between partitions, so the values of this one are bound first and
        // then applied to this instance and partition.
        if (!effect->BindPartition(instance, i, frontMaterial, backMaterial, casts, receives, _showLayerColours,
                                   instance->GetLayerColour()))
            return Fail(__LINE__);
        effect->Apply(instance, i);
    }
    return true;
}

// Keeps one effect for each root shader the host returns, so pairs of templates that lead to the
// same shader share it, under the names of the pair that came first. Also assigns the effect to
// the partition, which must happen before it is bound.
IHLMaterial* HLWorld::GetMaterialEffect(HLPrimitiveInstance* instance, int partition, IHLMaterialInstance* front,
                                        IHLMaterialInstance* back)
{
    if (!front || !back || !_host)
        return nullptr;
    const std::string frontName = front->GetTemplateName();
    const std::string backName = back->GetTemplateName();
    const void* root = _host->GetMaterialRootShader(frontName, backName);
    if (!root)
        return nullptr;
    IHLMaterial* effect = nullptr;
    auto it = _effects.find(root);
    if (it != _effects.end()) {
        effect = it->second;
    } else {
        effect = _host->CreateMaterial(root, frontName + "|" + backName, _fog);
        if (!effect)
            return nullptr;
        // An effect the storage refuses still belongs to this method, and is deleted before it
        // could enter the map.
        if (!AddMaterial(effect)) {
            delete effect;
            return nullptr;
        }
        _effects[root] = effect;
    }
    instance->AssignMaterial(effect, partition);
    return effect;
}

bool HLWorld::ApplyAllMaterials(int materialId)
{
    bool ok = true;
    if (materialId < 0) {
        // The call stands before the && so that it runs for each instance even after an earlier
        // one failed; the loops below do the same.
        for (int i = 0; i < GetPrimitiveInstanceCount(); ++i)
            if (auto* instance = static_cast<HLPrimitiveInstance*>(GetPrimitiveInstanceByIndex(i)))
                ok = ApplyMaterials(instance, materialId) && ok;
        return ok;
    }
    // Only the instances that name it, in the storage's order as a walk of all would reach them: a
    // colour dragged in the host sends many updates a second, each costing what shows the material.
    _materialWalkVisits = 0;
    // Users are listed under the ids their partitions resolve to, as TakeMaterials recorded them.
    // An id nobody shows leaves nothing to do and counts as success.
    auto users = _materialUses.find(materialId);
    if (users == _materialUses.end())
        return ok;
    // A material much of the scene shows: the storage's own walk reaches its users in order for
    // less than putting them in order.
    if (users->second.size() * 16 >= static_cast<size_t>(GetPrimitiveInstanceCount())) {
        // Taken from one user in sixteen upwards: with 1000 instances, 63 users (1008) take this
        // walk and 62 (992) are sorted below.
        for (int i = 0; i < GetPrimitiveInstanceCount(); ++i) {
            auto* instance = static_cast<HLPrimitiveInstance*>(GetPrimitiveInstanceByIndex(i));
            if (!instance)
                continue;
            const std::vector<int32_t>& counted = instance->CountedMaterials();
            // The search needs the counted ids in ascending order, which TakeMaterials provides.
            if (!std::binary_search(counted.begin(), counted.end(), materialId))
                continue;
            ++_materialWalkVisits;
            ok = ApplyMaterials(instance, materialId) && ok;
        }
        return ok;
    }
    std::vector<std::pair<int, HLPrimitiveInstance*>> ordered;
    ordered.reserve(users->second.size());
    for (HLPrimitiveInstance* instance : users->second)
        ordered.emplace_back(instance->GetSceneID(), instance);
    // Pairs sort by scene id first, which gives the storage's order.
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [sceneId, instance] : ordered) {
        ++_materialWalkVisits;
        ok = ApplyMaterials(instance, materialId) && ok;
    }
    return ok;
}

bool HLWorld::SetMaterialValues(IHLMaterialInstance* instance, int id, const HLMaterialValues& values)
{
    bool ok = instance->SetValues(id, values.name, values.kind, values.colour, values.texturePath, values.scaleU,
                                  values.scaleV);
    // A tint is set only for kinds other than 0, and its second argument is true for kind 2 alone.
    // It is set even when the values before it were refused; the result then still is false.
    if (values.kind != 0)
        ok = instance->SetTint(values.colorize, values.kind == 2) && ok;
    return ok;
}

bool HLWorld::NewMaterial(int materialId, const HLMaterialValues& values)
{
    IHLMaterialInstance* instance = FindMaterial(materialId);
    const bool known = instance != nullptr;
    if (!instance && _host) {
        auto made = _host->CreateMaterialInstance(values.name, values.texturePath);
        instance = made.get();
        if (made)
            _materials[materialId] = std::move(made);
    }
    if (!instance)
        return Fail(__LINE__);
    // An id sent again is no longer removed. Its entry in _unusedRemoved may remain, since
    // ReleaseRemovedTextures checks this set before it lets a texture go.
    _removedMaterials.erase(materialId);
    SetMaterialValues(instance, materialId, values);
    // Sent as new again on an id in use, its values change in place: the instances that use it
    // take them up, as after an update (they still held its old texture, which went).
    if (known)
        ApplyAllMaterials(materialId);
    CountEvent(kAddMaterial);
    return true;
}

bool HLWorld::UpdateMaterial(int materialId, const HLMaterialValues& values)
{
    auto it = _materials.find(materialId);
    if (it == _materials.end() || !it->second)
        return Fail(__LINE__);
    // As in NewMaterial, the id is in use by the host again, so a pending release of its texture
    // must not happen.
    _removedMaterials.erase(materialId);
    // The fresh instance takes its values while the old one still holds its texture: the same
    // texture sent again is then shared by path, not read again from a file already consumed.
    if (auto fresh = _host->CreateMaterialInstance(values.name, values.texturePath)) {
        SetMaterialValues(fresh.get(), materialId, values);
        // This destroys the old instance, and with it the values the partitions were bound from;
        // ApplyAllMaterials below binds them to the new one.
        it->second = std::move(fresh);
    } else {
        // Without a fresh instance the old one stays and takes the values in place.
        SetMaterialValues(it->second.get(), materialId, values);
    }
    ApplyAllMaterials(materialId);
    CountEvent(kUpdateMaterial);
    return true;
}

bool HLWorld::RemoveMaterial(int materialId)
{
    // The host may still name it on instances it sends later: it stays usable, by its values. Its
    // texture goes once unused, or every textured material a session adds and removes keeps its
    // pixels until the next resync (some 300 KB a round of a long session); the file it came from
    // was consumed at the read and the host's copy goes with the removal, so the texture could not
    // be read again anyway. A texture another material holds stays with that one.
    CountEvent(kRemoveMaterial);
    if (IHLMaterialInstance* material = FindMaterial(materialId)) {
        // While an instance shows the material, only a mark is set, and the texture goes when
        // DropMaterialUse sees the last user leave. Without users it goes at once. The entry in
        // _materials stays either way.
        if (_materialUses.count(materialId))
            _removedMaterials.insert(materialId);
        else
            material->ReleaseTexture();
    }
    ReleaseRemovedTextures();
    return true;
}

// Lets go of the textures queued by DropMaterialUse. It runs at the end of a step rather than at
// the drop, because a material can lose its last user and gain another within the same step. An id
// queued twice is harmless: the first pass takes it out of _removedMaterials, and the second skips
// it.
void HLWorld::ReleaseRemovedTextures()
{
    for (int32_t id : _unusedRemoved) {
        // Sent again since, or taken by another user before the step ended: it stays.
        if (!_removedMaterials.count(id) || _materialUses.count(id))
            continue;
        if (IHLMaterialInstance* material = FindMaterial(id))
            material->ReleaseTexture();
        _removedMaterials.erase(id);
    }
    _unusedRemoved.clear();
}

// Brings the lists of material users in line with what the partitions name now, touching only the
// difference. Call it after each change of the mesh's partitions or of the instance's material. An
// id of 0 is recorded like any other, which is how UpdateDefaultMaterial finds those who show the
// defaults.
void HLWorld::TakeMaterials(HLPrimitiveInstance* instance)
{
    std::vector<int32_t> ids;
    ids.reserve(2 * static_cast<size_t>(std::max(instance->GetPartitionCount(), 0)));
    for (int i = 0; i < instance->GetPartitionCount(); ++i) {
        int front = 0, back = 0;
        bool casts = false, receives = false;
        if (instance->GetPartitionMaterials(i, front, back, casts, receives))
            ids.insert(ids.end(), {front, back});
    }
    // Sorted and without duplicates: the merge below, the binary searches and the one place kept
    // for each id all depend on it.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // The new ones first: a material the instance keeps never looks unused on the way; it keeps its
    // place among that material's users.
    std::vector<int32_t>& counted = instance->CountedMaterials();
    std::vector<size_t>& places = instance->CountedPlaces();
    std::vector<size_t> newPlaces(ids.size());
    // Both lists ascend, so one pass compares them. Going from {2, 5} to {5, 7}, 5 keeps its
    // place, 7 is added at the end of its users, and 2 is left for the drop below.
    size_t k = 0;
    for (size_t j = 0; j < ids.size(); ++j) {
        while (k < counted.size() && counted[k] < ids[j])
            ++k;
        if (k < counted.size() && counted[k] == ids[j]) {
            newPlaces[j] = places[k];
            continue;
        }
        std::vector<HLPrimitiveInstance*>& users = _materialUses[ids[j]];
        newPlaces[j] = users.size();
        users.push_back(instance);
    }
    // Collected with their places before counted and places are overwritten, because the drop
    // needs both.
    std::vector<std::pair<int32_t, size_t>> dropped;
    for (size_t i = 0; i < counted.size(); ++i)
        if (!std::binary_search(ids.begin(), ids.end(), counted[i]))
            dropped.emplace_back(counted[i], places[i]);
    counted = std::move(ids);
    places = std::move(newPlaces);
    for (const auto& [id, place] : dropped)
        DropMaterialUse(id, place);
}

// Lets go of what was recorded, not of what the partitions name at present, so it still balances
// after the mesh has changed. Clearing the lists makes a second call do nothing.
void HLWorld::DropMaterials(HLPrimitiveInstance* instance)
{
    std::vector<int32_t>& counted = instance->CountedMaterials();
    std::vector<size_t>& places = instance->CountedPlaces();
    for (size_t i = 0; i < counted.size(); ++i)
        DropMaterialUse(counted[i], places[i]);
    counted.clear();
    places.clear();
}

// Removes one user in constant time by filling its place with the last one. With users A, B, C and
// place 0, C moves to 0, the list shrinks to C, B, and C's own record for this id changes from 2
// to 0.
void HLWorld::DropMaterialUse(int32_t id, size_t place)
{
    auto it = _materialUses.find(id);
    if (it == _materialUses.end())
        return;
    std::vector<HLPrimitiveInstance*>& users = it->second;
    if (place < users.size()) {
        // The last user takes the place; the one letting go is never it unless it was the last.
        HLPrimitiveInstance* moved = users.back();
        users[place] = moved;
        users.pop_back();
        if (place < users.size()) {
            const std::vector<int32_t>& movedIds = moved->CountedMaterials();
            // The user that moved has this id among its counted ones, or it would not be in the
            // list, so the search lands on it and gives the index of its place.
            const auto at = std::lower_bound(movedIds.begin(), movedIds.end(), id);
            moved->CountedPlaces()[static_cast<size_t>(at - movedIds.begin())] = place;
        }
    }
    if (!users.empty())
        return;
    // An entry exists only while there are users, so that a plain count of the id tells whether
    // the material is in use.
    _materialUses.erase(it);
    if (_removedMaterials.count(id))
        _unusedRemoved.push_back(id);
}

// Raises each channel to the power 2.2 before it is stored, so that 0.5 becomes about 0.218 while
// 0 and 1 stay. Alpha is fixed at 1.
bool HLWorld::UpdateDefaultMaterial(const HLColor3& front, const HLColor3& back)
{
    if (!_defaultFront || !_defaultBack)
        return Fail(__LINE__);
    auto linear = [](const HLColor3& c) {
        return HLColor4{std::pow(c[0], 2.2f), std::pow(c[1], 2.2f), std::pow(c[2], 2.2f), 1.0f};
    };
    _defaultFront->SetValues(0, "__DefaultMaterialF__", 0, linear(front), "", 0.0f, 0.0f);
    _defaultBack->SetValues(0, "__DefaultMaterialB__", 0, linear(back), "", 0.0f, 0.0f);
    // Partitions whose side resolves to 0 are recorded under id 0, so this binds them to the new
    // colours.
    ApplyAllMaterials(0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Fog, options, camera and sky

bool HLWorld::SetFog(bool enabled, float firstDistance, float secondDistance, const HLColor3& colour)
{
    if (!_lighting)
        return Fail(__LINE__);
    // Switching off needs only the lighting; the medium's parameters stay as they were.
    if (!enabled) {
        _lighting->SetFogEnabled(false);
        return true;
    }
    // The scale divides by the band's width: an empty or inverted band has no fog to show.
    if (!(secondDistance > firstDistance)) {
        // The negated comparison also comes here when one of the distances is not a number. It
        // counts as handled, so the result is true.
        if (_runtime.console)
            _runtime.console->Warning("Fog switched off: second distance %g is not above the first %g\n",
                                      static_cast<double>(secondDistance), static_cast<double>(firstDistance));
        _lighting->SetFogEnabled(false);
        return true;
    }
    if (!_fog)
        return Fail(__LINE__);
    Corvane::Result result;
    // The medium takes the complement of the colour: (1, 0.5, 0) gives (0, 0.5, 1), and from that
    // absorption of (0, 0.025, 0.05) and twice as much scattering.
    const Corvane::Vector3f absorb{1.0f - colour[0], 1.0f - colour[1], 1.0f - colour[2]};
    bool ok = _fog->SetParameter(&result, "m_vSigmaA", absorb * 0.05f);
    ok = ok && _fog->SetParameter(&result, "m_vSigmaS", absorb * 0.1f);
    // Distances of 100 and 200 give 0.025 * 200 / 100 = 0.05. A first distance of 0 gives 0.025
    // whatever the second is, and a narrower band gives more.
    ok = ok && _fog->SetParameter(&result, "m_fScale", 0.025f * secondDistance / (secondDistance - firstDistance));
    // The sphere lies around the render offset's origin: the world's origin for a view near it, the
    // eye for a view far from it, so that a model placed far away is fogged as it is near the origin.
    ok = ok && _fog->SetParameter(&result, "m_fMaxDistance", 1000.0f);
    if (!ok) {
        Fail(__LINE__);
        result.Print(_runtime.console);
        return false;
    }
    // Switched on only after every parameter was accepted.
    _lighting->SetFogEnabled(true);
    return true;
}

bool HLWorld::UpdateRenderingOptions(bool shadowsOnGeometry, bool shadowsOnGround, bool showLayerColours)
{
    if (_runtime.console)
        _runtime.console->Debug(
            "Update Rendering Options: shadows on geom %s, shadows on ground %s, show layer colors %s\n",
            shadowsOnGeometry ? "ON" : "OFF", shadowsOnGround ? "ON" : "OFF", showLayerColours ? "ON" : "OFF");
    if (shadowsOnGeometry != _shadowsOnGeometry || shadowsOnGround != _shadowsOnGround) {
        _shadowsOnGeometry = shadowsOnGeometry;
        _shadowsOnGround = shadowsOnGround;
        // The flags are stored first because UpdateGroundPlane reads them.
        UpdateGroundPlane();
        MarkAutoFocusDirty();
    }
    if (showLayerColours != _showLayerColours) {
        _showLayerColours = showLayerColours;
        // Each partition is bound with the layer colour switch, so a change of it has to reach all
        // instances.
        ApplyAllMaterials(-1);
    }
    return true;
}

bool HLWorld::SetCameraPosAndOrientation(const HLWorldPoint& eye, const HLWorldPoint& target, const Corvane::Vector3f& up)
{
    // A view the camera ignores (an eye on its target, or not a point at all) moves nothing.
    const bool finite = std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z) &&
                        std::isfinite(target.x) && std::isfinite(target.y) && std::isfinite(target.z);
    if (_camera && finite && !(eye == target))
        MoveRenderOffset(HLNextRenderOffset(_offset, eye, target));
    // The offset is settled first, then taken off before the points are narrowed to float. At
    // 10000000.25 a float only has steps of 1; with an offset of 10000000 the remaining 0.25 is
    // kept exactly.
    if (!_camera || !_camera->SetPosAndOrientation((eye - _offset).ToFloat(), (target - _offset).ToFloat(), up, _offset))
        return Fail(__LINE__);
    CountEvent(kUpdateCamera);
    return true;
}

bool HLWorld::SetFieldOfView(float radians)
{
    // Remembered even if the camera refuses it. Clearing the vertical flag keeps SetRenderSize
    // from setting the angle again.
    _fieldOfView = radians;
    _fieldOfViewVertical = false;
    if (!_camera || !_camera->SetFieldOfView(radians))
        return Fail(__LINE__);
    CountEvent(kUpdateCamera);
    return true;
}

bool HLWorld::SetFieldOfViewVertical(float radians)
{
    _fieldOfView = radians;
    _fieldOfViewVertical = true;
    int width = 0, height = 0;
    // The camera takes a horizontal angle, so the vertical one is widened by the aspect: 90
    // degrees at 1600 by 800 gives 2 * atan(2 * tan 45), about 127 degrees. Without a frame size
    // the angle goes through unchanged.
    float horizontal = radians;
    // Before the frame exists the aspect is unknown; SetRenderSize applies the angle again.
    if (_host && _host->GetFrameBufferSize(width, height) && width > 0 && height > 0)
        horizontal = 2.0f * std::atan(static_cast<float>(width) / static_cast<float>(height) * std::tan(radians / 2.0f));
    if (!_camera || !_camera->SetFieldOfView(horizontal))
        return Fail(__LINE__);
    CountEvent(kUpdateCamera);
    return true;
}

bool HLWorld::SetCameraFormat(const std::array<float, 5>& values)
{
    if (!_camera || !_camera->SetFormat(values))
        return Fail(__LINE__);
    CountEvent(kUpdateCamera);
    return true;
}

bool HLWorld::SetImagePlane(const std::array<float, 4>& values)
{
    if (!_camera || !_camera->SetImagePlane(values))
        return Fail(__LINE__);
    CountEvent(kUpdateCamera);
    return true;
}

bool HLWorld::SetFStop(float fStop)
{
    if (!_camera || !_camera->SetFStop(fStop))
        return Fail(__LINE__);
    return true;
}

bool HLWorld::SetDOFEnabled(bool enabled)
{
    if (!_camera || !_camera->SetDOFEnabled(enabled))
        return Fail(__LINE__);
    CountEvent(kToggleDOF);
    return true;
}

bool HLWorld::SetFocusDistance(float distance)
{
    if (!_camera || !_camera->SetFocusDistance(distance))
        return Fail(__LINE__);
    CountEvent(kUpdateFocusDistance);
    return true;
}

bool HLWorld::SetSectionPlane(bool enabled, const Corvane::Vector4f& plane, double distance)
{
    // The plane is kept as the host gave it, since MoveRenderOffset has to express it again for
    // each new offset.
    _sectionPlaneOn = enabled;
    _sectionPlane = plane;
    _sectionPlaneDistance = distance;
    if (_camera)
        _camera->SetSectionPlane(enabled, HLRenderPlane(plane, distance, _offset));
    CountEvent(kUpdateSectionPlane);
    return true;
}

bool HLWorld::SetRenderSize(int width, int height)
{
    if (!_host || !_host->SetRenderResolution(width, height))
        return Fail(__LINE__);
    _host->SetSubRenderDirty(0);
    // A vertical angle leads to another horizontal one when the aspect changes. This comes after
    // the resolution is set, because the size is read back from the host.
    if (_fieldOfViewVertical)
        return SetFieldOfViewVertical(_fieldOfView);
    return true;
}

bool HLWorld::SetSkyDate(const Corvane::Date& date)
{
    // Without a lighting or a physical sky the call is refused with a plain false and no report;
    // the two methods below do the same.
    IHLPhysicalSky* sky = _lighting ? _lighting->GetPhysicalSky() : nullptr;
    return sky && sky->SetDate(date);
}

bool HLWorld::SetSkyLocation(float latitude, float longitude)
{
    IHLPhysicalSky* sky = _lighting ? _lighting->GetPhysicalSky() : nullptr;
    return sky && sky->SetLocation(latitude, longitude);
}

bool HLWorld::SetSunDirection(const Corvane::Vector3f& direction)
{
    IHLPhysicalSky* sky = _lighting ? _lighting->GetPhysicalSky() : nullptr;
    return sky && sky->SetSunDirection(direction);
}

// ---------------------------------------------------------------------------------------------
// Reset and the recount

void HLWorld::Reset()
{
    // Gathered first, because discarding an instance changes the storage the loop walks by index.
    std::vector<HLPrimitiveInstance*> instances;
    for (int i = 0; i < GetPrimitiveInstanceCount(); ++i)
        if (auto* instance = static_cast<HLPrimitiveInstance*>(GetPrimitiveInstanceByIndex(i)))
            instances.push_back(instance);
    for (HLPrimitiveInstance* instance : instances) {
        // An instance without an id is reported and left alone rather than discarded.
        if (_instanceIds.find(instance) == _instanceIds.end()) {
            HLReportError(&_runtime, kModule, __LINE__);
            continue;
        }
        CountInstance(instance, -1);
        DiscardInstance(instance);
    }
    // Every mesh goes, also one that no instance used: a later sync sends its id again.
    std::vector<HLPrimitiveMesh*> meshes;
    // Copied out of the map for the same reason: DiscardMesh erases entries from it.
    for (const auto& [mesh, id] : _meshIds)
        meshes.push_back(mesh);
    for (HLPrimitiveMesh* mesh : meshes) {
        DiscardMesh(mesh);
        Count(kPrimitives, -1);
    }
    _meshes.clear();
    _meshIds.clear();
    _instances.clear();
    _instanceIds.clear();
    _groundHeights.clear();
    _groundValues.clear();
    // Put aside, not deleted: a second reset before the sync's end keeps the first one's too.
    for (auto& [id, material] : _materials)
        if (material)
            _resetMaterials.push_back(std::move(material));
    _materials.clear();
    // Both go with the materials: an id left here would make a material sent later under it lose
    // its texture.
    _removedMaterials.clear();
    _unusedRemoved.clear();
    // The camera's frame stays, and with it the render offset it was placed relative to.
    _sectionPlaneOn = false;
    if (_camera)
        _camera->Reset();
    // Cleared before UpdateGroundPlane, which then switches the ground shadow off.
    _shadowsOnGeometry = _shadowsOnGround = _showLayerColours = false;
    UpdateGroundPlane();
}

// Destroys the materials that Reset put aside, so they live alongside those made between the two
// calls.
void HLWorld::EndSync()
{
    _resetMaterials.clear();
}

// Counts the scene afresh and compares it with the running counters. Differences are reported and
// make the result false, but the counters are not corrected; only the number of materials is
// written. Without statistics each counter is taken as 0.
bool HLWorld::VerifySceneStats()
{
    const auto start = std::chrono::steady_clock::now();
    int counts[TalStats::SceneChangeStats::kSceneCounters] = {};
    for (int i = 0; i < GetMeshPrimitiveCount(); ++i)
        if (GetMeshPrimitiveByIndex(i))
            ++counts[kPrimitives];
    // A set, so that a material shown by many instances counts once. Hidden instances add theirs
    // as well.
    std::set<int> materials;
    for (int i = 0; i < GetPrimitiveInstanceCount(); ++i) {
        auto* instance = static_cast<HLPrimitiveInstance*>(GetPrimitiveInstanceByIndex(i));
        if (!instance)
            continue;
        const bool visible = instance->GetIsVisible();
        ++counts[visible ? kPrimInstances : kHiddenPrimInstances];
        PHMeshServer* server = instance->GetHostMesh() ? instance->GetHostMesh()->GetHostServer() : nullptr;
        // Such an instance still counts as one, but adds no partitions, triangles or materials,
        // just as CountInstance would have it.
        if (!server)
            continue;
        const int partitions = server->GetPartitionCount();
        counts[visible ? kBKPrimitives : kHiddenBKPrimitives] += partitions;
        bool anyZero = false;
        for (int p = 0; p < partitions; ++p) {
            counts[visible ? kTriangles : kHiddenTriangles] += server->GetFaceCount(p);
            int front = 0, back = 0;
            bool casts = false, receives = false;
            server->GetPartitionInfo(p, front, back, casts, receives);
            for (int id : {front, back}) {
                if (id != 0)
                    materials.insert(id);
                else
                    anyZero = true;
            }
        }
        // Sides left at 0 show the instance's own material, so that id is added once for all of
        // them.
        if (anyZero)
            materials.insert(instance->GetMaterialId());
    }
    counts[kMaterials] = static_cast<int>(materials.size());

    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Corvane::IMgrConsole* console = _runtime.console;
    if (console) {
        if (ms > 500.0)
            console->Warning("Dynamic scene stats verification took %g ms!!\n", ms);
        else
            console->Debug("Dynamic scene stats validated in %g ms\n", ms);
    }
    bool agree = true;
    // Stops before kMaterials, which has no running count to compare with.
    for (int c = kPrimitives; c <= kHiddenBKPrimitives; ++c) {
        const int kept = _stats ? _stats->GetSceneCount(c) : 0;
        if (kept != counts[c]) {
            agree = false;
            if (console)
                console->Warning("   scene stat invalid: %s - computed: %d  dynamic: %d\n",
                                 TalStats::SceneChangeStats::GetSceneCountName(c), counts[c], kept);
        }
    }
    if (_stats)
        _stats->SetSceneCount(kMaterials, counts[kMaterials]);
    if (agree && console)
        console->Debug("   All dynamic stats correct\n");
    return agree;
}

// Hidden instances are passed over, and one partition of a visible instance that is not an
// occluder settles it.
bool HLWorld::HasNonOccluders() const
{
    for (const auto& [id, instance] : _instances) {
        if (!instance || !instance->GetIsVisible())
            continue;
        for (int p = 0; p < instance->GetPartitionCount(); ++p)
            if (!instance->GetIsOccluder(p))
                return true;
    }
    return false;
}

void HLWorld::UpdateNonOccluders()
{
    const bool nonOccluders = HasNonOccluders();
    // The lighting is told only of a change. Without a lighting the remembered state stays as it
    // is, so a later call with one still passes the change on.
    if (nonOccluders == _nonOccluders || !_lighting)
        return;
    _lighting->SetNonOccluders(nonOccluders);
    _nonOccluders = nonOccluders;
}

/*
 * Keeps a runtime primitive, two material slots and an occluder flag for each partition in
 * parallel vectors, all bounded by _partitionCount. Init fills them, Shutdown empties them, and
 * calls that take a partition refuse one out of range. Both kinds of material are set through
 * _Assign and _Detach, which keep the delete listener and the material's reference in step with
 * the slots; applying and updating then read the slots through _EffectiveMaterial. Attribute
 * binding runs through _ApplyProgram and so needs a mesh as well as a material with a program.
 */
#include "entities/PrimitiveInstance.h"

#include "beamkit_wrapper/AutoBindBKPrimitive.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "effects/shaders/IEffect.h"
#include "entities/IPrimitiveInstanceServer.h"

#include <algorithm>

namespace Corvane::Entities {

PrimitiveInstance::PrimitiveInstance() : _materialDeleted(this, &PrimitiveInstance::_OnMaterialDelete) {}

PrimitiveInstance::~PrimitiveInstance()
{
    // Shutdown never touches the server, so an owned one has to go here.
    if (_ownsServer && _pServer)
        _pServer->DeleteThis();
    _pServer = nullptr;
    PrimitiveInstance::Shutdown();
}

void PrimitiveInstance::SetSceneID(int sceneID)
{
    EntityBase::SetSceneID(sceneID);
    if (_pServer)
        _pServer->NotifySetSceneID(sceneID);
}

// The partition count always equals the number of primitives made, so that a failed Init leaves
// an instance whose every per-partition operation stays within its sequences.
bool PrimitiveInstance::Init(IBeamkitContext* context, IPrimitiveInstanceServer* server, bool ownsServer,
                             int partitionCount)
{
    // A refusal here stores nothing, so the server stays with the caller. Past this point the
    // instance holds it, even if a primitive cannot be made: when the third of three fails, Init
    // answers false with _partitionCount at 2, and Shutdown has those two to destroy. A count of
    // zero or less succeeds with no partitions.
    if (!context || !server || !_primitives.empty())
        return false;
    _pContext = context;
    _pServer = server;
    _ownsServer = ownsServer;
    _partitionCount = 0;
    for (int p = 0; p < partitionCount; ++p) {
        IBKPrimitive* primitive = context->CreateIBKPrimitive();
        if (!primitive)
            return false;
        _primitives.push_back(primitive);
        _materials.push_back(nullptr);
        _displayMaterials.push_back(nullptr);
        _occluders.push_back(true);
        _partitionCount = p + 1;
    }
    return true;
}

// Leaves the server, its ownership flag and the mesh pointer as they were, and puts the flags back
// to their starting values. A second call finds no partitions and no context and does nothing
// more.
void PrimitiveInstance::Shutdown()
{
    // Materials are released while the primitives and the partition count still stand, so a
    // material that asks the instance about the partition during the call still gets an answer.
    for (int p = 0; p < _partitionCount; ++p) {
        for (IMaterial* material : {_materials[static_cast<size_t>(p)], _displayMaterials[static_cast<size_t>(p)]}) {
            if (material) {
                material->RemoveListenerDelete(_materialDeleted);
                material->RemovePrimitiveInstanceReference(this, p);
            }
        }
    }
    _materials.clear();
    _displayMaterials.clear();
    if (_pContext) {
        for (IBKPrimitive* primitive : _primitives)
            _pContext->DestroyIBKPrimitive(primitive);
    }
    _primitives.clear();
    _partitionCount = 0;
    _pContext = nullptr;
    _visible = true;
    _occluders.clear();
    _animationHint = kAnimationHint_Default;
}

bool PrimitiveInstance::ApplyPrimitives()
{
    if (!_pMesh)
        return false;
    // The first failure ends the loop, but the partitions before it have already been applied.
    for (int p = 0; p < _partitionCount; ++p) {
        AutoBindBKPrimitive bind(_primitives[static_cast<size_t>(p)]);
        if (!_pMesh->ApplyPrimitive(p))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Materials

IMaterial* PrimitiveInstance::_EffectiveMaterial(int partition) const
{
    if (!_InRange(partition))
        return nullptr;
    IMaterial* display = _displayMaterials[static_cast<size_t>(partition)];
    return display ? display : _materials[static_cast<size_t>(partition)];
}

bool PrimitiveInstance::_Holds(IMaterial* material) const
{
    return std::find(_materials.begin(), _materials.end(), material) != _materials.end() ||
           std::find(_displayMaterials.begin(), _displayMaterials.end(), material) != _displayMaterials.end();
}

// A material can fill several slots (partitions, or both slots of one partition); its delete
// listener and its binding for the partition stay as long as a slot still needs them.
void PrimitiveInstance::_Detach(IMaterial* material, int partition)
{
    if (!material)
        return;
    const size_t p = static_cast<size_t>(partition);
    // The slots already hold their new values here, so both tests ask what is still needed. If one
    // material fills partitions 0 and 1 and is replaced in 0, _Holds finds it in 1 and the
    // listener stays, while the reference for partition 0 goes.
    if (!_Holds(material))
        material->RemoveListenerDelete(_materialDeleted);
    if (_materials[p] != material && _displayMaterials[p] != material)
        material->RemovePrimitiveInstanceReference(this, partition);
}

bool PrimitiveInstance::_Assign(std::vector<IMaterial*>& slots, IMaterial* material, int partition)
{
    if (!_InRange(partition))
        return false;
    IMaterial*& slot = slots[static_cast<size_t>(partition)];
    // Assigning the same material again must not add a second listener or reference.
    if (slot == material)
        return true;
    IMaterial* previous = slot;
    // The slot changes before _Detach runs; otherwise _Detach would still find the previous
    // material in it and release nothing.
    slot = material;
    _Detach(previous, partition);
    if (!material)
        return true;
    return material->AddListenerDelete(_materialDeleted) && material->AddPrimitiveInstanceReference(this, partition);
}

bool PrimitiveInstance::AssignMaterial(IMaterial* material, int partition)
{
    return _Assign(_materials, material, partition);
}

bool PrimitiveInstance::AssignDisplayMaterial(IMaterial* material, int partition)
{
    return _Assign(_displayMaterials, material, partition);
}

// Called by a material that is going away, so this only clears every slot holding it and makes no
// call back to it. A cleared display slot lets the partition's own material take effect again.
bool PrimitiveInstance::_OnMaterialDelete(IMaterial* material)
{
    std::replace(_materials.begin(), _materials.end(), material, static_cast<IMaterial*>(nullptr));
    std::replace(_displayMaterials.begin(), _displayMaterials.end(), material, static_cast<IMaterial*>(nullptr));
    return true;
}

IMaterial* PrimitiveInstance::GetMaterial(int partition) const
{
    return _InRange(partition) ? _materials[static_cast<size_t>(partition)] : nullptr;
}

bool PrimitiveInstance::ApplyMaterials()
{
    // Both vectors are empty before Init and after Shutdown, when _pContext may be null; returning
    // here keeps the error check at the end from using it.
    if (_materials.empty() || _displayMaterials.empty())
        return false;
    for (int p = 0; p < _partitionCount; ++p) {
        IMaterial* material = _EffectiveMaterial(p);
        // A partition without a material is skipped and does not count as a failure, unlike in
        // UpdateMaterials.
        if (!material)
            continue;
        AutoBindBKPrimitive bind(_primitives[static_cast<size_t>(p)]);
        if (!material->Apply(this, p) || !ApplyProgramAttributes(p))
            return false;
    }
    return !_pContext->ErrorCheck();
}

// Shared path of the two attribute calls: finds the program of the partition's effective material,
// binds the partition's primitive and runs the operation on that program. A missing mesh, material
// or program answers false.
template <class Operation>
bool PrimitiveInstance::_ApplyProgram(int partition, Operation operation)
{
    if (!_pMesh || !_InRange(partition))
        return false;
    IMaterial* material = _EffectiveMaterial(partition);
    if (!material)
        return false;
    const BKprogram program = material->GetBKprogram(partition);
    if (!program)
        return false;
    // Until the effect is compiled its program has no attributes to bind.
    Effects::IEffect* effect = material->GetEffect();
    // The answer is true so that ApplyMaterials carries on with the remaining partitions. A
    // material without an effect goes on to the binding.
    if (effect && !effect->IsCompiled())
        return true;
    AutoBindBKPrimitive bind(_primitives[static_cast<size_t>(partition)]);
    return operation(program);
}

bool PrimitiveInstance::ApplyProgramAttribute(IMeshPrimitive::AttributeSemantic semantic, int channel, int partition)
{
    return _ApplyProgram(partition, [&](BKprogram program) {
        return _pMesh->ApplyProgramAttribute(program, semantic, channel, partition);
    });
}

bool PrimitiveInstance::ApplyProgramAttributes(int partition)
{
    return _ApplyProgram(partition,
                         [&](BKprogram program) { return _pMesh->ApplyProgramAttributes(program, partition); });
}

bool PrimitiveInstance::UpdateMaterials()
{
    for (int p = 0; p < _partitionCount; ++p) {
        IMaterial* material = _EffectiveMaterial(p);
        // One partition without a material fails the whole update, and the partitions after it are
        // not updated.
        if (!material)
            return false;
        AutoBindBKPrimitive bind(_primitives[static_cast<size_t>(p)]);
        if (!material->Update(this, p))
            return false;
    }
    return true;
}

bool PrimitiveInstance::UpdateTransform()
{
    if (!_pServer)
        return false;
    const Matrix34f& objToWorld = _pServer->GetObjToWorldMatrix();
    // A mirroring transform turns the winding of every face.
    const BKenum frontFace = objToWorld.Parity() ? BK_CW : BK_CCW;
    // The winding and the matrix are set once for each partition, with that partition's primitive
    // bound.
    for (int p = 0; p < _partitionCount; ++p) {
        AutoBindBKPrimitive bind(_primitives[static_cast<size_t>(p)]);
        bkFrontFace(frontFace);
        bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, &objToWorld.m[0][0]);
    }
    return true;
}

bool PrimitiveInstance::Update()
{
    // The transform is sent only if every material was updated, so with a partition lacking a
    // material a new matrix needs a direct call to UpdateTransform.
    return UpdateMaterials() && UpdateTransform();
}

// ---------------------------------------------------------------------------------------------
// Flags and names

void PrimitiveInstance::_SetParameter(int first, int end, BKenum parameter, BKint value)
{
    // The range is half open: SetIsOccluder passes 2 and 3 to reach partition 2 alone, and the
    // calls for the whole instance pass 0 and _partitionCount.
    for (int p = first; p < end; ++p) {
        _primitives[static_cast<size_t>(p)]->Bind();
        bkPrimitiveParameter1i(BK_PRIMITIVE, parameter, value);
    }
    bkBindPrimitive(BK_PRIMITIVE, 0);
}

void PrimitiveInstance::SetIsVisible(bool visible)
{
    // Repeating the current value makes no runtime calls.
    if (visible == _visible)
        return;
    _SetParameter(0, _partitionCount, BK_PRIMITIVE_VISIBLE, visible ? 1 : 0);
    _visible = visible;
}

void PrimitiveInstance::SetIsOccluder(bool occluder, int partition)
{
    if (!_InRange(partition))
        return;
    _SetParameter(partition, partition + 1, BK_PRIMITIVE_OCCLUDER, occluder ? 1 : 0);
    _occluders[static_cast<size_t>(partition)] = occluder;
}

void PrimitiveInstance::SetAnimationHint(AnimationHint hint)
{
    // Any hint other than dynamic or static is sent as the default, though GetAnimationHint
    // answers the hint as it was given.
    BKint value = BK_ANIMATION_HINT_DEFAULT;
    if (hint == kAnimationHint_Dynamic)
        value = BK_ANIMATION_HINT_DYNAMIC;
    else if (hint == kAnimationHint_Static)
        value = BK_ANIMATION_HINT_STATIC;
    _SetParameter(0, _partitionCount, BK_PRIMITIVE_ANIMATION_HINT, value);
    _animationHint = hint;
}

bool PrimitiveInstance::GetIsOccluder(int partition) const
{
    return _InRange(partition) && _occluders[static_cast<size_t>(partition)];
}

// The handle and name calls below rely on this range check: its null becomes handle 0, an empty
// name or a name that is not set.
IBKPrimitive* PrimitiveInstance::GetIBKPrimitive(int partition) const
{
    return _InRange(partition) ? _primitives[static_cast<size_t>(partition)] : nullptr;
}

BKprimitive PrimitiveInstance::GetPrimitiveHandle(int partition)
{
    IBKPrimitive* primitive = GetIBKPrimitive(partition);
    return primitive ? primitive->GetHandle() : 0;
}

void PrimitiveInstance::SetSourceName(const std::string& name, int partition)
{
    if (IBKPrimitive* primitive = GetIBKPrimitive(partition))
        primitive->SetName(name);
}

std::string PrimitiveInstance::GetSourceName(int partition)
{
    IBKPrimitive* primitive = GetIBKPrimitive(partition);
    return primitive ? primitive->GetName() : std::string();
}

}

/*
 * Translates the host's scene events into calls on the HLWorld, whose result each call passes
 * back. Most methods only reorder or repack their arguments, with small helpers converting
 * colours, materials and transforms. Meshes differ: TakeMeshArrays moves the vertex and index
 * blocks out of the host's mesh without copying them, so the mesh passed in is changed and its
 * arrays cannot be used afterwards.
 */
#include "server/engine/translator/HLHostWorldAdapter.h"

#include "server/engine/world/HLWorld.h"

#include <type_traits>

namespace {

// The event's arrays as three floats a value. Vector3f is three packed floats, so the event's block
// is read as floats where it lies.
static_assert(sizeof(Corvane::Vector3f) == 3 * sizeof(float) && std::is_standard_layout_v<Corvane::Vector3f> &&
              std::is_trivially_destructible_v<Corvane::Vector3f>);

// Moves one block out of the event: the caller's pointer and count are cleared, so the event no
// longer refers to memory the returned array now owns. A count of 4 vectors gives 12 floats. A
// block with a count of zero or less is still adopted, with size 0, so that it is released; a null
// block gives an empty array.
HLMeshArray<float> TakeValues(Corvane::Vector3f*& values, int32_t& count)
{
    Corvane::Vector3f* block = values;
    const size_t size = block && count > 0 ? static_cast<size_t>(count) * 3 : 0;
    values = nullptr;
    count = 0;
    return HLMeshArray<float>::Adopt(block ? &block->x : nullptr, size, &FreeHostValues);
}

HLColor3 Colour3(const Corvane::Vector3f& v)
{
    return {v.x, v.y, v.z};
}

// The material's id is not part of the values; callers pass it separately.
HLMaterialValues MaterialValues(const HostMaterial& m)
{
    HLMaterialValues values;
    values.name = m.name;
    values.kind = m.kind;
    values.colour = {m.colour.r, m.colour.g, m.colour.b, m.colour.a};
    values.texturePath = m.texturePath;
    values.colorize = {m.secondColour.r, m.secondColour.g, m.secondColour.b, m.secondColour.a};
    values.scaleU = m.scaleU;
    values.scaleV = m.scaleV;
    return values;
}

// Points into the instance itself, so the result is valid only while that instance lives.
const float* Elements(const HostInstance& instance)
{
    return &instance.transform.m[0][0];
}

}

HLMeshArrays HLHostWorldAdapter::TakeMeshArrays(HostMesh& mesh)
{
    HLMeshArrays arrays;
    arrays.positions = TakeValues(mesh.positions, mesh.positionCount);
    arrays.normals = TakeValues(mesh.normals, mesh.normalCount);
    // Both coordinate channels share the one count.
    int32_t frontCount = mesh.uvCount, backCount = mesh.uvCount;
    // TakeValues clears the count it is given, so each channel gets its own copy. If both used
    // mesh.uvCount directly, the back channel would arrive with size 0.
    arrays.frontUVQ = TakeValues(mesh.frontUVs, frontCount);
    arrays.backUVQ = TakeValues(mesh.backUVs, backCount);
    mesh.uvCount = 0;
    // Only the index blocks are moved out; the partition array itself and its count stay with the
    // mesh.
    if (mesh.partitions && mesh.partitionCount > 0) {
        arrays.partitions.resize(static_cast<size_t>(mesh.partitionCount));
        for (int p = 0; p < mesh.partitionCount; ++p) {
            HostMeshPartition& in = mesh.partitions[p];
            HLMeshPartition& out = arrays.partitions[static_cast<size_t>(p)];
            out.frontMaterialId = in.frontMaterialId;
            out.backMaterialId = in.backMaterialId;
            out.flags = static_cast<int32_t>(in.flags);
            int32_t* indices = in.indices;
            // A missing block or a count that is not positive gives size 0, so a negative count
            // never turns into a huge size_t.
            const size_t count = indices && in.indexCount > 0 ? static_cast<size_t>(in.indexCount) : 0;
            in.indices = nullptr;
            in.indexCount = 0;
            // The indices were a plain int32_t array, so they are released with delete[], unlike
            // the vertex blocks, which go through FreeHostValues.
            out.indices = HLMeshArray<int32_t>::Adopt(indices, count,
                                                      [](void* q) { delete[] static_cast<int32_t*>(q); });
        }
    }
    return arrays;
}

bool HLHostWorldAdapter::SetCameraPosAndOrientation(const HLWorldPoint& target, const Corvane::Vector3f& up,
                                                    const HLWorldPoint& eye)
{
    // The order changes here: the event gives target, up, eye, while the world takes eye, target,
    // up. Two of them share a type, so the compiler would not notice a swap.
    return _world->SetCameraPosAndOrientation(eye, target, up);
}

bool HLHostWorldAdapter::SetCameraFieldOfView(float fov)
{
    return _world->SetFieldOfView(fov);
}

bool HLHostWorldAdapter::SetCameraFieldOfViewByAspect(float fov)
{
    // The angle is handed on as the vertical field of view, unlike in SetCameraFieldOfView.
    return _world->SetFieldOfViewVertical(fov);
}

bool HLHostWorldAdapter::SetCameraFormat(bool perspective, float a, float b, float c, float orthoScale)
{
    // The projection kind travels as a float in the first slot, 1 for perspective and 0 otherwise.
    return _world->SetCameraFormat({perspective ? 1.0f : 0.0f, a, b, c, orthoScale});
}

bool HLHostWorldAdapter::SetCameraImagePlane(float offsetX, float offsetY, float scale)
{
    return _world->SetImagePlane({offsetX, offsetY, scale, 0.0f});
}

bool HLHostWorldAdapter::SetCameraFStop(float aperture)
{
    return _world->SetFStop(aperture);
}

bool HLHostWorldAdapter::SetCameraDOFEnable(bool enabled)
{
    return _world->SetDOFEnabled(enabled);
}

bool HLHostWorldAdapter::NewPrimitiveMesh(HostMesh& mesh)
{
    // The mesh gives up its arrays whatever the world answers, so a call that returned false
    // cannot be repeated with the same event. The id is untouched by the move, so the order in
    // which the two arguments are evaluated does not matter.
    return _world->NewPrimitiveMesh(mesh.meshId, TakeMeshArrays(mesh));
}

bool HLHostWorldAdapter::UpdatePrimitiveMesh(HostMesh& mesh)
{
    return _world->UpdatePrimitiveMesh(mesh.meshId, TakeMeshArrays(mesh));
}

bool HLHostWorldAdapter::NewPrimitiveInstance(const HostInstance& instance)
{
    return _world->NewPrimitiveInstance(instance.instanceId, instance.meshId, instance.materialId, instance.flags,
                                        Colour3(instance.layerColour), Elements(instance));
}

bool HLHostWorldAdapter::UpdatePrimitiveInstance(const HostInstance& instance)
{
    // No mesh id is passed on, so a changed meshId in the event has no effect here; material,
    // flags, layer colour and transform are sent in full each time.
    return _world->UpdatePrimitiveInstance(instance.instanceId, instance.materialId, instance.flags,
                                           Colour3(instance.layerColour), Elements(instance));
}

bool HLHostWorldAdapter::SetLocation(float latitude, float longitude)
{
    return _world->SetSkyLocation(latitude, longitude);
}

bool HLHostWorldAdapter::SetDate(const Corvane::Date& date)
{
    return _world->SetSkyDate(date);
}

bool HLHostWorldAdapter::SetSunDirection(const Corvane::Vector3f& direction)
{
    return _world->SetSunDirection(direction);
}

bool HLHostWorldAdapter::SetFog(bool on, float firstDistance, float secondDistance, const Corvane::Vector3f& colour)
{
    return _world->SetFog(on, firstDistance, secondDistance, Colour3(colour));
}

bool HLHostWorldAdapter::SetDefaultMaterials(const Corvane::Vector3f& front, const Corvane::Vector3f& back)
{
    return _world->UpdateDefaultMaterial(Colour3(front), Colour3(back));
}

bool HLHostWorldAdapter::NewMaterial(const HostMaterial& material)
{
    return _world->NewMaterial(material.materialId, MaterialValues(material));
}

bool HLHostWorldAdapter::UpdateMaterial(const HostMaterial& material)
{
    return _world->UpdateMaterial(material.materialId, MaterialValues(material));
}

bool HLHostWorldAdapter::SetRenderSize(int width, int height)
{
    return _world->SetRenderSize(width, height);
}

bool HLHostWorldAdapter::RemovePrimitive(int meshId)
{
    return _world->RemovePrimitive(meshId);
}

bool HLHostWorldAdapter::RemovePrimitiveInstance(int instanceId)
{
    return _world->RemovePrimitiveInstance(instanceId);
}

bool HLHostWorldAdapter::RemoveMaterial(int materialId)
{
    return _world->RemoveMaterial(materialId);
}

bool HLHostWorldAdapter::UpdateSectionPlane(bool on, const Corvane::Vector4f& plane, double distance)
{
    return _world->SetSectionPlane(on, plane, distance);
}

bool HLHostWorldAdapter::UpdateRenderingOptions(bool shadowsOnGeometry, bool shadowsOnGround, bool layerColours)
{
    return _world->UpdateRenderingOptions(shadowsOnGeometry, shadowsOnGround, layerColours);
}

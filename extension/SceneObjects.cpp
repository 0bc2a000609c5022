/*
 * Holds the scene objects' out-of-line members: face creation and destruction, and the matrix
 * setters, which copy the caller's floats.
 */
#include "extension/SceneObjects.h"

#include <algorithm>

Primitive::~Primitive()
{
    // The last created face ends first.
    while (!faces.empty())
        faces.pop_back();
}

// The pointer stays owned by the primitive; callers must not delete it.
IFace* Primitive::create_face()
{
    faces.push_back(std::make_unique<Face>());
    return faces.back().get();
}

void Primitive::set_correction_transforms(const float* points, const float* normals)
{
    if (points)
        std::copy(points, points + 16, correctionPoints.begin());
    if (normals)
        std::copy(normals, normals + 16, correctionNormals.begin());
}

void PrimitiveInstance::set_world_matrix(const float* matrix)
{
    if (matrix)
        std::copy(matrix, matrix + 16, worldMatrix.begin());
}

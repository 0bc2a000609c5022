#pragma once

// The numbers of a host mesh as they arrive, judged before anything is built from them: a value
// that is not a number or lies beyond what the ray tracer takes cannot render.

#include "server/engine/world/HLMeshData.h"

#include <cstddef>

// Positions, normals and texture coordinates beyond this (in absolute value) cannot render: the
// ray tracer leaves out geometry past it.
constexpr float kHLMaxMeshValue = 1.0e17f;

struct HLMeshCheckResult
{
    size_t triangles = 0; // in all partitions, before the check
    size_t dropped = 0;   // left out
};

// Leaves out every triangle with a corner whose position, normal or texture coordinate (either
// channel) is not a number or lies beyond kHLMaxMeshValue, and gives such values of the points no
// triangle keeps a harmless one (the position of a sound point, so that the mesh's extent, and with
// it the ground plane, stays that of what renders). A corner index outside the points is not judged
// here. Nothing is copied when every value is sound.
HLMeshCheckResult DropUnrenderableTriangles(HLMeshArrays& arrays);

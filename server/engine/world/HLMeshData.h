#pragma once

#include <cstdint>
#include <vector>

namespace Corvane {
class IMgrConsole;
class IBeamkitContext;
}

// One partition of a host mesh as the mesh message carries it: the materials of its two sides, its
// shadow flags (bit 0 casts, bit 1 receives) and three corner indices per triangle. One index
// addresses the position, the normal and both coordinate channels of a corner.
struct HLMeshPartition
{
    int32_t frontMaterialId = 0;
    int32_t backMaterialId = 0;
    int32_t flags = 0;
    std::vector<int32_t> indices;
};

// The arrays of one new- or update-mesh message, three floats per value. The message hands them
// over (moved, not copied) to the mesh that serves them.
struct HLMeshArrays
{
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> frontUVQ;
    std::vector<float> backUVQ;
    std::vector<HLMeshPartition> partitions;
};

// What the host meshes and instances need of the SDK runtime: the ray-tracing context they build in
// and the console their failures go to (standard output while there is none).
struct HLRuntime
{
    Corvane::IBeamkitContext* context = nullptr;
    Corvane::IMgrConsole* console = nullptr;
};

// "Error: <module>:<line>" at error level on the runtime's console, or on standard output.
void HLReportError(const HLRuntime* runtime, const char* module, int line);

/*
 * Hands out a mesh's arrays as counts, face corners and bulk copies, and can later give up the
 * arrays while still answering the counts. The constructor takes the arrays over; ReleaseValues
 * records the sizes before emptying them, and from then on face lookups and copies write nothing.
 * Partition entries outlive the release with their material ids and flags, so GetPartitionInfo
 * keeps working. Callers must therefore finish reading corners and values before releasing.
 */
#include "server/engine/world/PHMeshServer.h"

#include "core/IMgrConsole.h"
#include "entities/ParallelFor.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

// Falls back to standard output when there is no runtime or it has no console, so a failure at
// that stage still leaves a line.
void HLReportError(const HLRuntime* runtime, const char* module, int line)
{
    if (runtime && runtime->console)
        runtime->console->Error("Error: %s:%d\n", module, line);
    else
        std::printf("Error: %s:%d\n", module, line);
}

PHMeshServer::PHMeshServer(HLMeshArrays arrays, HLPrimitiveMesh* mesh) : _arrays(std::move(arrays)), _mesh(mesh) {}

int PHMeshServer::GetFaceCount(int partition)
{
    if (partition < 0 || partition >= GetPartitionCount())
        return 0;
    // The index lists are empty after release, so the recorded count answers instead. Before it,
    // 12 indices make 4 faces.
    if (_released)
        return _counts.faces[static_cast<size_t>(partition)];
    return static_cast<int>(_arrays.partitions[static_cast<size_t>(partition)].indices.size() / 3);
}

void PHMeshServer::ReleaseValues()
{
    // A second run would count the emptied arrays and overwrite the recorded sizes with zeros.
    if (_released)
        return;
    _counts.positions = Triples(_arrays.positions);
    _counts.normals = Triples(_arrays.normals);
    _counts.coords[0] = Triples(_arrays.frontUVQ);
    _counts.coords[1] = Triples(_arrays.backUVQ);
    _counts.faces.clear();
    // Counts are pushed in partition order because GetFaceCount looks them up by partition number.
    // Only the indices go; the entry itself stays.
    for (HLMeshPartition& partition : _arrays.partitions) {
        _counts.faces.push_back(static_cast<int>(partition.indices.size() / 3));
        partition.indices = HLMeshArray<int32_t>();
    }
    _arrays.positions = HLMeshArray<float>();
    _arrays.normals = HLMeshArray<float>();
    _arrays.frontUVQ = HLMeshArray<float>();
    _arrays.backUVQ = HLMeshArray<float>();
    _released = true;
}

// A partition or face out of range, or a released mesh, leaves `indices` untouched, so the caller
// cannot tell from the call whether it was filled.
void PHMeshServer::Face(int face, int indices[3], int partition) const
{
    if (partition < 0 || partition >= static_cast<int>(_arrays.partitions.size()) || face < 0)
        return;
    const HLMeshArray<int32_t>& corners = _arrays.partitions[static_cast<size_t>(partition)].indices;
    // Widened before multiplying, so a large face number does not overflow an int. The check below
    // also refuses an incomplete last face: with 7 indices, face 2 would need 9.
    const size_t first = static_cast<size_t>(face) * 3;
    if (first + 3 > corners.size())
        return;
    indices[0] = corners[first];
    indices[1] = corners[first + 1];
    indices[2] = corners[first + 2];
}

void PHMeshServer::GetPositionFace(int face, int indices[3], int partition)
{
    Face(face, indices, partition);
}

void PHMeshServer::GetNormalFace(int face, int indices[3], int partition)
{
    Face(face, indices, partition);
}

// Positions, normals and both coordinate channels share one index list, so the same corner number
// addresses all of them.
void PHMeshServer::GetCoordFace(int channel, int face, int indices[3], int partition)
{
    if (HasCoordChannel(channel))
        Face(face, indices, partition);
}

// The destination is a fresh runtime buffer whose pages the kernel clears on first touch: a large
// copy goes in slices on several threads, which take those faults side by side.
void PHMeshServer::Copy(const HLMeshArray<float>& values, void* destination, size_t bytes)
{
    // Floats past the last full triple are not copied: 10 floats make 36 bytes. The caller's size
    // must match exactly; otherwise nothing is written, not even a part.
    const size_t whole = values.size() / 3 * 3 * sizeof(float);
    if (!destination || bytes != whole || whole == 0)
        return;
    constexpr size_t kSliceBytes = size_t{1} << 20;
    const auto* from = reinterpret_cast<const std::byte*>(values.data());
    auto* to = static_cast<std::byte*>(destination);
    // The ranges are byte offsets, and a slice boundary inside a float does no harm because the
    // bytes are moved unchanged.
    Corvane::Entities::ParallelFor(whole, kSliceBytes, [&](size_t begin, size_t end, size_t) {
        std::memcpy(to + begin, from + begin, end - begin);
    });
}

void PHMeshServer::CopyPositions(void* destination, size_t bytes)
{
    Copy(_arrays.positions, destination, bytes);
}

void PHMeshServer::CopyNormals(void* destination, size_t bytes)
{
    Copy(_arrays.normals, destination, bytes);
}

int PHMeshServer::GetCoordCount(int channel)
{
    // Channel 0 is the front coordinates and channel 1 the back, in the order ReleaseValues
    // recorded them; another channel counts 0.
    if (_released)
        return channel == 0 || channel == 1 ? _counts.coords[channel] : 0;
    if (channel == 0)
        return Triples(_arrays.frontUVQ);
    if (channel == 1)
        return Triples(_arrays.backUVQ);
    return 0;
}

void PHMeshServer::CopyCoords(int channel, void* destination, size_t bytes)
{
    if (channel == 0)
        Copy(_arrays.frontUVQ, destination, bytes);
    else if (channel == 1)
        Copy(_arrays.backUVQ, destination, bytes);
}

std::string PHMeshServer::GetAttributeName(Corvane::Entities::IMeshPrimitive::AttributeSemantic semantic, int channel)
{
    switch (semantic) {
    case Corvane::Entities::IMeshPrimitive::kAttributeSemantic_Positions:
        return "Position";
    case Corvane::Entities::IMeshPrimitive::kAttributeSemantic_Normals:
        return "Normal";
    case Corvane::Entities::IMeshPrimitive::kAttributeSemantic_TexCoords:
        // Every channel other than 0 gets the back name; positions and normals ignore the channel.
        return channel == 0 ? "FrontUVQ" : "BackUVQ";
    }
    return "UnknownAttribute";
}

// Goes through GetFaceCount, so the total is the same before and after release.
int PHMeshServer::GetTotalFaceCount()
{
    int total = 0;
    for (int p = 0; p < GetPartitionCount(); ++p)
        total += GetFaceCount(p);
    return total;
}

bool PHMeshServer::GetPartitionInfo(int partition, int& frontId, int& backId, bool& castsShadows,
                                    bool& receivesShadows) const
{
    if (partition < 0 || partition >= static_cast<int>(_arrays.partitions.size()))
        return false;
    const HLMeshPartition& p = _arrays.partitions[static_cast<size_t>(partition)];
    frontId = p.frontMaterialId;
    backId = p.backMaterialId;
    // These partition bits are numbered apart from HLWorld's instance flags, where casting is 4
    // and receiving 8: here flags of 3 mean both, so the two sets cannot be mixed.
    castsShadows = (p.flags & 1) != 0;
    receivesShadows = (p.flags & 2) != 0;
    return true;
}

float PHMeshServer::ComputeLowestZ(const float* p, size_t count, const Corvane::Matrix34f& objToWorld)
{
    // The host's sixteen floats in the order sent: world z = x m2 + y m6 + z m10 + m14.
    const float* m = &objToWorld.m[0][0];
    float lowest = kEmptyLowestZ;
    // A null pointer or no points answers kEmptyLowestZ. A NaN height never compares lower and is
    // passed over. With an identity linear part and m14 = 10, the point (1, 2, 3) gives 13.
    for (size_t i = 0; p && i < count; ++i)
        lowest = std::min(lowest, p[3 * i] * m[2] + p[3 * i + 1] * m[6] + p[3 * i + 2] * m[10] + m[14]);
    return lowest;
}

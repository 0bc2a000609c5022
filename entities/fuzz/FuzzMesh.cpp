// Any byte string as a host mesh: counts, face indices, partitions, channels and values come from
// the bytes, lies included (negative counts, indices past the arrays, face counts the arrays do
// not hold). Building, tangent frames, updates and attribute binding must refuse or succeed,
// never read or write past a buffer.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/AssertHandlers.h"
#include "core/IMgrConsole.h"
#include "entities/MeshPrimitive.h"
#include "entities/tests/SimpleMeshServer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Corvane;
using namespace Corvane::Entities;
using namespace Corvane::Entities::Testing;

namespace {

class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size) : _data(data), _size(size) {}

    uint8_t Byte()
    {
        return _at < _size ? _data[_at++] : 0;
    }
    // Mostly small counts, now and then a negative one.
    int Count(int limit)
    {
        const uint8_t b = Byte();
        return b >= 0xF8 ? -static_cast<int>(b & 7) - 1 : b % (limit + 1);
    }
    // Indices around a small vertex count, past it and below zero.
    int Index() { return static_cast<int8_t>(Byte()) / 4; }
    float Float()
    {
        uint8_t raw[4] = {Byte(), Byte(), Byte(), Byte()};
        float value = 0.0f;
        std::memcpy(&value, raw, sizeof(value));
        return value;
    }
    Vector3f Vector() { return {Float(), Float(), Float()}; }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

std::vector<Vector3f> Values(Bytes& bytes, int count)
{
    std::vector<Vector3f> values;
    for (int i = 0; i < count; ++i)
        values.push_back(bytes.Vector());
    return values;
}

PartitionFaces Faces(Bytes& bytes, const std::vector<int>& faceCounts)
{
    PartitionFaces faces(faceCounts.size());
    for (size_t p = 0; p < faceCounts.size(); ++p) {
        for (int f = 0; f < faceCounts[p]; ++f)
            faces[p].push_back({bytes.Index(), bytes.Index(), bytes.Index()});
    }
    return faces;
}

MeshData Mesh(Bytes& bytes)
{
    MeshData data;
    std::vector<int> faceCounts(static_cast<size_t>(bytes.Byte() % 4));
    for (int& faces : faceCounts)
        faces = bytes.Byte() % 8;
    data.positions = Values(bytes, bytes.Byte() % 12);
    data.normals = Values(bytes, bytes.Byte() % 12);
    data.positionFaces = Faces(bytes, faceCounts);
    data.normalFaces = Faces(bytes, faceCounts);
    const int channels = bytes.Byte() % 3;
    for (int c = 0; c < channels; ++c) {
        CoordChannel& channel = data.channels[c * (1 + bytes.Byte() % 2)];
        channel.values = Values(bytes, bytes.Byte() % 12);
        channel.faces = Faces(bytes, faceCounts);
        channel.needsTangents = bytes.Byte() % 4 != 0;
    }
    // Lies about the arrays.
    const uint8_t lies = bytes.Byte();
    if (lies & 1)
        data.partitionCount = bytes.Count(5);
    if (lies & 2)
        data.faceCounts = {bytes.Count(9), bytes.Count(9)};
    if (lies & 4)
        data.positionCount = bytes.Count(14);
    if (lies & 8)
        data.normalCount = bytes.Count(14);
    if ((lies & 16) && !data.channels.empty())
        data.channels.begin()->second.count = bytes.Count(14);
    if (lies & 32)
        data.channelCount = bytes.Count(4);
    return data;
}

// A context per input: the runtime keeps a slot for every object a context ever made, so one
// shared context would grow from input to input.
IBeamkitContext* NewContext()
{
    static const bool quietened = [] {
        static AssertHandler_Null quiet;
        SetActiveAssertHandler(&quiet);
        GetMgrConsole()->SetVerbosity(0);
        return true;
    }();
    (void)quietened;
    static const int64_t attributes[] = {BK_CONTEXT_THREADS, 1, 0};
    IBeamkitContext* made = GetMgrBeamkit()->CreateBeamkitContext(nullptr, false, false, attributes);
    if (made)
        GetMgrBeamkit()->SetCurrentBeamkitContext(made);
    return made;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IBeamkitContext* context = NewContext();
    if (!context)
        return 0;
    Bytes bytes(data, size);
    auto* server = new SimpleMeshServer(Mesh(bytes));
    {
        MeshPrimitive mesh;
        mesh.Init(context, server, true);
        mesh.BuildBuffers();
        for (int step = 0; step < 4; ++step) {
            const uint8_t op = bytes.Byte();
            switch (op % 6) {
            case 0: // the host sends a changed mesh
                server->data = Mesh(bytes);
                break;
            case 1:
                mesh.UpdateBuffers(static_cast<IMeshPrimitive::AttributeSemantic>(op / 6 % 4), bytes.Count(3) - 1,
                                   false, (op & 64) != 0);
                break;
            case 2:
                mesh.Shutdown();
                mesh.BuildBuffers();
                break;
            case 3:
                mesh.ApplyAttribute(static_cast<IMeshPrimitive::AttributeSemantic>(op / 6 % 4), bytes.Count(3) - 1,
                                    0, nullptr, bytes.Count(4) - 1);
                break;
            case 4:
                mesh.ApplyPrimitive(bytes.Count(4) - 1);
                break;
            default:
                mesh.GetFaceCount(bytes.Count(4) - 1);
                break;
            }
        }
    }
    GetMgrBeamkit()->DestroyBeamkitContext(context);
    return 0;
}

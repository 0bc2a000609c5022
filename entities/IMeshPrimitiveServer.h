#pragma once

#include "entities/IMeshPrimitive.h"

#include <cstddef>
#include <string>

namespace Corvane::Entities {

// The source of a mesh's geometry, implemented by whoever owns the data (the render server's host
// mesh). The mesh reads nothing else of its owner. Everything it answers is treated as outside
// input: counts and face indices are checked before anything reaches the runtime. While the mesh
// holds the lock, the face reads (Get*Face) of a large mesh come from several threads at once, so
// they must only read.
class IMeshPrimitiveServer
{
public:
    // Bits of the Lock mask: what the following reads touch.
    enum LockMask
    {
        kLock_PositionValues = 1,
        kLock_NormalValues = 2,
        kLock_CoordValues = 4,
        kLock_PositionFaces = 8,
        kLock_NormalFaces = 16,
        kLock_CoordFaces = 32,
        kLock_All = 63,
    };

    virtual ~IMeshPrimitiveServer() = default;

    virtual void DeleteThis() = 0;
    // Called before every read sequence; false ends the operation (and no Unlock follows).
    virtual bool Lock(int mask) = 0;
    virtual bool Unlock() = 0;
    virtual int GetPartitionCount() = 0;
    // Triangles of the partition, the same for every attribute.
    virtual int GetFaceCount(int partition) = 0;
    virtual int GetPositionCount() = 0;
    virtual void GetPositionFace(int face, int indices[3], int partition) = 0;
    // Copies packed Vector3f values; `bytes` is the size of the destination.
    virtual void CopyPositions(void* destination, size_t bytes) = 0;
    virtual int GetNormalCount() = 0;
    virtual void GetNormalFace(int face, int indices[3], int partition) = 0;
    virtual void CopyNormals(void* destination, size_t bytes) = 0;
    virtual int GetCoordChannelCount() = 0;
    virtual bool HasCoordChannel(int channel) = 0;
    virtual int GetCoordCount(int channel) = 0;
    virtual void GetCoordFace(int channel, int face, int indices[3], int partition) = 0;
    // UVQ triples.
    virtual void CopyCoords(int channel, void* destination, size_t bytes) = 0;
    virtual bool GetNeedsTangents(int channel) = 0;
    // Whether the attribute's faces are the positions' faces, corner for corner, in every
    // partition, and stay so while the mesh lives. The mesh then keeps one index buffer for both and
    // reads those faces once. A server that cannot promise it answers false.
    virtual bool SharesPositionFaces(IMeshPrimitive::AttributeSemantic, int) { return false; }
    // The attribute's base name; programs declare it as "a_" followed by this.
    virtual std::string GetAttributeName(IMeshPrimitive::AttributeSemantic semantic, int channel) = 0;
    virtual int GetTotalFaceCount() = 0;
};

}

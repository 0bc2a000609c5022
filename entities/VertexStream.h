#pragma once

#include <cstddef>

namespace Corvane {
class IBeamkitContext;
class IBKBuffer;
}

namespace Corvane::Entities {

// One attribute's vertex values in a runtime buffer: packed Vector3f, 12 bytes an element. The
// buffer always has room for at least one element, so an empty attribute can still be bound.
class VertexStream
{
public:
    static constexpr size_t kElementBytes = 12;

    explicit VertexStream(IBeamkitContext* context);
    ~VertexStream();
    VertexStream(const VertexStream&) = delete;
    VertexStream& operator=(const VertexStream&) = delete;

    bool Init(int count);
    // Gives the buffer storage for a new element count; the contents are undefined afterwards.
    bool Resize(int count);
    // Declares the buffer as the vertex values of the attribute at `location` on the bound
    // primitive.
    void Setup(int location);
    void Shutdown();

    IBKBuffer* GetBuffer() const { return _pBuffer; }
    int GetNumElements() const { return _count; }

private:
    IBeamkitContext* _pContext;
    IBKBuffer* _pBuffer = nullptr;
    int _count = 0;
};

}

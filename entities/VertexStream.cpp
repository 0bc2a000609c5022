/*
 * Creates, resizes, binds and destroys one context buffer of packed three-float elements, for
 * which Init must succeed before Setup has anything to bind.
 */
#include "entities/VertexStream.h"

#include "beamkit/bk.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "beamkit_wrapper/IBeamkitContext.h"

#include <algorithm>

namespace Corvane::Entities {

VertexStream::VertexStream(IBeamkitContext* context) : _pContext(context) {}

VertexStream::~VertexStream()
{
    Shutdown();
}

bool VertexStream::Init(int count)
{
    if (!_pContext || count < 0)
        return false;
    _pBuffer = _pContext->CreateIBKBuffer();
    if (!_pBuffer)
        return false;
    _count = count;
    // A count of 0 still asks for 12 bytes, and a count of 5 for 60, while _count keeps the real
    // number.
    return _pBuffer->Init(IBKBuffer::kUsage_StaticDraw,
                          static_cast<size_t>(std::max(count, 1)) * kElementBytes);
}

bool VertexStream::Resize(int count)
{
    if (!_pBuffer || count < 0)
        return false;
    // The count changes only after the buffer has resized, so a refusal leaves the old one
    // standing.
    if (!_pBuffer->Resize(IBKBuffer::kUsage_StaticDraw,
                          static_cast<size_t>(std::max(count, 1)) * kElementBytes, false))
        return false;
    _count = count;
    return true;
}

void VertexStream::Setup(int location)
{
    if (!_pBuffer)
        return;
    bkBindBuffer(BK_ARRAY_BUFFER, _pBuffer->GetBKBuffer());
    bkVertexAttribBuffer(location, 3, BK_FLOAT, BK_FALSE, static_cast<BKsizei>(kElementBytes), 0);
}

void VertexStream::Shutdown()
{
    if (_pBuffer && _pContext)
        _pContext->DestroyIBKBuffer(_pBuffer);
    _pBuffer = nullptr;
}

}

/*
 * Keeps one index buffer per mesh partition and points vertex attributes at it. Init takes index
 * counts, not face counts, and creates the buffers; Setup then binds one of them for an attribute.
 * Shutdown, which the destructor also runs, gives them back to the context that made them.
 */
#include "entities/IndexStream.h"

#include "beamkit/bk.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "beamkit_wrapper/IBeamkitContext.h"

namespace Corvane::Entities {

IndexStream::IndexStream(IBeamkitContext* context) : _pContext(context) {}

IndexStream::~IndexStream()
{
    Shutdown();
}

bool IndexStream::Init(std::vector<int> counts)
{
    _counts = std::move(counts);
    if (!_pContext)
        return false;
    _buffers.reserve(_counts.size());
    for (int count : _counts) {
        IBKBuffer* buffer = _pContext->CreateIBKBuffer();
        if (!buffer)
            return false;
        // Stored before its storage is made, so that Shutdown also gives back a buffer whose Init
        // failed. A count of 12 asks for 48 bytes; a count of 0 asks for none.
        _buffers.push_back(buffer);
        if (count > 0 && !buffer->Init(IBKBuffer::kUsage_StaticDraw, static_cast<size_t>(count) * kIndexBytes))
            return false;
    }
    return true;
}

void IndexStream::Setup(int partition, int location)
{
    IBKBuffer* buffer = GetBuffer(partition);
    if (!buffer)
        return;
    bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, buffer->GetBKBuffer());
    bkVertexAttribIndicesBuffer(location, BK_UNSIGNED_INT, static_cast<BKsizei>(kIndexBytes), 0);
}

void IndexStream::Shutdown()
{
    if (_pContext) {
        for (IBKBuffer* buffer : _buffers)
            _pContext->DestroyIBKBuffer(buffer);
    }
    _buffers.clear();
}

IBKBuffer* IndexStream::GetBuffer(int partition) const
{
    if (partition < 0 || partition >= static_cast<int>(_buffers.size()))
        return nullptr;
    return _buffers[static_cast<size_t>(partition)];
}

int IndexStream::GetNumElements(int partition) const
{
    if (partition < 0 || partition >= static_cast<int>(_counts.size()))
        return 0;
    return _counts[static_cast<size_t>(partition)];
}

}

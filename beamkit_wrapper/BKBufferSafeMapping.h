#pragma once

#include "beamkit_wrapper/BKBufferMapping.h"
#include "beamkit_wrapper/IBKBuffer.h"

#include <cstring>
#include <new>

namespace Corvane {

// Works on a host copy of a buffer's bytes and writes the whole copy back at the end of the scope
// (whatever the access). When the buffer's bytes could not be read, the copy starts zeroed and is
// never written back: the buffer keeps its contents rather than receiving bytes it never held.
template <class T>
class BKBufferSafeMapping
{
public:
    BKBufferSafeMapping(IBKBuffer* buffer, BKBufferMapping::Access access)
        : _pBuffer(buffer), _access(access)
    {
        const size_t bytes = _Bytes();
        BKbuffer saved = bkGetBuffer(BK_PIXEL_PACK_BUFFER_BINDING);
        bkBindBuffer(BK_PIXEL_PACK_BUFFER, _Handle());
        const void* map = bkMapBuffer(BK_PIXEL_PACK_BUFFER, BK_READ_ONLY);
        _pCopy = new (std::nothrow) T[bytes / sizeof(T) + 1]();
        if (map && _pCopy) {
            std::memcpy(_pCopy, map, bytes);
            _bRead = true;
        }
        if (map)
            bkUnmapBuffer(BK_PIXEL_PACK_BUFFER);
        bkBindBuffer(BK_PIXEL_PACK_BUFFER, saved);
    }

    ~BKBufferSafeMapping()
    {
        if (_bRead) {
            BKbuffer saved = bkGetBuffer(BK_PIXEL_PACK_BUFFER_BINDING);
            bkBindBuffer(BK_PIXEL_PACK_BUFFER, _Handle());
            void* map = bkMapBuffer(BK_PIXEL_PACK_BUFFER, BK_WRITE_ONLY);
            if (map) {
                std::memcpy(map, _pCopy, _Bytes());
                bkUnmapBuffer(BK_PIXEL_PACK_BUFFER);
            }
            bkBindBuffer(BK_PIXEL_PACK_BUFFER, saved);
        }
        delete[] _pCopy;
    }

    BKBufferSafeMapping(const BKBufferSafeMapping&) = delete;
    BKBufferSafeMapping& operator=(const BKBufferSafeMapping&) = delete;

    T* GetMap() { return _pCopy; }

private:
    size_t _Bytes() const { return _pBuffer ? _pBuffer->GetSize() : 0; }
    BKbuffer _Handle() const { return _pBuffer ? _pBuffer->GetBKBuffer() : nullptr; }

    IBKBuffer* _pBuffer;
    T* _pCopy = nullptr;
    [[maybe_unused]] BKBufferMapping::Access _access; // kept for the caller; changes nothing
    bool _bRead = false;
};

}

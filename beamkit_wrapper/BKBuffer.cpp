#include "beamkit_wrapper/BKBuffer.h"

#include "beamkit_wrapper/BKBufferMapping.h"
#include "beamkit_wrapper/BeamkitContextImp.h"
#include "core/IMgrConsole.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Corvane {

BKBuffer::BKBuffer(IBeamkitContext* context) : _pContext(context), _runtime(RuntimeContextOf(context))
{
}

BKBuffer::~BKBuffer()
{
    Shutdown();
}

int BKBuffer::UsageToBKEnum(Usage usage)
{
    static const int kUsages[] = {BK_STATIC_DRAW, BK_DYNAMIC_DRAW, BK_STREAM_DRAW,
                                  BK_STATIC_READ, BK_DYNAMIC_READ, BK_STREAM_READ,
                                  BK_STATIC_COPY, BK_DYNAMIC_COPY, BK_STREAM_COPY};
    const int index = static_cast<int>(usage);
    if (index < 0 || index >= static_cast<int>(sizeof(kUsages) / sizeof(kUsages[0])))
        return 0;
    return kUsages[index];
}

bool BKBuffer::_Allocate(Usage usage, size_t size, const void* data)
{
    // The runtime keeps only the first error until it is read: an older one still pending would
    // hide a refused allocation or pass for one. It is reported now, and the read below then
    // speaks of this allocation alone.
    _pContext->ErrorCheck();
    BKbuffer saved = bkGetBuffer(BK_ARRAY_BUFFER_BINDING);
    bkBindBuffer(BK_ARRAY_BUFFER, _hBuffer);
    bkBufferData(BK_ARRAY_BUFFER, static_cast<BKsizeiptr>(size), data,
                 static_cast<BKenum>(UsageToBKEnum(usage)));
    // A refused allocation keeps the old storage; the stored size must keep describing it, or
    // mappings would copy past the runtime's memory.
    const bool refused = _pContext->ErrorCheck();
    bkBindBuffer(BK_ARRAY_BUFFER, saved);
    return !refused;
}

bool BKBuffer::Init(Usage usage, size_t size)
{
    if (!_pContext || size == 0)
        return false;
    bkGenBuffers(1, &_hBuffer);
    if (!_hBuffer)
        return false;
    if (!_Allocate(usage, size, nullptr))
        return false;
    _size = size;
    return true;
}

bool BKBuffer::Resize(Usage usage, size_t size, bool keepContents)
{
    if (!_pContext || size == 0 || !_hBuffer)
        return false;
    if (keepContents && _size > 0) {
        char* host = new (std::nothrow) char[size]();
        if (!host)
            return false;
        {
            BKBufferMapping mapping(this, BKBufferMapping::kAccess_ReadWrite,
                                    BKBufferMapping::kBindPoint_Array);
            if (!mapping.GetMap()) {
                delete[] host;
                return false;
            }
            std::memcpy(host, mapping.GetMap(), std::min(size, _size));
        }
        const bool allocated = _Allocate(usage, size, host);
        delete[] host;
        if (!allocated)
            return false;
    } else if (!_Allocate(usage, size, nullptr)) {
        return false;
    }
    _size = size;
    return true;
}

void BKBuffer::Shutdown()
{
    if (_hBuffer) {
        // The handle belongs to this buffer's context, which need not be current on this thread;
        // the thread's own context is current again afterwards.
        ScopedBeamkitContext current(_runtime);
        if (!current.Lost())
            bkDeleteBuffers(1, &_hBuffer);
        _hBuffer = nullptr;
    }
    _pContext = nullptr;
}

size_t BKBuffer::GetSize()
{
    return _size;
}

BKbuffer& BKBuffer::GetBKBuffer()
{
    return _hBuffer;
}

const BKbuffer& BKBuffer::GetBKBuffer() const
{
    return _hBuffer;
}

bool BKBuffer::Bind(int target)
{
    bkBindBuffer(static_cast<BKenum>(target), _hBuffer);
    if (bkGetError() == BK_NO_ERROR)
        return true;
    const char* name = bkGetBufferParameterString(BK_UNIFORM_BLOCK_BUFFER, BK_BUFFER_NAME);
    IMgrConsole* console = _pContext ? _pContext->GetConsole() : nullptr;
    if (console)
        console->Error("BKBuffer::Bind \"%s\" %08x\n", name ? name : "",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(_hBuffer)));
    return false;
}

}

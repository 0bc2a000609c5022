/*
 * Swaps the buffer bound to one target for the length of a scope. The constructor finds the
 * binding query that matches the target, reads the current handle through it and then lets the new
 * buffer bind itself; the destructor binds the saved handle again.
 */
#include "beamkit_wrapper/AutoBindBKBuffer.h"

#include "beamkit_wrapper/IBKBuffer.h"
#include "core/Assert.h"

namespace Corvane {

namespace {

BKenum BindingQueryOf(int target)
{
    switch (target) {
    case BK_ARRAY_BUFFER: return BK_ARRAY_BUFFER_BINDING;
    case BK_ELEMENT_ARRAY_BUFFER: return BK_ELEMENT_ARRAY_BUFFER_BINDING;
    case BK_PIXEL_PACK_BUFFER: return BK_PIXEL_PACK_BUFFER_BINDING;
    case BK_PIXEL_UNPACK_BUFFER: return BK_PIXEL_UNPACK_BUFFER_BINDING;
    case BK_UNIFORM_BLOCK_BUFFER: return BK_UNIFORM_BLOCK_BUFFER_BINDING;
    default:
        CORVANE_ASSERT(0 && "Unsupported bind point", nullptr);
        return BK_ARRAY_BUFFER_BINDING;
    }
}

}

// The initializers run before the body, so the old handle is read before Bind replaces it.
// `buffer` must not be null.
AutoBindBKBuffer::AutoBindBKBuffer(IBKBuffer* buffer, int target)
    : _saved(bkGetBuffer(BindingQueryOf(target))), _target(target)
{
    buffer->Bind(target);
}

AutoBindBKBuffer::~AutoBindBKBuffer()
{
    bkBindBuffer(static_cast<BKenum>(_target), _saved);
}

}

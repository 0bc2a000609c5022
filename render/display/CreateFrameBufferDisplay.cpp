/*
 * Makes the display of the asked kind; an unknown kind or a failed allocation gives null, which
 * callers must check.
 */
#include "render/display/DisplayEmbedded_Qt.h"
#include "render/display/DisplayFloating_Qt.h"

#include <new>

namespace Corvane::Render {

IFrameBufferDisplay* CreateFrameBufferDisplay(FrameBufferDisplayType type)
{
    switch (type) {
    case Embedded:
        return new (std::nothrow) DisplayEmbedded_Qt();
    case Floating:
        return new (std::nothrow) DisplayFloating_Qt();
    }
    return nullptr;
}

}

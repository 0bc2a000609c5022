#pragma once

#include "beamkit/bk.h"

#include <cstddef>

namespace Corvane {

// One runtime buffer object; made and destroyed only through the context.
class IBKBuffer
{
public:
    enum Usage
    {
        kUsage_StaticDraw = 0,
        kUsage_DynamicDraw = 1,
        kUsage_StreamDraw = 2,
        kUsage_StaticRead = 3,
        kUsage_DynamicRead = 4,
        kUsage_StreamRead = 5,
        kUsage_StaticCopy = 6,
        kUsage_DynamicCopy = 7,
        kUsage_StreamCopy = 8,
    };

    virtual bool Init(Usage usage, size_t size) = 0;
    virtual void Shutdown() = 0;
    // With keepContents the first min(old, new) bytes survive; a failed resize keeps the old
    // storage and size.
    virtual bool Resize(Usage usage, size_t size, bool keepContents) = 0;
    virtual size_t GetSize() = 0;
    virtual BKbuffer& GetBKBuffer() = 0;
    virtual const BKbuffer& GetBKBuffer() const = 0;
    // Binds without saving the previous binding (AutoBindBKBuffer restores it).
    virtual bool Bind(int target) = 0;

protected:
    ~IBKBuffer() = default;
};

}

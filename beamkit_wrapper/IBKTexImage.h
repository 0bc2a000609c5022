#pragma once

#include <functional>

namespace Corvane {

class IBKTexImage
{
public:
    enum TextureFormat
    {
        kTF_None = 0,
        kTF_L8 = 1,
        kTF_RGB8 = 2,
        kTF_RGBA8 = 3,
        kTF_RGB32F = 4,
        kTF_RGBA32F = 5,
        kTF_L32F = 6,
        kTF_Count = 7,
    };

    virtual void Shutdown() = 0;
    // `stopped`, when given, is asked between the rows of the chain (with the runtime's lock held,
    // so it calls nothing of the runtime): true ends the chain and leaves the texture's levels as
    // they were, and the answer is false. A shutdown's stop, never a frame's.
    virtual bool GenerateMipMaps(const std::function<bool()>& stopped = {}) = 0;

protected:
    virtual ~IBKTexImage() = default;
};

}

#pragma once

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
    virtual bool GenerateMipMaps() = 0;

protected:
    virtual ~IBKTexImage() = default;
};

}

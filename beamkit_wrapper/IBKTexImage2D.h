#pragma once

#include "beamkit/bk.h"
#include "beamkit_wrapper/IBKTexImage.h"

namespace Corvane {

// One runtime 2D texture filled from host pixels. Uploads and parameter changes go through the
// context's texture binding save and restore, so a texture bound elsewhere stays bound.
class IBKTexImage2D : public IBKTexImage
{
public:
    // Wrap and filter values are runtime constants passed through unchanged; with clientStorage
    // the runtime keeps using `pixels` in place.
    virtual bool SetImage(int width, int height, IBKTexImage::TextureFormat format, int wrapMode,
                          int minFilter, int magFilter, void* pixels, bool clientStorage) = 0;
    virtual void SetWrapMode(int wrapS, int wrapT) = 0;
    virtual void SetMinFilter(int filter) = 0;
    virtual void SetMagFilter(int filter) = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual IBKTexImage::TextureFormat GetTextureFormat() = 0;
    virtual BKtexture GetBKTexture() = 0;

protected:
    ~IBKTexImage2D() override = default;
};

}

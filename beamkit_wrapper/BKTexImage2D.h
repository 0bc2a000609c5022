/*
 * Declares the texture object that ties one runtime handle to the wrapper context that binds it.
 * Copying is deleted because the destructor releases the handle, and two copies would release it
 * twice.
 */
#pragma once

#include "beamkit_wrapper/IBKTexImage2D.h"

namespace Corvane {

class IBeamkitContext;

class BKTexImage2D : public IBKTexImage2D
{
public:
    explicit BKTexImage2D(IBeamkitContext* context);
    ~BKTexImage2D() override;
    BKTexImage2D(const BKTexImage2D&) = delete;
    BKTexImage2D& operator=(const BKTexImage2D&) = delete;

    // Has to succeed before SetImage, which returns false while _hTexture is null.
    bool Init();

    void Shutdown() override;
    bool GenerateMipMaps(const std::function<bool()>& stopped) override;
    bool SetImage(int width, int height, IBKTexImage::TextureFormat format, int wrapMode,
                  int minFilter, int magFilter, void* pixels, bool clientStorage) override;
    void SetWrapMode(int wrapS, int wrapT) override;
    void SetMinFilter(int filter) override;
    void SetMagFilter(int filter) override;
    int GetWidth() override;
    int GetHeight() override;
    IBKTexImage::TextureFormat GetTextureFormat() override;
    BKtexture GetBKTexture() override;

protected:
    IBeamkitContext* _pContext;
    void* _runtime; // the runtime context of _pContext, kept past that object
    // Size and format echo the last SetImage arguments; they are not queried from the runtime.
    int _width = 0;
    int _height = 0;
    IBKTexImage::TextureFormat _format = kTF_None;
    BKtexture _hTexture = nullptr;
};

}

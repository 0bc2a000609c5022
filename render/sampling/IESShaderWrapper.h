#pragma once

#include "render/sampling/IIESShaderWrapper.h"

#include <string>

namespace Corvane {
class IBeamkitContext;
class IBKTexImage2D;
class Result;
}

namespace Corvane::Render {

class IESShaderWrapper : public IIESShaderWrapper
{
public:
    // The textures in the order the emission class names them.
    enum TextureSlot
    {
        kAnglesVert = 0,
        kAnglesHorz = 1,
        kIntensities = 2,
        kTextureCount = 3,
    };

    IESShaderWrapper() = default;
    ~IESShaderWrapper() override;
    IESShaderWrapper(const IESShaderWrapper&) = delete;
    IESShaderWrapper& operator=(const IESShaderWrapper&) = delete;

    bool Init(Effects::IMgrEffects* effects, Effects::IMgrLightShaders* lightShaders) override;
    bool Update(IAssetDataIES* data) override;
    void Shutdown() override;
    void DeleteThis() override;
    Effects::IShader* GetShader() override { return _pShaderEmission; }

protected:
    bool _InitLightArray();
    bool _CreateTextures();
    void _FreeTextures();
    bool _UploadProfile(IAssetDataIES* data);
    bool _UploadZeros();
    // The parameter chains of an update; each stops at the first failed set.
    bool _ConnectProfile(IAssetDataIES* data);
    bool _ConnectSwitchedOff();
    bool _ConnectTextures();
    template <typename T>
    bool _Set(Effects::IShader* shader, const char* name, T value);
    void _Error(const char* what, const Result* reasons);

    Effects::IMgrEffects* _pMgrEffects = nullptr;
    Effects::IMgrLightShaders* _pMgrLightShaders = nullptr;
    Effects::IShader* _pShaderEmission = nullptr;
    // Light-array form only.
    Effects::IShader* _pShaderTextures[kTextureCount] = {};
    Effects::IShader* _pShaderCoordGen = nullptr;
    // The context the textures were made in, which destroys them again.
    IBeamkitContext* _pContext = nullptr;
    IBKTexImage2D* _pTextures[kTextureCount] = {};
};

}

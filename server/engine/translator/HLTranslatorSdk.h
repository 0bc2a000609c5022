#pragma once

#include "server/engine/translator/IHLTranslatorSdk.h"

#include <memory>

class MgrCorvane;

namespace Corvane::Entities {
class DefaultPrimitive;
}
namespace Corvane::Effects {
class IShader;
}

// The translator's SDK side over the server's MgrCorvane: its assets, effects, material library
// and render manager. The host world's parts come from the world host given to it.
class HLTranslatorSdk : public IHLTranslatorSdk
{
public:
    HLTranslatorSdk(MgrCorvane* sdk, IHLWorldHost* worldHost);
    ~HLTranslatorSdk() override;

    void AddAssetSearchPath(int type, const std::string& folder) override;
    bool AddEffectLibrary(const std::string& fileName, std::string& results) override;
    bool LoadMaterialLibrary(const std::string& assetName, bool& found, std::string& path) override;
    bool SetUpAutoFocus(std::string& error) override;
    void DestroyAutoFocus() override;
    void AddFrameBufferAttachments() override;
    void ApplyRenderSettings(const RenderSessionParams& params, Corvane::Render::IImageFilter* filter) override;
    void RequireRestart() override;
    void ShutdownRenderer() override;
    bool GetFrameBufferSize(int& width, int& height) override;
    bool ReadAutoFocusDepth(std::vector<float>& values, int& width, int& height) override;
    IHLWorldHost* GetWorldHost() override { return _worldHost; }

private:
    MgrCorvane* _sdk;
    IHLWorldHost* _worldHost;
    int _autoFocusIndex = -1;
    std::unique_ptr<Corvane::Entities::DefaultPrimitive> _autoFocus;
    Corvane::Effects::IShader* _autoFocusMedium = nullptr;
};

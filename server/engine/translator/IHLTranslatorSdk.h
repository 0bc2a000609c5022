#pragma once

#include <string>
#include <vector>

struct RenderSessionParams;
class IHLWorldHost;

namespace Corvane::Render {
class IImageFilter;
}

// What the translator asks of the SDK beyond the server: the host libraries, the auto-focus
// sub-render, the session's attachments and settings, restarts and the frame buffers. The program
// serves it from MgrCorvane; tests give a fake.
class IHLTranslatorSdk
{
public:
    enum AssetType
    {
        kEffectLibraries = 1,
        kMaterialLibraries = 3,
    };

    virtual ~IHLTranslatorSdk() = default;
    virtual void AddAssetSearchPath(int type, const std::string& folder) = 0;
    // One effect library by file name; false with the manager's result text.
    virtual bool AddEffectLibrary(const std::string& fileName, std::string& results) = 0;
    // Acquires the asset of type 3, loads the material library from it and releases it. found is
    // false when there is no such asset; path is the asset's path when there is.
    virtual bool LoadMaterialLibrary(const std::string& assetName, bool& found, std::string& path) = 0;
    // Sub-render 0 with the "Auto-focus" environment primitive ("SurfaceAccumulator") set as its
    // frame shader's "m_hEnvironment"; false with the message of the step that failed.
    virtual bool SetUpAutoFocus(std::string& error) = 0;
    virtual void DestroyAutoFocus() = 0;
    // The attachments the loaded effects request, "o_color" displayed.
    virtual void AddFrameBufferAttachments() = 0;
    // The session's render settings, in their order, with the pixel filter.
    virtual void ApplyRenderSettings(const RenderSessionParams& params, Corvane::Render::IImageFilter* filter) = 0;
    virtual void RequireRestart() = 0;
    virtual void ShutdownRenderer() = 0;
    // The main frame buffer's size; false without one.
    virtual bool GetFrameBufferSize(int& width, int& height) = 0;
    // The first channel of sub-render 0's frame buffer, one float per pixel, without a tone map.
    virtual bool ReadAutoFocusDepth(std::vector<float>& values, int& width, int& height) = 0;
    // What the host world builds its camera, lighting and materials with; not owned.
    virtual IHLWorldHost* GetWorldHost() = 0;
};

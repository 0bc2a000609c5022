/*
 * Carries out the translator's SDK requests by reaching through the MgrCorvane pointer to its
 * asset, effect, material and render managers. Each call looks its manager up afresh and, when one
 * is absent, does nothing or returns false. The auto-focus methods share state: SetUpAutoFocus
 * stores the sub-render's index and builds the primitive and its medium, ReadAutoFocusDepth reads
 * through that index, and DestroyAutoFocus frees the primitive and medium but leaves the index as
 * it was.
 */
#include "server/engine/translator/HLTranslatorSdk.h"

#include "core/IAsset.h"
#include "core/IMgrAssets.h"
#include "core/Path.h"
#include "core/Result.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/DefaultPrimitive.h"
#include "material/MaterialLib.h"
#include "render/pipeline/IDisplayDataServer.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/IRenderer.h"
#include "render/pipeline/MgrRender.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/RenderSessionParams.h"

using namespace Corvane;
using Corvane::Render::IView;

// Both pointers are borrowed: nothing here deletes them, so they must outlive this object.
HLTranslatorSdk::HLTranslatorSdk(MgrCorvane* sdk, IHLWorldHost* worldHost) : _sdk(sdk), _worldHost(worldHost) {}

// Defined here because the header only forward-declares DefaultPrimitive, and unique_ptr needs the
// complete type to delete it.
HLTranslatorSdk::~HLTranslatorSdk() = default;

void HLTranslatorSdk::AddAssetSearchPath(int type, const std::string& folder)
{
    if (IMgrAssets* assets = _sdk ? _sdk->GetMgrAssets() : nullptr)
        assets->AddSearchPath(Path(folder), type);
}

bool HLTranslatorSdk::AddEffectLibrary(const std::string& fileName, std::string& results)
{
    Effects::MgrEffects* effects = _sdk ? _sdk->GetMgrEffects() : nullptr;
    if (!effects)
        return false;
    Result result;
    if (effects->AddLibrary(fileName, &result))
        return true;
    // Messages are appended to whatever results already holds, with no separator, so the caller
    // should pass an empty string to get this library's text alone.
    for (const std::string& message : result.GetMessages())
        results += message;
    return false;
}

bool HLTranslatorSdk::LoadMaterialLibrary(const std::string& assetName, bool& found, std::string& path)
{
    // Cleared first so that every early return reports the asset as not found. A false return with
    // found true therefore means the asset exists but its library did not load.
    found = false;
    IMgrAssets* assets = _sdk ? _sdk->GetMgrAssets() : nullptr;
    Material::MaterialLib* library = _sdk ? _sdk->GetMaterialLib() : nullptr;
    if (!assets || !library)
        return false;
    IAsset::Status status{};
    IAsset* asset = assets->AcquireAsset(Path(assetName), IHLTranslatorSdk::kMaterialLibraries, &status);
    if (!asset)
        return false;
    found = true;
    // The path is taken while the asset is still held; the release below follows on both a good
    // and a failed load.
    path = asset->GetPath().AsString();
    const bool loaded = library->LoadLibraryW(*asset, nullptr);
    assets->ReleaseAsset(asset);
    return loaded;
}

bool HLTranslatorSdk::SetUpAutoFocus(std::string& error)
{
    Render::MgrRender* render = _sdk ? _sdk->GetMgrRender() : nullptr;
    Render::IRenderer* renderer = nullptr;
    if (render && render->AddSubRender(IView::kSubRender_AutoFocus, _autoFocusIndex))
        renderer = render->GetSubRenderRenderer(_autoFocusIndex);
    // One null test covers four cases: no render manager, a sub-render that was refused, no
    // renderer, and no frame shader. Past it, render is known to be non-null, which the code below
    // relies on.
    Effects::IShader* frameShader = renderer ? renderer->GetFrameShader() : nullptr;
    if (!frameShader) {
        error = "Failed to access AutoFocus frame shader";
        return false;
    }
    _autoFocus = std::make_unique<Entities::DefaultPrimitive>();
    if (!_autoFocus->Init(render->GetBeamkitContext(), render->GetMgrEffects(), "Auto-focus") ||
        !_autoFocus->ApplyShader("SurfaceAccumulator")) {
        error = "Error: HLTranslator: the auto-focus environment could not be made";
        return false;
    }
    Result result;
    // The measure's rays that meet nothing end here, and what the accumulator adds lands in the
    // depth attachment: the ray's colour (1) would read as a surface one unit from the lens, and
    // the focus would jump onto the lens whenever the point lies off the model. An opaque medium
    // takes that colour away, so a miss adds 0, which the measure skips. (The accumulator's medium
    // input has no default either, and one incomplete graph fails the whole scene's compile.)
    Effects::IShader* accumulator = _autoFocus->GetShader();
    if (accumulator && accumulator->GetParameter("m_rMedium")) {
        // Made once and kept, so a second set-up without DestroyAutoFocus between reuses the
        // medium, while the primitive is replaced.
        if (!_autoFocusMedium)
            _autoFocusMedium = render->GetMgrEffects()->CreateShader("MediumHomogeneous", nullptr);
        // The chain stops at the first step that fails, and the medium is switched on only after
        // it has been given its absorption and linked to the accumulator.
        if (!_autoFocusMedium || !_autoFocusMedium->SetParameter(&result, "m_vSigmaA", Vector3f(1.0f, 1.0f, 1.0f)) ||
            !accumulator->SetParameter(&result, "m_rMedium", _autoFocusMedium) ||
            !accumulator->SetParameter(&result, "m_iDoMedium", 1)) {
            error = "Error: HLTranslator: the auto-focus medium could not be set";
            return false;
        }
    }
    // Linked last, so the frame shader gets the environment only once its accumulator has every
    // input it needs.
    if (!frameShader->SetParameter(&result, "m_hEnvironment",
                                   static_cast<const IBKPrimitive*>(_autoFocus->GetIBKPrimitive()))) {
        error = "Error: HLTranslator: the auto-focus environment could not be set";
        return false;
    }
    return true;
}

void HLTranslatorSdk::DestroyAutoFocus()
{
    // The primitive goes before the medium, because its accumulator shader was given that medium
    // as a parameter. The pointer is cleared even without a render manager, so a repeated call
    // does nothing and the next set-up makes a new medium.
    _autoFocus.reset();
    if (_autoFocusMedium && _sdk && _sdk->GetMgrRender())
        _sdk->GetMgrRender()->GetMgrEffects()->DestroyShader(_autoFocusMedium);
    _autoFocusMedium = nullptr;
}

void HLTranslatorSdk::AddFrameBufferAttachments()
{
    Render::MgrRender* render = _sdk ? _sdk->GetMgrRender() : nullptr;
    if (!render)
        return;
    // Attachments are added before the display one is chosen, so that "o_color" can be among them.
    render->AutoAddFrameBufferAttachments();
    if (Render::IFrameBuffer* frameBuffer = render->GetFrameBuffer())
        frameBuffer->SetDisplayAttachment("o_color");
}

void HLTranslatorSdk::ApplyRenderSettings(const RenderSessionParams& params, Render::IImageFilter* filter)
{
    Render::MgrRender* render = _sdk ? _sdk->GetMgrRender() : nullptr;
    if (!render)
        return;
    // Size and pass limits come from the session; the other values are the same for every session,
    // apart from the filter, which is passed on and not kept here.
    render->SetRenderResolution(params.width, params.height);
    render->SetMaxNumPasses(params.maxPasses);
    render->SetMaxNumFractionalPasses(params.fractionalPasses);
    render->SetTargetInitialPassTime(33);
    render->SetSamplesPerPixelPerPass(1);
    render->SetAdaptiveDegradationOn(true);
    render->SetAFSamplerStyle(IView::kAFStyle_None);
    render->SetImageFilter(filter);
    render->SetImageFilteringMethod(IView::kFiltering_Auto);
    render->SetImageFilterAutoSwitchPassNo(32);
}

void HLTranslatorSdk::RequireRestart()
{
    if (Render::MgrRender* render = _sdk ? _sdk->GetMgrRender() : nullptr)
        render->RequireRestart(false);
}

void HLTranslatorSdk::ShutdownRenderer()
{
    if (Render::MgrRender* render = _sdk ? _sdk->GetMgrRender() : nullptr)
        render->ShutdownRenderer();
}

bool HLTranslatorSdk::GetFrameBufferSize(int& width, int& height)
{
    Render::MgrRender* render = _sdk ? _sdk->GetMgrRender() : nullptr;
    Render::IFrameBuffer* frameBuffer = render ? render->GetFrameBuffer() : nullptr;
    // On false, width and height keep the caller's values.
    if (!frameBuffer)
        return false;
    width = frameBuffer->GetWidth();
    height = frameBuffer->GetHeight();
    return true;
}

bool HLTranslatorSdk::ReadAutoFocusDepth(std::vector<float>& values, int& width, int& height)
{
    Render::MgrRender* render = _sdk ? _sdk->GetMgrRender() : nullptr;
    // The index is -1 until a set-up has added the sub-render, so a read before that returns
    // false.
    Render::IFrameBuffer* frameBuffer =
        render && _autoFocusIndex >= 0 ? render->GetSubRenderFrameBuffer(_autoFocusIndex) : nullptr;
    Render::IDisplayDataServer* data = frameBuffer ? frameBuffer->GetDisplayDataServer() : nullptr;
    if (!data)
        return false;
    width = data->GetWidth();
    height = data->GetHeight();
    // Tested before the casts below, where a negative size would turn into a huge unsigned one.
    if (width <= 0 || height <= 0)
        return false;
    // A 128 x 64 buffer gives 8192 floats; the casts make the product a size_t rather than an int.
    // The focus measure leaves zeros out, so a pixel that is never written counts as a miss.
    values.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0f);
    // The single-channel format matches the one float per pixel allotted above. If this fails,
    // values has already been resized and zeroed, so only a true return makes it usable.
    return data->GetFloats(nullptr, values.data(), Render::IDisplayDataServer::kFloatFormat_R);
}

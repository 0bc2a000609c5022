/*
 * Builds the shaders that emit light by a photometric profile and feeds them the profile's tables
 * as textures. Init makes the shaders and, in the light-array form, links them once; Update can
 * then run repeatedly, replacing the textures and setting the emission parameters. Whether
 * _pMgrLightShaders is null selects the form throughout, in creation, connection and destruction
 * alike. Init and Update undo their partial work on failure, through Shutdown and _FreeTextures
 * respectively.
 */
#include "render/sampling/IESShaderWrapper.h"

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Result.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IMgrLightShaders.h"
#include "effects/shaders/IShader.h"
#include "render/sampling/IAssetDataIES.h"

#include <string>

namespace Corvane::Render {

using Effects::IShader;

namespace {

// The first class serves the plain form, the other three the light-array form.
const char* const kClassEmission = "EmissionGoniophotometric";
const char* const kClassEmissionArray = "EmissionGoniophotometricArray";
const char* const kClassTexture = "TextureImageLod";
const char* const kClassCoordGen = "CoordGenUVW";

// The emission inputs of the three textures, in slot order.
const char* const kTextureInputs[IESShaderWrapper::kTextureCount] = {"m_sAnglesVert", "m_sAnglesHorz",
                                                                     "m_sIntensities"};

constexpr int kWrapRepeat = 0x2901;
constexpr int kFilterNearest = 0x2600;
constexpr int kFilterLinear = 0x2601;

// Angles are looked up exactly; intensities are interpolated between the measured directions.
int Filter(int slot)
{
    return slot == IESShaderWrapper::kIntensities ? kFilterLinear : kFilterNearest;
}

}

IESShaderWrapper::~IESShaderWrapper()
{
    // Harmless after an explicit Shutdown, which leaves null pointers behind and so nothing to
    // destroy twice.
    Shutdown();
}

// The interface's destructor is protected, so clients holding an IIESShaderWrapper release it
// here. The object must have come from new and must not be touched afterwards.
void IESShaderWrapper::DeleteThis()
{
    delete this;
}

bool IESShaderWrapper::Init(Effects::IMgrEffects* effects, Effects::IMgrLightShaders* lightShaders)
{
    Shutdown();
    if (!effects)
        return false;
    // Both managers are stored before any shader is made, because _InitLightArray creates through
    // them, _Error finds the console through the effects manager, and Shutdown needs them to give
    // back a partial set.
    _pMgrEffects = effects;
    _pMgrLightShaders = lightShaders;
    const bool connected = lightShaders ? _InitLightArray()
                                        : (_pShaderEmission = effects->CreateShader(kClassEmission)) != nullptr;
    if (connected && _pShaderEmission)
        return true;
    // A half-made wrapper keeps nothing: what was made goes back at once.
    Shutdown();
    return false;
}

// Creates the chain emission shader, three lookups, one coordinate shader, and links it. Returning
// early on failure leaves the shaders made so far in the members, where Init's call to Shutdown
// finds them.
bool IESShaderWrapper::_InitLightArray()
{
    Result reasons;
    _pShaderEmission = _pMgrLightShaders->CreateShader(kClassEmissionArray, &reasons);
    if (!_pShaderEmission)
    {
        _Error("can't create the light-array emission shader", &reasons);
        return false;
    }
    for (IShader*& texture : _pShaderTextures)
    {
        if (!(texture = _pMgrEffects->CreateShader(kClassTexture)))
            return false;
    }
    // These links last until Shutdown. An update changes only the bitmap each lookup reads, never
    // the emission shader's texture inputs.
    for (int slot = 0; slot < kTextureCount; ++slot)
    {
        if (!_Set(_pShaderEmission, kTextureInputs[slot], _pShaderTextures[slot]))
            return false;
    }
    if (!(_pShaderCoordGen = _pMgrEffects->CreateShader(kClassCoordGen)))
        return false;
    for (IShader* texture : _pShaderTextures)
    {
        if (!_Set(texture, "m_rCoordGen", _pShaderCoordGen))
            return false;
    }
    return true;
}

void IESShaderWrapper::Shutdown()
{
    // The same test as in Init decides which manager made the emission shader, so it returns to
    // its maker. The lookups and the coordinate shader come from the effects manager in either
    // case.
    if (_pShaderEmission)
    {
        if (_pMgrLightShaders)
            _pMgrLightShaders->DestroyShader(_pShaderEmission);
        else if (_pMgrEffects)
            _pMgrEffects->DestroyShader(_pShaderEmission);
    }
    _pShaderEmission = nullptr;
    // The lookups go after the emission shader that refers to them, the coordinate shader after
    // the lookups.
    for (IShader*& texture : _pShaderTextures)
    {
        if (texture && _pMgrEffects)
            _pMgrEffects->DestroyShader(texture);
        texture = nullptr;
    }
    if (_pShaderCoordGen && _pMgrEffects)
        _pMgrEffects->DestroyShader(_pShaderCoordGen);
    _pShaderCoordGen = nullptr;
    // Textures go after the shaders that refer to them.
    _FreeTextures();
    // Cleared last, since the destruction above goes through these pointers.
    _pMgrEffects = nullptr;
    _pMgrLightShaders = nullptr;
}

// The old textures are destroyed before new ones are made, so a failed update does not bring the
// previous profile back. The && chain runs create, upload, connect in that order, each step
// relying on the one before.
bool IESShaderWrapper::Update(IAssetDataIES* data)
{
    _FreeTextures();
    if (!_pShaderEmission || !_pMgrEffects)
        return false;
    const bool updated = _CreateTextures() && (data ? _UploadProfile(data) && _ConnectProfile(data)
                                                    : _UploadZeros() && _ConnectSwitchedOff());
    if (!updated)
        _FreeTextures();
    return updated;
}

bool IESShaderWrapper::_CreateTextures()
{
    // Kept in a member so that _FreeTextures destroys the textures in the context that made them.
    _pContext = _pMgrEffects->GetBeamkitContext();
    if (!_pContext)
    {
        _Error("the effects manager has no ray-tracing context for the profile textures", nullptr);
        return false;
    }
    for (IBKTexImage2D*& texture : _pTextures)
    {
        if (!(texture = _pContext->CreateIBKTexImage2D()))
        {
            _Error("can't create the profile textures", nullptr);
            return false;
        }
    }
    return true;
}

// Copes with a partly filled array: if the second creation failed, only slot 0 is destroyed and
// the others are already null.
void IESShaderWrapper::_FreeTextures()
{
    for (IBKTexImage2D*& texture : _pTextures)
    {
        if (texture && _pContext)
            _pContext->DestroyIBKTexImage2D(texture);
        texture = nullptr;
    }
    _pContext = nullptr;
}

bool IESShaderWrapper::_UploadProfile(IAssetDataIES* data)
{
    const int numVert = data->GetNumAnglesVert();
    const int numHorz = data->GetNumAnglesHorz();
    float* const values[kTextureCount] = {data->GetAnglesVert(), data->GetAnglesHorz(), data->GetIntensities()};
    // Checked before any upload, so the sizes below are at least 1 and the tables are not null.
    if (numVert < 1 || numHorz < 1 || !values[kAnglesVert] || !values[kAnglesHorz] || !values[kIntensities])
    {
        _Error("the profile has no angles or no intensities", nullptr);
        return false;
    }
    // The intensity table's rows are the horizontal angles, so it goes up as it is.
    const int widths[kTextureCount] = {numVert, numHorz, numVert};
    // With 181 vertical and 5 horizontal angles the textures are 181 x 1, 5 x 1 and 181 x 5. The
    // intensity for horizontal index 2 and vertical index 10 lies at 2 * 181 + 10 = 372, which is
    // column 10 of row 2.
    const int heights[kTextureCount] = {1, 1, numHorz};
    for (int slot = 0; slot < kTextureCount; ++slot)
    {
        if (!_pTextures[slot]->SetImage(widths[slot], heights[slot], IBKTexImage::kTF_L32F, kWrapRepeat, Filter(slot),
                                        Filter(slot), values[slot], false))
        {
            _Error("can't upload the profile textures", nullptr);
            return false;
        }
    }
    return true;
}

// Gives each slot a valid 1 x 1 texture, so that _ConnectTextures has a handle for every input
// even when there is no profile.
bool IESShaderWrapper::_UploadZeros()
{
    for (int slot = 0; slot < kTextureCount; ++slot)
    {
        float zero = 0.0f;
        if (!_pTextures[slot]->SetImage(1, 1, IBKTexImage::kTF_L32F, kWrapRepeat, Filter(slot), Filter(slot), &zero,
                                        false))
        {
            _Error("can't upload the profile textures", nullptr);
            return false;
        }
    }
    return true;
}

bool IESShaderWrapper::_ConnectTextures()
{
    for (int slot = 0; slot < kTextureCount; ++slot)
    {
        const BKtexture handle = _pTextures[slot]->GetBKTexture();
        // In the light-array form the handle goes to the slot's lookup shader, in the plain form
        // straight to the emission shader's input of that slot.
        if (_pMgrLightShaders ? !_Set(_pShaderTextures[slot], "m_sBitmap", handle)
                              : !_Set(_pShaderEmission, kTextureInputs[slot], handle))
            return false;
    }
    return true;
}

bool IESShaderWrapper::_ConnectProfile(IAssetDataIES* data)
{
    // The switch has a different name and type in each class: an int m_iEnabled in the light-array
    // form, a bool m_bEnabled in the plain one. The textures are connected before the emission is
    // switched on.
    const bool enabled = _pMgrLightShaders ? _ConnectTextures() && _Set(_pShaderEmission, "m_iEnabled", 1)
                                           : _ConnectTextures() && _Set(_pShaderEmission, "m_bEnabled", true);
    return enabled && _Set(_pShaderEmission, "m_iNumAnglesVert", data->GetNumAnglesVert()) &&
           _Set(_pShaderEmission, "m_iNumAnglesHorz", data->GetNumAnglesHorz()) &&
           _Set(_pShaderEmission, "m_iType", data->GetPhotometricType()) &&
           _Set(_pShaderEmission, "m_iSymmetryHorz", data->GetSymmetryHorz());
}

bool IESShaderWrapper::_ConnectSwitchedOff()
{
    // The reverse order of _ConnectProfile: the emission is switched off before the zero textures
    // replace its inputs.
    return _pMgrLightShaders ? _Set(_pShaderEmission, "m_iEnabled", 0) && _ConnectTextures()
                             : _Set(_pShaderEmission, "m_bEnabled", false) && _ConnectTextures();
}

// T is deduced from the argument, so the literal's type matters to callers: 1 is passed on as an
// int, true as a bool. A failure is reported here with the parameter and class names, so callers
// just return false.
template <typename T>
bool IESShaderWrapper::_Set(Effects::IShader* shader, const char* name, T value)
{
    Result reasons;
    if (shader->SetParameter(&reasons, name, value))
        return true;
    const std::string what = "can't set \"" + std::string(name) + "\" of \"" + shader->GetClassName() + "\"";
    _Error(what.c_str(), &reasons);
    return false;
}

// Puts the underlying reasons, if given, ahead of the summary line. The console comes from the
// effects manager, so nothing is printed once Shutdown has cleared it; errors must be reported
// before that.
void IESShaderWrapper::_Error(const char* what, const Result* reasons)
{
    Result report;
    if (reasons)
        report.Add(*reasons);
    report.Add("IES shader wrapper: %s", what);
    if (IMgrConsole* console = _pMgrEffects ? _pMgrEffects->GetConsole() : nullptr)
        report.Print(console);
}

}

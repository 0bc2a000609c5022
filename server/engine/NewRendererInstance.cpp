#include "server/engine/NewRendererInstance.h"

#include <algorithm>
#include <cstdlib>

using namespace Corvane::Effects;

namespace {

// A mistyped huge count must not exhaust memory before the runtime refuses it.
constexpr int kMaxPadAttributes = 256;

}

NewRendererInstance::NewRendererInstance(bool differentialsEnabled)
    : _libraries{"StdEffectUtilities.kfx",
                 "NewEffectUtilitiesExtra.kfx",
                 "NewEffectInterfaces.kfx",
                 "StdEffectClasses_Accumulators.kfx",
                 "StdEffectClasses_Atmospheres.kfx",
                 "NewEffectClasses_Environs.kfx",
                 "StdEffectClasses_Integrators.kfx",
                 "StdEffectClasses_Lenses.kfx",
                 "NewEffectClasses_Lights.kfx",
                 "StdEffectClasses_LightModifiers.kfx",
                 "StdEffectClasses_Renderers.kfx",
                 "StdEffectClasses_Shadows.kfx",
                 "NewEffectClasses_Surfaces.kfx",
                 "StdEffectClasses_Textures.kfx",
                 "StdEffectClasses_DisplayModes.kfx",
                 "StdEffectInterfacesArray.kfx",
                 "StdEffectClasses_LightsArray.kfx",
                 "StdEffectClasses_ShadowsArray.kfx"},
      _rayAttributes{{kType_Int, "depthInfo"},
                     {kType_Int, "samplingState"},
                     {kType_Int, "auxInfo"},
                     {kType_Float, "pdfDir"},
                     {kType_Int, "pathBSDF"},
                     {kType_Vec3, "prefixPrimitiveAuxColor"},
                     {kType_Float, "prefixPrimitiveAuxFloat"},
                     {kType_Vec3, "color"},
                     {kType_IVec2, "rngState"}},
      _globals{{kType_Float, "g_rayMinContrib"},
               {kType_IVec4, "g_rayDepthMax"},
               {kType_Int, "g_rayDepthMaxTotal"},
               {kType_Int, "g_rayDepthMaxDummy"}}
{
    if (!differentialsEnabled) {
        _rayAttributes.emplace_back(kType_Float, "dP");
        _rayAttributes.emplace_back(kType_Float, "dPdT");
    }
    const char* pads = std::getenv("KSX_RAY_ATTRIBUTE_PAD_INTS");
    const int count = std::min(pads ? std::atoi(pads) : 0, kMaxPadAttributes);
    for (int i = 0; i < count; ++i)
        _rayAttributes.emplace_back(kType_Int, "rayPad" + std::to_string(i));
}

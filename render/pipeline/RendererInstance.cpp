/*
 * Supplies the name and type lists that a renderer declares to the effect system. The public
 * constructor passes the standard libraries and ray attributes to the protected one, which a
 * derived renderer can call with lists of its own. That second constructor then appends the
 * differentials and the pads to the ray attributes, in this order, and fills in the globals, so
 * both routes follow the same rules.
 */
#include "render/pipeline/RendererInstance.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace Corvane::Render {

using namespace Effects;

namespace {

// Upper bound for the pad attributes: a request for 1000 pads yields 256.
constexpr int kMaxPadAttributes = 256;

}

Classic::Classic(bool differentialsEnabled)
    : Classic({"StdEffectUtilities.kfx",
               "StdEffectUtilitiesExtra.kfx",
               "StdEffectInterfaces.kfx",
               "StdEffectClasses_Accumulators.kfx",
               "StdEffectClasses_Atmospheres.kfx",
               "StdEffectClasses_Environs.kfx",
               "StdEffectClasses_Integrators.kfx",
               "StdEffectClasses_Lenses.kfx",
               "StdEffectClasses_Lights.kfx",
               "StdEffectClasses_LightModifiers.kfx",
               "StdEffectClasses_Renderers.kfx",
               "StdEffectClasses_Shadows.kfx",
               "StdEffectClasses_Surfaces.kfx",
               "StdEffectClasses_Textures.kfx",
               "StdEffectClasses_DisplayModes.kfx",
               "StdEffectInterfacesArray.kfx",
               "StdEffectClasses_LightsArray.kfx",
               "StdEffectClasses_ShadowsArray.kfx"},
              {{kType_Int, "depthInfo"},
               {kType_Int, "samplingState"},
               {kType_Int, "auxInfo"},
               {kType_Vec3, "prefixPrimitiveAuxColor"},
               {kType_Float, "prefixPrimitiveAuxFloat"},
               {kType_Vec3, "color"}},
              differentialsEnabled)
{
}

Classic::Classic(std::vector<std::string> libraries, std::vector<Variable> rayAttributes, bool differentialsEnabled)
    : _libraries(std::move(libraries)),
      _rayAttributes(std::move(rayAttributes)),
      _globals{{kType_Float, "g_rayMinContrib"},
               {kType_IVec4, "g_rayDepthMax"},
               {kType_Int, "g_rayDepthMaxTotal"},
               {kType_Int, "g_rayDepthMaxDummy"}}
{
    // Appended after the caller's attributes, so those keep their positions at the front of the
    // list.
    if (!differentialsEnabled) {
        _rayAttributes.emplace_back(kType_Float, "dP");
        _rayAttributes.emplace_back(kType_Float, "dPdT");
    }
    // An unset variable counts as 0, and so does text that does not begin with a number.
    const char* pads = std::getenv("KSX_RAY_ATTRIBUTE_PAD_INTS");
    // Bounded: a mistyped huge value must not exhaust memory before the runtime refuses it.
    const int count = std::min(pads ? std::atoi(pads) : 0, kMaxPadAttributes);
    // A value of 3 adds rayPad0, rayPad1 and rayPad2; zero or a negative value adds none.
    for (int i = 0; i < count; ++i)
        _rayAttributes.emplace_back(kType_Int, "rayPad" + std::to_string(i));
}

}

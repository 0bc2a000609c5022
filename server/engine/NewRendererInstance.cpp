/*
 * Builds the server's renderer by handing the Classic base its effect files, its ray attributes
 * and the differentials flag; the class adds no state or behaviour of its own.
 */
#include "server/engine/NewRendererInstance.h"

using namespace Corvane::Effects;

// Five of the eighteen effect files are the server's own, marked New; the other thirteen are Std.
// Each ray attribute pairs a type with a name, such as kType_IVec2 with rngState, and the flag
// goes to the base unchanged.
NewRendererInstance::NewRendererInstance(bool differentialsEnabled)
    : Classic({"StdEffectUtilities.kfx",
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
              {{kType_Int, "depthInfo"},
               {kType_Int, "samplingState"},
               {kType_Int, "auxInfo"},
               {kType_Float, "pdfDir"},
               {kType_Int, "pathBSDF"},
               {kType_Vec3, "prefixPrimitiveAuxColor"},
               {kType_Float, "prefixPrimitiveAuxFloat"},
               {kType_Vec3, "color"},
               {kType_IVec2, "rngState"}},
              differentialsEnabled)
{
}

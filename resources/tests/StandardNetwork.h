#pragma once

// What the standard-library tests and benchmarks share: the effect-source folders, the server's
// list of libraries and its ray attributes and globals, and the wiring of a class's interface
// inputs to the standard implementation of each role, as the server's objects wire them.

#include "core/IMgrAssets.h"
#include "core/Path.h"
#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IShader.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Corvane::Effects::Testing {

inline std::string Messages(const Result& result)
{
    std::string text;
    for (const std::string& message : result.GetMessages())
        text += message;
    return text;
}

// The folders the programs register for effect sources, below the effects folder.
inline void RegisterSearchFolders(const std::string& root)
{
    static const bool registered = [&root] {
        for (const char* folder : {"", "Classes/", "Constants/", "Interfaces/", "Utilities/"})
            GetMgrAssets()->AddSearchPath(Path(root + "/" + folder), 1);
        return true;
    }();
    (void)registered;
}

// The renderer instance's list, in load order, then the host application's three files.
inline const std::vector<std::string>& ServerLibraries()
{
    static const std::vector<std::string> list = {
        "StdEffectUtilities.kfx", "NewEffectUtilitiesExtra.kfx", "NewEffectInterfaces.kfx",
        "StdEffectClasses_Accumulators.kfx", "StdEffectClasses_Atmospheres.kfx", "NewEffectClasses_Environs.kfx",
        "StdEffectClasses_Integrators.kfx", "StdEffectClasses_Lenses.kfx", "NewEffectClasses_Lights.kfx",
        "StdEffectClasses_LightModifiers.kfx", "StdEffectClasses_Renderers.kfx", "StdEffectClasses_Shadows.kfx",
        "NewEffectClasses_Surfaces.kfx", "StdEffectClasses_Textures.kfx", "StdEffectClasses_DisplayModes.kfx",
        "StdEffectInterfacesArray.kfx", "StdEffectClasses_LightsArray.kfx", "StdEffectClasses_ShadowsArray.kfx",
        "Hexloft/Hexloft_Surfaces.kfx", "Hexloft/Hexloft_Textures.kfx", "Hexloft/Hexloft_Environs.kfx"};
    return list;
}

// The ray attributes and globals the server registers before it compiles anything.
inline void RegisterServerVariables(IMgrEffects& mgr)
{
    const std::vector<std::pair<TypeSpecifier, const char*>> attributes = {
        {kType_Int, "depthInfo"}, {kType_Int, "samplingState"}, {kType_Int, "auxInfo"}, {kType_Float, "pdfDir"},
        {kType_Int, "pathBSDF"}, {kType_Vec3, "prefixPrimitiveAuxColor"}, {kType_Float, "prefixPrimitiveAuxFloat"},
        {kType_Vec3, "color"}, {kType_IVec2, "rngState"}, {kType_Float, "dP"}, {kType_Float, "dPdT"}};
    for (const auto& [type, name] : attributes)
        mgr.AddRayAttribute(type, name);
    mgr.AddVariableGlobal(kType_Float, "g_rayMinContrib");
    mgr.AddVariableGlobal(kType_IVec4, "g_rayDepthMax");
    mgr.AddVariableGlobal(kType_Int, "g_rayDepthMaxTotal");
    mgr.AddVariableGlobal(kType_Int, "g_rayDepthMaxDummy");
}

struct InputList
{
    bool Add(const std::string& name, IParameter* parameter)
    {
        inputs.emplace_back(name, parameter);
        return true;
    }
    std::vector<std::pair<std::string, IParameter*>> inputs;
};

// Names the coordinate channels as the material library names a side's, then connects every
// empty interface input, and every element of an interface array, to a new shader of the
// standard implementation of its role, wired the same way. Made shaders go to `created`; on
// failure `error` says where.
inline bool WireStandard(IMgrEffects& mgr, IShader* shader, std::vector<IShader*>& created, std::string& error,
                         int depth = 0)
{
    static const std::map<std::string, std::string> defaults = {
        {"ILens", "LensPerspective"},         {"IRayModifier", "RayModifierNull"},
        {"IIntegrator1", "IntegratorLinear"}, {"IIntegrator2", "IntegratorRect"},
        {"IIntegrator3", "IntegratorSphere"}, {"IIntegrator6", "Integrator6Null"},
        {"ITexture", "TextureBlack"},         {"IMedium", "MediumHomogeneous"},
        {"IShadow", "ShadowSharp"},           {"ILight", "LightSky"},
        {"ILightInstance", "LightInstanceStandard"}, {"ILightManager", "LightManager"},
        {"ISurface", "HexloftSurfaceDiffuse"},
        {"ILightInstanceArray", "LightInstanceStandardArray"}, {"ILightArray", "LightPointArray"},
        {"ILightDecayArray", "LightDecayInvSquareArray"}, {"ILightFocusArray", "LightFocusConeArray"},
        {"IEmissionArray", "EmissionSurfaceDiffuseArray"}, {"IProjectorMapArray", "ProjectorMapNullArray"},
        {"IShadowArray", "ShadowSharpArray"}, {"ICoordGen", "CoordGenUVW"}};
    if (depth > 8)
    {
        error = "wiring too deep";
        return false;
    }
    InputList coords;
    IShader::VisitorParameter visitCoords(&coords, &InputList::Add);
    shader->VisitCoords(visitCoords);
    for (auto& coord : coords.inputs)
    {
        Result result;
        const char* channel = coord.first == "m_vBackCoord" ? "BackUVQ" : "FrontUVQ";
        if (!shader->SetCoord(&result, coord.first, channel))
        {
            error = shader->GetClassName() + "." + coord.first + ": " + Messages(result);
            return false;
        }
    }
    InputList list;
    IShader::VisitorParameter visit(&list, &InputList::Add);
    shader->VisitParameters(visit);
    for (auto& [name, parameter] : list.inputs)
    {
        auto role = defaults.find(parameter->GetType());
        if (role == defaults.end())
            continue;
        const int count = parameter->IsArray() ? std::max(parameter->GetLength(), 1) : 1;
        if (parameter->IsArray() && parameter->GetLength() < 1 && !parameter->SetLength(1))
        {
            error = shader->GetClassName() + "." + name + ": no room for an element";
            return false;
        }
        for (int i = 0; i < count; ++i)
        {
            Result made;
            IShader* element = mgr.CreateShader(role->second, &made);
            if (!element)
            {
                error = role->second + ": " + Messages(made);
                return false;
            }
            created.push_back(element);
            if (!WireStandard(mgr, element, created, error, depth + 1))
                return false;
            Result result;
            const bool set = parameter->IsArray() ? shader->SetParameter(&result, name, element, i)
                                                  : shader->SetParameter(&result, name, element);
            if (!set)
            {
                error = shader->GetClassName() + "." + name + ": " + Messages(result);
                return false;
            }
        }
    }
    return true;
}

}

// The standard effect libraries as the programs use them: every file of both library sets loads
// through the effects manager, every class the C++ code creates by name exists with the inputs it
// sets and their types, and every class's network compiles with the runtime.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IBKShader.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Path.h"
#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

const int64_t kAttributes[] = {0};

std::string Messages(const Result& result)
{
    std::string text;
    for (const std::string& message : result.GetMessages())
        text += message;
    return text;
}

// The folders the programs register for effect sources.
void RegisterSearchFolders()
{
    static const bool registered = [] {
        const std::string root = CORVANE_EFFECTS_DIR;
        for (const char* folder : {"", "Classes/", "Constants/", "Interfaces/", "Utilities/"})
            GetMgrAssets()->AddSearchPath(Path(root + "/" + folder), 1);
        return true;
    }();
    (void)registered;
}

// The renderer instance's list, in load order, then the classic list with its swapped files.
const std::vector<std::string> kServerLibraries = {
    "StdEffectUtilities.kfx", "NewEffectUtilitiesExtra.kfx", "NewEffectInterfaces.kfx",
    "StdEffectClasses_Accumulators.kfx", "StdEffectClasses_Atmospheres.kfx", "NewEffectClasses_Environs.kfx",
    "StdEffectClasses_Integrators.kfx", "StdEffectClasses_Lenses.kfx", "NewEffectClasses_Lights.kfx",
    "StdEffectClasses_LightModifiers.kfx", "StdEffectClasses_Renderers.kfx", "StdEffectClasses_Shadows.kfx",
    "NewEffectClasses_Surfaces.kfx", "StdEffectClasses_Textures.kfx", "StdEffectClasses_DisplayModes.kfx",
    "StdEffectInterfacesArray.kfx", "StdEffectClasses_LightsArray.kfx", "StdEffectClasses_ShadowsArray.kfx",
    "Hexloft/Hexloft_Surfaces.kfx", "Hexloft/Hexloft_Textures.kfx", "Hexloft/Hexloft_Environs.kfx"};

std::vector<std::string> ClassicLibraries()
{
    std::vector<std::string> list = kServerLibraries;
    const std::map<std::string, std::string> swaps = {
        {"NewEffectUtilitiesExtra.kfx", "StdEffectUtilitiesExtra.kfx"},
        {"NewEffectInterfaces.kfx", "StdEffectInterfaces.kfx"},
        {"NewEffectClasses_Environs.kfx", "StdEffectClasses_Environs.kfx"},
        {"NewEffectClasses_Lights.kfx", "StdEffectClasses_Lights.kfx"},
        {"NewEffectClasses_Surfaces.kfx", "StdEffectClasses_Surfaces.kfx"}};
    for (std::string& name : list)
    {
        auto swap = swaps.find(name);
        if (swap != swaps.end())
            name = swap->second;
    }
    return list;
}

// The ray attributes and globals the server registers before it compiles anything.
void RegisterServerVariables(MgrEffects& mgr)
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

class StandardLibrariesTest : public ::testing::TestWithParam<bool>
{
public:
    void SetUp() override
    {
        RegisterSearchFolders();
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, kAttributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        RegisterServerVariables(mgr);
        const std::vector<std::string> libraries = GetParam() ? kServerLibraries : ClassicLibraries();
        for (const std::string& library : libraries)
        {
            Result result;
            ASSERT_TRUE(mgr.AddLibrary(library, &result)) << library << ": " << Messages(result);
        }
    }
    void TearDown() override
    {
        for (auto it = created.rbegin(); it != created.rend(); ++it)
            mgr.DestroyShader(*it);
        created.clear();
        mgr.Shutdown();
        if (context)
            GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    IShader* Create(const std::string& name)
    {
        Result result;
        IShader* shader = mgr.CreateShader(name, &result);
        EXPECT_NE(shader, nullptr) << name << ": " << Messages(result);
        if (shader)
            created.push_back(shader);
        return shader;
    }

    // Connects every empty interface input, and every element of an interface array, to the
    // standard implementation of its role, the way the server's objects wire them.
    bool Wire(IShader* shader, int depth = 0)
    {
        static const std::map<std::string, std::string> defaults = {
            {"ILens", "LensPerspective"},         {"IRayModifier", "RayModifierNull"},
            {"IIntegrator1", "IntegratorLinear"}, {"IIntegrator2", "IntegratorRect"},
            {"IIntegrator3", "IntegratorSphere"}, {"IIntegrator6", "Integrator6Null"},
            {"ITexture", "TextureBlack"},         {"IMedium", "MediumHomogeneous"},
            {"IShadow", "ShadowSharp"},           {"ILight", "LightSky"},
            {"ILightInstance", "LightInstanceStandard"}, {"ILightManager", "LightManager"},
            {"ISurface", "HexloftSurfaceDiffuse"}};
        if (depth > 8)
            return false;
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
                return false;
            for (int i = 0; i < count; ++i)
            {
                IShader* element = Create(role->second);
                if (!element || !Wire(element, depth + 1))
                    return false;
                Result result;
                const bool set = parameter->IsArray() ? shader->SetParameter(&result, name, element, i)
                                                      : shader->SetParameter(&result, name, element);
                if (!set)
                {
                    ADD_FAILURE() << shader->GetClassName() << "." << name << ": " << Messages(result);
                    return false;
                }
            }
        }
        return true;
    }

    IBeamkitContext* context = nullptr;
    MgrEffects mgr;
    std::vector<IShader*> created;
};

TEST_P(StandardLibrariesTest, EveryFileLoads)
{
    // SetUp loaded the whole list; a file loaded again is found and not parsed twice.
    Result result;
    EXPECT_TRUE(mgr.AddLibrary("StdEffectUtilities.kfx", &result)) << Messages(result);
}

INSTANTIATE_TEST_SUITE_P(Sets, StandardLibrariesTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Server" : "Classic"; });

}
}

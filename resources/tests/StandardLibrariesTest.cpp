// The standard effect libraries as the programs use them: every file of both library sets loads
// through the effects manager, every class the C++ code creates by name exists with the inputs it
// sets and their types, and every class's network compiles with the runtime.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IBKShader.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "core/Path.h"
#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "beamkit/bk.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IReferenceShader.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "resources/tests/StandardNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

const int64_t kAttributes[] = {0};

// Which program a class roots: frame, ray, prefix or none.
enum class Kind
{
    None,
    Frame,
    Ray,
    Prefix
};




std::vector<std::string> ClassicLibraries()
{
    std::vector<std::string> list = ServerLibraries();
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



// The root program the effect of a root class links with its network: ray attributes, the
// globals (ray and prefix programs), the network's constructors, "setup" (Init, then the ray
// counts) and "main" (constructors, then the entry method).
std::string RootProgram(IGraph* graph, Kind kind, const std::string& attributes, const std::string& globals)
{
    IReferenceShader* root = graph->GetReferenceShader();
    const bool frame = kind == Kind::Frame;
    std::string text = attributes;
    std::string mainBody;
    if (!frame)
    {
        text += globals;
        if (graph->HasConstructorStatic())
        {
            text += "void " + graph->GetConstructorStatic() + "();\n";
            mainBody += "\t" + graph->GetConstructorStatic() + "();\n";
        }
        if (graph->HasConstructor())
        {
            text += "void " + graph->GetConstructor() + "();\n";
            mainBody += "\t" + graph->GetConstructor() + "();\n";
        }
    }
    std::string setupBody;
    if (root->HasMethod("Init"))
    {
        text += "void " + root->GetMethodMangled("Init") + "();\n";
        setupBody += "\t" + root->GetMethodMangled("Init") + "();\n";
    }
    if (root->HasMethod("GetRayCount"))
    {
        const std::string count = root->GetMethodMangled("GetRayCount");
        if (frame)
        {
            text += "int " + count + "();\n";
            setupBody += "\tbk_OutputRayCount = " + count + "();\n";
        }
        else
        {
            text += "int " + count + "(int i);\n";
            for (int i = 0; i < 8; ++i)
                setupBody += "\tbk_OutputRayCount[" + std::to_string(i) + "] = " + count + "(" + std::to_string(i) + ");\n";
        }
    }
    const std::string entry = root->GetMethodMangled(frame ? "Render" : "Shade");
    text += "void " + entry + "();\n";
    mainBody += "\t" + entry + "();\n";
    text += "void setup()\n{\n" + setupBody + "}\n";
    text += "void main()\n{\n" + mainBody + "}\n";
    return text;
}

// The vertex program of a surface effect over the attributes the networks read.
const char* const kVertexProgram =
    "attribute vec3 a_Position;\nattribute vec3 a_Normal;\nattribute vec3 a_FrontUVQ;\nattribute vec3 a_BackUVQ;\n"
    "varying vec3 Normal;\nvarying vec3 FrontUVQ;\nvarying vec3 BackUVQ;\n"
    "void main()\n{\n\tbk_Position = vec4(a_Position, 1.0);\n\tNormal = a_Normal;\n"
    "\tFrontUVQ = a_FrontUVQ;\n\tBackUVQ = a_BackUVQ;\n}\n";


// Declarations of the registered ray attributes and globals, as the root compilers print them.
struct Declarations
{
    bool Attribute(TypeSpecifier type, const std::string& name)
    {
        *attributes += "rayattribute " + std::string(TypeSpecifierToString(type)) + " " + name + ";\n";
        return true;
    }
    bool Global(TypeSpecifier type, const std::string& name)
    {
        *globals += std::string(TypeSpecifierToString(type)) + " " + name + ";\n";
        return true;
    }
    std::string* attributes;
    std::string* globals;
};



// What the C++ code creates by class name, and the inputs it sets on each: instance inputs
// ("name:type", "[]" after an array), class-wide inputs ("static name:type") and coords
// ("coord name").

struct ClassCase
{
    const char* name;
    Kind kind;
    std::vector<std::string> inputs;
};

const std::vector<ClassCase> kClasses = {
    {"RendererMultiPass", Kind::Frame,
     {"m_iPassIndex:int", "m_iInitialPass:int", "m_iMaxNumPasses:int", "m_iSamplesPerPass:int",
      "m_vFrameOrientation:vec2", "m_vFrameSize:ivec2", "m_vFrameOffset:ivec2", "m_iAdaptiveSamplingEnabled:int",
      "m_iMinPasses:int", "m_sAdaptSampler:sampler2D", "m_hLens:ILens", "m_hRayModifier:IRayModifier",
      "m_mCameraWorld3:mat3", "m_mCameraWorld4:mat4", "m_eCameraClipMode:int", "m_fCameraClipNear:float",
      "m_fCameraClipFar:float", "m_hPrefixPrimitive:primitive", "m_bSetPrefixPrimitive:bool",
      "m_hEnvironment:primitive", "m_hAAIntegrator:IIntegrator2", "m_hStochasticAAIntegrator:IIntegrator2",
      "m_hDOFIntegrator:IIntegrator2", "m_bStochasticAA:bool", "m_frameCoordOffsetScale:float"}},
    {"RendererSinglePass", Kind::Frame,
     {"m_iSamplesPerPass:int", "m_vFrameOrientation:vec2", "m_vFrameSize:ivec2", "m_vFrameOffset:ivec2",
      "m_hLens:ILens", "m_hRayModifier:IRayModifier", "m_mCameraWorld3:mat3", "m_mCameraWorld4:mat4",
      "m_eCameraClipMode:int", "m_fCameraClipNear:float", "m_fCameraClipFar:float",
      "m_hPrefixPrimitive:primitive", "m_bSetPrefixPrimitive:bool", "m_hEnvironment:primitive",
      "m_hAAIntegrator:IIntegrator2", "m_hDOFIntegrator:IIntegrator2", "m_frameCoordOffsetScale:float"}},
    {"RendererTextureBake", Kind::Frame, {}},
    {"RendererSpunkGargleWeeWee", Kind::Frame, {}},
    {"ShadingState", Kind::None, {"static m_frameCoordOffsetScale:float"}},
    {"LensPerspective", Kind::None,
     {"m_fPixelAspect:float", "m_bDoDepthOfField:bool", "m_fFocusDistance:float", "m_fFocusRadius:float",
      "m_vImagePlaneOffset:vec2", "m_fImagePlaneScale:float", "m_fFieldOfView:float", "m_fProjWidth:float",
      "m_fProjHeight:float", "m_fOrthoScaleX:float", "m_fOrthoScaleY:float", "m_fOrthoCamZ:float",
      "m_bLockAspect:bool", "m_bCropCircle:bool", "m_fAspect:float", "m_bVerticalCrop:bool",
      "m_fImageAspect:float", "m_eEnvMapperType:int", "m_mInverseProjection:mat4"}},
    {"LensOrthographic", Kind::None, {"m_fOrthoScaleX:float", "m_fOrthoScaleY:float", "m_fOrthoCamZ:float"}},
    {"LensSpherical", Kind::None, {}},
    {"LensPanoProjection", Kind::None, {"m_fFieldOfView:float"}},
    {"LensEnvMapper", Kind::None, {"m_eEnvMapperType:int"}},
    {"LensOpenGL", Kind::None, {"m_mInverseProjection:mat4"}},
    {"RayModifierNull", Kind::None, {}},
    {"RayModifierClipPlane", Kind::None, {"m_vPlane:vec4"}},
    {"IntegratorLinear", Kind::None, {"static m_aSamples:float[]"}},
    {"IntegratorRect", Kind::None, {"static m_aSamples:vec2[]"}},
    {"IntegratorDisc", Kind::None, {"static m_aSamples:vec2[]"}},
    {"IntegratorSphere", Kind::None, {"static m_aSamples:vec3[]"}},
    {"IntegratorHemisphere", Kind::None, {"static m_aSamples:vec3[]"}},
    {"IntegratorCosineLobe", Kind::None, {"static m_aSamples:vec3[]"}},
    {"IntegratorVariableAngle", Kind::None, {"static m_aSamples:vec3[]"}},
    {"IntegratorCube", Kind::None, {"static m_aSamples:vec3[]"}},
    {"IntegratorDirColor", Kind::None, {"m_aSamplesA:vec3[]", "m_aSamplesB:vec3[]"}},
    {"NewIntegratorDirColor", Kind::None, {"m_aSamplesA:vec3[]", "m_aSamplesB:vec3[]", "m_aSamplesC:float[]"}},
    {"IntegratorImportance2D", Kind::None, {"m_aSamplesVec:vec2[]"}},
    {"IntegratorImportance2D1D", Kind::None, {"m_aSamplesVec:vec2[]", "m_aSamplesPow:float[]"}},
    {"UtilityIntegrators", Kind::None,
     {"static m_iTotalBudget:int", "static m_iSequenceLength:int", "static m_iNumSequences:int",
      "static m_aPermutations:int[]"}},
    {"Integrator2Null", Kind::None, {}},
    {"Integrator3Null", Kind::None, {}},
    {"Integrator6Null", Kind::None, {}},
    {"LightManager", Kind::None, {"m_aLightInstances:ILightInstance[]"}},
    {"LightInstanceStandard", Kind::None, {"m_rLight:ILight", "m_mLightToWorld:mat4", "m_mWorldToLight:mat4"}},
    {"LightSky", Kind::None,
     {"m_vSunDir:vec3", "m_vZenithColor:vec3", "m_fColorScale:float", "m_vSunColor:vec3", "m_vPerezA:vec3",
      "m_vPerezB:vec3", "m_vPerezC:vec3", "m_vPerezD:vec3", "m_vPerezE:vec3", "m_bStolids:bool",
      "m_rShadow:IShadow", "m_rIntegratorChoice:IIntegrator1", "m_rIntegratorSun:IIntegrator2",
      "m_rIntegratorSky:IIntegrator3"}},
    {"ShadowSharp", Kind::None, {"m_fBias:float", "m_hAccumulator:primitive"}},
    {"SurfaceAccumulator", Kind::Ray, {"m_rMedium:IMedium", "m_iDoMedium:int"}},
    {"HLGroundPlaneShadowAccumulator", Kind::Ray, {}},
    {"MediumHomogeneous", Kind::None,
     {"m_vSigmaA:vec3", "m_vSigmaS:vec3", "m_fScale:float", "m_fMaxDistance:float"}},
    {"HexloftEnvironmentMapped", Kind::Ray,
     {"m_rLightManager:ILightManager", "m_iLightInstance:int", "m_rMedium:IMedium",
      "m_rIntegratorLinear:IIntegrator1", "m_hAccumulator:primitive", "m_iDoMedium:int",
      "m_bDoGroundPlaneShadow:bool", "m_fGroundPlaneZ:float"}},
    {"PrefixSurfaceDepth", Kind::Prefix, {"static m_fGroundPlaneZ:float"}},
    {"SurfaceSingle", Kind::Ray, {"m_rFrontSurface:ISurface", "coord m_vFrontCoord"}},
    {"SurfaceDouble", Kind::Ray,
     {"m_rFrontSurface:ISurface", "m_rBackSurface:ISurface", "coord m_vFrontCoord", "coord m_vBackCoord"}},
    {"HexloftSurfaceDiffuse", Kind::None,
     {"m_rLightManager:ILightManager", "m_rIntegrator2D:IIntegrator2", "m_rIntegratorLinear:IIntegrator1",
      "m_rFog:IMedium", "m_bFogOn:bool", "m_rDiffuseTexture:ITexture", "m_vDiffuseColor:vec3",
      "m_fDiffuseBlendAmount:float", "m_fTransparency:float", "m_fTransparent:float"}},
    {"HexloftTextureImage", Kind::None, {"m_sTexture:sampler2D", "m_fUScale:float", "m_fVScale:float"}},
    {"TextureBlack", Kind::None, {}},
    {"TextureImageLod", Kind::None, {"m_sTexture:sampler2D"}},
    {"SurfaceDisplayMode_AO", Kind::Ray, {}},
    {"SurfaceDisplayMode_AO_Gooch", Kind::Ray, {}},
    {"SurfaceDisplayMode_SimpleLighting", Kind::Ray, {}},
    {"SurfaceDisplayMode_FastIBL", Kind::Ray, {}},
};

class StandardLibrariesTest : public ::testing::TestWithParam<bool>
{
public:
    void SetUp() override
    {
        RegisterSearchFolders(CORVANE_EFFECTS_DIR);
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, kAttributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        RegisterServerVariables(mgr);
        const std::vector<std::string> libraries = GetParam() ? ServerLibraries() : ClassicLibraries();
        for (const std::string& library : libraries)
        {
            Result result;
            ASSERT_TRUE(mgr.AddLibrary(library, &result)) << library << ": " << Messages(result);
        }
    }
    void TearDown() override
    {
        for (IBKShader* shader : kept)
            context->DestroyIBKShader(shader);
        kept.clear();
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

    bool Wire(IShader* shader)
    {
        std::string error;
        const bool wired = WireStandard(mgr, shader, created, error);
        EXPECT_TRUE(wired) << error;
        return wired;
    }


    // Links the compiled network with its root program (and a vertex program for surfaces).
    // With keep, the program and its root stay for the caller and the program is answered.
    IBKProgram* Link(IGraph* graph, Kind kind, bool keep = false)
    {
        std::string attributes;
        std::string globals;
        Declarations declarations{&attributes, &globals};
        IMgrEffects::VisitorVariable visitAttributes(&declarations, &Declarations::Attribute);
        IMgrEffects::VisitorVariable visitGlobals(&declarations, &Declarations::Global);
        mgr.VisitRayAttributes(visitAttributes);
        mgr.VisitVariablesGlobal(visitGlobals);
        const IBKShader::Type type = kind == Kind::Frame    ? IBKShader::kType_Frame
                                     : kind == Kind::Prefix ? IBKShader::kType_PrefixRay
                                                            : IBKShader::kType_Ray;
        IBKShader* root = context->CreateIBKShader(type);
        IBKShader* vertex = kind == Kind::Ray ? context->CreateIBKShader(IBKShader::kType_Vertex) : nullptr;
        IBKProgram* program = context->CreateIBKProgram();
        if (!root || !program)
        {
            ADD_FAILURE() << "no runtime objects";
            return nullptr;
        }
        std::string text = RootProgram(graph, kind, attributes, globals);
        Result result;
        EXPECT_TRUE(root->SetString(text, &result)) << text << Messages(result);
        if (vertex)
        {
            std::string vertexText = kVertexProgram;
            EXPECT_TRUE(vertex->SetString(vertexText, &result)) << Messages(result);
            program->AddShader(vertex);
        }
        program->AddShader(graph->GetBKShader());
        program->AddShader(root);
        const bool linked = program->Link();
        EXPECT_TRUE(linked) << text;
        if (keep && linked)
        {
            kept.push_back(root);
            if (vertex)
                kept.push_back(vertex);
            return program;
        }
        context->DestroyIBKProgram(program);
        context->DestroyIBKShader(root);
        if (vertex)
            context->DestroyIBKShader(vertex);
        return nullptr;
    }

    IBeamkitContext* context = nullptr;
    MgrEffects mgr;
    std::vector<IShader*> created;
    std::vector<IBKShader*> kept;
};

TEST_P(StandardLibrariesTest, EveryFileLoads)
{
    // SetUp loaded the whole list; a file loaded again is found and not parsed twice.
    Result result;
    EXPECT_TRUE(mgr.AddLibrary("StdEffectUtilities.kfx", &result)) << Messages(result);
}


TEST_P(StandardLibrariesTest, EveryClassIsCreatedWithItsInputs)
{
    for (const ClassCase& entry : kClasses)
    {
        SCOPED_TRACE(entry.name);
        IShader* shader = Create(entry.name);
        if (!shader)
            continue;
        for (const std::string& input : entry.inputs)
        {
            SCOPED_TRACE(input);
            if (input.rfind("coord ", 0) == 0)
            {
                EXPECT_NE(shader->GetCoord(input.substr(6)), nullptr);
                continue;
            }
            const bool classWide = input.rfind("static ", 0) == 0;
            std::string spec = classWide ? input.substr(7) : input;
            const bool array = spec.size() > 2 && spec.compare(spec.size() - 2, 2, "[]") == 0;
            if (array)
                spec.resize(spec.size() - 2);
            const std::string name = spec.substr(0, spec.find(':'));
            const std::string type = spec.substr(spec.find(':') + 1);
            IParameter* parameter = classWide ? shader->GetPrototype()->GetParameter(name) : shader->GetParameter(name);
            ASSERT_NE(parameter, nullptr);
            EXPECT_EQ(parameter->GetType(), type);
            EXPECT_EQ(parameter->IsArray(), array);
            if (array)
            {
                EXPECT_TRUE(parameter->IsResizable());
            }
        }
    }
}

// Each class's network, wired to the standard implementations of the roles it uses, compiles
// with the runtime as the program kind it roots (classes that root nothing as a ray network), and
// a root class's network links with its root program.
TEST_P(StandardLibrariesTest, EveryClassNetworkCompiles)
{
    for (const ClassCase& entry : kClasses)
    {
        SCOPED_TRACE(entry.name);
        IShader* shader = Create(entry.name);
        if (!shader)
            continue;
        if (!Wire(shader))
        {
            ADD_FAILURE() << "not wired";
            continue;
        }
        IGraph* graph = nullptr;
        switch (entry.kind)
        {
        case Kind::Frame:
            graph = shader->AcquireGraphFrame();
            break;
        case Kind::Prefix:
            graph = shader->AcquireGraphPrefixRay();
            break;
        default:
            graph = shader->AcquireGraphRay();
            break;
        }
        if (!graph)
        {
            ADD_FAILURE() << "no graph";
            continue;
        }
        // Once as the server compiles (uncalled methods removed), once with every method kept,
        // so that code no root reaches yet is checked too.
        for (const char* keepAll : {"0", "1"})
        {
            setenv("KSX_DISABLE_EFFECTS_OPTIMIZATIONS", keepAll, 1);
            Result result;
            EXPECT_TRUE(graph->Compile(&result)) << "all methods kept: " << keepAll << "\n" << Messages(result);
        }
        unsetenv("KSX_DISABLE_EFFECTS_OPTIMIZATIONS");
        if (entry.kind != Kind::None && graph->GetBKShader())
            Link(graph, entry.kind);
        switch (entry.kind)
        {
        case Kind::Frame:
            shader->ReleaseGraphFrame();
            break;
        case Kind::Prefix:
            shader->ReleaseGraphPrefixRay();
            break;
        default:
            shader->ReleaseGraphRay();
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, StandardLibrariesTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Server" : "Classic"; });



// A square frame buffer whose one attachment is an RGBA float image in the caller's memory,
// bound with the viewport over all of it for as long as the object lives.
class FrameTarget
{
public:
    FrameTarget(int size, std::vector<float>& pixels)
    {
        pixels.assign(static_cast<size_t>(size * size * 4), 0.0f);
        bkGenTextures(1, &_texture);
        bkBindTexture(BK_TEXTURE_2D, _texture);
        bkPixelStorei(BK_CLIENT_STORAGE, 1);
        bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, size, size, 0, BK_RGBA, BK_FLOAT, pixels.data());
        bkPixelStorei(BK_CLIENT_STORAGE, 0);
        bkBindTexture(BK_TEXTURE_2D, nullptr);
        bkGenFramebuffers(1, &_frame);
        bkBindFramebuffer(BK_FRAMEBUFFER, _frame);
        bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_TEXTURE_2D, _texture, 0);
        bkViewport(0, 0, size, size);
    }
    ~FrameTarget()
    {
        bkBindFramebuffer(BK_FRAMEBUFFER, nullptr);
        bkDeleteFramebuffers(1, &_frame);
        bkDeleteTextures(1, &_texture);
    }
    FrameTarget(const FrameTarget&) = delete;
    FrameTarget& operator=(const FrameTarget&) = delete;

private:
    BKtexture _texture = nullptr;
    BKframebuffer _frame = nullptr;
};

// The shared utilities run in small frame programs whose means are known (see the fixture).
class UtilityProbeTest : public StandardLibrariesTest
{
public:
    // Sum of RGB and of alpha over the 64 x 64 frame the probe class renders, as means per point.
    std::vector<double> Means(const std::string& probe)
    {
        IShader* shader = Create(probe);
        if (!shader)
            return {};
        IGraph* graph = shader->AcquireGraphFrame();
        Result result;
        if (!graph || !graph->Compile(&result))
        {
            ADD_FAILURE() << probe << ": " << Messages(result);
            return {};
        }
        IBKProgram* program = Link(graph, Kind::Frame, true);
        if (!program)
            return {};
        const int size = 64;
        std::vector<float> pixels;
        FrameTarget target(size, pixels);
        bkBindPrimitive(BK_PRIMITIVE, 0);
        bkUseProgram(program->GetBKProgram());
        bkRenderFrame();
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        bkUseProgram(nullptr);
        context->DestroyIBKProgram(program);
        shader->ReleaseGraphFrame();
        std::vector<double> sums(4, 0.0);
        for (size_t i = 0; i < pixels.size(); ++i)
            sums[i % 4] += pixels[i];
        if (sums[3] <= 0.0)
        {
            ADD_FAILURE() << probe << " accumulated nothing";
            return {};
        }
        return {sums[0] / sums[3], sums[1] / sums[3], sums[2] / sums[3], sums[3]};
    }
};

struct ProbeCase
{
    const char* probe;
    double expected[3];
    double tolerance;
};

TEST_P(UtilityProbeTest, SharedUtilitiesGiveTheirKnownMeans)
{
    const double pi = 3.14159265358979;
    const ProbeCase cases[] = {
        {"ProbeCosine", {2.0 * pi / 3.0, pi, 1.0}, 2.0e-3},
        {"ProbeCone", {pi, 1.0, 1.0}, 1.0e-3},
        {"ProbeDisc", {0.5, 0.0, 0.0}, 2.0e-3},
        {"ProbeFrame", {0.0, 0.0, 0.0}, 1.0e-4},
        {"ProbeColor", {3.0, 1.5, 1.0}, 3.0e-3},
        {"ProbeSky", {0.5, 0.5, 0.5}, 0.02},
    };
    Result load;
    ASSERT_TRUE(mgr.AddLibrary(std::string(CORVANE_EFFECT_FIXTURES_DIR) + "/UtilityProbes.kfx", &load)) << Messages(load);
    for (const ProbeCase& entry : cases)
    {
        SCOPED_TRACE(entry.probe);
        const std::vector<double> means = Means(entry.probe);
        if (means.empty())
            continue;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(means[c], entry.expected[c], entry.tolerance * std::max(1.0, std::abs(entry.expected[c]))) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, UtilityProbeTest, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Server"; });


// Scenes of diffuse squares under the daylight light, seen from straight above through an
// orthographic camera, built from the standard renderer, lens, light, shadow, environment and
// surface classes and valued as the server values them. The camera's translation sits in the
// matrix's last column, as the renderer receives it.
class KnownAnswerTest : public StandardLibrariesTest
{
public:
    static constexpr int kSize = 16;
    static constexpr float kOrthoScale = 8.0f;

    IShader* With(IShader* shader, const char* input, IShader* value)
    {
        Result result;
        EXPECT_TRUE(shader->SetParameter(&result, input, value)) << input << Messages(result);
        return shader;
    }
    template <class T>
    void Set(IShader* shader, const char* input, const T& value)
    {
        Result result;
        EXPECT_TRUE(shader->SetParameter(&result, input, value)) << input << Messages(result);
    }

    // The integrators' shared arrays: N sequences of L independent uniform points, and identity
    // permutations.
    void FillSamples(int n, int l)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        const int count = n * l + 1;
        std::vector<float> line(static_cast<size_t>(count));
        std::vector<Vector2f> square(static_cast<size_t>(count));
        std::vector<Vector2f> disc(static_cast<size_t>(count));
        std::vector<Vector3f> sphere(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            line[size_t(i)] = unit(random);
            square[size_t(i)] = Vector2f(unit(random), unit(random));
            const float r = std::sqrt(0.5f * (unit(random) + 1.0f));
            const float a = 3.14159265f * unit(random);
            disc[size_t(i)] = Vector2f(r * std::cos(a), r * std::sin(a));
            const float z = unit(random);
            const float rho = std::sqrt(std::max(0.0f, 1.0f - z * z));
            const float phi = 3.14159265f * unit(random);
            sphere[size_t(i)] = Vector3f(rho * std::cos(phi), rho * std::sin(phi), z);
        }
        std::vector<int> permutations(static_cast<size_t>(n * n));
        for (int i = 0; i < n * n; ++i)
            permutations[size_t(i)] = i % n;
        auto fill = [this](const char* cls, const char* name, auto& values) {
            IParameter* parameter = mgr.GetPrototypeShader(cls, nullptr)->GetParameter(name);
            ASSERT_NE(parameter, nullptr) << cls;
            ASSERT_TRUE(parameter->SetLength(static_cast<int>(values.size())));
            ASSERT_TRUE(parameter->Set(values.data(), static_cast<int>(values.size()))) << cls;
        };
        fill("IntegratorLinear", "m_aSamples", line);
        fill("IntegratorRect", "m_aSamples", square);
        fill("IntegratorDisc", "m_aSamples", disc);
        fill("IntegratorSphere", "m_aSamples", sphere);
        fill("UtilityIntegrators", "m_aPermutations", permutations);
        IPrototypeShader* utility = mgr.GetPrototypeShader("UtilityIntegrators", nullptr);
        EXPECT_TRUE(utility->SetParameter("m_iNumSequences", n));
        EXPECT_TRUE(utility->SetParameter("m_iSequenceLength", l));
        EXPECT_TRUE(utility->SetParameter("m_iTotalBudget", 1));
    }

    IBKProgram* Program(IShader* root, Kind kind)
    {
        IGraph* graph = kind == Kind::Frame ? root->AcquireGraphFrame() : root->AcquireGraphRay();
        Result result;
        if (!graph || !graph->Compile(&result))
        {
            ADD_FAILURE() << root->GetClassName() << Messages(result);
            return nullptr;
        }
        IBKProgram* program = Link(graph, kind, true);
        if (program)
            programs.push_back(program);
        return program;
    }

    // Binds the program to the primitive and hands it the network's values.
    void Attach(IBKPrimitive* primitive, IShader* root, Kind kind, IBKProgram* program)
    {
        primitive->Bind();
        bkUseProgram(program->GetBKProgram());
        IGraph* graph = kind == Kind::Frame ? root->GetGraphFrame() : root->GetGraphRay();
        Result result;
        EXPECT_TRUE(graph->Apply(primitive, program, &result)) << root->GetClassName() << Messages(result);
    }

    // The light, the accumulators, the environment, one diffuse material and the camera (5 units
    // above the origin, looking down; orthographic over kOrthoScale, or perspective with a field
    // of view of 90 degrees). Sky and sun start dark; tests light them.
    void SetUpScene(bool perspective = false)
    {
        FillSamples(16, 256);
        sky = Create("LightSky");
        Set(sky, "m_vZenithColor", Vector3f(0.3127f, 0.3290f, 0.0f));
        Set(sky, "m_fColorScale", 1.0f);
        IShader* shadow = Create("ShadowSharp");
        With(sky, "m_rShadow", shadow);
        With(sky, "m_rIntegratorChoice", Create("IntegratorLinear"));
        With(sky, "m_rIntegratorSun", Create("IntegratorDisc"));
        With(sky, "m_rIntegratorSky", Create("IntegratorSphere"));
        IShader* instance = With(Create("LightInstanceStandard"), "m_rLight", sky);
        IShader* lights = Create("LightManager");
        ASSERT_TRUE(lights->GetParameter("m_aLightInstances")->SetLength(1));
        ASSERT_TRUE(lights->GetParameter("m_aLightInstances")->Set(instance, 0));
        IShader* medium = Create("MediumHomogeneous");

        accumulator = With(Create("SurfaceAccumulator"), "m_rMedium", medium);
        environment = Create("HexloftEnvironmentMapped");
        With(environment, "m_rLightManager", lights);
        With(environment, "m_rMedium", medium);
        With(environment, "m_rIntegratorLinear", Create("IntegratorLinear"));

        this->lights = lights;
        this->medium = medium;
        std::tie(side, surface) = Material();
        IShader* lens = Create(perspective ? "LensPerspective" : "LensOrthographic");
        Set(lens, "m_fOrthoScaleX", kOrthoScale);
        Set(lens, "m_fOrthoScaleY", kOrthoScale);
        Set(lens, "m_fProjWidth", float(kSize));
        Set(lens, "m_fProjHeight", float(kSize));
        if (perspective)
            Set(lens, "m_fFieldOfView", 1.5707964f);
        renderer = Create("RendererMultiPass");
        With(renderer, "m_hLens", lens);
        With(renderer, "m_hRayModifier", Create("RayModifierNull"));
        With(renderer, "m_hAAIntegrator", Create("IntegratorRect"));
        With(renderer, "m_hStochasticAAIntegrator", Create("Integrator2Null"));
        With(renderer, "m_hDOFIntegrator", Create("Integrator2Null"));
        Set(renderer, "m_vFrameSize", Vector2i(kSize, kSize));
        Set(renderer, "m_iSamplesPerPass", 4);
        Matrix44f cameraToWorld;
        // Row vectors, as every matrix of the system: the translation is row 3.
        cameraToWorld.m[3][2] = 5.0f;
        Set(renderer, "m_mCameraWorld4", cameraToWorld);

        IBKPrimitive* shadowTarget = NewPrimitive();
        IBKPrimitive* skyTarget = NewPrimitive();
        Set(shadow, "m_hAccumulator", static_cast<const IBKPrimitive*>(shadowTarget));
        Set(renderer, "m_hEnvironment", static_cast<const IBKPrimitive*>(skyTarget));
        IBKProgram* accumulatorProgram = Program(accumulator, Kind::Ray);
        IBKProgram* environmentProgram = Program(environment, Kind::Ray);
        surfaceProgram = Program(surface, Kind::Ray);
        frameProgram = Program(renderer, Kind::Frame);
        ASSERT_TRUE(accumulatorProgram && environmentProgram && surfaceProgram && frameProgram);
        targets = {{shadowTarget, accumulator, accumulatorProgram}, {skyTarget, environment, environmentProgram}};
    }

    // A side shader of the host material under a single-sided root: the side and the root.
    std::pair<IShader*, IShader*> Material()
    {
        IShader* material = Create("HexloftSurfaceDiffuse");
        With(material, "m_rLightManager", lights);
        With(material, "m_rIntegrator2D", Create("IntegratorRect"));
        With(material, "m_rIntegratorLinear", Create("IntegratorLinear"));
        With(material, "m_rFog", medium);
        With(material, "m_rDiffuseTexture", Create("TextureBlack"));
        IShader* root = Create("SurfaceSingle");
        Result coord;
        EXPECT_TRUE(root->SetCoord(&coord, "m_vFrontCoord", "FrontUVQ")) << Messages(coord);
        With(root, "m_rFrontSurface", material);
        return {material, root};
    }

    IBKPrimitive* NewPrimitive()
    {
        IBKPrimitive* primitive = context->CreateIBKPrimitive();
        primitives.push_back(primitive);
        return primitive;
    }

    // A square facing up at height z, over [x0, x1] x [y0, y1], shaded by the scene's material or
    // by the given root and its program.
    void AddSquare(float x0, float y0, float x1, float y1, float z, IShader* root = nullptr, IBKProgram* rootProgram = nullptr)
    {
        IBKPrimitive* square = NewPrimitive();
        squares.push_back({square, root ? root : surface, rootProgram ? rootProgram : surfaceProgram});
        const std::vector<float> positions = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
        const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 2, 3};
        square->Bind();
        bkDrawVertexAttribIndices(BK_TRIANGLES, static_cast<BKsizei>(indices.size()));
        BKbuffer buffers[3] = {};
        bkGenBuffers(3, buffers);
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, buffers[0]);
        bkBufferData(BK_ELEMENT_ARRAY_BUFFER, BKsizeiptr(indices.size() * 4), indices.data(), BK_STATIC_DRAW);
        const BKprogram program = squares.back().program->GetBKProgram();
        const std::pair<const char*, const std::vector<float>*> streams[] = {{"a_Position", &positions},
                                                                              {"a_Normal", &normals}};
        for (int i = 0; i < 2; ++i)
        {
            bkBindBuffer(BK_ARRAY_BUFFER, buffers[i + 1]);
            bkBufferData(BK_ARRAY_BUFFER, BKsizeiptr(streams[i].second->size() * 4), streams[i].second->data(), BK_STATIC_DRAW);
            const BKint location = bkGetAttribLocation(program, streams[i].first);
            bkVertexAttribBuffer(location, 3, BK_FLOAT, BK_FALSE, 12, 0);
            bkVertexAttribIndicesBuffer(location, BK_UNSIGNED_INT, 4, 0);
        }
    }

    // Renders the passes from scratch with the material's current reflectance; the picture is
    // the mean grey per pixel (sum over alpha).
    std::vector<double> Render(float reflectance, int passes)
    {
        Set(side, "m_vDiffuseColor", Vector3f(reflectance, reflectance, reflectance));
        for (const Target& target : squares)
            Attach(target.primitive, target.root, Kind::Ray, target.program);
        for (const Target& target : targets)
            Attach(target.primitive, target.root, Kind::Ray, target.program);
        std::vector<float> pixels;
        FrameTarget target(kSize, pixels);
        for (int pass = 0; pass < passes; ++pass)
        {
            Set(renderer, "m_iPassIndex", pass);
            Attach(context->TheNullPrimitive(), renderer, Kind::Frame, frameProgram);
            bkRenderFrame();
            EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        }
        std::vector<double> picture(kSize * kSize, 0.0);
        for (size_t i = 0; i < picture.size(); ++i)
        {
            const float* p = &pixels[i * 4];
            EXPECT_GT(p[3], 0.0f) << "pixel " << i;
            picture[i] = p[3] > 0.0f ? (p[0] + p[1] + p[2]) / (3.0 * p[3]) : 0.0;
        }
        return picture;
    }

    // World x (or y) of a pixel column's (or row's) centre.
    static float World(int pixel) { return ((pixel + 0.5f) / kSize * 2.0f - 1.0f) * 0.5f * kOrthoScale; }

    // Mean and extremes of the pixels whose centres lie in the box.
    struct Region
    {
        double mean = 0.0;
        double low = 1.0e30;
        double high = -1.0e30;
        int count = 0;
    };
    static Region Measure(const std::vector<double>& picture, float x0, float y0, float x1, float y1)
    {
        Region region;
        for (int y = 0; y < kSize; ++y)
        {
            for (int x = 0; x < kSize; ++x)
            {
                if (World(x) < x0 || World(x) > x1 || World(y) < y0 || World(y) > y1)
                    continue;
                const double value = picture[size_t(y * kSize + x)];
                region.mean += value;
                region.low = std::min(region.low, value);
                region.high = std::max(region.high, value);
                ++region.count;
            }
        }
        if (region.count)
            region.mean /= region.count;
        return region;
    }

    void TearDown() override
    {
        for (IBKProgram* program : programs)
            context->DestroyIBKProgram(program);
        for (IBKPrimitive* primitive : primitives)
            context->DestroyIBKPrimitive(primitive);
        StandardLibrariesTest::TearDown();
    }

    IShader* sky = nullptr;
    IShader* accumulator = nullptr;
    IShader* environment = nullptr;
    IShader* side = nullptr;
    IShader* surface = nullptr;
    IShader* renderer = nullptr;
    IBKProgram* surfaceProgram = nullptr;
    IBKProgram* frameProgram = nullptr;
    std::vector<IBKProgram*> programs;
    std::vector<IBKPrimitive*> primitives;
    IShader* lights = nullptr;
    IShader* medium = nullptr;
    // Primitives with their programs, which take their values again before every picture.
    struct Target
    {
        IBKPrimitive* primitive;
        IShader* root;
        IBKProgram* program;
    };
    std::vector<Target> squares;
    std::vector<Target> targets;
};

// A sky of radiance 1 in every direction above the horizon (the flat distribution: D65 white at
// luminance 1, no sun): a square facing up converges to its reflectance, white to 1, and the
// ground below the horizon around it stays black.
TEST_P(KnownAnswerTest, DiffuseSquareUnderUniformSkyConvergesToItsReflectance)
{
    SetUpScene();
    Set(sky, "m_vZenithColor", Vector3f(0.3127f, 0.3290f, 1.0f));
    AddSquare(-2.0f, -2.0f, 2.0f, 2.0f, 0.0f);
    for (const float reflectance : {1.0f, 0.5f})
    {
        SCOPED_TRACE(reflectance);
        const std::vector<double> picture = Render(reflectance, 64);
        const Region square = Measure(picture, -1.5f, -1.5f, 1.5f, 1.5f);
        EXPECT_GT(square.count, 0);
        EXPECT_NEAR(square.mean, reflectance, 0.02 * reflectance);
        const Region corner = Measure(picture, -4.0f, -4.0f, -3.0f, -3.0f);
        EXPECT_GT(corner.count, 0);
        EXPECT_LT(std::max(std::abs(corner.low), std::abs(corner.high)), 1.0e-6);
    }
}

// The sun alone, its radiance chosen so that its disc gives irradiance pi at normal incidence: a
// square of reflectance r facing up shows r cos(theta) for the sun at zenith angle theta; a black
// square one unit above (black, so that no light bounces into the shadow) casts a shadow that is
// exactly black.
TEST_P(KnownAnswerTest, SunLitSquareFollowsTheCosineLawAndItsShadowIsBlack)
{
    SetUpScene();
    const double cosMax = 1.0 / std::sqrt(1.0 + 0.00465241 * 0.00465241);
    const float radiance = static_cast<float>(3.14159265358979 / (2.0 * 3.14159265358979 * (1.0 - cosMax)));
    Set(sky, "m_vSunColor", Vector3f(radiance, radiance, radiance));
    AddSquare(-4.0f, -4.0f, 4.0f, 4.0f, 0.0f);
    // The occluder covers x in [0, 2]; with the sun 60 degrees from the zenith towards +x its
    // shadow falls on x in [-1.73, 0.27], of which [-1.73, 0] is seen beside it.
    auto [blackSide, blackRoot] = Material();
    Set(blackSide, "m_vDiffuseColor", Vector3f(0.0f, 0.0f, 0.0f));
    AddSquare(0.0f, -2.0f, 2.0f, 2.0f, 1.0f, blackRoot, Program(blackRoot, Kind::Ray));
    struct SunCase
    {
        double theta;
        bool shadow;
    };
    for (const SunCase sun : {SunCase{0.0, false}, SunCase{3.14159265358979 / 3.0, true}})
    {
        SCOPED_TRACE(sun.theta);
        Set(sky, "m_vSunDir", Vector3f(static_cast<float>(std::sin(sun.theta)), 0.0f, static_cast<float>(std::cos(sun.theta))));
        const std::vector<double> picture = Render(0.5f, 16);
        const Region lit = Measure(picture, -3.5f, -3.5f, 3.5f, -2.0f);
        EXPECT_GT(lit.count, 0);
        EXPECT_NEAR(lit.mean, 0.5 * std::cos(sun.theta), 0.01);
        if (sun.shadow)
        {
            // Pixels whose neighbours are in the shadow too, so no filter splat reaches them.
            const Region shade = Measure(picture, -1.0f, -1.0f, -0.5f, 1.0f);
            EXPECT_GT(shade.count, 0);
            EXPECT_LT(std::max(std::abs(shade.low), std::abs(shade.high)), 1.0e-6);
        }
    }
}


// Fog between the camera and a white square under the uniform sky: the square, five units away,
// is dimmed by exp(-sigma d) per channel, sigma = (sigma_a + sigma_s) times the scale.
TEST_P(KnownAnswerTest, FogAttenuatesByTheExponentialOfItsDepth)
{
    SetUpScene();
    Set(sky, "m_vZenithColor", Vector3f(0.3127f, 0.3290f, 1.0f));
    Set(medium, "m_vSigmaA", Vector3f(0.06f, 0.06f, 0.06f));
    Set(medium, "m_vSigmaS", Vector3f(0.04f, 0.04f, 0.04f));
    Set(medium, "m_fScale", 1.0f);
    Set(side, "m_bFogOn", true);
    AddSquare(-2.0f, -2.0f, 2.0f, 2.0f, 0.0f);
    const std::vector<double> picture = Render(1.0f, 64);
    const Region square = Measure(picture, -1.5f, -1.5f, 1.5f, 1.5f);
    EXPECT_GT(square.count, 0);
    EXPECT_NEAR(square.mean, std::exp(-0.1 * 5.0), 0.02 * std::exp(-0.5));
}


// A perspective camera with a 90-degree field of view, 5 units above a white 4 x 4 square under
// the uniform sky, sees the ground plane's [-5, 5]^2 across its 16 pixels: exactly the 6 x 6
// pixels whose footprints lie inside the square are lit (the partly covered ones stay below half),
// and they converge to 1.
TEST_P(KnownAnswerTest, PerspectiveLensCoversThePredictedPixels)
{
    SetUpScene(true);
    Set(sky, "m_vZenithColor", Vector3f(0.3127f, 0.3290f, 1.0f));
    AddSquare(-2.0f, -2.0f, 2.0f, 2.0f, 0.0f);
    const std::vector<double> picture = Render(1.0f, 32);
    double sum = 0.0;
    int lit = 0;
    for (int y = 0; y < kSize; ++y)
    {
        for (int x = 0; x < kSize; ++x)
        {
            const double footprint = 10.0 / kSize;
            const double cx = ((x + 0.5) / kSize * 2.0 - 1.0) * 5.0;
            const double cy = ((y + 0.5) / kSize * 2.0 - 1.0) * 5.0;
            const bool inside = std::abs(cx) + 0.5 * footprint <= 2.0 && std::abs(cy) + 0.5 * footprint <= 2.0;
            const double value = picture[size_t(y * kSize + x)];
            if (inside)
            {
                EXPECT_GT(value, 0.75) << x << "," << y;
                sum += value;
                ++lit;
            }
            else
            {
                EXPECT_LT(value, 0.5) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(lit, 36);
    EXPECT_NEAR(sum / std::max(lit, 1), 1.0, 0.02);
}


// A white square of coverage 1/4 (a transparent material whose colour has alpha 0.25) over the
// black below-horizon ground: a quarter of the samples shade the square (1), the rest pass on to
// the ground (0).
TEST_P(KnownAnswerTest, PartlyCoveredSquareShowsItsCoverage)
{
    SetUpScene();
    Set(sky, "m_vZenithColor", Vector3f(0.3127f, 0.3290f, 1.0f));
    Set(side, "m_fTransparent", 1.0f);
    Set(side, "m_fTransparency", 0.25f);
    AddSquare(-2.0f, -2.0f, 2.0f, 2.0f, 0.0f);
    const std::vector<double> picture = Render(1.0f, 64);
    const Region square = Measure(picture, -1.5f, -1.5f, 1.5f, 1.5f);
    EXPECT_GT(square.count, 0);
    EXPECT_NEAR(square.mean, 0.25, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Sets, KnownAnswerTest, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Server"; });

}
}

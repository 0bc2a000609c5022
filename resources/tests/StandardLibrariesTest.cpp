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
#include "beamkit_wrapper/IBKTexImage2D.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IReferenceShader.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "effects/shaders/MgrLightShaders.h"
#include "effects/shaders/Shader_LightShader.h"
#include "effects/shaders/Shader_LightShaderReceiver.h"
#include "render/sampling/IAssetDataIES.h"
#include "render/sampling/IAssetTranslatorIES.h"
#include "render/sampling/IESShaderWrapper.h"
#include "resources/tests/LibraryFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <tuple>
#include <utility>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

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
    {"RendererTextureBake", Kind::Frame,
     {"m_iPassIndex:int", "m_iSamplesPerPass:int", "m_vFrameSize:ivec2", "m_vFrameOffset:ivec2",
      "m_mCameraWorld4:mat4", "m_hEnvironment:primitive", "m_hAAIntegrator:IIntegrator2"}},
    {"RendererSpunkGargleWeeWee", Kind::Frame,
     {"m_iPassIndex:int", "m_iSamplesPerPass:int", "m_vFrameSize:ivec2", "m_rLightManager:ILightManager",
      "m_iLightInstance:int", "m_hAAIntegrator:IIntegrator2"}},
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
    {"SurfaceAccumulator", Kind::Ray, {"m_rMedium:IMedium", "m_iDoMedium:int", "m_bNonOccluders:bool"}},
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
    {"TextureImageLod", Kind::None, {"m_sBitmap:sampler2D", "m_rCoordGen:ICoordGen"}},
    {"CoordGenUVW", Kind::None, {}},
    {"SurfaceDisplayMode_AO", Kind::Ray,
     {"m_hAccumulator:primitive", "m_rAOIntegrator:IIntegrator3", "m_iMaxAORays:int", "m_bLimitRadius:bool",
      "m_fRadius:float", "m_bShowReversedNormals:bool"}},
    {"SurfaceDisplayMode_AO_Gooch", Kind::Ray,
     {"m_hAccumulator:primitive", "m_rAOIntegrator:IIntegrator3", "m_iMaxAORays:int", "m_bLimitRadius:bool",
      "m_fRadius:float", "m_vColor1:vec3", "m_vColor2:vec3", "m_vAlignment:vec3"}},
    {"SurfaceDisplayMode_SimpleLighting", Kind::Ray,
     {"m_hAccumulator:primitive", "m_vLightDirection:vec3", "m_vLightColor:vec3", "m_vAmbientLight:vec3",
      "m_bShadowOn:bool", "m_fShadowIntens:float", "m_bLimitRadius:bool", "m_fRadius:float",
      "m_vDiffuseColor:vec3", "m_bSpecularOn:bool", "m_fSpecularGloss:float", "m_bReflectOn:bool",
      "m_vReflectFilterColor:vec3"}},
    {"SurfaceDisplayMode_FastIBL", Kind::Ray,
     {"m_hAccumulator:primitive", "m_rAOIntegrator:IIntegrator3", "m_iMaxAORays:int", "m_bLimitRadius:bool",
      "m_fRadius:float", "m_sBitmap:sampler2D"}},
    {"EmissionGoniophotometric", Kind::None,
     {"m_sAnglesVert:sampler2D", "m_sAnglesHorz:sampler2D", "m_sIntensities:sampler2D", "m_bEnabled:bool",
      "m_iNumAnglesVert:int", "m_iNumAnglesHorz:int", "m_iType:int", "m_iSymmetryHorz:int"}},
    // The light-array family: value inputs hold one element per light, role inputs are arrays
    // with their ivec2 indexers.
    {"LightManagerArray", Kind::None, {"m_aLightInstances:ILightInstanceArray[]", "m_aLightInstancesRef:ivec2[]"}},
    {"LightInstanceNullArray", Kind::None, {}},
    {"LightInstanceStandardArray", Kind::None,
     {"m_rLight:ILightArray[]", "m_rLightRef:ivec2[]", "m_mLightToWorld:mat4[]", "m_mWorldToLight:mat4[]"}},
    {"LightNullArray", Kind::None, {}},
    {"LightPointArray", Kind::None,
     {"m_vColor:vec3[]", "m_fIntensity:float[]", "m_sDecay:ILightDecayArray[]", "m_sDecayRef:ivec2[]",
      "m_sFocus:ILightFocusArray[]", "m_sEmission:IEmissionArray[]", "m_sProjector:IProjectorMapArray[]",
      "m_sShadow:IShadowArray[]", "m_sShadowRef:ivec2[]"}},
    {"LightDirectArray", Kind::None, {"m_vColor:vec3[]", "m_fIntensity:float[]", "m_sShadow:IShadowArray[]"}},
    {"LightAmbientArray", Kind::None, {"m_vColor:vec3[]", "m_fIntensity:float[]", "m_sShadow:IShadowArray[]"}},
    {"LightLinearArray", Kind::None, {"m_fLength:float[]", "m_sDecay:ILightDecayArray[]", "m_sShadow:IShadowArray[]"}},
    {"LightPlanarAreaArray", Kind::None, {"m_vSize:vec2[]", "m_rIntegrator2D:IIntegrator2", "m_sShadow:IShadowArray[]"}},
    {"LightPlanarAreaFacingArray", Kind::None, {"m_fRadius:float[]", "m_sShadow:IShadowArray[]"}},
    {"LightSphereAreaBruteArray", Kind::None, {"m_fRadius:float[]", "m_sShadow:IShadowArray[]"}},
    {"LightSphereAreaImportanceArray", Kind::None, {"m_fRadius:float[]", "m_sShadow:IShadowArray[]"}},
    {"LightDome_ConstantArray", Kind::None, {"m_vColor:vec3[]", "m_fIntensity:float[]", "m_sShadow:IShadowArray[]"}},
    {"LightDomeArray", Kind::None, {"m_rTexture:ITexture", "m_sShadow:IShadowArray[]"}},
    {"LightPortalRectArray", Kind::None, {"m_vSize:vec2[]", "m_iUseTexture:int[]", "m_rTexture:ITexture"}},
    {"LightCylindricalArray", Kind::None, {"m_fRadius:float[]", "m_fLength:float[]", "m_sShadow:IShadowArray[]"}},
    {"LightCylindricalCappedArray", Kind::None, {"m_fRadius:float[]", "m_fLength:float[]", "m_sShadow:IShadowArray[]"}},
    {"LightFocusNullArray", Kind::None, {}},
    {"LightFocusConeArray", Kind::None, {"m_fConeAngle:float[]", "m_fPenumbraAngle:float[]"}},
    {"LightFocusPyramidArray", Kind::None, {"m_vAngles:vec2[]"}},
    {"LightFocusCylinderArray", Kind::None, {"m_fRadius:float[]", "m_fLength:float[]"}},
    {"LightFocusBoxArray", Kind::None, {"m_vHalfSize:vec2[]", "m_fLength:float[]"}},
    {"LightFocusDiscAreaArray", Kind::None, {"m_fRadius:float[]", "m_fDistance:float[]"}},
    {"LightFocusRectAreaArray", Kind::None, {"m_vHalfSize:vec2[]", "m_fDistance:float[]"}},
    {"LightDecayNullArray", Kind::None, {}},
    {"LightDecayDoubleArray", Kind::None, {"m_fRadius:float[]"}},
    {"LightDecayInverseArray", Kind::None, {}},
    {"LightDecayInvSquareArray", Kind::None, {}},
    {"LightDecayNearFarArray", Kind::None, {"m_fNear:float[]", "m_fFar:float[]"}},
    {"EmissionNullArray", Kind::None, {}},
    {"EmissionSurfaceDiffuseArray", Kind::None, {}},
    {"EmissionLinearDiffuseArray", Kind::None, {}},
    {"EmissionGoniophotometricArray", Kind::None,
     {"m_sAnglesVert:ITexture[]", "m_sAnglesVertRef:ivec2[]", "m_sAnglesHorz:ITexture[]", "m_sIntensities:ITexture[]",
      "m_iEnabled:int[]", "m_iNumAnglesVert:int[]", "m_iNumAnglesHorz:int[]", "m_iType:int[]",
      "m_iSymmetryHorz:int[]"}},
    {"ProjectorMapNullArray", Kind::None, {}},
    {"ProjectorMapConeArray", Kind::None, {"m_fAngle:float[]", "m_rTexture:ITexture"}},
    {"ProjectorMapOmniArray", Kind::None, {"m_rTexture:ITexture"}},
    {"ProjectorMapDirectBoxArray", Kind::None, {"m_vHalfSize:vec2[]", "m_rTexture:ITexture"}},
    {"ProjectorMapDirectCylinderArray", Kind::None, {"m_fLength:float[]", "m_rTexture:ITexture"}},
    {"ShadowNullArray", Kind::None, {"m_hAccumulator:primitive"}},
    {"ShadowSharpArray", Kind::None, {"m_fBias:float[]", "m_hAccumulator:primitive"}},
    {"ShadowBlurredArray", Kind::None, {"m_fBlurAngle:float[]", "m_rIntegrator2D:IIntegrator2"}},
    {"ShadowAreaPlanarArray", Kind::None, {"m_vSize:vec2[]"}},
    {"ShadowAreaPlanarAngularArray", Kind::None, {"m_vAngles:vec2[]"}},
    {"ShadowAreaSphereBruteArray", Kind::None, {"m_fRadius:float[]"}},
    {"ShadowAreaBoxArray", Kind::None, {"m_vHalfSize:vec3[]"}},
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




// The shared utilities run in small frame programs whose means are known (see the fixture).
class UtilityProbeTest : public StandardLibrariesTest
{
public:
    // The RGBA pixels of the size x size frame the probe class renders; empty when it failed.
    std::vector<float> Pixels(const std::string& probe, int size)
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
        std::vector<float> pixels;
        {
            FrameTarget target(size, pixels);
            IBKPrimitive* frame = context->TheNullPrimitive();
            frame->Bind();
            bkUseProgram(program->GetBKProgram());
            // The network's values, the shared class inputs among them.
            Result applied;
            EXPECT_TRUE(graph->Apply(frame, program, &applied)) << probe << Messages(applied);
            bkRenderFrame();
            EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
            bkUseProgram(nullptr);
        }
        context->DestroyIBKProgram(program);
        shader->ReleaseGraphFrame();
        return pixels;
    }

    // Sum of RGB and of alpha over the 64 x 64 frame the probe class renders, as means per point.
    std::vector<double> Means(const std::string& probe)
    {
        const std::vector<float> pixels = Pixels(probe, 64);
        if (pixels.empty())
            return {};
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

    // The integrators' shared values for a table of n sequences of `length` points.
    void ShareTable(int n, int length, const std::vector<int>& permutations)
    {
        IPrototypeShader* utility = mgr.GetPrototypeShader("UtilityIntegrators", nullptr);
        ASSERT_NE(utility, nullptr);
        IParameter* table = utility->GetParameter("m_aPermutations");
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(table->SetLength(static_cast<int>(permutations.size())));
        ASSERT_TRUE(table->Set(permutations.data(), static_cast<int>(permutations.size())));
        EXPECT_TRUE(utility->SetParameter("m_iNumSequences", n));
        EXPECT_TRUE(utility->SetParameter("m_iSequenceLength", length));
        EXPECT_TRUE(utility->SetParameter("m_iTotalBudget", 1));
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
        {"ProbeHashedPoints", {0.0, 1.0, 1.0}, 0.1},
        {"ProbeStratified1D", {0.0, 0.0, 1.0}, 0.02},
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

// The draws of one pixel sample never share a sequence: over every column and row of the
// permutation table (every pixel hash modulo the table), the dimensions a sample draws from the
// table read distinct sequences, and each keeps its sequence from sample to sample. The rows are
// the identity (the table before its first shuffle) or independent random permutations, as the
// integrator manager shuffles them; with a separate row per dimension, two dimensions of about
// one column in N would share a sequence.
TEST_P(UtilityProbeTest, DimensionsOfOneSampleReadDistinctSequences)
{
    Result load;
    ASSERT_TRUE(mgr.AddLibrary(std::string(CORVANE_EFFECT_FIXTURES_DIR) + "/UtilityProbes.kfx", &load)) << Messages(load);
    const int n = 128;
    std::mt19937 random(1198798001u);
    for (const bool shuffled : {false, true})
    {
        SCOPED_TRACE(shuffled ? "shuffled rows" : "identity rows");
        std::vector<int> permutations(size_t(n * n));
        for (int r = 0; r < n; ++r)
        {
            auto row = permutations.begin() + r * n;
            std::iota(row, row + n, 0);
            if (shuffled)
                std::shuffle(row, row + n, random);
        }
        ShareTable(n, 16, permutations);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<float> pixels = Pixels("ProbeSequenceMap", n);
        ASSERT_EQ(pixels.size(), size_t(n * n * 4));
        int repeated = 0, outside = 0, moved = 0, wrongRange = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
        {
            repeated += pixels[i] > 0.0f;
            outside += pixels[i + 1] > 0.0f;
            moved += pixels[i + 2] > 0.0f;
            wrongRange += pixels[i + 3] != 1.0f;
        }
        EXPECT_EQ(repeated, 0) << "pixels where two dimensions of a sample share a sequence";
        EXPECT_EQ(outside, 0) << "pixels with a sequence outside the table";
        EXPECT_EQ(moved, 0) << "pixels whose dimensions change sequence between samples";
        EXPECT_EQ(wrongRange, 0) << "pixels where the table serves other dimensions than its own";
    }
}

// Two-dimensional draws stratify every grid of 2^k equal rectangles over every aligned run of 2^k
// samples of a pixel's dimension (k = 6 and 4 here), stay inside [-1, 1)^2, and are unrelated
// between their coordinates, between dimensions and between neighbouring pixels; checked for 16 x
// 16 pixels, a dimension per column.
TEST_P(UtilityProbeTest, TwoDimensionalDrawsAreStratifiedInEveryGrid)
{
    Result load;
    ASSERT_TRUE(mgr.AddLibrary(std::string(CORVANE_EFFECT_FIXTURES_DIR) + "/UtilityProbes.kfx", &load)) << Messages(load);
    const int size = 16;
    const std::vector<float> pixels = Pixels("ProbeStratified2D", size);
    ASSERT_EQ(pixels.size(), size_t(size * size * 4));
    double repeated64 = 0.0, repeated16 = 0.0, correlations = 0.0;
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        repeated64 += pixels[i];
        repeated16 += pixels[i + 1];
        correlations += pixels[i + 2];
    }
    EXPECT_EQ(repeated64, 0.0) << "cells of a 64-cell grid hit twice by a run of 64, or points outside the square";
    EXPECT_EQ(repeated16, 0.0) << "cells of a 16-cell grid hit twice by a run of 16";
    // Three squared correlations of about 1/128 each for unrelated coordinates (less where the
    // strata make them cancel); a pair that followed one another, even with its sign changing from
    // pixel to pixel, would add up to 1.
    EXPECT_LT(correlations / (size * size), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Sets, UtilityProbeTest, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Server"; });


// Scenes of diffuse squares under the daylight light, seen from straight above through an
// orthographic camera, built from the standard renderer, lens, light, shadow, environment and
// surface classes and valued as the server values them. The camera's translation sits in the
// matrix's last column, as the renderer receives it.
class KnownAnswerTest : public SceneTest
{
public:
    static constexpr int kSize = 16;
    static constexpr float kOrthoScale = 8.0f;


    // The light, the accumulators, the environment, one diffuse material and the camera (5 units
    // above the origin, looking down; orthographic over kOrthoScale, or perspective with a field
    // of view of 90 degrees). Sky and sun start dark; tests light them.
    void SetUpScene(bool perspective = false)
    {
        // Enough sequences for every dimension of the first bounces to have its own, as with the
        // real table; deeper ones draw hashed numbers.
        FillSamples(64, 256);
        Daylight daylight;
        AddDaylight(Vector3f(0.3127f, 0.3290f, 0.0f), daylight);
        if (HasFatalFailure())
            return;
        sky = daylight.sky;
        IShader* shadow = daylight.shadow;
        IShader* lights = daylight.manager;
        if (lightManager)
            lights = lightManager;
        IShader* medium = Create("MediumHomogeneous");

        accumulator = With(Create("SurfaceAccumulator"), "m_rMedium", medium);
        environment = Create("HexloftEnvironmentMapped");
        With(environment, "m_rLightManager", lights);
        With(environment, "m_rMedium", medium);
        With(environment, "m_rIntegratorLinear", Create("IntegratorLinear"));

        this->lights = lights;
        this->medium = medium;
        std::tie(side, surface) = Material();
        lens = Create(perspective ? "LensPerspective" : "LensOrthographic");
        Set(lens, "m_fOrthoScaleX", kOrthoScale);
        Set(lens, "m_fOrthoScaleY", kOrthoScale);
        Set(lens, "m_fProjWidth", float(kSize));
        Set(lens, "m_fProjHeight", float(kSize));
        if (perspective)
            Set(lens, "m_fFieldOfView", 1.5707964f);
        renderer = NewRenderer(lens, Vector2i(kSize, kSize), 4);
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

    // A square facing up at height z, over [x0, x1] x [y0, y1], shaded by the scene's material or
    // by the given root and its program.
    void AddSquare(float x0, float y0, float x1, float y1, float z, IShader* root = nullptr, IBKProgram* rootProgram = nullptr)
    {
        AddMesh({x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 2, 0, 2, 3},
                root, rootProgram);
    }

    // A triangle mesh (positions and normals per vertex), shaded like AddSquare's squares.
    void AddMesh(const std::vector<float>& positions, const std::vector<float>& normals,
                 const std::vector<std::uint32_t>& indices, IShader* root = nullptr, IBKProgram* rootProgram = nullptr)
    {
        IBKPrimitive* mesh = NewPrimitive();
        squares.push_back({mesh, root ? root : surface, rootProgram ? rootProgram : surfaceProgram});
        UploadMesh(mesh, squares.back().program, positions, normals, {}, indices);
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

    // Fog in the sphere of the radius around the origin, on for the material, the shadows and the
    // environment.
    void Fog(float sigmaA, float sigmaS, float radius)
    {
        Set(medium, "m_vSigmaA", Vector3f(sigmaA, sigmaA, sigmaA));
        Set(medium, "m_vSigmaS", Vector3f(sigmaS, sigmaS, sigmaS));
        Set(medium, "m_fMaxDistance", radius);
        Set(side, "m_bFogOn", true);
        Set(accumulator, "m_iDoMedium", 1);
        Set(environment, "m_iDoMedium", 1);
    }

    // Takes the squares out of the world, for the next case of a table to build its own scene.
    void ResetScene()
    {
        for (const Target& square : squares)
        {
            primitives.erase(std::find(primitives.begin(), primitives.end(), square.primitive));
            context->DestroyIBKPrimitive(square.primitive);
        }
        squares.clear();
        targets.clear();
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

    IShader* sky = nullptr;
    IShader* accumulator = nullptr;
    IShader* environment = nullptr;
    IShader* side = nullptr;
    IShader* surface = nullptr;
    IShader* renderer = nullptr;
    IShader* lens = nullptr;
    IBKProgram* surfaceProgram = nullptr;
    IBKProgram* frameProgram = nullptr;
    IShader* lights = nullptr;
    // Set before SetUpScene, the light manager the surfaces and the environment use instead of the
    // daylight light's.
    IShader* lightManager = nullptr;
    IShader* medium = nullptr;
    std::vector<Target> squares;
    std::vector<Target> targets;
};

// The sun's radiance for irradiance pi at normal incidence (a white floor facing it shows 1).
float SunRadianceForIrradiancePi()
{
    return SunRadianceForIrradiance(3.14159265358979);
}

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

// A square tilted by t about the y axis under a uniform sky of radiance 1 and nothing else sees
// the share (1 + cos t) / 2 of its cosine-weighted hemisphere lit: it shows that times its
// reflectance. The sky's samples fold the part of the square's cosine lobe below the horizon up
// into the sky, and reflected rays that reach the sky take a fixed share of it: both must keep the
// mean for every tilt (a density or a weight that did not match would show here, not on a floor).
TEST_P(KnownAnswerTest, TiltedSquareUnderUniformSkyShowsTheShareOfSkyItSees)
{
    const double pi = 3.14159265358979;
    for (const double degrees : {30.0, 60.0, 75.0})
    {
        SCOPED_TRACE(degrees);
        SetUpScene();
        Set(sky, "m_vZenithColor", Vector3f(0.3127f, 0.3290f, 1.0f));
        const float c = float(std::cos(degrees * pi / 180.0));
        const float s = float(std::sin(degrees * pi / 180.0));
        // Corners (u, v) of [-2, 2]^2 at (u cos t, v, -u sin t): normal (sin t, 0, cos t).
        std::vector<float> positions;
        std::vector<float> normals;
        for (const auto& [u, v] : {std::pair{-2.0f, -2.0f}, std::pair{2.0f, -2.0f}, std::pair{2.0f, 2.0f}, std::pair{-2.0f, 2.0f}})
        {
            positions.insert(positions.end(), {u * c, v, -u * s});
            normals.insert(normals.end(), {s, 0.0f, c});
        }
        AddMesh(positions, normals, {0, 1, 2, 0, 2, 3});
        const std::vector<double> picture = Render(0.8f, 64);
        const Region square = Measure(picture, -1.6f * c, -1.5f, 1.6f * c, 1.5f);
        EXPECT_GT(square.count, 0);
        const double expected = 0.8 * (1.0 + c) / 2.0;
        EXPECT_NEAR(square.mean, expected, 0.02 * expected);
        ResetScene();
    }
}

// The sun alone, its radiance chosen so that its disc gives irradiance pi at normal incidence: a
// square of reflectance r facing up shows r cos(theta) for the sun at zenith angle theta; a black
// square one unit above (black, so that no light bounces into the shadow) casts a shadow that is
// exactly black.
TEST_P(KnownAnswerTest, SunLitSquareFollowsTheCosineLawAndItsShadowIsBlack)
{
    SetUpScene();
    const float radiance = SunRadianceForIrradiancePi();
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


// Fog that only absorbs between the camera and a white square under the uniform sky: the square,
// five units away, is dimmed by exp(-sigma d).
TEST_P(KnownAnswerTest, FogAttenuatesByTheExponentialOfItsDepth)
{
    SetUpScene();
    Set(sky, "m_vZenithColor", Vector3f(0.3127f, 0.3290f, 1.0f));
    Set(medium, "m_vSigmaA", Vector3f(0.1f, 0.1f, 0.1f));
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

// The sun alone, 60 degrees from the zenith, over a floor of reflectance 0.5; a black square one
// unit above casts its shadow on x in [-1.73, 0] beside it. What reaches that shadow depends on
// the square's coverage and the material's shadow switches; the server keeps partly transparent
// and non-casting surfaces out of the occluders, and the shading takes care of the rest. Where
// every primitive occludes, the accumulator may be told so and deliver without a probe: the
// same picture.
TEST_P(KnownAnswerTest, ShadowsFollowCoverageAndTheShadowSwitches)
{
    struct ShadowCase
    {
        const char* name;
        float coverage;
        float cast;
        float receive;
        bool occluder;
        bool probe;
        double lit;
    };
    const ShadowCase cases[] = {
        {"opaque", 1.0f, 1.0f, 1.0f, true, true, 0.0},
        {"a quarter covered", 0.25f, 1.0f, 1.0f, false, true, 0.75},
        {"casts no shadow", 1.0f, 0.0f, 1.0f, false, true, 1.0},
        {"floor receives no shadow", 1.0f, 1.0f, 0.0f, true, true, 1.0},
        {"opaque, every primitive an occluder", 1.0f, 1.0f, 1.0f, true, false, 0.0},
        {"receives no shadow, every primitive an occluder", 1.0f, 1.0f, 0.0f, true, false, 1.0},
    };
    for (const ShadowCase& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        SetUpScene();
        const float radiance = SunRadianceForIrradiancePi();
        Set(sky, "m_vSunColor", Vector3f(radiance, radiance, radiance));
        Set(sky, "m_vSunDir", Vector3f(0.8660254f, 0.0f, 0.5f));
        Set(side, "m_fReceiveShadows", entry.receive);
        Set(accumulator, "m_bNonOccluders", entry.probe);
        AddSquare(-4.0f, -4.0f, 4.0f, 4.0f, 0.0f);
        auto [blackSide, blackRoot] = Material();
        Set(blackSide, "m_vDiffuseColor", Vector3f(0.0f, 0.0f, 0.0f));
        Set(blackSide, "m_fTransparent", entry.coverage < 1.0f ? 1.0f : 0.0f);
        Set(blackSide, "m_fTransparency", entry.coverage);
        Set(blackSide, "m_fCastShadows", entry.cast);
        AddSquare(0.0f, -2.0f, 2.0f, 2.0f, 1.0f, blackRoot, Program(blackRoot, Kind::Ray));
        squares.back().primitive->Bind();
        bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_OCCLUDER, entry.occluder ? 1 : 0);
        const std::vector<double> picture = Render(0.5f, 16);
        const Region shade = Measure(picture, -1.0f, -1.0f, -0.5f, 1.0f);
        EXPECT_GT(shade.count, 0);
        EXPECT_NEAR(shade.low, 0.25 * entry.lit, 1.0e-4);
        EXPECT_NEAR(shade.high, 0.25 * entry.lit, 1.0e-4);
        const Region lit = Measure(picture, -3.5f, -3.5f, 3.5f, -2.5f);
        EXPECT_NEAR(lit.mean, 0.25, 1.0e-3);
        ResetScene();
    }
}

// Absorbing fog fills the sphere of radius 3 around the origin; the sun at the zenith lights a white floor
// seen from 5 units above. A floor point at distance r < 3 from the origin sees the sun through
// sqrt(9 - r^2) of fog and is seen through as much again; beyond the sphere the fog does nothing.
TEST_P(KnownAnswerTest, FogFillsTheSphereAroundTheOrigin)
{
    SetUpScene();
    const float radiance = SunRadianceForIrradiancePi();
    Set(sky, "m_vSunColor", Vector3f(radiance, radiance, radiance));
    const double sigma = 0.2;
    Fog(0.2f, 0.0f, 3.0f);
    AddSquare(-4.0f, -4.0f, 4.0f, 4.0f, 0.0f);
    const std::vector<double> picture = Render(1.0f, 16);
    for (int y = 0; y < kSize; ++y)
    {
        for (int x = 0; x < kSize; ++x)
        {
            // Pixels whose footprint lies wholly on one side of the sphere's edge, where the
            // value changes little over the footprint.
            const double r = std::hypot(double(World(x)), double(World(y)));
            const double half = 0.5 * kOrthoScale / kSize * std::sqrt(2.0);
            const double value = picture[size_t(y * kSize + x)];
            if (r + half < 2.5)
            {
                EXPECT_NEAR(value, std::exp(-2.0 * sigma * std::sqrt(9.0 - r * r)), 0.02) << x << "," << y;
            }
            else if (r - half > 3.0)
            {
                EXPECT_NEAR(value, 1.0, 1.0e-4) << x << "," << y;
            }
        }
    }
}

// Fog that scatters, in the sphere of radius 3 around the origin, over a black floor, lit by the
// sun alone at the zenith (irradiance pi). Looking straight down at distance r from the axis, the
// light scattered once towards the camera from height z crossed h - z of fog on its way in and
// h - z on its way out (h = sqrt(9 - r^2)): with isotropic scattering the pixel shows
// sigma_s / 4 * (1 - exp(-2 sigma_t h)) / (2 sigma_t).
TEST_P(KnownAnswerTest, FogScattersSunlightIntoTheView)
{
    SetUpScene();
    const float radiance = SunRadianceForIrradiancePi();
    Set(sky, "m_vSunColor", Vector3f(radiance, radiance, radiance));
    const double sigmaS = 0.3;
    const double sigmaT = 0.4;
    Fog(0.1f, 0.3f, 3.0f);
    AddSquare(-4.0f, -4.0f, 4.0f, 4.0f, 0.0f);
    const std::vector<double> picture = Render(0.0f, 64);
    double sum = 0.0;
    double expected = 0.0;
    int count = 0;
    for (int y = 0; y < kSize; ++y)
    {
        for (int x = 0; x < kSize; ++x)
        {
            const double r = std::hypot(double(World(x)), double(World(y)));
            const double value = picture[size_t(y * kSize + x)];
            if (r - 0.5 * kOrthoScale / kSize * std::sqrt(2.0) > 3.0)
            {
                EXPECT_LT(std::abs(value), 1.0e-6) << x << "," << y;
                continue;
            }
            if (r > 2.0)
                continue;
            const double h = std::sqrt(9.0 - r * r);
            expected += sigmaS / 4.0 * (1.0 - std::exp(-2.0 * sigmaT * h)) / (2.0 * sigmaT);
            sum += value;
            ++count;
        }
    }
    ASSERT_GT(count, 0);
    EXPECT_NEAR(sum / count, expected / count, 0.03 * expected / count);
}

// The perspective lens's picture-shape inputs on the 90-degree camera over a white floor larger
// than the view: with the aspect locked at 2 and no vertical crop, the picture's height spans
// half the field of view (the frame's), so a 4 x 4 square fills the middle 12 x 12 pixels rather
// than 6 x 6; with vertical crop, or unlocked, the width spans it as before. The crop circle
// leaves the pixels outside the inscribed disc dark.
TEST_P(KnownAnswerTest, PerspectiveLensHonoursAspectLockAndCropCircle)
{
    struct LensCase
    {
        const char* name;
        bool lock;
        bool verticalCrop;
        bool cropCircle;
        double extent;
    };
    const LensCase cases[] = {
        {"unlocked", false, false, false, 5.0},
        {"locked, vertical crop", true, true, false, 5.0},
        {"locked, no vertical crop", true, false, false, 2.5},
        {"crop circle", false, false, true, 5.0},
    };
    for (const LensCase& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        SetUpScene(true);
        Set(sky, "m_vZenithColor", Vector3f(0.3127f, 0.3290f, 1.0f));
        Set(lens, "m_bLockAspect", entry.lock);
        Set(lens, "m_bVerticalCrop", entry.verticalCrop);
        Set(lens, "m_fAspect", 2.0f);
        Set(lens, "m_bCropCircle", entry.cropCircle);
        // The square of reflectance 1 on a floor that reflects nothing.
        auto [floorSide, floorRoot] = Material();
        Set(floorSide, "m_vDiffuseColor", Vector3f(0.0f, 0.0f, 0.0f));
        AddSquare(-20.0f, -20.0f, 20.0f, 20.0f, -0.01f, floorRoot, Program(floorRoot, Kind::Ray));
        const float half = entry.cropCircle ? 20.0f : 2.0f;
        AddSquare(-half, -half, half, half, 0.0f);
        const std::vector<double> picture = Render(1.0f, 16);
        for (int y = 0; y < kSize; ++y)
        {
            for (int x = 0; x < kSize; ++x)
            {
                const double footprint = 2.0 * entry.extent / kSize;
                const double cx = ((x + 0.5) / kSize * 2.0 - 1.0) * entry.extent;
                const double cy = ((y + 0.5) / kSize * 2.0 - 1.0) * entry.extent;
                const double value = picture[size_t(y * kSize + x)];
                if (entry.cropCircle)
                {
                    // Screen distance of the pixel's nearest and farthest corners.
                    const double sx = (x + 0.5) / kSize * 2.0 - 1.0;
                    const double sy = (y + 0.5) / kSize * 2.0 - 1.0;
                    const double d = 1.0 / kSize;
                    const double nearest = std::hypot(std::max(std::abs(sx) - d, 0.0), std::max(std::abs(sy) - d, 0.0));
                    const double farthest = std::hypot(std::abs(sx) + d, std::abs(sy) + d);
                    if (farthest <= 1.0)
                    {
                        EXPECT_NEAR(value, 1.0, 0.02) << x << "," << y;
                    }
                    else if (nearest >= 1.0)
                    {
                        EXPECT_LT(value, 1.0e-6) << x << "," << y;
                    }
                    continue;
                }
                const bool inside = std::abs(cx) + 0.5 * footprint <= 2.0 && std::abs(cy) + 0.5 * footprint <= 2.0;
                const bool outside = std::abs(cx) - 0.5 * footprint >= 2.0 || std::abs(cy) - 0.5 * footprint >= 2.0;
                if (inside)
                {
                    EXPECT_GT(value, 0.98) << x << "," << y;
                }
                else if (outside)
                {
                    EXPECT_LT(value, 1.0e-6) << x << "," << y;
                }
            }
        }
        ResetScene();
    }
}

// The light-table renderer over the daylight light: a frame program whose only way to the sky
// light is its own set-up code, which prepares the light's per-frame values (the zenith scale
// among them). Under the uniform sky every direction above the horizon (the upper half of its
// longitude-colatitude image) holds radiance 1 and every direction below it holds 0.
TEST_P(KnownAnswerTest, LightTableRendererWritesTheDaylight)
{
    SetUpScene();
    Set(sky, "m_vZenithColor", Vector3f(0.3127f, 0.3290f, 1.0f));
    renderer = Create("RendererSpunkGargleWeeWee");
    ASSERT_NE(renderer, nullptr);
    With(renderer, "m_hAAIntegrator", Create("IntegratorRect"));
    Set(renderer, "m_vFrameSize", Vector2i(kSize, kSize));
    With(renderer, "m_rLightManager", lights);
    frameProgram = Program(renderer, Kind::Frame);
    ASSERT_NE(frameProgram, nullptr);
    const std::vector<double> picture = Render(0.0f, 2);
    for (int y = 0; y < kSize; ++y)
    {
        for (int x = 0; x < kSize; ++x)
        {
            const double value = picture[size_t(y * kSize + x)];
            if (y < kSize / 2)
            {
                EXPECT_NEAR(value, 1.0, 2.0e-3) << x << "," << y;
            }
            else
            {
                EXPECT_EQ(value, 0.0) << x << "," << y;
            }
        }
    }
}

// A ray past the last bounce is not traced where the lights say they are dark along it, so they
// may say so only where their radiance is exactly zero. The cases: the whole sphere under a high
// sun; the patch around a sun 0.1 degrees above the horizon, whose disc reaches below it (light
// from below the horizon that must not be called dark); the same light turned on its side by its
// instance, so that the light's horizon is not the world's.
TEST_P(KnownAnswerTest, LightsAreDarkOnlyWhereTheyGiveNothing)
{
    Result load;
    ASSERT_TRUE(mgr.AddLibrary(std::string(CORVANE_EFFECT_FIXTURES_DIR) + "/UtilityProbes.kfx", &load)) << Messages(load);
    const float degree = 3.14159265f / 180.0f;
    const float grazing = 0.1f * degree;
    const Vector3f lowSun(std::cos(grazing), 0.0f, std::sin(grazing));
    struct DarkCase
    {
        const char* name;
        Vector3f sun;
        float spread;  // 0: the whole sphere
        bool tilted;
        bool litBelowHorizon;
    };
    const DarkCase cases[] = {
        {"high sun, whole sphere", Vector3f(0.3f, 0.2f, 0.9f), 0.0f, false, false},
        {"grazing sun, its disc", lowSun, 3.0f * 0.2666f * degree, false, true},
        {"tilted light, whole sphere", Vector3f(0.3f, 0.2f, 0.9f), 0.0f, true, true},
    };
    for (const DarkCase& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        Daylight daylight;
        AddDaylight(Vector3f(0.3127f, 0.3290f, 1.0f), daylight);
        if (HasFatalFailure())
            return;
        Set(daylight.sky, "m_vSunDir", entry.sun);
        Set(daylight.sky, "m_vSunColor", Vector3f(1.0e5f, 1.0e5f, 1.0e5f));
        if (entry.tilted)
        {
            // A quarter turn about y: the light's zenith lies along a world horizontal.
            Matrix44f toWorld;
            Matrix44f toLight;
            toWorld.m[0][0] = toWorld.m[2][2] = toLight.m[0][0] = toLight.m[2][2] = 0.0f;
            // Row vectors: the light's +z row says where its zenith goes.
            toWorld.m[2][0] = toLight.m[0][2] = 1.0f;
            toWorld.m[0][2] = toLight.m[2][0] = -1.0f;
            Set(daylight.instance, "m_mLightToWorld", toWorld);
            Set(daylight.instance, "m_mWorldToLight", toLight);
        }
        IShader* probe = With(Create("ProbeDarkness"), "m_rLights", daylight.manager);
        Set(probe, "m_vCentre", entry.sun);
        Set(probe, "m_fSpread", entry.spread);
        IBKProgram* program = Program(probe, Kind::Frame);
        ASSERT_NE(program, nullptr);
        std::vector<float> pixels;
        FrameTarget target(64, pixels);
        Attach(context->TheNullPrimitive(), probe, Kind::Frame, program);
        bkRenderFrame();
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        for (size_t i = 0; i < pixels.size(); ++i)
            sums[i % 4] += pixels[i];
        EXPECT_EQ(sums[3], 64.0 * 64.0);
        EXPECT_EQ(sums[0], 0.0) << "directions said dark that bring light back";
        // Below its horizon, off the sun's disc, the light is dark and says so.
        EXPECT_GT(sums[1], 0.1 * sums[3]);
        if (entry.litBelowHorizon)
            EXPECT_GT(sums[2], 0.0);
        else
            EXPECT_EQ(sums[2], 0.0);
    }
}

// The sky's instance turns it as row vectors do (d' = d * M): a quarter turn about z built by
// Matrix34f::RotateZ puts the sun where that matrix turns the sun's direction, not where its
// transpose would.
TEST_P(KnownAnswerTest, ASkyTurnedAboutZPutsItsSunWhereItsMatrixTurnsTheDirection)
{
    Result load;
    ASSERT_TRUE(mgr.AddLibrary(std::string(CORVANE_EFFECT_FIXTURES_DIR) + "/UtilityProbes.kfx", &load)) << Messages(load);
    const Vector3f sun = Normalized(Vector3f(0.8f, 0.3f, 0.5f));
    Matrix34f turn;
    turn.RotateZ(3.14159265f / 2.0f);
    const Matrix44f toWorld(turn);
    Matrix34f back = turn;
    back.Invert();
    const Matrix44f toLight(back);
    // Written out, so that nothing depends on how the core's operators order their factors.
    Vector3f turned;
    Vector3f transposed;
    const float d[3] = {sun.x, sun.y, sun.z};
    float* rowResult[3] = {&turned.x, &turned.y, &turned.z};
    float* columnResult[3] = {&transposed.x, &transposed.y, &transposed.z};
    for (int j = 0; j < 3; ++j)
    {
        *rowResult[j] = d[0] * toWorld.m[0][j] + d[1] * toWorld.m[1][j] + d[2] * toWorld.m[2][j];
        *columnResult[j] = toWorld.m[j][0] * d[0] + toWorld.m[j][1] * d[1] + toWorld.m[j][2] * d[2];
    }
    // RotateZ turns +x towards +y.
    ASSERT_GT(turned.y, 0.5f);
    ASSERT_GT(std::fabs(turned.x - transposed.x), 0.5f) << "the two conventions must disagree here";
    const auto radianceFrom = [&](const Vector3f& direction) {
        Daylight daylight;
        AddDaylight(Vector3f(0.3127f, 0.3290f, 1.0f), daylight);
        Set(daylight.sky, "m_vSunDir", sun);
        Set(daylight.sky, "m_vSunColor", Vector3f(1.0e5f, 1.0e5f, 1.0e5f));
        Set(daylight.instance, "m_mLightToWorld", toWorld);
        Set(daylight.instance, "m_mWorldToLight", toLight);
        IShader* probe = With(Create("ProbeRadianceAt"), "m_rLights", daylight.manager);
        Set(probe, "m_vDirection", direction);
        IBKProgram* program = Program(probe, Kind::Frame);
        EXPECT_NE(program, nullptr);
        std::vector<float> pixels;
        FrameTarget target(4, pixels);
        Attach(context->TheNullPrimitive(), probe, Kind::Frame, program);
        bkRenderFrame();
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        return pixels.empty() ? 0.0f : pixels[1];
    };
    const float there = radianceFrom(turned);
    const float elsewhere = radianceFrom(transposed);
    EXPECT_GT(there, 1000.0f) << "the sun's disc";
    EXPECT_LT(elsewhere, 10.0f) << "only sky";
}

INSTANTIATE_TEST_SUITE_P(Sets, KnownAnswerTest, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Server"; });


// ---- the light-array family ---------------------------------------------------------------------

// Every class the light shader manager knows as a light, in its order.
const char* const kLightArrayClasses[] = {
    "LightInstanceNullArray", "LightInstanceStandardArray", "LightNullArray", "LightPointArray", "LightDirectArray",
    "LightAmbientArray", "LightLinearArray", "LightPlanarAreaArray", "LightPlanarAreaFacingArray",
    "LightSphereAreaBruteArray", "LightSphereAreaImportanceArray", "LightDome_ConstantArray", "LightDomeArray",
    "LightPortalRectArray", "LightCylindricalArray", "LightCylindricalCappedArray", "LightFocusNullArray",
    "LightFocusConeArray", "LightFocusPyramidArray", "LightFocusCylinderArray", "LightFocusBoxArray",
    "LightFocusDiscAreaArray", "LightFocusRectAreaArray", "LightDecayNullArray", "LightDecayDoubleArray",
    "LightDecayInverseArray", "LightDecayInvSquareArray", "LightDecayNearFarArray", "EmissionNullArray",
    "EmissionSurfaceDiffuseArray", "EmissionLinearDiffuseArray", "EmissionGoniophotometricArray",
    "ProjectorMapNullArray", "ProjectorMapConeArray", "ProjectorMapOmniArray", "ProjectorMapDirectBoxArray",
    "ProjectorMapDirectCylinderArray", "ShadowNullArray", "ShadowSharpArray", "ShadowBlurredArray",
    "ShadowAreaPlanarArray", "ShadowAreaPlanarAngularArray", "ShadowAreaSphereBruteArray", "ShadowAreaBoxArray"};

using Field = std::function<double(double, double)>;

// Scenes of the known-answer tests lit by the light-array family instead of the daylight light:
// every light is a wrapper handed out by the light shader manager, placed by a standard instance
// and gathered by the receiver, which the ground's material and the environment use.
class LightArrayTest : public KnownAnswerTest
{
public:
    void SetUp() override
    {
        KnownAnswerTest::SetUp();
        ASSERT_TRUE(lightShaders.Init(&mgr, GetMgrConsole()));
    }
    // The shaders that use the lights go first, then the lights, then the effects manager.
    void TearDown() override
    {
        DestroyScene();
        DestroyShaders();
        if (profile)
            profile->DeleteThis();
        profile = nullptr;
        lightShaders.Shutdown();
        for (IBKTexImage2D* image : images)
            context->DestroyIBKTexImage2D(image);
        images.clear();
        StandardLibrariesTest::TearDown();
        squares.clear();
        targets.clear();
        shadows.clear();
        instances.clear();
        lightManager = nullptr;
    }
    // A new context, effects manager and light shader manager for the next scene.
    void Restart()
    {
        TearDown();
        SetUp();
    }

    // Runs the body for each case (named by its `name`) in a scene of its own.
    template <class Case, size_t N, class Body>
    void ForEachScene(const Case (&cases)[N], Body body)
    {
        for (size_t i = 0; i < N; ++i)
        {
            SCOPED_TRACE(cases[i].name);
            if (i > 0)
                Restart();
            body(cases[i]);
            if (HasFatalFailure())
                return;
        }
    }

    IShader* Part(const std::string& name)
    {
        Result result;
        IShader* shader = lightShaders.CreateShader(name, &result);
        EXPECT_NE(shader, nullptr) << name << ": " << Messages(result);
        return shader;
    }

    // Places the light at (x, y, z), its frame turned by `tilt` about y (+z towards +x).
    IShader* Place(IShader* light, float x, float y, float z, float tilt = 0.0f)
    {
        IShader* instance = Part("LightInstanceStandardArray");
        if (!instance || !light)
            return nullptr;
        With(instance, "m_rLight", light);
        const float c = std::cos(tilt);
        const float s = std::sin(tilt);
        const float rotation[3][3] = {{c, 0.0f, s}, {0.0f, 1.0f, 0.0f}, {-s, 0.0f, c}};
        const float origin[3] = {x, y, z};
        Matrix44f toWorld;
        Matrix44f toLight;
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
            {
                // Row vectors (p' = p * M): the light-to-world matrix is the rotation's transpose.
                toWorld.m[j][i] = rotation[i][j];
                toLight.m[i][j] = rotation[i][j];
            }
            toWorld.m[3][i] = origin[i];
            toLight.m[3][i] = -(rotation[0][i] * x + rotation[1][i] * y + rotation[2][i] * z);
        }
        Set(instance, "m_mLightToWorld", toWorld);
        Set(instance, "m_mWorldToLight", toLight);
        instances.push_back(instance);
        return instance;
    }

    // A texture lookup over a 2 x 1 image: grey 0.25 on the left half (u < 0.5), white on the
    // right, read at the nearest texel.
    IShader* Image()
    {
        IBKTexImage2D* image = context->CreateIBKTexImage2D();
        if (!image)
        {
            ADD_FAILURE() << "no image";
            return nullptr;
        }
        images.push_back(image);
        float texels[] = {0.25f, 0.25f, 0.25f, 1.0f, 1.0f, 1.0f};
        EXPECT_TRUE(image->SetImage(2, 1, IBKTexImage::kTF_RGB32F, 0x2901, 0x2600, 0x2600, texels, false));
        IShader* lookup = Create("TextureImageLod");
        Set(lookup, "m_sBitmap", image->GetBKTexture());
        With(lookup, "m_rCoordGen", Create("CoordGenUVW"));
        return lookup;
    }

    IShader* Shadow(const std::string& name)
    {
        IShader* shadow = Part(name);
        if (shadow)
        {
            shadows.push_back(shadow);
            if (shadow->GetParameter("m_rIntegrator2D"))
                With(shadow, "m_rIntegrator2D", Create("IntegratorRect"));
        }
        return shadow;
    }

    // A white light of the class with that intensity, delivered by the shadow kind; not placed.
    IShader* Lamp(const std::string& name, float intensity, const std::string& shadow = "ShadowSharpArray")
    {
        IShader* light = Part(name);
        if (!light)
            return nullptr;
        Set(light, "m_vColor", Vector3f(1.0f, 1.0f, 1.0f));
        Set(light, "m_fIntensity", intensity);
        With(light, "m_sShadow", Shadow(shadow));
        if (light->GetParameter("m_rIntegrator2D"))
            With(light, "m_rIntegrator2D", Create("IntegratorRect"));
        return light;
    }

    // The receiver over the placed lights, the scene around it with the shadows delivering to
    // its accumulator, and the white ground square over the whole view. The occluder is a black
    // square over [0, 2] x [-2, 2] one unit above the ground.
    void Build(bool occluder)
    {
        IShader* receiver = Part("LightManagerArray");
        ASSERT_NE(receiver, nullptr);
        IParameter* list = receiver->GetParameter("m_aLightInstances");
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->SetLength(static_cast<int>(instances.size())));
        for (size_t i = 0; i < instances.size(); ++i)
            ASSERT_TRUE(list->Set(instances[i], static_cast<int>(i)));
        lightManager = receiver;
        SetUpScene();
        ASSERT_FALSE(targets.empty());
        // More sequences than the daylight scenes take, so that neighbouring pixels rarely share
        // one; each dimension of a sample draws from its own (row r shifted by 5 r), so that a
        // light's position does not follow the sample's place in the pixel.
        const int sequences = 64;
        const int length = 256;
        FillSamples(sequences, length);
        // The square's sequences well spread, as the real tables are: a randomly shifted R2
        // sequence each, so that the first points of every sequence already cover the square.
        std::mt19937 random(11);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<Vector2f> square(static_cast<size_t>(sequences * length + 1));
        const double g = 1.32471795724474602596;
        for (int sequence = 0; sequence < sequences; ++sequence)
        {
            const double shiftX = unit(random);
            const double shiftY = unit(random);
            for (int i = 0; i < length; ++i)
            {
                const double u = std::fmod(shiftX + i / g, 1.0);
                const double v = std::fmod(shiftY + i / (g * g), 1.0);
                square[size_t(i * sequences + sequence)] = Vector2f(float(2.0 * u - 1.0), float(2.0 * v - 1.0));
            }
        }
        IParameter* rect = mgr.GetPrototypeShader("IntegratorRect", nullptr)->GetParameter("m_aSamples");
        ASSERT_TRUE(rect->Set(square.data(), static_cast<int>(square.size())));
        std::vector<int> permutations(sequences * sequences);
        for (int i = 0; i < sequences * sequences; ++i)
            permutations[size_t(i)] = (i % sequences + 5 * (i / sequences)) % sequences;
        IParameter* table = mgr.GetPrototypeShader("UtilityIntegrators", nullptr)->GetParameter("m_aPermutations");
        ASSERT_TRUE(table->Set(permutations.data(), static_cast<int>(permutations.size())));
        for (IShader* shadow : shadows)
            Set(shadow, "m_hAccumulator", static_cast<const IBKPrimitive*>(targets[0].primitive));
        AddSquare(-4.0f, -4.0f, 4.0f, 4.0f, 0.0f);
        if (occluder)
        {
            auto [blackSide, blackRoot] = Material();
            Set(blackSide, "m_vDiffuseColor", Vector3f(0.0f, 0.0f, 0.0f));
            AddSquare(0.0f, -2.0f, 2.0f, 2.0f, 1.0f, blackRoot, Program(blackRoot, Kind::Ray));
        }
    }

    // The mean of a field over a pixel's footprint on the ground: a 16 x 16 grid, fine enough that
    // a sharp edge through a pixel costs the quadrature well under the tests' tolerances.
    static double Footprint(const Field& field, int px, int py)
    {
        constexpr int grid = 16;
        const double step = kOrthoScale / double(kSize) / double(grid);
        double sum = 0.0;
        for (int i = 0; i < grid; ++i)
            for (int j = 0; j < grid; ++j)
                sum += field(World(px) + (i - 0.5 * (grid - 1)) * step, World(py) + (j - 0.5 * (grid - 1)) * step);
        return sum / double(grid * grid);
    }

    // The picture against the field over the box: the means agree within the relative tolerance
    // (of at least 0.02 in value).
    static void ExpectMean(const std::vector<double>& picture, const Field& field, float x0, float y0, float x1, float y1,
                           double tolerance)
    {
        const Region region = Measure(picture, x0, y0, x1, y1);
        ASSERT_GT(region.count, 0);
        double expected = 0.0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (World(x) >= x0 && World(x) <= x1 && World(y) >= y0 && World(y) <= y1)
                    expected += Footprint(field, x, y);
        expected /= region.count;
        EXPECT_NEAR(region.mean, expected, tolerance * std::max(expected, 0.02))
            << "box (" << x0 << ", " << y0 << ") - (" << x1 << ", " << y1 << ")";
    }

    // Pixels whose own and neighbouring footprints get no light show exactly nothing.
    static void ExpectDarkWhereUnlit(const std::vector<double>& picture, const Field& field)
    {
        int dark = 0;
        for (int y = 1; y + 1 < kSize; ++y)
        {
            for (int x = 1; x + 1 < kSize; ++x)
            {
                bool unlit = true;
                for (int dy = -1; dy <= 1 && unlit; ++dy)
                    for (int dx = -1; dx <= 1 && unlit; ++dx)
                        unlit = Footprint(field, x + dx, y + dy) == 0.0;
                if (!unlit)
                    continue;
                ++dark;
                EXPECT_LT(std::abs(picture[size_t(y * kSize + x)]), 1.0e-6) << x << "," << y;
            }
        }
        EXPECT_GT(dark, 0);
    }

    MgrLightShaders lightShaders;
    Render::IESShaderWrapper* profile = nullptr;
    std::vector<IShader*> shadows;
    std::vector<IShader*> instances;
    std::vector<IBKTexImage2D*> images;
};

// Irradiance over pi at ground point (x, y) (normal +z) from the fields' emitters, for radiance
// or intensity 1 (the pictures' value for reflectance 1).
double CosineOverSquare(double x, double y, double lx, double ly, double lz)
{
    const double d2 = (x - lx) * (x - lx) + (y - ly) * (y - ly) + lz * lz;
    return lz / (d2 * std::sqrt(d2));
}

// A rectangle [x0, x1] x [y0, y1] at height h facing down, relative to the ground point.
double RectangleFormFactor(double x, double y, double x0, double y0, double x1, double y1, double h)
{
    auto corner = [h](double a, double b) {
        const double ra = std::sqrt(a * a + h * h);
        const double rb = std::sqrt(b * b + h * h);
        return (a / ra * std::atan(b / ra) + b / rb * std::atan(a / rb)) / (2.0 * 3.14159265358979);
    };
    return corner(x1 - x, y1 - y) - corner(x0 - x, y1 - y) - corner(x1 - x, y0 - y) + corner(x0 - x, y0 - y);
}

// A diffuse emitter surface by the midpoint rule: points with their normals and area elements.
double SurfaceIntegral(double x, double y, const std::vector<std::array<double, 7>>& elements)
{
    double sum = 0.0;
    for (const auto& e : elements)
    {
        const double dx = e[0] - x;
        const double dy = e[1] - y;
        const double dz = e[2];
        const double d2 = dx * dx + dy * dy + dz * dz;
        const double d = std::sqrt(d2);
        const double cosReceiver = dz / d;
        const double cosEmitter = -(e[3] * dx + e[4] * dy + e[5] * dz) / d;
        if (cosReceiver > 0.0 && cosEmitter > 0.0)
            sum += cosReceiver * cosEmitter / d2 * e[6];
    }
    return sum / 3.14159265358979;
}

// A tube along x at height h, of radius r and length len, with or without its end discs.
std::vector<std::array<double, 7>> Tube(double h, double r, double len, bool caps)
{
    const double pi = 3.14159265358979;
    std::vector<std::array<double, 7>> elements;
    const int along = 24;
    const int around = 32;
    for (int i = 0; i < along; ++i)
    {
        for (int j = 0; j < around; ++j)
        {
            const double x = ((i + 0.5) / along - 0.5) * len;
            const double phi = (j + 0.5) / around * 2.0 * pi;
            elements.push_back({x, r * std::cos(phi), h + r * std::sin(phi), 0.0, std::cos(phi), std::sin(phi),
                                len / along * 2.0 * pi * r / around});
        }
    }
    if (caps)
    {
        for (int end : {-1, 1})
        {
            for (int i = 0; i < 8; ++i)
            {
                for (int j = 0; j < around; ++j)
                {
                    const double rho0 = r * i / 8.0;
                    const double rho1 = r * (i + 1) / 8.0;
                    const double rho = 0.5 * (rho0 + rho1);
                    const double phi = (j + 0.5) / around * 2.0 * pi;
                    elements.push_back({end * 0.5 * len, rho * std::cos(phi), h + rho * std::sin(phi), double(end), 0.0, 0.0,
                                        0.5 * (rho1 * rho1 - rho0 * rho0) * 2.0 * pi / around});
                }
            }
        }
    }
    return elements;
}

struct LightCase
{
    const char* name;
    std::function<void(LightArrayTest&)> build;
    Field field;
    double tolerance;
    // Also checks that the unlit part of the ground is exactly dark.
    bool dark = false;
    // Passes of 4 samples per pixel: lights sampled at one point need only enough to cover the
    // pixels; area lights need more, and samplers that waste half their samples on the emitter's
    // far side more still.
    int passes = 4;
};

// Each light kind over the white ground seen from above: its picture matches the irradiance over
// pi of the closed form (or of a fine quadrature of its surface) where it lights the ground, and is
// exactly dark where it does not. Intensities are pi, radiances 1.
TEST_P(LightArrayTest, EachLightKindMatchesItsClosedForm)
{
    const float pi = 3.14159265f;
    const std::vector<std::array<double, 7>> tube = Tube(2.0, 0.25, 2.0, false);
    const std::vector<std::array<double, 7>> cappedTube = Tube(2.0, 0.25, 2.0, true);
    auto point = [pi](const char* decay) {
        return [pi, decay](LightArrayTest& t) {
            IShader* light = t.Lamp("LightPointArray", pi);
            t.With(light, "m_sDecay", t.Part(decay));
            t.Place(light, 0.0f, 0.0f, 2.0f);
        };
    };
    // The inverse-square point light with a part of the role, valued by `settings`.
    using Settings = std::function<void(IShader*, LightArrayTest&)>;
    auto shaped = [pi](const char* role, const char* part, Settings settings) {
        return [=](LightArrayTest& t) {
            IShader* light = t.Lamp("LightPointArray", pi);
            t.With(light, "m_sDecay", t.Part("LightDecayInvSquareArray"));
            IShader* shape = t.Part(part);
            settings(shape, t);
            t.With(light, role, shape);
            t.Place(light, 0.0f, 0.0f, 2.0f);
        };
    };
    auto within = [](bool inside, double x, double y) { return inside ? CosineOverSquare(x, y, 0.0, 0.0, 2.0) : 0.0; };
    // An area light of the class with one size input (and a length of 2 where it has one), placed
    // at (0, 0, height).
    auto area = [](const char* name, const char* input, auto size, float height) {
        return [=](LightArrayTest& t) {
            IShader* light = t.Lamp(name, 1.0f);
            t.Set(light, input, size);
            if (light->GetParameter("m_fLength"))
                t.Set(light, "m_fLength", 2.0f);
            t.Place(light, 0.0f, 0.0f, height);
        };
    };
    auto cosine = [](double x, double y) { return 2.0 / std::sqrt(x * x + y * y + 4.0); };
    auto distance = [](double x, double y) { return std::sqrt(x * x + y * y + 4.0); };
    const LightCase cases[] = {
        {"point, inverse square", point("LightDecayInvSquareArray"),
         [](double x, double y) { return CosineOverSquare(x, y, 0.0, 0.0, 2.0); }, 0.02},
        {"point, no decay", point("LightDecayNullArray"), cosine, 0.02},
        {"point, inverse", point("LightDecayInverseArray"),
         [=](double x, double y) { return cosine(x, y) / distance(x, y); }, 0.02},
        {"point, double", [pi](LightArrayTest& t) {
             IShader* light = t.Lamp("LightPointArray", pi);
             IShader* decay = t.Part("LightDecayDoubleArray");
             t.Set(decay, "m_fRadius", 1.0f);
             t.With(light, "m_sDecay", decay);
             t.Place(light, 0.0f, 0.0f, 2.0f);
         },
         [=](double x, double y) { return cosine(x, y) / std::pow(distance(x, y) + 1.0, 2.0); }, 0.02},
        {"point, near and far", [pi](LightArrayTest& t) {
             IShader* light = t.Lamp("LightPointArray", pi);
             IShader* decay = t.Part("LightDecayNearFarArray");
             t.Set(decay, "m_fNear", 2.5f);
             t.Set(decay, "m_fFar", 4.0f);
             t.With(light, "m_sDecay", decay);
             t.Place(light, 0.0f, 0.0f, 2.0f);
         },
         [=](double x, double y) { return cosine(x, y) * std::clamp((4.0 - distance(x, y)) / 1.5, 0.0, 1.0); }, 0.03, true},
        {"spot", [pi](LightArrayTest& t) {
             IShader* light = t.Lamp("LightPointArray", pi);
             t.With(light, "m_sDecay", t.Part("LightDecayInvSquareArray"));
             IShader* cone = t.Part("LightFocusConeArray");
             t.Set(cone, "m_fConeAngle", 0.6f);
             t.With(light, "m_sFocus", cone);
             t.Place(light, 0.0f, 0.0f, 2.0f);
         },
         [](double x, double y) {
             return std::sqrt(x * x + y * y) <= 2.0 * std::tan(0.6) ? CosineOverSquare(x, y, 0.0, 0.0, 2.0) : 0.0;
         },
         0.03, true},
        {"pyramid", shaped("m_sFocus", "LightFocusPyramidArray",
                           [](IShader* s, LightArrayTest& t) { t.Set(s, "m_vAngles", Vector2f(0.4f, 0.6f)); }),
         [=](double x, double y) { return within(std::abs(x) <= 2.0 * std::tan(0.4) && std::abs(y) <= 2.0 * std::tan(0.6), x, y); },
         0.03, true, 16},
        {"cylinder column", shaped("m_sFocus", "LightFocusCylinderArray",
                                   [](IShader* s, LightArrayTest& t) { t.Set(s, "m_fRadius", 1.2f); }),
         [=](double x, double y) { return within(x * x + y * y <= 1.44, x, y); }, 0.03, true},
        {"box column", shaped("m_sFocus", "LightFocusBoxArray",
                              [](IShader* s, LightArrayTest& t) {
                                  t.Set(s, "m_vHalfSize", Vector2f(1.0f, 1.6f));
                                  t.Set(s, "m_fLength", 3.0f);
                              }),
         [=](double x, double y) { return within(std::abs(x) <= 1.0 && std::abs(y) <= 1.6, x, y); }, 0.03, true},
        {"round aperture", shaped("m_sFocus", "LightFocusDiscAreaArray",
                                  [](IShader* s, LightArrayTest& t) {
                                      t.Set(s, "m_fRadius", 0.5f);
                                      t.Set(s, "m_fDistance", 1.0f);
                                  }),
         [=](double x, double y) { return within(x * x + y * y <= 1.0, x, y); }, 0.03, true, 16},
        {"rectangular aperture", shaped("m_sFocus", "LightFocusRectAreaArray",
                                        [](IShader* s, LightArrayTest& t) {
                                            t.Set(s, "m_vHalfSize", Vector2f(0.5f, 0.3f));
                                            t.Set(s, "m_fDistance", 1.0f);
                                        }),
         [=](double x, double y) { return within(std::abs(x) <= 1.0 && std::abs(y) <= 0.6, x, y); }, 0.03, true, 16},
        {"diffuse surface emission", shaped("m_sEmission", "EmissionSurfaceDiffuseArray", [](IShader*, LightArrayTest&) {}),
         [=](double x, double y) { return CosineOverSquare(x, y, 0.0, 0.0, 2.0) * cosine(x, y); }, 0.02},
        {"diffuse line emission", shaped("m_sEmission", "EmissionLinearDiffuseArray", [](IShader*, LightArrayTest&) {}),
         [=](double x, double y) {
             const double d = distance(x, y);
             return CosineOverSquare(x, y, 0.0, 0.0, 2.0) * std::sqrt(1.0 - x * x / (d * d));
         },
         0.02},
        // The image over the ground's [-2, 2]^2, grey where x < 0; and wrapped round the light,
        // grey where y < 0.
        {"slide projector", shaped("m_sProjector", "ProjectorMapConeArray",
                                   [](IShader* s, LightArrayTest& t) {
                                       t.Set(s, "m_fAngle", 0.78539816f);
                                       t.With(s, "m_rTexture", t.Image());
                                   }),
         [=](double x, double y) { return within(std::abs(x) <= 2.0 && std::abs(y) <= 2.0, x, y) * (x < 0.0 ? 0.25 : 1.0); },
         0.02, true},
        {"box projector", shaped("m_sProjector", "ProjectorMapDirectBoxArray",
                                 [](IShader* s, LightArrayTest& t) {
                                     t.Set(s, "m_vHalfSize", Vector2f(2.0f, 2.0f));
                                     t.With(s, "m_rTexture", t.Image());
                                 }),
         [=](double x, double y) { return within(std::abs(x) <= 2.0 && std::abs(y) <= 2.0, x, y) * (x < 0.0 ? 0.25 : 1.0); },
         0.02, true},
        {"omnidirectional projector", shaped("m_sProjector", "ProjectorMapOmniArray",
                                             [](IShader* s, LightArrayTest& t) { t.With(s, "m_rTexture", t.Image()); }),
         [=](double x, double y) { return within(true, x, y) * (y < 0.0 ? 0.25 : 1.0); }, 0.02},
        {"cylindrical projector", shaped("m_sProjector", "ProjectorMapDirectCylinderArray",
                                         [](IShader* s, LightArrayTest& t) {
                                             t.Set(s, "m_fLength", 4.0f);
                                             t.With(s, "m_rTexture", t.Image());
                                         }),
         [=](double x, double y) { return within(true, x, y) * (y < 0.0 ? 0.25 : 1.0); }, 0.02},
        {"direct, 60 degrees", [pi](LightArrayTest& t) { t.Place(t.Lamp("LightDirectArray", pi), 0.0f, 0.0f, 0.0f, pi / 3.0f); },
         [](double, double) { return 0.5; }, 0.01},
        {"ambient", [](LightArrayTest& t) { t.Place(t.Lamp("LightAmbientArray", 1.0f), 0.0f, 0.0f, 0.0f); },
         [](double, double) { return 1.0; }, 0.01},
        {"constant dome", [](LightArrayTest& t) { t.Place(t.Lamp("LightDome_ConstantArray", 1.0f), 0.0f, 0.0f, 0.0f); },
         [](double, double) { return 1.0; }, 0.02, false, 16},
        {"planar area", area("LightPlanarAreaArray", "m_vSize", Vector2f(2.0f, 2.0f), 1.0f),
         [](double x, double y) { return RectangleFormFactor(x, y, -1.0, -1.0, 1.0, 1.0, 1.0); }, 0.03, false, 64},
        {"portal", area("LightPortalRectArray", "m_vSize", Vector2f(2.0f, 2.0f), 1.0f),
         [](double x, double y) { return RectangleFormFactor(x, y, -1.0, -1.0, 1.0, 1.0, 1.0); }, 0.03, false, 64},
        {"facing disc", area("LightPlanarAreaFacingArray", "m_fRadius", 1.0f, 2.0f),
         [=](double x, double y) { return cosine(x, y) / (1.0 + distance(x, y) * distance(x, y)); }, 0.03, false, 16},
        {"sphere, brute", area("LightSphereAreaBruteArray", "m_fRadius", 0.5f, 2.0f),
         [=](double x, double y) { return cosine(x, y) * 0.25 / (distance(x, y) * distance(x, y)); }, 0.03, false, 64},
        {"sphere, importance", area("LightSphereAreaImportanceArray", "m_fRadius", 0.5f, 2.0f),
         [=](double x, double y) { return cosine(x, y) * 0.25 / (distance(x, y) * distance(x, y)); }, 0.02, false, 16},
        {"linear", [pi](LightArrayTest& t) {
             IShader* light = t.Lamp("LightLinearArray", pi);
             t.Set(light, "m_fLength", 2.0f);
             t.With(light, "m_sDecay", t.Part("LightDecayInvSquareArray"));
             t.Place(light, 0.0f, 0.0f, 2.0f);
         },
         [](double x, double y) {
             const double rho2 = y * y + 4.0;
             auto f = [rho2](double u) { return u / std::sqrt(u * u + rho2); };
             return 2.0 / rho2 * (f(1.0 - x) - f(-1.0 - x));
         },
         0.03, false, 16},
        {"cylindrical", area("LightCylindricalArray", "m_fRadius", 0.25f, 2.0f),
         [&tube](double x, double y) { return SurfaceIntegral(x, y, tube); }, 0.03, false, 64},
        {"cylindrical with caps", area("LightCylindricalCappedArray", "m_fRadius", 0.25f, 2.0f),
         [&cappedTube](double x, double y) { return SurfaceIntegral(x, y, cappedTube); }, 0.03, false, 64},
    };
    ForEachScene(cases, [this](const LightCase& entry) {
        entry.build(*this);
        Build(false);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<double> picture = Render(1.0f, entry.passes);
        // The middle, and two bands across the ground that see the light at a slant.
        ExpectMean(picture, entry.field, -1.0f, -1.0f, 1.0f, 1.0f, entry.tolerance);
        ExpectMean(picture, entry.field, 1.5f, -4.0f, 4.0f, 4.0f, entry.tolerance);
        ExpectMean(picture, entry.field, -4.0f, 1.5f, 4.0f, 4.0f, entry.tolerance);
        if (entry.dark)
            ExpectDarkWhereUnlit(picture, entry.field);
    });
}

// Each shadow kind between a point light at (6, 0, 4) and the ground: the black occluder's shadow
// beside it is exactly dark (every kind's spread stays inside it there), the ground well outside
// it keeps the unshadowed light; without a shadow the occluder changes nothing.
TEST_P(LightArrayTest, EachShadowKindOccludesExactly)
{
    const float intensity = 100.0f * 3.14159265f;
    struct ShadowCase
    {
        const char* name;
        std::function<void(IShader*, LightArrayTest&)> shape;
    };
    auto nothing = [](IShader*, LightArrayTest&) {};
    const ShadowCase cases[] = {
        {"ShadowNullArray", nothing},
        {"ShadowSharpArray", nothing},
        {"ShadowBlurredArray", [](IShader* s, LightArrayTest& t) { t.Set(s, "m_fBlurAngle", 0.03f); }},
        {"ShadowAreaPlanarArray", [](IShader* s, LightArrayTest& t) { t.Set(s, "m_vSize", Vector2f(0.4f, 0.4f)); }},
        {"ShadowAreaPlanarAngularArray", [](IShader* s, LightArrayTest& t) { t.Set(s, "m_vAngles", Vector2f(0.03f, 0.03f)); }},
        {"ShadowAreaSphereBruteArray", [](IShader* s, LightArrayTest& t) { t.Set(s, "m_fRadius", 0.2f); }},
        {"ShadowAreaBoxArray", [](IShader* s, LightArrayTest& t) { t.Set(s, "m_vHalfSize", Vector3f(0.2f, 0.2f, 0.2f)); }},
    };
    const Field unshadowed = [](double x, double y) { return 100.0 * CosineOverSquare(x - 6.0, y, 0.0, 0.0, 4.0); };
    ForEachScene(cases, [this, intensity, &unshadowed](const ShadowCase& entry) {
        IShader* light = Lamp("LightPointArray", intensity, entry.name);
        With(light, "m_sDecay", Part("LightDecayInvSquareArray"));
        entry.shape(shadows.back(), *this);
        Place(light, 6.0f, 0.0f, 4.0f);
        Build(true);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<double> picture = Render(1.0f, 4);
        ExpectMean(picture, unshadowed, -4.0f, -3.5f, -2.9f, 3.5f, 0.01);
        const Region umbra = Measure(picture, -1.5f, -1.0f, -0.5f, 1.0f);
        ASSERT_GT(umbra.count, 0);
        if (std::string(entry.name) == "ShadowNullArray")
            ExpectMean(picture, unshadowed, -1.5f, -1.0f, -0.5f, 1.0f, 0.01);
        else
            EXPECT_LT(std::max(std::abs(umbra.low), std::abs(umbra.high)), 1.0e-6);
    });
}

// A goniophotometric profile (type C, rotationally symmetric: 100, 80, 40 and 0 cd at 0, 30, 60
// and 90 degrees from the nadir) read by the profile translator and handed to the emission class
// by the profile wrapper, on a point light of intensity pi two units above the ground: the
// ground shows the profile, linear between its angles, times cos / d^2.
TEST_P(LightArrayTest, PhotometricProfileIsReproducedOnTheGround)
{
    const char* const text = "IESNA:LM-63-2002\n"
                             "TILT=NONE\n"
                             "1 1000 1 4 1 1 1 0 0 0\n"
                             "1 1 100\n"
                             "0 30 60 90\n"
                             "0\n"
                             "100 80 40 0\n";
    Render::IAssetTranslatorIES* translator = Render::CreateNewAssetTranslatorIES();
    ASSERT_NE(translator, nullptr);
    const std::string copy(text);
    auto* data = static_cast<Render::IAssetDataIES*>(translator->Translate(copy.c_str(), copy.size() + 1));
    translator->DeleteThis();
    ASSERT_NE(data, nullptr);
    profile = new Render::IESShaderWrapper();
    ASSERT_TRUE(profile->Init(&mgr, &lightShaders));
    ASSERT_TRUE(profile->Update(data));
    data->DeleteThis();
    IShader* light = Lamp("LightPointArray", 3.14159265f);
    With(light, "m_sDecay", Part("LightDecayInvSquareArray"));
    With(light, "m_sEmission", profile->GetShader());
    Place(light, 0.0f, 0.0f, 2.0f);
    Build(false);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<double> picture = Render(1.0f, 4);
    const Field field = [](double x, double y) {
        const double d = std::sqrt(x * x + y * y + 4.0);
        const double angle = std::acos(2.0 / d) * 180.0 / 3.14159265358979;
        const double table[] = {1.0, 0.8, 0.4, 0.0};
        const int i = std::min(static_cast<int>(angle / 30.0), 2);
        const double f = angle / 30.0 - i;
        return (table[i] * (1.0 - f) + table[i + 1] * f) * 2.0 / (d * d * d);
    };
    ExpectMean(picture, field, -1.0f, -1.0f, 1.0f, 1.0f, 0.02);
    ExpectMean(picture, field, 1.5f, -4.0f, 4.0f, 4.0f, 0.03);
    ExpectMean(picture, field, -4.0f, 1.5f, 4.0f, 4.0f, 0.03);
}

// The manager hands out a wrapper for every light-family class (one real shader per class, every
// role input connected to the null default of its role), and the receiver gathers one placed
// light of every kind, each part kind on a point light of its own, into a material that compiles,
// links and renders.
TEST_P(LightArrayTest, ManagerGathersEveryKindBehindWrappers)
{
    std::map<std::string, IShader*> made;
    for (const char* name : kLightArrayClasses)
    {
        SCOPED_TRACE(name);
        IShader* shader = Part(name);
        ASSERT_NE(shader, nullptr);
        auto* wrapper = dynamic_cast<Shader_LightShader*>(shader);
        ASSERT_NE(wrapper, nullptr);
        InputList inputs;
        IShader::VisitorParameter visit(&inputs, &InputList::Add);
        shader->VisitParameters(visit);
        for (auto& [input, parameter] : inputs.inputs)
        {
            if (parameter->GetClass() != 3 || parameter->IsArray())
                continue;
            IShader* connected = nullptr;
            EXPECT_TRUE(parameter->Get(connected)) << input;
            EXPECT_NE(connected, nullptr) << input;
        }
        made[name] = shader;
    }
    EXPECT_NE(dynamic_cast<Shader_LightShaderReceiver*>(Part("LightManagerArray")), nullptr);
    // A second point light shares the first one's real shader.
    IShader* second = Part("LightPointArray");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(dynamic_cast<Shader_LightShader*>(second)->GetShader(),
              dynamic_cast<Shader_LightShader*>(made["LightPointArray"])->GetShader());
    EXPECT_EQ(dynamic_cast<Shader_LightShader*>(made["LightPointArray"])->GetShader()->GetParameter("m_fIntensity")->GetLength(), 2);

    float x = -3.0f;
    for (const auto& [name, shader] : made)
    {
        const std::string kind = name;
        if (kind.rfind("Light", 0) != 0 || kind.find("Instance") != std::string::npos || kind.find("Focus") != std::string::npos ||
            kind.find("Decay") != std::string::npos)
            continue;
        if (shader->GetParameter("m_vColor"))
        {
            Set(shader, "m_vColor", Vector3f(0.01f, 0.01f, 0.01f));
            Set(shader, "m_fIntensity", 1.0f);
        }
        Place(shader, x, 0.0f, 2.0f);
        x += 0.5f;
    }
    const char* const roles[][2] = {{"LightDecay", "m_sDecay"}, {"LightFocus", "m_sFocus"}, {"Emission", "m_sEmission"},
                                     {"ProjectorMap", "m_sProjector"}, {"Shadow", "m_sShadow"}};
    for (const auto& [name, shader] : made)
    {
        for (const auto& role : roles)
        {
            if (name.rfind(role[0], 0) != 0)
                continue;
            IShader* light = Lamp("LightPointArray", 0.1f);
            With(light, role[1], shader);
            if (std::string(role[0]) == "Shadow")
                shadows.push_back(shader);
            Place(light, x, 1.0f, 2.0f);
            x += 0.25f;
        }
    }
    instances.push_back(made["LightInstanceNullArray"]);
    instances.push_back(made["LightInstanceStandardArray"]);
    Build(false);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<double> picture = Render(1.0f, 1);
    for (double value : picture)
        EXPECT_TRUE(std::isfinite(value) && value >= 0.0);
}

// A sphere of radius r about c, as latitude bands of triangles with their outward normals.
void SphereMesh(float cx, float cy, float cz, float r, std::vector<float>& positions, std::vector<float>& normals,
                std::vector<std::uint32_t>& indices)
{
    const int rings = 48;
    const int segments = 96;
    const double pi = 3.14159265358979;
    for (int i = 0; i <= rings; ++i)
    {
        const double theta = pi * i / rings;
        for (int j = 0; j <= segments; ++j)
        {
            const double phi = 2.0 * pi * j / segments;
            const double n[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            positions.insert(positions.end(), {cx + float(r * n[0]), cy + float(r * n[1]), cz + float(r * n[2])});
            normals.insert(normals.end(), {float(n[0]), float(n[1]), float(n[2])});
        }
    }
    for (int i = 0; i < rings; ++i)
    {
        for (int j = 0; j < segments; ++j)
        {
            const std::uint32_t a = std::uint32_t(i * (segments + 1) + j);
            const std::uint32_t b = a + std::uint32_t(segments + 1);
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
}

// The display modes over the ground with a unit sphere two units above it, each mode the
// material of both. Ambient occlusion on the ground is 1 - h r^2 / D^3 (the cosine-weighted share
// of the sky the sphere leaves open; h = 2, r = 1, D the distance to the sphere's centre); the
// two-colour tint scales it by the tint the ground faces; simple lighting shows the ambient term
// in the sphere's shadow and ambient plus direct light elsewhere; fast image-based lighting
// without an image is ambient occlusion.
TEST_P(LightArrayTest, DisplayModesMatchTheirClosedForms)
{
    struct ModeCase
    {
        const char* name;
        std::function<void(IShader*, LightArrayTest&)> settings;
        Field field;
        double tolerance;
    };
    const Field occlusion = [](double x, double y) {
        const double d2 = x * x + y * y + 4.0;
        return 1.0 - 2.0 / (d2 * std::sqrt(d2));
    };
    const double sun = 0.08 + 0.8 * std::sqrt(0.5);
    auto aoSettings = [](IShader* mode, LightArrayTest& t) {
        t.Set(mode, "m_iMaxAORays", 8);
        t.Set(mode, "m_bLimitRadius", false);
    };
    const ModeCase cases[] = {
        {"SurfaceDisplayMode_AO", aoSettings, occlusion, 0.01},
        {"SurfaceDisplayMode_AO_Gooch",
         [&aoSettings](IShader* mode, LightArrayTest& t) {
             aoSettings(mode, t);
             t.Set(mode, "m_vColor1", Vector3f(0.5f, 0.5f, 0.5f));
             t.Set(mode, "m_vColor2", Vector3f(0.0f, 0.0f, 0.0f));
             t.Set(mode, "m_vAlignment", Vector3f(0.0f, 0.0f, 1.0f));
         },
         [&occlusion](double x, double y) { return 0.5 * occlusion(x, y); }, 0.01},
        {"SurfaceDisplayMode_SimpleLighting",
         [](IShader* mode, LightArrayTest& t) {
             t.Set(mode, "m_vLightDirection", Vector3f(1.0f, 0.0f, 1.0f));
             t.Set(mode, "m_vLightColor", Vector3f(1.0f, 1.0f, 1.0f));
             t.Set(mode, "m_vAmbientLight", Vector3f(0.1f, 0.1f, 0.1f));
             t.Set(mode, "m_vDiffuseColor", Vector3f(0.8f, 0.8f, 0.8f));
             t.Set(mode, "m_fShadowIntens", 1.0f);
             t.Set(mode, "m_bSpecularOn", false);
             t.Set(mode, "m_bReflectOn", false);
         },
         [sun](double x, double y) {
             // The sphere's shadow: an ellipse about (-2, 0), stretched by 1 / cos 45 degrees along x.
             const double ex = (x + 2.0) * std::sqrt(0.5);
             return ex * ex + y * y <= 1.0 ? 0.08 : sun;
         },
         1.0e-4},
        {"SurfaceDisplayMode_FastIBL", aoSettings, occlusion, 0.01},
    };
    ForEachScene(cases, [this](const ModeCase& entry) {
        SetUpScene();
        ASSERT_FALSE(HasFatalFailure());
        std::vector<Vector3f> lobe(16 * 256 + 1);
        const double g = 1.32471795724474602596;
        for (int sequence = 0; sequence < 16; ++sequence)
        {
            for (int i = 0; i < 256; ++i)
            {
                const double u = std::fmod(0.37 * sequence + i / g, 1.0);
                const double v = std::fmod(0.61 * sequence + i / (g * g), 1.0);
                const double rho = std::sqrt(u);
                const double phi = 2.0 * 3.14159265358979 * v;
                lobe[size_t(i * 16 + sequence)] =
                    Vector3f(float(rho * std::cos(phi)), float(rho * std::sin(phi)), float(std::sqrt(1.0 - u)));
            }
        }
        IParameter* samples = mgr.GetPrototypeShader("IntegratorCosineLobe", nullptr)->GetParameter("m_aSamples");
        ASSERT_TRUE(samples->SetLength(static_cast<int>(lobe.size())));
        ASSERT_TRUE(samples->Set(lobe.data(), static_cast<int>(lobe.size())));
        IShader* mode = Create(entry.name);
        ASSERT_NE(mode, nullptr);
        Set(mode, "m_hAccumulator", static_cast<const IBKPrimitive*>(targets[0].primitive));
        if (mode->GetParameter("m_rAOIntegrator"))
            With(mode, "m_rAOIntegrator", Create("IntegratorCosineLobe"));
        entry.settings(mode, *this);
        IBKProgram* program = Program(mode, Kind::Ray);
        ASSERT_NE(program, nullptr);
        AddSquare(-4.0f, -4.0f, 4.0f, 4.0f, 0.0f, mode, program);
        std::vector<float> positions;
        std::vector<float> normals;
        std::vector<std::uint32_t> indices;
        SphereMesh(0.0f, 0.0f, 2.0f, 1.0f, positions, normals, indices);
        AddMesh(positions, normals, indices, mode, program);
        const std::vector<double> picture = Render(1.0f, 16);
        // Bands of ground beside the sphere (which hides the ground below it), and for simple
        // lighting the middle of the sphere's shadow.
        ExpectMean(picture, entry.field, 1.5f, -4.0f, 4.0f, 4.0f, entry.tolerance);
        ExpectMean(picture, entry.field, -4.0f, 1.5f, 4.0f, 4.0f, entry.tolerance);
        ExpectMean(picture, entry.field, -4.0f, -4.0f, 4.0f, -1.5f, entry.tolerance);
        if (std::string(entry.name) == "SurfaceDisplayMode_SimpleLighting")
            ExpectMean(picture, entry.field, -2.5f, -0.5f, -1.5f, 0.5f, entry.tolerance);
    });
}

// The baking renderers over a black ground square under a constant dome of radiance 0.5, from
// five units above the square's middle. The image-based-lighting bake sees the dome (0.5) in every
// direction of the upper half of its image and the black square straight down; the radiance-map
// renderer writes the dome's radiance in every direction into its output, tracing nothing.
TEST_P(LightArrayTest, BakingRenderersWriteTheirImages)
{
    for (const char* name : {"RendererTextureBake", "RendererSpunkGargleWeeWee"})
    {
        SCOPED_TRACE(name);
        if (std::string(name) != "RendererTextureBake")
            Restart();
        Place(Lamp("LightDome_ConstantArray", 0.5f), 0.0f, 0.0f, 0.0f);
        Build(false);
        ASSERT_FALSE(HasFatalFailure());
        renderer = Create(name);
        ASSERT_NE(renderer, nullptr);
        With(renderer, "m_hAAIntegrator", Create("IntegratorRect"));
        Set(renderer, "m_vFrameSize", Vector2i(kSize, kSize));
        if (renderer->GetParameter("m_rLightManager"))
        {
            With(renderer, "m_rLightManager", lightManager);
        }
        else
        {
            Matrix44f cameraToWorld;
            cameraToWorld.m[3][2] = 5.0f;
            Set(renderer, "m_mCameraWorld4", cameraToWorld);
            Set(renderer, "m_hEnvironment", static_cast<const IBKPrimitive*>(targets[1].primitive));
        }
        frameProgram = Program(renderer, Kind::Frame);
        ASSERT_NE(frameProgram, nullptr);
        const std::vector<double> picture = Render(0.0f, 4);
        const bool traced = std::string(name) == "RendererTextureBake";
        for (int y = 0; y < kSize; ++y)
        {
            for (int x = 0; x < kSize; ++x)
            {
                // Row y holds the directions (y + 0.5) / kSize * 180 degrees from the zenith; the
                // square fills the cone of 38.7 degrees about the nadir (its inscribed circle).
                const double fromZenith = (y + 0.5) / kSize * 180.0;
                const double value = picture[size_t(y * kSize + x)];
                if (!traced || fromZenith < 90.0)
                {
                    EXPECT_NEAR(value, 0.5, 1.0e-5) << x << "," << y;
                }
                else if (fromZenith > 180.0 - 38.0)
                {
                    EXPECT_NEAR(value, 0.0, 1.0e-6) << x << "," << y;
                }
            }
        }
    }
}

// The receiver goes while the material whose compiled network uses it stays: the material's input
// is left empty, and nothing the network's references listened with is called after it is gone.
TEST_P(LightArrayTest, ReceiverDestroyedBeforeTheMaterialThatUsesIt)
{
    Place(Lamp("LightPointArray", 1.0f), 0.0f, 0.0f, 2.0f);
    Build(false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(lightShaders.DestroyShader(lightManager));
    lightManager = nullptr;
    IShader* connected = reinterpret_cast<IShader*>(1);
    ASSERT_TRUE(side->GetParameter("m_rLightManager")->Get(connected));
    EXPECT_EQ(connected, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sets, LightArrayTest, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Server"; });

}
}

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
#include "resources/tests/LibraryFixture.h"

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
        lens = Create(perspective ? "LensPerspective" : "LensOrthographic");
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
        cameraToWorld.m[2][3] = 5.0f;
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
        IBKPrimitive* square = NewPrimitive();
        squares.push_back({square, root ? root : surface, rootProgram ? rootProgram : surfaceProgram});
        const std::vector<float> positions = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
        const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 2, 3};
        UploadMesh(square, squares.back().program, positions, normals, {}, indices);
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

// The sun's radiance for irradiance pi at normal incidence (a white floor facing it shows 1).
float SunRadianceForIrradiancePi()
{
    const double cosMax = 1.0 / std::sqrt(1.0 + 0.00465241 * 0.00465241);
    return static_cast<float>(3.14159265358979 / (2.0 * 3.14159265358979 * (1.0 - cosMax)));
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

// The sun alone, 60 degrees from the zenith, over a floor of reflectance 0.5; a black square one
// unit above casts its shadow on x in [-1.73, 0] beside it. What reaches that shadow depends on
// the square's coverage and the material's shadow switches; the server keeps partly transparent
// and non-casting surfaces out of the occluders, and the shading takes care of the rest.
TEST_P(KnownAnswerTest, ShadowsFollowCoverageAndTheShadowSwitches)
{
    struct ShadowCase
    {
        const char* name;
        float coverage;
        float cast;
        float receive;
        bool occluder;
        double lit;
    };
    const ShadowCase cases[] = {
        {"opaque", 1.0f, 1.0f, 1.0f, true, 0.0},
        {"a quarter covered", 0.25f, 1.0f, 1.0f, false, 0.75},
        {"casts no shadow", 1.0f, 0.0f, 1.0f, false, 1.0},
        {"floor receives no shadow", 1.0f, 1.0f, 0.0f, true, 1.0},
    };
    for (const ShadowCase& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        SetUpScene();
        const float radiance = SunRadianceForIrradiancePi();
        Set(sky, "m_vSunColor", Vector3f(radiance, radiance, radiance));
        Set(sky, "m_vSunDir", Vector3f(0.8660254f, 0.0f, 0.5f));
        Set(side, "m_fReceiveShadows", entry.receive);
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

// Fog fills the sphere of radius 3 around the origin; the sun at the zenith lights a white floor
// seen from 5 units above. A floor point at distance r < 3 from the origin sees the sun through
// sqrt(9 - r^2) of fog and is seen through as much again; beyond the sphere the fog does nothing.
TEST_P(KnownAnswerTest, FogFillsTheSphereAroundTheOrigin)
{
    SetUpScene();
    const float radiance = SunRadianceForIrradiancePi();
    Set(sky, "m_vSunColor", Vector3f(radiance, radiance, radiance));
    const double sigma = 0.2;
    Set(medium, "m_vSigmaA", Vector3f(0.1f, 0.1f, 0.1f));
    Set(medium, "m_vSigmaS", Vector3f(0.1f, 0.1f, 0.1f));
    Set(medium, "m_fMaxDistance", 3.0f);
    Set(side, "m_bFogOn", true);
    Set(accumulator, "m_iDoMedium", 1);
    Set(environment, "m_iDoMedium", 1);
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

INSTANTIATE_TEST_SUITE_P(Sets, KnownAnswerTest, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Server"; });

}
}

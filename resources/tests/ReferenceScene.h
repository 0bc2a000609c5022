#pragma once

// The scenes of tools/reference/scenes.txt and the fixture that renders them through the standard
// libraries, the integrator manager and the real sample table, as the server samples: shared by
// ReferenceSceneTest and the efficiency benchmark (bench/effects/ReferenceSceneBench.cpp).

#include "core/IMgrAssets.h"
#include "core/Matrix.h"
#include "core/Path.h"
#include "effects/shaders/MgrLightShaders.h"
#include "platform/image/ImageReader.h"
#include "render/sampling/IIntegratorInstance.h"
#include "render/sampling/MgrIntegrators.h"
#include "resources/tests/LibraryFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
struct SceneMaterial
{
    Vector3f color;
    float cover = 1.0f;
    std::string texture;
    float blend = 0.0f;
    float repeat = 1.0f;
};

struct SceneTexture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct SceneShape
{
    std::string kind;
    std::string material;
    std::vector<float> values;
};

struct SceneDescription
{
    std::string name;
    int width = 0;
    int height = 0;
    float camera[7] = {};
    int depth = 0;
    float sky = 0.0f;
    // A constant radiance from every direction in place of the sky, when dome is set.
    bool dome = false;
    float domeRadiance = 0.0f;
    bool sun = false;
    float sunValues[4] = {};
    bool fog = false;
    float fogValues[3] = {};
    std::map<std::string, SceneTexture> textures;
    std::map<std::string, SceneMaterial> materials;
    std::vector<SceneShape> shapes;
};

inline std::vector<SceneDescription> ReadScenes(const std::string& path)
{
    std::vector<SceneDescription> scenes;
    std::ifstream file(path);
    std::string line;
    SceneDescription scene;
    while (std::getline(file, line))
    {
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string key;
        if (!(in >> key))
            continue;
        if (key == "scene")
            scene = SceneDescription{}, in >> scene.name;
        else if (key == "end")
            scenes.push_back(scene);
        else if (key == "size")
            in >> scene.width >> scene.height;
        else if (key == "camera")
            for (float& v : scene.camera)
                in >> v;
        else if (key == "depth")
            in >> scene.depth;
        else if (key == "sky")
            in >> scene.sky;
        else if (key == "dome")
            scene.dome = true, in >> scene.domeRadiance;
        else if (key == "sun")
        {
            scene.sun = true;
            for (float& v : scene.sunValues)
                in >> v;
        }
        else if (key == "fog")
        {
            scene.fog = true;
            in >> scene.fogValues[0] >> scene.fogValues[1] >> scene.fogValues[2];
        }
        else if (key == "texture")
        {
            std::string name;
            SceneTexture texture;
            in >> name >> texture.width >> texture.height;
            std::string hex;
            while (in >> hex)
            {
                const unsigned value = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
                texture.rgba.insert(texture.rgba.end(), {std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value), 255});
            }
            scene.textures[name] = texture;
        }
        else if (key == "material")
        {
            std::string name;
            SceneMaterial material;
            in >> name >> material.color.x >> material.color.y >> material.color.z;
            in >> material.cover >> material.texture >> material.blend >> material.repeat;
            scene.materials[name] = material;
        }
        else if (key == "box" || key == "quad" || key == "sphere" || key == "bowl")
        {
            SceneShape shape{key, "", {}};
            in >> shape.material;
            float v = 0.0f;
            while (in >> v)
                shape.values.push_back(v);
            scene.shapes.push_back(shape);
        }
        else
            ADD_FAILURE() << "unknown statement " << key;
    }
    return scenes;
}

// A sphere (centre, radius) as 32 latitude bands of 64 flat facets from the south pole up, each
// facet's corners counter-clockwise from outside; a bowl keeps the lower 16 bands. The reference
// script builds the same facets.
inline std::vector<std::vector<Vector3f>> SphereFaces(const std::vector<float>& c, bool bowl)
{
    const int bands = 32;
    const int segments = 64;
    const double pi = 3.14159265358979;
    std::vector<std::vector<Vector3f>> faces;
    auto at = [&c](double t, double p) {
        return Vector3f(float(c[0] + c[3] * std::sin(t) * std::cos(p)), float(c[1] + c[3] * std::sin(t) * std::sin(p)),
                        float(c[2] + c[3] * std::cos(t)));
    };
    for (int i = 0; i < (bowl ? bands / 2 : bands); ++i)
    {
        const double t0 = pi - pi * i / bands;
        const double t1 = pi - pi * (i + 1) / bands;
        for (int j = 0; j < segments; ++j)
        {
            const double p0 = 2.0 * pi * j / segments;
            const double p1 = 2.0 * pi * (j + 1) / segments;
            std::vector<Vector3f> face;
            for (const Vector3f& corner : {at(t0, p0), at(t0, p1), at(t1, p1), at(t1, p0)})
            {
                // A pole collapses a corner onto its neighbour. Closeness counts in radii: a sphere
                // a ten-thousandth of a unit across had the distinct corners next to its poles
                // merged too, and rays went in through the slits that left.
                bool repeated = false;
                for (const Vector3f& seen : face)
                    repeated = repeated || (corner - seen).Length() <= 1.0e-6f * c[3];
                if (!repeated)
                    face.push_back(corner);
            }
            faces.push_back(face);
        }
    }
    return faces;
}

// Faces as polygons of corners (counter-clockwise seen from outside), as the reference script
// builds them.
inline std::vector<std::vector<Vector3f>> Faces(const SceneShape& shape)
{
    const std::vector<float>& c = shape.values;
    if (shape.kind == "quad")
        return {{Vector3f(c[0], c[1], c[2]), Vector3f(c[3], c[4], c[5]), Vector3f(c[6], c[7], c[8]), Vector3f(c[9], c[10], c[11])}};
    if (shape.kind == "sphere" || shape.kind == "bowl")
        return SphereFaces(c, shape.kind == "bowl");
    const Vector3f v[8] = {{c[0], c[1], c[2]}, {c[3], c[1], c[2]}, {c[3], c[4], c[2]}, {c[0], c[4], c[2]},
                           {c[0], c[1], c[5]}, {c[3], c[1], c[5]}, {c[3], c[4], c[5]}, {c[0], c[4], c[5]}};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    std::vector<std::vector<Vector3f>> faces;
    for (const auto& q : quads)
        faces.push_back({v[q[0]], v[q[1]], v[q[2]], v[q[3]]});
    return faces;
}

// The committed scenes and pictures, or those of a fresh run of the reference script named by
// CORVANE_REFERENCE_DIR.
inline std::string ReferenceFolder()
{
    const char* folder = std::getenv("CORVANE_REFERENCE_DIR");
    return folder && *folder ? folder : CORVANE_REFERENCE_DIR;
}

// The reference picture (rows from the top, RGB) and the reference renderer's mean error at 64
// samples per pixel: over every pixel, and over the edge pixels and the others (EdgePixels; 0 when
// the file gives none).
struct Reference
{
    int width = 0;
    int height = 0;
    std::vector<double> rgb;
    double noise64 = 0.0;
    double noise64Edge = 0.0;
    double noise64Interior = 0.0;
};

// A pixel is an edge pixel when its grey value (the channels' mean) in the converged picture
// differs from one of its eight neighbours' by more than kEdgeStep: an outline, a shadow's or a
// texture's edge crosses it or its neighbour. The reference script classifies its pixels the same
// way (EDGE_STEP in tools/reference/render.py).
constexpr double kEdgeStep = 0.05;

inline std::vector<bool> EdgePixels(const std::vector<double>& rgb, int width, int height)
{
    std::vector<double> grey(size_t(width * height));
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = (rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3.0;
    std::vector<bool> edges(grey.size(), false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && nx < width && ny >= 0 && ny < height
                        && std::abs(grey[size_t(ny * width + nx)] - grey[size_t(y * width + x)]) > kEdgeStep)
                        edges[size_t(y * width + x)] = true;
                }
    return edges;
}

inline Reference ReadReference(const std::string& name)
{
    Reference reference;
    Image::ImageData image;
    std::string error;
    const std::string folder = ReferenceFolder();
    const int status = Image::ReadImageFile(folder + "/" + name + ".exr", Image::ReadLimits{}, image, error);
    EXPECT_EQ(status, 0) << error;
    if (status != 0 || image.type != Image::SampleType::Float32 || image.channels < 3)
        return reference;
    reference.width = image.width;
    reference.height = image.height;
    const float* pixels = reinterpret_cast<const float*>(image.pixels.get());
    for (int i = 0; i < image.width * image.height; ++i)
        for (int c = 0; c < 3; ++c)
            reference.rgb.push_back(pixels[i * image.channels + c]);
    std::ifstream noise(folder + "/" + name + "-noise.txt");
    std::string line;
    while (std::getline(noise, line))
    {
        if (line.rfind("mean ", 0) == 0)
            reference.noise64 = std::stod(line.substr(5));
        else if (line.rfind("mean_edge ", 0) == 0)
            reference.noise64Edge = std::stod(line.substr(10));
        else if (line.rfind("mean_interior ", 0) == 0)
            reference.noise64Interior = std::stod(line.substr(14));
    }
    return reference;
}

class ReferenceSceneTest : public SceneTest
{
public:
    void SetUp() override
    {
        SceneTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(lightShaders.Init(&mgr, GetMgrConsole()));
        // The sample table the programs read, found as the server finds it.
        static const bool registered = GetMgrAssets()->AddSearchPath(Path(std::string(CORVANE_SAMPLES_DIR) + "/"), 3);
        ASSERT_TRUE(registered);
        ASSERT_TRUE(integrators.Init(context, &mgr));
        // Rays as deep as the runtime allows: its default would end paths after seven bounces.
        ASSERT_TRUE(context->SetRayDepthLimit(context->GetMaxRayDepthLimit()));
    }

    // The networks go first, then the integrators and lights they use, then the effects manager.
    void TearDown() override
    {
        DestroyScene();
        DestroyShaders();
        for (Render::IIntegratorInstance* instance : acquired)
            integrators.ReleaseIntegrator(instance);
        acquired.clear();
        integrators.Shutdown();
        lightShaders.Shutdown();
        if (!textures.empty())
            bkDeleteTextures(BKsizei(textures.size()), textures.data());
        textures.clear();
        StandardLibrariesTest::TearDown();
    }

    // The shader of an integrator the manager hands out, as the server binds it.
    IShader* Integrator(Render::IMgrIntegrators::IntegratorType type)
    {
        Render::IIntegratorInstance* instance = integrators.AcquireIntegrator(type);
        EXPECT_NE(instance, nullptr);
        if (!instance)
            return Create("Integrator2Null");
        acquired.push_back(instance);
        return instance->GetIntegratorShader();
    }

    IShader* LightPart(const std::string& name)
    {
        Result result;
        IShader* shader = lightShaders.CreateShader(name, &result);
        EXPECT_NE(shader, nullptr) << name << ": " << Messages(result);
        return shader;
    }

    // The constant dome of the light-array family behind its receiver, at the origin; its shadow
    // kind delivers to shadowTarget.
    IShader* AddDome(float radiance, IBKPrimitive* shadowTarget)
    {
        IShader* dome = LightPart("LightDome_ConstantArray");
        IShader* shadow = LightPart("ShadowSharpArray");
        IShader* instance = LightPart("LightInstanceStandardArray");
        IShader* receiver = LightPart("LightManagerArray");
        if (!dome || !shadow || !instance || !receiver)
            return nullptr;
        Set(dome, "m_vColor", Vector3f(1.0f, 1.0f, 1.0f));
        Set(dome, "m_fIntensity", radiance);
        Set(shadow, "m_hAccumulator", static_cast<const IBKPrimitive*>(shadowTarget));
        With(dome, "m_sShadow", shadow);
        With(dome, "m_rIntegrator2D", Integrator(Render::IMgrIntegrators::Rect));
        With(instance, "m_rLight", dome);
        Set(instance, "m_mLightToWorld", Matrix44f());
        Set(instance, "m_mWorldToLight", Matrix44f());
        IParameter* list = receiver->GetParameter("m_aLightInstances");
        EXPECT_NE(list, nullptr);
        if (!list || !list->SetLength(1) || !list->Set(instance, 0))
            return nullptr;
        return receiver;
    }

    void Build(const SceneDescription& scene)
    {
        IBKPrimitive* shadowTarget = NewPrimitive();
        IBKPrimitive* skyTarget = NewPrimitive();
        IShader* shadow = nullptr;
        if (scene.dome)
        {
            lights = AddDome(scene.domeRadiance, shadowTarget);
            ASSERT_NE(lights, nullptr);
        }
        else
        {
            Daylight daylight;
            AddDaylight(Vector3f(0.3127f, 0.3290f, scene.sky), daylight);
            IShader* sky = daylight.sky;
            shadow = daylight.shadow;
            lights = daylight.manager;
            With(sky, "m_rIntegratorChoice", Integrator(Render::IMgrIntegrators::Linear));
            With(sky, "m_rIntegratorSun", Integrator(Render::IMgrIntegrators::Disc));
            With(sky, "m_rIntegratorSky", Integrator(Render::IMgrIntegrators::Sphere));
            if (scene.sun)
            {
                const float radiance = SunRadianceForIrradiance(scene.sunValues[3]);
                Set(sky, "m_vSunDir", Vector3f(scene.sunValues[0], scene.sunValues[1], scene.sunValues[2]));
                Set(sky, "m_vSunColor", Vector3f(radiance, radiance, radiance));
            }
        }
        medium = Create("MediumHomogeneous");
        const int fog = scene.fog ? 1 : 0;
        if (scene.fog)
        {
            Set(medium, "m_vSigmaA", Vector3f(scene.fogValues[0], scene.fogValues[0], scene.fogValues[0]));
            Set(medium, "m_vSigmaS", Vector3f(scene.fogValues[1], scene.fogValues[1], scene.fogValues[1]));
            Set(medium, "m_fMaxDistance", scene.fogValues[2]);
        }
        IShader* accumulator = With(Create("SurfaceAccumulator"), "m_rMedium", medium);
        Set(accumulator, "m_iDoMedium", fog);
        IShader* environment = Create("HexloftEnvironmentMapped");
        With(environment, "m_rLightManager", lights);
        With(environment, "m_rMedium", medium);
        With(environment, "m_rIntegratorLinear", Integrator(Render::IMgrIntegrators::Linear));
        Set(environment, "m_iDoMedium", fog);

        IShader* lens = Create("LensPerspective");
        Set(lens, "m_fFieldOfView", static_cast<float>(scene.camera[6] * 3.14159265358979 / 180.0));
        Set(lens, "m_fProjWidth", float(scene.width));
        Set(lens, "m_fProjHeight", float(scene.height));
        renderer = NewRenderer(lens, Vector2i(scene.width, scene.height), kSamplesPerBlock);
        With(renderer, "m_hAAIntegrator", Integrator(Render::IMgrIntegrators::Rect));
        // Paths as deep as the reference's, or the comparison measures the missing bounces.
        Set(renderer, "m_iMaxBounces", scene.depth);
        // Camera space looks along -z with +y up. Points are row vectors: the camera's axes in the
        // world are the rows, and the eye is the translation row.
        const Vector3f eye(scene.camera[0], scene.camera[1], scene.camera[2]);
        const Vector3f forward = Normalized(Vector3f(scene.camera[3] - eye.x, scene.camera[4] - eye.y, scene.camera[5] - eye.z));
        const Vector3f right = Normalized(forward.CrossProd(Vector3f(0.0f, 0.0f, 1.0f)));
        const Vector3f up = right.CrossProd(forward);
        const Vector3f axes[3] = {right, up, Vector3f(-forward.x, -forward.y, -forward.z)};
        Matrix44f cameraToWorld;
        Matrix33f rotation;
        for (int c = 0; c < 3; ++c)
        {
            const float column[3] = {axes[c].x, axes[c].y, axes[c].z};
            for (int r = 0; r < 3; ++r)
            {
                cameraToWorld.m[c][r] = column[r];
                rotation.m[c][r] = column[r];
            }
        }
        cameraToWorld.m[3][0] = eye.x;
        cameraToWorld.m[3][1] = eye.y;
        cameraToWorld.m[3][2] = eye.z;
        Set(renderer, "m_mCameraWorld4", cameraToWorld);
        Set(renderer, "m_mCameraWorld3", rotation);

        if (shadow)
            Set(shadow, "m_hAccumulator", static_cast<const IBKPrimitive*>(shadowTarget));
        Set(renderer, "m_hEnvironment", static_cast<const IBKPrimitive*>(skyTarget));
        targets.push_back({shadowTarget, accumulator, Program(accumulator, Kind::Ray)});
        targets.push_back({skyTarget, environment, Program(environment, Kind::Ray)});
        frameProgram = Program(renderer, Kind::Frame);

        std::map<std::string, std::pair<IShader*, IBKProgram*>> roots;
        for (const auto& [name, description] : scene.materials)
        {
            IShader* side = Create("HexloftSurfaceDiffuse");
            With(side, "m_rLightManager", lights);
            With(side, "m_rIntegrator2D", Integrator(Render::IMgrIntegrators::Rect));
            With(side, "m_rIntegratorLinear", Integrator(Render::IMgrIntegrators::Linear));
            With(side, "m_rFog", medium);
            Set(side, "m_bFogOn", scene.fog);
            Set(side, "m_vDiffuseColor", description.color);
            if (description.cover < 1.0f)
            {
                Set(side, "m_fTransparent", 1.0f);
                Set(side, "m_fTransparency", description.cover);
            }
            if (!description.texture.empty())
            {
                IShader* image = Create("HexloftTextureImage");
                Set(image, "m_sTexture", Texture(scene.textures.at(description.texture)));
                Set(image, "m_fUScale", description.repeat);
                Set(image, "m_fVScale", description.repeat);
                With(side, "m_rDiffuseTexture", image);
                Set(side, "m_fDiffuseBlendAmount", description.blend);
            }
            else
            {
                With(side, "m_rDiffuseTexture", Create("TextureBlack"));
            }
            IShader* root = Create("SurfaceSingle");
            Result coord;
            EXPECT_TRUE(root->SetCoord(&coord, "m_vFrontCoord", "FrontUVQ")) << Messages(coord);
            With(root, "m_rFrontSurface", side);
            roots[name] = {root, Program(root, Kind::Ray)};
        }
        for (const SceneShape& shape : scene.shapes)
        {
            std::vector<float> positions, normals, coords;
            std::vector<std::uint32_t> indices;
            for (const std::vector<Vector3f>& face : Faces(shape))
            {
                const Vector3f n = Normalized((face[1] - face[0]).CrossProd(face[2] - face[0]));
                const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                const std::uint32_t first = static_cast<std::uint32_t>(positions.size() / 3);
                for (size_t k = 0; k < face.size(); ++k)
                {
                    positions.insert(positions.end(), {face[k].x, face[k].y, face[k].z});
                    normals.insert(normals.end(), {n.x, n.y, n.z});
                    coords.insert(coords.end(), {uv[k][0], uv[k][1], 1.0f});
                }
                // A fan: (0 1 2) and, for a quad, (0 2 3).
                for (std::uint32_t k = 1; k + 1 < face.size(); ++k)
                    indices.insert(indices.end(), {first, first + k, first + k + 1});
            }
            IBKPrimitive* primitive = NewPrimitive();
            const auto& [root, program] = roots.at(shape.material);
            targets.push_back({primitive, root, program});
            UploadMesh(primitive, program, positions, normals, coords, indices);
            // As the server places them: partly transparent surfaces do not occlude.
            if (scene.materials.at(shape.material).cover < 1.0f)
            {
                primitive->Bind();
                bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_OCCLUDER, 0);
            }
        }
    }

    BKtexture Texture(const SceneTexture& texture)
    {
        BKtexture handle = nullptr;
        bkGenTextures(1, &handle);
        bkBindTexture(BK_TEXTURE_2D, handle);
        bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, texture.width, texture.height, 0, BK_RGBA, BK_UNSIGNED_BYTE, texture.rgba.data());
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MIN_FILTER, BK_NEAREST);
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MAG_FILTER, BK_NEAREST);
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_S, BK_REPEAT);
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_T, BK_REPEAT);
        bkBindTexture(BK_TEXTURE_2D, nullptr);
        textures.push_back(handle);
        return handle;
    }

    // Only every kStride-th pixel of every kStride-th row takes samples: the renderer's adaptive
    // sampling skips the pixels its control texture marks done (red 0). A regular sample of the
    // picture keeps the error statistics of the whole and the test quick.
    void SampleEveryStridePixel(int width, int height)
    {
        std::vector<std::uint8_t> control(size_t(width * height * 4), 0);
        for (int y = 0; y < height; y += kStride)
            for (int x = 0; x < width; x += kStride)
                control[size_t((y * width + x) * 4)] = 255;
        Set(renderer, "m_sAdaptSampler", Texture(SceneTexture{width, height, control}));
        Set(renderer, "m_iAdaptiveSamplingEnabled", 1);
        Set(renderer, "m_iMinPasses", 0);
    }

    // The sampled pixels' RGB of a picture of rows from the top.
    static std::vector<double> Sampled(const std::vector<double>& rgb, int width, int height)
    {
        std::vector<double> out;
        for (int row = 0; row < height; ++row)
        {
            // Our row numbers count from the bottom.
            if ((height - 1 - row) % kStride != 0)
                continue;
            for (int x = 0; x < width; x += kStride)
                for (int c = 0; c < 3; ++c)
                    out.push_back(rgb[size_t((row * width + x) * 3 + c)]);
        }
        return out;
    }

    // One block of samples per pixel (its own sample numbers), as RGB rows from the top like
    // the reference.
    std::vector<double> RenderBlock(int width, int height, int block)
    {
        // The manager fills the sample arrays for the pass, as the renderer asks it to, before
        // the programs take their values, as the server updates the effects after it: otherwise the
        // first block after a regeneration reads the budget, fill length and permutations of the
        // block before (at the very first, the classes' defaults: one sequence, hashed points).
        EXPECT_TRUE(integrators.Update(block, totalBlocks, kSamplesPerBlock));
        for (const Target& target : targets)
            Attach(target.primitive, target.root, Kind::Ray, target.program);
        std::vector<float> pixels;
        FrameTarget frame(width, height, pixels);
        Set(renderer, "m_iPassIndex", block);
        Attach(context->TheNullPrimitive(), renderer, Kind::Frame, frameProgram);
        bkRenderFrame();
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        std::vector<double> rgb(size_t(width * height * 3), 0.0);
        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                const float* p = &pixels[size_t((y * width + x) * 4)];
                const size_t at = size_t(((height - 1 - y) * width + x) * 3);
                for (int c = 0; c < 3; ++c)
                    rgb[at + size_t(c)] = p[3] > 0.0f ? p[c] / p[3] : 0.0;
            }
        }
        return rgb;
    }

    static constexpr int kSamplesPerBlock = 32;
    // Pictures of 64 samples whose error against the reference is averaged (the sanitizer build,
    // many times slower, takes the first alone).
#if defined(__SANITIZE_ADDRESS__)
    static constexpr int kNoiseWindows = 1;
#else
    static constexpr int kNoiseWindows = 4;
#endif
#if defined(__SANITIZE_ADDRESS__)
    static constexpr int kStride = 4;
#else
    static constexpr int kStride = 2;
#endif
    Render::MgrIntegrators integrators;
    std::vector<Render::IIntegratorInstance*> acquired;
    MgrLightShaders lightShaders;
    IShader* lights = nullptr;
    IShader* medium = nullptr;
    IShader* renderer = nullptr;
    IBKProgram* frameProgram = nullptr;
    // The passes the picture takes in all, as the renderer tells the integrator manager.
    int totalBlocks = 4;
    std::vector<Target> targets;
    std::vector<BKtexture> textures;
};

inline double Rms(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / double(a.size()));
}

// The RMS of two RGB pictures over the pixels whose mask entry is `which` (0 when there are none).
inline double Rms(const std::vector<double>& a, const std::vector<double>& b, const std::vector<bool>& mask, bool which)
{
    double sum = 0.0;
    size_t count = 0;
    for (size_t p = 0; p < mask.size(); ++p)
    {
        if (mask[p] != which)
            continue;
        for (size_t c = 0; c < 3; ++c)
            sum += (a[3 * p + c] - b[3 * p + c]) * (a[3 * p + c] - b[3 * p + c]);
        count += 3;
    }
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

inline double Mean(const std::vector<double>& a)
{
    double sum = 0.0;
    for (double v : a)
        sum += v;
    return sum / double(a.size());
}

// The scene with every length times `scale`: the camera, the shapes and the fog's sphere, whose
// rates per unit length go the other way. The picture stays the same.
inline SceneDescription ScaledScene(SceneDescription scene, float scale)
{
    for (int i = 0; i < 6; ++i)
        scene.camera[i] *= scale;
    for (SceneShape& shape : scene.shapes)
        for (float& v : shape.values)
            v *= scale;
    scene.fogValues[0] /= scale;
    scene.fogValues[1] /= scale;
    scene.fogValues[2] *= scale;
    return scene;
}

inline const SceneDescription* FindScene(const std::vector<SceneDescription>& scenes, const std::string& name)
{
    for (const SceneDescription& candidate : scenes)
        if (candidate.name == name)
            return &candidate;
    return nullptr;
}

}

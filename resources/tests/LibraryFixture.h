#pragma once

// The fixtures the standard-library tests share: the libraries loaded as the server loads them,
// root programs linked by hand as the root compilers will print them, a frame buffer in host
// memory, and the helpers that wire, value and attach a scene's networks.

#include "beamkit/bk.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "beamkit_wrapper/IBKShader.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "core/Vector.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IReferenceShader.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "effects/shaders/MgrOutputs.h"
#include "resources/tests/StandardNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {

inline const int64_t kAttributes[] = {0};

// The radiance of the daylight sun's disc (angular radius atan of 0.00465241) that gives the
// irradiance at normal incidence: E / (2 pi (1 - cos)).
inline float SunRadianceForIrradiance(double irradiance)
{
    const double cosMax = 1.0 / std::sqrt(1.0 + 0.00465241 * 0.00465241);
    return static_cast<float>(irradiance / (2.0 * 3.14159265358979 * (1.0 - cosMax)));
}

// Which program a class roots: frame, ray, prefix or none.
enum class Kind
{
    None,
    Frame,
    Ray,
    Prefix
};




inline std::vector<std::string> ClassicLibraries()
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
inline std::string RootProgram(IGraph* graph, Kind kind, const std::string& attributes, const std::string& globals)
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
inline const char* const kVertexProgram =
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

class StandardLibrariesTest : public ::testing::TestWithParam<bool>
{
public:
    void SetUp() override
    {
        RegisterSearchFolders(CORVANE_EFFECTS_DIR);
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, contextAttributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        RegisterServerVariables(mgr);
        const std::vector<std::string> libraries = UseServerLibraries() ? ServerLibraries() : ClassicLibraries();
        for (const std::string& library : libraries)
        {
            Result result;
            ASSERT_TRUE(mgr.AddLibrary(library, &result)) << library << ": " << Messages(result);
        }
    }
    // The library set: the test's parameter. A user of the fixture outside a parameterised test
    // (a benchmark) answers it itself.
    virtual bool UseServerLibraries() const { return GetParam(); }

    void TearDown() override
    {
        DestroyShaders();
        mgr.Shutdown();
        if (context)
            GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    // The root programs' shaders and the shaders made here, newest first.
    void DestroyShaders()
    {
        for (IBKShader* shader : kept)
            context->DestroyIBKShader(shader);
        kept.clear();
        for (auto it = created.rbegin(); it != created.rend(); ++it)
            mgr.DestroyShader(*it);
        created.clear();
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

    // The runtime context's attributes (zero-ended pairs); set before SetUp to change them.
    const int64_t* contextAttributes = kAttributes;
    IBeamkitContext* context = nullptr;
    MgrEffects mgr;
    std::vector<IShader*> created;
    std::vector<IBKShader*> kept;
};

// A frame buffer whose one attachment is an RGBA float image in the caller's memory,
// bound with the viewport over all of it for as long as the object lives.
class FrameTarget
{
public:
    FrameTarget(int size, std::vector<float>& pixels) : FrameTarget(size, size, pixels) {}
    FrameTarget(int width, int height, std::vector<float>& pixels)
    {
        pixels.assign(static_cast<size_t>(width * height * 4), 0.0f);
        bkGenTextures(1, &_texture);
        bkBindTexture(BK_TEXTURE_2D, _texture);
        bkPixelStorei(BK_CLIENT_STORAGE, 1);
        bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, width, height, 0, BK_RGBA, BK_FLOAT, pixels.data());
        bkPixelStorei(BK_CLIENT_STORAGE, 0);
        bkBindTexture(BK_TEXTURE_2D, nullptr);
        bkGenFramebuffers(1, &_frame);
        bkBindFramebuffer(BK_FRAMEBUFFER, _frame);
        bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_TEXTURE_2D, _texture, 0);
        bkViewport(0, 0, width, height);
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

// A scene of networks valued and attached by hand: the programs and primitives it makes are
// destroyed with it.
class SceneTest : public StandardLibrariesTest
{
public:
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

    // The integrators' shared arrays: N sequences of L points, each run of 64 points of a
    // sequence stratified (an 8 x 8 grid of jittered cells, 64 intervals on the line, in random
    // order), and permutations that give every dimension of a pixel sample its own sequence.
    void FillSamples(int n, int l, unsigned seed = 7)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const int count = n * l + 1;
        std::vector<float> line(static_cast<size_t>(count));
        std::vector<Vector2f> square(static_cast<size_t>(count));
        std::vector<Vector2f> disc(static_cast<size_t>(count));
        std::vector<Vector3f> sphere(static_cast<size_t>(count));
        const int block = 64;
        std::vector<int> cells(block);
        for (int s = 0; s < n; ++s)
        {
            for (int first = 0; first < l; first += block)
            {
                // Each array takes its own cell order, so the arrays of one point are unrelated.
                for (int which = 0; which < 4; ++which)
                {
                    for (int c = 0; c < block; ++c)
                        cells[size_t(c)] = c;
                    std::shuffle(cells.begin(), cells.end(), random);
                    for (int i = first; i < std::min(first + block, l); ++i)
                    {
                        const size_t at = size_t(i) * size_t(n) + size_t(s);
                        const int cell = cells[size_t(i - first)];
                        const float u = (float(cell % 8) + unit(random)) / 8.0f;
                        const float v = (float(cell / 8) + unit(random)) / 8.0f;
                        switch (which)
                        {
                        case 0:
                            line[at] = (float(cell) + unit(random)) / float(block) * 2.0f - 1.0f;
                            break;
                        case 1:
                            square[at] = Vector2f(u * 2.0f - 1.0f, v * 2.0f - 1.0f);
                            break;
                        case 2:
                            disc[at] = Vector2f(std::sqrt(u) * std::cos(6.2831853f * v), std::sqrt(u) * std::sin(6.2831853f * v));
                            break;
                        default:
                        {
                            const float z = 2.0f * u - 1.0f;
                            const float rho = std::sqrt(std::max(0.0f, 1.0f - z * z));
                            sphere[at] = Vector3f(rho * std::cos(6.2831853f * v), rho * std::sin(6.2831853f * v), z);
                        }
                        }
                    }
                }
            }
        }
        std::vector<int> permutations(static_cast<size_t>(n * n));
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                permutations[size_t(r * n + c)] = (c + r) % n;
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

    // The daylight light (zenith colour as xyY) with its sharp shadow and samplers, behind an
    // instance in a manager of its own.
    struct Daylight
    {
        IShader* sky = nullptr;
        IShader* shadow = nullptr;
        IShader* instance = nullptr;
        IShader* manager = nullptr;
    };
    void AddDaylight(const Vector3f& zenith, Daylight& daylight)
    {
        daylight.sky = Create("LightSky");
        Set(daylight.sky, "m_vZenithColor", zenith);
        Set(daylight.sky, "m_fColorScale", 1.0f);
        daylight.shadow = Create("ShadowSharp");
        With(daylight.sky, "m_rShadow", daylight.shadow);
        With(daylight.sky, "m_rIntegratorChoice", Create("IntegratorLinear"));
        With(daylight.sky, "m_rIntegratorSun", Create("IntegratorDisc"));
        With(daylight.sky, "m_rIntegratorSky", Create("IntegratorSphere"));
        daylight.instance = With(Create("LightInstanceStandard"), "m_rLight", daylight.sky);
        daylight.manager = Create("LightManager");
        ASSERT_TRUE(daylight.manager->GetParameter("m_aLightInstances")->SetLength(1));
        ASSERT_TRUE(daylight.manager->GetParameter("m_aLightInstances")->Set(daylight.instance, 0));
    }

    // The progressive renderer through the lens: a straight ray, stratified pixel samples and no
    // stochastic anti-aliasing or depth of field.
    IShader* NewRenderer(IShader* lens, const Vector2i& frameSize, int samplesPerPass)
    {
        IShader* renderer = Create("RendererMultiPass");
        With(renderer, "m_hLens", lens);
        With(renderer, "m_hRayModifier", Create("RayModifierNull"));
        With(renderer, "m_hAAIntegrator", Create("IntegratorRect"));
        With(renderer, "m_hStochasticAAIntegrator", Create("Integrator2Null"));
        With(renderer, "m_hDOFIntegrator", Create("Integrator2Null"));
        Set(renderer, "m_vFrameSize", frameSize);
        Set(renderer, "m_iSamplesPerPass", samplesPerPass);
        return renderer;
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
        // The frame here has the one attachment that an output index left unset (0) names. The
        // environment's background output has no attachment of its own: it writes nowhere, as
        // the render manager's effects make it when no attachment is assigned.
        const std::string name = "__outputAttachmentIndex_o_background";
        const int location = program->GetLocationUniform(name.c_str());
        if (location >= 0)
            primitive->SetUniform(name, location, Corvane::Effects::MgrOutputs::kNoAttachmentIndex);
    }

    IBKPrimitive* NewPrimitive()
    {
        IBKPrimitive* primitive = context->CreateIBKPrimitive();
        primitives.push_back(primitive);
        return primitive;
    }

    // Hands a primitive its triangles: positions, normals and (when given) the front coordinate
    // channel, three floats per vertex, for the attributes of the program that shades it.
    static void UploadMesh(IBKPrimitive* primitive, IBKProgram* program, const std::vector<float>& positions,
                           const std::vector<float>& normals, const std::vector<float>& coords,
                           const std::vector<std::uint32_t>& indices)
    {
        primitive->Bind();
        bkDrawVertexAttribIndices(BK_TRIANGLES, static_cast<BKsizei>(indices.size()));
        BKbuffer buffers[4] = {};
        bkGenBuffers(4, buffers);
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, buffers[0]);
        bkBufferData(BK_ELEMENT_ARRAY_BUFFER, BKsizeiptr(indices.size() * 4), indices.data(), BK_STATIC_DRAW);
        const std::pair<const char*, const std::vector<float>*> streams[] = {
            {"a_Position", &positions}, {"a_Normal", &normals}, {"a_FrontUVQ", &coords}};
        for (int i = 0; i < 3; ++i)
        {
            if (streams[i].second->empty())
                continue;
            bkBindBuffer(BK_ARRAY_BUFFER, buffers[i + 1]);
            bkBufferData(BK_ARRAY_BUFFER, BKsizeiptr(streams[i].second->size() * 4), streams[i].second->data(), BK_STATIC_DRAW);
            const BKint location = bkGetAttribLocation(program->GetBKProgram(), streams[i].first);
            if (location < 0)
                continue;
            bkVertexAttribBuffer(location, 3, BK_FLOAT, BK_FALSE, 12, 0);
            bkVertexAttribIndicesBuffer(location, BK_UNSIGNED_INT, 4, 0);
        }
    }

    void TearDown() override
    {
        DestroyScene();
        StandardLibrariesTest::TearDown();
    }

    void DestroyScene()
    {
        for (IBKProgram* program : programs)
            context->DestroyIBKProgram(program);
        programs.clear();
        for (IBKPrimitive* primitive : primitives)
            context->DestroyIBKPrimitive(primitive);
        primitives.clear();
    }

    std::vector<IBKProgram*> programs;
    std::vector<IBKPrimitive*> primitives;
    // A primitive with its root and program, which take their values again before every picture.
    struct Target
    {
        IBKPrimitive* primitive;
        IShader* root;
        IBKProgram* program;
    };
};

}

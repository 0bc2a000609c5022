#pragma once

// What the effect tests share: a current runtime context, an effects manager on it with the
// effect corpus loaded and the ray attribute "color" registered, and frame buffers whose
// attachments render into host memory that the test reads back.

#include "beamkit/bk.h"
#include "beamkit/bkTest.h"
#include "beamkit_wrapper/AutoBindBKPrimitive.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/Result.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IReferenceEffect.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "effects/shaders/tests/ShadersTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {

inline std::string Messages(const Result& result)
{
    return ::testing::PrintToString(result.GetMessages());
}

// Attachments of RGBA floats, rows from the top, bound with a viewport of their size while the
// frame lives.
struct HostFrame
{
    HostFrame(int w, int h, int attachments = 1) : width(w), height(h), images(static_cast<size_t>(attachments))
    {
        bkGenFramebuffers(1, &frameBuffer);
        bkBindFramebuffer(BK_FRAMEBUFFER, frameBuffer);
        for (int i = 0; i < attachments; ++i)
        {
            std::vector<float>& pixels = images[static_cast<size_t>(i)];
            pixels.assign(static_cast<size_t>(w * h * 4), 0.0f);
            BKtexture texture = nullptr;
            bkGenTextures(1, &texture);
            bkBindTexture(BK_TEXTURE_2D, texture);
            bkPixelStorei(BK_CLIENT_STORAGE, 1);
            bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, w, h, 0, BK_RGBA, BK_FLOAT, pixels.data());
            bkPixelStorei(BK_CLIENT_STORAGE, 0);
            bkBindTexture(BK_TEXTURE_2D, nullptr);
            bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + static_cast<BKenum>(i), BK_TEXTURE_2D, texture, 0);
            textures.push_back(texture);
        }
        bkViewport(0, 0, w, h);
    }
    ~HostFrame()
    {
        bkDeleteFramebuffers(1, &frameBuffer);
        for (BKtexture texture : textures)
            bkDeleteTextures(1, &texture);
    }
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;

    void Clear()
    {
        for (std::vector<float>& pixels : images)
            std::fill(pixels.begin(), pixels.end(), 0.0f);
    }
    const float* Pixel(int x, int y, int attachment = 0) const
    {
        return &images[static_cast<size_t>(attachment)][static_cast<size_t>((y * width + x) * 4)];
    }
    // World x and y of a pixel centre under the corpus cameras.
    float WorldX(int x) const { return (static_cast<float>(x) + 0.5f) / static_cast<float>(width) * 2.0f - 1.0f; }
    float WorldY(int y) const { return 1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(height) * 2.0f; }

    int width;
    int height;
    std::vector<std::vector<float>> images;
    std::vector<BKtexture> textures;
    BKframebuffer frameBuffer = nullptr;
};

class EffectTest : public ConsoleTest
{
public:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        static const int64_t attributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, attributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        CorpusFolder();
        Result result;
        ASSERT_TRUE(mgr.AddLibrary("corpus_effects.kfx", &result)) << Messages(result);
        ASSERT_TRUE(mgr.AddRayAttribute(kType_Vec3, "color"));
    }
    void TearDown() override
    {
        // Effects hold graphs of the shaders; primitives outlive the references made on them.
        for (auto& [effect, destroy] : effects)
            (mgr.*destroy)(effect);
        effects.clear();
        for (IBKPrimitive* primitive : primitives)
            context->DestroyIBKPrimitive(primitive);
        primitives.clear();
        for (BKbuffer buffer : buffers)
            bkDeleteBuffers(1, &buffer);
        buffers.clear();
        for (IShader* shader : shaders)
            mgr.DestroyShader(shader);
        shaders.clear();
        mgr.Shutdown();
        GetMgrBeamkit()->DestroyBeamkitContext(context);
        ConsoleTest::TearDown();
    }

    // A shader of the corpus, destroyed with the test.
    IShader* Make(const std::string& className)
    {
        Result result;
        IShader* shader = mgr.CreateShader(className, &result);
        EXPECT_NE(shader, nullptr) << className << ": " << Messages(result);
        if (shader)
            shaders.push_back(shader);
        return shader;
    }

    using Create = IEffect* (IMgrEffects::*)();
    using Destroy = void (IMgrEffects::*)(IEffect*);

    // An effect of the kind, named, with a new shader of the class as its root; destroyed with
    // the test.
    IEffect* MakeEffect(Create create, Destroy destroy, const std::string& rootClass, const std::string& name)
    {
        IEffect* effect = (mgr.*create)();
        EXPECT_NE(effect, nullptr);
        if (!effect)
            return nullptr;
        effects.emplace_back(effect, destroy);
        effect->SetName(name);
        IShader* root = Make(rootClass);
        EXPECT_TRUE(root && effect->SetRoot(root));
        return effect;
    }
    IEffect* MakeSurface(const std::string& rootClass, const std::string& name = "surface")
    {
        return MakeEffect(&IMgrEffects::CreateEffectSurface, &IMgrEffects::DestroyEffectSurface, rootClass, name);
    }
    IEffect* MakeRenderer(const std::string& rootClass, const std::string& name = "renderer")
    {
        return MakeEffect(&IMgrEffects::CreateEffectRenderer, &IMgrEffects::DestroyEffectRenderer, rootClass, name);
    }
    IEffect* MakePrefix(const std::string& rootClass, const std::string& name = "prefix")
    {
        return MakeEffect(&IMgrEffects::CreateEffectPrefix, &IMgrEffects::DestroyEffectPrefix, rootClass, name);
    }
    static IShader* RootOf(IEffect* effect)
    {
        IShader* root = nullptr;
        effect->GetRoot(root);
        return root;
    }

    // A primitive without geometry (a miss or prefix target), destroyed with the test.
    IBKPrimitive* MakePrimitive()
    {
        IBKPrimitive* primitive = context->CreateIBKPrimitive();
        EXPECT_NE(primitive, nullptr);
        if (primitive)
            primitives.push_back(primitive);
        return primitive;
    }

    // Gives the primitive triangles drawn with the effect's program: positions, and per vertex
    // the values of further vec3 attributes by attribute name ("a_Normal", "a_UV"). The effect
    // must be linked, for the attribute locations.
    void Draw(IBKPrimitive* primitive, IEffect* effect, const std::vector<float>& positions,
              const std::vector<std::pair<std::string, std::vector<float>>>& attributes = {})
    {
        BKprogram program = effect->GetBKProgram()->GetBKProgram();
        std::vector<uint32_t> indices(positions.size() / 3);
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = static_cast<uint32_t>(i);
        AutoBindBKPrimitive bind(primitive);
        bkUseProgram(program);
        bkDrawVertexAttribIndices(BK_TRIANGLES, static_cast<BKsizei>(indices.size()));
        std::vector<std::pair<std::string, std::vector<float>>> streams = attributes;
        streams.emplace_back("a_Position", positions);
        for (const auto& [name, values] : streams)
        {
            const BKint location = bkGetAttribLocation(program, name.c_str());
            ASSERT_GE(location, 0) << name;
            bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, Upload(BK_ELEMENT_ARRAY_BUFFER, indices.data(), indices.size() * 4));
            bkBindBuffer(BK_ARRAY_BUFFER, Upload(BK_ARRAY_BUFFER, values.data(), values.size() * 4));
            bkVertexAttribBuffer(location, 3, BK_FLOAT, BK_FALSE, 12, 0);
            bkVertexAttribIndicesBuffer(location, BK_UNSIGNED_INT, 4, 0);
        }
    }

    BKbuffer Upload(BKenum target, const void* data, size_t bytes)
    {
        BKbuffer buffer = nullptr;
        bkGenBuffers(1, &buffer);
        bkBindBuffer(target, buffer);
        bkBufferData(target, static_cast<BKsizeiptr>(bytes), data, BK_STATIC_DRAW);
        buffers.push_back(buffer);
        return buffer;
    }

    // Renders one frame into the frame's attachments, cleared first.
    void Render(HostFrame& frame)
    {
        frame.Clear();
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "before the frame";
        bkRenderFrame();
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    }

    // The uniform through which a printed program reads an input: its name in the program.
    static std::string UniformOf(const std::string& source, const std::string& input)
    {
        std::smatch match;
        const std::regex pattern("uniform \\w+ (\\w*" + input + "\\w*);");
        return std::regex_search(source, match, pattern) ? match[1].str() : "";
    }

    // The source the runtime compiled into the shader.
    static std::string SourceOf(IBKShader* shader)
    {
        const char* text = shader ? bkGetShaderString(shader->GetBKShader(), BK_SHADER_SOURCE) : nullptr;
        return text ? text : "";
    }

    IBeamkitContext* context = nullptr;
    MgrEffects mgr;
    std::vector<IShader*> shaders;
    std::vector<std::pair<IEffect*, Destroy>> effects;
    std::vector<IBKPrimitive*> primitives;
    std::vector<BKbuffer> buffers;
};

}

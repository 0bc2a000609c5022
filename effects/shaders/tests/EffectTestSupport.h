#pragma once

// What the effect tests share: a current runtime context, an effects manager on it with the
// effect corpus loaded and the ray attribute "color" registered, and frame buffers whose
// attachments render into host memory that the test reads back.

#include "beamkit/bk.h"
#include "beamkit/bkTest.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/Result.h"
#include "effects/shaders/MgrEffects.h"
#include "effects/shaders/tests/ShadersTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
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

    // The source the runtime compiled into the shader.
    static std::string SourceOf(IBKShader* shader)
    {
        const char* text = shader ? bkGetShaderString(shader->GetBKShader(), BK_SHADER_SOURCE) : nullptr;
        return text ? text : "";
    }

    IBeamkitContext* context = nullptr;
    MgrEffects mgr;
    std::vector<IShader*> shaders;
};

}

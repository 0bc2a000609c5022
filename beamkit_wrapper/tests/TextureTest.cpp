// 2D texture images against the real runtime: the seven formats, parameters, binding restore.

#include "WrapperFixture.h"

#include "beamkit_wrapper/BKTexImage2D.h"
#include "beamkit_wrapper/IBKTexImage2D.h"

namespace Corvane::Testing {
namespace {

// Gives each test a current context, a wrapper image made by that context and a second texture
// left bound to the 2D target. A wrapper call that binds its own texture and does not put the old
// one back then shows up as a binding other than `other`.
class TextureTest : public WrapperTest
{
public:
    void SetUp() override
    {
        // The base makes the context and makes it current, so it has to run before the image and
        // the texture are created.
        WrapperTest::SetUp();
        image = context->CreateIBKTexImage2D();
        ASSERT_NE(image, nullptr);
        bkGenTextures(1, &other);
        bkBindTexture(BK_TEXTURE_2D, other);
    }

    void TearDown() override
    {
        // Both textures are released while the context still exists; the base TearDown destroys it
        // and clears the pointer.
        if (context) {
            context->DestroyIBKTexImage2D(image);
            bkDeleteTextures(1, &other);
        }
        WrapperTest::TearDown();
    }

    IBKTexImage2D* image = nullptr;
    BKtexture other = nullptr; // bound before every test: uploads must leave it bound
};

TEST_F(TextureTest, EveryFormatUploads)
{
    // Sized for the largest format: 2 x 2 texels of four floats are 64 bytes, so the smaller
    // formats use only the front of it.
    const float floats[2 * 2 * 4] = {};
    const struct
    {
        IBKTexImage::TextureFormat format;
        bool clientStorage;
    } cases[] = {
        {IBKTexImage::kTF_None, false},    {IBKTexImage::kTF_L8, false},
        {IBKTexImage::kTF_RGB8, true},     {IBKTexImage::kTF_RGBA8, false},
        {IBKTexImage::kTF_RGB32F, false},  {IBKTexImage::kTF_RGBA32F, true},
        {IBKTexImage::kTF_L32F, false},
    };
    // One image object takes all the formats in turn, so each pass after the first also replaces
    // an image of another format.
    for (const auto& c : cases) {
        EXPECT_TRUE(image->SetImage(2, 2, c.format, BK_REPEAT, BK_LINEAR, BK_NEAREST,
                                    const_cast<float*>(floats), c.clientStorage));
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << c.format;
        EXPECT_EQ(image->GetTextureFormat(), c.format);
        EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), other) << "the previous binding is back";
    }
    // Mipmaps need an image; the last one has one.
    EXPECT_TRUE(image->GenerateMipMaps());
    EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), image->GetBKTexture())
        << "mipmap generation binds directly and leaves the texture bound";
}

TEST_F(TextureTest, GettersFollowTheImage)
{
    std::vector<float> pixels(64 * 32 * 4, 0.5f);
    // Width and height differ so that swapped getters would fail.
    ASSERT_TRUE(image->SetImage(64, 32, IBKTexImage::kTF_RGBA32F, BK_CLAMP_TO_EDGE, BK_LINEAR,
                                BK_LINEAR, pixels.data(), false));
    EXPECT_EQ(image->GetWidth(), 64);
    EXPECT_EQ(image->GetHeight(), 32);
    EXPECT_EQ(image->GetTextureFormat(), IBKTexImage::kTF_RGBA32F);
    image->Shutdown();
    EXPECT_EQ(image->GetWidth(), 0);
    EXPECT_EQ(image->GetHeight(), 0);
    EXPECT_EQ(image->GetTextureFormat(), IBKTexImage::kTF_None);
    EXPECT_EQ(image->GetBKTexture(), nullptr);
    // Shutdown has dropped the handle, so the upload must be refused without raising a runtime
    // error.
    EXPECT_FALSE(image->SetImage(1, 1, IBKTexImage::kTF_L8, BK_REPEAT, BK_LINEAR, BK_LINEAR,
                                 pixels.data(), false));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(TextureTest, SetImageNeedsAContextAndAHandle)
{
    unsigned char pixel[4] = {};
    // Constructed directly and without Init, so it has a context but no texture handle.
    BKTexImage2D notInitialised(context);
    EXPECT_FALSE(notInitialised.SetImage(1, 1, IBKTexImage::kTF_RGBA8, BK_REPEAT, BK_LINEAR,
                                         BK_LINEAR, pixel, false));
    EXPECT_EQ(notInitialised.GetWidth(), 0);
    // The reverse case: Init succeeds, which leaves the null context as the reason for the
    // refusal.
    BKTexImage2D noContext(nullptr);
    ASSERT_TRUE(noContext.Init());
    EXPECT_FALSE(noContext.SetImage(1, 1, IBKTexImage::kTF_RGBA8, BK_REPEAT, BK_LINEAR,
                                    BK_LINEAR, pixel, false));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(TextureTest, FormatOutsideTheTableAssertsAndReadsNothingBeyondIt)
{
    // Declared before the scope object, so it is destroyed after it. Failed assertions are
    // recorded here and the test runs on to its checks.
    RecordingAssertHandler handler;
    ScopedAssertHandler scope(&handler);
    unsigned char pixel[4] = {};
    image->SetImage(1, 1, static_cast<IBKTexImage::TextureFormat>(7), BK_REPEAT, BK_LINEAR,
                    BK_LINEAR, pixel, false);
    // Fatal on failure, because the next line indexes the first report.
    ASSERT_FALSE(handler.reports.empty());
    EXPECT_EQ(handler.reports[0].expression, "eFormat < IBKTexImage::kTF_Count");
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "uploaded as no image";
    EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), other);
}

TEST_F(TextureTest, ParametersPassThroughAndKeepTheBinding)
{
    unsigned char pixels[4 * 4] = {};
    ASSERT_TRUE(image->SetImage(2, 2, IBKTexImage::kTF_RGBA8, BK_REPEAT, BK_LINEAR, BK_LINEAR,
                                pixels, false));
    image->SetWrapMode(BK_CLAMP_TO_EDGE, BK_MIRRORED_REPEAT);
    image->SetMinFilter(BK_LINEAR_MIPMAP_LINEAR);
    image->SetMagFilter(BK_NEAREST);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), other);
    // The values are the runtime's constants, passed unchanged: a mipmap filter is no
    // magnification filter.
    image->SetMagFilter(BK_LINEAR_MIPMAP_LINEAR);
    // The error shows that the wrapper does not filter the value itself, and the binding must come
    // back even after a rejected call.
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_ENUM});
    EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), other);
}

TEST_F(TextureTest, MipmapsOfATextureWithoutImageFailSilently)
{
    EXPECT_FALSE(image->GenerateMipMaps());
    // The recorder is attached at Debug verbosity before the context is created, so this also
    // requires set-up to have logged nothing.
    EXPECT_TRUE(Lines().empty());
}

}
}

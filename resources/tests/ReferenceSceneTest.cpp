// The standard libraries against an independent path tracer: the scenes of
// tools/reference/scenes.txt, rendered there (tools/reference/render.py) and here with the same
// geometry, camera, materials, lights and path depth, through the integrator manager and the real
// sample table, as the server samples. The converged pictures must agree within the Monte Carlo
// noise, as a whole and pixel by pixel, and at 64 samples per pixel our error against the
// reference must stay at the reference renderer's own error at that count.

#include "resources/tests/ReferenceScene.h"

#include "beamkit/bkTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

// Renders the named scene in 128 blocks of 32 samples per pixel (4096 in all), each block with
// sample numbers of its own, over every second pixel of every second row. The spread of the blocks
// gives every pixel's standard error and that of the picture's mean error (the blocks of one pixel
// walk one stratified sequence, so the spread overstates the converged error rather than
// understating it). Before that, the first 8 blocks over every pixel make four pictures of 64
// samples. Checks:
// - the converged mean error within three standard errors (ours and the reference's own);
// - pixel by pixel, the converged value within what the noise of both pictures explains: |z| <= 5,
//   where the reference's per-pixel error is taken as ours scaled by the ratio of the two
//   renderers' 64-sample errors, at least its picture-wide error at 4096 samples, with a floor of
//   1e-4 of the value. The block spread makes z a t
//   variable with 127 degrees of freedom: a false alarm has a chance of about 2e-6 per pixel,
//   below 1% for a scene's 3072 tested pixels;
// - the error at 64 samples against the reference, over every pixel and the mean of the four
//   pictures, at most kNoiseRatio times the reference renderer's own, also over every pixel and the
//   mean over several seeds (in the file beside its picture). The two are taken over the same
//   pixels: over every second pixel alone the reference renderer's error of the sun-and-sky scene
//   is 4% higher than over all of them. Measured: 0.56 for the sun-and-sky scene, 0.67 for the
//   textured scene, 0.45 for the fog, 0.79 for the white sphere and 0.83 for the checkerboard;
//   both are exact in the furnace.
// It also prints the same error over the edge pixels (EdgePixels) and over the others, beside the
// reference renderer's, and the edge pixels' share of the squared error.
constexpr double kNoiseRatio = 1.0;

// `scale` multiplies the scene's lengths (ScaledScene): the reference picture holds at any scale.
void CheckScene(ReferenceSceneTest& test, const std::string& name, float scale = 1.0f)
{
    SCOPED_TRACE(name);
    const Reference reference = ReadReference(name);
    ASSERT_FALSE(reference.rgb.empty());
    const std::vector<SceneDescription> scenes = ReadScenes(ReferenceFolder() + "/scenes.txt");
    const SceneDescription* found = FindScene(scenes, name);
    ASSERT_NE(found, nullptr);
    const SceneDescription scaled = ScaledScene(*found, scale);
    const SceneDescription* scene = &scaled;
    ASSERT_EQ(scene->width, reference.width);
    ASSERT_EQ(scene->height, reference.height);
    const int blocks = 4096 / ReferenceSceneTest::kSamplesPerBlock;
    test.totalBlocks = blocks;
    test.Build(*scene);
    if (::testing::Test::HasFailure())
        return;
    // The error at 64 samples over every pixel, as the reference renderer's is taken: the mean over
    // kNoiseWindows pictures of 64 samples each (pairs of blocks with sample numbers of their own),
    // as its figure is the mean over several seeds.
    // The same over the edge pixels and over the others, as the reference renderer's file gives them.
    const std::vector<bool> edges = EdgePixels(reference.rgb, reference.width, reference.height);
    double rms64 = 0.0, rms64Edge = 0.0, rms64Interior = 0.0;
    std::vector<double> first64;
    for (int window = 0; window < ReferenceSceneTest::kNoiseWindows; ++window)
    {
        const std::vector<double> a = test.RenderBlock(scene->width, scene->height, 2 * window);
        const std::vector<double> b = test.RenderBlock(scene->width, scene->height, 2 * window + 1);
        std::vector<double> picture(a.size());
        for (size_t i = 0; i < a.size(); ++i)
            picture[i] = 0.5 * (a[i] + b[i]);
        const double error = Rms(picture, reference.rgb);
        std::printf("%s: RMS at 64 samples, samples %d to %d: %.5f\n", name.c_str(), 64 * window, 64 * window + 63, error);
        rms64 += error / ReferenceSceneTest::kNoiseWindows;
        rms64Edge += Rms(picture, reference.rgb, edges, true) / ReferenceSceneTest::kNoiseWindows;
        rms64Interior += Rms(picture, reference.rgb, edges, false) / ReferenceSceneTest::kNoiseWindows;
        if (window == 0)
            first64 = picture;
    }
    // Where the error sits: the edge pixels' share of the squared error, and each part's error
    // against the reference renderer's.
    const size_t edgeCount = size_t(std::count(edges.begin(), edges.end(), true));
    const double edgeShare = double(edgeCount) / double(edges.size());
    auto share = [edgeShare](double edge, double all) { return all > 0.0 ? edgeShare * edge * edge / (all * all) : 0.0; };
    auto ratio = [](double ours, double theirs) { return theirs > 0.0 ? ours / theirs : 0.0; };
    std::printf("%s: %zu edge pixels of %zu; at 64 samples edges %.5f (reference's %.5f, ratio %.3f), interior %.5f "
                "(reference's %.5f, ratio %.3f); the edges' share of the squared error %.2f (reference's %.2f)\n",
                name.c_str(), edgeCount, edges.size(), rms64Edge, reference.noise64Edge, ratio(rms64Edge, reference.noise64Edge),
                rms64Interior, reference.noise64Interior, ratio(rms64Interior, reference.noise64Interior),
                share(rms64Edge, rms64), share(reference.noise64Edge, reference.noise64));
    test.SampleEveryStridePixel(scene->width, scene->height);
    const std::vector<double> expected = ReferenceSceneTest::Sampled(reference.rgb, scene->width, scene->height);
    const size_t count = expected.size();
    std::vector<double> sum(count, 0.0), sumSquares(count, 0.0);
    std::vector<double> blockErrors;
    for (int block = 0; block < blocks; ++block)
    {
        const std::vector<double> picture =
            ReferenceSceneTest::Sampled(test.RenderBlock(scene->width, scene->height, block), scene->width, scene->height);
        ASSERT_EQ(picture.size(), count);
        for (size_t i = 0; i < count; ++i)
        {
            sum[i] += picture[i];
            sumSquares[i] += picture[i] * picture[i];
        }
        blockErrors.push_back(Mean(picture) - Mean(expected));
    }
    const double meanError = Mean(blockErrors);
    double spread = 0.0;
    for (double e : blockErrors)
        spread += (e - meanError) * (e - meanError);
    const double standardError = std::sqrt(spread / (blocks - 1) / blocks);
    // The reference's own converged picture is off by its 64-sample error over 8 (4096 samples),
    // independently per value.
    const double referenceError = reference.noise64 / 8.0 / std::sqrt(double(count));
    const double referenceRatio = rms64 > 0.0 ? reference.noise64 / rms64 : 0.0;
    // Pixel by pixel, grey (the channels' mean) so that each pixel is one test.
    int outliers = 0;
    int worst = -1;
    double worstZ = 0.0, worstDifference = 0.0;
    const size_t pixels = count / 3;
    for (size_t p = 0; p < pixels; ++p)
    {
        double mean = 0.0, wanted = 0.0;
        for (size_t c = 0; c < 3; ++c)
        {
            mean += sum[3 * p + c] / blocks / 3.0;
            wanted += expected[3 * p + c] / 3.0;
        }
        // The grey value's block deviation is at most the mean of the channels' deviations (at
        // most perfectly correlated channels): the test errs towards accepting, never by chance
        // towards rejecting.
        double deviation = 0.0;
        for (size_t c = 0; c < 3; ++c)
        {
            const double m = sum[3 * p + c] / blocks;
            const double v = std::max(sumSquares[3 * p + c] / blocks - m * m, 0.0) * blocks / (blocks - 1);
            deviation += std::sqrt(v) / 3.0;
        }
        const double ours = deviation / std::sqrt(double(blocks));
        // The reference's own error where ours is small: at least its picture-wide error at 4096
        // samples (a noiseless estimator of ours says nothing of the reference's noise).
        const double theirs = std::max(ours * referenceRatio, reference.noise64 / 8.0);
        // A floor for pixels with no noise at all (the sky seen directly): the two renderers'
        // single-precision evaluation of the same radiance.
        const double floor = 1.0e-4 * std::max(std::abs(wanted), 1.0);
        const double sigma = std::sqrt(ours * ours + theirs * theirs + floor * floor);
        const double difference = mean - wanted;
        const double z = difference / sigma;
        if (std::abs(z) > 5.0)
            ++outliers;
        if (std::abs(z) > std::abs(worstZ))
            worst = int(p), worstZ = z, worstDifference = difference;
    }
    if (const char* dump = std::getenv("CORVANE_REFERENCE_DUMP"))
    {
        std::ofstream out(std::string(dump) + "/" + name + ".bin", std::ios::binary);
        for (double& v : sum)
            v /= blocks;
        out.write(reinterpret_cast<const char*>(sum.data()), std::streamsize(sum.size() * sizeof(double)));
        // The first 64 samples of every pixel, rows from the top.
        std::ofstream out64(std::string(dump) + "/" + name + "-64.bin", std::ios::binary);
        out64.write(reinterpret_cast<const char*>(first64.data()), std::streamsize(first64.size() * sizeof(double)));
    }
    std::printf("%s: reference mean %.5f, mean error %.6f (standard error %.6f), RMS at 64 samples %.5f, reference's own "
                "%.5f, ratio %.3f; %d of %zu pixels past |z| 5, worst z %.2f (difference %.5f at %d)\n",
                name.c_str(), Mean(expected), meanError, standardError, rms64, reference.noise64,
                reference.noise64 > 0.0 ? rms64 / reference.noise64 : 0.0, outliers, pixels, worstZ, worstDifference, worst);
    EXPECT_LE(std::abs(meanError), 3.0 * std::sqrt(standardError * standardError + referenceError * referenceError));
    EXPECT_EQ(outliers, 0) << "pixels further from the reference than the noise explains";
    // The reference renderer's own error is the bound; 1e-5 is single precision's share where
    // both are exact (the white furnace).
    EXPECT_LE(rms64, kNoiseRatio * reference.noise64 + 1.0e-5);
}

TEST_P(ReferenceSceneTest, DiffuseObjectsUnderSkyAndSun)
{
    CheckScene(*this, "diffuse");
}

TEST_P(ReferenceSceneTest, TexturedPartlyTransparentMaterial)
{
    CheckScene(*this, "transparent");
}

TEST_P(ReferenceSceneTest, ScatteringFog)
{
    CheckScene(*this, "fog");
}

TEST_P(ReferenceSceneTest, WhiteFurnaceIsExactlyAsBrightAsItsDome)
{
    CheckScene(*this, "furnace");
}

// The furnace a ten-thousandth and ten thousand times its size: rays leave surfaces by distances
// that follow the scene's magnitude, so no path is lost or trapped at either (every pixel exactly
// the dome's radiance).
TEST_P(ReferenceSceneTest, WhiteFurnaceIsExactlyAsBrightAsItsDomeWhenTiny)
{
    CheckScene(*this, "furnace", 1.0e-4f);
}

TEST_P(ReferenceSceneTest, WhiteFurnaceIsExactlyAsBrightAsItsDomeWhenHuge)
{
    CheckScene(*this, "furnace", 1.0e4f);
}

// Noise at edges: the sphere's outline and the horizon across its points' cosine lobes.
TEST_P(ReferenceSceneTest, WhiteSphereUnderUniformSky)
{
    CheckScene(*this, "sphere");
}

// Noise at edges: the cells' edges, and the cells seen through a screen that passes half the light.
TEST_P(ReferenceSceneTest, CheckerboardThroughHalfTransparentScreen)
{
    CheckScene(*this, "checker");
}

// Paths cut short darken the white furnace only where a further reflection was needed: the convex
// sphere keeps the dome's radiance exactly (its paths leave after one reflection) and so does the
// background; the bowl and the box lose light. Cut by the renderer's maximum depth (one bounce),
// and by the runtime's default ray depth (8 generations, about seven bounces), which the render
// manager raises for that reason; with the scene's own depth and the deepest rays the test above
// finds every pixel at 1.
struct DepthCut
{
    const char* what;
    int maxBounces;
    int rayDepthLimit; // 0: the runtime's maximum
};

TEST_P(ReferenceSceneTest, PathsCutShortDarkenOnlyWhereAFurtherReflectionWasNeeded)
{
    const std::vector<SceneDescription> scenes = ReadScenes(ReferenceFolder() + "/scenes.txt");
    const SceneDescription* scene = FindScene(scenes, "furnace");
    ASSERT_NE(scene, nullptr);
    const DepthCut cuts[] = {
        {"one bounce", 1, 0},
        {"the runtime's default ray depth", scene->depth, 8},
    };
    totalBlocks = 4;
    Build(*scene);
    ASSERT_FALSE(HasFailure());
    for (const DepthCut& cut : cuts)
    {
        SCOPED_TRACE(cut.what);
        Set(renderer, "m_iMaxBounces", cut.maxBounces);
        ASSERT_TRUE(context->SetRayDepthLimit(cut.rayDepthLimit > 0 ? cut.rayDepthLimit : context->GetMaxRayDepthLimit()));
        SampleEveryStridePixel(scene->width, scene->height);
        std::vector<double> sum;
        for (int block = 0; block < totalBlocks; ++block)
        {
            const std::vector<double> picture =
                Sampled(RenderBlock(scene->width, scene->height, block), scene->width, scene->height);
            sum.resize(picture.size(), 0.0);
            for (size_t i = 0; i < picture.size(); ++i)
                sum[i] += picture[i] / totalBlocks;
        }
        ASSERT_TRUE(context->SetRayDepthLimit(context->GetMaxRayDepthLimit()));
        // Sampled pixels (every second column and row): exactly 1 on the sphere and the
        // background, darker inside the bowl and the box.
        auto grey = [&](int x, int y) {
            const size_t at = size_t(y * (scene->width / kStride) + x) * 3;
            return (sum[at] + sum[at + 1] + sum[at + 2]) / 3.0;
        };
        int darker = 0, exact = 0;
        for (int y = 0; y < scene->height / kStride; ++y)
        {
            for (int x = 0; x < scene->width / kStride; ++x)
            {
                const double g = grey(x, y);
                EXPECT_LE(g, 1.0 + 1.0e-6) << x << "," << y;
                darker += g < 0.99;
                exact += std::abs(g - 1.0) <= 1.0e-6;
            }
        }
        // At least 1% of the sampled pixels darker (about 3% at seven bounces, 9% at one).
        const int sampled = (scene->width / kStride) * (scene->height / kStride);
        EXPECT_GT(darker, sampled / 100) << "the bowl and the box lose the light of their further reflections";
        EXPECT_GT(exact, sampled / 2) << "the background and the sphere stay exact";
    }
}

// A restarted frame draws the points the first frame drew: blocks rendered again after later ones,
// as after a restart, give the pictures they gave the first time, bit for bit, whether a block
// was the first after the integrator manager started or the first to fill its full sequences.
TEST_P(ReferenceSceneTest, BlocksRenderedAgainRepeatTheirPictures)
{
    const std::vector<SceneDescription> scenes = ReadScenes(ReferenceFolder() + "/scenes.txt");
    const SceneDescription* scene = FindScene(scenes, "diffuse");
    ASSERT_NE(scene, nullptr);
    totalBlocks = 16;
    Build(*scene);
    ASSERT_FALSE(HasFailure());
    SampleEveryStridePixel(scene->width, scene->height);
    const int order[] = {0, 1, 2, 0, 1, 2, 1};
    std::map<int, std::vector<double>> first;
    for (int block : order)
    {
        SCOPED_TRACE(block);
        const std::vector<double> picture = RenderBlock(scene->width, scene->height, block);
        EXPECT_GT(Mean(picture), 0.0) << "the scene shows something";
        const auto [seen, added] = first.emplace(block, picture);
        if (!added)
        {
            ASSERT_EQ(picture.size(), seen->second.size());
            EXPECT_EQ(std::memcmp(picture.data(), seen->second.data(), picture.size() * sizeof(double)), 0);
        }
    }
}

// The picture does not depend on the number of rendering threads: every draw is a function of the
// pixel, its sample number and its dimension alone. Two blocks of the textured scene (sun, sky,
// partly covered texture) and of the checkerboard, rendered on 1 and on 8 threads over the pixels
// the converged checks sample, give the same bits. The blocks are past the first: only the process's first integrator manager reshuffles its
// table, at its first pass, and both contexts must read the same table.
class ThreadedReferenceScene : public ReferenceSceneTest
{
public:
    explicit ThreadedReferenceScene(const int64_t* attributes) { contextAttributes = attributes; }
    bool UseServerLibraries() const override { return true; }
    void TestBody() override {}
};

TEST(ReferenceSceneThreadsTest, PicturesAreTheSameAtAnyThreadCount)
{
    const std::vector<SceneDescription> scenes = ReadScenes(ReferenceFolder() + "/scenes.txt");
    for (const char* name : {"transparent", "checker"})
    {
        SCOPED_TRACE(name);
        const SceneDescription* scene = FindScene(scenes, name);
        ASSERT_NE(scene, nullptr);
        std::vector<std::vector<double>> pictures;
        for (const int64_t threads : {1, 8})
        {
            const int64_t attributes[] = {BK_CONTEXT_THREADS, threads, 0};
            ThreadedReferenceScene test(attributes);
            test.SetUp();
            if (!::testing::Test::HasFatalFailure())
                test.Build(*scene);
            if (!::testing::Test::HasFailure())
            {
                test.SampleEveryStridePixel(scene->width, scene->height);
                std::vector<double> picture = test.RenderBlock(scene->width, scene->height, 1);
                const std::vector<double> next = test.RenderBlock(scene->width, scene->height, 2);
                picture.insert(picture.end(), next.begin(), next.end());
                pictures.push_back(picture);
            }
            test.TearDown();
        }
        ASSERT_EQ(pictures.size(), 2u);
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        EXPECT_GT(Mean(pictures[0]), 0.0) << "the scene shows something";
        EXPECT_EQ(std::memcmp(pictures[0].data(), pictures[1].data(), pictures[0].size() * sizeof(double)), 0);
    }
}

// The runtime runs programs as native code where the processor allows; the interpreter stays the
// reference. One block of the scene, through both, gives the same bits.
void CheckNativeCode(ReferenceSceneTest& test, const std::string& name)
{
    SCOPED_TRACE(name);
    const std::vector<SceneDescription> scenes = ReadScenes(ReferenceFolder() + "/scenes.txt");
    const SceneDescription* scene = FindScene(scenes, name);
    ASSERT_NE(scene, nullptr);
    test.Build(*scene);
    if (::testing::Test::HasFailure())
        return;
    test.SampleEveryStridePixel(scene->width, scene->height);
    // The programs compile at their first frame; both pictures below come after it.
    test.RenderBlock(scene->width, scene->height, 1);
    // Where this process runs native code at all, the comparison below must have had it on one
    // side only: otherwise it would compare the interpreter with itself.
    const bool nativeHere = bkTestNativeCodeRan() >= 0;
    bkTestUseInterpreter(1);
    const std::vector<double> interpreted = test.RenderBlock(scene->width, scene->height, 1);
    if (nativeHere) {
        EXPECT_EQ(bkTestNativeCodeRan(), 0) << "the interpreted block ran native code";
    }
    bkTestUseInterpreter(0);
    const std::vector<double> native = test.RenderBlock(scene->width, scene->height, 1);
    if (nativeHere) {
        EXPECT_EQ(bkTestNativeCodeRan(), 1) << "the native block ran no native code";
    }
    ASSERT_EQ(interpreted.size(), native.size());
    EXPECT_GT(Mean(native), 0.0) << "the scene shows something";
    EXPECT_EQ(std::memcmp(interpreted.data(), native.data(), native.size() * sizeof(double)), 0);
}

TEST_P(ReferenceSceneTest, NativeCodeRendersTheInterpreterBitsDiffuse)
{
    CheckNativeCode(*this, "diffuse");
}

TEST_P(ReferenceSceneTest, NativeCodeRendersTheInterpreterBitsTransparent)
{
    CheckNativeCode(*this, "transparent");
}

TEST_P(ReferenceSceneTest, NativeCodeRendersTheInterpreterBitsFog)
{
    CheckNativeCode(*this, "fog");
}

INSTANTIATE_TEST_SUITE_P(Sets, ReferenceSceneTest, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Server"; });

}
}

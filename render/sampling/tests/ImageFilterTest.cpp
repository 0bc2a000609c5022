/*
 * Checks the three image filters through the registry that creates them by name. Each filter has a
 * parameter block; the tests set a value there and then read the radius or the kernel back, which
 * covers clamping and the cut at the radius. The last test copies filters, as each copy must
 * follow a block of its own.
 */
#include "render/sampling/ImageFilters.h"
#include "render/sampling/IMgrImageFilters.h"

#include "render/pipeline/ParamBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Corvane::Render;

namespace {

struct FilterDeleter
{
    void operator()(IImageFilter* filter) const { filter->DeleteThis(); }
};
using FilterPtr = std::unique_ptr<IImageFilter, FilterDeleter>;

FilterPtr Create(const std::string& name) { return FilterPtr(GetMgrImageFilters()->Create(name)); }

struct NameCollector
{
    // Returning false ends the walk. The name is stored first, so with stopAfter at 1 the first
    // name is kept and 1 < 1 then stops the visit.
    bool Visit(const std::string& name)
    {
        names.push_back(name);
        return names.size() < stopAfter;
    }
    std::vector<std::string> names;
    size_t stopAfter = 100;
};

}

TEST(ImageFilterRegistry, RegistersTheThreeKernelsInNameOrder)
{
    NameCollector collector;
    EXPECT_TRUE(GetMgrImageFilters()->VisitNames(ImageFilterNameVisitor(&collector, &NameCollector::Visit)));
    EXPECT_EQ(collector.names, (std::vector<std::string>{"ImageFilterGaussian", "ImageFilterLanczos", "ImageFilterMitNet"}));
    NameCollector stopping;
    stopping.stopAfter = 1;
    EXPECT_FALSE(GetMgrImageFilters()->VisitNames(ImageFilterNameVisitor(&stopping, &NameCollector::Visit)));
    EXPECT_EQ(stopping.names.size(), 1u);

    for (const std::string& name : collector.names) {
        FilterPtr filter = Create(name);
        ASSERT_TRUE(filter) << name;
        EXPECT_EQ(filter->GetName(), name);
        EXPECT_NE(filter->Parameters(), nullptr);
        EXPECT_EQ(filter->HasNegativeLobes(), name != "ImageFilterGaussian");
        EXPECT_EQ(filter->HasVariableSize(), name == "ImageFilterGaussian");
    }
    // Names are matched with their case, and an unknown or empty name gives null.
    EXPECT_EQ(GetMgrImageFilters()->Create("imagefiltergaussian"), nullptr);
    EXPECT_EQ(GetMgrImageFilters()->Create(""), nullptr);
}

// The expected values fit 2^(-8 (r / R)^2) for radius R: r = 1 with R = 2 gives 2^-2, and so does
// r = 4 with R = 8. At the radius itself the kernel drops from about 2^-8 to exactly 0.
TEST(ImageFilterGaussian, RadiusIsClampedAndCutsTheKernel)
{
    FilterPtr filter = Create("ImageFilterGaussian");
    EXPECT_EQ(filter->GetRadius(), 2.0f);
    EXPECT_EQ(filter->EvalKernel(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(filter->EvalKernel(1, 0), std::exp2(-2.0f));
    EXPECT_FLOAT_EQ(filter->EvalKernel(0.6f, 0.8f), std::exp2(-2.0f));
    EXPECT_NEAR(filter->EvalKernel(1.9999f, 0), std::exp2(-8.0f), 1e-5f);
    EXPECT_EQ(filter->EvalKernel(2, 0), 0.0f);
    EXPECT_TRUE(filter->Parameters()->SetValue<float>("radius", 20.0f));
    EXPECT_EQ(filter->GetRadius(), 8.0f);
    EXPECT_FLOAT_EQ(filter->EvalKernel(4, 0), std::exp2(-2.0f));
    filter->Parameters()->SetValue<float>("radius", 0.0f);
    EXPECT_EQ(filter->GetRadius(), 1.0f);
}

TEST(ImageFilterLanczos, ZerosAndRadiusByMode)
{
    FilterPtr filter = Create("ImageFilterLanczos");
    EXPECT_EQ(filter->GetRadius(), 2.0f);
    EXPECT_EQ(filter->EvalKernel(0, 0), 1.0f);
    // Only near zero, as the sine of a rounded pi is not exactly 0; at the radius the cut returns
    // 0 exactly.
    EXPECT_NEAR(filter->EvalKernel(1, 0), 0.0f, 1e-6f);
    EXPECT_EQ(filter->EvalKernel(2, 0), 0.0f);
    // sinc(0.5) sinc(0.25) with a = 2.
    EXPECT_NEAR(filter->EvalKernel(0.5f, 0), 2.0 * std::sin(M_PI / 2) * std::sin(M_PI / 4) / (M_PI * M_PI * 0.25), 1e-5);
    EXPECT_LT(filter->EvalKernel(1.5f, 0), 0.0f);
    struct Case
    {
        int mode;
        float radius;
    };
    for (const Case c : {Case{1, 3.0f}, Case{2, 3.0f}, Case{7, 3.0f}, Case{-1, 2.0f}}) {
        filter->Parameters()->SetValue<int>("mode", c.mode);
        EXPECT_EQ(filter->GetRadius(), c.radius) << c.mode;
    }
    // The loop left mode at -1, whose radius of 2 would cut the kernel at 2.5.
    filter->Parameters()->SetValue<int>("mode", 1);
    EXPECT_NE(filter->EvalKernel(2.5f, 0), 0.0f);
    EXPECT_EQ(filter->EvalKernel(0, 3), 0.0f);
}

TEST(ImageFilterMitNet, CentreValuesAndNoNegativeLobeForTheServersSetting)
{
    FilterPtr filter = Create("ImageFilterMitNet");
    EXPECT_EQ(filter->GetRadius(), 2.0f);
    // The centre is 1 - blur / 3: 8/9 for a blur of 1/3, and 5/6 for the 0.5 set below.
    EXPECT_NEAR(filter->EvalKernel(0, 0), 8.0f / 9.0f, 1e-6f);
    EXPECT_EQ(filter->EvalKernel(2, 0), 0.0f);
    EXPECT_NEAR(filter->Parameters()->GetValue<float>("blur"), 1.0f / 3.0f, 1e-7f);

    ASSERT_TRUE(filter->Parameters()->SetValue<float>("blur", 0.5f));
    ASSERT_TRUE(filter->Parameters()->SetValue<float>("ringing", 0.0f));
    EXPECT_FLOAT_EQ(filter->EvalKernel(0, 0), 5.0f / 6.0f);
    // With ringing 0 the outer piece is blur (2 - r)^3 / 6, which can't go below zero; the loop
    // runs past 2 to include the cut.
    for (float r = 0.0f; r < 2.2f; r += 0.01f) {
        ASSERT_GE(filter->EvalKernel(r, 0), 0.0f) << r;
    }
    // Continuous where the two pieces meet.
    EXPECT_NEAR(filter->EvalKernel(0.99999f, 0), filter->EvalKernel(1.00001f, 0), 1e-4f);
    // B = 0, C = 0.5 rings below zero.
    filter->Parameters()->SetValue<float>("blur", 0.0f);
    filter->Parameters()->SetValue<float>("ringing", 0.5f);
    // The value here is 0.5 (-3.375 + 11.25 - 12 + 4) = -0.0625.
    EXPECT_LT(filter->EvalKernel(1.5f, 0), 0.0f);
    filter->Parameters()->SetValue<float>("ringing", 5.0f);
    EXPECT_EQ(filter->Parameters()->GetValue<float>("ringing"), 1.0f);
}

TEST(ImageFilterCopies, NeverShareTheParameterBlock)
{
    auto original = std::make_unique<ImageFilterMitNet>();
    // Values other than the defaults, so a copy that merely started fresh would give 8/9 instead
    // of 5/6.
    original->Parameters()->SetValue<float>("blur", 0.5f);
    original->Parameters()->SetValue<float>("ringing", 0.0f);
    ImageFilterMitNet copy(*original);
    EXPECT_NE(copy.Parameters(), original->Parameters());
    EXPECT_EQ(copy.Parameters()->GetValue<float>("blur"), 0.5f);
    EXPECT_FLOAT_EQ(copy.EvalKernel(0, 0), 5.0f / 6.0f);
    // The copy outlives the original and still hears its own block.
    original.reset();
    copy.Parameters()->SetValue<float>("blur", 1.0f / 3.0f);
    copy.Parameters()->SetValue<float>("ringing", 1.0f / 3.0f);
    EXPECT_NEAR(copy.EvalKernel(0, 0), 8.0f / 9.0f, 1e-6f);

    ImageFilterGaussian a;
    ImageFilterGaussian b;
    a.Parameters()->SetValue<float>("radius", 5.0f);
    b = a;
    EXPECT_NE(a.Parameters(), b.Parameters());
    EXPECT_EQ(b.GetRadius(), 5.0f);
    // Changing the source after the assignment must not reach b.
    a.Parameters()->SetValue<float>("radius", 3.0f);
    EXPECT_EQ(b.GetRadius(), 5.0f);
    ImageFilterGaussian& same = b;
    // Self-assignment must leave the radius as it was.
    b = same;
    EXPECT_EQ(b.GetRadius(), 5.0f);

    ImageFilterLanczos l;
    l.Parameters()->SetValue<int>("mode", 2);
    ImageFilterLanczos m(l);
    EXPECT_EQ(m.GetRadius(), 3.0f);
    EXPECT_NE(m.Parameters(), l.Parameters());
}

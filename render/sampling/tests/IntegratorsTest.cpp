/*
 * Checks what the integrators write into their shaders' sample arrays from a sample table whose
 * points each test chooses. A test initialises the manager with its table, then usually goes
 * through Generated, which acquires an integrator, runs the update passes that fill its buffer and
 * copies an array back. Expected values are worked out by hand, or come from calling a sampler's
 * own warp on the same table. Instances stay acquired until TearDown, so a test can read further
 * arrays of an instance after generating it.
 */
#include "render/sampling/tests/IntegratorTestSupport.h"

#include "core/Color.h"
#include "render/sampling/ImportanceSamplerGeneric.h"
#include "render/sampling/ImportanceSamplerSphere.h"
#include "render/sampling/Integrators.h"
#include "render/sampling/IntegratorsImportance.h"
#include "render/sampling/tests/SamplingTestSupport.h"

#include <cmath>
#include <functional>
#include <memory>

namespace Corvane::Render::Testing {
namespace {

using Corvane::Testing::Function;
using Type = IMgrIntegrators::IntegratorType;

// Allows for float rounding in trigonometry, square roots and warps. Values that should arrive
// unchanged are compared exactly instead.
constexpr float Tolerance = 1e-5f;

// Compares component by component, so a failure shows which axis is off; the text tells which case
// of a loop it belongs to.
void ExpectNear(const Vector3f& actual, const Vector3f& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, Tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, Tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, Tolerance) << what;
}


// Adds generation and read-back to the shared fixture. Whatever is put into the instance list is
// released in TearDown, so a test that releases an instance itself must not add it.
class IntegratorsTest : public IntegratorTest
{
public:
    // Acquires the type, generates it for the first pass with the whole buffer and runs the passes
    // that fill the rest of that buffer, and reads back the named array of its shader (class-wide
    // or its own).
    template <typename T>
    std::vector<T> Generated(Type type, const char* input, IImportanceSampler* sampler = nullptr)
    {
        // Expectations are used here rather than assertions because a gtest ASSERT can only return
        // from a void function; the null case therefore needs its own return.
        IIntegratorInstance* instance = manager.AcquireIntegrator(type);
        EXPECT_NE(instance, nullptr);
        if (instance == nullptr) {
            return {};
        }
        // The sampler has to be in place before the first update: one set once filling has begun
        // is not used until the next regeneration.
        if (sampler != nullptr) {
            EXPECT_TRUE(instance->GetIntegrator()->SetImportanceSampler(sampler));
        }
        EXPECT_TRUE(manager.Update(1, 1 << 20, 1));
        // Pass 1 has already run, so a fill length of 1 skips the loop, while a table of 1024 rows
        // takes passes 2 to 1024.
        for (int pass = 2; pass <= manager.GetSequenceFillLength(); ++pass) {
            EXPECT_TRUE(manager.Update(pass, 1 << 20, 1));
        }
        Effects::IShader* shader = instance->GetIntegratorShader();
        Effects::IParameter* parameter = shader->GetParameter(input);
        // Private arrays belong to the shader and shared ones to its prototype. If neither has the
        // name, ReadArray receives null and records the failure.
        if (parameter == nullptr) {
            parameter = shader->GetPrototype()->GetParameter(input);
        }
        std::vector<T> values = ReadArray<T>(parameter);
        // Keeps the instance acquired and makes it the last in the list, which is how tests reach
        // the other arrays of the integrator just generated.
        instances.push_back(instance);
        return values;
    }

    void TearDown() override
    {
        // Instances go back while the manager is still running; the base TearDown shuts it down.
        for (IIntegratorInstance* instance : instances) {
            EXPECT_TRUE(manager.ReleaseIntegrator(instance));
        }
        IntegratorTest::TearDown();
    }

    // In order of generation: the first entry stays the first integrator of the test, the last one
    // the most recent.
    std::vector<IIntegratorInstance*> instances;
};

TEST_F(IntegratorsTest, LinearWritesTheXOfEachPointIntoAnArrayOfTheBufferLength)
{
    // One row of two sequences. Only 0.25 and -0.75 should show up; the y values -0.5 and 0.1 must
    // not.
    InitWith(2, {{0.25f, -0.5f}, {-0.75f, 0.1f}});
    const std::vector<float> values = Generated<float>(IMgrIntegrators::Linear, "m_aSamples");
    EXPECT_EQ(manager.GetSequenceFillLength(), 1);
    // The array has one element more than sequences times buffer length.
    ASSERT_EQ(values.size(), 2u * manager.GetSequenceBufferLength() + 1);
    EXPECT_EQ(values[0], 0.25f);
    EXPECT_EQ(values[1], -0.75f);
    // The element after the table's two points stays zero, so neither a y value nor a repeated
    // point has been written there.
    EXPECT_EQ(values[2], 0.0f);
}

// The corners of the square and a point inside, through every fixed-domain mapping.
TEST_F(IntegratorsTest, FixedDomainsMapTheCorners)
{
    // Rescaled from [-1, 1] to [0, 1] by (x + 1) / 2, these are (0, 0), (1, 1) and (0.75, 0.25),
    // the u and v used in the cases below.
    InitWith(3, {{-1.0f, -1.0f}, {1.0f, 1.0f}, {0.5f, -0.5f}});
    const std::vector<Vector2f> rect = Generated<Vector2f>(IMgrIntegrators::Rect, "m_aSamples");
    EXPECT_EQ(rect[1], Vector2f(1.0f, 1.0f));
    EXPECT_EQ(rect[2], Vector2f(0.5f, -0.5f));

    const std::vector<Vector2f> disc = Generated<Vector2f>(IMgrIntegrators::Disc, "m_aSamples");
    // The corner (1, 1) lands on the unit circle at 45 degrees, where both coordinates are
    // sqrt(0.5).
    EXPECT_NEAR(disc[1].x, std::sqrt(0.5f), Tolerance);
    EXPECT_NEAR(disc[1].y, std::sqrt(0.5f), Tolerance);
    // For (0.5, -0.5) the radius is the larger coordinate magnitude, 0.5, so its square is 0.25.
    // Only the radius is checked, not the angle.
    EXPECT_NEAR(disc[2].x * disc[2].x + disc[2].y * disc[2].y, 0.25f, Tolerance);

    const float pi = 3.14159265f;
    struct Case
    {
        Type type;
        Vector3f expected[3];
    };
    // The third point worked through: on the sphere z = 1 - 2 * 0.25 = 0.5 and phi = 2 pi * 0.75.
    // The hemisphere takes phi from the unscaled x, 2 pi * 0.5 = pi, with z = 0.25. The cosine
    // lobe has z = sqrt(1 - 0.75) = 0.5 and phi = 2 pi * 0.25. The variable angle type, used here
    // as acquired, must match the cosine lobe.
    const Case cases[] = {
        // u = v = 0 is the north pole, u = v = 1 the south pole; (0.75, 0.25) lies at z = 0.5.
        {IMgrIntegrators::Sphere,
         {{0, 0, 1},
          {0, 0, -1},
          {std::sqrt(0.75f) * std::cos(1.5f * pi), std::sqrt(0.75f) * std::sin(1.5f * pi), 0.5f}}},
        // cos(theta) = v over the upper hemisphere, phi = 2 pi x.
        {IMgrIntegrators::Hemisphere,
         {{1, 0, 0}, {0, 0, 1}, {std::cos(pi) * std::sqrt(1 - 0.0625f), std::sin(pi) * std::sqrt(1 - 0.0625f), 0.25f}}},
        // theta = acos(sqrt(1 - u)), phi = 2 pi v.
        {IMgrIntegrators::CosineLobe,
         {{0, 0, 1}, {1, 0, 0}, {std::cos(0.5f * pi) * std::sqrt(0.75f), std::sin(0.5f * pi) * std::sqrt(0.75f), 0.5f}}},
        {IMgrIntegrators::VariableAngle,
         {{0, 0, 1}, {1, 0, 0}, {std::cos(0.5f * pi) * std::sqrt(0.75f), std::sin(0.5f * pi) * std::sqrt(0.75f), 0.5f}}},
    };
    for (const Case& c : cases) {
        const std::vector<Vector3f> values = Generated<Vector3f>(c.type, "m_aSamples");
        // Stops before the loop indexes past the end of a short or empty array.
        ASSERT_GE(values.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            ExpectNear(values[static_cast<size_t>(k)], c.expected[k],
                       "type " + std::to_string(c.type) + " point " + std::to_string(k));
        }
    }
}

// Means over many points: z is 0 on the sphere, 1/2 over the hemisphere and 2/3 under the cosine
// lobe; the hemisphere never goes below the surface.
TEST_F(IntegratorsTest, DirectionsHaveTheirDomainsDensities)
{
    const int n = 16;
    const int length = 1024;
    // 16 * 1024 = 16384 points. For independent uniform points the sphere's z has a standard
    // deviation of about 0.577, so its mean strays by about 0.577 / 128 = 0.0045, which the 0.01
    // margin below allows for.
    InitWith(n, Corvane::Testing::UniformPoints(n * length, 3));
    struct Case
    {
        Type type;
        double meanZ;
        double minZ;
    };
    const Case cases[] = {
        {IMgrIntegrators::Sphere, 0.0, -1.0},
        {IMgrIntegrators::Hemisphere, 0.5, 0.0},
        {IMgrIntegrators::CosineLobe, 2.0 / 3.0, 0.0},
    };
    for (const Case& c : cases) {
        const std::vector<Vector3f> values = Generated<Vector3f>(c.type, "m_aSamples");
        // Generated runs passes up to the fill length, so this confirms that it covered all 1024
        // rows; unfilled elements would distort the mean.
        ASSERT_EQ(manager.GetSequenceFillLength(), length);
        double sum = 0.0;
        // No unit vector has a larger z, so the first direction always replaces or equals this
        // start value.
        double lowest = 1.0;
        for (int k = 0; k < n * length; ++k) {
            const Vector3f& d = values[static_cast<size_t>(k)];
            // An assertion rather than an expectation, so a broken mapping stops at the first bad
            // direction instead of reporting thousands.
            ASSERT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-5f);
            sum += d.z;
            lowest = std::min<double>(lowest, d.z);
        }
        EXPECT_NEAR(sum / (n * length), c.meanZ, 0.01) << c.type;
        EXPECT_GE(lowest, c.minZ - 1e-6) << c.type;
    }
}

TEST_F(IntegratorsTest, CubeCompletesEachPairWithTheNextPointsX)
{
    // All coordinates differ, so each component of a result can be traced to its source point.
    // With three sequences, elements 0 and 1 are both (0.1, 0.2, 0.3), and element 2, having no
    // partner, takes the x of the row's first point: (0.5, 0.6, 0.1). A single sequence borrows
    // its own x.
    const Vector2f a(0.1f, 0.2f), c(0.3f, 0.4f), e(0.5f, 0.6f), g(0.7f, 0.8f);
    struct Case
    {
        const char* name;
        int numSequences;
        std::vector<Vector2f> row;
        std::vector<Vector3f> expected;
    };
    const Case cases[] = {
        {"odd", 3, {a, c, e}, {{a.x, a.y, c.x}, {a.x, a.y, c.x}, {e.x, e.y, a.x}}},
        {"even", 4, {a, c, e, g}, {{a.x, a.y, c.x}, {a.x, a.y, c.x}, {e.x, e.y, g.x}, {e.x, e.y, g.x}}},
        {"single", 1, {e}, {{e.x, e.y, e.x}}},
    };
    for (const Case& cs : cases) {
        // Two rows: the second row borrows from its own first point.
        std::vector<Vector2f> points = cs.row;
        // Negating the second row makes borrowing across rows visible: its last odd element must
        // end in -0.1, where a value taken from the first row would give +0.1.
        for (const Vector2f& p : cs.row) {
            points.push_back(Vector2f(-p.x, -p.y));
        }
        InitWith(cs.numSequences, points);
        // Asks for a buffer of two rows, the whole table, before the cube generates from it. With
        // four sequences the array then has 2 * 4 + 1 = 9 elements.
        ASSERT_TRUE(manager.Update(1, 2, 1));
        IntegratorCube cube;
        EXPECT_EQ(cube.GetName(), "Cube");
        // Generating before Init is refused.
        EXPECT_FALSE(cube.Generate());
        ASSERT_TRUE(cube.Init(&manager, &effects)) << cs.name;
        ASSERT_TRUE(cube.Generate()) << cs.name;
        const std::vector<Vector3f> values =
            ReadArray<Vector3f>(cube.GetIntegratorShader()->GetPrototype()->GetParameter("m_aSamples"));
        ASSERT_EQ(values.size(), static_cast<size_t>(2 * cs.numSequences + 1)) << cs.name;
        const size_t n = cs.expected.size();
        for (size_t k = 0; k < n; ++k) {
            EXPECT_EQ(values[k], cs.expected[k]) << cs.name << " " << k;
            const Vector3f& second = cs.expected[k];
            // Rows lie one after another, so element k of the second row is at n + k.
            EXPECT_EQ(values[n + k], Vector3f(-second.x, -second.y, -second.z)) << cs.name << " " << k;
        }
        // The manager never invalidates an integrator it does not hold.
        EXPECT_FALSE(cube.Invalidate());
        // Each case brings a table with another number of sequences, so the manager is shut down
        // before the next InitWith. TearDown's own Shutdown then follows this one.
        manager.Shutdown();
    }
}

TEST_F(IntegratorsTest, OnlyTheImportanceTypesTakeASampler)
{
    InitWith(2, {{0.0f, 0.0f}, {0.5f, 0.5f}});
    // Left uninitialised on purpose: whether a sampler is accepted depends on the integrator's
    // type, not on the sampler's state.
    ImportanceSampler2D sampler;
    IntegratorDisc disc;
    EXPECT_FALSE(disc.SetImportanceSampler(&sampler));
    IntegratorLinear linear;
    EXPECT_FALSE(linear.SetImportanceSampler(&sampler));
    for (Type type : {IMgrIntegrators::DirColor, IMgrIntegrators::NewDirColor, IMgrIntegrators::Importance2D,
                      IMgrIntegrators::Importance2D1D}) {
        IIntegratorInstance* instance = manager.AcquireIntegrator(type);
        ASSERT_NE(instance, nullptr);
        // The direction types accept this planar sampler too. A mismatch in kind shows up only on
        // generation, as zeros.
        EXPECT_TRUE(instance->GetIntegrator()->SetImportanceSampler(&sampler));
        EXPECT_TRUE(manager.ReleaseIntegrator(instance));
    }
}

// A planar sampler of a function that lives only on the right half of its domain: the warped
// points and the value over density come from the sampler's own warp, and each private
// integrator keeps its own arrays.
TEST_F(IntegratorsTest, PlanarImportanceWritesTheWarpedPoints)
{
    const int n = 4;
    const int length = 8;
    InitWith(n, Corvane::Testing::UniformPoints(n * length, 5));
    // Zero on the left half, so no warped point may have a negative x; the y term makes the
    // density vary vertically as well.
    Function right([](const Vector2f& p) { return p.x > 0.0f ? 1.0f + p.y * p.y : 0.0f; });
    Rect2f domain(Vector2f(-1.0f, -1.0f), Vector2f(1.0f, 1.0f));
    ImportanceSampler2D sampler;
    ASSERT_TRUE(sampler.InitFromFunction(&right, domain, 8, 8));
    std::vector<Vector2f> expectedPoints(n * length);
    std::vector<float> expectedValues(n * length);
    // The reference is the same warp over the same table, asking for weighted values and no
    // densities, which is why the results below can be compared exactly.
    ASSERT_TRUE(sampler.WarpSamples(n, length, manager.GetSamplingSequence2D(), true, expectedPoints.data(),
                                    expectedValues.data(), nullptr));

    const std::vector<Vector2f> points = Generated<Vector2f>(IMgrIntegrators::Importance2D, "m_aSamplesVec", &sampler);
    const std::vector<Vector2f> points1D =
        Generated<Vector2f>(IMgrIntegrators::Importance2D1D, "m_aSamplesVec", &sampler);
    // Must come before anything else is generated: the last instance is now the Importance2D1D
    // one, whose second array holds the values.
    const std::vector<float> values = ReadArray<float>(instances.back()->GetIntegratorShader()->GetParameter("m_aSamplesPow"));
    ASSERT_EQ(points.size(), static_cast<size_t>(n * length + 1));
    for (int k = 0; k < n * length; ++k) {
        const auto i = static_cast<size_t>(k);
        EXPECT_EQ(points[i], expectedPoints[i]) << k;
        EXPECT_GT(points[i].x, 0.0f) << k;
        EXPECT_EQ(points1D[i], expectedPoints[i]) << k;
        EXPECT_EQ(values[i], expectedValues[i]) << k;
    }

    // A second private integrator without a sampler writes zeros into its own arrays only.
    const std::vector<Vector2f> zeros = Generated<Vector2f>(IMgrIntegrators::Importance2D, "m_aSamplesVec");
    EXPECT_EQ(zeros[0], Vector2f());
    // The first integrator's point has a positive x, so zeros spilling over from the later
    // integrator would be noticed.
    EXPECT_EQ(ReadArray<Vector2f>(instances[0]->GetIntegratorShader()->GetParameter("m_aSamplesVec"))[0],
              expectedPoints[0]);
}

TEST_F(IntegratorsTest, ASamplerSetLaterIsUsedOnceTheIntegratorIsInvalidated)
{
    InitWith(2, {{0.5f, 0.5f}, {-0.5f, 0.25f}});
    Function one([](const Vector2f&) { return 1.0f; });
    // A constant function makes the warp a plain rescaling from [-1, 1] to [0, 4]: (0.5, 0.5)
    // becomes (3, 3) and (-0.5, 0.25) becomes (1, 2.5).
    Rect2f domain(Vector2f(0.0f, 0.0f), Vector2f(4.0f, 4.0f));
    ImportanceSampler2D sampler;
    ASSERT_TRUE(sampler.InitFromFunction(&one, domain, 4, 4));

    std::vector<Vector2f> points = Generated<Vector2f>(IMgrIntegrators::Importance2D, "m_aSamplesVec");
    EXPECT_EQ(points[0], Vector2f());
    IIntegratorInstance* instance = instances.back();
    Effects::IParameter* array = instance->GetIntegratorShader()->GetParameter("m_aSamplesVec");
    ASSERT_TRUE(instance->GetIntegrator()->SetImportanceSampler(&sampler));
    // The buffer is already complete, so this pass leaves the old zeros although a sampler is now
    // set.
    ASSERT_TRUE(manager.Update(2, 1 << 20, 1));
    EXPECT_EQ(ReadArray<Vector2f>(array)[0], Vector2f());
    // Only this makes the next update generate again. The table is a single row, so one pass is
    // enough.
    EXPECT_TRUE(instance->Invalidate());
    ASSERT_TRUE(manager.Update(3, 1 << 20, 1));
    points = ReadArray<Vector2f>(array);
    EXPECT_NEAR(points[0].x, 3.0f, Tolerance);
    EXPECT_NEAR(points[0].y, 3.0f, Tolerance);
    EXPECT_NEAR(points[1].x, 1.0f, Tolerance);
    EXPECT_NEAR(points[1].y, 2.5f, Tolerance);
}

// A buffer regenerated a pass at a time still holds one sampler's warp throughout: a sampler
// set before the buffer is complete takes over only at the next regeneration.
TEST_F(IntegratorsTest, ASamplerSetDuringARefillWaitsForTheNextRegeneration)
{
    const int n = 3;
    const int length = 32;
    InitWith(n, Corvane::Testing::UniformPoints(n * length, 11));
    // The two functions live on opposite halves, so the sign of x tells which sampler wrote an
    // element.
    Function left([](const Vector2f& p) { return p.x < 0.0f ? 1.0f : 0.0f; });
    Function right([](const Vector2f& p) { return p.x > 0.0f ? 1.0f : 0.0f; });
    Rect2f domain(Vector2f(-1.0f, -1.0f), Vector2f(1.0f, 1.0f));
    ImportanceSampler2D first;
    ImportanceSampler2D second;
    ASSERT_TRUE(first.InitFromFunction(&left, domain, 8, 8));
    ASSERT_TRUE(second.InitFromFunction(&right, domain, 8, 8));

    IIntegratorInstance* instance = manager.AcquireIntegrator(IMgrIntegrators::Importance2D);
    ASSERT_NE(instance, nullptr);
    instances.push_back(instance);
    ASSERT_TRUE(instance->GetIntegrator()->SetImportanceSampler(&first));
    // The table has 32 rows but the buffer only 8, and this first pass starts filling it with the
    // first sampler.
    ASSERT_TRUE(manager.Update(1, 8, 1));
    ASSERT_TRUE(instance->GetIntegrator()->SetImportanceSampler(&second));
    for (int pass = 2; pass < 8; ++pass) {
        ASSERT_TRUE(manager.Update(pass, 8, 1));
    }
    Effects::IParameter* array = instance->GetIntegratorShader()->GetParameter("m_aSamplesVec");
    std::vector<Vector2f> points = ReadArray<Vector2f>(array);
    ASSERT_EQ(points.size(), static_cast<size_t>(8 * n + 1));
    for (int k = 0; k < 8 * n; ++k) {
        // The strict comparison also fails on zero, so it proves that every element was filled as
        // well as that the second sampler touched none. The extra last element is left out.
        EXPECT_LT(points[static_cast<size_t>(k)].x, 0.0f) << k;
    }
    EXPECT_TRUE(instance->Invalidate());
    // Enough passes to rewrite all eight rows, after which nothing of the first sampler may
    // remain.
    for (int pass = 8; pass < 16; ++pass) {
        ASSERT_TRUE(manager.Update(pass, 8, 1));
    }
    points = ReadArray<Vector2f>(array);
    for (int k = 0; k < 8 * n; ++k) {
        EXPECT_GT(points[static_cast<size_t>(k)].x, 0.0f) << k;
    }
}

TEST_F(IntegratorsTest, UnusableSamplersLeaveZerosAndSucceed)
{
    InitWith(2, {{0.5f, 0.5f}, {-0.5f, 0.25f}});
    const std::vector<Color3f> white(4 * 2, Color3f(1, 1, 1));
    ImportanceSamplerSphere sphere;
    // This sampler is valid in itself; it is unusable below only because it yields directions
    // where the integrator needs planar points.
    ASSERT_TRUE(sphere.Init(4, 2, white.data(), false, 4, 2, ImageVerticalAxisLinearZ));
    ImportanceSampler2D planar;

    // A direction sampler given to a planar integrator, and the reverse.
    const std::vector<Vector2f> planarPoints = Generated<Vector2f>(IMgrIntegrators::Importance2D, "m_aSamplesVec", &sphere);
    // Generated has already expected each update to return true, so these checks cover only the
    // zeros left in the array.
    EXPECT_EQ(planarPoints[0], Vector2f());
    EXPECT_EQ(planarPoints[1], Vector2f());
    const std::vector<Vector3f> directions = Generated<Vector3f>(IMgrIntegrators::DirColor, "m_aSamplesA", &planar);
    EXPECT_EQ(directions[0], Vector3f());

    // No sampler at all: zero directions, colours and densities.
    IIntegratorInstance* bare = manager.AcquireIntegrator(IMgrIntegrators::NewDirColor);
    ASSERT_NE(bare, nullptr);
    // Acquired without Generated, so it has to be listed by hand for TearDown to release it.
    instances.push_back(bare);
    ASSERT_TRUE(manager.Update(2, 1000, 1));
    for (const char* input : {"m_aSamplesA", "m_aSamplesB"}) {
        const std::vector<Vector3f> values = ReadArray<Vector3f>(bare->GetIntegratorShader()->GetParameter(input));
        ASSERT_EQ(values.size(), 2u * manager.GetSequenceBufferLength() + 1);
        EXPECT_EQ(values[0], Vector3f()) << input;
        EXPECT_EQ(values[1], Vector3f()) << input;
    }
    EXPECT_EQ(ReadArray<float>(bare->GetIntegratorShader()->GetParameter("m_aSamplesC"))[0], 0.0f);
}

// The direction-colour integrators store the sampler's warp: weighted colours without densities,
// or unweighted colours with them.
TEST_F(IntegratorsTest, DirectionColourIntegratorsStoreTheWarp)
{
    const int n = 4;
    const int length = 4;
    InitWith(n, Corvane::Testing::UniformPoints(n * length, 9));
    std::vector<Color3f> image(8 * 4);
    for (size_t i = 0; i < image.size(); ++i) {
        // Red runs from 1 to 8 across the columns while green and blue stay fixed, so a colour
        // fetched from the wrong column is noticed.
        image[i] = Color3f(1.0f + static_cast<float>(i % 8), 0.5f, 2.0f);
    }
    ImportanceSamplerSphere sampler;
    ASSERT_TRUE(sampler.Init(8, 4, image.data(), false, 8, 4, ImageVerticalAxisLinearZ));
    const size_t count = static_cast<size_t>(n * length);
    for (bool weighted : {true, false}) {
        std::vector<Vector3f> expectedDirections(count);
        std::vector<Color3f> expectedColours(count);
        std::vector<float> expectedDensities(count);
        // One call provides all three references. The flag decides whether colours are divided by
        // density, and it has to match the integrator type chosen next.
        ASSERT_TRUE(sampler.WarpSamples(n, length, manager.GetSamplingSequence2D(), weighted, expectedDirections.data(),
                                        expectedColours.data(), expectedDensities.data()));
        const Type type = weighted ? IMgrIntegrators::DirColor : IMgrIntegrators::NewDirColor;
        const std::vector<Vector3f> directions = Generated<Vector3f>(type, "m_aSamplesA", &sampler);
        Effects::IShader* shader = instances.back()->GetIntegratorShader();
        const std::vector<Vector3f> colours = ReadArray<Vector3f>(shader->GetParameter("m_aSamplesB"));
        for (size_t k = 0; k < count; ++k) {
            EXPECT_EQ(directions[k], expectedDirections[k]) << k;
            // The shader keeps colours in a vector array, so the expected colour is converted
            // before comparing.
            EXPECT_EQ(colours[k], Vector3f(expectedColours[k].r, expectedColours[k].g, expectedColours[k].b)) << k;
        }
        // Densities are compared only for the unweighted type, which stores them in a third array.
        if (!weighted) {
            const std::vector<float> densities = ReadArray<float>(shader->GetParameter("m_aSamplesC"));
            for (size_t k = 0; k < count; ++k) {
                EXPECT_EQ(densities[k], expectedDensities[k]) << k;
            }
        }
    }
}

TEST_F(IntegratorsTest, InitFailsWithoutTheClassOrItsArrays)
{
    InitWith(2, {{0.0f, 0.0f}, {0.5f, 0.5f}});
    // Three ways to fail: the sphere class has no sample array, the Importance2D1D class has its
    // points but not its values, and there is no disc class at all.
    Corvane::Testing::WriteFileText(LibraryFolder().File("arrayless_integrators.kfx"),
                                    "class IntegratorSphere\n{\n    static input float m_fScale = 1.0;\n}\n"
                                    "class IntegratorImportance2D1D\n{\n    input vec2 m_aSamplesVec[];\n}\n");
    // A separate manager, since the fixture's one already holds the corpus with the complete
    // classes.
    Effects::MgrEffects arrayless;
    ASSERT_TRUE(arrayless.Init(GetMgrConsole(), context, nullptr));
    ASSERT_TRUE(arrayless.AddLibrary("arrayless_integrators.kfx", nullptr));
    // The plus sign turns each lambda into a plain function pointer; without it the three would
    // have different types and could not share one list.
    for (auto make : {+[]() -> IIntegrator* { return new IntegratorSphere; },
                      +[]() -> IIntegrator* { return new IntegratorImportance2D1D; },
                      +[]() -> IIntegrator* { return new IntegratorDisc; }}) {
        IIntegrator* integrator = make();
        EXPECT_FALSE(integrator->Init(&manager, &arrayless)) << integrator->GetName();
        // After a failed Init, generating must fail cleanly, and Shutdown must still be callable
        // and leave no shader behind.
        EXPECT_FALSE(integrator->Generate()) << integrator->GetName();
        integrator->Shutdown();
        EXPECT_EQ(integrator->GetIntegratorShader(), nullptr);
        // The object was made with new and is given up here, so it must not be used afterwards.
        integrator->DeleteThis();
    }
    // Shut down here because the base TearDown destroys the context this manager was initialised
    // with.
    arrayless.Shutdown();

    IntegratorRect rect;
    // A null effects manager makes Init return false. The integrator can still be asked to
    // invalidate, which reports false, and can be renamed.
    EXPECT_FALSE(rect.Init(&manager, nullptr));
    EXPECT_FALSE(rect.Invalidate());
    rect.SetName("renamed");
    EXPECT_EQ(rect.GetName(), "renamed");
}

}
}

#include "render/sampling/tests/IntegratorTestSupport.h"

#include "core/Color.h"
#include "render/sampling/ImportanceSamplerGeneric.h"
#include "render/sampling/ImportanceSamplerSphere.h"
#include "render/sampling/PhysicalSky.h"
#include "render/sampling/tests/SamplingTestSupport.h"

#include <cstring>
#include <memory>

// What each pass reads from the integrators' arrays, over a render that changes its budget, its
// samples per pass and its number of passes, invalidates integrators and starts late. A pass reads
// the points the shader side's sample index reaches: sample numbers pass * samplesPerPass + j,
// times the published budget, modulo the published sequence length, each point with the budget's
// points behind it. Every array element of those points, with the published budget and length, is
// hashed per update; the hashes were taken from arrays filled whole at the first pass after each
// change, so the arrays may be filled in any order as long as no pass sees a different sample.

namespace Corvane::Render::Testing {
namespace {

struct SkyDeleter
{
    void operator()(PhysicalSky* sky) const { sky->DeleteThis(); }
};

class Hash
{
public:
    template <typename T>
    void Add(const T& value)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes) {
            _value = (_value ^ b) * 1099511628211ull;
        }
    }
    uint64_t Value() const { return _value; }

private:
    uint64_t _value = 14695981039346656037ull;
};

struct Array
{
    Effects::IParameter* parameter;
    int components;
};

class IntegratorPassesTest : public IntegratorTest
{
public:
    void TearDown() override
    {
        for (IIntegratorInstance* instance : instances) {
            EXPECT_TRUE(manager.ReleaseIntegrator(instance));
        }
        IntegratorTest::TearDown();
    }

    IIntegratorInstance* Acquire(IMgrIntegrators::IntegratorType type, IImportanceSampler* sampler,
                                 std::initializer_list<std::pair<const char*, int>> inputs)
    {
        IIntegratorInstance* instance = manager.AcquireIntegrator(type);
        EXPECT_NE(instance, nullptr);
        if (instance == nullptr) {
            return nullptr;
        }
        instances.push_back(instance);
        if (sampler != nullptr) {
            EXPECT_TRUE(instance->GetIntegrator()->SetImportanceSampler(sampler));
        }
        Effects::IShader* shader = instance->GetIntegratorShader();
        for (const auto& [name, components] : inputs) {
            Effects::IParameter* parameter = shader->GetParameter(name);
            if (parameter == nullptr) {
                parameter = shader->GetPrototype()->GetParameter(name);
            }
            EXPECT_NE(parameter, nullptr) << name;
            arrays.push_back({parameter, components});
        }
        return instance;
    }

    // Updates for the pass and hashes what it reads.
    uint64_t Pass(int pass, int maxPasses, int samplesPerPass)
    {
        EXPECT_TRUE(manager.Update(pass, maxPasses, samplesPerPass)) << pass;
        const int budget = UtilityInt("m_iTotalBudget");
        const int length = UtilityInt("m_iSequenceLength");
        const int n = manager.GetNumSequences();
        Hash hash;
        hash.Add(budget);
        hash.Add(length);
        for (const Array& array : arrays) {
            for (int j = 0; j < samplesPerPass; ++j) {
                const int64_t sample = int64_t{std::max(pass, 0)} * samplesPerPass + j;
                for (int b = 0; b < budget; ++b) {
                    const auto point = static_cast<int>((sample * budget + b) % length);
                    for (int s = 0; s < n; ++s) {
                        _HashElement(hash, array, point * n + s);
                    }
                }
            }
        }
        return hash.Value();
    }

    std::vector<IIntegratorInstance*> instances;
    std::vector<Array> arrays;

private:
    static void _HashElement(Hash& hash, const Array& array, int index)
    {
        bool read = false;
        if (array.components == 1) {
            float value = 0.0f;
            read = array.parameter->Get(value, index);
            hash.Add(value);
        } else if (array.components == 2) {
            Vector2f value;
            read = array.parameter->Get(value, index);
            hash.Add(value);
        } else {
            Vector3f value;
            read = array.parameter->Get(value, index);
            hash.Add(value);
        }
        EXPECT_TRUE(read) << array.parameter->GetName() << "[" << index << "]";
    }
};

TEST_F(IntegratorPassesTest, EveryPassReadsTheSamplesOfAWholeBuffer)
{
    const int n = 5;
    InitWith(n, Corvane::Testing::UniformPoints(n * 64, 23));

    // A planar function with a negative part, so that the warp's first rows take their own tables.
    Corvane::Testing::Function tilted([](const Vector2f& p) { return p.x + 0.3f * p.y + 0.2f; });
    Rect2f domain(Vector2f(-1.0f, -1.0f), Vector2f(1.0f, 1.0f));
    ImportanceSampler2D planar;
    ASSERT_TRUE(planar.InitFromFunction(&tilted, domain, 16, 16));
    std::vector<Color3f> image(16 * 8, Color3f(0.5f, 0.6f, 0.7f));
    image[37] = Color3f(40.0f, 30.0f, 20.0f);
    ImportanceSamplerSphere sphere;
    ASSERT_TRUE(sphere.Init(16, 8, image.data(), false, 16, 8, ImageVerticalAxisLinearZ));
    // The sky's warp with its sun draws across the whole batch.
    std::unique_ptr<PhysicalSky, SkyDeleter> sky(CreateNewPhysicalSky());
    sky->InitParams(Vector3f(0.2f, -0.5f, 0.84f).Normalized(), 2.5f, 0.0f, 0.0f, Color3f(), 1.0f, 0.0f);
    ASSERT_TRUE(sky->UpdateImportanceSampler(1.0f / 25000.0f, true, PhysicalSky::ZenithAxisY, false));

    IIntegratorInstance* linear = Acquire(IMgrIntegrators::Linear, nullptr, {{"m_aSamples", 1}});
    Acquire(IMgrIntegrators::Rect, nullptr, {{"m_aSamples", 2}});
    Acquire(IMgrIntegrators::Disc, nullptr, {{"m_aSamples", 2}});
    Acquire(IMgrIntegrators::Sphere, nullptr, {{"m_aSamples", 3}});
    Acquire(IMgrIntegrators::Hemisphere, nullptr, {{"m_aSamples", 3}});
    Acquire(IMgrIntegrators::CosineLobe, nullptr, {{"m_aSamples", 3}});
    Acquire(IMgrIntegrators::VariableAngle, nullptr, {{"m_aSamples", 3}});
    Acquire(IMgrIntegrators::DirColor, sky->GetImportanceSampler(), {{"m_aSamplesA", 3}, {"m_aSamplesB", 3}});
    Acquire(IMgrIntegrators::NewDirColor, &sphere, {{"m_aSamplesA", 3}, {"m_aSamplesB", 3}, {"m_aSamplesC", 1}});
    IIntegratorInstance* planarInstance = Acquire(IMgrIntegrators::Importance2D, &planar, {{"m_aSamplesVec", 2}});
    Acquire(IMgrIntegrators::Importance2D1D, &planar, {{"m_aSamplesVec", 2}, {"m_aSamplesPow", 1}});
    ASSERT_EQ(arrays.size(), 15u);

    std::vector<uint64_t> hashes;
    // Two passes 0, then more passes than the buffer holds.
    hashes.push_back(Pass(0, 16, 1));
    hashes.push_back(Pass(0, 16, 1));
    for (int pass = 1; pass <= 20; ++pass) {
        hashes.push_back(Pass(pass, 16, 1));
    }
    // A larger budget: three points per pass.
    manager.RequestNumSamplesPerPass(linear, 3);
    hashes.push_back(Pass(0, 16, 1));
    for (int pass = 1; pass <= 25; ++pass) {
        hashes.push_back(Pass(pass, 16, 1));
    }
    // Fewer passes: the buffer shrinks without regeneration.
    for (int pass = 26; pass <= 30; ++pass) {
        hashes.push_back(Pass(pass, 4, 1));
    }
    // One integrator invalidated mid-render.
    EXPECT_TRUE(planarInstance->Invalidate());
    for (int pass = 31; pass <= 40; ++pass) {
        hashes.push_back(Pass(pass, 4, 1));
    }
    // More samples per pass grow the buffer.
    for (int pass = 41; pass <= 45; ++pass) {
        hashes.push_back(Pass(pass, 4, 2));
    }
    // A change whose first update comes late in the buffer.
    manager.RequestNumSamplesPerPass(linear, 5);
    for (int pass = 37; pass <= 50; ++pass) {
        hashes.push_back(Pass(pass, 100, 1));
    }
    // Passes longer than a sequence.
    for (int pass = 51; pass <= 53; ++pass) {
        hashes.push_back(Pass(pass, 100, 30));
    }

    const std::vector<uint64_t> expected = {
        0x56d380bb00071f48ull, 0x56d380bb00071f48ull, 0x921ab4cf1908c3ccull, 0xa8459d2feb6659deull,
        0x176954cd568caa13ull, 0x3f030713d10e3f1cull, 0x99100506c1d92f5dull, 0x6143b2d11aee5433ull,
        0x8d5806713727d9cdull, 0xec1883ff8f59881aull, 0x97986eba42faaa02ull, 0x5ba4e13214624d2cull,
        0x9d795cae61a7cd3bull, 0x1638ef2cf9230fddull, 0x1928e2e24d03ecf5ull, 0x32f21ce8276f69e1ull,
        0x40850c0521ec6248ull, 0x7f45d3e7c9b84394ull, 0x921ab4cf1908c3ccull, 0xa8459d2feb6659deull,
        0x176954cd568caa13ull, 0x3f030713d10e3f1cull, 0x754060bae2427a52ull, 0x2781e61a2014ace6ull,
        0xca0c13ef57a7ecull, 0xd4c6217a9717209eull, 0xc330bfd3e2c6764dull, 0x4e0656ef635e9dfull,
        0x442c6f05ace00fd5ull, 0x62e127e208b53baaull, 0xd33e6d821679ff90ull, 0xeeae33bc19f37020ull,
        0xfa2b1ba76d8c8b8cull, 0xcb7598229611c418ull, 0x12b8cfc077a76c46ull, 0x42f4577cac046cadull,
        0x3dca5c1045a41a86ull, 0xa23745c64ff48861ull, 0x628c90300f09b4acull, 0x2781e61a2014ace6ull,
        0xca0c13ef57a7ecull, 0xd4c6217a9717209eull, 0xc330bfd3e2c6764dull, 0x4e0656ef635e9dfull,
        0x442c6f05ace00fd5ull, 0x62e127e208b53baaull, 0xd33e6d821679ff90ull, 0xeeae33bc19f37020ull,
        0xfa2b1ba76d8c8b8cull, 0xcb7598229611c418ull, 0x12b8cfc077a76c46ull, 0x42f4577cac046cadull,
        0x3dca5c1045a41a86ull, 0x9a99ceb3ba0b86aaull, 0x70d65f039a0bdbe0ull, 0x54828588a102b3eaull,
        0xa886c011f88b7620ull, 0x9a99ceb3ba0b86aaull, 0x70d65f039a0bdbe0ull, 0x54828588a102b3eaull,
        0xa886c011f88b7620ull, 0x9a99ceb3ba0b86aaull, 0x70d65f039a0bdbe0ull, 0xfdde0301d7f02304ull,
        0x840f8130cb8da3e3ull, 0x940e5391db376f3aull, 0xf29a15688fdfaf5aull, 0xfdde0301d7f02304ull,
        0xbfeebd69f95375adull, 0xf2e73135e08cfb37ull, 0xc55de2aeab0515f5ull, 0xe27f5a07fb4244ccull,
        0x8f834a61240fc043ull, 0x116f47fbc0f6dabaull, 0x91675c7a5ca6fb92ull, 0x1f7a9dae1cdc3b1full,
        0xd74833d32aa8b108ull, 0x558d3c40a4f77a7full, 0xe1581d811e868323ull, 0x2daa8762565d9f2aull,
        0xbfeebd69f95375adull, 0xf2e73135e08cfb37ull, 0x790e731d3625c3e1ull, 0x8c854f22be6e8883ull,
        0xd46adbd105903a12ull,
    };
    Corvane::Testing::ExpectHashes(hashes, expected);
}

}
}

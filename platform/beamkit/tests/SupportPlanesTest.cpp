// Which faces of a mesh have all of it behind their plane: a face said to has every corner of the
// mesh behind the plane handed out, checked against every corner; non-convex meshes are turned
// away, and a dent loses exactly the faces it tilts.

#include "rt/SupportPlanes.h"
#include "tests/SphereMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace beamkit::testing {
namespace {

using rt::SupportPlanes;

// Every face said to support: each corner of the mesh satisfies n . v <= limit (in double, from
// the float plane handed out), and the face's own corners lie within twice the slack of it.
void ExpectSoundPlanes(const TestMesh& m, SupportPlanes& support, std::size_t& supporting)
{
    supporting = 0;
    for (std::size_t t = 0; t < m.Triangles(); ++t) {
        float n[3], limit;
        if (!support.Supports(t, n, limit))
            continue;
        ++supporting;
        double most = -std::numeric_limits<double>::infinity();
        for (std::size_t v = 0; v < m.VertexCount(); ++v)
            most = std::max(most, static_cast<double>(n[0]) * m.vertices[v * 3] + static_cast<double>(n[1]) * m.vertices[v * 3 + 1]
                                      + static_cast<double>(n[2]) * m.vertices[v * 3 + 2]);
        ASSERT_LE(most, static_cast<double>(limit)) << "face " << t;
        for (int i = 0; i < 3; ++i) {
            const float* c = &m.vertices[m.indices[t * 3 + static_cast<std::size_t>(i)] * 3];
            EXPECT_GE(static_cast<double>(n[0]) * c[0] + static_cast<double>(n[1]) * c[1] + static_cast<double>(n[2]) * c[2],
                      static_cast<double>(limit) - 2.0 * support.Slack() - 1e-12)
                << "face " << t;
        }
        // Asked again, the same answer from what was remembered.
        float again[3], againLimit;
        ASSERT_TRUE(support.Supports(t, again, againLimit));
        EXPECT_EQ(again[0], n[0]);
        EXPECT_EQ(againLimit, limit);
    }
}

TEST(SupportPlanes, ASphereSupportsItsFacesOutwardWhicheverWayItIsWound)
{
    for (const bool clockwise : {false, true}) {
        TestMesh m = Sphere(24, 0.3f, -0.2f, 1.0f, 1.5f);
        if (clockwise)
            for (std::size_t t = 0; t < m.Triangles(); ++t)
                std::swap(m.indices[t * 3 + 1], m.indices[t * 3 + 2]);
        const std::unique_ptr<SupportPlanes> support = m.Support();
        ASSERT_NE(support, nullptr) << "clockwise " << clockwise;
        EXPECT_EQ(support->Outward(), clockwise ? -1 : 1);
        std::size_t supporting = 0;
        ExpectSoundPlanes(m, *support, supporting);
        // All but the poles' faces without area (one corner twice) support.
        EXPECT_GE(supporting, m.Triangles() - 2 * 48);
        // An ordinary face's normal points away from the centre.
        float n[3], limit;
        const std::size_t t = m.Triangles() / 2 + 7;
        ASSERT_TRUE(support->Supports(t, n, limit));
        const float* c = &m.vertices[m.indices[t * 3] * 3];
        EXPECT_GT(n[0] * (c[0] - 0.3f) + n[1] * (c[1] + 0.2f) + n[2] * (c[2] - 1.0f), 0.0f);
    }
}

TEST(SupportPlanes, ADentLosesTheFacesItTilts)
{
    // A coarse sphere, and a finer one whose corner tree is several levels deeper.
    for (const int bands : {24, 64}) {
        TestMesh m = Sphere(bands);
        // One vertex of the middle band pulled a tenth of the way towards the centre: its six
        // faces lean inwards and have neighbours in front of them, every other face still supports.
        const auto row = static_cast<std::uint32_t>(2 * bands + 1), dented = static_cast<std::uint32_t>(bands / 2) * row + 10;
        for (int c = 0; c < 3; ++c)
            m.vertices[dented * 3 + static_cast<std::size_t>(c)] = (m.vertices[dented * 3 + static_cast<std::size_t>(c)] - (c == 2 ? 1.0f : 0.0f)) * 0.9f + (c == 2 ? 1.0f : 0.0f);
        const std::unique_ptr<SupportPlanes> support = m.Support();
        ASSERT_NE(support, nullptr) << bands << " bands";
        std::size_t supporting = 0;
        ExpectSoundPlanes(m, *support, supporting);
        for (std::size_t t = 0; t < m.Triangles(); ++t) {
            bool touches = false;
            for (int i = 0; i < 3; ++i)
                touches |= m.indices[t * 3 + static_cast<std::size_t>(i)] == dented;
            float n[3], limit;
            if (touches) {
                EXPECT_FALSE(support->Supports(t, n, limit)) << bands << " bands, face " << t;
            }
        }
        EXPECT_GE(supporting, m.Triangles() - 2 * 2 * static_cast<std::size_t>(bands) - 6 - 12) << bands << " bands";
    }
}

// The answer a face must get: its plane as the check works it out (the normal rounded to float,
// the limit its furthest corner plus the slack), and whether every corner of the mesh, tried one
// by one, lies within that limit.
bool ExactAnswer(const TestMesh& m, const SupportPlanes& support, std::size_t t)
{
    double p[3], offset;
    support.Plane(t, p, offset);
    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    double n[3];
    for (int c = 0; c < 3; ++c)
        n[c] = static_cast<float>(p[c] / length);
    const auto along = [&](std::uint32_t v) {
        const float* x = &m.vertices[static_cast<std::size_t>(v) * 3];
        return n[0] * x[0] + n[1] * x[1] + n[2] * x[2];
    };
    double most = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i)
        most = std::max(most, along(m.indices[t * 3 + static_cast<std::size_t>(i)]));
    const double limit = most + support.Slack();
    // (The meshes here use every vertex.)
    for (std::uint32_t v = 0; v < m.VertexCount(); ++v)
        if (!(along(v) <= limit))
            return false;
    return true;
}

// Faces are answered together with their neighbours by index: every answer is still the one the
// face gets on its own, whatever the neighbours (a bump just past the slack, faces without area,
// an order of faces that puts strangers side by side), in either build, whichever face is asked
// first.
TEST(SupportPlanes, EveryFaceGetsItsOwnExactAnswer)
{
    struct Case
    {
        const char* name;
        TestMesh mesh;
        std::function<bool(std::size_t)> checked = [](std::size_t) { return true; };
    };
    std::vector<Case> cases;
    cases.push_back({"sphere", Sphere(32, 0.5f, -4.0f, 2.0f, 1.5f)});
    {
        // One vertex pushed out by ten times the slack: the faces about it whose planes it now
        // stands in front of lose, their neighbours in the same runs keep theirs.
        TestMesh bump = Sphere(32);
        const std::uint32_t v = 16 * 65 + 21;
        for (int c = 0; c < 3; ++c) {
            float& x = bump.vertices[v * 3 + static_cast<std::size_t>(c)];
            x = (c == 2 ? 1.0f : 0.0f) + (x - (c == 2 ? 1.0f : 0.0f)) * (1.0f + 1.2e-6f);
        }
        cases.push_back({"bump", std::move(bump)});
    }
    {
        // One vertex of a finer sphere pulled out by a twentieth of the radius: faces a fair way
        // off, whose normals turn towards it, have it just in front of their planes, and a run
        // of them has it outside the corners its walk leaves to try. (The faces about it only:
        // the others cannot see it.)
        // Away from the origin, where the planes' offsets are large.
        const float centre[3] = {3.0f, -4.0f, 2.0f};
        TestMesh spike = Sphere(96, centre[0], centre[1], centre[2]);
        constexpr std::uint32_t kRow = 193, kBand = 48, kSegment = 40;
        for (int c = 0; c < 3; ++c) {
            float& x = spike.vertices[(kBand * kRow + kSegment) * 3 + static_cast<std::size_t>(c)];
            x = centre[c] + (x - centre[c]) * 1.05f;
        }
        cases.push_back({"spike", std::move(spike), [](std::size_t t) {
                             const std::size_t band = t / (2 * 192), segment = t % (2 * 192) / 2;
                             return band + 16 >= kBand && band <= kBand + 16 && segment + 32 >= kSegment && segment <= kSegment + 32;
                         }});
    }
    {
        // A flat band: faces without area among ordinary ones.
        TestMesh flat = Sphere(32);
        const std::uint32_t row = 65;
        for (std::uint32_t s = 0; s < row; ++s)
            for (int c = 0; c < 3; ++c)
                flat.vertices[((20 + 1) * row + s) * 3 + static_cast<std::size_t>(c)] = flat.vertices[(20 * row + s) * 3 + static_cast<std::size_t>(c)];
        cases.push_back({"a band without area", std::move(flat)});
    }
    {
        // The faces in a shuffled order: neighbours by index lie anywhere on the sphere.
        TestMesh shuffled = Sphere(32);
        std::uint32_t state = 12345;
        for (std::size_t t = shuffled.Triangles() - 1; t > 0; --t) {
            state = state * 1664525u + 1013904223u;
            const std::size_t u = state % (t + 1);
            for (int i = 0; i < 3; ++i)
                std::swap(shuffled.indices[t * 3 + static_cast<std::size_t>(i)], shuffled.indices[u * 3 + static_cast<std::size_t>(i)]);
        }
        cases.push_back({"shuffled", std::move(shuffled)});
    }
    for (const Case& c : cases)
        for (const bool wide : {true, false})
            for (const bool backwards : {false, true}) {
                SupportPlanes::SetWideRegisters(wide);
                const std::unique_ptr<SupportPlanes> support = c.mesh.Support();
                ASSERT_NE(support, nullptr) << c.name;
                std::size_t failing = 0;
                for (std::size_t i = 0; i < c.mesh.Triangles(); ++i) {
                    const std::size_t t = backwards ? c.mesh.Triangles() - 1 - i : i;
                    float n[3], limit;
                    const bool says = support->Supports(t, n, limit);
                    if (!c.checked(t))
                        continue;
                    ASSERT_EQ(says, ExactAnswer(c.mesh, *support, t)) << c.name << (wide ? ", wide" : ", plain") << ", face " << t;
                    failing += says ? 0 : 1;
                }
                if (std::string(c.name) == "bump") {
                    EXPECT_GT(failing, 2u * 64u) << "the bump lost no face";
                }
            }
    SupportPlanes::SetWideRegisters(true);
}

// Threads asking about the same faces at once, each in its own order, answer runs of faces that
// overlap: every one of them reads the answer and the plane a lone thread gets.
TEST(SupportPlanes, ThreadsAskingTogetherGetTheLoneAnswers)
{
    TestMesh m = Sphere(48);
    const std::uint32_t v = 24 * 97 + 30;
    for (int c = 0; c < 3; ++c)
        m.vertices[v * 3 + static_cast<std::size_t>(c)] *= 0.97f;
    const std::unique_ptr<SupportPlanes> alone = m.Support(), shared = m.Support();
    ASSERT_NE(alone, nullptr);
    struct Answer
    {
        bool says = false;
        float n[3] = {0.0f, 0.0f, 0.0f};
        float limit = 0.0f;
        bool operator==(const Answer&) const = default;
    };
    const std::size_t faces = m.Triangles();
    std::vector<Answer> expected(faces);
    for (std::size_t t = 0; t < faces; ++t)
        expected[t].says = alone->Supports(t, expected[t].n, expected[t].limit);
    constexpr int kThreads = 4;
    std::vector<std::vector<Answer>> got(kThreads, std::vector<Answer>(faces));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Strides that visit every face, from different starts.
            const std::size_t stride = i % 2 ? 7 : faces - 5;
            for (std::size_t k = 0, t = static_cast<std::size_t>(i) * 977 % faces; k < faces; ++k, t = (t + stride) % faces) {
                Answer& a = got[static_cast<std::size_t>(i)][t];
                a.says = shared->Supports(t, a.n, a.limit);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        for (std::size_t t = 0; t < faces; ++t) {
            Answer a = got[static_cast<std::size_t>(i)][t];
            if (!a.says)
                a = Answer{};
            Answer e = expected[t];
            if (!e.says)
                e = Answer{};
            ASSERT_TRUE(a == e) << "thread " << i << ", face " << t;
        }
}

// The walk over the corner tree in 512-bit registers and in plain code: the same answer and the
// same plane for every face, on a sphere with a dent (faces that fail and faces that pass).
TEST(SupportPlanes, WideAndPlainWalksAnswerAlike)
{
    TestMesh m = Sphere(64);
    const std::uint32_t dented = 32 * 129 + 10;
    for (int c = 0; c < 3; ++c)
        m.vertices[dented * 3 + static_cast<std::size_t>(c)] *= 0.97f;
    std::unique_ptr<SupportPlanes> wide = m.Support(), plain;
    SupportPlanes::SetWideRegisters(false);
    plain = m.Support();
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(plain, nullptr);
    std::size_t failing = 0;
    for (std::size_t t = 0; t < m.Triangles(); ++t) {
        float n[3] = {}, limit = 0.0f;
        const bool plainSays = plain->Supports(t, n, limit);
        float wn[3] = {}, wideLimit = 0.0f;
        SupportPlanes::SetWideRegisters(true);
        const bool wideSays = wide->Supports(t, wn, wideLimit);
        SupportPlanes::SetWideRegisters(false);
        ASSERT_EQ(wideSays, plainSays) << "face " << t;
        failing += plainSays ? 0 : 1;
        if (plainSays) {
            EXPECT_EQ(wn[0], n[0]);
            EXPECT_EQ(wn[1], n[1]);
            EXPECT_EQ(wn[2], n[2]);
            EXPECT_EQ(wideLimit, limit);
        }
    }
    SupportPlanes::SetWideRegisters(true);
    // The dent's faces and the poles' faces without area at least.
    EXPECT_GE(failing, 6u);
}

TEST(SupportPlanes, MeshesThatAreNotConvexOrTooSmallAreNotAsked)
{
    struct Case
    {
        const char* name;
        TestMesh mesh;
    };
    std::vector<Case> cases;
    cases.push_back({"too few triangles", Sphere(8)});
    {
        TestMesh two = Sphere(16, -3.0f);
        const TestMesh other = Sphere(16, 3.0f);
        const auto base = static_cast<std::uint32_t>(two.VertexCount());
        two.vertices.insert(two.vertices.end(), other.vertices.begin(), other.vertices.end());
        for (const std::uint32_t i : other.indices)
            two.indices.push_back(base + i);
        cases.push_back({"two spheres", std::move(two)});
    }
    {
        // A bowl: the sphere's lower half and its upper half turned inside it.
        TestMesh bowl = Sphere(24);
        for (std::size_t v = 0; v < bowl.VertexCount(); ++v)
            if (bowl.vertices[v * 3 + 2] > 1.0f)
                bowl.vertices[v * 3 + 2] = 2.0f - bowl.vertices[v * 3 + 2] + 0.1f;
        cases.push_back({"bowl", std::move(bowl)});
    }
    {
        TestMesh poisoned = Sphere(24);
        poisoned.vertices[700 * 3] = std::numeric_limits<float>::quiet_NaN();
        cases.push_back({"a corner not a number", std::move(poisoned)});
    }
    for (const Case& c : cases) {
        const std::unique_ptr<SupportPlanes> support = c.mesh.Support();
        if (!support)
            continue;
        // Not turned away as a whole (a sample can miss what breaks it): then no face that is
        // not sound may be said to support.
        std::size_t supporting = 0;
        ExpectSoundPlanes(c.mesh, *support, supporting);
        EXPECT_STRNE(c.name, "too few triangles");
        EXPECT_STRNE(c.name, "two spheres");
    }
}

}
}

// Uniform values live on the bound primitive, per program: a table of set calls against the
// uniforms of a linked surface program, then the rules around primitives and programs.

#include "Programs.h"

#include <cmath>
#include <functional>
#include <limits>

namespace beamkit::testing {
namespace {

// One row of the table. The call and the check are functions, so a row can use whichever bkUniform
// call it likes and look at the list its kind of value fills (floats, ints, textures or
// primitives) while the test body stays the same.
struct UniformCase
{
    // Becomes the last part of the test's name through CaseName, so gtest needs it unique among
    // the rows and made of letters, digits and underscores alone.
    const char* name;
    const char* uniform;           // the uniform the call targets
    std::function<void(BKint)> set; // the call, given that uniform's location
    BKenum error;
    // Runs after refused calls too, which is how a row shows that the refusal left the default in
    // place.
    std::function<void(const api::UniformValue&)> check; // the stored value afterwards
};

// gtest finds this by argument-dependent lookup when it prints a failing parameter, so it has to
// stay in UniformCase's namespace; without it gtest falls back to dumping the object's bytes.
std::ostream& operator<<(std::ostream& os, const UniformCase& c)
{
    return os << c.name;
}

class BkUniforms : public BkProgramTest, public ::testing::WithParamInterface<UniformCase>
{
};

// gtest builds a fresh fixture for each row and the body makes a new primitive, so a uniform
// starts at its default. The rows for refused calls rely on that when they expect zeros.
TEST_P(BkUniforms, Case)
{
    const UniformCase& c = GetParam();
    BKprogram p = SurfaceProgram();
    ASSERT_EQ(LinkStatus(p), 1);
    BKprimitive prim = NewPrimitive();
    // Binding comes before bkUseProgram because the program goes onto whichever primitive is bound
    // at that moment. The other way round, the values would land on the default primitive and the
    // at() below would throw for prim.
    bkBindPrimitive(BK_PRIMITIVE, prim);
    bkUseProgram(p);
    const BKint location = bkGetUniformLocation(p, c.uniform);
    // Stops the row if the name is not found: setting location -1 is silently ignored, so going on
    // would test nothing.
    ASSERT_GE(location, 0);
    c.set(location);
    EXPECT_EQ(bkGetError(), c.error);
    const api::Program& program = ProgramOf(p);
    // Read takes the uniform's index, not its location. The two differ once arrays are involved:
    // the elements of m_aWeights have locations of their own (l + 2 is element 2), while the array
    // has one index.
    const int index = program.UniformIndex(c.uniform);
    // The values are keyed by the program object's address, not by its handle, and at() throws if
    // the program was not used on this primitive.
    c.check(State().primitives[prim]->values.at(&program).Read(program, static_cast<std::size_t>(index)));
}

// Names the instances by row instead of by number, so a filter or a failure report shows which
// call it was and stays right when rows are inserted.
std::string CaseName(const ::testing::TestParamInfo<UniformCase>& info)
{
    return info.param.name;
}

using Value = const api::UniformValue&;

// The arrays passed are locals of the lambdas and are gone when the check runs, so a passing row
// also shows that the values were copied during the call. Counts are treated in two ways: six
// values from l + 1 of the four-element m_aWeights fill elements 1 to 3 with 1, 2, 3 and drop the
// rest without an error, while a count of 2 for the scalar m_iCount is refused and stores nothing.
const UniformCase kCases[] = {
    {"Vec3FromArrayFormWithOneElement", "m_vColor", [](BKint l) { const float v[3] = {1, 0.5f, 2}; bkUniform3fv(l, 1, v); },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.floats, (std::vector<float>{1, 0.5f, 2})); }},
    {"Vec3FromWrongWidth", "m_vColor", [](BKint l) { const float v[4] = {1, 2, 3, 4}; bkUniform4fv(l, 1, v); },
     BK_INVALID_OPERATION, [](Value u) { EXPECT_EQ(u.floats, (std::vector<float>{0, 0, 0})); }},
    {"Vec3FromInts", "m_vColor", [](BKint l) { const BKint v[3] = {1, 2, 3}; bkUniform3iv(l, 1, v); },
     BK_INVALID_OPERATION, [](Value) {}},
    {"FloatArrayWhole", "m_aWeights", [](BKint l) { const float v[4] = {1, 2, 3, 4}; bkUniform1fv(l, 4, v); },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.floats, (std::vector<float>{1, 2, 3, 4})); }},
    {"FloatArrayFromElementLocation", "m_aWeights", [](BKint l) { const float v[2] = {7, 8}; bkUniform1fv(l + 2, 2, v); },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.floats, (std::vector<float>{0, 0, 7, 8})); }},
    {"FloatArrayExcessValuesIgnored", "m_aWeights", [](BKint l) { const float v[6] = {1, 2, 3, 4, 5, 6}; bkUniform1fv(l + 1, 6, v); },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.floats, (std::vector<float>{0, 1, 2, 3})); }},
    {"FloatArrayNaNIsData", "m_aWeights", [](BKint l) { bkUniform1f(l, std::numeric_limits<float>::quiet_NaN()); },
     BK_NO_ERROR, [](Value u) { EXPECT_TRUE(std::isnan(u.floats[0])); }},
    {"NegativeCount", "m_aWeights", [](BKint l) { const float v = 1; bkUniform1fv(l, -1, &v); },
     BK_INVALID_VALUE, [](Value) {}},
    {"NullValues", "m_aWeights", [](BKint l) { bkUniform1fv(l, 2, nullptr); },
     BK_INVALID_VALUE, [](Value) {}},
    {"CountAboveOneForAScalar", "m_iCount", [](BKint l) { const BKint v[2] = {1, 2}; bkUniform1iv(l, 2, v); },
     BK_INVALID_OPERATION, [](Value u) { EXPECT_EQ(u.ints[0], 0); }},
    {"IntSingle", "m_iCount", [](BKint l) { bkUniform1i(l, -42); },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.ints[0], -42); }},
    {"IntFromFloat", "m_iCount", [](BKint l) { bkUniform1f(l, 1.0f); },
     BK_INVALID_OPERATION, [](Value) {}},
    {"BoolTravelsAsInt", "m_bOn", [](BKint l) { bkUniform1i(l, 5); },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.ints[0], 1); }},
    {"BoolFromFloat", "m_bOn", [](BKint l) { bkUniform1f(l, 0.0f); },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.ints[0], 0); }},
    {"BVec3FromInts", "m_vMask", [](BKint l) { const BKint v[3] = {0, 3, 1}; bkUniform3iv(l, 1, v); },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.ints, (std::vector<std::int32_t>{0, 1, 1})); }},
    {"IVec2", "m_vSize", [](BKint l) { const BKint v[2] = {640, 480}; bkUniform2iv(l, 1, v); },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.ints, (std::vector<std::int32_t>{640, 480})); }},
    {"Mat4TransposedIsStoredColumnMajor", "m_mXform", [](BKint l) {
         float m[16];
         for (int i = 0; i < 16; ++i)
             m[i] = static_cast<float>(i); // row-major: row r, column c holds 4r + c
         bkUniformMatrix4fv(l, 1, BK_TRUE, m);
     },
     BK_NO_ERROR, [](Value u) {
         // Column-major storage: element [c * 4 + r] is row r, column c = 4r + c.
         EXPECT_EQ(u.floats[1 * 4 + 0], 1.0f);
         // Row 1, column 0 of the source: 4 * 1 + 0 = 4. Stored untransposed, this element would
         // be 1.
         EXPECT_EQ(u.floats[0 * 4 + 1], 4.0f);
         // Row 2, column 3 of the source: 4 * 2 + 3 = 11, at storage index 14. Stored untransposed
         // it would be 14.
         EXPECT_EQ(u.floats[3 * 4 + 2], 11.0f);
     }},
    {"Mat3NotTransposed", "m_mBasis", [](BKint l) {
         float m[9];
         for (int i = 0; i < 9; ++i)
             m[i] = static_cast<float>(i);
         // BK_FALSE means the values come in storage order already, so element i must still hold
         // i; a stray transpose would put 3 at index 1.
         bkUniformMatrix3fv(l, 1, BK_FALSE, m);
     },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.floats, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8})); }},
    {"Mat3FromMat4Call", "m_mBasis", [](BKint l) { const float m[16] = {}; bkUniformMatrix4fv(l, 1, BK_TRUE, m); },
     BK_INVALID_OPERATION, [](Value) {}},
    {"TextureByHandle", "m_sTex", [](BKint l) {
         BKtexture t = nullptr;
         // A generated handle is enough for the uniform to accept it: the texture is neither bound
         // nor given an image here.
         bkGenTextures(1, &t);
         bkUniformtv(l, 1, &t);
     },
     BK_NO_ERROR, [](Value u) { EXPECT_NE(u.textures[0], nullptr); }},
    {"CubeSamplerTakesTextureHandles", "m_sEnv", [](BKint l) {
         BKtexture t = nullptr;
         bkGenTextures(1, &t);
         bkUniformt(l, t);
     },
     BK_NO_ERROR, [](Value u) { EXPECT_NE(u.textures[0], nullptr); }},
    {"UnknownTextureHandle", "m_sTex", [](BKint l) { bkUniformt(l, reinterpret_cast<BKtexture>(std::uintptr_t{0x99})); },
     BK_INVALID_VALUE, [](Value u) { EXPECT_EQ(u.textures[0], nullptr); }},
    {"TextureIntoPrimitiveUniform", "m_hAccumulator", [](BKint l) { bkUniformt(l, nullptr); },
     BK_INVALID_OPERATION, [](Value) {}},
    {"PrimitiveHandles", "m_aTargets", [](BKint l) {
         BKprimitive p[2] = {};
         bkGenPrimitives(2, p);
         // The check looks at the second handle because it shows the whole array was stored; 0
         // there would be the default primitive.
         bkUniformpv(l, 2, p);
     },
     BK_NO_ERROR, [](Value u) { EXPECT_NE(u.primitives[1], 0u); }},
    {"DefaultPrimitiveAsTarget", "m_hAccumulator", [](BKint l) { bkUniformp(l, 0); },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.primitives[0], 0u); }},
    {"UnknownPrimitiveHandle", "m_hAccumulator", [](BKint l) { bkUniformp(l, 0xFFFFFFFFu); },
     BK_INVALID_VALUE, [](Value) {}},
    {"LocationMinusOneIsSilent", "m_vColor", [](BKint) {
         // Nines, so that a write would show against the default of 0. The location handed in is
         // ignored: the calls below all pass -1, and those of the wrong type for m_vColor must be
         // as silent as the matching one.
         const float v[3] = {9, 9, 9};
         bkUniform3fv(-1, 1, v);
         bkUniform1i(-1, 3);
         bkUniformMatrix4fv(-1, 1, BK_TRUE, v);
         bkUniformt(-1, nullptr);
         bkUniformp(-1, 0);
         bkUniformBlockBuffer(-1, nullptr);
     },
     BK_NO_ERROR, [](Value u) { EXPECT_EQ(u.floats[0], 0.0f); }},
    {"LocationNamingNothing", "m_vColor", [](BKint) { bkUniform1f(100000, 1.0f); },
     BK_INVALID_OPERATION, [](Value) {}},
    {"NegativeLocation", "m_vColor", [](BKint) { bkUniform1f(-7, 1.0f); },
     BK_INVALID_OPERATION, [](Value) {}},
};

// Runs the test once per row, under names such as Calls/BkUniforms.Case/IVec2.
INSTANTIATE_TEST_SUITE_P(Calls, BkUniforms, ::testing::ValuesIn(kCases), CaseName);

TEST_F(BkProgramTest, UniformsNeedAProgramOnTheBoundPrimitive)
{
    // No program has been used yet, so even a plausible location such as 0 is refused.
    bkUniform1f(0, 1.0f);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION});
    // Location -1 stays silent even without a program. Reading the error above also cleared it, so
    // the next check speaks for this call alone.
    bkUniform1f(-1, 1.0f);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BkProgramTest, FrameProgramUniformsLiveOnTheDefaultPrimitive)
{
    BKprogram frame = FrameProgram();
    // Nothing has been bound, so the program goes onto primitive 0, the default one, and the value
    // is looked for there.
    bkUseProgram(frame);
    bkUniform1i(bkGetUniformLocation(frame, "m_iPassIndex"), -2);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    // Index 0 stands for m_iPassIndex, so this relies on it being the frame program's first
    // uniform.
    EXPECT_EQ(State().primitives[0]->values.at(&ProgramOf(frame)).Read(ProgramOf(frame), 0).ints[0], -2);
}

TEST_F(BkProgramTest, ValuesAreKeptPerPrimitiveAndPerProgram)
{
    BKprogram main = FrameProgram();
    BKprogram sub = FrameProgram();
    // Asked of main only and used for sub as well: both come from FrameProgram, so the same number
    // names the same uniform in each.
    const BKint location = bkGetUniformLocation(main, "m_iPassIndex");
    BKprimitive other = NewPrimitive();

    bkUseProgram(main);
    bkUniform1i(location, 5);
    bkUseProgram(sub);
    bkUniform1i(location, 9);
    bkBindPrimitive(BK_PRIMITIVE, other);
    bkUseProgram(main);
    // The third write to the same location. It may change only the pair of other and main, not the
    // 5 that main holds on the default primitive.
    bkUniform1i(location, 1);

    // The default primitive switches back to the main renderer's program: its value is still there.
    bkBindPrimitive(BK_PRIMITIVE, 0);
    // Using a program again must pick up its earlier values and not start them afresh; only a
    // relink does that, as the next test shows.
    bkUseProgram(main);
    auto value = [&](BKprimitive prim, BKprogram p) {
        return State().primitives[prim]->values.at(&ProgramOf(p)).Read(ProgramOf(p), 0).ints[0];
    };
    EXPECT_EQ(value(0, main), 5);
    EXPECT_EQ(value(0, sub), 9);
    EXPECT_EQ(value(other, main), 1);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BkProgramTest, RelinkResetsTheValuesOfTheOldLayout)
{
    BKprogram frame = FrameProgram();
    bkUseProgram(frame);
    bkUniform1i(0, 5);
    // Linking may change the layout, so values stored for the old one cannot be carried over: the
    // 5 must read as the default 0 afterwards.
    bkLinkProgram(frame);
    bkUseProgram(frame);
    EXPECT_EQ(State().primitives[0]->values.at(&ProgramOf(frame)).Read(ProgramOf(frame), 0).ints[0], 0);
}

TEST_F(BkProgramTest, UniformBlockBuffersBindPerPrimitive)
{
    BKprogram p = SurfaceProgram();
    const BKint block = bkGetUniformBlockIndex(p, "Surface_m_aValues_k1");
    ASSERT_GE(block, 0);
    BKprimitive prim = NewPrimitive();
    bkBindPrimitive(BK_PRIMITIVE, prim);
    bkUseProgram(p);
    BKbuffer b = NewBuffer();
    bkBindBuffer(BK_UNIFORM_BLOCK_BUFFER, b);
    // Three elements behind a block declared with one: reads go past the declared array.
    const float values[12] = {};
    // Twelve floats make three elements of four. A buffer larger than the declared block must be
    // taken without an error.
    bkBufferData(BK_UNIFORM_BLOCK_BUFFER, sizeof values, values, BK_STATIC_DRAW);
    bkUniformBlockBuffer(block, b);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    // A reference into the live state, not a copy, so the last check sees what the later calls did
    // to the same slot.
    const auto& blocks = State().primitives[prim]->values.at(&ProgramOf(p)).blocks;
    ASSERT_GT(blocks.size(), static_cast<std::size_t>(block));
    EXPECT_EQ(blocks[static_cast<std::size_t>(block)], reinterpret_cast<api::Buffer*>(b));

    // Relies on this block being the program's last one, so that the next index names nothing.
    bkUniformBlockBuffer(block + 1, b);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_VALUE});
    bkUniformBlockBuffer(block, reinterpret_cast<BKbuffer>(std::uintptr_t{0x77}));
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_VALUE});
    // Null is not treated as an unknown handle: it empties the slot.
    bkUniformBlockBuffer(block, nullptr);
    EXPECT_EQ(blocks[static_cast<std::size_t>(block)], nullptr);
}


// Parts of a large model hold their values in runs made at the first value that is not a default:
// a part whose values are never set, or set only to defaults, holds none and reads the defaults;
// a value set on one part is that part's alone, and a value set back to its default reads so.
TEST_F(BkProgramTest, ValuesOfOnePartAreItsOwnAndDefaultsHoldNoRoom)
{
    BKprogram p = SurfaceProgram();
    const api::Program& program = ProgramOf(p);
    const int color = program.UniformIndex("m_vColor");
    const int count = program.UniformIndex("m_iCount");
    const int weights = program.UniformIndex("m_aWeights");
    const int texture = program.UniformIndex("m_sTex");
    ASSERT_TRUE(color >= 0 && count >= 0 && weights >= 0 && texture >= 0);
    std::vector<BKprimitive> parts;
    // Using the program gives each part an entry of its own for it, so at() finds one even for a
    // part whose values are never set.
    for (int i = 0; i < 3; ++i) {
        parts.push_back(NewPrimitive());
        bkBindPrimitive(BK_PRIMITIVE, parts.back());
        bkUseProgram(p);
    }
    const auto held = [&](BKprimitive part) -> const api::ProgramValues& {
        return State().primitives[part]->values.at(&program);
    };
    const auto read = [&](BKprimitive part, int index) { return held(part).Read(program, static_cast<std::size_t>(index)); };

    // Defaults written to a part that holds nothing.
    bkBindPrimitive(BK_PRIMITIVE, parts[0]);
    const float zeros[4] = {};
    bkUniform3fv(bkGetUniformLocation(p, "m_vColor"), 1, zeros);
    bkUniform1i(bkGetUniformLocation(p, "m_iCount"), 0);
    bkUniform1fv(bkGetUniformLocation(p, "m_aWeights"), 4, zeros);
    bkUniformt(bkGetUniformLocation(p, "m_sTex"), nullptr);
    ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    // Writing a default to a part that holds nothing must make no run. The reads below still give
    // values of full length, which therefore come from the program's defaults.
    EXPECT_TRUE(held(parts[0]).words.empty() && held(parts[0]).textures.empty()) << "only defaults written";
    EXPECT_EQ(read(parts[0], color).floats, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(read(parts[0], weights).floats, (std::vector<float>{0, 0, 0, 0}));

    // A value of one part: the others keep the defaults, its other uniforms too.
    bkBindPrimitive(BK_PRIMITIVE, parts[1]);
    const float red[3] = {1, 0, 0};
    bkUniform3fv(bkGetUniformLocation(p, "m_vColor"), 1, red);
    // Sets element 3 alone; the elements before it must read as 0, giving {0, 0, 0, 7}.
    bkUniform1f(bkGetUniformLocation(p, "m_aWeights") + 3, 7);
    ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    EXPECT_EQ(read(parts[1], color).floats, (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(read(parts[1], weights).floats, (std::vector<float>{0, 0, 0, 7}));
    EXPECT_EQ(read(parts[1], count).ints, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(read(parts[1], texture).textures, (std::vector<api::Texture*>{nullptr}));
    // parts[0] had defaults written to it and parts[2] had nothing written; both must look alike
    // and untouched by parts[1].
    for (BKprimitive other : {parts[0], parts[2]}) {
        EXPECT_EQ(read(other, color).floats, (std::vector<float>{0, 0, 0})) << "part " << other;
        EXPECT_TRUE(held(other).words.empty()) << "part " << other;
    }

    // Back to the default; -0 is a value of its own.
    bkUniform3fv(bkGetUniformLocation(p, "m_vColor"), 1, zeros);
    EXPECT_EQ(read(parts[1], color).floats, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(read(parts[1], weights).floats, (std::vector<float>{0, 0, 0, 7}));
    bkBindPrimitive(BK_PRIMITIVE, parts[2]);
    // -0.0f compares equal to 0.0f, so testing for a default with a float comparison would lose
    // this write. For the same reason the check uses signbit, as EXPECT_EQ could not tell the two
    // apart.
    bkUniform1f(bkGetUniformLocation(p, "m_aWeights"), -0.0f);
    EXPECT_TRUE(std::signbit(read(parts[2], weights).floats[0]));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}


// The test interface reads back what a primitive holds, as the runtime's own state has it, and
// answers -1 wherever the primitive holds nothing for the program's uniform.
TEST_F(BkProgramTest, TheTestInterfaceReadsBackWhatAPrimitiveHolds)
{
    BKprogram p = SurfaceProgram();
    BKprogram unused = FrameProgram();
    BKprimitive prim = NewPrimitive();
    bkBindPrimitive(BK_PRIMITIVE, prim);
    bkUseProgram(p);
    const float color[3] = {1, 0.5f, 2};
    bkUniform3fv(bkGetUniformLocation(p, "m_vColor"), 1, color);
    const BKint size[2] = {4, -5};
    bkUniform2iv(bkGetUniformLocation(p, "m_vSize"), 1, size);
    BKbuffer b = NewBuffer();
    bkBindBuffer(BK_UNIFORM_BLOCK_BUFFER, b);
    const float values[12] = {};
    bkBufferData(BK_UNIFORM_BLOCK_BUFFER, sizeof values, values, BK_STATIC_DRAW);
    const BKint block = bkGetUniformBlockIndex(p, "Surface_m_aValues_k1");
    bkUniformBlockBuffer(block, b);
    ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});

    // The -1 filling marks slots the call leaves alone: a three-float colour read with room for
    // four returns 3 and keeps the last -1.
    float floats[4] = {-1, -1, -1, -1};
    EXPECT_EQ(bkTestGetPrimitiveUniformfv(prim, p, "m_vColor", 4, floats), 3);
    EXPECT_EQ(std::vector<float>(floats, floats + 4), (std::vector<float>{1, 0.5f, 2, -1}));
    // A short destination takes what fits; the count is still the whole value's.
    floats[0] = floats[1] = -1;
    EXPECT_EQ(bkTestGetPrimitiveUniformfv(prim, p, "m_vColor", 1, floats), 3);
    EXPECT_EQ(floats[0], 1.0f);
    EXPECT_EQ(floats[1], -1.0f);
    BKint ints[2] = {};
    EXPECT_EQ(bkTestGetPrimitiveUniformiv(prim, p, "m_vSize", 2, ints), 2);
    EXPECT_EQ(ints[0], 4);
    EXPECT_EQ(ints[1], -5);
    // 0 and -1 mean different things: 0 is a uniform that is held but has no values of the kind
    // asked for, -1 is nothing held at all.
    EXPECT_EQ(bkTestGetPrimitiveUniformiv(prim, p, "m_vColor", 0, nullptr), 0) << "a float uniform holds no ints";
    EXPECT_EQ(bkTestGetPrimitiveUniformBlock(prim, p, block), b);

    // Lookups that must find nothing, each row run through all three read-back calls.
    const struct
    {
        const char* name;
        BKprimitive primitive;
        BKprogram program;
        const char* uniform;
        // Blocks are looked up by index, not by name, so the rows about names need a bad index of
        // their own; the last two reuse the good block and must fail by the primitive or the
        // program.
        BKint blockIndex;
    } none[] = {
        {"unknown uniform", prim, p, "m_vNothing", block + 1},
        {"null name", prim, p, nullptr, -1},
        {"program the primitive never used", prim, unused, "m_iPassIndex", 0},
        {"unknown primitive", prim + 100, p, "m_vColor", block},
        {"unknown program", prim, reinterpret_cast<BKprogram>(std::uintptr_t{0x77}), "m_vColor", block},
    };
    for (const auto& c : none) {
        EXPECT_EQ(bkTestGetPrimitiveUniformfv(c.primitive, c.program, c.uniform, 4, floats), -1) << c.name;
        EXPECT_EQ(bkTestGetPrimitiveUniformiv(c.primitive, c.program, c.uniform, 2, ints), -1) << c.name;
        EXPECT_EQ(bkTestGetPrimitiveUniformBlock(c.primitive, c.program, c.blockIndex), nullptr) << c.name;
    }
    // Failures are told by the return value alone, so a test can read back state without
    // disturbing the error it is about to check.
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "reading back raises nothing";
}

}
}

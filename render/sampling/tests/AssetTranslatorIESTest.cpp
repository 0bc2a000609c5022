/*
 * Builds photometric profile texts from angle lists and numbers, feeds them to the IES translator
 * and checks what comes back. Profile writes the text, the fixture's Translate hands it over and
 * owns the returned data, and the tests then compare the data with the status, information map and
 * messages kept by the translator. Those three describe the latest translation, so they are read
 * before the next one starts. Options set on the translator, by contrast, stay in force for the
 * rest of the test. The last tests follow the verbose log and a load through the asset manager.
 */
#include "render/sampling/AssetTranslatorIES.h"
#include "render/sampling/IAssetDataIES.h"

#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "testsupport/TempDir.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Corvane::Render;

namespace {

// Radians per degree: the profile text lists degrees, while the angle getters are compared in
// radians, so 90 in the text is expected as about 1.5708.
constexpr float Rad = 0.017453292f;

// Translated data is released through its own DeleteThis, not by delete. Taking the base pointer
// is enough, since IAssetDataIES converts to it.
struct DataDeleter
{
    void operator()(Corvane::IAssetData* data) const { data->DeleteThis(); }
};
using DataPtr = std::unique_ptr<IAssetDataIES, DataDeleter>;

struct TranslatorDeleter
{
    void operator()(IAssetTranslatorIES* t) const { t->DeleteThis(); }
};

// Writes the stream's default six significant digits and a space after each value, the last
// included, so 2.5 and 90 become "2.5 90 ".
std::string Join(const std::vector<float>& values)
{
    std::ostringstream text;
    for (float v : values) {
        text << v << ' ';
    }
    return text.str();
}

// Both ends are included when the step lands on last: (0, 90, 2.5) gives 37 values. The 1e-3 slack
// keeps an end value that summed rounding pushed slightly too high. A step that misses last stops
// below it, and the step must be positive or the loop does not end.
std::vector<float> Range(float first, float last, float step)
{
    std::vector<float> values;
    for (float v = first; v <= last + 1e-3f; v += step) {
        values.push_back(v);
    }
    return values;
}

// A profile's text: the header lines, then the numbers with the given angle lists; intensities
// count up from 1 unless given.
struct Profile
{
    // Has to end with the tilt line, or its data block, and a newline, because Text writes the
    // numbers straight after it.
    std::string header = "IESNA:LM-63-2002\n[TEST] ABC\n[MANUFAC] Maker\nTILT=NONE\n";
    // Lamps times lumens gives the total the first reading test expects: 2 x 1000 = 2000.
    int lamps = 2;
    float lumens = 1000.0f;
    float multiplier = 1.5f;
    int type = 1;
    std::vector<float> vertical = Range(0, 90, 2.5f);
    std::vector<float> horizontal = {0};
    // When filled, it needs vertical.size() x horizontal.size() values, ordered column by column:
    // all vertical angles of the first horizontal angle, then those of the next. Text does not
    // check the number.
    std::vector<float> intensities;
    float ballast = 0.5f;

    // Both counts are taken from the lists, so they agree with the angles written after them. A
    // test that needs wrong counts has to write its numbers by hand, as HostileCountsAndValues
    // does.
    std::string Text() const
    {
        std::ostringstream text;
        text << header << lamps << ' ' << lumens << ' ' << multiplier << ' ' << vertical.size() << ' '
             << horizontal.size() << ' ' << type << " 1 -0.5 0.6 -0.1\n"
             << ballast << " 1.0 100\n"
             << Join(vertical) << '\n'
             << Join(horizontal) << '\n';
        if (intensities.empty()) {
            for (size_t i = 0; i < vertical.size() * horizontal.size(); ++i) {
                // Breaks the line after each tenth value, so tables longer than ten values also
                // check that a list may run over several lines.
                text << i + 1 << (i % 10 == 9 ? '\n' : ' ');
            }
        } else {
            text << Join(intensities);
        }
        text << '\n';
        return text.str();
    }
};

// Each test gets a new fixture and so a translator with default options. Statuses asserted below:
// 0 success, 2 text ends too early, 3 tilt refused, 4 and 5 unsupported or malformed content, 6
// unusable angle counts, 8 and 9 bad vertical and horizontal angles.
class IESTest : public testing::Test
{
protected:
    // The size passed counts the terminating NUL. A refusal comes back as null, which the cast
    // keeps, so an empty DataPtr means refused.
    DataPtr Translate(const std::string& text)
    {
        return DataPtr(static_cast<IAssetDataIES*>(translator->Translate(text.c_str(), text.size() + 1)));
    }

    std::unique_ptr<IAssetTranslatorIES, TranslatorDeleter> translator{CreateNewAssetTranslatorIES()};
};

}

TEST_F(IESTest, OptionsAndInitialState)
{
    EXPECT_FALSE(translator->GetSpareOption());
    EXPECT_TRUE(translator->GetParseKeywords());
    EXPECT_TRUE(translator->GetAllowTilt());
    EXPECT_TRUE(translator->GetRepairAngles());
    EXPECT_FALSE(translator->GetVerbose());
    EXPECT_TRUE(translator->GetNormalize());
    // 1 is the state before any translation; a successful one sets 0.
    EXPECT_EQ(translator->GetStatus(), 1);
    translator->SetSpareOption(true);
    translator->SetVerbose(true);
    EXPECT_TRUE(translator->GetSpareOption());
    EXPECT_TRUE(translator->GetVerbose());
    EXPECT_EQ(translator->GetStatusText(), "");
}

// The header repeats a keyword and has three free lines to show that the first of each is kept:
// TEST stays " ABC" and "keyword" stays "free text". The space after the closing bracket belongs
// to the value.
TEST_F(IESTest, ReadsAProfileIntoTheInformationMap)
{
    Profile profile;
    profile.header = "IESNA:LM-63-2002\n[TEST] ABC\n[TEST] second\nfree text\nmore text\nx\n[MANUFAC] Maker\nTILT=NONE\n";
    DataPtr data = Translate(profile.Text());
    ASSERT_TRUE(data) << translator->GetStatus();
    EXPECT_EQ(translator->GetStatus(), 0);
    EXPECT_TRUE(translator->GetMessages().empty());
    // The two "Fixed" entries are present even though nothing needed repair; they then equal the
    // angle entries above them. The whole map is compared, so an additional entry fails the test
    // too.
    const std::map<std::string, std::string> expected = {
        {"File Format", "IESNA_LM_63_2002"},
        {"TEST", " ABC"},
        {"keyword", "free text"},
        {"MANUFAC", " Maker"},
        {"Tilt Type", "None"},
        {"Vert. Angles", "37 [0..90]"},
        {"Horz. Angles", "1 [0..0]"},
        {"Horz. Symmetry", "Constant"},
        {"Fixed V. Angles", "37 [0..90]"},
        {"Fixed H. Angles", "1 [0..0]"},
    };
    EXPECT_EQ(translator->GetInfo(), expected);
    EXPECT_EQ(data->GetPhotometricType(), 1);
    EXPECT_EQ(data->GetSymmetryHorz(), 1);
    EXPECT_EQ(data->GetNumAnglesVert(), 37);
    EXPECT_EQ(data->GetNumAnglesHorz(), 1);
    EXPECT_FLOAT_EQ(data->GetAnglesVert()[36], 90 * Rad);
    // Normalised: the largest value 37 becomes 1; the maximum is 37 x multiplier x ballast.
    EXPECT_FLOAT_EQ(data->GetIntensities()[36], 1.0f);
    EXPECT_FLOAT_EQ(data->GetIntensities()[0], 1.0f / 37.0f);
    // 37 x 1.5 x 0.5 = 27.75, which lets a caller scale the normalised table back to its real
    // values.
    EXPECT_FLOAT_EQ(data->GetMaxIntensity(), 37.0f * 1.5f * 0.5f);
    EXPECT_FLOAT_EQ(data->GetTotalLumens(), 2000.0f);
    EXPECT_EQ(data->GetSize(), 0u);
    EXPECT_EQ(data->GetData(), nullptr);
}

// The version line has to match exactly: one trailing space already makes it unknown. An unknown
// first line means the 1986 format, and the line itself then counts as free text under "keyword".
TEST_F(IESTest, VersionLines)
{
    struct Case
    {
        const char* firstLine;
        const char* format;
        bool firstIsKeyword;
    };
    const Case cases[] = {
        {"IESNA:LM-63-2002", "IESNA_LM_63_2002", false},
        {"IESNA:LM-63-1995", "IESNA_LM_63_1995", false},
        {"IESNA91", "IESNA_LM_63_1991", false},
        {"IESNA:LM-63-2002 ", "IESNA_LM_63_1986", true},
        {"Some lamp 1986", "IESNA_LM_63_1986", true},
    };
    for (const Case& c : cases) {
        Profile profile;
        profile.header = std::string(c.firstLine) + "\nTILT=NONE\n";
        // The profile is dropped at once; the information map belongs to the translator and can
        // still be read.
        ASSERT_TRUE(Translate(profile.Text())) << c.firstLine;
        const auto info = translator->GetInfo();
        EXPECT_EQ(info.at("File Format"), c.format) << c.firstLine;
        EXPECT_EQ(info.count("keyword"), c.firstIsKeyword ? 1u : 0u) << c.firstLine;
        if (c.firstIsKeyword) {
            EXPECT_EQ(info.at("keyword"), c.firstLine);
        }
    }
}

TEST_F(IESTest, KeywordsOnlyWhenParsed)
{
    Profile profile;
    // Brackets in the wrong order do not form a keyword, so the whole line is kept as free text.
    profile.header = "IESNA:LM-63-1995\na]b[c\n[EMPTY]\nTILT=NONE\n";
    ASSERT_TRUE(Translate(profile.Text()));
    EXPECT_EQ(translator->GetInfo().at("keyword"), "a]b[c");
    EXPECT_EQ(translator->GetInfo().at("EMPTY"), "");
    // With parsing off the same header lines are skipped rather than refused, and neither entry
    // reaches the map.
    translator->SetParseKeywords(false);
    ASSERT_TRUE(Translate(profile.Text()));
    EXPECT_EQ(translator->GetInfo().count("keyword"), 0u);
    EXPECT_EQ(translator->GetInfo().count("EMPTY"), 0u);
}

TEST_F(IESTest, TiltData)
{
    Profile included;
    // The included block is a lamp geometry number, the count 3, three angles and three factors;
    // the profile's own numbers follow directly.
    included.header = "IESNA:LM-63-1995\nTILT=INCLUDE\n1\n3\n0 45 90\n1.0 0.9 0.8\n";
    Profile file;
    // No lamp.tlt is written by this test, and the profile still translates: the name is reported
    // for the caller to use.
    file.header = "IESNA:LM-63-1995\nTILT=lamp.tlt\n";
    ASSERT_TRUE(Translate(included.Text()));
    EXPECT_EQ(translator->GetInfo().at("Tilt Type"), "Included");
    ASSERT_TRUE(Translate(file.Text()));
    EXPECT_EQ(translator->GetInfo().at("Tilt Type"), "From File");
    EXPECT_EQ(translator->GetInfo().at("Tilt File"), "lamp.tlt");

    // The switch refuses both kinds of tilt data, while TILT=NONE still passes.
    translator->SetAllowTilt(false);
    EXPECT_FALSE(Translate(included.Text()));
    EXPECT_EQ(translator->GetStatus(), 3);
    EXPECT_FALSE(Translate(file.Text()));
    EXPECT_EQ(translator->GetStatus(), 3);
    Profile none;
    EXPECT_TRUE(Translate(none.Text()));

    // A tilt block that does not parse, or that claims more values than the file holds.
    translator->SetAllowTilt(true);
    included.header = "IESNA:LM-63-1995\nTILT=INCLUDE\n1\n3\n0 45 x\n1.0 0.9 0.8\n";
    EXPECT_FALSE(Translate(included.Text()));
    EXPECT_EQ(translator->GetStatus(), 5);
    // The profile's 88 numbers still follow this count, far fewer than the two billion pairs
    // claimed. The refusal is therefore 2, text too short, whereas the negative count below is
    // malformed and gives 5.
    included.header = "IESNA:LM-63-1995\nTILT=INCLUDE\n1\n2000000000\n";
    EXPECT_FALSE(Translate(included.Text()));
    EXPECT_EQ(translator->GetStatus(), 2);
    included.header = "IESNA:LM-63-1995\nTILT=INCLUDE\n1\n-3\n";
    EXPECT_FALSE(Translate(included.Text()));
    EXPECT_EQ(translator->GetStatus(), 5);
}

// Types 1 and 2 are read. Type 3 is recognised but has its own refusal, 4, and numbers outside 1
// to 3 give 5.
TEST_F(IESTest, PhotometricTypes)
{
    const std::pair<int, int> cases[] = {{1, 0}, {2, 0}, {3, 4}, {0, 5}, {4, 5}, {-1, 5}};
    for (const auto& [type, status] : cases) {
        Profile profile;
        profile.type = type;
        if (type == 2) {
            // Spans the full -90..90 range, which type 2 accepts without a horizontal repair.
            profile.horizontal = {-90, 0, 90};
        }
        Translate(profile.Text());
        EXPECT_EQ(translator->GetStatus(), status) << type;
    }
}

// Symmetry follows from the repaired horizontal range: 1 for a single angle, 2 for 0..90, 3 for
// 0..180, 4 for 90..270 and 0 for the full circle. A repair adds missing end angles, so the
// expected counts grow with it: 0..85 in steps of 5 has 18 angles and becomes 19 with 90 added.
TEST_F(IESTest, TypeCRepairsAndSymmetry)
{
    struct Case
    {
        const char* name;
        const char* version;
        std::vector<float> vertical, horizontal;
        int status, symmetry;
        const char* fixedV;
        const char* fixedH;
        std::vector<std::string> messages;
    };
    const std::string v = "Vertical angle list was invalid: FIXED!";
    const std::string h = "Horizontal angle list was invalid: FIXED!";
    // The version changes the horizontal repair. In the 1995 rows a list is completed to the next
    // quarter, 80 to 90 or 170 to 180, and refused with 5 if the result fits no symmetry, as
    // 0..270 does. In the 2002 rows 90..270 gains both 0 and 360, going from 13 angles to 15, and
    // 0..200 goes straight to 360.
    const Case cases[] = {
        {"0..85 gets 90", "IESNA:LM-63-1995", Range(0, 85, 5), {0}, 0, 1, "19 [0..90]", "1 [0..0]", {v}},
        {"95..180 gets 90 in front", "IESNA:LM-63-1995", Range(95, 180, 5), {0}, 0, 1, "19 [90..180]", "1 [0..0]", {v}},
        {"0..120 ends at 180", "IESNA:LM-63-1995", Range(0, 120, 10), {0}, 0, 1, "14 [0..180]", "1 [0..0]", {v}},
        {"negative vertical", "IESNA:LM-63-1995", Range(-10, 90, 10), {0}, 8, 0, "", "", {}},
        {"beyond 180", "IESNA:LM-63-1995", Range(0, 190, 10), {0}, 8, 0, "", "", {}},
        {"quadrant", "IESNA:LM-63-1995", Range(0, 90, 10), Range(0, 90, 15), 0, 2, "10 [0..90]", "7 [0..90]", {}},
        {"half", "IESNA:LM-63-1995", Range(0, 180, 10), Range(0, 180, 15), 0, 3, "19 [0..180]", "13 [0..180]", {}},
        {"90..270", "IESNA:LM-63-1995", Range(0, 90, 10), Range(90, 270, 15), 0, 4, "10 [0..90]", "13 [90..270]", {}},
        {"full circle", "IESNA:LM-63-1995", Range(0, 90, 10), Range(0, 360, 30), 0, 0, "10 [0..90]", "13 [0..360]", {}},
        {"0..350 gets 360", "IESNA:LM-63-1995", Range(0, 90, 10), Range(0, 350, 10), 0, 0, "10 [0..90]", "37 [0..360]", {h}},
        {"0..80 gets 90", "IESNA:LM-63-1995", Range(0, 90, 10), Range(0, 80, 10), 0, 2, "10 [0..90]", "10 [0..90]", {h}},
        {"0..260 gets 270, fits none", "IESNA:LM-63-1995", Range(0, 90, 10), Range(0, 260, 10), 5, 0, "", "", {}},
        {"90..180 fits none", "IESNA:LM-63-1995", Range(0, 90, 10), Range(90, 180, 10), 5, 0, "", "", {}},
        {"10..90 gets 0", "IESNA:LM-63-1995", Range(0, 90, 10), Range(10, 90, 10), 0, 2, "10 [0..90]", "10 [0..90]", {h}},
        {"negative horizontal", "IESNA:LM-63-1995", Range(0, 90, 10), Range(-10, 90, 10), 9, 0, "", "", {}},
        {"2002: 90..270 starts at 0", "IESNA:LM-63-2002", Range(0, 90, 10), Range(90, 270, 15), 0, 0, "10 [0..90]", "15 [0..360]", {h}},
        {"2002: 0..200 gets 360", "IESNA:LM-63-2002", Range(0, 90, 10), Range(0, 200, 20), 0, 0, "10 [0..90]", "12 [0..360]", {h}},
        {"2002: beyond 360", "IESNA:LM-63-2002", Range(0, 90, 10), Range(0, 370, 10), 9, 0, "", "", {}},
        {"both repaired", "IESNA:LM-63-1995", Range(0, 80, 10), Range(0, 170, 10), 0, 3, "10 [0..90]", "19 [0..180]", {v, h}},
    };
    for (const Case& c : cases) {
        Profile profile;
        profile.header = std::string(c.version) + "\nTILT=NONE\n";
        profile.vertical = c.vertical;
        profile.horizontal = c.horizontal;
        DataPtr data = Translate(profile.Text());
        EXPECT_EQ(translator->GetStatus(), c.status) << c.name;
        // For refused rows the symmetry and range columns are fillers and are not compared; there
        // must be no data and at least one message.
        if (c.status != 0) {
            EXPECT_FALSE(data) << c.name;
            ASSERT_FALSE(translator->GetMessages().empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(data->GetSymmetryHorz(), c.symmetry) << c.name;
        EXPECT_EQ(translator->GetInfo().at("Fixed V. Angles"), c.fixedV) << c.name;
        EXPECT_EQ(translator->GetInfo().at("Fixed H. Angles"), c.fixedH) << c.name;
        EXPECT_EQ(translator->GetMessages(), c.messages) << c.name;
    }

    // Repairs off turn each repair into the refusal.
    translator->SetRepairAngles(false);
    Profile profile;
    profile.header = "IESNA:LM-63-1995\nTILT=NONE\n";
    profile.vertical = Range(0, 85, 5);
    EXPECT_FALSE(Translate(profile.Text()));
    EXPECT_EQ(translator->GetStatus(), 8);
    // A complete vertical list comes first, so that status 9 can be caused by the horizontal list
    // alone.
    profile.vertical = Range(0, 90, 5);
    profile.horizontal = Range(0, 350, 10);
    EXPECT_FALSE(Translate(profile.Text()));
    EXPECT_EQ(translator->GetStatus(), 9);
}

TEST_F(IESTest, InsertedAnglesCopyTheirNeighbours)
{
    Profile profile;
    profile.header = "IESNA:LM-63-1995\nTILT=NONE\n";
    // Repair turns these into 0, 10, 45, 85, 90, and the horizontal list gains 360, so the table
    // grows from 3 x 4 = 12 to 5 x 5 = 25 values.
    profile.vertical = {10, 45, 85};
    profile.horizontal = {0, 120, 240, 350};
    profile.intensities = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Leaves the intensities as written, so the copied values can be compared exactly.
    translator->SetNormalize(false);
    DataPtr data = Translate(profile.Text());
    ASSERT_TRUE(data);
    ASSERT_EQ(data->GetNumAnglesVert(), 5);
    ASSERT_EQ(data->GetNumAnglesHorz(), 5);
    // Each column gains a copy of its first value in front and its last value at the end; the
    // new 360 column copies the column at 0.
    const std::vector<float> expected = {1, 1, 2, 3, 3, 4, 4, 5, 6, 6, 7, 7, 8, 9, 9, 10, 10, 11, 12, 12, 1, 1, 2, 3, 3};
    EXPECT_EQ(std::vector<float>(data->GetIntensities(), data->GetIntensities() + 25), expected);
    EXPECT_FLOAT_EQ(data->GetAnglesHorz()[4], 360 * Rad);
    // Without normalising, the maximum and the lumens stay 0; they are not the 12 x 1.5 x 0.5 = 9
    // and 2000 that the profile's numbers would give.
    EXPECT_EQ(data->GetMaxIntensity(), 0.0f);
    EXPECT_EQ(data->GetTotalLumens(), 0.0f);

    // A half list gets its last column copied.
    profile.horizontal = {0, 60, 120, 170};
    data = Translate(profile.Text());
    ASSERT_TRUE(data);
    EXPECT_FLOAT_EQ(data->GetAnglesHorz()[4], 180 * Rad);
    // Column 4 starts at index 4 x 5 = 20. A copy of the last column, 10 11 12 with its ends
    // doubled, gives 10 and 12 here; a copy of the column at 0 would give 1 and 3.
    EXPECT_EQ(data->GetIntensities()[20], 10.0f);
    EXPECT_EQ(data->GetIntensities()[24], 12.0f);
}

// Type B angles must lie in -90..90 on both axes; 100 either way is refused with 8 or 9. A
// horizontal list of 0..90 means mirrored halves, symmetry 5, and -90..90 means none, 0.
TEST_F(IESTest, TypeBRepairsAndSymmetry)
{
    struct Case
    {
        std::vector<float> vertical, horizontal;
        int status, symmetry;
        std::vector<std::string> messages;
    };
    // Type B says "range" for the vertical angles where type C says "list", so the two tests
    // cannot share this string.
    const std::string v = "Vertical angle range was invalid: FIXED!";
    const std::string h = "Horizontal angle list was invalid: FIXED!";
    const Case cases[] = {
        {Range(-90, 90, 10), Range(-90, 90, 10), 0, 0, {}},
        {Range(-90, 90, 10), Range(0, 90, 10), 0, 5, {}},
        {Range(-80, 80, 10), Range(10, 80, 10), 0, 5, {v, h}},
        {Range(0, 80, 10), Range(-90, 90, 10), 0, 0, {v}},
        {Range(-100, 90, 10), Range(0, 90, 10), 8, 0, {}},
        {Range(0, 100, 10), Range(0, 90, 10), 8, 0, {}},
        {Range(0, 90, 10), Range(-100, 90, 10), 9, 0, {}},
        {Range(0, 90, 10), Range(0, 100, 10), 9, 0, {}},
    };
    for (const Case& c : cases) {
        Profile profile;
        profile.type = 2;
        profile.vertical = c.vertical;
        profile.horizontal = c.horizontal;
        DataPtr data = Translate(profile.Text());
        EXPECT_EQ(translator->GetStatus(), c.status) << c.vertical.front() << " " << c.horizontal.front();
        if (data) {
            EXPECT_EQ(data->GetPhotometricType(), 2);
            EXPECT_EQ(data->GetSymmetryHorz(), c.symmetry);
            EXPECT_EQ(translator->GetMessages(), c.messages);
        }
    }
}

// Normalising divides by the largest value, which is 0 here. The table must stay 0; a plain 0 / 0
// would give NaN and fail the comparison.
TEST_F(IESTest, NormalisationOfAZeroTable)
{
    Profile profile;
    profile.intensities = std::vector<float>(37, 0.0f);
    DataPtr data = Translate(profile.Text());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetIntensities()[10], 0.0f);
    EXPECT_EQ(data->GetMaxIntensity(), 0.0f);
}

TEST_F(IESTest, LineEndsAndTheLastNumber)
{
    Profile profile;
    const std::string lf = profile.Text();
    std::string crlf, cr;
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    DataPtr reference = Translate(lf);
    ASSERT_TRUE(reference);
    // The third text loses its final newline, so the table has to be accepted without a line end
    // after it.
    for (const std::string& text : {crlf, cr, lf.substr(0, lf.size() - 1)}) {
        DataPtr data = Translate(text);
        ASSERT_TRUE(data) << translator->GetStatus();
        EXPECT_EQ(std::vector<float>(data->GetIntensities(), data->GetIntensities() + 37),
                  std::vector<float>(reference->GetIntensities(), reference->GetIntensities() + 37));
    }
    // The size bounds the text as well as the NUL does.
    EXPECT_FALSE(translator->Translate(lf.c_str(), lf.size() / 2));
    EXPECT_EQ(translator->GetStatus(), 2);
    // A null text counts as one that ends too early, whatever size comes with it.
    EXPECT_FALSE(translator->Translate(nullptr, 10));
    EXPECT_EQ(translator->GetStatus(), 2);
}

TEST_F(IESTest, EveryTruncationIsRefusedCleanly)
{
    Profile profile;
    profile.header = "IESNA:LM-63-1995\n[TEST] x\nTILT=INCLUDE\n1\n2\n0 90\n1 1\n";
    profile.vertical = Range(0, 90, 30);
    profile.horizontal = {0, 90};
    const std::string text = profile.Text();
    // Index of the last digit of the table, past the trailing space and newline.
    const size_t lastNumber = text.find_last_not_of(" \n");
    for (size_t length = 0; length < text.size(); ++length) {
        // The rest of the text still lies behind the given length with no NUL in between, so the
        // size alone marks the end.
        DataPtr data(static_cast<IAssetDataIES*>(translator->Translate(text.data(), length)));
        if (length > lastNumber) {
            // From here on just the trailing space and newline can be missing, so the profile is
            // complete.
            EXPECT_TRUE(data) << length;
        } else if (length < text.rfind(' ', lastNumber)) {
            // Below the space before the last number at least two values are missing or cut.
            // Lengths between the two conditions have to return but are not checked further.
            EXPECT_FALSE(data) << length;
            EXPECT_EQ(translator->GetStatus(), 2) << length;
        }
    }
}

TEST_F(IESTest, HostileCountsAndValues)
{
    struct Case
    {
        const char* name;
        // Replaces everything after the tilt line. The first six numbers are lamps, lumens,
        // multiplier, vertical count, horizontal count and type.
        std::string numbers;
        int status;
    };
    // Counts fail in three ways. Not a whole number that fits an int, such as 1.5 or 1e12, gives
    // 5; zero, negative or absurdly large counts give 6; and 60000 x 60000, or 3.6 billion values,
    // passes the count check but gives 2 because the text is too short. A whole number written as
    // 2.0 is accepted.
    const Case cases[] = {
        {"billions of angles", "1 1000 1 2000000000 2000000000 1 1 0 0 0 1 1 100\n0 90\n0\n1 2\n", 6},
        {"more than the text holds", "1 1000 1 60000 60000 1 1 0 0 0 1 1 100\n0 90\n0\n1 2\n", 2},
        {"no vertical angles", "1 1000 1 0 1 1 1 0 0 0 1 1 100\n0\n1\n", 6},
        {"negative count", "1 1000 1 -5 1 1 1 0 0 0 1 1 100\n0\n1\n", 6},
        {"not a number", "1 abc 1 2 1 1 1 0 0 0 1 1 100\n0 90\n0\n1 2\n", 5},
        {"NaN angle", "1 1000 1 2 1 1 1 0 0 0 1 1 100\n0 nan\n0\n1 2\n", 5},
        {"infinite value", "1 1000 1 2 1 1 1 0 0 0 1 1 100\n0 90\n0\n1 inf\n", 5},
        {"overflowing value", "1 1000 1 2 1 1 1 0 0 0 1 1 100\n0 90\n0\n1 1e999\n", 5},
        {"fractional count", "1.5 1000 1 2 1 1 1 0 0 0 1 1 100\n0 90\n0\n1 2\n", 5},
        {"count too large for int", "1 1000 1 1e12 1 1 1 0 0 0 1 1 100\n0 90\n0\n1 2\n", 5},
        {"whole count written as real", "1.0 1000 1 2.0 1 1 1 0 0 0 1 1 100\n0 90\n0\n1 2\n", 0},
        {"plus signs", "+1 +1000 1 2 1 1 1 0 0 0 1 1 100\n0 +90\n0\n1 2\n", 0},
    };
    for (const Case& c : cases) {
        DataPtr data = Translate("IESNA:LM-63-1995\nTILT=NONE\n" + c.numbers);
        EXPECT_EQ(translator->GetStatus(), c.status) << c.name;
        EXPECT_EQ(static_cast<bool>(data), c.status == 0) << c.name;
        if (c.status != 0) {
            ASSERT_EQ(translator->GetMessages().size(), 1u) << c.name;
            // The single message has to name the line where reading stopped.
            EXPECT_NE(translator->GetMessages()[0].find("(line "), std::string::npos) << c.name;
        }
    }
}

TEST_F(IESTest, EachTranslateStartsAfresh)
{
    Profile repaired;
    repaired.vertical = Range(0, 80, 10);
    ASSERT_TRUE(Translate(repaired.Text()));
    EXPECT_EQ(translator->GetMessages().size(), 1u);
    // Ends right after the version line. The single map entry left shows that the first profile's
    // entries are gone, though this translation failed.
    EXPECT_FALSE(Translate("IESNA91\n"));
    EXPECT_EQ(translator->GetStatus(), 2);
    EXPECT_EQ(translator->GetInfo().size(), 1u);
    Profile plain;
    ASSERT_TRUE(Translate(plain.Text()));
    EXPECT_TRUE(translator->GetMessages().empty());
    EXPECT_EQ(translator->GetInfo().count("Tilt Type"), 1u);
}

TEST_F(IESTest, VerboseLogsEachStepAtDebugLevel)
{
    Corvane::IMgrConsole* console = Corvane::GetMgrConsole();
    // The console manager is shared by the whole process, so its verbosity is saved here and
    // restored after the second translation.
    const int verbosity = console->GetVerbosity();
    Corvane::Testing::RecordingConsole log;
    console->AddConsole(&log);
    console->SetVerbosity(5);
    Profile profile;
    profile.vertical = Range(0, 80, 10);
    ASSERT_TRUE(Translate(profile.Text()));
    // The console already lets debug lines through, so this silence comes from the translator's
    // own verbose option, which is still off.
    EXPECT_TRUE(log.entries.empty());
    translator->SetVerbose(true);
    ASSERT_TRUE(Translate(profile.Text()));
    console->SetVerbosity(verbosity);
    console->RemoveConsole(&log, false);

    // Entries are joined before searching, because a step may be logged in several pieces.
    std::string all;
    for (const auto& entry : log.entries) {
        EXPECT_EQ(entry.level, Corvane::IConsole::Debug);
        all += entry.text;
    }
    // Angles are logged in radians: 10 degrees is 0.17 and prints as 0.2. Intensities are logged
    // as read: the first is 1.00, not the normalised 1 / 9.
    for (const char* step : {"Header Line: IESNA:LM-63-2002", "version     : IESNA_LM_63_2002\n", "Keyword line: [TEST] ABC",
                             "Tilt header : TILT=NONE", "vAngles     :   0.0   0.2", "hAngles     :   0.0",
                             "Intensity Data:       1.00", "Vertical angle list was invalid: FIXED!"}) {
        EXPECT_NE(all.find(step), std::string::npos) << step;
    }
}

TEST_F(IESTest, ProfileLoadsThroughTheAssetManager)
{
    Corvane::Testing::TempDir dir;
    Profile profile;
    profile.horizontal = {0, 90};
    Corvane::Testing::WriteFileText(dir.File("lamp.ies"), profile.Text());
    Corvane::IAsset::Status status = Corvane::IAsset::Unknown;
    Corvane::IMgrAssets* assets = Corvane::GetMgrAssets();
    // The manager borrows the translator; the fixture still owns it and reads its status
    // afterwards.
    Corvane::IAsset* asset = assets->AcquireAsset(Corvane::Path(dir.File("lamp.ies")), 4, translator.get(), &status);
    ASSERT_NE(asset, nullptr) << Corvane::IAsset::StatusString(status);
    auto* data = dynamic_cast<IAssetDataIES*>(asset->GetAssetData());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetNumAnglesHorz(), 2);
    EXPECT_EQ(data->GetSymmetryHorz(), 2);
    EXPECT_EQ(translator->GetStatus(), 0);
    assets->ReleaseAsset(asset);

    // The numbers stop after the lumens. The manager reports a general translation failure, and
    // the reason, 2, has to be read from the translator.
    Corvane::Testing::WriteFileText(dir.File("broken.ies"), "IESNA:LM-63-2002\nTILT=NONE\n1 1000\n");
    EXPECT_EQ(assets->AcquireAsset(Corvane::Path(dir.File("broken.ies")), 4, translator.get(), &status), nullptr);
    EXPECT_EQ(status, Corvane::IAsset::TranslationFailed);
    EXPECT_EQ(translator->GetStatus(), 2);
}

/*
 * Turns the text of an IES profile into an AssetDataIES. Translate clears the results of the last
 * call, makes the line ends uniform and gives the text to a Parser, which reads whole lines up to
 * the tilt line and single numbers from there on. The finished lists go through RepairAnglesIES,
 * which closes incomplete angle ranges and finds the horizontal symmetry, and then, if asked for,
 * through NormalizeIES. A failure comes back as a null result with a status and a message; the
 * repair functions return 0 for success. The parser writes info and messages straight into its
 * owner, so entries made before a failure remain.
 */
#include "render/sampling/AssetTranslatorIES.h"

#include "core/IMgrConsole.h"
#include "render/sampling/AssetDataIES.h"
#include "render/sampling/SamplingConstants.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <sstream>
#include <string_view>

namespace Corvane::Render {

namespace {

// The angle lists are in radians from _ReadAngles on; AngleSummary turns them back into degrees
// for display.
constexpr float DegToRad = 0.017453292f;
constexpr float RadToDeg = 57.29578f;
constexpr float ThreeHalfPi = 4.712389f;
// Limits just below pi/2, pi, 3pi/2 and 2pi, and just above pi/2.
constexpr float BelowHalfPi = 1.5707954f;
constexpr float BelowPi = 3.1415918f;
constexpr float BelowThreeHalfPi = 4.712388f;
constexpr float BelowTwoPi = 6.2831845f;
constexpr float AboveHalfPi = 1.5707973f;

// An absolute tolerance in radians, needed because degrees times DegToRad may miss the constant by
// a rounding step. Floats near 2 pi lie about 0.0000005 apart, so it covers two such steps.
bool Equal(float a, float b) { return std::fabs(a - b) < 0.000001f; }
// A value that rounding has pushed just under 0 still counts as 0.
bool BelowZero(float a) { return a < -0.000001f; }

// Indexed by AssetDataIES::version, so the order is fixed by the codes 0 to 3.
const char* const VersionNames[] = {"IESNA_LM_63_1986", "IESNA_LM_63_1991", "IESNA_LM_63_1995", "IESNA_LM_63_2002"};
// Indexed by symmetryHorz. The order must match the codes that RepairTypeC (0 to 4) and
// RepairTypeB (0 and 5) set.
const char* const SymmetryNames[] = {"No symmetry", "Constant", "0..90 (Quad Symmetry)", "0..180 / 180..360",
                                     "90..270 / 270..90", "0..90 / -90..0"};

// Does not depend on the locale and is defined for negative char values, which std::isspace does
// not accept.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// "37 [0..90]": the count and the first and last angle in degrees.
std::string AngleSummary(const std::vector<float>& angles)
{
    std::ostringstream text;
    // The list must not be empty, as front and back are read; the parser refuses counts below 1
    // before it gets here.
    text << angles.size() << " [" << angles.front() * RadToDeg << ".." << angles.back() * RadToDeg << "]";
    return text.str();
}

// The vertical values of every horizontal column get one more in front or at the end.
void InsertVertical(AssetDataIES& d, bool front, float angle)
{
    // Taken before the insertion: the old table is read with the old column length.
    const size_t nV = d.anglesVert.size();
    const size_t nH = d.anglesHorz.size();
    std::vector<float> intensities;
    intensities.reserve((nV + 1) * nH);
    for (size_t h = 0; h < nH; ++h) {
        // The table is stored column by column, so with 3 vertical angles the column of horizontal
        // angle 2 starts at value 6.
        const float* column = d.intensities.data() + h * nV;
        if (front) {
            // Repeating the nearest value keeps the intensity constant between the old end of the
            // list and the new angle.
            intensities.push_back(column[0]);
        }
        intensities.insert(intensities.end(), column, column + nV);
        if (!front) {
            intensities.push_back(column[nV - 1]);
        }
    }
    std::vector<float> angles = d.anglesVert;
    angles.insert(front ? angles.begin() : angles.end(), angle);
    // Both new lists are complete before the first swap, so running out of memory while building
    // them leaves the profile unchanged.
    d.anglesVert.swap(angles);
    d.intensities.swap(intensities);
    d.numAnglesVert = static_cast<int>(d.anglesVert.size());
}

// A new horizontal angle copies the first column, or at the end the last one unless the list
// then closes the full circle, where the copy of the first keeps the profile continuous.
void InsertHorizontal(AssetDataIES& d, bool front, float angle)
{
    const size_t nV = d.anglesVert.size();
    std::vector<float> angles = d.anglesHorz;
    angles.insert(front ? angles.begin() : angles.end(), angle);
    // Tested on the list that already holds the new angle, so back() is the closing angle when one
    // is appended.
    const bool fullCircle = Equal(angles.front(), 0.0f) && Equal(angles.back(), TwoPi);
    std::vector<float> intensities;
    intensities.reserve(d.intensities.size() + nV);
    const auto first = d.intensities.begin();
    // The start of the last column, which relies on the table holding exactly one column for each
    // horizontal angle.
    const auto last = d.intensities.end() - static_cast<std::ptrdiff_t>(nV);
    if (front) {
        intensities.insert(intensities.end(), first, first + static_cast<std::ptrdiff_t>(nV));
    }
    intensities.insert(intensities.end(), d.intensities.begin(), d.intensities.end());
    if (!front) {
        // A list of 0..330 closed with 360 repeats the column of 0, since both are the same
        // direction. A list of 0..45 closed with 90 repeats the column of 45.
        const auto source = fullCircle ? first : last;
        intensities.insert(intensities.end(), source, source + static_cast<std::ptrdiff_t>(nV));
    }
    d.anglesHorz.swap(angles);
    d.intensities.swap(intensities);
    d.numAnglesHorz = static_cast<int>(d.anglesHorz.size());
}

// The horizontal list must end at 0 or at one of the closing angles; otherwise the first closing
// angle whose limit lies above the last angle is appended. 9 when none fits, or the list may not
// be repaired.
int CloseHorizontal(AssetDataIES& d, bool repair, std::initializer_list<std::pair<float, float>> closings,
                    bool& fixed)
{
    const float last = d.anglesHorz.back();
    // An end at 0 is accepted because a list with the single angle 0 describes a profile that is
    // the same all around.
    if (Equal(last, 0.0f) ||
        std::any_of(closings.begin(), closings.end(), [last](const auto& c) { return Equal(last, c.second); })) {
        return 0;
    }
    if (!repair || BelowZero(last)) {
        return IAssetTranslatorIES::StatusInvalidHorzAngles;
    }
    // The closings must be given in ascending order, as the first limit above the last angle wins.
    // For example 100 degrees, about 1.745, is not below the limit for 90 and gets 180.
    for (const auto& [limit, angle] : closings) {
        // The limits lie just under their angles; a last angle that already equals a closing angle
        // was accepted above.
        if (last < limit) {
            InsertHorizontal(d, false, angle);
            fixed = true;
            return 0;
        }
    }
    return IAssetTranslatorIES::StatusInvalidHorzAngles;
}

// A vertical list must start at 0 or 90 degrees and end at 90 or 180. With repair off, a list that
// does not is refused. Vertical and horizontal lists are handled in turn, each with its own
// message if it was changed, and the ends of the horizontal list then decide the symmetry.
int RepairTypeC(AssetDataIES& d, bool repair, std::vector<std::string>& messages)
{
    using S = IAssetTranslatorIES::Status;
    bool fixed = false;
    float first = d.anglesVert.front();
    if (!Equal(first, 0.0f) && !Equal(first, HalfPi)) {
        // Below 0 a new first angle would put the list out of order.
        if (!repair || BelowZero(first)) {
            return S::StatusInvalidVertAngles;
        }
        // A first angle of 10 degrees gets a 0 in front, and one of 100 gets a 90.
        InsertVertical(d, true, first < BelowHalfPi ? 0.0f : HalfPi);
        fixed = true;
    }
    const float last = d.anglesVert.back();
    if (!Equal(last, HalfPi) && !Equal(last, Pi)) {
        // The end is chosen by the last angle, so the list stays in order; beyond pi nothing fits.
        if (!repair || last > Pi) {
            return S::StatusInvalidVertAngles;
        }
        // A last angle of 80 degrees gets 90 and one of 120 gets 180. A list with the single angle
        // 45 passes through both insertions and becomes 0, 45, 90.
        InsertVertical(d, false, last < BelowHalfPi ? HalfPi : Pi);
        fixed = true;
    }
    if (fixed) {
        messages.push_back("Vertical angle list was invalid: FIXED!");
    }

    // The flag is used again for the horizontal list, so it must not carry over the result of the
    // vertical one.
    fixed = false;
    first = d.anglesHorz.front();
    // Version 3 lets the list begin at 0 and nowhere else, so with repair on a list from 90 gets a
    // 0 in front. The other versions accept 90 as a start.
    if (d.version == 3) {
        if (!Equal(first, 0.0f)) {
            if (BelowZero(first) || !repair) {
                return S::StatusInvalidHorzAngles;
            }
            InsertHorizontal(d, true, 0.0f);
            fixed = true;
        }
        if (int status = CloseHorizontal(d, repair, {{BelowHalfPi, HalfPi}, {BelowPi, Pi}, {BelowTwoPi, TwoPi}}, fixed)) {
            return status;
        }
    } else if (Equal(first, 0.0f) || Equal(first, HalfPi)) {
        if (int status = CloseHorizontal(d, repair,
                                         {{BelowHalfPi, HalfPi}, {BelowPi, Pi}, {BelowThreeHalfPi, ThreeHalfPi}, {BelowTwoPi, TwoPi}}, fixed)) {
            return status;
        }
    } else {
        if (BelowZero(first) || !repair) {
            return S::StatusInvalidHorzAngles;
        }
        InsertHorizontal(d, true, first < BelowHalfPi ? 0.0f : HalfPi);
        fixed = true;
    }
    if (fixed) {
        messages.push_back("Horizontal angle list was invalid: FIXED!");
    }

    // Both ends are read again, because the insertions above may have replaced them.
    first = d.anglesHorz.front();
    const float lastH = d.anglesHorz.back();
    if (Equal(first, 0.0f)) {
        if (Equal(lastH, 0.0f)) {
            // First and last are both 0, which is the profile with one horizontal column.
            d.symmetryHorz = 1;
        } else if (Equal(lastH, HalfPi)) {
            d.symmetryHorz = 2;
        } else if (Equal(lastH, Pi)) {
            d.symmetryHorz = 3;
        } else if (Equal(lastH, TwoPi)) {
            d.symmetryHorz = 0;
        } else {
            return S::StatusInvalidData;
        }
    } else if (Equal(first, HalfPi) && Equal(lastH, ThreeHalfPi)) {
        d.symmetryHorz = 4;
    } else {
        // Ends that match none of the pairs above have no symmetry code, and SymmetryNames could
        // not be indexed for them.
        return S::StatusInvalidData;
    }
    return 0;
}

// Type B lists run over [-pi/2, pi/2] or [0, pi/2].
int RepairTypeBList(AssetDataIES& d, bool vertical, bool repair, bool& fixed)
{
    // The insertions swap a new list into the member, which this reference keeps naming.
    const std::vector<float>& angles = vertical ? d.anglesVert : d.anglesHorz;
    using S = IAssetTranslatorIES::Status;
    const int failure = vertical ? S::StatusInvalidVertAngles : S::StatusInvalidHorzAngles;
    const float first = angles.front();
    if (!Equal(first, -HalfPi) && !Equal(first, 0.0f)) {
        // Beyond -90 degrees neither start can go in front without breaking the ascending order.
        if (first < -AboveHalfPi || !repair) {
            return failure;
        }
        // A list from -30 degrees gets -90 in front, and one from 20 gets 0.
        const float angle = first < 0.0f ? -HalfPi : 0.0f;
        vertical ? InsertVertical(d, true, angle) : InsertHorizontal(d, true, angle);
        fixed = true;
    }
    // Read only after a possible insertion in front, through the reference to the member, so it
    // sees the list as it is now.
    const float last = angles.back();
    if (!Equal(last, HalfPi)) {
        if (last > AboveHalfPi || !repair) {
            return failure;
        }
        vertical ? InsertVertical(d, false, HalfPi) : InsertHorizontal(d, false, HalfPi);
        fixed = true;
    }
    return 0;
}

int RepairTypeB(AssetDataIES& d, bool repair, std::vector<std::string>& messages)
{
    bool fixed = false;
    if (int status = RepairTypeBList(d, true, repair, fixed)) {
        return status;
    }
    if (fixed) {
        messages.push_back("Vertical angle range was invalid: FIXED!");
    }
    // Cleared so that a repaired vertical list does not cause a message about the horizontal one.
    fixed = false;
    if (int status = RepairTypeBList(d, false, repair, fixed)) {
        return status;
    }
    if (fixed) {
        messages.push_back("Horizontal angle list was invalid: FIXED!");
    }
    // After the repair the list ends at 90 degrees and starts at -90 or 0, so these two results
    // cover both cases: 5 for the half range, 0 for the full one.
    d.symmetryHorz = Equal(d.anglesHorz.front(), 0.0f) && Equal(d.anglesHorz.back(), HalfPi) ? 5 : 0;
    return 0;
}

}

// Returns 0 or the status to fail with. Lists and table may already have been changed when a later
// check fails, so the data is fit for use only after a 0.
int RepairAnglesIES(AssetDataIES& data, bool repair, std::vector<std::string>& messages)
{
    // The repairs read the front and back of both lists, which an empty list does not have.
    if (data.anglesVert.empty() || data.anglesHorz.empty()) {
        return IAssetTranslatorIES::StatusNoMemory;
    }
    // Type 2 takes the type B rules and every other value the type C rules; the parser lets only 1
    // and 2 through.
    return data.photometricType == 2 ? RepairTypeB(data, repair, messages) : RepairTypeC(data, repair, messages);
}

// Scales the table so that its peak is 1 and keeps the real peak in maxIntensity. It must run once
// for a profile, since a second run would multiply the ballast factor in again.
void NormalizeIES(AssetDataIES& data)
{
    data.candelaMultiplier *= data.ballastFactor;
    data.totalLumens = static_cast<float>(data.numLamps) * data.lumensPerLamp;
    // Starting at 0 means that a table without a positive value has a peak of 0, and the division
    // below is then skipped.
    float largest = 0.0f;
    for (float v : data.intensities) {
        largest = std::max(largest, v);
    }
    if (largest != 0.0f) {
        for (float& v : data.intensities) {
            v /= largest;
        }
    }
    // Uses the multiplier that already holds the ballast factor. With values 200 and 500, a
    // multiplier of 2 and a ballast factor of 0.9, the table becomes 0.4 and 1 and the peak 500 *
    // 1.8 = 900.
    data.maxIntensity = largest * data.candelaMultiplier;
}

// One Translate: reads the text line by line and then token by token, failing with a status and
// a message that names the line.
class AssetTranslatorIES::Parser
{
public:
    // The parser keeps its own copy of the text, because the tokens it hands out are views into
    // it.
    Parser(AssetTranslatorIES& owner, std::string text) : _owner(owner), _text(std::move(text)) {}

    std::unique_ptr<AssetDataIES> Run();
    int Status() const { return _status; }

private:
    // End means that no token was left, Bad that there was one which is not a finite number.
    enum class Read { Ok, End, Bad };

    // Returns false in every case, so a reading function can fail with a single return statement.
    bool _Fail(int status, const std::string& what);
    bool _ReadLine(std::string& line);
    Read _Token(std::string_view& token);
    Read _Number(double& value);
    // Reads one number, failing with status 2 at the end of the text, else 5 (also for a value
    // that is not whole when whole is asked, or does not fit the field).
    bool _Value(double& value, const char* what, bool whole);
    bool _Float(float& out, const char* what);
    bool _Int(int& out, const char* what);
    // Whether the rest of the text can still hold count more numbers.
    bool _Holds(double count) const { return count <= static_cast<double>(_text.size() - _pos) / 2.0 + 1.0; }
    // Counts the line ends before the read position. After a token that position is still in front
    // of the line end, so a bad number is reported with its own line.
    int _Line() const { return 1 + static_cast<int>(std::count(_text.begin(), _text.begin() + static_cast<std::ptrdiff_t>(_pos), '\n')); }
    bool _ReadAngles(std::vector<float>& angles, int count, const char* what, const char* verboseTitle);
    void _Debug(const std::string& text);

    AssetTranslatorIES& _owner;
    std::string _text;
    size_t _pos = 0;
    int _status = StatusNothingRead;
};

bool AssetTranslatorIES::Parser::_Fail(int status, const std::string& what)
{
    _status = status;
    std::string message = what + " (line " + std::to_string(_Line()) + ")";
    _Debug(message + "\n");
    // The message is moved away here, so the debug output above has to come first.
    _owner._messages.push_back(std::move(message));
    return false;
}

void AssetTranslatorIES::Parser::_Debug(const std::string& text)
{
    if (_owner._verbose) {
        // The text can hold parts of the file, so it is passed as an argument; as the format
        // itself, a percent sign in it would be taken for a conversion.
        GetMgrConsole()->Debug("%s", text.c_str());
    }
}

bool AssetTranslatorIES::Parser::_ReadLine(std::string& line)
{
    const size_t end = _text.find('\n', _pos);
    // A last line without a line end counts as truncated too, since the lines read this way must
    // be followed by numbers.
    if (end == std::string::npos) {
        // Moves to the end so that the message names the last line of the text.
        _pos = _text.size();
        return _Fail(StatusTruncated, "The file ended before the photometric data");
    }
    line.assign(_text, _pos, end - _pos);
    _pos = end + 1;
    return true;
}

AssetTranslatorIES::Parser::Read AssetTranslatorIES::Parser::_Token(std::string_view& token)
{
    while (_pos < _text.size() && IsSpace(_text[_pos])) {
        ++_pos;
    }
    if (_pos == _text.size()) {
        return Read::End;
    }
    const size_t start = _pos;
    while (_pos < _text.size() && !IsSpace(_text[_pos])) {
        ++_pos;
    }
    // The view stays valid as long as _text does, and nothing changes _text after construction.
    token = std::string_view(_text).substr(start, _pos - start);
    return Read::Ok;
}

AssetTranslatorIES::Parser::Read AssetTranslatorIES::Parser::_Number(double& value)
{
    std::string_view token;
    const Read read = _Token(token);
    if (read != Read::Ok) {
        return read;
    }
    // std::from_chars does not accept a leading plus sign. A plus standing alone is left in place
    // and fails as a number.
    if (token.size() > 1 && token[0] == '+') {
        token.remove_prefix(1);
    }
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token has to be used up, so 12abc is bad and not 12. The last test rejects
    // infinity and NaN, which std::from_chars can read.
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) {
        return Read::Bad;
    }
    return Read::Ok;
}

bool AssetTranslatorIES::Parser::_Value(double& value, const char* what, bool whole)
{
    const Read read = _Number(value);
    // A token cut off by the end of the text is a truncation, as it would be for a stream.
    if (read == Read::End || (read == Read::Bad && _pos == _text.size())) {
        return _Fail(StatusTruncated, std::string("The file ended before the ") + what);
    }
    // A whole number may be written as 8.0 or 1e1, but not as 8.5. The two limits keep the later
    // casts to int and float within range.
    const bool fits = whole ? value == std::trunc(value) && std::fabs(value) <= 2147483647.0
                            : std::fabs(value) <= 3.4e38;
    if (read == Read::Bad || !fits) {
        return _Fail(StatusInvalidData, std::string(whole ? "Invalid whole number for the " : "Invalid number for the ") + what);
    }
    return true;
}

bool AssetTranslatorIES::Parser::_Float(float& out, const char* what)
{
    double value = 0.0;
    if (!_Value(value, what, false)) {
        return false;
    }
    // Written on success alone, so a failed read leaves the field as it was.
    out = static_cast<float>(value);
    return true;
}

bool AssetTranslatorIES::Parser::_Int(int& out, const char* what)
{
    double value = 0.0;
    if (!_Value(value, what, true)) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// The vector must already have count elements, because the values are stored by index. Values are
// read in degrees and stored in radians.
bool AssetTranslatorIES::Parser::_ReadAngles(std::vector<float>& angles, int count, const char* what,
                                             const char* verboseTitle)
{
    std::string verbose = verboseTitle;
    for (int i = 0; i < count; ++i) {
        float degrees = 0.0f;
        if (!_Float(degrees, what)) {
            return false;
        }
        angles[static_cast<size_t>(i)] = degrees * DegToRad;
        if (_owner._verbose) {
            char value[32];
            // A very large value is cut to the size of the buffer, which affects the debug text
            // and not the stored angle.
            std::snprintf(value, sizeof value, " %5.1f", angles[static_cast<size_t>(i)]);
            verbose += value;
        }
    }
    _Debug(verbose + "\n");
    return true;
}

// Reads in the order of the format: version line, keyword lines, tilt line, tilt data, lamp
// values, angle lists and intensities. Each step starts where the last one left _pos, so steps
// cannot be swapped. A null return always follows a _Fail, which has set the status.
std::unique_ptr<AssetDataIES> AssetTranslatorIES::Parser::Run()
{
    auto data = std::make_unique<AssetDataIES>();
    auto& info = _owner._info;
    std::string line;
    if (!_ReadLine(line)) {
        return nullptr;
    }
    _Debug("\nHeader Line: " + line);
    bool firstIsKeyword = false;
    if (line == "IESNA91") {
        data->version = 1;
    } else if (line == "IESNA:LM-63-1995") {
        data->version = 2;
    } else if (line == "IESNA:LM-63-2002") {
        data->version = 3;
    } else {
        data->version = 0;
        // A first line that names no version is content already, a keyword or even the tilt line,
        // so it must go through the loop below instead of being replaced by the next line.
        firstIsKeyword = true;
    }
    _Debug(std::string("version     : ") + VersionNames[data->version] + "\n");
    info["File Format"] = VersionNames[data->version];
    if (!firstIsKeyword && !_ReadLine(line)) {
        return nullptr;
    }

    // A line shorter than five characters simply compares as different, so empty lines need no
    // test of their own.
    while (line.compare(0, 5, "TILT=") != 0) {
        _Debug("Keyword line: " + line);
        if (line.size() > 1 && _owner._parseKeywords) {
            const size_t open = line.find('[');
            const size_t close = line.rfind(']');
            if (open != std::string::npos && close != std::string::npos && close > open) {
                // A line such as [TEST]ABC gives the key TEST with the value ABC. An existing key
                // is left alone by emplace, so the first of several lines with the same keyword is
                // the one kept.
                info.emplace(line.substr(open + 1, close - open - 1), line.substr(close + 1));
            } else {
                info.emplace("keyword", line);
            }
        }
        if (!_ReadLine(line)) {
            return nullptr;
        }
    }

    _Debug("Tilt header : " + line);
    const std::string tilt = line.substr(5);
    // Compares the beginning alone, so trailing blanks after the word do no harm.
    if (tilt.compare(0, 4, "NONE") == 0) {
        data->tiltType = 0;
        info["Tilt Type"] = "None";
    } else if (tilt.compare(0, 7, "INCLUDE") == 0) {
        data->tiltType = 1;
        info["Tilt Type"] = "Included";
        // From here on numbers are read as tokens, and line breaks between them have no meaning.
        if (!_Int(data->lampToLuminaireGeometry, "lamp-to-luminaire geometry") ||
            !_Int(data->numTiltPairs, "number of tilt angles")) {
            return nullptr;
        }
        _Debug("\nTilt Type   : " + std::to_string(data->lampToLuminaireGeometry));
        _Debug("\n# Tilt Vals : " + std::to_string(data->numTiltPairs));
        if (data->numTiltPairs < 0) {
            _Fail(StatusInvalidData, "Negative number of tilt angles");
            return nullptr;
        }
        // Each pair stands for an angle and a factor. The product is formed as a double, so a huge
        // count cannot overflow before it is refused.
        if (!_Holds(2.0 * data->numTiltPairs)) {
            _pos = _text.size();
            _Fail(StatusTruncated, "The file ended before the tilt values");
            return nullptr;
        }
        // The tilt values are read just to step over them and to check that they are numbers; all
        // angles come first, then all factors.
        for (int i = 0; i < 2 * data->numTiltPairs; ++i) {
            float dropped = 0.0f;
            if (!_Float(dropped, i < data->numTiltPairs ? "tilt angles" : "tilt multiplying factors")) {
                return nullptr;
            }
        }
        // Tested after the values have been read, so a damaged tilt block is reported as damaged
        // even where tilt is not allowed.
        if (!_owner._allowTilt) {
            _Fail(StatusTiltNotAllowed, "The profile carries tilt data, which is not allowed");
            return nullptr;
        }
        // The tilt was accepted and dropped, so the profile counts as one without tilt, while the
        // info entry still says that it was included.
        data->tiltType = 0;
    } else {
        data->tiltType = 2;
        info["Tilt Type"] = "From File";
        info["Tilt File"] = tilt;
        if (!_owner._allowTilt) {
            _Fail(StatusTiltNotAllowed, "The profile names a tilt file, which is not allowed");
            return nullptr;
        }
        // The named file is not opened; its name stays available in the info entries.
        data->tiltType = 0;
    }

    float dropped = 0.0f;
    // The calls stand in the order of the values in the text, and the chain stops at the first one
    // that fails, which has already reported what was missing.
    if (!_Int(data->numLamps, "number of lamps") || !_Float(data->lumensPerLamp, "lumens per lamp") ||
        !_Float(data->candelaMultiplier, "candela multiplier") ||
        !_Int(data->numAnglesVert, "number of vertical angles") ||
        !_Int(data->numAnglesHorz, "number of horizontal angles") ||
        !_Int(data->photometricType, "photometric type") || !_Int(data->unitsType, "units type") ||
        !_Float(data->width, "width") || !_Float(data->length, "length") || !_Float(data->height, "height") ||
        !_Float(data->ballastFactor, "ballast factor") || !_Float(dropped, "future use value") ||
        !_Float(data->inputWatts, "input watts")) {
        return nullptr;
    }
    // A negative size is accepted and its magnitude kept; the sign is not recorded.
    data->width = std::fabs(data->width);
    data->length = std::fabs(data->length);
    data->height = std::fabs(data->height);
    if (data->photometricType < 1 || data->photometricType > 3) {
        _Fail(StatusInvalidData, "Photometric type " + std::to_string(data->photometricType) + " is not 1, 2 or 3");
        return nullptr;
    }
    if (data->photometricType == 3) {
        _Fail(StatusTypeA, "Photometric type A is not supported");
        return nullptr;
    }
    const int nV = data->numAnglesVert;
    const int nH = data->numAnglesHorz;
    // AngleSummary and the repairs read the first and last elements of both lists and rely on this
    // check.
    if (nV < 1 || nH < 1) {
        _Fail(StatusNoMemory, "The profile needs at least one vertical and one horizontal angle");
        return nullptr;
    }
    if (nV > MaxAngles || nH > MaxAngles) {
        _Fail(StatusNoMemory, "More than " + std::to_string(MaxAngles) + " angles in a list");
        return nullptr;
    }
    // Every value takes at least two characters, so a text too short for the table cannot
    // complete it: refuse before allocating for counts it cannot back.
    const double values = static_cast<double>(nV) + nH + static_cast<double>(nV) * nH;
    // A table of 37 x 5 announces 37 + 5 + 185 = 227 numbers, which passes only if at least 452
    // characters are left.
    if (!_Holds(values)) {
        _pos = _text.size();
        _Fail(StatusTruncated, "The file ended before the " + std::to_string(nV) + " x " + std::to_string(nH) +
                                   " intensities it announces");
        return nullptr;
    }
    data->anglesVert.resize(static_cast<size_t>(nV));
    data->anglesHorz.resize(static_cast<size_t>(nH));
    data->intensities.resize(static_cast<size_t>(nV) * static_cast<size_t>(nH));

    if (!_ReadAngles(data->anglesVert, nV, "vertical angles", "vAngles     :")) {
        return nullptr;
    }
    // Recorded before the repair, so that it can be compared with the Fixed entries written after
    // it.
    info["Vert. Angles"] = AngleSummary(data->anglesVert);
    if (!_ReadAngles(data->anglesHorz, nH, "horizontal angles", "hAngles     :")) {
        return nullptr;
    }
    info["Horz. Angles"] = AngleSummary(data->anglesHorz);
    std::string verbose = "Intensity Data:";
    // The text gives all vertical values for the first horizontal angle, then those for the next,
    // which is the order the insertions expect.
    for (float& value : data->intensities) {
        if (!_Float(value, "candela values")) {
            return nullptr;
        }
        if (_owner._verbose) {
            char text[32];
            std::snprintf(text, sizeof text, " %10.2f", value);
            verbose += text;
        }
    }
    _Debug(verbose + "\n");

    // Remembers where the repair messages start, so that just these are echoed below; _Fail echoes
    // its own.
    const size_t repairsBefore = _owner._messages.size();
    const int repaired = RepairAnglesIES(*data, _owner._repairAngles, _owner._messages);
    for (size_t m = repairsBefore; m < _owner._messages.size(); ++m) {
        _Debug(_owner._messages[m] + "\n");
    }
    if (repaired != 0) {
        _Fail(repaired, repaired == StatusInvalidVertAngles   ? "Invalid vertical angle list"
                        : repaired == StatusInvalidHorzAngles ? "Invalid horizontal angle list"
                                                              : "The horizontal angles fit no symmetry");
        return nullptr;
    }
    info["Horz. Symmetry"] = SymmetryNames[data->symmetryHorz];
    info["Fixed V. Angles"] = AngleSummary(data->anglesVert);
    info["Fixed H. Angles"] = AngleSummary(data->anglesHorz);
    if (_owner._normalize) {
        NormalizeIES(*data);
    }
    // Set at the very end, so no earlier return can leave the status for a successful read.
    _status = StatusRead;
    return data;
}

// Returns a profile that the caller owns and gives back through DeleteThis, or null with the
// reason in the status and messages. Info and messages describe the latest call alone, as both are
// cleared first.
IAssetData* AssetTranslatorIES::Translate(const char* text, size_t size)
{
    _status = StatusNothingRead;
    _info.clear();
    _messages.clear();
    try {
        // The text ends at its first NUL, if any.
        std::string_view source;
        if (text != nullptr) {
            // The search stops at size, so the text need not end with a NUL. A null pointer leaves
            // the source empty, which then fails as truncated.
            const void* nul = std::memchr(text, '\0', size);
            source = std::string_view(text, nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size);
        }
        // Uniform line ends: CR LF, then any lone CR, become LF.
        std::string normalised;
        // Line ends become shorter or keep their length, so this one reservation is enough.
        normalised.reserve(source.size());
        for (size_t i = 0; i < source.size(); ++i) {
            // For example a CR LF b CR c becomes a LF b LF c, which keeps the line numbers in
            // messages right for each style of line end.
            if (source[i] == '\r') {
                normalised += '\n';
                if (i + 1 < source.size() && source[i + 1] == '\n') {
                    ++i;
                }
            } else {
                normalised += source[i];
            }
        }
        Parser parser(*this, std::move(normalised));
        std::unique_ptr<AssetDataIES> data = parser.Run();
        _status = parser.Status();
        return data.release();
    } catch (const std::bad_alloc&) {
        // The lists, the table and the text copies may all run out of memory; the half-built
        // profile has been freed by its unique_ptr by the time this runs.
        _status = StatusNoMemory;
        _messages.push_back("Not enough memory for the profile");
        return nullptr;
    }
}

// Answers null when there is no memory, instead of throwing.
IAssetTranslatorIES* CreateNewAssetTranslatorIES() { return new (std::nothrow) AssetTranslatorIES(); }

}

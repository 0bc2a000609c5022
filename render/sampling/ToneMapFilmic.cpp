/*
 * Maps a picture through one of four film curves after deriving an exposure from its measured
 * brightness. InitSession starts two worker pools and InitPass gives them the pass and gathers
 * elapsed time. Prepare then measures the exposure region, moves the adapted luminance and key
 * towards it, and sets every map unit up with the same pointers and constants. MapColors runs
 * those units on the pool, while BeginRows followed by MapRows lets a caller map bands of rows
 * itself. The two parametric curves also have vector paths, which must follow the scalar
 * arithmetic step by step.
 */
#include "render/sampling/ToneMapFilmic.h"

#include "core/IMgrConsole.h"
#include "render/sampling/IMgrToneMaps.h"
#include "render/sampling/WideLanes.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Corvane::Render {

[[gnu::used]] static const uint64_t s_registeredToneMapFilmic = RegisterToneMap<ToneMapFilmic>();

namespace {

// Beyond this the curves are flat to float precision; capping keeps x squared finite.
constexpr float kCurveCap = 1e15f;

// The comparison is false for NaN, so NaN becomes the cap as well.
inline float Cap(float x) { return x < kCurveCap ? x : kCurveCap; }

} // namespace

float FilmicCurve::operator()(float x) const
{
    x = Cap(x);
    // At x = 0 the fraction is D E / (D F), which the final E / F cancels, so black stays at 0.
    // With the default constants x = 1 gives 0.23 / 0.94 - 0.1034, about 0.141, and large x levels
    // off near 1 - E / F, about 0.897.
    return (x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F) - E / F;
}

float ToneMapFilmic::FixedCurve(float x)
{
    x = Cap(x);
    // Rises from 0 towards 1, as the numerator stays below the denominator for positive x; x = 1
    // gives 6.7 / 7.96, about 0.842.
    return (x * (6.2f * x + 0.5f)) / (x * (6.2f * x + 1.7f) + 0.06f);
}

void FilmicMapUnit::Setup(const Color4fSSE* in, Color4fSSE* out, float scale_, const FilmicCurve&, float)
{
    input = in;
    output = out;
    scale = scale_;
}

void FilmicWorkUnit_MapYAdv::Setup(const Color4fSSE* in, Color4fSSE* out, float scale_, const FilmicCurve& curve_,
                                   float whitePoint)
{
    FilmicMapUnit::Setup(in, out, scale_, curve_, whitePoint);
    curve = curve_;
    // The curve sees scaled values, so the white point is scaled too before it goes in.
    // Multiplying by this reciprocal makes a luminance equal to the white point come out as 1.
    whiteScale = FiniteOrZero(1.0f / curve(scale_ * whitePoint));
}

void FilmicWorkUnit_MapRGBAdv::Setup(const Color4fSSE* in, Color4fSSE* out, float scale_, const FilmicCurve& curve_,
                                     float whitePoint)
{
    FilmicWorkUnit_MapYAdv::Setup(in, out, scale_, curve_, whitePoint);
    // Replaces the factor the base Setup has just stored. Clamping first turns a negative curve
    // value at the white point into 0, whose reciprocal is not finite, so the factor ends at 0
    // rather than below it.
    whiteScale = FiniteOrZero(1.0f / ClampChannel(curve(scale_ * whitePoint)));
}

namespace {

// A band of a full-resolution pass as one range of pixels; the pixels on the pass stride
// otherwise.
template <class Unit>
void RunBand(Unit& unit, int index, IImgOpWorkDispatch* dispatch)
{
    int stride = 1, first = 0, end = 0;
    dispatch->GetBand(index, stride, first, end);
    if (stride == 1) {
        const size_t width = static_cast<size_t>(dispatch->GetWidth());
        const size_t to = static_cast<size_t>(std::min(end, dispatch->GetHeight())) * width;
        // A band may start or end below the picture. With height 10 and rows 12 to 16 both limits
        // become 10 x width and the range is empty; without the inner minimum the unsigned length
        // to - from would wrap round.
        unit.MapRange(std::min(static_cast<size_t>(first) * width, to), to);
        return;
    }
    // MapPixel is not virtual, so Unit has to be the concrete class. That is why
    // FilmicWorkUnit_MapRGBAdv overrides Run although its body reads the same as its base's: the
    // inherited one would map strided passes by luminance.
    ForBandPixels(dispatch, index, [&unit](size_t i, int, int) { unit.MapPixel(i); });
}

template <class Unit>
void MapEach(const Unit& unit, const Color4fSSE* in, Color4fSSE* out, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        unit.MapOne(in[i], out[i]);
}

// The film curve's constants as the per-pixel code forms them, each product and quotient rounded
// to float on its own, one per lane.
struct WideCurve
{
    [[gnu::target("avx512f")]] explicit WideCurve(const FilmicCurve& curve)
        : a(_mm512_set1_ps(curve.A)), b(_mm512_set1_ps(curve.B)), cb(_mm512_set1_ps(curve.C * curve.B)),
          de(_mm512_set1_ps(curve.D * curve.E)), df(_mm512_set1_ps(curve.D * curve.F)),
          ef(_mm512_set1_ps(curve.E / curve.F))
    {
    }
    // FilmicCurve::operator() of x already capped, lane by lane.
    [[gnu::target("avx512f"), gnu::always_inline]] inline __m512 operator()(__m512 x) const
    {
        using namespace Wide;
        const __m512 ax = Mul(a, x);
        return Sub(Div(Add(Mul(x, Add(ax, cb)), de), Add(Mul(x, Add(ax, b)), df)), ef);
    }
    __m512 a, b, cb, de, df, ef;
};

// FilmicWorkUnit_MapYAdv::MapOne for sixteen pixels at a time, each value through the same
// operations in the same order; returns how many it mapped (fewer than sixteen are left).
[[gnu::target("avx512f")]] size_t MapYAdvWide(const Color4fSSE* input, Color4fSSE* output, size_t count, float scale,
                                              const FilmicCurve& curve, float whiteScale)
{
    using namespace Wide;
    const WideCurve wideCurve(curve);
    const __m512 zero = _mm512_setzero_ps();
    const __m512 curveCap = _mm512_set1_ps(kCurveCap);
    const __m512 infinity = _mm512_set1_ps(std::numeric_limits<float>::infinity());
    const __m512 vScale = _mm512_set1_ps(scale);
    const __m512 white = _mm512_set1_ps(whiteScale);
    const __m512 wr = _mm512_set1_ps(0.212671f), wg = _mm512_set1_ps(0.71516f), wb = _mm512_set1_ps(0.072169f);
    size_t i = 0;
    // Only whole groups of sixteen are taken: of 37 pixels 32 are mapped here, and MapSpan maps
    // the last 5 one by one.
    for (; i + 16 <= count; i += 16) {
        const float* in = &input[i].r;
        // The pixels' order within the lanes does not matter: the exchange puts them back.
        __m512 r = _mm512_loadu_ps(in), g = _mm512_loadu_ps(in + 16), b = _mm512_loadu_ps(in + 32),
               a = _mm512_loadu_ps(in + 48);
        // Turns four registers of interleaved pixels into one register per channel, so that the
        // luminance can be formed lane by lane.
        TransposeLanes(r, g, b, a);
        r = Clamp(r);
        g = Clamp(g);
        b = Clamp(b);
        const __m512 y = Add(Add(Mul(wr, r), Mul(wg, g)), Mul(wb, b));
        // No lane is skipped, so a black pixel divides by zero here; the mask below then sets its
        // factor to 0. The product with white comes before the division, as in MapOne, because
        // another order could round differently.
        const __m512 q = Div(Mul(wideCurve(Min(Mul(vScale, y), curveCap)), white), y);
        // Only where y > 0 and the quotient is finite; 0 elsewhere (NaN compares false).
        const __mmask16 keep =
            _mm512_cmp_ps_mask(y, zero, _CMP_GT_OQ) & _mm512_cmp_ps_mask(_mm512_abs_ps(q), infinity, _CMP_LT_OQ);
        const __m512 m = _mm512_maskz_mov_ps(keep, q);
        r = Clamp(Mul(m, r));
        g = Clamp(Mul(m, g));
        b = Clamp(Mul(m, b));
        TransposeLanes(r, g, b, a);
        float* const out = &output[i].r;
        _mm512_storeu_ps(out, r);
        _mm512_storeu_ps(out + 16, g);
        _mm512_storeu_ps(out + 32, b);
        // Alpha has only been moved between lanes, not clamped or scaled, so it comes out as it
        // went in.
        _mm512_storeu_ps(out + 48, a);
    }
    return i;
}

// FilmicWorkUnit_MapRGBAdv::MapSpan's vector loop four pixels at a time; returns how many it mapped.
[[gnu::target("avx512f")]] size_t MapRGBAdvWide(const Color4fSSE* input, Color4fSSE* output, size_t count, float scale,
                                                const FilmicCurve& curve, float whiteScale)
{
    using namespace Wide;
    const WideCurve wideCurve(curve);
    const __m512 curveCap = _mm512_set1_ps(kCurveCap);
    const __m512 vScale = _mm512_set1_ps(scale);
    const __m512 white = _mm512_set1_ps(whiteScale);
    // Alpha, every fourth lane, passes through.
    constexpr __mmask16 kAlpha = 0x8888;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // The channels do not depend on each other here, so four interleaved pixels fill one
        // register and need no transposing.
        const __m512 p = _mm512_loadu_ps(&input[i].r);
        // The alpha lanes go through the curve as well; the blend below discards that result and
        // takes them from the input.
        const __m512 mapped = Clamp(Mul(wideCurve(Min(Mul(vScale, Clamp(p)), curveCap)), white));
        _mm512_storeu_ps(&output[i].r, _mm512_mask_blend_ps(kAlpha, mapped, p));
    }
    return i;
}

} // namespace

void FilmicWorkUnit_MapY::MapOne(const Color4fSSE& in, Color4fSSE& out) const
{
    const Color4fSSE p = in;
    const float r = ClampChannel(p.r), g = ClampChannel(p.g), b = ClampChannel(p.b);
    const float y = Luminance(r, g, b);
    // Scaled luminances up to 0.004 end at 0 and turn black. For y = 0.5 and scale 2, x is 0.996,
    // the curve gives about 0.841 and the power about 0.684, so the factor m is about 1.37.
    const float x = std::max(0.0f, scale * y - 0.004f);
    // A black pixel stays black rather than 0/0.
    const float m = y > 0.0f ? FiniteOrZero(std::pow(ToneMapFilmic::FixedCurve(x), 2.2f) / y) : 0.0f;
    // One factor for all three channels keeps their ratios until a clamp takes effect. Alpha is
    // clamped too, unlike in the parametric units, which pass it through.
    out = Color4fSSE(ClampChannel(m * r), ClampChannel(m * g), ClampChannel(m * b), ClampChannel(p.a));
}

void FilmicWorkUnit_MapY::MapSpan(const Color4fSSE* in, Color4fSSE* out, size_t count) { MapEach(*this, in, out, count); }

void FilmicWorkUnit_MapY::Run(int index, int, IImgOpWorkDispatch* dispatch) { RunBand(*this, index, dispatch); }

void FilmicWorkUnit_MapYAdv::MapOne(const Color4fSSE& in, Color4fSSE& out) const
{
    const Color4fSSE p = in;
    const float r = ClampChannel(p.r), g = ClampChannel(p.g), b = ClampChannel(p.b);
    const float y = Luminance(r, g, b);
    const float m = y > 0.0f ? FiniteOrZero(curve(scale * y) * whiteScale / y) : 0.0f;
    out = Color4fSSE(ClampChannel(m * r), ClampChannel(m * g), ClampChannel(m * b), p.a);
}

void FilmicWorkUnit_MapYAdv::MapSpan(const Color4fSSE* in, Color4fSSE* out, size_t count)
{
    // Without wide vectors nothing is done here and MapEach takes the whole span.
    const size_t done = wide ? MapYAdvWide(in, out, count, scale, curve, whiteScale) : 0;
    MapEach(*this, in + done, out + done, count - done);
}

void FilmicWorkUnit_MapYAdv::Run(int index, int, IImgOpWorkDispatch* dispatch) { RunBand(*this, index, dispatch); }

void FilmicWorkUnit_MapRGB::MapOne(const Color4fSSE& in, Color4fSSE& out) const
{
    const Color4fSSE p = in;
    // Alpha becomes a flag: 1 where the scaled alpha is positive and 0 elsewhere, so a scale of 0
    // clears it throughout.
    const float a = ClampChannel(scale * p.a);
    out = Color4fSSE(std::pow(ToneMapFilmic::FixedCurve(ClampChannel(scale * p.r - 0.004f)), 2.2f),
                           std::pow(ToneMapFilmic::FixedCurve(ClampChannel(scale * p.g - 0.004f)), 2.2f),
                           std::pow(ToneMapFilmic::FixedCurve(ClampChannel(scale * p.b - 0.004f)), 2.2f),
                           a > 0.0f ? 1.0f : 0.0f);
}

void FilmicWorkUnit_MapRGB::MapSpan(const Color4fSSE* in, Color4fSSE* out, size_t count) { MapEach(*this, in, out, count); }

void FilmicWorkUnit_MapRGB::Run(int index, int, IImgOpWorkDispatch* dispatch) { RunBand(*this, index, dispatch); }

void FilmicWorkUnit_MapRGBAdv::MapOne(const Color4fSSE& in, Color4fSSE& out) const
{
    const Color4fSSE p = in;
    out = Color4fSSE(ClampChannel(curve(scale * ClampChannel(p.r)) * whiteScale),
                           ClampChannel(curve(scale * ClampChannel(p.g)) * whiteScale),
                           ClampChannel(curve(scale * ClampChannel(p.b)) * whiteScale), p.a);
}

void FilmicWorkUnit_MapRGBAdv::MapSpan(const Color4fSSE* in, Color4fSSE* out, size_t count)
{
    // The three channels at once, each through the same operations in the same order as
    // MapOne, so every value comes out the same; alpha passes through.
    const __m128 zero = _mm_setzero_ps();
    const __m128 channelCap = _mm_set1_ps(1e30f);
    const __m128 curveCap = _mm_set1_ps(kCurveCap);
    const __m128 vScale = _mm_set1_ps(scale);
    const __m128 a = _mm_set1_ps(curve.A);
    const __m128 b = _mm_set1_ps(curve.B);
    const __m128 cb = _mm_set1_ps(curve.C * curve.B);
    const __m128 de = _mm_set1_ps(curve.D * curve.E);
    const __m128 df = _mm_set1_ps(curve.D * curve.F);
    const __m128 ef = _mm_set1_ps(curve.E / curve.F);
    const __m128 white = _mm_set1_ps(whiteScale);
    // _mm_set_epi32 names the highest lane first, so the set bits cover the fourth float, alpha.
    const __m128 alphaMask = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    // Goes on where the wide loop stopped, which leaves at most three pixels, or starts at 0
    // without it.
    for (size_t i = wide ? MapRGBAdvWide(in, out, count, scale, curve, whiteScale) : 0; i < count; ++i) {
        // This load and the store below need 16-byte alignment, unlike the unaligned ones in the
        // wide loop, so it also binds a row buffer handed to MapRows.
        const __m128 p = _mm_load_ps(&in[i].r);
        // max(v, 0) gives 0 for NaN, like ClampChannel.
        __m128 x = _mm_mul_ps(vScale, _mm_min_ps(_mm_max_ps(p, zero), channelCap));
        x = _mm_min_ps(x, curveCap);
        const __m128 ax = _mm_mul_ps(a, x);
        const __m128 numerator = _mm_add_ps(_mm_mul_ps(x, _mm_add_ps(ax, cb)), de);
        const __m128 denominator = _mm_add_ps(_mm_mul_ps(x, _mm_add_ps(ax, b)), df);
        const __m128 y = _mm_sub_ps(_mm_div_ps(numerator, denominator), ef);
        // The operand order matters: _mm_max_ps returns its second operand when either is NaN, so
        // a NaN from the curve becomes 0. With zero first it would get through.
        const __m128 mapped = _mm_min_ps(_mm_max_ps(_mm_mul_ps(y, white), zero), channelCap);
        _mm_store_ps(&out[i].r, _mm_or_ps(_mm_andnot_ps(alphaMask, mapped), _mm_and_ps(alphaMask, p)));
    }
}

void FilmicWorkUnit_MapRGBAdv::Run(int index, int, IImgOpWorkDispatch* dispatch) { RunBand(*this, index, dispatch); }

ToneMapFilmic::ToneMapFilmic()
{
    _params.AddParam<float>("AutoExposure", 0.0f, 1.0f, 1.0f);
    _params.AddParam<float>("ExposureCompensation", -20.0f, 20.0f, 0.0f);
    // A key of 0 asks Prepare to derive one from the measured luminance.
    _params.AddParam<float>("Key", 0.0f, 2.0f, 0.18f);
    _params.AddParam<float>("AutoKeyMult", 0.0f, 20.0f, 1.0f);
    _params.AddParam<float>("AERegionCenterX", 0.0f, 1.0f, 0.5f);
    _params.AddParam<float>("AERegionCenterY", 0.0f, 1.0f, 0.5f);
    _params.AddParam<float>("AERegionSize", 0.0f, 1.0f, 0.5f);
    _params.AddParam<float>("AdaptSpeed", 0.0f, 20.0f, 4.0f);
    _params.AddParam<float>("PrintStats", 0.0f, 1.0f, 0.0f);
    // Read back through a cast to int, which drops the fraction, so 3.5 still selects colour space
    // 3.
    _params.AddParam<float>("ColorSpace", 0.0f, 3.5f, 3.0f);
    _params.AddParam<float>("CurvePreScale", 0.0f, 64.0f, 8.0f);
    _params.AddParam<float>("A", 0.0f, 10.0f, 0.15f);
    _params.AddParam<float>("B", 0.0f, 2.0f, 0.5f);
    _params.AddParam<float>("C", 0.0f, 2.0f, 0.1f);
    _params.AddParam<float>("D", 0.0f, 2.0f, 0.1f);
    _params.AddParam<float>("E", 0.0f, 2.0f, 0.3f);
    _params.AddParam<float>("F", 0.0f, 10.0f, 2.9f);
    _params.AddParam<float>("WhitePoint", 0.0f, kLarge, 10000.0f);
}

ToneMapFilmic::~ToneMapFilmic() { Shutdown(); }

bool ToneMapFilmic::MakeMapUnits(int colorSpace)
{
    // The old units go first, so if making the new ones fails, none of another colour space are
    // left to run.
    _map.DropUnits();
    _colorSpace = colorSpace;
    switch (colorSpace) {
    case 0:
        return _map.MakeUnits([]() -> FilmicMapUnit* { return new (std::nothrow) FilmicWorkUnit_MapY(); });
    case 1:
        return _map.MakeUnits([]() -> FilmicMapUnit* { return new (std::nothrow) FilmicWorkUnit_MapYAdv(); });
    case 2:
        return _map.MakeUnits([]() -> FilmicMapUnit* { return new (std::nothrow) FilmicWorkUnit_MapRGB(); });
    case 3:
        return _map.MakeUnits([]() -> FilmicMapUnit* { return new (std::nothrow) FilmicWorkUnit_MapRGBAdv(); });
    default:
        CORVANE_ASSERT_FAIL("Bad Color Space!");
        return false;
    }
}

void ToneMapFilmic::InitSession(int width, int height)
{
    // Stops the pools and forgets the last analysis, but leaves the adapted luminance, the key and
    // _firstFrame alone, so the exposure carries on across a change of size.
    Shutdown();
    if (_analysis.Start(width, height) && _map.StartEmpty(width, height))
        MakeMapUnits(static_cast<int>(_params.GetValue<float>("ColorSpace")));
}

void ToneMapFilmic::InitPass(int pass, double, double passMilliseconds)
{
    _analysis.SetPass(pass);
    _map.SetPass(pass);
    _passSeconds = passMilliseconds / 1000.0;
    // After three passes of 20 ms without a mapping this holds 0.06 s while _passSeconds holds
    // 0.02 s; Prepare picks one of the two and restarts the sum.
    _secondsSinceMapped += _passSeconds;
}

void ToneMapFilmic::Shutdown()
{
    _analysis.Stop();
    _map.Stop();
    // No colour space has the number -1, so a later comparison cannot take the dropped units for
    // current ones.
    _colorSpace = -1;
    _analysed = {};
}

RegionStatistics ToneMapFilmic::AnalyzeRegion(const Color4fSSE* in, Color4fSSE* out, uint64_t inputStamp)
{
    IImgOpWorkDispatch* dispatch = _analysis.Dispatch();
    AnalysisKey key;
    key.stamp = inputStamp;
    key.centreX = _params.GetValue<float>("AERegionCenterX");
    key.centreY = _params.GetValue<float>("AERegionCenterY");
    key.size = _params.GetValue<float>("AERegionSize");
    key.width = dispatch->GetWidth();
    key.height = dispatch->GetHeight();
    key.stride = GetPassStride(dispatch->GetPass());
    key.units = _analysis.Count();
    // Stamp 0 means the picture is unknown and has to be measured. An empty key holds stamp 0 too,
    // so it cannot match a stamped picture.
    if (inputStamp != 0 && key == _analysed)
        return _analysedStatistics;
    _analysedStatistics = AnalyzeExposureRegion(_analysis, key.centreX, key.centreY, key.size, in, out);
    // Stored for unstamped pictures as well, because their statistics have just replaced the old
    // ones; keeping the earlier key would pair it with the wrong picture.
    _analysed = key;
    ++_regionAnalyses;
    return _analysedStatistics;
}

bool ToneMapFilmic::Prepare(const Color4fSSE* in, Color4fSSE* out, uint64_t inputStamp)
{
    if (!_analysis.Dispatch() || !_map.Dispatch())
        return false;
    const RegionStatistics stats = AnalyzeRegion(in, out, inputStamp);

    const bool automatic = _params.GetValue<float>("AutoExposure") != 0.0f;
    const float speed = _params.GetValue<float>("AdaptSpeed");
    const double seconds = _adaptOverPasses ? _secondsSinceMapped : _passSeconds;
    // The share of the gap closed in this step: speed 4 over 0.05 s gives 1 - exp(-0.2), about
    // 0.18, so an adapted luminance of 1 moves to about 1.18 when 2 is measured. The exponential
    // makes two steps of 0.05 s close as much as one of 0.1 s.
    const float follow = static_cast<float>(1.0 - std::exp(-static_cast<double>(speed) * seconds));
    float adapted = stats.geometricMean;
    // The first mapping, or one that follows an adapted luminance of 0, takes the measured mean at
    // once.
    if (!_firstFrame && _adaptedLuminance > 0.0f)
        adapted = _adaptedLuminance + (stats.geometricMean - _adaptedLuminance) * follow;
    float key = _params.GetValue<float>("Key");
    // Brighter scenes get a higher key: before the multiplier a mean of 0 gives 0.03 and a mean of
    // 9 gives 1.03 - 2 / 3, about 0.363. It uses the measured mean, not the adapted one.
    if (key == 0.0f)
        key = (1.03f - 2.0f / (std::log10(stats.geometricMean + 1.0f) + 2.0f)) * _params.GetValue<float>("AutoKeyMult");
    // _key is 0 until a mapping has succeeded, so the first key applies in full and later ones are
    // approached at the pace of the luminance.
    if (_key > 0.0f)
        key = _key + (key - _key) * follow;
    const float stops = _params.GetValue<float>("ExposureCompensation");
    // Without light to adapt to the picture stays black rather than infinitely bright.
    const float exposure = automatic ? (adapted > 0.0f ? FiniteOrZero(key / adapted) : 0.0f) : 1.0f;
    // Each stop doubles the scale: key 0.18 over luminance 0.09 gives exposure 2, and one stop
    // with a prescale of 8 makes it 32.
    const float scale = FiniteOrZero(exposure * std::exp2(stops) * _params.GetValue<float>("CurvePreScale"));
    if (_params.GetValue<float>("PrintStats") != 0.0f) {
        PrintSceneIllumination(stats);
        GetMgrConsole()->Debug("Adapted lum:%f, Key:%f, ExpComp:%f\n", adapted, key, stops);
    }
    const int colorSpace = static_cast<int>(_params.GetValue<float>("ColorSpace"));
    // The parameter can change in mid-session, so the units are remade here when it no longer
    // matches them.
    if (colorSpace != _colorSpace)
        MakeMapUnits(colorSpace);
    if (!_map.Ready()) {
        CORVANE_ASSERT_FAIL("Tone mapper work unit generation failed\n");
        return false;
    }
    const FilmicCurve curve{_params.GetValue<float>("A"), _params.GetValue<float>("B"), _params.GetValue<float>("C"),
                            _params.GetValue<float>("D"), _params.GetValue<float>("E"), _params.GetValue<float>("F")};
    const float whitePoint = _params.GetValue<float>("WhitePoint");
    // Repeated for each mapping, since the units keep the picture pointers as well as the
    // constants.
    for (auto& unit : _map.Units())
        unit->Setup(in, out, scale, curve, whitePoint);

    // The adaptation state is stored only once the units are set up. A mapping that fails above
    // leaves the luminance, the key, the gathered time and the request to adapt over passes for
    // the next one.
    _firstFrame = false;
    _secondsSinceMapped = 0.0;
    _adaptOverPasses = false;
    _adaptedLuminance = adapted;
    _key = key;
    _exposureScale = scale;
    return true;
}

void ToneMapFilmic::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    // A picture handed over directly carries no stamp.
    _inputStamp = 0;
    if (Prepare(in, out, 0))
        _map.Run();
}

bool ToneMapFilmic::RowsReady(int bands)
{
    IImgOpWorkDispatch* dispatch = _map.Dispatch();
    return _analysis.Dispatch() && dispatch && dispatch->GetPass() >= 0 && bands > 0;
}

const Color4fSSE* ToneMapFilmic::BeginRows(const Color4fSSE* in, Color4fSSE* out)
{
    // Taking the stamp also clears it, so it counts for one picture and cannot be applied to a
    // later one that sets none.
    const uint64_t stamp = std::exchange(_inputStamp, 0);
    _rowsMapped = Prepare(in, out, stamp);
    // Without units the picture passes unmapped.
    return _rowsMapped ? nullptr : in;
}

void ToneMapFilmic::MapRows(int band, int firstRow, int endRow, Color4fSSE* rows)
{
    if (!_rowsMapped)
        return;
    const size_t width = static_cast<size_t>(_map.Dispatch()->GetWidth());
    const size_t from = static_cast<size_t>(firstRow) * width;
    const size_t to = static_cast<size_t>(endRow) * width;
    // Every unit is set up alike and keeps nothing of its own.
    FilmicMapUnit& unit = _map.Unit(band % _map.Count());
    // A separate row buffer receives the band from its own start: with width 100, rows 20 to 30
    // read pixels 2000 to 2999 and fill rows[0] to rows[999]. Without one the pixels go to their
    // usual place in the output given to BeginRows.
    if (rows)
        unit.MapSpan(unit.input + from, rows, to - from);
    else
        unit.MapRange(from, to);
}

}

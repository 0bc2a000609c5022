/*
 * Decides for each pixel how many samples the next pass takes, retiring pixels whose colour has
 * settled and waking them when a neighbour changes. A control word per pixel keeps the samples per
 * pass in its low byte and a running count above it; a second array keeps the quiet tests left.
 * After Init, each picture starts with InitPassSequence, and SetPassResult then counts the passes
 * and, later on, tests them. A sequence begins with one word and countdown shared by all pixels,
 * written out only when a test or reader needs them. Sweeps run in row bands, under the lock that
 * display conversions also take.
 */
#include "render/pipeline/AdaptiveFrameSamplerNSucceed.h"

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Assert.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/ImageWorkUnits.h"
#include "render/pipeline/ScopedMutex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Corvane::Render {

namespace {

// Each texel is a packed control word split over four bytes, so filtering must stay nearest:
// blending two neighbours would give numbers that belong to neither.
constexpr int kWrapRepeat = 0x2901;
constexpr int kFilterNearest = 0x2600;
// The position is the channel number that _ChannelScale, GetBytes and GetFloats branch on, so a
// new order here needs the same change there.
const char* const kChannelNames[] = {"Compare Image", "Sample Density", "Tagged Pixels"};

}

// Workers run this while the thread in _RunBands holds the sampler's lock, so neither this nor the
// band methods may take it: they would wait for a thread that is waiting for them.
void AFWorkUnitSetPassResult::Run(int index, int, IImgOpWorkDispatch* dispatch)
{
    int stride = 1, firstRow = 0, endRow = 0;
    dispatch->GetBand(index, stride, firstRow, endRow);
    // The pixel arrays end at the last row: with 100 rows, a band of 96 to 128 is cut to 96 to
    // 100.
    endRow = std::min(endRow, sampler->_height);
    switch (job) {
    case kTest: sampler->_TestBand(source, firstRow, endRow, false); break;
    case kCountAndTest: sampler->_TestBand(source, firstRow, endRow, true); break;
    case kWriteUniform: sampler->_WriteUniformBand(firstRow, endRow); break;
    case kCountSamples: sampler->_CountBand(firstRow, endRow); break;
    }
}

AdaptiveFrameSamplerNSucceed::AdaptiveFrameSamplerNSucceed() = default;

// The texture is handed back through its context, so the context must still exist here unless
// Shutdown ran earlier.
AdaptiveFrameSamplerNSucceed::~AdaptiveFrameSamplerNSucceed()
{
    Shutdown();
}

// May be called again for a new size. On false, whatever was already made stays until the next
// Init or Shutdown releases it.
bool AdaptiveFrameSamplerNSucceed::Init(IBeamkitContext* context, int width, int height)
{
    ScopedMutex hold(_lock);
    // Shutdown takes _lock a second time, so the lock must let its holder in again.
    Shutdown();
    if (!context || width <= 0 || height <= 0)
        return false;
    _context = context;
    _width = width;
    _height = height;
    _lastPass = -1;
    _uniform = _uniformLowBytesWritten = false;
    _pendingCounts = 0;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);

    // A zeroed word has a low byte of 0, so the pixels count as retired until InitPassSequence
    // supplies a samples value.
    _controls = Os::TryAllocateZeroed<AFSampleData>(count);
    _countdowns = Os::TryAllocateZeroed<unsigned>(count);
    if (!_controls || !_countdowns)
        return false;

    _texture = context->CreateIBKTexImage2D();
    if (!_texture)
        return false;
    if (!_texture->SetImage(width, height, IBKTexImage::kTF_RGBA8, kWrapRepeat, kFilterNearest, kFilterNearest,
                            _controls.get(), true))
        return false;

    _compare = Os::TryAllocateZeroed<Color4fSSE>(count);
    _tags = Os::TryAllocateZeroed<uint8_t>(count);
    if (!_compare || !_tags)
        return false;

    if (!_server)
        _server = std::make_unique<DisplayDataServer>(this);

    _dispatch.reset(CreateImgOpWorkDispatch(width, height));
    if (!_dispatch) {
        CORVANE_ASSERT_FAIL("_pImgOpWorkDispatcher");
        return false;
    }
    _numUnits = _dispatch->GetNumWorkers();
    for (int i = 0; i < _numUnits; ++i) {
        auto unit = std::unique_ptr<AFWorkUnitSetPassResult>(new (std::nothrow) AFWorkUnitSetPassResult);
        if (!unit)
            return false;
        unit->sampler = this;
        _units.push_back(std::move(unit));
    }
    return true;
}

void AdaptiveFrameSamplerNSucceed::Shutdown()
{
    ScopedMutex hold(_lock);
    _units.clear();
    _numUnits = 0;
    _dispatch.reset();
    // Goes before _controls is freed, because the texture was given that buffer in Init, and
    // before _context is cleared, because the context destroys it.
    if (_texture && _context)
        _context->DestroyIBKTexImage2D(_texture);
    _texture = nullptr;
    _controls.reset();
    _uniform = _uniformLowBytesWritten = false;
    _pendingCounts = 0;
    _countdowns.reset();
    _tags.reset();
    _compare.reset();
    _context = nullptr;
    // The server stays: displays may hold it across a resize. Without buffers it reports no size.
    _width = 0;
    _height = 0;
    _lastPass = -1;
}

// Starts a picture without touching the pixel arrays. _compare still holds the last picture's
// colours; with _minPasses of 2 or more, pass _minPasses - 1 replaces them before the first test.
void AdaptiveFrameSamplerNSucceed::InitPassSequence(int samplesPerPass)
{
    ScopedMutex hold(_lock);
    _samplesPerPass = samplesPerPass;
    // Taken as one word until something reads the words: written out at every frame's start,
    // they cost the frame's coarse first passes a sweep over the whole picture.
    _uniform = static_cast<bool>(_controls);
    _uniformLowBytesWritten = false;
    // Just the low byte is kept, so useful values are 1 to 255; a 0 here means that all pixels are
    // retired.
    _uniformWord = static_cast<uint32_t>(samplesPerPass) & 0xffu;
    _uniformCountdown = static_cast<unsigned>(_testInterval);
    _pendingCounts = 0;
    _firstPassCounted = false;
    _lastPass = -1;
}

// The return value is the sequence's samples per pass, whatever the test found; the result per
// pixel is in the control words.
int AdaptiveFrameSamplerNSucceed::SetPassResult(int pass, IFrameBuffer* frameBuffer)
{
    ScopedMutex hold(_lock);
    if (!_controls)
        return _samplesPerPass;
    const size_t count = static_cast<size_t>(_width) * static_cast<size_t>(_height);

    // Fractional and zero passes of one sequence count once together.
    bool countIt = pass > 0;
    // For passes -2, -1, 0, 1 the first and the last are counted, giving 2, which agrees with the
    // _lastPass + 1 that scales the density channel.
    if (!countIt && !_firstPassCounted) {
        _firstPassCounted = true;
        countIt = true;
    }
    _lastPass = pass;

    const Color4fSSE* source = nullptr;
    // With _minPasses at 4, passes 1 and 2 are just counted, pass 3 is stored as the first compare
    // image, and pass 4 is the first to be tested.
    if (pass > 0 && pass >= _minPasses - 1 && frameBuffer && frameBuffer->GetAttachment(0)) {
        IDisplayDataServer* display = frameBuffer->GetDisplayDataServer();
        source = display ? display->GetDisplayBuffer() : nullptr;
        // A frame buffer of another size would be read outside its image.
        if (source && (display->GetWidth() != _width || display->GetHeight() != _height))
            source = nullptr;
    }
    if (source && pass == _minPasses - 1) {
        std::memcpy(static_cast<void*>(_compare.get()), source, count * sizeof(Color4fSSE));
        source = nullptr;
    }
    // A pass without a test needs no sweep: its count goes into the shared word, or into
    // _pendingCounts once the pixels have words of their own.
    if (!source) {
        // The count leaves the low byte alone, so words already written for the renderer's
        // program stay right for it.
        if (countIt && _uniform)
            _uniformWord = _Counted(_uniformWord);
        else if (countIt)
            ++_pendingCounts;
        return _samplesPerPass;
    }
    // One sweep counts the pass and tests it: each pixel is counted with the samples it took
    // before the test changes them. The first test of a sequence writes each pixel's shared word
    // and countdown as it goes.
    _RunBands(countIt ? AFWorkUnitSetPassResult::kCountAndTest : AFWorkUnitSetPassResult::kTest, source, pass);
    // The bands read these members, so they are reset after the sweep. Left set, the next sweep
    // would overwrite tested words with the shared one, or add the same passes twice.
    _uniform = _uniformLowBytesWritten = false;
    _pendingCounts = 0;
    _SpreadAndWake();
    return _samplesPerPass;
}

// Returns null while the pixels share one active word, so that no mask is needed, and the texture
// once words may differ or all are retired.
IBKTexImage2D* AdaptiveFrameSamplerNSucceed::PrepareControls(bool programReads)
{
    ScopedMutex hold(_lock);
    if (!_controls || !_uniform)
        return _texture;
    // A shared word of 0 retires every pixel: the mask must say so.
    const bool retired = (_uniformWord & 0xffu) == 0;
    // _uniform stays set after this write, so later passes still count in the shared word. The
    // flag saves repeating the sweep, as the low byte doesn't change before the next sequence or
    // test.
    if ((programReads || retired) && !_uniformLowBytesWritten) {
        _RunBands(AFWorkUnitSetPassResult::kWriteUniform, nullptr, 0);
        _uniformLowBytesWritten = true;
    }
    return retired ? _texture : nullptr;
}

// The pointer is null before Init and dies with Shutdown. Passes finished later may be pending
// rather than in the words, so call again for current counts.
AFSampleData* AdaptiveFrameSamplerNSucceed::GetAFSampleData() const
{
    // Const for its callers, who read the words; the words are written out for them.
    auto* self = const_cast<AdaptiveFrameSamplerNSucceed*>(this);
    ScopedMutex hold(_lock);
    // Must come first: _WriteCounts does nothing while _uniform is set.
    self->_WriteUniform();
    self->_WriteCounts();
    return _controls.get();
}

unsigned* AdaptiveFrameSamplerNSucceed::GetNumPassesToTestData() const
{
    auto* self = const_cast<AdaptiveFrameSamplerNSucceed*>(this);
    ScopedMutex hold(_lock);
    self->_WriteUniform();
    return _countdowns.get();
}

void AdaptiveFrameSamplerNSucceed::_WriteCounts()
{
    if (!_controls || _uniform || _pendingCounts == 0)
        return;
    _RunBands(AFWorkUnitSetPassResult::kCountSamples, nullptr, 0);
    _pendingCounts = 0;
}

// Writes even if PrepareControls already did, since the shared word may have gained counts since
// then.
void AdaptiveFrameSamplerNSucceed::_WriteUniform()
{
    if (!_controls || !_uniform)
        return;
    _RunBands(AFWorkUnitSetPassResult::kWriteUniform, nullptr, 0);
    _uniform = _uniformLowBytesWritten = false;
}

// Callers hold _lock and reset shared state as soon as this returns, so Dispatch must not return
// before its bands are finished.
void AdaptiveFrameSamplerNSucceed::_RunBands(AFWorkUnitSetPassResult::Job job, const Color4fSSE* source, int pass)
{
    std::vector<IImgOpWorkUnit*> units;
    units.reserve(_units.size());
    for (auto& unit : _units) {
        unit->source = source;
        unit->job = job;
        units.push_back(unit.get());
    }
    if (_dispatch)
        _dispatch->SetPass(pass);
    // If Dispatch declines, the calling thread does the whole picture. False must mean that no
    // band ran, because the counting jobs add to the words and a repeated band would count twice.
    if (_dispatch && _dispatch->Dispatch(units.data(), static_cast<int>(units.size())))
        return;
    switch (job) {
    case AFWorkUnitSetPassResult::kTest: _TestBand(source, 0, _height, false); break;
    case AFWorkUnitSetPassResult::kCountAndTest: _TestBand(source, 0, _height, true); break;
    case AFWorkUnitSetPassResult::kWriteUniform: _WriteUniformBand(0, _height); break;
    case AFWorkUnitSetPassResult::kCountSamples: _CountBand(0, _height); break;
    }
}

void AdaptiveFrameSamplerNSucceed::_WriteUniformBand(int firstRow, int endRow)
{
    const size_t begin = static_cast<size_t>(firstRow) * static_cast<size_t>(_width);
    const size_t end = static_cast<size_t>(endRow) * static_cast<size_t>(_width);
    const uint32_t word = _uniformWord;
    const unsigned interval = _uniformCountdown;
    AFSampleData* controls = _controls.get();
    unsigned* countdowns = _countdowns.get();
    for (size_t i = begin; i < end; ++i) {
        controls[i].bits = word;
        countdowns[i] = interval;
    }
}

// Adds all pending passes in one sweep. This works because the low bytes can't have changed since
// those passes: a test would have folded the counts in itself.
void AdaptiveFrameSamplerNSucceed::_CountBand(int firstRow, int endRow)
{
    const size_t begin = static_cast<size_t>(firstRow) * static_cast<size_t>(_width);
    const size_t end = static_cast<size_t>(endRow) * static_cast<size_t>(_width);
    const uint32_t passes = _pendingCounts;
    AFSampleData* controls = _controls.get();
    for (size_t i = begin; i < end; ++i)
        controls[i].bits = _Counted(controls[i].bits, passes);
}

// Writes only to pixels of its own rows, so bands can run side by side; effects on neighbours wait
// for _SpreadAndWake.
void AdaptiveFrameSamplerNSucceed::_TestBand(const Color4fSSE* source, int firstRow, int endRow, bool count)
{
    const uint32_t active = static_cast<uint32_t>(_samplesPerPass) & 0xffu;
    const float threshold = _testThreshold;
    const bool uniform = _uniform;
    // This pass's count with those still pending; a retired pixel adds nothing.
    const uint32_t passes = _pendingCounts + (count ? 1u : 0u);
    for (int y = firstRow; y < endRow; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(_width);
        for (int x = 0; x < _width; ++x) {
            const size_t i = row + static_cast<size_t>(x);
            // Cleared before the retired check, because _SpreadAndWake adds to the tags of retired
            // pixels too and would otherwise build on old sums.
            _tags[i] = 0;
            AFSampleData& control = _controls[i];
            if (uniform) {
                control.bits = _uniformWord;
                _countdowns[i] = _uniformCountdown;
            }
            // A retired pixel also keeps its old compare colour, which is what its first test
            // after waking is measured against.
            if (control.GetSamplesPerPass() == 0)
                continue;
            if (passes != 0)
                control.bits = _Counted(control.bits, passes);
            const Color4fSSE& now = source[i];
            Color4fSSE& before = _compare[i];
            const float dr = now.r - before.r, dg = now.g - before.g, db = now.b - before.b;
            // Replaced at each test, so a change is measured from the previous test and not from
            // the first image.
            before = now;
            if (std::fabs(dr) > threshold || std::fabs(dg) > threshold || std::fabs(db) > threshold) {
                _tags[i] = 1;
                _countdowns[i] = static_cast<unsigned>(_testInterval);
            } else if (_countdowns[i] != 0) {
                // With _testInterval at 2, a pixel that stops changing goes from 2 to 1 to 0 over
                // two quiet tests and is retired by the third.
                --_countdowns[i];
                control.SetSamplesPerPass(active);
            } else {
                control.SetSamplesPerPass(0);
            }
        }
    }
}

// Runs on one thread after all bands, because a changed pixel writes to the rows above and below,
// which may belong to another band.
void AdaptiveFrameSamplerNSucceed::_SpreadAndWake()
{
    const int w = _width, h = _height;
    uint8_t* tags = _tags.get();
    // Bit 0 keeps meaning "this pixel changed"; neighbours add even amounts above it, so a pixel
    // reads back one per changed diagonal neighbour and two per changed edge neighbour.
    for (int y = 1; y <= h - 2; ++y) {
        // Border pixels don't spread, which keeps the neighbour index inside the picture; they can
        // still be woken from within.
        for (int x = 1; x <= w - 2; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (!(tags[i] & 1))
                continue;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    const size_t j = static_cast<size_t>(y + dy) * w + (x + dx);
                    // The largest sum is 1 + 4 * 4 + 4 * 2 = 25, so a byte can't overflow.
                    tags[j] = static_cast<uint8_t>(tags[j] + ((dx == 0 || dy == 0) ? 4 : 2));
                }
            }
        }
    }
    const uint32_t active = static_cast<uint32_t>(_samplesPerPass) & 0xffu;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < count; ++i) {
        const unsigned t = tags[i] >> 1;
        if (t != 0 && _controls[i].GetSamplesPerPass() == 0) {
            _controls[i].SetSamplesPerPass(active);
            // One changed edge and one changed diagonal neighbour give t = 3: with an interval of
            // 8 the pixel gets three quiet tests before it can retire, with an interval of 2 it
            // gets two. The inner max keeps a negative interval from turning into a huge unsigned
            // limit.
            _countdowns[i] = std::min(t, static_cast<unsigned>(std::max(_testInterval, 0)));
        }
    }
}

void AdaptiveFrameSamplerNSucceed::GetDisplayChanList(std::vector<std::string>& names) const
{
    names.clear();
    names.insert(names.end(), std::begin(kChannelNames), std::end(kChannelNames));
}

// Does nothing before Init has made the server. A number outside 0 to 2 is stored, and conversions
// then return false.
void AdaptiveFrameSamplerNSucceed::SetDisplayChan(int channel)
{
    // A conversion reads the channel under the sampler lock, on whichever thread refreshes a
    // display, and must see one channel throughout.
    ScopedMutex hold(_lock);
    if (_server)
        _server->SetChannel(channel);
}

int AdaptiveFrameSamplerNSucceed::DisplayDataServer::GetWidth()
{
    return _sampler ? _sampler->_width : 0;
}

int AdaptiveFrameSamplerNSucceed::DisplayDataServer::GetHeight()
{
    return _sampler ? _sampler->_height : 0;
}

// full is the output's brightest value, 255 for bytes and 1 for floats. False means the channel
// has nothing to show.
bool AdaptiveFrameSamplerNSucceed::DisplayDataServer::_ChannelScale(float full, float& scale) const
{
    switch (_channel) {
    case 0:
        scale = full;
        return true;
    case 1:
        // Negative before the first pass and during fractional ones, where the divisor below could
        // be 0.
        if (_sampler->_lastPass < 0)
            return false;
        // After pass 2 the byte scale is 255 / 3 = 85, so a count of 3 shows as 255 and a count of
        // 1 as 85.
        scale = full / static_cast<float>(_sampler->_lastPass + 1);
        return true;
    case 2:
        // An interval of 0 keeps every countdown at 0: nothing to scale.
        scale = _sampler->_testInterval > 0 ? full / static_cast<float>(_sampler->_testInterval) : 0.0f;
        return true;
    default:
        return false;
    }
}

bool AdaptiveFrameSamplerNSucceed::DisplayDataServer::GetBytes(IToneMap*, float, uint8_t* out, int byteFormat,
                                                                size_t rowAlignment)
{
    if (!_sampler || !out)
        return false;
    // Held for the whole conversion, so that a pass or a Shutdown can't change or free the buffers
    // midway.
    ScopedMutex hold(_sampler->_lock);
    AdaptiveFrameSamplerNSucceed& s = *_sampler;
    if (!s._controls)
        return false;
    const int bytes = BytesPerPixel(byteFormat);
    if (bytes == 0) {
        CORVANE_ASSERT_FAIL("Unimplemented kByteFormat");
        return false;
    }
    float byteScale = 0;
    if (!_ChannelScale(255.0f, byteScale))
        return false;
    const size_t pitch = RowPitch(s._width, bytes, rowAlignment);
    const int offR = ByteOffset(byteFormat, 0), offG = ByteOffset(byteFormat, 1), offB = ByteOffset(byteFormat, 2),
              offA = ByteOffset(byteFormat, 3);
    // Clamped before the cast, since converting a float outside the byte's range is undefined in
    // C++; fractions are cut off.
    auto toByte = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
    for (int y = 0; y < s._height; ++y) {
        uint8_t* row = out + static_cast<size_t>(y) * pitch;
        for (int x = 0; x < s._width; ++x) {
            const size_t i = static_cast<size_t>(y) * s._width + x;
            uint8_t* p = row + static_cast<size_t>(x) * bytes;
            uint8_t r, g, b;
            if (_channel == 0) {
                const Color4fSSE& c = s._compare[i];
                r = toByte(255.0f * c.r);
                g = toByte(255.0f * c.g);
                b = toByte(255.0f * c.b);
            } else {
                // Channel 2 shows the countdowns, not _tags. Values come through _Word and
                // _Countdown because the arrays may lag behind the shared word or pending counts.
                const float v = _channel == 1 ? static_cast<float>(s._Word(i) >> 8) * byteScale
                                              : static_cast<float>(s._Countdown(i)) * byteScale;
                r = g = b = toByte(v);
            }
            p[offR] = r;
            p[offG] = g;
            p[offB] = b;
            // A negative offset marks a format without an alpha byte.
            if (offA >= 0)
                p[offA] = 255;
        }
    }
    return true;
}

// out needs room for width * height * 4 floats, written without row padding.
bool AdaptiveFrameSamplerNSucceed::DisplayDataServer::GetFloats(IToneMap*, float* out, int eFormat)
{
    if (!_sampler || !out)
        return false;
    ScopedMutex hold(_sampler->_lock);
    AdaptiveFrameSamplerNSucceed& s = *_sampler;
    if (!s._controls)
        return false;
    CORVANE_ASSERT(eFormat == kFloatFormat_RGBA, "Unsupported pixel format in GetFloats()");
    float scale = 0;
    if (!_ChannelScale(1.0f, scale))
        return false;
    const size_t count = static_cast<size_t>(s._width) * static_cast<size_t>(s._height);
    for (size_t i = 0; i < count; ++i) {
        float* p = out + i * 4;
        if (_channel == 0) {
            const Color4fSSE& c = s._compare[i];
            p[0] = std::clamp(255.0f * c.r, 0.0f, 255.0f);
            p[1] = std::clamp(255.0f * c.g, 0.0f, 255.0f);
            p[2] = std::clamp(255.0f * c.b, 0.0f, 255.0f);
            p[3] = std::clamp(255.0f * c.a, 0.0f, 255.0f);
        } else {
            const float v = _channel == 1 ? static_cast<float>(s._Word(i) >> 8) * scale
                                          : static_cast<float>(s._Countdown(i)) * scale;
            p[0] = p[1] = p[2] = v;
            p[3] = 1.0f;
        }
    }
    return true;
}

}

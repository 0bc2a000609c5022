#pragma once

#include "core/Color.h"
#include "core/Mutex.h"
#include "platform/os/HugePages.h"
#include "render/pipeline/IAdaptiveFrameSampler.h"
#include "render/pipeline/IDisplayDataServer.h"
#include "render/pipeline/IImgOpWorkDispatch.h"

#include <memory>
#include <vector>

namespace Corvane::Render {

class AdaptiveFrameSamplerNSucceed;

// One band of rows of the sampler's per-pixel work: the test of the display image against the
// compare image, or the sweeps over every control word when the shared word is written out and
// at each counted pass.
class AFWorkUnitSetPassResult : public IImgOpWorkUnit
{
public:
    enum Job { kTest, kCountAndTest, kWriteUniform, kCountSamples };

    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;

    AdaptiveFrameSamplerNSucceed* sampler = nullptr;
    const Color4fSSE* source = nullptr;
    Job job = kTest;
};

// The adaptive sampler that retires a pixel once its display colour stayed within the threshold
// for (test interval + 1) consecutive tests, and wakes retired pixels next to changing ones.
//
// Timeline of one pixel with minimum passes M and test interval T: its colour is captured at pass
// M - 1, tested from pass M on; each stable test counts its countdown down from T, and the test
// that finds the countdown at 0 retires it (pass M + T with a colour that never changes).
// The test reads the frame buffer's display image as last refreshed, which is the image of the
// previous pass: the render loop refreshes the display only after the sampler saw the pass.
//
// The control words live in host memory that the control texture uses in place, so the renderer
// sees every change without an upload; they change only between passes, under the sampler lock.
// From the start of a sequence until the first test every word is the same and every countdown
// too: the sampler then keeps the one word and writes the arrays only when something reads them
// (the renderer's program, the first test, a caller of GetAFSampleData or
// GetNumPassesToTestData), so a coarse first pass costs no sweep over the whole picture. Counts
// of passes without a test likewise wait for the next test or reader.
// The display data server outlives Init and Shutdown so displays that hold it stay valid across a
// resize; it answers for whatever size the sampler has now.
class AdaptiveFrameSamplerNSucceed : public IAdaptiveFrameSampler
{
public:
    class DisplayDataServer : public IDisplayDataServer
    {
    public:
        explicit DisplayDataServer(AdaptiveFrameSamplerNSucceed* sampler) : _sampler(sampler) {}
        int GetWidth() override;
        int GetHeight() override;
        bool GetBytes(IToneMap* toneMap, float gamma, uint8_t* out, int byteFormat, size_t rowAlignment) override;
        bool GetFloats(IToneMap* toneMap, float* out, int floatFormat) override;
        Color4fSSE* GetDisplayBuffer() override { return nullptr; }
        bool UpdateNormalizeByAlpha() override { return true; }
        bool UpdateScaled(float) override { return true; }

        void SetChannel(int channel) { _channel = channel; }
        int GetChannel() const { return _channel; }

    private:
        // The factor that maps the channel's count to `full` (the compare image: full itself);
        // false when the channel has nothing to show.
        bool _ChannelScale(float full, float& scale) const;

        AdaptiveFrameSamplerNSucceed* _sampler;
        int _channel = 0;
    };

    AdaptiveFrameSamplerNSucceed();
    ~AdaptiveFrameSamplerNSucceed() override;
    AdaptiveFrameSamplerNSucceed(const AdaptiveFrameSamplerNSucceed&) = delete;
    AdaptiveFrameSamplerNSucceed& operator=(const AdaptiveFrameSamplerNSucceed&) = delete;

    bool Init(IBeamkitContext* context, int width, int height) override;
    void Shutdown() override;
    void InitPassSequence(int samplesPerPass) override;
    int SetPassResult(int pass, IFrameBuffer* frameBuffer) override;
    void AcquireLock() override { _lock.Acquire(); }
    void ReleaseLock() override { _lock.Release(); }
    IBKTexImage2D* GetControlTexture() const override { return _texture; }
    IBKTexImage2D* PrepareControls(bool programReads) override;
    // Whoever holds the words may change them: they are written out and no longer taken as one.
    AFSampleData* GetAFSampleData() const override;
    void GetDisplayChanList(std::vector<std::string>& names) const override;
    void SetDisplayChan(int channel) override;
    IDisplayDataServer* GetDisplayDataServer() const override { return _server.get(); }

    int GetWidth() const { return _width; }
    int GetHeight() const { return _height; }
    int GetMinPasses() const { return _minPasses; }
    void SetMinPasses(int passes) { _minPasses = passes; }
    int GetTestInterval() const { return _testInterval; }
    void SetTestInterval(int interval) { _testInterval = interval; }
    float GetTestThreshold() const { return _testThreshold; }
    void SetTestThreshold(float threshold) { _testThreshold = threshold; }
    bool GetTagSpreadON() const { return _tagSpreadOn; }
    void SetTagSpreadOn(bool on) { _tagSpreadOn = on; }
    unsigned* GetNumPassesToTestData() const;
    int GetLastPass() const { return _lastPass; }

private:
    friend class AFWorkUnitSetPassResult;
    friend class DisplayDataServer;

    // The word with `passes` passes' samples added to its count (the count wraps at 24 bits).
    static uint32_t _Counted(uint32_t bits, uint32_t passes = 1) { return bits + passes * ((bits & 0xffu) << 8); }
    void _TestBand(const Color4fSSE* source, int firstRow, int endRow, bool count);
    void _WriteUniformBand(int firstRow, int endRow);
    void _CountBand(int firstRow, int endRow);
    // Runs `job` over the rows of `pass` on the pool (here when the pool cannot take it).
    void _RunBands(AFWorkUnitSetPassResult::Job job, const Color4fSSE* source, int pass);
    void _SpreadAndWake();
    // Writes the shared word and countdown into every pixel's; the words are single no more.
    void _WriteUniform();
    // Adds the counts still pending to every word.
    void _WriteCounts();
    // The word of pixel i as it stands, shared or not, with the counts still pending.
    uint32_t _Word(size_t i) const { return _uniform ? _uniformWord : _Counted(_controls[i].bits, _pendingCounts); }
    unsigned _Countdown(size_t i) const { return _uniform ? _uniformCountdown : _countdowns[i]; }

    IBeamkitContext* _context = nullptr;
    IBKTexImage2D* _texture = nullptr;
    // Per pixel, made zeroed by Init without a write (their pages are first touched by the
    // frame's passes, on the workers).
    Os::ZeroedHugeArray<AFSampleData> _controls;
    Os::ZeroedHugeArray<unsigned> _countdowns;
    Os::ZeroedHugeArray<Color4fSSE> _compare;
    Os::ZeroedHugeArray<uint8_t> _tags;
    int _lastPass = -1;
    int _width = 0;
    int _height = 0;
    float _testThreshold = 0.001f;
    int _minPasses = 8;
    int _testInterval = 8;
    bool _tagSpreadOn = false;
    int _samplesPerPass = 1;
    bool _firstPassCounted = false;
    // Every word is `_uniformWord` and every countdown `_uniformCountdown`, whatever the arrays
    // hold; `_uniformLowBytesWritten`: the arrays' low bytes hold the shared word's already.
    bool _uniform = false;
    bool _uniformLowBytesWritten = false;
    uint32_t _uniformWord = 0;
    unsigned _uniformCountdown = 0;
    // Counted passes not yet added to the words (which are not shared): a count changes no low
    // byte, so the renderer is not concerned, and the next test or reader adds them in one go.
    uint32_t _pendingCounts = 0;
    std::unique_ptr<DisplayDataServer> _server;
    mutable Mutex _lock;
    std::unique_ptr<IImgOpWorkDispatch> _dispatch;
    int _numUnits = 0;
    std::vector<std::unique_ptr<AFWorkUnitSetPassResult>> _units;
};

}

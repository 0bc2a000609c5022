/*
 * Lets a test script the objects a display calls and read back what the display asked of them. The
 * public fields serve both ends: names, mode, consume and onEvent are set beforehand, while
 * channels, switches, heard, events and conversions are read afterwards. FakeSampler hands out its
 * own flat-coloured display data, so its picture can be told from the frame buffer's by colour and
 * by conversion count. The recording takes no lock, so calls and checks must not overlap on
 * different threads.
 */
#pragma once

// Stand-ins for what a display talks to besides the frame buffer: the adaptive sampler with its
// own display data, the display-mode manager, callbacks and a mouse handler.

#include "render/pipeline/IAdaptiveFrameSampler.h"
#include "render/pipeline/IDisplayDataServer.h"
#include "render/pipeline/IFrameBufferDisplay.h"
#include "render/pipeline/IMgrDisplayModes.h"

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Corvane::Testing {

using namespace Corvane::Render;

// Display data of one flat colour.
class FlatDisplayData : public IDisplayDataServer
{
public:
    FlatDisplayData(int w, int h, uint8_t r, uint8_t g, uint8_t b) : width(w), height(h), rgb{r, g, b} {}
    int GetWidth() override { return width; }
    int GetHeight() override { return height; }
    bool GetBytes(IToneMap*, float, uint8_t* out, int byteFormat, size_t rowAlignment) override
    {
        // Another format fails without writing a pixel or counting a conversion.
        if (byteFormat != kByteFormat_BGR)
            return false;
        // Rounds each row up to a multiple of rowAlignment, which must not be 0: a width of 3 at
        // alignment 4 gives (9 + 3) / 4 * 4 = 12 bytes.
        const size_t pitch = (static_cast<size_t>(width) * 3 + rowAlignment - 1) / rowAlignment * rowAlignment;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* pixel = out + y * pitch + x * 3;
                pixel[0] = rgb[2];
                pixel[1] = rgb[1];
                pixel[2] = rgb[0];
            }
        }
        // Tests read this to learn whether a command or setting made the display convert its
        // picture again.
        ++conversions;
        return true;
    }
    bool GetFloats(IToneMap*, float*, int) override { return false; }
    Color4fSSE* GetDisplayBuffer() override { return nullptr; }
    bool UpdateNormalizeByAlpha() override { return true; }
    bool UpdateScaled(float) override { return true; }

    int width, height;
    uint8_t rgb[3];
    int conversions = 0;
};

class FakeSampler : public IAdaptiveFrameSampler
{
public:
    // Pure green, a colour the red and blue frame buffer pictures of the tests do not contain.
    FakeSampler(int w, int h) : data(w, h, 0, 255, 0) {}
    bool Init(IBeamkitContext*, int, int) override { return true; }
    void Shutdown() override {}
    void InitPassSequence(int) override {}
    int SetPassResult(int, IFrameBuffer*) override { return 1; }
    void AcquireLock() override {}
    void ReleaseLock() override {}
    IBKTexImage2D* GetControlTexture() const override { return nullptr; }
    AFSampleData* GetAFSampleData() const override { return nullptr; }
    void GetDisplayChanList(std::vector<std::string>& out) const override { out = names; }
    void SetDisplayChan(int channel) override { channels.push_back(channel); }
    // The interface method is const but returns a mutable server, hence the cast; the sampler
    // itself must not be a const object, since GetBytes changes the counter.
    IDisplayDataServer* GetDisplayDataServer() const override { return const_cast<FlatDisplayData*>(&data); }

    std::vector<std::string> names = {"Samples", "Variance"};
    std::vector<int> channels;
    FlatDisplayData data;
};

// Accepts every setting and remembers the mode alone, which GetDisplayMode reports back for the
// menu's check mark.
class FakeDisplayModes : public IMgrDisplayModes
{
public:
    bool Init(IMgrConsole*, IBeamkitContext*, Effects::IMgrEffects*, IMgrIntegrators*,
              Entities::IEntityIterator<Entities::IPrimitiveInstance>*) override
    {
        return true;
    }
    void Shutdown() override {}
    bool SetDisplayMode(DisplayMode m, bool restart) override
    {
        // Recorded even when the mode is already current, so repeated requests show up as separate
        // entries.
        switches.emplace_back(m, restart);
        mode = m;
        return true;
    }
    DisplayMode GetDisplayMode() override { return mode; }
    void NotifySceneChanged(bool) override {}
    void NotifyShadersChanged(bool) override {}
    bool SetTransparencyAccumulatorShader(Effects::IShader*) override { return true; }
    bool SetAOMaxRays(int) override { return true; }
    bool SetAOLimitRadius(bool) override { return true; }
    bool SetAOMaxRadius(float) override { return true; }
    bool SetAOShowReversedNormals(bool) override { return true; }
    bool SetAOColors(Color3f, Color3f, Vector3f) override { return true; }
    bool SetIBLTexture(IBKTexImage2D*) override { return true; }
    bool SetSLLightDirection(Vector3f) override { return true; }
    bool SetSLLightColor(Color3f) override { return true; }
    bool SetSLAmbientColor(Color3f) override { return true; }
    bool SetSLShadowOn(bool) override { return true; }
    bool SetSLShadowIntens(float) override { return true; }
    bool SetSLLimitRadius(bool) override { return true; }
    bool SetSLRadius(float) override { return true; }
    bool SetSLDiffuseColor(Color3f) override { return true; }
    bool SetSLSpecularOn(bool) override { return true; }
    bool SetSLSpecularGloss(float) override { return true; }
    bool SetSLReflectOn(bool) override { return true; }
    bool SetSLReflectFilterColor(Color3f) override { return true; }

    DisplayMode mode = DisplayModeRealistic;
    std::vector<std::pair<int, bool>> switches;
};

// Records what it hears, as "event:N" and "released"; can run a step inside an event.
class RecordingCallback : public IFrameBufferDisplayCallback
{
public:
    void DisplayReleased() override { heard.push_back("released"); }
    void DisplayEvent(int code) override
    {
        // Recorded before the hook runs, so the event is in the list even if the hook removes this
        // callback.
        heard.push_back("event:" + std::to_string(code));
        if (onEvent)
            onEvent(code);
    }
    std::vector<std::string> heard;
    std::function<void(int)> onEvent;
};

class RecordingMouseHandler : public IFrameBufferDisplayMouseHandler
{
public:
    bool HandleMouse(QWidget*, int event, const Vector2i* position) override
    {
        // The position is copied, so the record outlives the call; a null position is not handled
        // here.
        events.emplace_back(event, *position);
        return consume;
    }
    // True stops the event at this handler; false lets the display go on to its menu or parent.
    bool consume = true;
    std::vector<std::pair<int, Vector2i>> events;
};

}

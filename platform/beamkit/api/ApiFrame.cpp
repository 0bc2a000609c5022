// Viewport, clears, frame parameters and bkRenderFrame.

#include "api/ApiCall.h"
#include "api/TestHooks.h"
#include "rt/Renderer.h"
#include "rt/Scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace beamkit::api;

constexpr BKbitfield kAttachmentBits = 0x7FFF8000u; // BK_COLOR_ATTACHMENT0_BIT << 0..15

// What a frame needs before it can run; raises the first problem found.
bool ValidateFrame(Context& c)
{
    if (!c.framebuffer)
        return c.Raise(BK_INVALID_OPERATION, "no frame buffer is bound"), false;
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
        const Texture* t = c.framebuffer->attachments[static_cast<std::size_t>(i)].texture;
        if (t && (!t->HasImage() || t->format != BK_RGBA || t->type != BK_FLOAT))
            return c.Raise(BK_INVALID_OPERATION, "colour attachment " + std::to_string(i) + " is not an RGBA float image"), false;
    }
    const Program* program = c.primitives[0]->program;
    if (!program)
        return c.Raise(BK_INVALID_OPERATION, "the default primitive has no program"), false;
    if (!program->linked || program->stage != Stage::Frame)
        return c.Raise(BK_INVALID_OPERATION, "the default primitive's program is not a linked frame program"), false;
    return true;
}

// Primitives the frame left out (or drew in part) because of the calls that made them: the first
// problem is the frame's error, and each goes to the notification callback with its text now,
// since the caller reading the register sees only the code. Geometry left out for its values is
// no error: the rest renders, and the callback hears of it once (BK_GEOMETRY_LEFT_OUT).
void ReportSceneProblems(Context& c)
{
    // Told once for as long as a primitive leaves out the same: the frames after it hear nothing.
    const std::map<std::uint32_t, std::string>& leftOut = c.renderer->SceneState().LeftOut();
    std::vector<std::string> told;
    for (const auto& [id, what] : leftOut) {
        const auto before = c.leftOutTold.find(id);
        if (before == c.leftOutTold.end() || before->second != what)
            told.push_back(std::string(c.call) + ": " + what);
    }
    c.leftOutTold = leftOut;
    for (const std::string& text : told) {
        if (!c.callback)
            break;
        c.callback(BK_GEOMETRY_LEFT_OUT, 0, 0, text.c_str(), c.user);
        if (c.destroyed)
            return; // the callback destroyed the context
    }
    const std::vector<beamkit::rt::SceneProblem> problems = c.renderer->SceneState().Problems();
    for (const beamkit::rt::SceneProblem& problem : problems) {
        const bool first = c.error == BK_NO_ERROR;
        c.Raise(problem.code, problem.text);
        if (!c.callback)
            continue;
        const std::string text = std::string(c.call) + ": " + problem.text;
        c.callback(problem.code, 0, 0, text.c_str(), c.user);
        if (c.destroyed)
            return; // the callback destroyed the context
        if (first)
            c.errorNotified = true;
    }
}

}

namespace beamkit::api {

void FlushPendingClears(Context& c)
{
    if (c.frame.pendingClears.empty())
        return;
    if (!c.renderer)
        c.renderer = std::make_shared<beamkit::rt::Renderer>();
    std::vector<PendingClear> clears;
    clears.swap(c.frame.pendingClears);
    for (const PendingClear& clear : clears)
        c.renderer->ClearSubset(c, *clear.texture, clear.rgba, clear.stride, clear.offset[0], clear.offset[1]);
}

}

extern "C" {

void bkViewport(BKint x, BKint y, BKsizei width, BKsizei height)
{
    Call("bkViewport", [&](Context& c) {
        if (width < 0 || height < 0)
            return c.Raise(BK_INVALID_VALUE, "negative size");
        c.frame.viewport[0] = x;
        c.frame.viewport[1] = y;
        c.frame.viewport[2] = width;
        c.frame.viewport[3] = height;
    });
}

void bkClearColor(BKfloat red, BKfloat green, BKfloat blue, BKfloat alpha)
{
    Call("bkClearColor", [&](Context& c) {
        c.frame.clearColor[0] = red;
        c.frame.clearColor[1] = green;
        c.frame.clearColor[2] = blue;
        c.frame.clearColor[3] = alpha;
    });
}

void bkClear(BKbitfield mask)
{
    Call("bkClear", [&](Context& c) {
        if (mask & ~(kAttachmentBits | BK_COLOR_BUFFER_BIT))
            return c.Raise(BK_INVALID_VALUE, "unknown bits in the clear mask");
        if (!c.framebuffer)
            return c.Raise(BK_INVALID_OPERATION, "no frame buffer is bound");
        for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
            const bool selected = (mask & BK_COLOR_BUFFER_BIT) || (mask & (BKbitfield{BK_COLOR_ATTACHMENT0_BIT} << i));
            Texture* t = c.framebuffer->attachments[static_cast<std::size_t>(i)].texture;
            if (!selected || !t)
                continue;
            if (c.frame.clearWithFrame) {
                PendingClear clear{t, {}, c.frame.pixelStride, {c.frame.pixelOffset[0], c.frame.pixelOffset[1]}};
                std::copy(c.frame.clearColor, c.frame.clearColor + 4, clear.rgba);
                c.frame.pendingClears.push_back(clear);
                continue;
            }
            if (!c.renderer)
                c.renderer = std::make_shared<beamkit::rt::Renderer>();
            c.renderer->Clear(c, *t, c.frame.clearColor);
        }
    });
}

void bkRenderFrame(void)
{
    Call<true>("bkRenderFrame", [&](Context& c) {
        // Another thread destroyed the context this thread still has current: no frame runs,
        // and the caller learns that it did not.
        if (c.destroyed)
            return c.Raise(BK_FRAME_STOPPED, "the context was destroyed");
        // Clears recorded for this frame that it did not do as it wrote (it stopped or failed
        // first, or never ran) are done as it ends.
        struct FlushAtEnd
        {
            Context& c;
            ~FlushAtEnd()
            {
                if (!c.destroyed)
                    FlushPendingClears(c);
            }
        } flushAtEnd{c};
        // Errors left pending by calls whose callers never read the register would otherwise make
        // this frame fail: hand them to the notification callback and start clean.
        if (c.error != BK_NO_ERROR) {
            const std::string text = c.errorText;
            const bool notified = c.errorNotified;
            const BKenum code = c.TakeError();
            if (c.callback && !notified)
                c.callback(code, 0, 0, text.empty() ? nullptr : text.c_str(), c.user);
            if (c.destroyed)
                return c.Raise(BK_FRAME_STOPPED, "the context was destroyed"); // by the callback
        }
        const auto start = std::chrono::steady_clock::now();
        RunFrameHook();
        if (c.destroyed)
            return c.Raise(BK_FRAME_STOPPED, "the context was destroyed");
        // A stop that came while no frame ran is this frame's: it was meant for the frame the
        // caller was about to start (a restart, or a destroy waiting for the lock).
        if (c.stopRequested.exchange(false) || c.closing)
            return c.Raise(BK_FRAME_STOPPED, "frame stopped");
        if (!ValidateFrame(c))
            return;
        if (!c.renderer)
            c.renderer = std::make_shared<beamkit::rt::Renderer>();
        struct Running
        {
            Context& c;
            explicit Running(Context& context) : c(context) { ++c.framesRunning; }
            ~Running()
            {
                if (--c.framesRunning == 0)
                    c.deletedDuringFrame.clear();
            }
        } running{c};
        std::string why;
        switch (c.renderer->Render(c, why)) {
        case beamkit::rt::FrameResult::Stopped:
            c.stopRequested = false; // heeded by this frame
            return c.Raise(BK_FRAME_STOPPED, "frame stopped");
        case beamkit::rt::FrameResult::Failed:
            return c.Raise(BK_INVALID_OPERATION, why);
        case beamkit::rt::FrameResult::Done:
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        c.stats.lastFrameMs = ms;
        c.stats.totalFrameMs += ms;
        ++c.stats.framesRendered;
        ReportSceneProblems(c);
    });
}

void bkFrameParameter1i(BKenum pname, BKint value)
{
    Call("bkFrameParameter1i", [&](Context& c) {
        switch (pname) {
        case BK_RAY_DEPTH_LIMIT:
            if (value < 0 || value > kMaxRayDepth)
                return c.Raise(BK_INVALID_VALUE, "ray depth limit out of range");
            c.frame.rayDepthLimit = value;
            return;
        case BK_FILTER_TABLE_SIZE:
            if (value < 1 || value > MaxFilterTableSize(kMaxFilterTableSize))
                return c.Raise(BK_INVALID_VALUE, "filter table size out of range");
            if (value != c.frame.filterTableSize) {
                // A table of the old size no longer fits; until a new one arrives the frame
                // samples without a filter.
                c.frame.filterTableSize = value;
                c.frame.filterTable.clear();
            }
            return;
        case BK_CLEAR_WITH_FRAME:
            if (value != 0 && value != 1)
                return c.Raise(BK_INVALID_VALUE, "BK_CLEAR_WITH_FRAME is 0 or 1");
            c.frame.clearWithFrame = value == 1;
            if (!c.frame.clearWithFrame)
                FlushPendingClears(c);
            return;
        case BK_PIXEL_STRIDE:
            if (value < 1 || value > BK_MAX_PIXEL_STRIDE)
                return c.Raise(BK_INVALID_VALUE, "pixel stride out of range");
            c.frame.pixelStride = value;
            // Offsets from a larger stride would name no pixel of a block.
            c.frame.pixelOffset[0] %= value;
            c.frame.pixelOffset[1] %= value;
            return;
        case BK_PIXEL_OFFSET_X:
        case BK_PIXEL_OFFSET_Y:
            if (value < 0 || value >= c.frame.pixelStride)
                return c.Raise(BK_INVALID_VALUE, "pixel offset must lie within the pixel stride");
            c.frame.pixelOffset[pname == BK_PIXEL_OFFSET_Y ? 1 : 0] = value;
            return;
        default:
            return c.Raise(BK_INVALID_ENUM, "unknown frame parameter");
        }
    });
}

void bkFrameParameterTexture(BKenum pname, BKtexture texture)
{
    Call("bkFrameParameterTexture", [&](Context& c) {
        if (pname != BK_PIXEL_MASK)
            return c.Raise(BK_INVALID_ENUM, "unknown frame parameter");
        if (!texture) {
            c.frame.pixelMask = nullptr;
            return;
        }
        const Texture* t = c.Lookup<Texture>(texture);
        if (!t)
            return c.Raise(BK_INVALID_VALUE, "unknown texture");
        if (t->deleted)
            return c.Raise(BK_INVALID_OPERATION, "texture was deleted");
        c.frame.pixelMask = t;
    });
}

void bkFrameParameter1f(BKenum pname, BKfloat value)
{
    Call("bkFrameParameter1f", [&](Context& c) {
        if (pname != BK_FILTER_RADIUS)
            return c.Raise(BK_INVALID_ENUM, "unknown frame parameter");
        if (!std::isfinite(value) || value <= 0.0f)
            return c.Raise(BK_INVALID_VALUE, "filter radius must be a positive number");
        c.frame.filterRadius = value;
    });
}

void bkFrameParameterfv(BKenum pname, const BKfloat* values)
{
    Call("bkFrameParameterfv", [&](Context& c) {
        if (pname != BK_FILTER_TABLE && pname != BK_FILTER_RADIUS)
            return c.Raise(BK_INVALID_ENUM, "unknown frame parameter");
        if (!values)
            return c.Raise(BK_INVALID_VALUE, "null values");
        if (pname == BK_FILTER_RADIUS) {
            if (!std::isfinite(values[0]) || values[0] <= 0.0f)
                return c.Raise(BK_INVALID_VALUE, "filter radius must be a positive number");
            c.frame.filterRadius = values[0];
            return;
        }
        const std::size_t n = static_cast<std::size_t>(c.frame.filterTableSize);
        for (std::size_t i = 0; i < n * n; ++i) {
            if (!std::isfinite(values[i]))
                return c.Raise(BK_INVALID_VALUE, "filter table holds a value that is not a number");
        }
        c.frame.filterTable.assign(values, values + n * n);
    });
}

void bkGetFrameParameteriv(BKenum pname, BKint* values)
{
    Call("bkGetFrameParameteriv", [&](Context& c) {
        BKint value = 0;
        switch (pname) {
        case BK_RAY_DEPTH_LIMIT: value = c.frame.rayDepthLimit; break;
        case BK_FILTER_TABLE_SIZE: value = c.frame.filterTableSize; break;
        case BK_PIXEL_STRIDE: value = c.frame.pixelStride; break;
        case BK_CLEAR_WITH_FRAME: value = c.frame.clearWithFrame ? 1 : 0; break;
        case BK_PIXEL_OFFSET_X: value = c.frame.pixelOffset[0]; break;
        case BK_PIXEL_OFFSET_Y: value = c.frame.pixelOffset[1]; break;
        default: return c.Raise(BK_INVALID_ENUM, "unknown frame parameter");
        }
        if (!values)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        *values = value;
    });
}

}

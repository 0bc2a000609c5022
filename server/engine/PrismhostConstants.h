#pragma once

#include <cstdint>

// Process-wide constants of the server: the scene events' names, the picture formats, the
// windows' colours, the render-size presets and the program's version.

// FNV-1a over the text's bytes as they stand.
constexpr uint32_t HashEventName(const char* text)
{
    uint32_t hash = 2166136261u;
    for (; *text; ++text)
        hash = (hash ^ static_cast<uint8_t>(*text)) * 16777619u;
    return hash;
}

struct EventName
{
    const char* text;
    uint32_t hash;

    constexpr explicit EventName(const char* name) : text(name), hash(HashEventName(name)) {}
};

constexpr int kEventNameCount = 29;
extern const EventName kEventNames[kEventNameCount];
// Observes every event.
extern const EventName kEventNameObserver;

struct ImageFormatInfo
{
    const char* name;
    const char* extension;
    bool transparency;
    int fileFormat; // the image library's code
};
constexpr ImageFormatInfo kImageFormats[3] = {
    {"PNG", ".png", true, 1},
    {"JPEG", ".jpg", false, 2},
    {"OpenEXR", ".exr", true, 0},
};

struct Rgba8
{
    uint8_t r, g, b, a;
};
constexpr Rgba8 kExposureWindowBackground{10, 10, 10, 255};
constexpr Rgba8 kExposureWindowText{155, 155, 155, 255};
constexpr Rgba8 kMaterialWindowBackground{10, 10, 10, 255};
constexpr Rgba8 kMaterialWindowText{155, 155, 155, 255};
constexpr Rgba8 kOverlayColour{0, 0, 0, 255};
constexpr Rgba8 kOverlayColourSceneLocked{157, 0, 0, 255};
constexpr Rgba8 kProgressColour{66, 68, 72, 255};
constexpr Rgba8 kProgressColourHighlighted{50, 90, 110, 255};

struct RenderSizePreset
{
    int width, height;
};
constexpr RenderSizePreset kRenderSizePresets[4] = {{240, 180}, {320, 240}, {640, 480}, {1024, 768}};

// The program's own version: stored in the user's settings at shutdown and named in the
// new-version notice.
constexpr int kProgramVersionMajor = 1;
constexpr int kProgramVersionMinor = 2;
constexpr int kProgramVersionBuild = 24;

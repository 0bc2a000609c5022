#pragma once

// The client's scene payloads turned into scene events, or refused. The parsers only read the
// payload they are given, within its length, and allocate nothing from counts the payload's own
// length does not vouch for; they log through the outcome so that the caller decides where the
// lines go, and they post nothing themselves.

#include "server/engine/RenderSessionParams.h"
#include "server/engine/events/IEvent.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SceneMessages {

enum class LogLevel
{
    Error,
    Warning,
    Debug,
};

// Each ends with a line break. A line longer than kLongestLogLine characters (a client's long
// texture path) is cut there and says so.
struct LogLine
{
    LogLevel level;
    std::string text;
};

inline constexpr size_t kLongestLogLine = 767;

struct ParseOutcome
{
    bool accepted = true;
    std::vector<std::unique_ptr<IEvent>> events;
    std::vector<LogLine> log;
    // Message 1 only: the render session to begin.
    std::optional<RenderSessionParams> session;
    // Messages 4 and 8: the file in the texture folder the material names, as resolved; empty when
    // it names none there (a spent texture's path names no file).
    std::string textureFile;
};

struct ParseContext
{
    // The server's texture folder; empty when it could not be made, which drops every texture.
    std::string textureFolder;
};

// Whether `type` is one of the messages below (1, 4-13, 15-17, 19-21, 26).
bool IsSceneMessage(uint32_t type);

// Every scene message by type; a type that is not a scene message is refused.
ParseOutcome Parse(uint32_t type, const void* payload, uint32_t length, const ParseContext& context);

ParseOutcome ParseBeginSession(const void* payload, uint32_t length);
ParseOutcome ParseMaterial(bool update, const void* payload, uint32_t length, const ParseContext& context);
ParseOutcome ParseMesh(bool update, const void* payload, uint32_t length);
ParseOutcome ParseInstance(bool update, const void* payload, uint32_t length);
ParseOutcome ParseSceneText(const void* payload, uint32_t length);
ParseOutcome ParseCamera(const void* payload, uint32_t length);
ParseOutcome ParseRenderingOptions(const void* payload, uint32_t length);
ParseOutcome ParseTimeOfDay(const void* payload, uint32_t length);
ParseOutcome ParseSunDirection(const void* payload, uint32_t length);
ParseOutcome ParseFog(const void* payload, uint32_t length);
ParseOutcome ParseDefaultMaterial(const void* payload, uint32_t length);
// 19 mesh, 20 instance, 21 material.
ParseOutcome ParseRemoval(uint32_t type, const void* payload, uint32_t length);
ParseOutcome ParseSectionPlane(const void* payload, uint32_t length);

// c / 255 raised to 2.2, for each of red, green and blue of a 0x00BBGGRR word.
float LinearisedChannel(uint32_t colour, int channel);

}

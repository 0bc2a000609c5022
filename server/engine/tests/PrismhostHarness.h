/*
 * Wires the fakes into the parts a server is built from, starts the server with a made-up command
 * line and answers questions about the log and the console. The factories capture the harness by
 * address, so it must stay in place and outlive the server. Fields that shape a fake, such as
 * `connectAfterPolls`, have to be set before the server creates it.
 */
#pragma once

#include "core/IMgrConsole.h"
#include "server/engine/Prismhost.h"
#include "server/engine/tests/PrismhostFakes.h"
#include "testsupport/RecordingConsole.h"

#include <algorithm>
#include <string>
#include <vector>

namespace PrismhostTesting {

// A server whose outside parts are fakes and whose clock is counted, not measured.
struct Harness
{
    Log log;
    double clock = 0.0;
    int sleeps = 0;
    // Null until the server asks for an endpoint, then borrowed: it dangles once the endpoint is
    // deleted. The same goes for `rpcPlugin`.
    FakeEndpoint* endpoint = nullptr;
    FakeRPCPlugin* rpcPlugin = nullptr;
    FakeStats stats{log};
    bool playbackOpens = true;
    long connectAfterPolls = 0;
    bool rpcPluginAccepts = true;
    std::vector<std::string> args;
    std::vector<char*> argv;
    Corvane::Testing::RecordingConsole console;

    PrismhostParts Parts()
    {
        PrismhostParts parts;
        parts.createEndpoint = [this] {
            endpoint = new FakeEndpoint(log);
            endpoint->connectAfterPolls = connectAfterPolls;
            return endpoint;
        };
        parts.createRPCPlugin = [this] {
            rpcPlugin = new FakeRPCPlugin(log);
            rpcPlugin->accepts = rpcPluginAccepts;
            return rpcPlugin;
        };
        parts.createAppUI = [this](bool noUI) {
            log.push_back(noUI ? "make app ui without window" : "make app ui");
            return new FakeAppUI(log);
        };
        parts.createTranslator = [this] { return new FakeTranslator(log); };
        parts.createEvents = [this] { return new FakeEvents(log); };
        parts.openPlayback = [this](const std::string& path) -> IPlaybackSource* {
            log.push_back("open playback " + path);
            return playbackOpens ? new FakePlayback(log) : nullptr;
        };
        // Points to a member, so whoever receives it must not delete it.
        parts.statsWorker = [this] { return &stats; };
        parts.shutdownStats = [this] { log.push_back("stats shutdown"); };
        parts.nowMs = [this] { return clock; };
        parts.sleepMs = [this](int ms) {
            // Waiting costs no real time: two sleeps of 50 ms move the clock by 100 and `sleeps`
            // by 2.
            clock += ms;
            ++sleeps;
        };
        parts.startRendering = [this] {
            log.push_back("start rendering");
            return true;
        };
        return parts;
    }

    char** Argv(std::vector<std::string> given)
    {
        args = {"Prismhost"};
        args.insert(args.end(), given.begin(), given.end());
        argv.clear();
        // Pointers are taken only after `args` is complete, since growing it could move the
        // strings. They hold until the next call.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return argv.data();
    }

    bool Init(Prismhost& server, std::vector<std::string> given)
    {
        char** v = Argv(std::move(given));
        // Added before Init so that messages from start-up are recorded too.
        Corvane::GetMgrConsole()->AddConsole(&console);
        const bool ok = server.Init(static_cast<int>(args.size()), v, "no-such-file.cfg");
        return ok;
    }

    ~Harness() { Corvane::GetMgrConsole()->RemoveConsole(&console, false); }

    bool Logged(const std::string& text) const { return std::find(log.begin(), log.end(), text) != log.end(); }
    bool Said(const std::string& text) const
    {
        for (const auto& entry : console.entries)
            if (entry.text == text)
                return true;
        return false;
    }
    size_t IndexOf(const std::string& text) const
    {
        // Gives the first match, or the log's size when there is none, so a missing entry compares
        // as later than any real one. Check with Logged first.
        return static_cast<size_t>(std::find(log.begin(), log.end(), text) - log.begin());
    }
};

}

#pragma once

// The server program as a host starts it, driven from outside: a process whose output is kept line
// by line, a client that speaks the wire protocol to it, and a small scene (a box with a top of
// its own on a ground quad, under the sun) as the messages a host sends, which a session file can
// also hold.

#include "server/engine/session/IOImp.h"
#include "server/shared/ClientRPC.h"
#include "server/shared/RemoteMessages.h"
#include "server/shared/RemoteTypes.h"
#include "server/shared/tests/RpcTestSupport.h"
#include "testsupport/Loopback.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace ServerProcessTesting {

using Corvane::RemoteAPI::Payload;
using Message = std::pair<uint32_t, Payload>;

// The program running with the given arguments; standard output and error are kept as lines.
class ServerProcess
{
public:
    ServerProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment)
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> args = {program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The test's environment, with the given NAME=value entries in place of their own.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string& given : environment)
                replaced |= entry.compare(0, given.find('=') + 1, given, 0, given.find('=') + 1) == 0;
            if (!replaced)
                env.push_back(entry);
        }
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
        if (posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        _reader = std::thread([this, fd = pipeEnds[0]] { Read(fd); });
    }

    ~ServerProcess()
    {
        if (_pid > 0 && !_exited) {
            ::kill(_pid, SIGKILL);
            Wait(std::chrono::seconds(10));
        }
        if (_reader.joinable())
            _reader.join();
    }

    bool Started() const { return _pid > 0; }
    pid_t Pid() const { return _pid; }

    // Waits until `count` lines contain `part` (at least), or the bound passes, or the output ends.
    bool WaitForLines(const std::string& part, size_t count, std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> lock(_lock);
        return _changed.wait_for(lock, bound, [&] { return CountLocked(part) >= count || _ended; }) &&
               CountLocked(part) >= count;
    }
    size_t Count(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(_lock);
        return CountLocked(part);
    }
    // The time from the last line that contains `part` to the end of the output (the program's end:
    // nothing else holds the pipe), once the output has ended within `bound`; -1 ms without such a
    // line or end.
    std::chrono::milliseconds FromLastLineToEnd(const std::string& part, std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> lock(_lock);
        if (!_changed.wait_for(lock, bound, [&] { return _ended; }))
            return std::chrono::milliseconds(-1);
        for (size_t i = _lines.size(); i-- > 0;)
            if (_lines[i].find(part) != std::string::npos)
                return std::chrono::duration_cast<std::chrono::milliseconds>(_endedAt - _lineTimes[i]);
        return std::chrono::milliseconds(-1);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _lines;
    }
    std::string Output()
    {
        std::string text;
        for (const std::string& line : Lines())
            text += line + "\n";
        return text;
    }

    // The exit code (128 + the signal for a killed process), or -1 when it has not ended in time.
    int Wait(std::chrono::milliseconds bound)
    {
        if (_exited)
            return _code;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(_pid, &status, WNOHANG);
            if (done == _pid) {
                _exited = true;
                _code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return _code;
            }
            if (done < 0 || std::chrono::steady_clock::now() >= deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    void Read(int fd)
    {
        std::string partial;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            partial.append(chunk, size_t(got));
            std::lock_guard<std::mutex> guard(_lock);
            for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
                _lines.push_back(partial.substr(0, end));
                _lineTimes.push_back(std::chrono::steady_clock::now());
            }
            _changed.notify_all();
        }
        ::close(fd);
        std::lock_guard<std::mutex> guard(_lock);
        if (!partial.empty()) {
            _lines.push_back(partial);
            _lineTimes.push_back(std::chrono::steady_clock::now());
        }
        _endedAt = std::chrono::steady_clock::now();
        _ended = true;
        _changed.notify_all();
    }
    size_t CountLocked(const std::string& part) const
    {
        size_t n = 0;
        for (const std::string& line : _lines)
            n += line.find(part) != std::string::npos;
        return n;
    }

    pid_t _pid = -1;
    bool _exited = false;
    int _code = -1;
    std::thread _reader;
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
    std::vector<std::chrono::steady_clock::time_point> _lineTimes; // when each line came
    std::chrono::steady_clock::time_point _endedAt;
    bool _ended = false;
};

// A server without a window for a host, on a free pair of ports, with the settings of a fresh user
// in `settingsFolder`; pictures go to `picture`. Other programs may take a port between the choice
// and the bind (one that cannot listen ends at once): then another.
struct HostServer
{
    std::unique_ptr<ServerProcess> process;
    uint16_t port = 0;

    HostServer(const std::string& program, const std::string& settingsFolder, const std::string& picture)
    {
        for (int attempt = 0; attempt < 10 && !process; ++attempt) {
            const unsigned short candidate = Corvane::Testing::UnusedLoopbackPort();
            if (candidate == 0 || candidate >= 65534)
                continue;
            auto started = std::make_unique<ServerProcess>(
                program,
                std::vector<std::string>{"--hexloft_session", "true", "--no_ui", "true", "--rpc_port",
                                         std::to_string(candidate), "--render_file", picture},
                std::vector<std::string>{"XDG_CONFIG_HOME=" + settingsFolder});
            if (started->Started() && started->Wait(std::chrono::milliseconds(300)) == -1) {
                process = std::move(started);
                port = candidate;
            }
        }
    }
};

// The host's end of the wire: the hello of a Hexloft client, then messages; the back channel's
// messages are taken and dropped.
class WireClient : public Corvane::RemoteAPI::Testing::HexloftClientIdentity
{
public:
    bool Connect(uint16_t port)
    {
        Corvane::RemoteAPI::ChannelConfig request;
        request.port = port;
        Corvane::RemoteAPI::ChannelConfig back = request;
        back.port = uint16_t(port + 1);
        _rpc.SetConnectRetry(20000, 50);
        return _rpc.Connect(&request, &back, this);
    }
    bool Send(const Message& message)
    {
        return _rpc.Send(message.first, message.second.empty() ? nullptr : message.second.data(),
                         uint32_t(message.second.size()));
    }
    void Close() { _rpc.Close(); }

    void OnPacket() override
    {
        while (_rpc.DispatchNext()) {
        }
    }
    void OnHello(const Corvane::RemoteAPI::ClientHello*) override {}
    void OnConnectionClosed() override {}
    bool OnMessage(uint32_t, const void*, uint32_t) override { return true; }

private:
    Corvane::RemoteAPI::ClientRPC _rpc;
};

// One render session's look: its size, tone operator and the box's colour (0x00BBGGRR).
struct Look
{
    int width = 64;
    int height = 48;
    std::string toneOperator = "DSLR_RGB";
    uint32_t boxColour = 0x3C5AC8;
};

inline Payload Text(const std::string& words)
{
    const std::string text = words + " \n";
    Payload payload(text.begin(), text.end());
    payload.push_back(0);
    return payload;
}

inline Corvane::RemoteAPI::MeshFaceData Face(int32_t material, uint32_t flags, std::vector<float> points,
                                            const float normal[3])
{
    Corvane::RemoteAPI::MeshFaceData face;
    face.frontMaterial = face.backMaterial = material;
    face.flags = flags;
    for (size_t p = 0; p < points.size(); p += 3) {
        face.positions.insert(face.positions.end(), {points[p], points[p + 1], points[p + 2]});
        face.normals.insert(face.normals.end(), {normal[0], normal[1], normal[2]});
        face.frontUV.insert(face.frontUV.end(), {points[p], points[p + 1], 1.0f});
        face.backUV.insert(face.backUV.end(), {points[p], points[p + 1], 1.0f});
    }
    face.indices = {0, 1, 2, 0, 2, 3};
    return face;
}

inline Corvane::RemoteAPI::InstancePayload Instance(uint32_t id, uint32_t mesh, uint32_t material, uint32_t flags,
                                                    float x, float y)
{
    Corvane::RemoteAPI::InstancePayload instance;
    instance.id = id;
    instance.meshId = mesh;
    instance.materialId = material;
    instance.flags = flags;
    instance.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
    return instance;
}

// Begin session, then the whole scene as one sync.
inline std::vector<Message> SceneSession(const Look& look, int maxPasses)
{
    using namespace Corvane::RemoteAPI;
    std::vector<Message> messages;
    InitSessionPayload init;
    init.width = look.width;
    init.height = look.height;
    init.maxPasses = maxPasses;
    init.toneOperator = look.toneOperator;
    messages.push_back({1, init.Write()});
    messages.push_back({2, {}});
    const std::pair<uint32_t, const char*> materials[] = {{look.boxColour, "Terracotta"}, {0x46965A, "Grass"},
                                                          {0x50C8E6, "Roof"}};
    for (uint32_t i = 0; i < 3; ++i) {
        MaterialPayload material;
        material.id = i + 1;
        material.color = materials[i].first;
        material.name = materials[i].second;
        messages.push_back({4, material.Write()});
    }
    constexpr uint32_t kCastReceive = 3;
    const float up[3] = {0, 0, 1}, down[3] = {0, 0, -1}, front[3] = {0, -1, 0}, back[3] = {0, 1, 0},
                right[3] = {1, 0, 0}, left[3] = {-1, 0, 0};
    std::vector<MeshFaceData> box = {
        Face(3, kCastReceive, {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}, up),
        Face(1, kCastReceive, {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0}, down),
        Face(1, kCastReceive, {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1}, front),
        Face(1, kCastReceive, {1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1}, back),
        Face(1, kCastReceive, {1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1}, right),
        Face(1, kCastReceive, {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1}, left),
    };
    messages.push_back({5, WriteMesh(1, box)});
    messages.push_back({5, WriteMesh(2, {Face(2, kCastReceive, {-5, -5, 0, 5, -5, 0, 5, 5, 0, -5, 5, 0}, up)})});
    messages.push_back({6, Instance(1, 1, 1, 1 | 4 | 8, -0.5f, -0.5f).Write()});
    messages.push_back({6, Instance(2, 2, 2, 1 | 8, 0, 0).Write()});
    messages.push_back({12, WriteWords({1 | 2})});
    messages.push_back({11, Text("4 -5 3.5 0 0 0.5 0 0 1 0 35 24 36 0.785398 0 0 1")});
    messages.push_back({15, WriteSunDirection(0.4f, -0.3f, 0.87f)});
    messages.push_back({3, {}});
    return messages;
}

// A session file as the server records one: the hello of a client of its own, then one record per
// message, stamped as given.
inline void WriteSessionFile(const std::string& path, const std::vector<Message>& messages,
                             const std::function<int64_t(size_t index)>& stamp)
{
    Corvane::RemoteAPI::ClientHello hello;
    hello.pluginId = 1002;
    hello.SetClientName("Session Test");
    size_t i = 0;
    IOImp io([&] { return stamp(i); });
    io.Create(path.c_str(), hello);
    for (; i < messages.size(); ++i) {
        io.BeginRecord(messages[i].first);
        io.Write(messages[i].second.data(), uint32_t(messages[i].second.size()));
        io.EndRecord();
    }
}

}

// The server program under hostile load, measured from outside (run it in a network namespace of
// its own: it takes ports):
//
//   MeshFloodInASync: a client floods 3 GB of 64 MB meshes inside one sync. Counters: the server's
//   peak resident memory and its limit (MiB), what was sent before the server refused (MiB), the
//   server's Error lines, its exit code, and whether a new server and client render a picture
//   afterwards (1).
//   HalfHeadersWhileTheClientWorks: 1,000 connections each send half a header and hold it while a
//   client sends acknowledged messages. Counters: the client's round trips with and without them
//   (minimum and median, ms), the server's processor use meanwhile (share of one core) and its log
//   lines about further connections.

#include "server/engine/testing/ServerProcess.h"
#include "server/shared/Packet.h"
#include "server/shared/tests/RpcTestSupport.h"
#include "testsupport/Loopback.h"
#include "testsupport/TempDir.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ServerProcessTesting;
using Clock = std::chrono::steady_clock;

namespace {

// A headless host session; null (and the benchmark skipped) when none starts.
std::unique_ptr<HostServer> StartServer(benchmark::State& state, const Corvane::Testing::TempDir& folder,
                                        const std::string& picture)
{
    // The object exists even when its process did not start, so `process` is what tells success. A
    // caller that gets null has to return, as the benchmark is already marked as skipped.
    auto server = std::make_unique<HostServer>(CORVANE_PRISMHOST_EXE, folder.File("settings"), picture);
    if (server->process)
        return server;
    state.SkipWithError("no server");
    return nullptr;
}

// A field of /proc/<pid>/status in kB, or 0.
long StatusKb(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The colon makes the whole field name match, not just its beginning; atol then skips the
    // blanks and stops at the unit. A process that has gone gives 0.
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

// User and system time of the process so far, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program's name stands in parentheses and may itself hold blanks or parentheses, so
    // counting fields is reliable only after the last closing one.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) // state ... cmajflt: fields 3 to 13
        fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 seconds.
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// One face of `points` points in a row, with as many triangles: about 60 bytes a point.
Payload LargeMesh(uint32_t id, size_t points)
{
    // A point takes 12 floats (position, normal, two coordinate triples) and its triangle 3
    // indices: 15 values of 4 bytes, hence the 60 bytes.
    Corvane::RemoteAPI::MeshFaceData face;
    face.frontMaterial = face.backMaterial = 1;
    face.flags = 3;
    face.positions.resize(points * 3);
    for (size_t i = 0; i < face.positions.size(); ++i)
        face.positions[i] = float(i % 1000) * 0.001f;
    face.normals.assign(points * 3, 0.0f);
    face.frontUV.assign(points * 3, 0.5f);
    face.backUV.assign(points * 3, 0.5f);
    face.indices.resize(points * 3);
    for (size_t t = 0; t < points; ++t) {
        face.indices[t * 3] = uint32_t(t);
        // The remainder keeps the last triangles inside the point range: with 5 points, triangle 4
        // is 4, 0, 1.
        face.indices[t * 3 + 1] = uint32_t((t + 1) % points);
        face.indices[t * 3 + 2] = uint32_t((t + 2) % points);
    }
    return Corvane::RemoteAPI::WriteMesh(id, {face});
}

// Starts a second server on the same settings folder and sends it a small scene. True needs three
// things: the log line about the saved picture, exit code 0 and the file itself.
bool RendersAPicture(const Corvane::Testing::TempDir& folder)
{
    const std::string picture = folder.File("after.png");
    HostServer server(CORVANE_PRISMHOST_EXE, folder.File("settings"), picture);
    if (!server.process)
        return false;
    WireClient client;
    if (!client.Connect(server.port))
        return false;
    for (const Message& message : SceneSession(Look{64, 48, "Linear", 0x3C5AC8}, 4))
        client.Send(message);
    client.Send({25, {}});
    // The connection stays open until the picture is logged; it is closed before the wait for the
    // server's exit.
    const bool saved = server.process->WaitForLines("Picture saved to " + picture, 1, std::chrono::seconds(60));
    client.Close();
    return saved && server.process->Wait(std::chrono::seconds(30)) == 0 && std::filesystem::exists(picture);
}

// Sends a normal scene first, then the flood from this thread while a second thread samples the
// server's memory. The counters are read after the server has ended or the wait for it has run
// out.
void MeshFloodInASync(benchmark::State& state)
{
    for (auto _ : state) {
        // Declared before the server, so it is destroyed after it and the folder outlasts the
        // process that uses it.
        Corvane::Testing::TempDir folder;
        const std::unique_ptr<HostServer> server = StartServer(state, folder, folder.File("picture.png"));
        if (!server)
            return;
        WireClient client;
        if (!client.Connect(server->port)) {
            state.SkipWithError("no connection");
            return;
        }
        std::vector<Message> scene = SceneSession(Look{64, 48, "Linear", 0x3C5AC8}, 4);
        for (const Message& message : scene)
            client.Send(message);
        // Memory, sampled while the flood goes on.
        const pid_t pid = server->process->Pid();
        std::atomic<bool> flooding{true};
        // Written by the sampler alone, so a separate load and store lose no update.
        std::atomic<long> peakKb{0};
        std::thread sampler([&] {
            while (flooding) {
                // The kernel keeps this high-water mark itself, so a spike between two samples
                // still shows in the next one. Once the process has gone the reading is 0 and the
                // maximum keeps the last peak.
                peakKb = std::max(peakKb.load(), StatusKb(pid, "VmHWM"));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // 67,108,864 / 60 gives 1,118,481 points, a payload of about 64 MiB.
        const Payload mesh = LargeMesh(100, (size_t(64) << 20) / 60);
        client.Send({2, {}});
        uint64_t sent = 0;
        // 3,221,225,472 bytes, about 48 such meshes; the 64-bit type is needed because the value
        // does not fit an int.
        const uint64_t flood = uint64_t(3) << 30;
        for (uint32_t id = 100; sent < flood; ++id) {
            Payload message = mesh;
            // Patches the low two bytes of the id in a copy, lowest first, so that the meshes
            // differ without being built again: id 300 becomes 44, 1.
            message[0] = uint8_t(id);
            message[1] = uint8_t(id >> 8);
            // A failed send ends the flood, and that message is left out of `sent`.
            if (!client.Send({5, message}))
                break;
            sent += message.size();
        }
        client.Send({3, {}});
        client.Close();
        const int code = server->process->Wait(std::chrono::seconds(120));
        // Cleared after the wait, so that sampling also covers what the server does with data it
        // received late.
        flooding = false;
        sampler.join();
        state.counters["peak_rss_mib"] = double(peakKb.load()) / 1024.0;
        state.counters["limit_mib"] = 1024;
        state.counters["sent_mib"] = double(sent) / double(1 << 20);
        state.counters["error_lines"] = double(server->process->Count("[E]"));
        state.counters["exit_code"] = code;
        state.counters["renders_afterwards"] = RendersAPicture(folder) ? 1 : 0;
        // A later label replaces an earlier one, so the last error line is what remains, cut to
        // 160 characters.
        for (const std::string& line : server->process->Lines())
            if (line.find("[E]") != std::string::npos)
                state.SetLabel(line.substr(0, 160));
    }
}

// Round trips of acknowledged messages on a raw client connection, in milliseconds, sorted.
std::vector<double> RoundTrips(Corvane::Testing::LoopbackClient& client, int count)
{
    using namespace Corvane::RemoteAPI;
    const std::string packet = Testing::RawMessage(14, "", PacketFlags::AckRequested);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        // The answer must be exactly one header long. A failed send or a short answer ends the
        // series, so the result may hold fewer than `count` times.
        if (!client.Send(packet) || client.Receive(kPacketHeaderSize).size() != kPacketHeaderSize)
            break;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // The pause lies outside the measured time but lengthens the run: 400 round trips take at
        // least 2 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Measures the same client twice on one server, first alone and then beside the held connections,
// so that the two sets of times can be compared.
void HalfHeadersWhileTheClientWorks(benchmark::State& state)
{
    const int connections = int(state.range(0));
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // For 1,000 connections this asks for 1,256 descriptors, capped by the hard limit and not
    // lowering a higher soft one. It comes before the server starts because child processes
    // inherit the limit.
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, rlim_t(connections) + 256));
    ::setrlimit(RLIMIT_NOFILE, &files);
    for (auto _ : state) {
        Corvane::Testing::TempDir folder;
        const std::unique_ptr<HostServer> server = StartServer(state, folder, folder.File("picture.png"));
        if (!server)
            return;
        using namespace Corvane::RemoteAPI;
        Corvane::Testing::LoopbackClient client;
        ClientHello hello;
        hello.pluginId = 1002;
        hello.SetClientName("Load Client");
        uint8_t helloBytes[ClientHello::kSize];
        hello.Write(helloBytes);
        const std::string helloPacket =
            Testing::RawPacket(uint32_t(PacketKind::Hello), 0,
                               std::string(reinterpret_cast<const char*>(helloBytes), sizeof helloBytes),
                               PacketFlags::AckRequested);
        // The hello's answer is read here, so that it is not taken for the reply to the first
        // timed message.
        if (!client.Connect(server->port) || !client.Send(helloPacket) || client.Receive(kPacketHeaderSize).empty()) {
            state.SkipWithError("no client");
            return;
        }
        const std::vector<double> alone = RoundTrips(client, 100);
        const pid_t pid = server->process->Pid();
        // Processor time and clock both start before the connections open, so accepting them is
        // part of the measured load.
        const double cpuBefore = CpuSeconds(pid);
        const Clock::time_point start = Clock::now();
        std::vector<std::unique_ptr<Corvane::Testing::LoopbackClient>> halves;
        for (int i = 0; i < connections; ++i) {
            auto half = std::make_unique<Corvane::Testing::LoopbackClient>();
            if (!half->Connect(server->port))
                break;
            // Sends the first 20 bytes of a valid hello and nothing after them; keeping the object
            // in `halves` holds the connection open.
            half->Send(helloPacket.substr(0, 20));
            halves.push_back(std::move(half));
        }
        const std::vector<double> loaded = RoundTrips(client, 400);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds(pid) - cpuBefore;
        halves.clear();
        client.Close();
        server->process->Wait(std::chrono::seconds(30));
        // Relies on the times being sorted. For 100 values it takes index 50, the upper of the
        // middle two; -1 stands for no answers.
        auto median = [](const std::vector<double>& v) { return v.empty() ? -1.0 : v[v.size() / 2]; };
        state.counters["connections"] = double(connections);
        state.counters["alone_min_ms"] = alone.empty() ? -1.0 : alone.front();
        state.counters["alone_median_ms"] = median(alone);
        state.counters["loaded_min_ms"] = loaded.empty() ? -1.0 : loaded.front();
        state.counters["loaded_median_ms"] = median(loaded);
        state.counters["loaded_max_ms"] = loaded.empty() ? -1.0 : loaded.back();
        state.counters["answered"] = double(loaded.size());
        // Processor seconds per elapsed second: 1.5 over 3 gives 0.5 of a core.
        state.counters["server_cores"] = cpu / seconds;
        state.counters["turn_away_lines"] = double(server->process->Count("further connection"));
        std::string lines;
        for (const std::string& line : server->process->Lines())
            if (line.find("further connection") != std::string::npos)
                lines += (lines.empty() ? "" : " | ") + line;
        state.SetLabel(lines);
    }
}

}

// One iteration, as a run starts its own servers and sets the counters afresh.
BENCHMARK(MeshFloodInASync)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HalfHeadersWhileTheClientWorks)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

// A stand-in render server for the Ruby tests: it listens where the real one does, records every
// request message, and answers what a host waits for. After the session starts and the scene sync
// ends it logs one "Pass N: ..." line per finished pass (as the renderer does); a picture request
// saves a PNG of the session's size into the image folder.
//
//   gx_fake_render_server --port P --record FILE --log FILE --image-dir DIR [--passes N]
//                         [--until-signal 1] [--end-at TYPE]
//
// The record has one line per message: "<type> <length> <payload as hex>". The program ends when
// its standard input closes, or with --until-signal when it is asked to terminate (as a started
// render server is). With --end-at it ends at once (status 3) when a message of that type comes,
// as a render server that failed would.

#include "server/shared/IRPC.h"
#include "server/shared/RemoteMessages.h"
#include "server/shared/RemoteTypes.h"

#include <zlib.h>

#include <pthread.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane::RemoteAPI;

namespace {

void Chunk(std::string& png, const char* type, const std::string& data)
{
    auto be32 = [&](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(char((value >> shift) & 0xFF));
    };
    be32(uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A gradient, so the picture is neither blank nor uniform.
bool WritePng(const std::string& path, uint32_t width, uint32_t height)
{
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            raw.push_back(char(255 * x / (width > 1 ? width - 1 : 1)));
            raw.push_back(char(255 * y / (height > 1 ? height - 1 : 1)));
            raw.push_back(char(96));
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 uLong(raw.size())) != Z_OK)
        return false;
    packed.resize(packedSize);
    std::string header;
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(char((value >> shift) & 0xFF));
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", "");
    const std::string partial = path + ".part";
    {
        std::ofstream out(partial, std::ios::binary);
        out << png;
        if (!out)
            return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

class FakeServer : public IRPCHandler
{
public:
    FakeServer(std::string record, std::string log, std::string imageDir, int passes, long endAt)
        : _record(std::move(record)), _log(std::move(log)), _imageDir(std::move(imageDir)), _passes(passes),
          _endAt(endAt), _rpc(CreateServerRPC())
    {
    }
    ~FakeServer() override
    {
        _rpc->Close();
        if (_renderer.joinable())
            _renderer.join();
    }

    bool Open(uint16_t port)
    {
        ChannelConfig request;
        request.port = port;
        ChannelConfig back;
        back.port = uint16_t(port + 1);
        return _rpc->Open(&request, &back, this);
    }

    void OnPacket() override
    {
        while (_rpc->DispatchNext()) {
        }
    }
    void OnHello(const ClientHello* hello) override
    {
        _Append(_record, "hello " + std::to_string(hello->pluginId) + " " + hello->clientName);
    }
    void OnConnectionClosed() override { _Append(_record, "closed"); }
    bool OnMessage(uint32_t type, const void* payload, uint32_t length) override
    {
        static const char kHex[] = "0123456789abcdef";
        std::string line = std::to_string(type) + " " + std::to_string(length) + " ";
        const auto* bytes = static_cast<const uint8_t*>(payload);
        for (uint32_t i = 0; i < length; ++i) {
            line.push_back(kHex[bytes[i] >> 4]);
            line.push_back(kHex[bytes[i] & 15]);
        }
        _Append(_record, line);
        if (_endAt >= 0 && type == uint32_t(_endAt))
            std::_Exit(3);
        if (type == uint32_t(RemoteMessageType::InitSession) && length >= 8) {
            _width = ReadU32(bytes);
            _height = ReadU32(bytes + 4);
        } else if (type == uint32_t(RemoteMessageType::SyncEnd) && !_renderer.joinable()) {
            _renderer = std::thread([this] {
                for (int pass = 1; pass <= _passes; ++pass) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    _Append(_log, "Pass " + std::to_string(pass) + ": 5.00 ms (frame 5.0 ms)");
                }
            });
        } else if (type == uint32_t(RemoteMessageType::TakePicture)) {
            const std::string path = _imageDir + "/picture-" + std::to_string(++_pictures) + ".png";
            if (!WritePng(path, _width, _height))
                _Append(_log, "Error: could not save " + path);
        }
        return true;
    }

private:
    void _Append(const std::string& path, const std::string& line)
    {
        std::lock_guard<std::mutex> guard(_lock);
        std::ofstream out(path, std::ios::app);
        out << line << '\n';
    }

    std::string _record, _log, _imageDir;
    int _passes;
    long _endAt;
    std::unique_ptr<IServerRPC> _rpc;
    std::mutex _lock;
    std::thread _renderer;
    uint32_t _width = 640, _height = 480;
    int _pictures = 0;
};

}

int main(int argc, char** argv)
{
    uint16_t port = ChannelConfig::kDefaultPort;
    std::string record = "/dev/null", log = "/dev/null", imageDir = ".";
    int passes = 4;
    long endAt = -1;
    bool untilSignal = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--port")
            port = uint16_t(std::stoi(value));
        else if (option == "--record")
            record = value;
        else if (option == "--log")
            log = value;
        else if (option == "--image-dir")
            imageDir = value;
        else if (option == "--passes")
            passes = std::stoi(value);
        else if (option == "--end-at")
            endAt = std::stol(value);
        else if (option == "--until-signal")
            untilSignal = value == "1";
    }
    // The host's ports are shared with whatever else runs on this machine: a test elsewhere may
    // hold them for a moment.
    if (untilSignal) {
        // Blocked before any thread starts, so that every thread leaves them to sigwait.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    }
    FakeServer server(record, log, imageDir, passes, endAt);
    bool open = false;
    for (int attempt = 0; attempt < 300 && !(open = server.Open(port)); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!open) {
        std::cerr << "cannot listen on port " << port << "\n";
        return 1;
    }
    std::cout << "listening" << std::endl;
    if (untilSignal) {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        int signal = 0;
        sigwait(&signals, &signal);
        return 0;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

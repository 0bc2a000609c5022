#include "core/ConsoleRemote.h"

#include "core/BinaryPacket.h"
#include "core/EchodeskClient.h"
#include "core/IMgrConsole.h"
#include "core/MgrConsole.h"
#include "core/NetSocket.h"

#include <arpa/inet.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace Corvane {

namespace {

const bool g_registered = MgrConsole::SetBuiltinConsoleFactory(4, &Console_Remote::CreateBuiltin);

} // namespace

IConsole* Console_Remote::CreateBuiltin(MgrConsole* manager)
{
    return new Console_Remote(manager);
}

bool Console_Remote::RemoteInterface::LaunchViewer()
{
    return _console->LaunchViewer();
}

bool Console_Remote::RemoteInterface::ConnectLocal()
{
    return _console->Connect("127.0.0.1");
}

bool Console_Remote::RemoteInterface::Connect(const std::string& address)
{
    return _console->Connect(address);
}

Console_Remote::Console_Remote(MgrConsole* manager)
    : _manager(manager), _interface(new RemoteInterface(this)), _viewerPort(EchodeskClient::kViewerPort)
{
    (void)g_registered;
}

Console_Remote::~Console_Remote()
{
    delete _client;
    delete _interface;
}

InterfaceBase* Console_Remote::GetInterface(int kind)
{
    return kind == 2 ? _interface : nullptr;
}

std::vector<std::string> Console_Remote::BuildRecords(MessageType type, VerbosityLevel level, const char* text)
{
    if (!text)
        text = "";
    const size_t length = std::strlen(text);
    const size_t chunks = length <= kChunkTextSize ? 1 : length / kChunkTextSize + 1;

    std::vector<std::string> records;
    records.push_back("2 " + std::to_string(static_cast<int>(type)) + " " + std::to_string(static_cast<int>(level)) +
                      " " + std::to_string(chunks) + " \r\n");
    for (size_t i = 0; i < chunks; ++i) {
        const size_t start = i * kChunkTextSize;
        const size_t rest = length > start ? length - start : 0;
        const size_t carried = rest < kChunkTextSize ? rest : kChunkTextSize;
        // Every chunk carries its own text bytes and a terminating 0, so each byte of the text
        // reaches the viewer exactly once.
        std::string record = "3 " + std::to_string(carried + 1) + " ";
        record.append(text + start, carried);
        record.push_back('\0');
        record += " \r\n";
        records.push_back(std::move(record));
    }
    return records;
}

void Console_Remote::Write(MessageType type, VerbosityLevel level, const char* text)
{
    std::lock_guard guard(_lock);
    if (!_client || _connectionId == -1)
        return;
    for (const std::string& record : BuildRecords(type, level, text)) {
        auto* packet = new Network::BinaryPacket(record.data(), record.size());
        if (!_client->Send(_connectionId, packet)) {
            // The connection was dropped; the message goes nowhere.
            delete packet;
            return;
        }
    }
    _client->DoSelect(0, 0, 1);
}

bool Console_Remote::Connect(const std::string& address)
{
    in_addr parsed{};
    const bool parsedAddress = ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
    const unsigned hostAddress = ntohl(parsed.s_addr);

    // Connect before taking the lock, so that a slow connect does not hold up logging threads.
    auto* client = new EchodeskClient(hostAddress, _viewerPort);
    int id = -1;
    // An address that does not parse fails like one nobody listens on: either way the console is
    // left without a connection, as after any failed Connect.
    if (parsedAddress && client->Init()) {
        auto* socket = new Network::NetSocket();
        socket->SetMgrSocketBase(client);
        if (socket->Connect(hostAddress, client->GetPort(), 0))
            id = client->AddSocket(socket);
        else
            delete socket;
    }

    std::lock_guard guard(_lock);
    // A new connection replaces the old one rather than leaving it open and unreachable.
    delete _client;
    _client = nullptr;
    if (id == -1) {
        delete client;
        return false;
    }
    _client = client;
    _connectionId = id;
    return true;
}

bool Console_Remote::IsConnected()
{
    std::lock_guard guard(_lock);
    return _client && _client->GetSocket(_connectionId) != nullptr;
}

bool Console_Remote::SetViewerPath(const std::string& path)
{
    if (!path.empty() && path[0] != '/')
        return false;
    _viewerPath = path;
    return true;
}

bool Console_Remote::LaunchViewer()
{
    IMgrConsole* log = GetMgrConsole();
    if (_viewerPath.empty()) {
        log->Warning("Remote console: no log viewer program is set; not starting one\n");
        return false;
    }
    if (::access(_viewerPath.c_str(), X_OK) != 0) {
        log->Warning("Remote console: log viewer program %s not found; not starting it\n", _viewerPath.c_str());
        return false;
    }
    // Run directly, never through a shell, and with no arguments.
    std::string program = _viewerPath;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, _viewerPath.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) {
        log->Warning("Remote console: cannot start log viewer %s: %s\n", _viewerPath.c_str(), std::strerror(error));
        return false;
    }
    _viewerProcess = pid;
    return true;
}

} // namespace Corvane

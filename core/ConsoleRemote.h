#pragma once

#include "core/IConsole.h"
#include "core/IEchodeskInterface.h"

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Corvane {

class EchodeskClient;
class MgrConsole;

// Forwards every message, unfiltered, to the outside log viewer over TCP. Each message goes out as
// a header record and one or more chunk records, each record in its own binary frame.
class Console_Remote : public IConsole
{
public:
    class RemoteInterface : public IEchodeskInterface
    {
    public:
        explicit RemoteInterface(Console_Remote* console) : _console(console) {}
        int GetInterfaceType() override { return 2; }
        bool LaunchViewer() override;
        bool ConnectLocal() override;
        bool Reserved1() override { return false; }
        bool Connect(const std::string& address) override;
        void Reserved2() override {}

    protected:
        Console_Remote* _console;
    };

    // Text bytes carried by one chunk record (each record adds a terminating 0 byte).
    static constexpr size_t kChunkTextSize = 224;

    explicit Console_Remote(MgrConsole* manager);
    // The console manager's factory for its remote slot.
    static IConsole* CreateBuiltin(MgrConsole* manager);
    ~Console_Remote() override;
    Console_Remote(const Console_Remote&) = delete;
    Console_Remote& operator=(const Console_Remote&) = delete;

    InterfaceBase* GetInterface(int kind) override;
    void Write(MessageType type, VerbosityLevel level, const char* text) override;

    // Starts the viewer program without a shell; false (with a warning in the log) when no
    // program is set or it cannot be started.
    bool LaunchViewer();
    bool Connect(const std::string& address);
    bool IsConnected();

    // The viewer program, by absolute path. There is no default: the program is outside the
    // system and is never looked up in the current folder.
    bool SetViewerPath(const std::string& path);
    const std::string& GetViewerPath() const { return _viewerPath; }
    // The process started by the last successful LaunchViewer, 0 before any.
    pid_t GetViewerProcessId() const { return _viewerProcess; }
    // The port connections go to: the viewer's 7500, unless changed (tests use a free port).
    void SetViewerPort(unsigned short port) { _viewerPort = port; }

    // The records of one message, in the order they are sent.
    static std::vector<std::string> BuildRecords(MessageType type, VerbosityLevel level, const char* text);

protected:
    MgrConsole* _manager;
    RemoteInterface* _interface;
    EchodeskClient* _client = nullptr;
    int _connectionId = -1;
    pid_t _viewerProcess = 0;
    std::string _viewerPath;
    unsigned short _viewerPort;
    // Writers on several threads share the client: one message's records must not interleave
    // with another's, and the client's queues are not to be touched by two threads at once.
    std::mutex _lock;
};

} // namespace Corvane

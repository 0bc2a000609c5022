#pragma once

#include "core/IConsole.h"
#include "core/IConsoleWindowView.h"
#include "core/IUIConsoleInterface.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Corvane {

class MgrConsole;

// The log shown in a window of its own, coloured by level. Messages may come from any thread;
// those from other threads than the window's are queued and shown when the window's thread
// drains the queue.
class Console_Windows : public IConsole
{
public:
    class UIInterface : public IUIConsoleInterface
    {
    public:
        explicit UIInterface(Console_Windows* console) : _console(console) {}
        int GetInterfaceType() override { return 0; }
        bool Open(WindowHandle parent, int placement) override;
        bool SetPlacement(int placement) override;
        bool SetTitle(const std::string& title) override;
        bool Close() override;

    protected:
        Console_Windows* _console;
    };

    static constexpr int kWidth = 640;
    static constexpr int kHeight = 300;
    static constexpr size_t kMaxCaption = 254;

    // Menu command ids.
    static constexpr int kCommandClose = 9001;
    static constexpr int kCommandSaveAs = 9003;
    static constexpr int kCommandVerbositySilent = 9005; // up to 9010 for Debug
    static constexpr int kCommandCopy = 9013;
    static constexpr int kCommandClear = 9014;
    static constexpr int kCommandSelectAll = 9015;

    explicit Console_Windows(MgrConsole* manager);
    // The console manager's factory for its window slot.
    static IConsole* CreateBuiltin(MgrConsole* manager);
    ~Console_Windows() override;
    Console_Windows(const Console_Windows&) = delete;
    Console_Windows& operator=(const Console_Windows&) = delete;

    InterfaceBase* GetInterface(int kind) override;
    void Write(MessageType type, VerbosityLevel level, const char* text) override;

    bool Open(WindowHandle parent, int placement);
    bool SetPlacement(int placement);
    bool SetTitle(const std::string& title);
    bool Close();
    bool IsOpen() const { return _open; }
    const std::string& GetTitle() const { return _title; }

    // Called by the view, on the window's thread.
    void DrainQueue();
    void HandleCommand(int command);
    int GetVerbosityCommand();
    void WindowDestroyed();

    // Where the window goes for a parent's screen rectangle and a placement (0 centred, 1 left,
    // 2 right, 3 below, 4 above).
    static ConsoleWindowRect ComputeWindowRect(const ConsoleWindowRect& parent, int placement);
    // The window caption for a title: its first 254 characters.
    static std::string MakeCaption(const std::string& title);
    static ConsoleTextFormat FormatForLevel(int level);
    // Replaces the file with the text; false when the file cannot be written.
    static bool SaveText(const std::string& path, const std::string& text);
    // Forgets the window placement remembered from the last closed window.
    static void ForgetRememberedPlacement();

protected:
    struct Entry
    {
        std::string text;
        MessageType type;
        VerbosityLevel level;
    };

    void Show(MessageType type, VerbosityLevel level, const std::string& text);
    void RememberPlacement();
    void DestroyView();

    MgrConsole* _manager;
    UIInterface* _interface;
    // Guarded by _queueLock where other threads may see it (PostDrain); set and cleared on the
    // window's thread.
    IConsoleWindowView* _view = nullptr;
    WindowHandle _parent = nullptr;
    bool _open = false;
    int _depth = 0;
    int _placement = 0;
    std::string _title = "Tundral SDK Console";
    std::unique_ptr<std::deque<Entry>> _queue;
    std::mutex _queueLock;
    std::thread::id _windowThread;
};

} // namespace Corvane

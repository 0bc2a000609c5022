#pragma once

#include "core/IConsole.h"
#include "core/IFileConsoleInterface.h"

#include <string>

namespace Corvane {

class IFileObj;
class MgrConsole;

// Writes the log to a file, as plain text or as a simple HTML page with one coloured line per
// message, each behind the time of day. The file is emptied when it is opened, so it is opened
// only under an exclusive lock held until the console goes: a log another program is writing
// (and holds locked) is left as it is, with one warning through the other consoles, and this
// console writes nothing from then on.
class Console_File : public IConsole
{
public:
    class FileInterface : public IFileConsoleInterface
    {
    public:
        explicit FileInterface(Console_File* console) : _console(console) {}
        int GetInterfaceType() override { return 1; }
        void SetDirectory(const std::string& directory) override { _console->_directory = directory; }
        void SetFilename(const std::string& filename) override { _console->_filename = filename; }
        void SetHtml(int html) override { _console->_html = html; }
        void SetTitle(const std::string& title) override { _console->_title = title; }

    protected:
        Console_File* _console;
    };

    explicit Console_File(MgrConsole* manager);
    ~Console_File() override;
    Console_File(const Console_File&) = delete;
    Console_File& operator=(const Console_File&) = delete;

    InterfaceBase* GetInterface(int kind) override;
    void Write(MessageType type, VerbosityLevel level, const char* text) override;

    // The path the log is (or will be) written to.
    std::string GetPath() const;

protected:
    enum class LockResult
    {
        Held,
        HeldElsewhere,
        Unlocked, // no lock to be had here (the file cannot be opened, or locks are not supported)
    };
    LockResult LockLog(const std::string& path);
    bool OpenLog();

    MgrConsole* _manager;
    FileInterface* _interface;
    int _depth = 0;
    std::string _directory;
    std::string _filename = "CorvaneLog.txt";
    std::string _title = "Corvane Log";
    int _html = 0;
    IFileObj* _file = nullptr;
    bool _writingHtml = false;
    int _lock = -1; // the descriptor that holds the log's lock
    bool _heldElsewhere = false;
};

// Text for an HTML page: <, >, &, " and ' become entities, everything else stays.
std::string EscapeHtml(const std::string& text);

} // namespace Corvane

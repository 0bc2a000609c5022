/*
 * Shows log messages in a window made by the registered factory. Open creates the view and, the
 * first time, the queue, and records its own thread as the window thread. Write on that thread
 * drains the queue and shows the message directly; on other threads it queues the message and
 * posts a drain request to the view. Close and WindowDestroyed save the window's rectangle for the
 * next Open before the view is deleted.
 */
#include "core/ConsoleWindows.h"

#include "core/MgrConsole.h"
#include "core/Utf8Util.h"

#include <algorithm>
#include <cstdio>

namespace Corvane {

namespace {

const bool g_registered = MgrConsole::SetBuiltinConsoleFactory(2, &Console_Windows::CreateBuiltin);

// Not owned: nothing here deletes it, so it has to outlive its use by Open and SetPlacement.
IConsoleWindowFactory* g_factory = nullptr;

// Where the user left the last closed window, for the whole process.
ConsoleWindowRect g_rememberedRect;
bool g_haveRememberedRect = false;

constexpr size_t kSaveChunk = 4096;

} // namespace

void SetConsoleWindowFactory(IConsoleWindowFactory* factory)
{
    g_factory = factory;
}

IConsoleWindowFactory* GetConsoleWindowFactory()
{
    return g_factory;
}

IConsole* Console_Windows::CreateBuiltin(MgrConsole* manager)
{
    return new Console_Windows(manager);
}

bool Console_Windows::UIInterface::Open(WindowHandle parent, int placement)
{
    return _console->Open(parent, placement);
}

bool Console_Windows::UIInterface::SetPlacement(int placement)
{
    return _console->SetPlacement(placement);
}

bool Console_Windows::UIInterface::SetTitle(const std::string& title)
{
    return _console->SetTitle(title);
}

bool Console_Windows::UIInterface::Close()
{
    return _console->Close();
}

Console_Windows::Console_Windows(MgrConsole* manager)
    : _manager(manager), _interface(new UIInterface(this))
{
    (void)g_registered;
}

Console_Windows::~Console_Windows()
{
    // Queued messages are shown while the view still exists; after that the null _queue makes
    // Write and DrainQueue return at once.
    DrainQueue();
    {
        std::lock_guard guard(_queueLock);
        _queue.reset();
    }
    if (_view) {
        RememberPlacement();
        DestroyView();
    }
    delete _interface;
}

InterfaceBase* Console_Windows::GetInterface(int kind)
{
    return kind == 0 ? _interface : nullptr;
}

// 0 centres the window over the parent, 1 to 4 put it left, right, below or above, and other
// values use the parent's top left corner. The final clamp keeps the corner out of negative
// coordinates: placement 1 beside a parent at left = 0 gives x = 0, over the parent.
ConsoleWindowRect Console_Windows::ComputeWindowRect(const ConsoleWindowRect& parent, int placement)
{
    int x = parent.left;
    int y = parent.top;
    switch (placement) {
    case 0:
        x = std::max(parent.left + (parent.right - parent.left - kWidth) / 2, parent.left);
        y = std::max(parent.top + (parent.bottom - parent.top - kHeight) / 2, parent.top);
        break;
    case 1:
        x = parent.left - kWidth;
        break;
    case 2:
        x = parent.right;
        break;
    case 3:
        y = parent.bottom;
        break;
    case 4:
        y = parent.top - kHeight;
        break;
    default:
        break;
    }
    x = std::max(x, 0);
    y = std::max(y, 0);
    return {x, y, x + kWidth, y + kHeight};
}

std::string Console_Windows::MakeCaption(const std::string& title)
{
    try {
        std::wstring wide = utf8util::Utf8ToUtf16(title);
        // The limit counts elements of the wide string, not UTF-8 bytes, so multi-byte characters
        // do not get the caption cut early.
        if (wide.size() <= kMaxCaption)
            return title;
        wide.resize(kMaxCaption);
        return utf8util::Utf16ToUtf8(wide);
    } catch (const utf8util::utf8_conversion_error&) {
        // Not UTF-8: keep what can be shown, byte for byte.
        return title.substr(0, kMaxCaption);
    }
}

ConsoleTextFormat Console_Windows::FormatForLevel(int level)
{
    switch (level) {
    case Error: return {true, 200, 0, 0};
    case Warning: return {true, 200, 0, 255};
    case Info: return {true, 0, 0, 0};
    case Debug: return {false, 120, 120, 120};
    default: return {false, 0, 0, 0};
    }
}

// Empties the file first, so empty text leaves an empty file, then appends in chunks: 10000 bytes
// go out as 4096, 4096 and 1808. A failure part-way leaves the earlier chunks in the file.
bool Console_Windows::SaveText(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fclose(file);
    for (size_t at = 0; at < text.size(); at += kSaveChunk) {
        const size_t count = std::min(kSaveChunk, text.size() - at);
        file = std::fopen(path.c_str(), "ab");
        if (!file)
            return false;
        const bool written = std::fwrite(text.data() + at, 1, count, file) == count;
        // fclose comes first in the condition so that the file is closed after a short write too;
        // it also reports errors from flushing the buffer.
        if (std::fclose(file) != 0 || !written)
            return false;
    }
    return true;
}

void Console_Windows::ForgetRememberedPlacement()
{
    g_haveRememberedRect = false;
}

bool Console_Windows::Open(WindowHandle parent, int placement)
{
    _parent = parent;
    _placement = placement;
    if (_open)
        return true;
    IConsoleWindowFactory* factory = g_factory;
    if (!factory)
        return false;
    if (!_parent)
        _placement = 0;

    ConsoleWindowRect parentRect;
    if (!factory->GetParentRect(_parent, parentRect)) {
        std::fprintf(stderr, "Error creating console window\n");
        return false;
    }
    IConsoleWindowView* view =
        factory->CreateView(this, _parent, ComputeWindowRect(parentRect, _placement), MakeCaption(_title));
    if (!view) {
        std::fprintf(stderr, "Error creating console window\n");
        return false;
    }
    // A remembered rectangle overrides the computed placement, and is set before Show so that the
    // window does not appear in one place and jump to another.
    if (g_haveRememberedRect)
        view->SetRect(g_rememberedRect);
    view->Show();

    std::lock_guard guard(_queueLock);
    _view = view;
    _open = true;
    if (!_queue) {
        // The queue survives closing, so a later Open keeps the first window thread and must run
        // on it.
        _queue = std::make_unique<std::deque<Entry>>();
        _windowThread = std::this_thread::get_id();
    }
    return true;
}

bool Console_Windows::SetPlacement(int placement)
{
    if (!_open || !_view || !g_factory)
        return false;
    _placement = placement;
    ConsoleWindowRect parentRect;
    if (!g_factory->GetParentRect(_parent, parentRect))
        return false;
    const ConsoleWindowRect rect = ComputeWindowRect(parentRect, placement);
    _view->Move(rect.left, rect.top);
    return true;
}

bool Console_Windows::SetTitle(const std::string& title)
{
    _title = title;
    if (!_view)
        return false;
    _view->SetCaption(MakeCaption(_title));
    return true;
}

bool Console_Windows::Close()
{
    if (_view) {
        RememberPlacement();
        DestroyView();
    }
    return true;
}

void Console_Windows::WindowDestroyed()
{
    if (!_view)
        return;
    RememberPlacement();
    DestroyView();
}

void Console_Windows::RememberPlacement()
{
    g_rememberedRect = _view->GetRect();
    g_haveRememberedRect = true;
}

void Console_Windows::DestroyView()
{
    IConsoleWindowView* view;
    {
        std::lock_guard guard(_queueLock);
        view = _view;
        _view = nullptr;
        _open = false;
    }
    // Deleted outside the lock and after _view is null: if the view's destructor calls
    // WindowDestroyed, that call returns at once instead of deleting twice.
    delete view;
}

void Console_Windows::Write(MessageType type, VerbosityLevel level, const char* text)
{
    std::unique_lock guard(_queueLock);
    if (!_queue)
        return;
    if (std::this_thread::get_id() == _windowThread) {
        // DrainQueue takes _queueLock itself, so it must be free here. Draining first keeps
        // messages of other threads ahead of this newer one.
        guard.unlock();
        DrainQueue();
        Show(type, level, text ? text : "");
        return;
    }
    // A closed window would only drop the message when it drains; queueing it meanwhile lets a
    // busy worker grow the queue without bound while the window's thread stays quiet.
    if (!_open)
        return;
    _queue->push_back({text ? text : "", type, level});
    // Called under the lock, which DestroyView needs to clear _view, so the view cannot be deleted
    // meanwhile.
    if (_view)
        _view->PostDrain();
}

void Console_Windows::DrainQueue()
{
    for (;;) {
        Entry entry;
        {
            std::lock_guard guard(_queueLock);
            if (!_queue || _queue->empty())
                return;
            entry = std::move(_queue->front());
            _queue->pop_front();
        }
        // Shown without the lock, so writers do not wait for the view.
        Show(entry.type, entry.level, entry.text);
    }
}

// Verbosity is tested here, so a queued message is judged by the setting at drain time. The indent
// is taken before _depth changes: at depth 1 a BlockBegin gets 4 blanks, the lines inside it 8,
// its BlockEnd also 8, and what follows 4 again.
void Console_Windows::Show(MessageType type, VerbosityLevel level, const std::string& text)
{
    if (!_open || !_view || level > _manager->GetVerbosity())
        return;
    std::string shown(static_cast<size_t>(std::max(_depth, 0)) * 4, ' ');
    shown += text;
    if (type == BlockBegin) {
        shown += "\n";
        ++_depth;
    } else if (type == BlockEnd) {
        shown += "\n";
        if (_depth > 0)
            --_depth;
    }
    _view->AppendText(shown, FormatForLevel(level));
}

void Console_Windows::HandleCommand(int command)
{
    if (!_view)
        return;
    // The verbosity commands are consecutive in level order: kCommandVerbositySilent + 3 sets
    // verbosity 3. GetVerbosityCommand does the reverse.
    if (command >= kCommandVerbositySilent && command <= kCommandVerbositySilent + Debug) {
        _manager->SetVerbosity(command - kCommandVerbositySilent);
        return;
    }
    switch (command) {
    case kCommandClose:
        Close();
        break;
    case kCommandSaveAs: {
        std::string path;
        if (_view->AskSavePath(path) && !SaveText(path, _view->GetPlainText()))
            std::fprintf(stderr, "Cannot save the console text to %s\n", path.c_str());
        break;
    }
    case kCommandCopy:
        _view->CopySelection();
        break;
    case kCommandClear:
        _view->ClearText();
        break;
    case kCommandSelectAll:
        _view->SelectAll();
        break;
    default:
        break;
    }
}

int Console_Windows::GetVerbosityCommand()
{
    return kCommandVerbositySilent + _manager->GetVerbosity();
}

} // namespace Corvane

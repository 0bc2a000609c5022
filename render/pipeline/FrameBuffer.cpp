/*
 * Keeps a ray-tracing frame buffer and its attachments in step with three parallel records: the
 * attachment list, the name list and the name-to-position map. Init builds the buffer with one
 * main attachment and then a display data server; the other calls work on what it built, and
 * Shutdown takes everything down. Pixels leave through ReadPixels, which divides out alpha, tone
 * maps on request and fills the blocks of a fractional pass. Two mutexes and the server's lock are
 * taken one after another where a call needs several, so the order of the steps inside a method
 * matters.
 */
#include "render/pipeline/FrameBuffer.h"

#include "beamkit_wrapper/IBKFrameBuffer.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/IMgrConsole.h"
#include "render/pipeline/FrameBufferDisplayDataServer.h"
#include "render/pipeline/ImageWorkUnits.h"
#include "render/pipeline/ScopedMutex.h"
#include "render/sampling/IToneMap.h"

#include <new>

namespace Corvane::Render {

FrameBuffer::~FrameBuffer()
{
    Shutdown();
}

bool FrameBuffer::Init(IMgrConsole* console, IBeamkitContext* context, int width, int height, const char* mainName)
{
    // Tested before anything is released, so a call with a null argument leaves an already
    // initialised buffer as it was.
    if (!console || !context)
        return false;
    {
        ScopedMutex hold(_attachmentLock);
        // A second Init without Shutdown would otherwise strand the first ray-tracing objects.
        ReleaseRuntimeObjects();
        _console = console;
        // Must come after the release above, which hands the old buffer back to the context that
        // created it.
        _context = context;
        _width = width;
        _height = height;

        _bkFrameBuffer = context->CreateIBKFrameBuffer();
        if (!_bkFrameBuffer) {
            console->Error("Failed to create framebuffer\n");
            return false;
        }
        // On a failure from here on the new buffer stays in its member; the next Init or Shutdown
        // destroys it.
        if (!_bkFrameBuffer->Init(width, height)) {
            console->Error("Failed to init framebuffer (size %dx%d)\n", width, height);
            return false;
        }
        IBKFrameBufferAttachment* main =
            _bkFrameBuffer->CreateAttachment(0, IBKFrameBufferAttachment::kFormat_RGBA, IBKFrameBufferAttachment::kDataType_Float,
                                             true, IBKFrameBufferAttachment::kBlendMode_0, Color4f(0, 0, 0, 0));
        if (!main) {
            console->Error("Failed to create main framebuffer attachment\n");
            return false;
        }
        // A null name is stored as the empty string. AddAttachment refuses empty names, so no
        // later attachment can collide with it.
        const std::string name = mainName ? mainName : "";
        _attachments.push_back(main);
        _names.push_back(name);
        _nameIndex[name] = 0;
    }
    // The server survives a repeated Init, since ReleaseRuntimeObjects leaves it alone. Its
    // display index may refer to an attachment that is gone, so it goes back to 0 before the
    // server takes the new size. The attachment lock has been dropped by this point.
    if (_server) {
        _server->SetDisplayAttachmentIndex(0);
        return _server->Resize();
    }
    _server = new (std::nothrow) FrameBufferDisplayDataServer(this);
    return _server && _server->Init();
}

// Takes no lock itself: Init and Shutdown call it with the attachment lock held. Attachments go
// before the buffer that created them, and with no buffer only the lists are cleared.
void FrameBuffer::ReleaseRuntimeObjects()
{
    if (_bkFrameBuffer) {
        for (IBKFrameBufferAttachment* attachment : _attachments)
            _bkFrameBuffer->DestroyAttachment(attachment);
        if (_context)
            _context->DestroyIBKFrameBuffer(_bkFrameBuffer);
        _bkFrameBuffer = nullptr;
    }
    _attachments.clear();
    _names.clear();
    _nameIndex.clear();
}

// The server goes first, while the attachments it displays still exist. A second call, such as the
// destructor's after an explicit Shutdown, finds null pointers and empty lists and does nothing.
void FrameBuffer::Shutdown()
{
    ScopedMutex hold(_attachmentLock);
    delete _server;
    _server = nullptr;
    ReleaseRuntimeObjects();
    _context = nullptr;
}

bool FrameBuffer::Bind()
{
    return _bkFrameBuffer && _bkFrameBuffer->Bind();
}

bool FrameBuffer::Resize(int width, int height)
{
    if (!_bkFrameBuffer)
        return false;
    _width = width;
    _height = height;
    bool resized;
    if (_server) {
        _server->LockServer();
        resized = _bkFrameBuffer->Resize(width, height);
        _server->UnlockServer();
    } else {
        resized = _bkFrameBuffer->Resize(width, height);
    }
    if (!resized)
        return false;
    return !_server || _server->Resize();
}

bool FrameBuffer::SetFilter(IBKFrameBufferFilter* filter)
{
    if (!_bkFrameBuffer)
        return false;
    if (!_server)
        return _bkFrameBuffer->SetFilter(filter);
    _server->LockServer();
    const bool set = _bkFrameBuffer->SetFilter(filter);
    _server->UnlockServer();
    return set;
}

void FrameBuffer::Clear()
{
    ScopedMutex hold(_attachmentLock);
    if (_bkFrameBuffer)
        _bkFrameBuffer->Clear();
}

void FrameBuffer::ClearAttachment(int index)
{
    ScopedMutex hold(_attachmentLock);
    IBKFrameBufferAttachment* attachment = AttachmentAt(index);
    // The ray-tracing buffer wants the attachment's slot, which can differ from its list position
    // once an attachment has been removed.
    if (_bkFrameBuffer && attachment)
        _bkFrameBuffer->ClearAttachment(attachment->GetIndex());
}

void FrameBuffer::SetPassInfo(int pass, int value)
{
    ScopedMutex hold(_passInfoLock);
    _pass = pass;
    _passValue = value;
    _passUnfinished = false;
}

// The mark lasts until the next SetPassInfo, which clears it together with recording the new pass.
void FrameBuffer::MarkPassUnfinished()
{
    ScopedMutex hold(_passInfoLock);
    _passUnfinished = true;
}

bool FrameBuffer::HoldsFinishedPass()
{
    ScopedMutex hold(_passInfoLock);
    return !_passUnfinished;
}

void FrameBuffer::GetPassInfo(int& pass, int& value)
{
    ScopedMutex hold(_passInfoLock);
    pass = _pass;
    value = _passValue;
}

bool FrameBuffer::ReadPixels(const std::string& name, Color4fSSE* out, IToneMap* toneMap)
{
    return ReadPixels(GetAttachmentIndex(name), out, toneMap);
}

// `out` must have room for width * height colours. An unknown name arrives here as -1, for which
// AttachmentAt gives null, so the result is false and `out` is untouched.
bool FrameBuffer::ReadPixels(int index, Color4fSSE* out, IToneMap* toneMap)
{
    if (!out)
        return false;
    int pass = 0, value = 0;
    // Copied out before the attachment lock is taken, so the two mutexes are never nested here.
    GetPassInfo(pass, value);
    {
        ScopedMutex hold(_attachmentLock);
        IBKFrameBufferAttachment* attachment = AttachmentAt(index);
        const unsigned char* client = attachment ? attachment->GetClientBuffer() : nullptr;
        if (!client)
            return false;
        NormalizeByAlpha(reinterpret_cast<const Color4fSSE*>(client), out,
                         static_cast<size_t>(_width) * static_cast<size_t>(_height));
    }
    // The tone map of a fractional pass maps the blocks' corners alone, so the blocks are filled
    // after it: filled before, every pixel but the corners would keep its unmapped value.
    if (toneMap) {
        // From here on the work is on the caller's copy alone, so the attachment lock is no longer
        // held during the tone mapping.
        toneMap->InitPass(pass, 0.0, 0.0);
        toneMap->MapColors(out, out);
    }
    // After a fractional pass only the blocks' corners belong to the frame under way; the rest of
    // the attachment still holds the frame from before the restart (another view, a scene since
    // changed). A picture saved now shows what the window shows: each block its corner.
    if (const int d = GetPassStride(pass); d > 1)
        FillBlocks(reinterpret_cast<unsigned char*>(out), _width, _height, d, sizeof(Color4fSSE));
    return true;
}

IDisplayDataServer* FrameBuffer::GetDisplayDataServer() { return _server; }

bool FrameBuffer::AddAttachment(const std::string& name, eFormat format, eDataType dataType, bool filterEnabled,
                                eBlendMode blendMode, const Color4f& clearColour)
{
    ScopedMutex hold(_attachmentLock);
    if (!_bkFrameBuffer || name.empty() || _nameIndex.count(name))
        return false;
    // The lowest ray-tracing slot in use by no attachment: the list position unless one was removed.
    int slot = 0;
    // The list is not sorted by slot, so each hit restarts the scan. With slots 0, 2, 3, 1 in list
    // order, the candidate goes 0, 1, 2, 3 and ends at 4; a single sweep would stop at 2, which is
    // taken.
    for (bool taken = true; taken; ) {
        taken = false;
        for (IBKFrameBufferAttachment* attachment : _attachments) {
            if (attachment->GetIndex() == slot) {
                ++slot;
                taken = true;
                break;
            }
        }
    }
    IBKFrameBufferAttachment* attachment =
        _bkFrameBuffer->CreateAttachment(slot, format, dataType, filterEnabled, blendMode, clearColour);
    if (!attachment)
        return false;
    _attachments.push_back(attachment);
    _names.push_back(name);
    _nameIndex[name] = static_cast<int>(_attachments.size()) - 1;
    return true;
}

// Works in three steps: unlist the attachment, move the display off it, destroy it. It stays alive
// until the display has let go. Index 0, the main attachment, is refused.
bool FrameBuffer::RemoveAttachment(int index)
{
    IBKFrameBufferAttachment* attachment = nullptr;
    {
        ScopedMutex hold(_attachmentLock);
        if (index < 1 || index >= static_cast<int>(_attachments.size()))
            return false;
        attachment = _attachments[index];
        _attachments.erase(_attachments.begin() + index);
        _names.erase(_names.begin() + index);
        RebuildNameIndex();
    }
    // The display moves with the attachment it shows; a removed one hands the display back to 0.
    if (_server) {
        // One hold covers both reading and changing the shown index. If 3 is shown and 1 is
        // removed, the display moves to 2, the same attachment's new position.
        _server->LockServer();
        const int shown = _server->GetDisplayAttachmentIndex();
        if (shown == index)
            _server->SetDisplayAttachmentIndex(0);
        else if (shown > index)
            _server->SetDisplayAttachmentIndex(shown - 1);
        _server->UnlockServer();
    }
    ScopedMutex hold(_attachmentLock);
    return _bkFrameBuffer && _bkFrameBuffer->DestroyAttachment(attachment);
}

// Erasing shifts every later position down by one, so the map is rebuilt from the names. The
// caller holds the attachment lock.
void FrameBuffer::RebuildNameIndex()
{
    _nameIndex.clear();
    for (size_t i = 0; i < _names.size(); ++i)
        _nameIndex[_names[i]] = static_cast<int>(i);
}

// Takes no lock; callers hold the attachment lock while they look up and use the result.
IBKFrameBufferAttachment* FrameBuffer::AttachmentAt(int index)
{
    if (index < 0 || index >= static_cast<int>(_attachments.size()))
        return nullptr;
    return _attachments[index];
}

int FrameBuffer::GetNumAttachments()
{
    ScopedMutex hold(_attachmentLock);
    return static_cast<int>(_attachments.size());
}

// The pointer is borrowed: it outlives the lock but not a RemoveAttachment of that index, a new
// Init or Shutdown.
IBKFrameBufferAttachment* FrameBuffer::GetAttachment(int index)
{
    ScopedMutex hold(_attachmentLock);
    return AttachmentAt(index);
}

int FrameBuffer::GetAttachmentIndex(const std::string& name)
{
    ScopedMutex hold(_attachmentLock);
    auto found = _nameIndex.find(name);
    return found == _nameIndex.end() ? -1 : found->second;
}

const std::string& FrameBuffer::GetAttachmentName(int index)
{
    // Static so that an index out of range can still be answered with a reference.
    static const std::string empty;
    ScopedMutex hold(_attachmentLock);
    if (index < 0 || index >= static_cast<int>(_names.size()))
        return empty;
    return _names[index];
}

int FrameBuffer::GetAttachmentFormat(int index)
{
    ScopedMutex hold(_attachmentLock);
    IBKFrameBufferAttachment* attachment = AttachmentAt(index);
    return attachment ? static_cast<int>(attachment->Format()) : -1;
}

int FrameBuffer::GetAttachmentDataType(int index)
{
    ScopedMutex hold(_attachmentLock);
    IBKFrameBufferAttachment* attachment = AttachmentAt(index);
    return attachment ? static_cast<int>(attachment->DataType()) : -1;
}

void FrameBuffer::SetDisplayAttachment(const std::string& name)
{
    SetDisplayAttachment(GetAttachmentIndex(name));
}

void FrameBuffer::SetDisplayAttachment(int index)
{
    // GetNumAttachments has released the attachment lock again before the server is called. An
    // unknown name comes in as -1 and leaves the display unchanged.
    if (index < 0 || index >= GetNumAttachments() || !_server)
        return;
    _server->ShowAttachment(index);
}

void FrameBuffer::NotifyPassCompleted()
{
    ScopedMutex hold(_attachmentLock);
    for (IBKFrameBufferAttachment* attachment : _attachments)
        attachment->NotifyPassCompleted();
}

// Gives null when memory runs out. The caller owns the object, must call Init before using it and
// frees it with DeleteThis.
IFrameBuffer* CreateFrameBuffer() { return new (std::nothrow) FrameBuffer(); }

}

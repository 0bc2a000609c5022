/*
 * Manages a runtime frame buffer, the attachments it owns and an optional filter table. Init
 * creates the handle and sets the size that new attachments take, so it comes before
 * CreateAttachment. Work on single attachment points binds the frame buffer for a scope and then
 * restores the previous binding, whereas Bind leaves it bound. SetFilter samples a kernel into a
 * table; _UpdateFilter sends that table to the runtime and attaches every attachment again so that
 * its filter flag follows.
 */
#include "beamkit_wrapper/BKFrameBuffer.h"

#include "beamkit_wrapper/BKFrameBufferAttachment.h"
#include "beamkit_wrapper/BeamkitContextImp.h"
#include "beamkit_wrapper/IBKFrameBufferFilter.h"
#include "core/Assert.h"

#include <new>

namespace Corvane {

namespace {

// Indexed by the attachment's blend mode, so the order matters; _SetAttachment refuses modes
// outside 0 to 3 before looking one up.
constexpr int kBlendModes[] = {BK_BLEND_ADD, BK_BLEND_MULTIPLY, BK_BLEND_MIN, BK_BLEND_MAX};

// Saves the frame-buffer binding, binds another for a scope and binds the saved one again.
class ScopedFrameBufferBinding
{
public:
    // The old binding is read in the initializer, before the body replaces it, so nested scopes
    // unwind to the outer binding.
    explicit ScopedFrameBufferBinding(BKframebuffer frameBuffer)
        : _saved(bkGetFramebuffer(BK_FRAMEBUFFER_BINDING))
    {
        bkBindFramebuffer(BK_FRAMEBUFFER, frameBuffer);
    }
    ~ScopedFrameBufferBinding() { bkBindFramebuffer(BK_FRAMEBUFFER, _saved); }
    ScopedFrameBufferBinding(const ScopedFrameBufferBinding&) = delete;
    ScopedFrameBufferBinding& operator=(const ScopedFrameBufferBinding&) = delete;

private:
    BKframebuffer _saved;
};

BKenum AttachmentPoint(int index)
{
    return static_cast<BKenum>(BK_COLOR_ATTACHMENT0 + index);
}

}

BKFrameBuffer::BKFrameBuffer(IBeamkitContext* context) : _pContext(context) {}

BKFrameBuffer::~BKFrameBuffer()
{
    Shutdown();
}

bool BKFrameBuffer::Init(int width, int height)
{
    ScopedBeamkitContext current(_pContext);
    _width = width;
    _height = height;
    _filterRadius = 1.0f;
    // Drops the table of an earlier filter, so that attachments start unfiltered until SetFilter
    // is called.
    delete[] _pFilterTable;
    _pFilterTable = nullptr;
    _filterTableSize = 0;
    bkGenFramebuffers(1, &_hFrameBuffer);
    return _hFrameBuffer != nullptr;
}

void BKFrameBuffer::Shutdown()
{
    // The handle also marks whether there is anything to release: the destructor's call after an
    // explicit Shutdown finds it null and skips this block.
    if (_hFrameBuffer) {
        ScopedBeamkitContext current(_pContext);
        // Each attachment deletes its texture in its destructor, so this runs while the context is
        // current and before _pContext is cleared.
        for (BKFrameBufferAttachment* attachment : _attachments)
            delete attachment;
        _attachments.clear();
        bkDeleteFramebuffers(1, &_hFrameBuffer);
        _hFrameBuffer = nullptr;
    }
    delete[] _pFilterTable;
    _pFilterTable = nullptr;
    _filterTableSize = 0;
    _pContext = nullptr;
}

// Builds an attachment at the frame buffer's present size, attaches it, and lists it only after
// both steps succeed. The returned pointer is borrowed: the frame buffer deletes the object in
// DestroyAttachment or Shutdown. Returns null on failure.
IBKFrameBufferAttachment* BKFrameBuffer::CreateAttachment(
    int index, IBKFrameBufferAttachment::eFormat format,
    IBKFrameBufferAttachment::eDataType dataType, bool filterEnabled,
    IBKFrameBufferAttachment::eBlendMode blendMode, const Color4f& clearColor)
{
    ScopedBeamkitContext current(_pContext);
    BKFrameBufferAttachment* pAttachment = new BKFrameBufferAttachment(_pContext);
    if (!pAttachment->Init(_width, _height, index, format, dataType, filterEnabled, blendMode,
                           clearColor)) {
        delete pAttachment;
        // Nulling the pointer makes the assertion's condition false, so its message is raised; the
        // return serves when execution continues.
        pAttachment = nullptr;
        CORVANE_ASSERT(pAttachment != NULL, "BKFramebuffer attachment failed to initialize");
        return nullptr;
    }
    if (!_SetAttachment(index, pAttachment)) {
        delete pAttachment;
        pAttachment = nullptr;
        CORVANE_ASSERT(pAttachment != NULL, "Failed to set attachment in BKFramebuffer");
        return nullptr;
    }
    _attachments.push_back(pAttachment);
    return pAttachment;
}

bool BKFrameBuffer::_SetAttachment(int index, BKFrameBufferAttachment* attachment)
{
    ScopedFrameBufferBinding binding(_hFrameBuffer);
    const BKenum point = AttachmentPoint(index);
    bkFramebufferTexture2D(BK_FRAMEBUFFER, point, BK_TEXTURE_2D, attachment->GetBKTexture(), 0);
    // Filtering needs both the attachment's consent and a table, so this flag goes stale whenever
    // a table appears or disappears. _UpdateFilter refreshes it by running this method for every
    // attachment.
    bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, point, BK_ATTACHMENT_FILTER,
                                       attachment->FilterEnabled() && _pFilterTable ? 1 : 0);
    const int mode = attachment->BlendMode();
    if (mode < 0 || mode > 3)
        return false;
    bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, point, BK_ATTACHMENT_BLEND_MODE,
                                       kBlendModes[mode]);
    return true;
}

bool BKFrameBuffer::_UnsetAttachment(int index)
{
    ScopedFrameBufferBinding binding(_hFrameBuffer);
    bkFramebufferTexture2D(BK_FRAMEBUFFER, AttachmentPoint(index), BK_TEXTURE_2D, nullptr, 0);
    return true;
}

bool BKFrameBuffer::DestroyAttachment(IBKFrameBufferAttachment* attachment)
{
    ScopedBeamkitContext current(_pContext);
    // Only attachments of this frame buffer: deleting another one's would leave it a dangling
    // entry that its next clear, bind or shutdown uses. Found by address, so a foreign object
    // is never looked into.
    BKFrameBufferAttachment* imp = nullptr;
    for (BKFrameBufferAttachment* entry : _attachments) {
        if (attachment && static_cast<IBKFrameBufferAttachment*>(entry) == attachment)
            imp = entry;
    }
    if (!imp)
        return false;
    // Detached before deletion, so that the frame buffer no longer refers to the texture that the
    // destructor deletes.
    _UnsetAttachment(imp->GetIndex());
    _attachments.remove(imp);
    delete imp;
    return true;
}

void BKFrameBuffer::_Clear(bool all, int index)
{
    ScopedBeamkitContext current(_pContext);
    // An attachment's Clear acts on whichever frame buffer is bound, so this one has to be bound
    // during the loop.
    ScopedFrameBufferBinding binding(_hFrameBuffer);
    for (BKFrameBufferAttachment* attachment : _attachments) {
        if (all || attachment->GetIndex() == index)
            attachment->Clear();
    }
}

void BKFrameBuffer::Clear()
{
    _Clear(true, 0);
}

void BKFrameBuffer::ClearAttachment(int index)
{
    _Clear(false, index);
}

bool BKFrameBuffer::Resize(int width, int height)
{
    ScopedBeamkitContext current(_pContext);
    _width = width;
    _height = height;
    bool all = true;
    // The Resize call stands left of &&, so it runs even after an earlier failure: every
    // attachment is tried, and one failure makes the result false.
    for (BKFrameBufferAttachment* attachment : _attachments)
        all = attachment->Resize(width, height) && all;
    return all;
}

bool BKFrameBuffer::Bind()
{
    ScopedBeamkitContext current(_pContext);
    bkBindFramebuffer(BK_FRAMEBUFFER, _hFrameBuffer);
    _UpdateFilter();
    return true;
}

// A null filter turns filtering off: the table is dropped, and _UpdateFilter then sends the
// one-entry default and clears the filter flags.
bool BKFrameBuffer::SetFilter(IBKFrameBufferFilter* filter)
{
    ScopedBeamkitContext current(_pContext);
    if (!_UpdateFilterTable(filter))
        return false;
    return _UpdateFilter();
}

bool BKFrameBuffer::_UpdateFilterTable(IBKFrameBufferFilter* filter)
{
    // The old table goes first, so a refusal further down leaves none, and the next Bind sends the
    // unfiltered defaults.
    delete[] _pFilterTable;
    _pFilterTable = nullptr;
    _filterTableSize = 0;
    if (!filter)
        return true;
    const float radius = filter->GetRadius();
    _filterRadius = radius;
    // Written to refuse a NaN radius too.
    if (!(radius >= 0.5f))
        return false;
    BKint maximum = 0;
    bkGetIntegerv(BK_MAX_FILTER_TABLE_SIZE, &maximum);
    // Limit in floating point first: a huge radius must not overflow the conversion.
    const float wanted = radius * 8.0f;
    // Without an answer from the runtime a table stays within what it could ever take.
    const float limit = static_cast<float>(maximum > 0 ? maximum : 1024);
    // Eight samples per unit of radius, cut to a whole number: radius 2.0 wants 16 and gives a 16
    // x 16 table. Radius 200 wants 1600, which becomes 1024 if the runtime reported no limit.
    const size_t n = static_cast<size_t>(wanted > limit ? limit : wanted);
    if (n == 0)
        return false;
    float* table = new (std::nothrow) float[n * n];
    if (!table)
        return false;
    // Samples start at 0 and stop one step short of the radius: with radius 2.0 and n = 16 the
    // step is 0.125 and the last sample lies at 1.875. The kernel's first argument runs along a
    // row, its second down the rows.
    const float step = radius / static_cast<float>(n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j)
            table[i * n + j] = filter->EvalKernel(static_cast<float>(j) * step,
                                                  static_cast<float>(i) * step);
    }
    _pFilterTable = table;
    _filterTableSize = n;
    return true;
}

bool BKFrameBuffer::_UpdateFilter()
{
    if (_pFilterTable) {
        bkFrameParameter1f(BK_FILTER_RADIUS, _filterRadius);
        bkFrameParameter1i(BK_FILTER_TABLE_SIZE, static_cast<BKint>(_filterTableSize));
        bkFrameParameterfv(BK_FILTER_TABLE, _pFilterTable);
    } else {
        // A single weight of 1 takes the table's place, so that values from an earlier filter do
        // not stay in force.
        static const float kNoFilter[] = {1.0f};
        bkFrameParameter1f(BK_FILTER_RADIUS, 1.0f);
        bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 1);
        bkFrameParameterfv(BK_FILTER_TABLE, kNoFilter);
    }
    // Attaching again refreshes each point's filter flag. UnLock is called on every attachment as
    // well, so do not count on a lock lasting across Bind or a successful SetFilter.
    for (BKFrameBufferAttachment* attachment : _attachments) {
        _SetAttachment(attachment->GetIndex(), attachment);
        attachment->UnLock();
    }
    return true;
}

}

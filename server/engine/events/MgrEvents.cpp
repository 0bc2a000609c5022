/*
 * Queues posted scene events and applies them by one of two routes. PostEvent appends under the
 * lock and, when the renderer is idle, applies the leading events that leave the image alone and
 * starts a frame for the first that changes it. ProcessEvents retires the whole current queue and
 * applies it, going round again after a quiet period while geometry keeps arriving. Both routes
 * run handlers through Apply with the queue lock released, then delete the event and take its
 * bytes off the held-bytes counter. Init has to come before either route can reach the server.
 */
#include "server/engine/events/MgrEvents.h"

#include "core/IMgrConsole.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/events/IEvent.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The trailing blank makes both words five characters wide, so the columns of the log line stay
// aligned.
const char* TrueFalse(bool value)
{
    return value ? "true " : "false";
}

// An unset variable matches nothing, and text after the first character is ignored: "1" and "10"
// both match '1'.
bool FirstCharIs(const char* variable, char c)
{
    const char* value = std::getenv(variable);
    return value && value[0] == c;
}

}

MgrEvents::MgrEvents(QuietWait wait) : _quietWait(std::move(wait))
{
    if (!_quietWait)
        _quietWait = [](int ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return true;
        };
    // Creates the observers' entry up front. Apply looks it up with operator[] under a shared
    // lock, where inserting a missing key would be a write among concurrent readers.
    _handlers[kEventNameObserver.hash];
}

MgrEvents::~MgrEvents()
{
    // The counter may be shared and outlive the manager, so the bytes of events that were not
    // applied are given back here.
    for (Queue& queue : _queues)
        for (IEvent* event : queue) {
            *_heldBytes -= event->GetHeldBytes();
            delete event;
        }
}

void MgrEvents::SetHeldBytesCounter(std::shared_ptr<std::atomic<uint64_t>> counter)
{
    if (!counter)
        return;
    std::lock_guard<std::mutex> guard(_lock);
    // Moves just the bytes of events still in a queue. Those already taken off for applying stay
    // in the old counter, which the applying code has copied and will subtract from.
    uint64_t queued = 0;
    for (Queue& queue : _queues)
        for (IEvent* event : queue)
            queued += event->GetHeldBytes();
    *_heldBytes -= queued;
    *counter += queued;
    _heldBytes = std::move(counter);
}

uint64_t MgrEvents::GetHeldBytes()
{
    std::lock_guard<std::mutex> guard(_lock);
    return _heldBytes->load();
}

bool MgrEvents::Init(IPrismhost* server)
{
    if (!server)
        return false;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _server = server;
    }
    _receiveLogging = FirstCharIs("KVSKU_EVENT_RECEIVE_LOGGING", '1');
    if (FirstCharIs("KVSKU_QUIET_PERIOD_ENABLE", '0')) {
        _quietPeriodEnabled = false;
    } else {
        _quietPeriodEnabled = true;
        _quietPeriodLogging = FirstCharIs("KVSKU_QUIET_PERIOD_LOGGING", '1');
        const char* duration = std::getenv("KVSKU_QUIET_PERIOD_DURATION");
        // Unset gives 250; atoi reads the leading digits, so "100ms" gives 100.
        _quietPeriodMs = duration ? std::atoi(duration) : 250;
    }
    if (_quietPeriodLogging) {
        std::printf("Event quiet period:    %s\n", _quietPeriodEnabled ? "enabled" : "disabled");
        if (_quietPeriodEnabled)
            std::printf("Quiet period duration: %d ms\n", _quietPeriodMs);
    }
    return true;
}

// The first name seen with a hash claims it for good, whether it came from a registration or a
// post. Comparing pointers settles the case of one shared constant; strcmp covers equal texts at
// different addresses.
bool MgrEvents::CheckName(const EventName& name)
{
    auto found = _names.find(name.hash);
    if (found == _names.end()) {
        _names.emplace(name.hash, name);
        return true;
    }
    return found->second.text == name.text || std::strcmp(found->second.text, name.text) == 0;
}

bool MgrEvents::RegisterHandler(IEventHandler* handler, const EventName& name)
{
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (!CheckName(name))
            return false;
    }
    // The two locks are taken one after the other, not nested, so registering adds no lock order
    // to keep. Handlers of one name run in the order they were appended here.
    std::unique_lock<std::shared_mutex> guard(_handlersLock);
    _handlers[name.hash].push_back(handler);
    return true;
}

bool MgrEvents::Apply(IEvent* event)
{
    // The lists are copied so that handlers run without the lock; one that registers another
    // handler would otherwise block on itself.
    std::vector<IEventHandler*> observers;
    std::vector<IEventHandler*> handlers;
    {
        std::shared_lock<std::shared_mutex> guard(_handlersLock);
        observers = _handlers[kEventNameObserver.hash];
        auto found = _handlers.find(event->GetName().hash);
        if (found != _handlers.end())
            handlers = found->second;
    }
    for (IEventHandler* observer : observers)
        observer->Handle(event);
    for (IEventHandler* handler : handlers)
        handler->Handle(event);
    // Tells whether the name has handlers, whatever they answered. Observers do not count, so an
    // event seen just by them does not make ProcessEvents report a change.
    return !handlers.empty();
}

bool MgrEvents::IsRendererIdle() const
{
    // A paused renderer without a frame in progress counts as idle too.
    return _server && _server->GetRenderState() != IPrismhost::kStopped && !_server->IsFrameInProgress();
}

bool MgrEvents::PostEvent(IEvent* event)
{
    if (!event)
        return false;
    // Read before the event is queued, as it may be deleted by the time the effect class is needed
    // at the end.
    const EventName name = event->GetName();
    const int effectClass = event->GetEffectClass();
    const uint64_t bytes = event->GetHeldBytes();
    std::unique_lock<std::mutex> lock(_lock);
    if (!CheckName(name))
        return false;
    Queue& queue = _queues[_currentQueue];
    queue.push_back(event);
    *_heldBytes += bytes;
    if (effectClass != IEvent::kNoImageChange)
        ++_imageChangesPosted;
    if (_receiveLogging)
        std::printf("Queue %d adding: %s (%p)\n", _currentQueue, name.text, static_cast<void*>(event));
    if (event->IsCoalescable()) {
        auto entry = _coalescable.find(name.hash);
        if (entry != _coalescable.end()) {
            // The new event keeps its place at the tail instead of taking over the old one's: A1,
            // B, A2 becomes B, A2. List iterators survive changes elsewhere in the queue, which
            // lets the map hold them.
            IEvent* replaced = *entry->second;
            if (_receiveLogging)
                std::printf("Queue %d removing coalescable: %s (%p)\n", _currentQueue, name.text,
                            static_cast<void*>(replaced));
            queue.erase(entry->second);
            *_heldBytes -= replaced->GetHeldBytes();
            delete replaced;
        }
        if (_receiveLogging)
            std::printf("Queue %d adding event to coalescable list: %s (%p)\n", _currentQueue, name.text,
                        static_cast<void*>(event));
        _coalescable[name.hash] = std::prev(queue.end());
    }
    // `event` may be gone from here on: another poster's immediate pass can apply it.

    // While another poster applies immediately, it takes this event too, in posting order.
    bool wentImmediate = _applyingImmediate && IsRendererIdle();
    // Goes round again after each batch because other posters may have appended while the lock was
    // released.
    while (!_applyingImmediate && IsRendererIdle()) {
        wentImmediate = true;
        // The leading events that do not change the image, in posting order; the first that does
        // stays queued for the frame's pre-pass.
        std::vector<IEvent*> apply;
        bool frameNeeded = false;
        Queue& current = _queues[_currentQueue];
        while (!current.empty()) {
            IEvent* front = current.front();
            if (front->GetEffectClass() != IEvent::kNoImageChange) {
                frameNeeded = true;
                break;
            }
            // The map entry must go with the node, or the next post of that name would follow a
            // dangling iterator.
            if (front->IsCoalescable())
                _coalescable.erase(front->GetName().hash);
            current.pop_front();
            apply.push_back(front);
        }
        if (apply.empty() && !frameNeeded)
            break;
        // Set before unlocking, so that a poster arriving during the batch queues its event and
        // leaves.
        _applyingImmediate = true;
        // A copy, since SetHeldBytesCounter may switch counters while the lock is released; the
        // bytes must leave the counter they were added to.
        const std::shared_ptr<std::atomic<uint64_t>> held = _heldBytes;
        lock.unlock();
        for (IEvent* applied : apply) {
            const uint64_t appliedBytes = applied->GetHeldBytes();
            Apply(applied);
            delete applied;
            *held -= appliedBytes;
        }
        if (frameNeeded)
            _server->RenderFrame(false);
        lock.lock();
        _applyingImmediate = false;
        // The frame's pre-pass takes what is still queued, so there is nothing more to apply here.
        if (frameNeeded)
            break;
    }
    const bool quietEnabled = _quietPeriodEnabled;
    lock.unlock();
    // With the quiet period on, the event just waits for the next ProcessEvents; with it off, the
    // server is asked to restart at once.
    if (!wentImmediate && !quietEnabled && effectClass != IEvent::kNoImageChange && _server)
        _server->RequireRestart();
    return true;
}

bool MgrEvents::ProcessEvents(bool& applied, bool& needsRestart)
{
    applied = false;
    needsRestart = false;
    bool immediate = false;
    for (;;) {
        Queue work;
        int q = 0;
        std::shared_ptr<std::atomic<uint64_t>> held;
        {
            std::lock_guard<std::mutex> guard(_lock);
            q = _currentQueue;
            _currentQueue = 1 - _currentQueue;
            // Its iterators point into the retired queue, whose events are about to be deleted.
            _coalescable.clear();
            work.swap(_queues[q]);
            held = _heldBytes;
            // The whole queue was taken, so the counts meet. A poster that read a posted count of
            // 5 knows its change was taken once this reaches 5.
            _imageChangesTaken = _imageChangesPosted;
        }
        bool appliedNow = false;
        bool quiet = false;
        for (IEvent* event : work) {
            const int effectClass = event->GetEffectClass();
            // Before the handler runs: it may take the event's arrays over.
            const uint64_t bytes = event->GetHeldBytes();
            if (Apply(event)) {
                immediate |= effectClass == IEvent::kImmediate;
                quiet |= effectClass == IEvent::kGeometry;
                applied = true;
                appliedNow = true;
                needsRestart |= effectClass != IEvent::kNoImageChange;
            }
            delete event;
            *held -= bytes;
        }
        // `quiet` starts afresh in each pass while `immediate` lasts for the call. A pass with
        // geometry waits, say, 250 ms and looks again; if the next pass is empty, appliedNow is
        // false and the burst ends. One applied immediate event ends the waiting for good.
        const bool keepProcessing = _quietPeriodEnabled && appliedNow && quiet && !immediate;
        if (_quietPeriodLogging && applied)
            std::printf(" QID:%d KeepProcess: %s  New: %s  Quiet: %s  Immediate: %s\n", q, TrueFalse(keepProcessing),
                        TrueFalse(appliedNow), TrueFalse(quiet), TrueFalse(immediate));
        if (!keepProcessing)
            return true;
        if (_quietPeriodLogging)
            std::printf("**begin quiet period\n");
        // A failed wait is reported and the loop simply goes on to the next pass.
        if (!_quietWait(_quietPeriodMs)) {
            if (Corvane::IMgrConsole* console = _server ? _server->GetMgrConsole() : nullptr)
                console->Error("MgrEvents quiet period timer error\n");
        }
        if (_quietPeriodLogging)
            std::printf("**end quiet period\n");
    }
}

size_t MgrEvents::GetQueuedCount()
{
    std::lock_guard<std::mutex> guard(_lock);
    return _queues[0].size() + _queues[1].size();
}

bool MgrEvents::HasQueuedImageChange()
{
    std::lock_guard<std::mutex> guard(_lock);
    for (const Queue& queue : _queues)
        for (IEvent* event : queue)
            if (event->GetEffectClass() != IEvent::kNoImageChange)
                return true;
    return false;
}

uint64_t MgrEvents::GetImageChangesPosted()
{
    std::lock_guard<std::mutex> guard(_lock);
    return _imageChangesPosted;
}

uint64_t MgrEvents::GetImageChangesTaken()
{
    std::lock_guard<std::mutex> guard(_lock);
    return _imageChangesTaken;
}

// Takes the event over in both outcomes: the manager owns it on true, and it is deleted here on
// false. Callers must not touch it afterwards.
bool PostServerEvent(IPrismhost* server, IEvent* event)
{
    if (!event)
        return false;
    IMgrEvents* events = server ? server->GetMgrEvents() : nullptr;
    if (events && events->PostEvent(event))
        return true;
    Corvane::IMgrConsole* console = server ? server->GetMgrConsole() : nullptr;
    // The warning reads the event's name, so it has to precede the delete.
    if (console)
        console->Warning("Event %s dropped: %s\n", event->GetName().text,
                         events ? "its name clashes with another" : "rendering is not set up yet");
    delete event;
    return false;
}

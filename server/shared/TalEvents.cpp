/*
 * Builds the field maps of the statistics events and sends each event on through the worker that
 * dispatches it. An event checks the worker's switches in Dispatch and hands its fields back
 * through the worker's Send methods. The announcement check instead fetches a count and reports
 * it, without asking for the collecting permission.
 */
#include "server/shared/TalEvents.h"

#include "server/shared/PhostWorkerThread.h"

namespace TalStats {

// A null pointer becomes an empty text, because a std::string must not be assigned from null. "t",
// "ec" and "ea" are present even when empty.
Fields MakeEventFields(const char* t, const char* category, const char* action, const char* label, const char* value)
{
    Fields fields;
    fields["t"] = t ? t : "";
    fields["ec"] = category ? category : "";
    fields["ea"] = action ? action : "";
    if (label && *label)
        fields["el"] = label;
    if (value && *value)
        fields["ev"] = value;
    return fields;
}

TalStatsEvent::TalStatsEvent(const char* category, const char* action, const char* label, const char* value,
                             int target)
    : _fields(MakeEventFields("event", category, action, label, value))
{
    _target = target;
}

void TalStatsEvent::Dispatch(PhostWorkerThread* worker)
{
    if (!worker->IsCollectingAllowed())
        return;
    // Each test excludes the other service's target, so TargetBoth passes this one and the next.
    if (_target != TargetService && worker->IsAnalyticsEnabled())
        worker->SendAnalyticsHit(_fields);
    if (_target != TargetAnalytics && worker->IsServiceEnabled())
        worker->SendServiceEvent(_fields);
}

TalOsrinCompositeEvent::TalOsrinCompositeEvent()
{
    _target = TargetService;
}

TalOsrinCompositeEvent::~TalOsrinCompositeEvent()
{
    // The list holds plain pointers allocated by AddEntry, so the event has to free them.
    for (Fields* entry : _entries)
        delete entry;
}

void TalOsrinCompositeEvent::AddEntry(const char* t, const char* category, const char* action, const char* label,
                                      const char* value)
{
    _entries.push_back(new Fields(MakeEventFields(t, category, action, label, value)));
}

void TalOsrinCompositeEvent::Dispatch(PhostWorkerThread* worker)
{
    if (worker->IsCollectingAllowed())
        worker->SendCompositeServiceEvent(this);
}

void TalAnnouncementEvent::Dispatch(PhostWorkerThread* worker)
{
    const unsigned count = worker->FetchNotificationCount();
    if (count != 0)
        worker->OnNewAnnouncements(count);
}

}

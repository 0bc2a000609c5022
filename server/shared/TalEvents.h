#pragma once

// Statistics events: heap objects that any thread hands to the statistics worker, which owns them
// from then on, dispatches them on its thread and deletes them.

#include "server/shared/TalStatsIO.h"

#include <list>
#include <memory>

namespace TalStats {

class PhostWorkerThread;

class TalEvent
{
public:
    // Statistics service, analytics, both, and the announcement check.
    enum Target
    {
        TargetService = 1,
        TargetAnalytics = 2,
        TargetBoth = 3,
        TargetAnnouncement = 7,
    };

    virtual ~TalEvent() = default;
    virtual int GetTarget() { return _target; }
    virtual void Dispatch(PhostWorkerThread* worker) = 0;

protected:
    int _target = 0;
};

// Fields "t" = "event", "ec", "ea", and "el" and "ev" when given and not empty.
Fields MakeEventFields(const char* t, const char* category, const char* action, const char* label, const char* value);

// One event for the analytics service, the statistics service or both (analytics first).
class TalStatsEvent : public TalEvent
{
public:
    TalStatsEvent(const char* category, const char* action, const char* label, const char* value, int target);
    void Dispatch(PhostWorkerThread* worker) override;

    const Fields& GetFields() const { return _fields; }

protected:
    // For page views and other events that carry more than the four event fields.
    Fields& MutableFields() { return _fields; }

private:
    Fields _fields;
};

// Several field maps that go to the statistics service as one document.
class TalOsrinCompositeEvent : public TalEvent
{
public:
    TalOsrinCompositeEvent();
    ~TalOsrinCompositeEvent() override;

    void AddEntry(const char* t, const char* category, const char* action, const char* label, const char* value);
    void Dispatch(PhostWorkerThread* worker) override;

    std::list<Fields*>& Entries() { return _entries; }
    bool statistic = false; // every entry is a statistic
    bool force = false;     // goes out even when the service's event level is off

private:
    std::list<Fields*> _entries;
};

// Asks the product web site how many announcements are new.
class TalAnnouncementEvent : public TalEvent
{
public:
    TalAnnouncementEvent() { _target = TargetAnnouncement; }
    void Dispatch(PhostWorkerThread* worker) override;
};

}

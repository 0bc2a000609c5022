// Measures how free a Qt program's GUI thread stays, from outside the program: preloaded into it
// (LD_PRELOAD), it starts with the application object and runs a 1 ms heartbeat timer on the GUI
// thread, recording how late each beat comes, and times the GUI thread's own work by event type
// (repaints, paints, posted events, timers, queued calls). At exit it writes a summary to the file
// named by GLINTVIEW_PROBE_OUT (standard error without it).
//
// Usage: GLINTVIEW_PROBE_OUT=probe.txt LD_PRELOAD=libglintview-window-probe.so PROGRAM ...
//
// Input events are not timed (re-sending them would deliver them twice up the widget chain); the
// heartbeat still sees what they cost.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Tally
{
    long count = 0;
    double total = 0.0;
    double worst = 0.0;
    std::vector<double> samples;
};

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

class Probe : public QObject
{
public:
    Probe()
    {
        _clock.start();
        _beat.setTimerType(Qt::PreciseTimer);
        _beat.setInterval(1);
        connect(&_beat, &QTimer::timeout, this, [this] { Beat(); });
        _beat.start();
        _last = _clock.nsecsElapsed();
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const int type = event->type();
        if (!Timed(type) || _inside[type])
            return false;
        _inside[type] = true;
        const qint64 start = _clock.nsecsElapsed();
        QCoreApplication::instance()->notify(watched, event);
        const double ms = double(_clock.nsecsElapsed() - start) / 1e6;
        _inside[type] = false;
        Add(_events[type], ms);
        // A paint of the whole picture area of a graphics view: what each shown picture costs.
        if (type == QEvent::Paint && watched->isWidgetType() && watched->parent() &&
            watched->parent()->inherits("QGraphicsView") &&
            static_cast<QPaintEvent*>(event)->rect() == static_cast<QWidget*>(watched)->rect()) {
            Add(_wholeViewPaints, ms);
            _beating = true;
        }
        return true;
    }

    static void Add(Tally& tally, double ms)
    {
        ++tally.count;
        tally.total += ms;
        tally.worst = std::max(tally.worst, ms);
        tally.samples.push_back(ms);
    }

    static void Print(FILE* out, const char* name, const Tally& tally)
    {
        std::fprintf(out, "%-12s count %6ld total_ms %9.1f mean_ms %7.3f median_ms %7.3f worst_ms %7.2f\n", name,
                     tally.count, tally.total, tally.total / double(std::max(1L, tally.count)),
                     Percentile(tally.samples, 0.5), tally.worst);
    }

    void Write()
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
        const char* path = std::getenv("GLINTVIEW_PROBE_OUT");
        FILE* out = path ? std::fopen(path, "w") : stderr;
        if (!out)
            return;
        double sum = 0.0, worst = 0.0;
        long over5 = 0, over16 = 0;
        for (double late : _lateness) {
            sum += late;
            worst = std::max(worst, late);
            over5 += late > 5.0;
            over16 += late > 16.0;
        }
        const double n = double(std::max<size_t>(1, _lateness.size()));
        std::fprintf(out, "heartbeat beats %zu mean_late_ms %.3f p50 %.3f p99 %.3f p999 %.3f worst %.3f over5ms %ld over16ms %ld\n",
                     _lateness.size(), sum / n, Percentile(_lateness, 0.5), Percentile(_lateness, 0.99),
                     Percentile(_lateness, 0.999), worst, over5, over16);
        Print(out, "view-paint", _wholeViewPaints);
        for (const auto& [type, tally] : _events)
            Print(out, ("event-" + std::to_string(type)).c_str(), tally);
        if (out != stderr)
            std::fclose(out);
    }

private:
    static bool Timed(int type)
    {
        switch (type) {
        case QEvent::Timer:
        case QEvent::MetaCall:
        case QEvent::UpdateRequest:
        case QEvent::Paint:
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            return true;
        default:
            return type >= QEvent::User && type <= QEvent::MaxUser;
        }
    }

    void Beat()
    {
        const qint64 now = _clock.nsecsElapsed();
        // From the first paint of a whole view on: start-up (making the window) is not counted.
        if (_beating)
            _lateness.push_back(std::max(0.0, double(now - _last) / 1e6 - 1.0));
        _last = now;
    }

    QElapsedTimer _clock;
    QTimer _beat;
    qint64 _last = 0;
    std::vector<double> _lateness;
    std::map<int, Tally> _events;
    std::map<int, bool> _inside;
    Tally _wholeViewPaints;
    bool _beating = false;
};

Probe* probe = nullptr;

void StartProbe()
{
    probe = new Probe();
    qAddPostRoutine([] {
        if (probe)
            probe->Write();
        probe = nullptr;
    });
    // A program that ends through exit() never destroys its application object.
    std::atexit([] {
        if (probe)
            probe->Write();
        probe = nullptr;
    });
}

}

Q_COREAPP_STARTUP_FUNCTION(StartProbe)

#include "server/window/StdoutLines.h"

#include "server/shared/CoalescingWorker.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

namespace StdoutLines {

namespace {

class Writer
{
public:
    // The program's end: a write still asked for is made before the worker goes.
    ~Writer() { _worker.WaitIdle(); }

    void Print(std::string line)
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            _lines.push_back(std::move(line));
        }
        _worker.Request();
    }

    void Flush() { _worker.WaitIdle(); }

private:
    // Every line queued before the run began, in order; the lock is not held while writing.
    void WriteQueued()
    {
        std::deque<std::string> batch;
        {
            std::lock_guard<std::mutex> hold(_lock);
            batch.swap(_lines);
        }
        if (batch.empty())
            return;
        for (const std::string& line : batch)
            std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    std::mutex _lock;
    std::deque<std::string> _lines;
    Corvane::CoalescingWorker _worker{[this] { WriteQueued(); }};
};

Writer& TheWriter()
{
    static Writer writer;
    return writer;
}

}

void Print(std::string line)
{
    TheWriter().Print(std::move(line));
}

void Flush()
{
    TheWriter().Flush();
}

}

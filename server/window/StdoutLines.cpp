#include "server/window/StdoutLines.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace StdoutLines {

namespace {

class Writer
{
public:
    ~Writer()
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            _stop = true;
        }
        _queued.notify_one();
        if (_thread.joinable())
            _thread.join();
    }

    void Print(std::string line)
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            _lines.push_back(std::move(line));
            if (!_thread.joinable())
                _thread = std::thread([this] { Run(); });
        }
        _queued.notify_one();
    }

    void Flush()
    {
        std::unique_lock<std::mutex> hold(_lock);
        _written.wait(hold, [this] { return _lines.empty() && !_writing; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> hold(_lock);
        for (;;) {
            _queued.wait(hold, [this] { return _stop || !_lines.empty(); });
            // Stopped with nothing left: everything queued is out.
            if (_lines.empty())
                return;
            std::deque<std::string> batch;
            batch.swap(_lines);
            _writing = true;
            hold.unlock();
            for (const std::string& line : batch)
                std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            hold.lock();
            _writing = false;
            _written.notify_all();
        }
    }

    std::mutex _lock;
    std::condition_variable _queued;
    std::condition_variable _written;
    std::deque<std::string> _lines;
    bool _writing = false;
    bool _stop = false;
    std::thread _thread;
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

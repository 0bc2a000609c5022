#pragma once

// Stand-ins for the desktop's power and task-bar services that several window tests share.

#include "server/window/PowerStateListener.h"
#include "server/window/ProgressViewTaskbar.h"

#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace WindowTesting {

// Reports the given source when started; the test calls `change` as the desktop would.
class FakePowerSource : public IPowerSource
{
public:
    explicit FakePowerSource(int initial) : _initial(initial) {}
    int Start(std::function<void(int)> onChange) override
    {
        change = std::move(onChange);
        return _initial;
    }
    std::function<void(int)> change;

private:
    int _initial;
};

// Records what reaches the program's task-bar entry, one line a call.
class RecordingTaskbar : public ITaskbarProgress
{
public:
    void SetProgressState(QWidget*, TaskbarProgressState state) override
    {
        static const char* const names[] = {"none", "indeterminate", "normal", "paused"};
        calls.push_back(names[int(state)]);
    }
    void SetProgressValue(QWidget*, qint64 completed, qint64 total) override
    {
        calls.push_back(std::to_string(completed) + "/" + std::to_string(total));
    }
    void Alert(QWidget*, int milliseconds) override { calls.push_back("alert " + std::to_string(milliseconds)); }

    bool Saw(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
    // Hands back the calls so far and starts afresh.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    std::vector<std::string> calls;
};

}

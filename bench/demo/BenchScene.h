#pragma once

// The SDK scene the demo benchmarks render, built with the console quiet from the build's
// resources folder.

#include "core/IMgrConsole.h"
#include "demo/SdkScene.h"

#include <ctime>
#include <functional>
#include <map>
#include <mutex>

namespace Corvane::Demo {

// A new scene of `width` x `height` with a sphere of `sphereTriangles` triangles, rendered by
// `threads` runtime threads (0: one per hardware thread); null when it could not be built.
// Callers keep it for the whole process: building compiles the programs.
inline SdkScene* BuildScene(int width, int height, int sphereTriangles = SdkSceneOptions{}.sphereTriangles, int threads = 0)
{
    GetMgrConsole()->SetVerbosity(IConsole::Error);
    auto* made = new SdkScene();
    SdkSceneOptions options;
    options.width = width;
    options.height = height;
    options.sphereTriangles = sphereTriangles;
    options.threads = threads;
    Result errors;
    if (!made->Build(GetMgrConsole(), CORVANE_RESOURCES_DIR, options, errors)) {
        delete made;
        return nullptr;
    }
    return made;
}

// The same at 1280 x 720.
inline SdkScene* BuildScene1280x720(int sphereTriangles = SdkSceneOptions{}.sphereTriangles, int threads = 0)
{
    return BuildScene(1280, 720, sphereTriangles, threads);
}

// The scene at 1280 x 720 with a sphere of 1,000,000 triangles on `threads` runtime threads (0:
// one per hardware thread), built on the first call for that count and kept for the process, so
// that the benchmarks of one binary share it; null when it could not be built. Not thread-safe:
// benchmarks call it from their own thread.
inline SdkScene* MillionScene(int threads)
{
    static std::map<int, SdkScene*> scenes;
    auto found = scenes.find(threads);
    if (found == scenes.end())
        found = scenes.emplace(threads, BuildScene1280x720(1000000, threads)).first;
    return found->second;
}

// The process's processor time so far, user and system, in milliseconds.
inline double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1.0e6;
}

// The mean times of passes 1 to `passes` of one frame (pass 0 starts the frame, its clear, and
// follows a pause): the process's processor time from the end of pass 0 to the end of the last,
// less what `excludedCpuMs` (processor time of threads that are not the render's, read at the
// same moments) grew by meanwhile, and the runtime's wall time. Both negative when the frame did
// not finish.
struct PassTimes
{
    double cpuMs = -1.0;
    double wallMs = -1.0;
    int passes = 0;
};
inline PassTimes MeanPassTimes(SdkScene& scene, int passes, const std::function<double()>& excludedCpuMs = {})
{
    std::mutex lock;
    double first = 0.0, last = 0.0, sum = 0.0;
    int count = 0;
    const auto cpuMs = [&] { return ProcessCpuMs() - (excludedCpuMs ? excludedCpuMs() : 0.0); };
    if (!scene.Render(0, passes + 1, [&](const PassRecord& record) {
            std::lock_guard<std::mutex> guard(lock);
            if (record.pass == 0) {
                first = cpuMs();
                return;
            }
            last = cpuMs();
            sum += record.renderMs;
            ++count;
        }, 300) || count == 0)
        return {};
    return {(last - first) / count, sum / count, count};
}

}

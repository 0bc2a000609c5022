#pragma once

// The SDK scene the demo benchmarks render, built with the console quiet from the build's
// resources folder.

#include "core/IMgrConsole.h"
#include "demo/SdkScene.h"

#include <ctime>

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

// The process's processor time so far, user and system, in milliseconds.
inline double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1.0e6;
}

}

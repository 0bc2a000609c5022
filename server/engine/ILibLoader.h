#pragma once

#include <string>

namespace Corvane {

// Finds the SDK's libraries and the ray-tracing runtime in the server's folders and loads them by
// full path. A library the process already holds (linked in, or loaded before) counts as loaded and
// is never mapped a second time.
class ILibLoader
{
public:
    virtual ~ILibLoader() = default;
    // Appends the folder (a "/" added when missing) to the search list; always true.
    virtual bool AddSearchPath(const std::string& folder) = 0;
    // Index 0-6 of the SDK table (core, image, wrapper, effects, entities, render, material);
    // from index 2 the runtime first. Loaded once; false for another index or when loading fails.
    virtual bool LoadLibraryByIndex(int index) = 0;
    // The runtime, then the seven SDK libraries in table order; false at the first failure.
    virtual bool LoadAllLibraries() = 0;
    // Every step to standard output when on.
    virtual void SetVerbose(bool verbose) = 0;
    // Unbuffered standard streams for reading the loader's report as it happens.
    virtual void OpenDebugConsole() = 0;
};

// The process-wide loader, made on the first call.
ILibLoader* GetLibLoader();

}

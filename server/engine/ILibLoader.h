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
    // Loads the runtime and asks it for its accelerator count, which is kept; the kept count (0
    // until the runtime has answered once).
    virtual int GetHardwareAcceleratorCount() = 0;
    // Appends the folder (a "/" added when missing) to the search list; always true.
    virtual bool AddSearchPath(const std::string& folder) = 0;
    // Loads the named library from the folder, or from the search folders in order when folder is
    // null; the handle or null. Nothing is kept.
    virtual void* Load(const std::string& name, const char* folder) = 0;
    // The runtime from the folder of BEAMKIT_PATH when set (no other folder then), else from the
    // search folders; the reason goes to standard error on failure.
    virtual bool LoadBeamkit() = 0;
    // The runtime stays loaded; always true.
    virtual bool UnloadBeamkit() = 0;
    // Index 0-6 of the SDK table (core, image, wrapper, effects, entities, render, material);
    // from index 2 the runtime first. Loaded once; false for another index or when loading fails.
    virtual bool LoadLibraryByIndex(int index) = 0;
    // The runtime, then the SDK libraries 0 to 4 in table order; false at the first failure.
    virtual bool LoadBaseLibraries() = 0;
    // The runtime, then the seven SDK libraries in table order; false at the first failure.
    virtual bool LoadAllLibraries() = 0;
    // Libraries stay loaded for the process's life; always true.
    virtual bool UnloadLibraries() = 0;
    // Every step to standard output when on.
    virtual void SetVerbose(bool verbose) = 0;
    // Unbuffered standard streams for reading the loader's report as it happens.
    virtual void OpenDebugConsole() = 0;
    // Each search folder on its own line to standard output.
    virtual void PrintSearchPaths() = 0;
    // The search folders in order, each followed by the separator.
    virtual std::string GetSearchPathList(const std::string& separator) = 0;
};

// The process-wide loader, made on the first call.
ILibLoader* GetLibLoader();

}

#pragma once

#include <memory>

class IPrismhost;
class NewRendererInstance;

namespace Corvane {
class IBeamkitContext;
class ILibLoader;
class IMgrAssets;
class IMgrConsole;
namespace Effects {
class MgrEffects;
}
namespace Image {
class IMgrTextures;
}
namespace Material {
class MaterialLib;
}
namespace Render {
class MgrRender;
}
}

// The server's SDK runtime, started in two steps: Init loads the core library and takes its console
// and asset manager (at start-up); StartRendering loads every library and makes the render manager,
// the texture manager's binding, the effects and the material library (when the first render
// session begins). Shutdown tears them down; StartRendering begins with it, so that each render
// session of a server can start from nothing.
class MgrCorvane
{
public:
    MgrCorvane();
    ~MgrCorvane();
    MgrCorvane(const MgrCorvane&) = delete;
    MgrCorvane& operator=(const MgrCorvane&) = delete;

    // The loader defaults to the process's.
    bool Init(IPrismhost* server, Corvane::ILibLoader* loader = nullptr);
    bool StartRendering();
    void Shutdown();

    // The message at Error (standard error while there is no console); with the debug console the
    // process then waits for Enter, when standard input is a terminal.
    void ReportError(const char* message);
    // The same report under the name the translator's code uses.
    void ReportFatal(const char* message) { ReportError(message); }

    Corvane::IMgrConsole* GetMgrConsole() const { return _console; }
    Corvane::IMgrAssets* GetMgrAssets() const { return _assets; }
    Corvane::Render::MgrRender* GetMgrRender() const { return _render.get(); }
    Corvane::IBeamkitContext* GetBeamkitContext() const { return _context; }
    Corvane::Effects::MgrEffects* GetMgrEffects() const { return _effects; }
    Corvane::Material::MaterialLib* GetMaterialLib() const { return _materialLib.get(); }
    const NewRendererInstance* GetRendererInstance() const { return _instance.get(); }
    bool IsDebugConsole() const { return _debugConsole; }

private:
    IPrismhost* _server = nullptr;
    Corvane::ILibLoader* _loader = nullptr;
    Corvane::IMgrConsole* _console = nullptr;
    Corvane::IMgrAssets* _assets = nullptr;
    std::unique_ptr<Corvane::Render::MgrRender> _render;
    Corvane::IBeamkitContext* _context = nullptr;
    Corvane::Effects::MgrEffects* _effects = nullptr;
    std::unique_ptr<NewRendererInstance> _instance;
    Corvane::Image::IMgrTextures* _textures = nullptr;
    std::unique_ptr<Corvane::Material::MaterialLib> _materialLib;
    bool _debugConsole = false;
};

// printf-style text to the debugger's output (standard error here).
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

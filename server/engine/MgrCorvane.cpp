/*
 * Brings the SDK up in two stages and takes it down again. Init picks a loader, gives it the
 * search paths, loads library 0 and then fetches the console and the asset manager. StartRendering
 * loads all the libraries, clears an earlier session and builds the render manager, texture
 * binding, effects and material library in that order, because later steps take the context or the
 * effects manager from earlier ones. A build step that fails returns false and leaves the finished
 * parts in place; Shutdown, called by the destructor and by the next successful library load,
 * releases them.
 */
#include "server/engine/MgrCorvane.h"

#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Path.h"
#include "effects/shaders/MgrEffects.h"
#include "material/MaterialLib.h"
#include "textures/IMgrTextures.h"
#include "render/pipeline/MgrRender.h"
#include "server/engine/ILibLoader.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/MgrConfig.h"
#include "server/engine/MgrPath.h"
#include "server/engine/NewRendererInstance.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace Corvane;

namespace {

const char kLoadErrorCaption[] = "Glintview Load Error";

// Message boxes become lines on standard error.
void ShowError(const char* caption, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}

}

void DebugPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

MgrCorvane::MgrCorvane() = default;

MgrCorvane::~MgrCorvane()
{
    Shutdown();
}

void MgrCorvane::ReportError(const char* message)
{
    // Init can report before it has a console, so the message then goes to standard error.
    if (_console)
        _console->Error("%s\n", message);
    else
        std::fprintf(stderr, "%s\n", message);
    if (_debugConsole) {
        std::printf("Press Enter/Return key to exit...\n");
        std::fflush(stdout);
        // Nobody can answer a prompt on a pipe or a closed input.
        if (isatty(STDIN_FILENO)) {
            std::string line;
            std::getline(std::cin, line);
        }
    }
}

bool MgrCorvane::Init(IPrismhost* server, ILibLoader* loader)
{
    _server = server;
    MgrConfig* config = server ? server->GetMgrConfig() : nullptr;
    MgrPath* paths = server ? server->GetMgrPath() : nullptr;
    // A loader passed in replaces the process-wide one. The pointer is kept, so that loader must
    // outlive the calls made here.
    _loader = loader ? loader : GetLibLoader();
    if (!_loader || !paths)
        return false;

    const char* debug = std::getenv("KVSKU_DEBUG_CONSOLE");
    // Just the first character counts: "1" and "10" both turn the debug console on, while "true"
    // or an unset variable leaves it off.
    _debugConsole = debug && debug[0] == '1';
    if (_debugConsole) {
        _loader->OpenDebugConsole();
        _loader->SetVerbose(true);
    }
    // The folders must be known to the loader before the first load below, or that load could not
    // look in them.
    _loader->AddSearchPath(paths->GetCorvaneBinPath());
    _loader->AddSearchPath(paths->GetBeamkitBinPath());

    // No console exists until this library is loaded, so a failure goes through ShowError instead
    // of ReportError.
    if (!_loader->LoadLibraryByIndex(0)) {
        ShowError(kLoadErrorCaption, "Running Prismhost directly is not supported\nIf you started Glintview from "
                                     "Hexloft, try reinstalling");
        return false;
    }
    _console = ::Corvane::GetMgrConsole();
    if (!_console) {
        ReportError("failed to get MgrConsole");
        return false;
    }
    // From here on the options' own messages reach the console too. A server without a config gets
    // no further, even though the console was found.
    if (!config || !config->SetConsole(_console)) {
        ReportError("Error setting MgrConsole for MgrConfig");
        return false;
    }
    _assets = ::Corvane::GetMgrAssets();
    if (!_assets) {
        ReportError("Could not get MgrAssets");
        return false;
    }
    // The effects folder already ends in "/", so adding "Classes/" gives a path such as
    // /a/resources/Effects/Classes/.
    _assets->AddSearchPath(Path(paths->GetResourcesFolder()), 3);
    for (const char* folder : {"Classes/", "Constants/", "Interfaces/", "Utilities/", "Hexloft/"})
        _assets->AddSearchPath(Path(paths->GetEffectsFolder() + folder), 1);
    return true;
}

bool MgrCorvane::StartRendering()
{
    // Init sets both pointers, so a call made before it returns false without touching anything.
    if (!_loader || !_console)
        return false;
    // This runs before Shutdown, so when loading fails a session that is already built stays as it
    // was.
    if (!_loader->LoadAllLibraries()) {
        // The folders are printed to show where the search went, in case an option or the layout
        // points to the wrong place.
        MgrPath* paths = _server ? _server->GetMgrPath() : nullptr;
        DebugPrint("could not load Corvane libraries\n");
        if (paths) {
            DebugPrint("Paths:\n");
            DebugPrint("CWD:        %s\n", paths->GetWorkingFolder().c_str());
            DebugPrint("SDK:        %s\n", paths->GetSDKFolder().c_str());
            DebugPrint("Corvane Bin:  %s\n", paths->GetCorvaneBinPath().c_str());
            DebugPrint("Beamkit Bin: %s\n", paths->GetBeamkitBinPath().c_str());
            DebugPrint("Effects:    %s\n", paths->GetEffectsFolder().c_str());
            DebugPrint("Exe:        %s\n", paths->GetExeFolder().c_str());
            DebugPrint("Log:        %s\n", paths->GetLogFolder().c_str());
            DebugPrint("Resource:   %s\n", paths->GetResourcesFolder().c_str());
        }
        _console->Error("Could not load Corvane libraries, either Beamkit or Corvane is corrupt/missing\n");
        ShowError(kLoadErrorCaption, "System error trying to start Glintview, installation may be corrupt\nPlease try "
                                     "reinstalling Glintview");
        return false;
    }
    DebugPrint("loaded all Corvane libraries\n");
    // A later start (the next render session) begins from nothing: the texture manager must not
    // keep the old context, nor the old material library the old effects manager.
    Shutdown();

    // Passed on unchanged to the ray-tracing runtime, which ignores keys it does not know.
    static const int64_t kAttributes[] = {9, 1, 6, 1, 10, 1, 12, 1, 0};
    _render = std::make_unique<Render::MgrRender>();
    if (!_render->Init(_console, true, true, kAttributes)) {
        ReportError("Could not initialize MgrRender.");
        return false;
    }
    _textures = Image::GetMgrTextures();
    if (!_textures) {
        ReportError("Could not get MgrTextures");
        return false;
    }
    // The textures are bound to the context of the new render manager, so Init on that manager has
    // to succeed first.
    _textures->Init(_render->GetBeamkitContext());
    _instance = std::make_unique<NewRendererInstance>(false);
    // The host's own classes (its surfaces, textures and environment), after the standard files.
    for (const char* library : {"Hexloft_Surfaces.kfx", "Hexloft_Textures.kfx", "Hexloft_Environs.kfx"})
        _render->AddEffectLibrary(library);
    // The host's libraries had to be added before this call to be part of the load. The instance
    // is lent as a plain pointer and stays owned by this class.
    if (!_render->LoadEffects(_instance.get())) {
        ReportError("Could not load effects");
        return false;
    }
    // Both pointers are borrowed from the render manager and are good only until Shutdown, which
    // sets them back to null.
    _context = _render->GetBeamkitContext();
    _effects = _render->GetMgrEffects();
    _materialLib = std::make_unique<Material::MaterialLib>();
    if (!_materialLib->Init(_effects)) {
        ReportError("Could not init MaterialLib");
        return false;
    }
    return true;
}

void MgrCorvane::Shutdown()
{
    // The reverse of StartRendering: the texture manager lets the context go before the render
    // manager destroys it, and the material library's templates go while the effects manager
    // they were made with still exists.
    if (_textures) {
        // The texture manager is not owned here: it is told to shut down and the pointer is
        // dropped, never deleted. Each part is checked for null, so calling Shutdown twice, or
        // after a half-finished start, does no harm.
        _textures->Shutdown();
        _textures = nullptr;
    }
    _materialLib.reset();
    if (_render) {
        _render->Shutdown();
        _render.reset();
    }
    // The render manager was given this object in LoadEffects, so it goes only after that manager
    // is destroyed. The console, assets and loader are kept, which lets StartRendering run again
    // without Init.
    _instance.reset();
    _context = nullptr;
    _effects = nullptr;
}

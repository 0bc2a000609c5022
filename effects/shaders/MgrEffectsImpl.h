#pragma once

#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/MgrKeys.h"
#include "effects/shaders/MgrOutputs.h"

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Corvane {
class IMgrAssets;
class Result;
}

namespace Corvane::Effects {

class IFactoryEffect;
class Library;
class SourceLineMap;

// The effects manager behind its facade (MgrEffects). It owns the loaded libraries, the three
// effect factories, the output registry and the key allocator. Shader operations that call into
// input code make the caller's Result the current one for their duration, so code deep below can
// report into it.
//
// Loading an effect-library file runs it through a line preprocessor (see _StreamAndProcessFile):
// "#define"/"#undef" with whole-identifier substitution, "#ifdef"/"#ifndef"/"#else"/"#endif",
// "#include" (text spliced in) and "#import" (a library of its own). Definitions live for one
// load; the included and imported files of that load share them.
class MgrEffectsImpl : public IMgrEffects
{
public:
    using Definitions = std::vector<std::pair<std::string, std::string>>;

    // Bounds on what one load may grow to. Definitions that refer to each other can double a line
    // at every level, and a chain of includes nests a preprocessor run for every file: a small
    // hostile file must fail with a reason, not take minutes, the memory or the stack.
    static constexpr size_t kMaxExpandedLineBytes = size_t(16) << 20;
    static constexpr size_t kMaxPreprocessedBytes = size_t(64) << 20;
    static constexpr size_t kMaxNestedFiles = 256;

    MgrEffectsImpl();
    ~MgrEffectsImpl() override;
    MgrEffectsImpl(const MgrEffectsImpl&) = delete;
    MgrEffectsImpl& operator=(const MgrEffectsImpl&) = delete;

    // Expects a manager that is new or shut down. owner is the facade every object is handed.
    bool Init(IMgrEffects* owner, IMgrConsole* console, IBeamkitContext* context, Result* result);

    void Shutdown() override;
    MgrEffectsImpl* GetImplementation() override { return this; }
    bool AddLibrary(const std::string& name, const std::string& source, Result* result) override;
    bool AddLibrary(const std::string& path, Result* result) override;
    bool AddRayAttribute(TypeSpecifier type, const std::string& name) override;
    bool AddVariableGlobal(TypeSpecifier type, const std::string& name) override;
    IPrototypeShader* GetPrototypeShader(const std::string& className, Result* result) override;
    IPrototypeInterface* GetPrototypeInterface(const std::string& interfaceName) override;
    bool VisitRayAttributes(VisitorVariable& visitor) override;
    bool VisitVariablesGlobal(VisitorVariable& visitor) override;
    bool VisitEffectsSurface(VisitorEffect& visitor) override;
    bool VisitEffectsRenderer(VisitorEffect& visitor) override;
    bool VisitEffectsPrefix(VisitorEffect& visitor) override;
    IShader* CreateShader(const std::string& className, Result* result) override;
    IShader* CreateShader(const std::string& className) override;
    void DestroyShader(IShader* shader) override;
    IEffect* CreateEffectSurface() override;
    void DestroyEffectSurface(IEffect* effect) override;
    IEffect* CreateEffectRenderer() override;
    void DestroyEffectRenderer(IEffect* effect) override;
    IEffect* CreateEffectPrefix() override;
    void DestroyEffectPrefix(IEffect* effect) override;
    bool AddListenerAddOutput(ListenerAddOutput& listener) override;
    bool RemoveListenerAddOutput(ListenerAddOutput& listener) override;
    bool AddListenerRemoveOutput(ListenerRemoveOutput& listener) override;
    bool RemoveListenerRemoveOutput(ListenerRemoveOutput& listener) override;
    bool AcquireOutput(TypeSpecifier type, const std::string& output) override;
    bool ReleaseOutput(const std::string& output) override;
    int GetCountOutputs() override;
    bool HasOutput(const std::string& output) override;
    bool VisitOutputs(VisitorVariable& visitor) override;
    bool SetOutputAttachmentIndex(const std::string& output, int index) override;
    bool GetOutputAttachmentIndex(int& index, const std::string& output) override;
    bool ClearOutputAttachmentIndex(const std::string& output) override;
    bool AddListenerChangeOutputIndices(ListenerChangeOutputIndices& listener) override;
    bool RemoveListenerChangeOutputIndices(ListenerChangeOutputIndices& listener) override;
    bool Update() override;
    bool Update(Result* result) override;
    Key CreateKey() override;
    void DestroyKey(Key& key) override;
    IMgrConsole* GetConsole() const override { return _console; }
    IBeamkitContext* GetBeamkitContext() const override { return _context; }
    Profiler* GetProfiler() const override { return _profiler; }

    // Null clears it.
    void SetResult(Result* result) { _currentResult = result; }
    Result* GetResult() const { return _currentResult; }
    // Appends every message to the current result; nothing without one.
    void AddResult(Result& messages);
    // Formats with printf rules, appends to the current result and writes the same text to the
    // console at Debug level; nothing without a current result.
    void AddResultMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The loaded libraries by name (a file's resolved path).
    const std::map<std::string, Library*>& GetLibraries() const { return _libraries; }
    // The first line number handed to the parser for the library text being added.
    int GetLineOffset() const { return _lineOffset; }

    // One load of a file: read, preprocess, add. definedNames and definitions are shared by the
    // files the load includes and imports.
    bool _AddLibrary(const std::string& path, std::set<std::string>& definedNames, Definitions& definitions,
                     Result* result);
    // The text of an effect-library file found through the asset manager, and the path it was
    // found under. False for a missing, unreadable or empty file. Virtual so that a fuzzer can
    // serve files from memory.
    virtual bool _ReadFile(const std::string& path, std::string& resolvedPath, std::string& text);
    // Preprocesses the text of one file (the library file or an included one) into output.
    bool _StreamAndProcessFile(const std::string& fileName, const std::string& text, std::stringstream& output,
                               std::set<std::string>& definedNames, Definitions& definitions, Result* result);

protected:
    // Seams for tests: where files come from, and the three effect factories.
    virtual IMgrAssets* _GetMgrAssets();
    // Creates the surface, renderer and prefix factories; false fails Init.
    virtual bool _InitFactories();

    // The console given to Init, else the process-wide one.
    IMgrConsole* _Console() const;
    bool _OnAddOutput(TypeSpecifier type, const std::string& name);
    bool _OnRemoveOutput(const std::string& name);
    bool _OnUpdateEffect(IEffect* effect);
    // Fails the load of a file that is already being read further up the include/import chain.
    bool _EnterFile(const std::string& resolvedPath, Result* result);
    // Reports a preprocessed text that grew beyond its bounds, on the console and in the Result.
    void _ReportTooLong(const std::string& fileName, const std::string& what, Result* result);
    bool _Include(const std::string& nameWord, const std::string& fileName, std::stringstream& output,
                  std::set<std::string>& definedNames, Definitions& definitions, Result* result);

    IMgrEffects* _owner = nullptr;
    IMgrConsole* _console = nullptr;
    IBeamkitContext* _context = nullptr;
    Profiler* _profiler = nullptr;
    std::vector<std::pair<TypeSpecifier, std::string>> _rayAttributes;
    std::vector<std::pair<TypeSpecifier, std::string>> _variablesGlobal;
    IFactoryEffect* _factorySurface = nullptr;
    IFactoryEffect* _factoryRenderer = nullptr;
    IFactoryEffect* _factoryPrefix = nullptr;
    std::map<std::string, Library*> _libraries;
    MgrOutputs _outputs;
    ListenerSet<ListenerAddOutput> _listenersAddOutput;
    ListenerSet<ListenerRemoveOutput> _listenersRemoveOutput;
    ListenerSet<ListenerChangeOutputIndices> _listenersChangeOutputIndices;
    MgrKeys<int> _keys;
    Result* _currentResult = nullptr;
    int _lineOffset = 0;
    // Where the lines of the file being preprocessed come from, while a file is loaded.
    SourceLineMap* _lineMap = nullptr;

    // The resolved paths of the files being read now, outermost first.
    std::vector<std::string> _filesInProgress;
    // The result of the Update in progress, for its per-effect callback.
    Result* _updateResult = nullptr;
};

}

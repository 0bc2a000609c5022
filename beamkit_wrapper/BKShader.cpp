/*
 * Wraps one runtime shader: Init creates it for a type, SetString gives it source and compiles it
 * at once, and Shutdown deletes it. Compile logs go to the caller's Result; depending on a trace
 * level shared by all shaders, the source goes there and to the console as well. Change listeners
 * hear of each successful compile, and delete listeners, among them the programs using the shader,
 * hear of its end while the handle is still valid.
 */
#include "beamkit_wrapper/BKShader.h"

#include "beamkit_wrapper/BeamkitContextImp.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"

namespace Corvane {

namespace {

constexpr const char* kNoSource =
    "BK: bkGetShaderString(BK_SHADER_SOURCE) failure. Returned empty string";

}

BKShader::Trace BKShader::_eTrace = BKShader::kTrace_Never;

BKShader::BKShader(IMgrConsole* console, bool releaseMode, IBeamkitContext* context)
    : _pConsole(console), _runtime(RuntimeContextOf(context)), _bReleaseMode(releaseMode)
{
}

BKShader::~BKShader()
{
    Shutdown();
}

// A value outside the enumeration gives 0. With no default case, a compiler can warn when a new
// type is left out here.
int BKShader::TypeToBKEnum(Type type)
{
    switch (type) {
    case kType_Ray: return BK_RAY_SHADER;
    case kType_Vertex: return BK_VERTEX_SHADER;
    case kType_Frame: return BK_FRAME_SHADER;
    case kType_PrefixRay: return BK_PREFIX_RAY_SHADER;
    }
    return 0;
}

bool BKShader::Init(Type type)
{
    _type = type;
    _hShader = bkCreateShader(static_cast<BKenum>(TypeToBKEnum(type)));
    return _hShader != nullptr;
}

void BKShader::Shutdown()
{
    // A shader may go when its scene ends, on a thread where another scene's context is current;
    // its programs let go of it (the listeners) in its context too.
    ScopedBeamkitContext current(_runtime);
    // This must come before the delete: programs detach the shader through GetBKShader, which
    // needs the handle. Clearing the set afterwards keeps the destructor's Shutdown from firing
    // again.
    _deleteListeners.Fire(static_cast<IBKShader*>(this));
    _deleteListeners.Clear();
    _changeListeners.Clear();
    if (_hShader && !current.Lost())
        bkDeleteShader(_hShader);
    _hShader = nullptr;
    _name = "-Shutdown-";
}

bool BKShader::AddListenerDelete(DeleteListener& listener)
{
    return _deleteListeners.Add(listener);
}

bool BKShader::RemoveListenerDelete(DeleteListener& listener)
{
    return _deleteListeners.Remove(listener);
}

bool BKShader::AddListenerChange(ChangeListener& listener)
{
    return _changeListeners.Add(listener);
}

bool BKShader::RemoveListenerChange(ChangeListener& listener)
{
    return _changeListeners.Remove(listener);
}

bool BKShader::SetName(const std::string& name)
{
    _name = name;
    bkShaderString(_hShader, BK_SHADER_NAME, _name.c_str());
    return true;
}

std::string BKShader::GetName()
{
    return _name;
}

// When compiling fails, the change listeners are not called. False can also come from a listener
// after a successful compile.
bool BKShader::SetString(std::string& source, Result* errors)
{
    const char* text = source.c_str();
    bkShaderSource(_hShader, 1, &text, nullptr);
    if (!_Compile(errors))
        return false;
    return _changeListeners.Fire();
}

BKshader BKShader::GetBKShader()
{
    return _hShader;
}

IBKShader::Type BKShader::GetType()
{
    return _type;
}

// With kTrace_Always the source lands in `errors` even on success, so judge by the return value
// and not by whether `errors` is empty. On failure the source, if traced, comes before the log.
bool BKShader::_Compile(Result* errors)
{
    bkCompileShader(_hShader);
    BKint status = 0;
    bkGetShaderiv(_hShader, BK_COMPILE_STATUS, &status);
    if (status != 0) {
        if (_eTrace == kTrace_Always)
            _PrintSource(errors);
        return true;
    }
    if (_eTrace == kTrace_OnFailure || _eTrace == kTrace_Always)
        _PrintSource(errors);
    _PrintErrors(errors);
    return false;
}

bool BKShader::_PrintErrors(Result* errors)
{
    // Without a Result the log is dropped; it does not go to the console.
    if (errors) {
        const char* log = bkGetShaderString(_hShader, BK_SHADER_LOG);
        errors->Add(std::string(log ? log : ""));
    }
    return true;
}

bool BKShader::_PrintSource(Result* errors)
{
    // Release mode keeps the source out of both the Result and the console, whatever the trace
    // level.
    if (_bReleaseMode)
        return true;
    const char* source = bkGetShaderString(_hShader, BK_SHADER_SOURCE);
    if (source) {
        if (errors)
            errors->Add(std::string(source));
        if (_pConsole) {
            // The source goes through %s because it may contain percent signs of its own.
            _pConsole->Debug("%s", source);
            _pConsole->Debug("\n");
        }
    } else {
        if (errors)
            errors->Add(std::string(kNoSource));
        if (_pConsole)
            _pConsole->Debug("%s\n", kNoSource);
    }
    return true;
}

}

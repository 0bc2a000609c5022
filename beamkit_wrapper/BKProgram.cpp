/*
 * Wraps a runtime program: shaders are attached, the program is linked, and uniform, block and
 * attribute names are then looked up in it. The program does not own its shaders. It registers a
 * delete listener with each one it attaches, so a shader that goes first is detached and dropped
 * from the list, and a program that goes first takes its listeners back. Its own listeners hear of
 * successful links and of its end.
 */
#include "beamkit_wrapper/BKProgram.h"

#include "beamkit_wrapper/BeamkitContextImp.h"
#include "beamkit_wrapper/IBKShader.h"
#include "core/IMgrConsole.h"

#include <algorithm>

namespace Corvane {

BKProgram::BKProgram(IMgrConsole* console, IBeamkitContext* context)
    : _pConsole(console), _runtime(RuntimeContextOf(context))
{
}

BKProgram::~BKProgram()
{
    Shutdown();
}

// The program is created in the current context, which has to be the one given to the constructor,
// since Shutdown deletes it there.
bool BKProgram::Init()
{
    _hProgram = bkCreateProgram();
    return _hProgram != nullptr;
}

bool BKProgram::Shutdown()
{
    // A program may go when its scene ends, on a thread where another scene's context is current.
    ScopedBeamkitContext current(_runtime);
    // Listeners are called while the handle is still valid, and the set is then emptied so that
    // the destructor's Shutdown does not tell them again.
    _deleteListeners.Fire(static_cast<IBKProgram*>(this));
    _deleteListeners.Clear();
    if (_hProgram) {
        if (!current.Lost())
            bkDeleteProgram(_hProgram);
        _hProgram = nullptr;
    }
    // Listener sets compare delegates by object and member function, so a newly built delegate
    // matches the one AddShader registered. Without the removal a shader that outlives this
    // program would call into a destroyed object.
    IBKShader::DeleteListener onDelete(this, &BKProgram::_OnDeleteShader);
    for (IBKShader* shader : _shaders)
        shader->RemoveListenerDelete(onDelete);
    _shaders.clear();
    return true;
}

bool BKProgram::AddListenerDelete(Listener& listener)
{
    return _deleteListeners.Add(listener);
}

bool BKProgram::RemoveListenerDelete(const Listener& listener)
{
    return _deleteListeners.Remove(listener);
}

bool BKProgram::AddListenerLink(Listener& listener)
{
    return _linkListeners.Add(listener);
}

bool BKProgram::RemoveListenerLink(const Listener& listener)
{
    return _linkListeners.Remove(listener);
}

bool BKProgram::SetName(const std::string& name)
{
    if (!_hProgram)
        return false;
    bkProgramString(_hProgram, BK_PROGRAM_NAME, name.c_str());
    _name = name;
    return true;
}

// Null and already attached shaders count as success and change nothing, which keeps it to one
// attachment and one listener per shader.
bool BKProgram::AddShader(IBKShader* shader)
{
    if (!shader || std::find(_shaders.begin(), _shaders.end(), shader) != _shaders.end())
        return true;
    _shaders.push_back(shader);
    IBKShader::DeleteListener onDelete(this, &BKProgram::_OnDeleteShader);
    shader->AddListenerDelete(onDelete);
    bkAttachShader(_hProgram, shader->GetBKShader());
    return true;
}

bool BKProgram::RemoveShader(IBKShader* shader)
{
    auto it = std::find(_shaders.begin(), _shaders.end(), shader);
    if (it == _shaders.end())
        return true;
    _shaders.erase(it);
    IBKShader::DeleteListener onDelete(this, &BKProgram::_OnDeleteShader);
    shader->RemoveListenerDelete(onDelete);
    bkDetachShader(_hProgram, shader->GetBKShader());
    return true;
}

// Runs from the shader's Shutdown, before its handle is deleted, so the detach can still name it.
// The answer has to be true: false would stop the shader's listener set before its other programs
// had heard.
bool BKProgram::_OnDeleteShader(IBKShader* shader)
{
    if (!_hProgram)
        return true;
    auto it = std::find(_shaders.begin(), _shaders.end(), shader);
    if (it != _shaders.end()) {
        _shaders.erase(it);
        bkDetachShader(_hProgram, shader->GetBKShader());
    }
    return true;
}

bool BKProgram::Link()
{
    return _Link();
}

bool BKProgram::_Link()
{
    bkLinkProgram(_hProgram);
    // Starting at 0 makes a query that writes nothing count as a failed link.
    BKint status = 0;
    bkGetProgramiv(_hProgram, BK_LINK_STATUS, &status);
    if (status == 0) {
        _PrintErrors();
        return false;
    }
    // The linked program keeps what it needs; the runtime lets an attached, deleted shader live
    // until it is detached.
    for (IBKShader* shader : _shaders) {
        if (shader->GetType() == IBKShader::kType_Ray)
            bkDeleteShader(shader->GetBKShader());
    }
    // False can therefore also mean that a listener refused after a link that succeeded.
    return _linkListeners.Fire(static_cast<IBKProgram*>(this));
}

bool BKProgram::_PrintErrors()
{
    const char* log = bkGetProgramString(_hProgram, BK_PROGRAM_LOG);
    if (_pConsole) {
        _pConsole->Error("BK: program '%s' link failed:\n", _name.c_str());
        // A missing log is printed as an empty line, as a null must not reach %s.
        _pConsole->Error("BK: %s\n", log ? log : "");
    }
    return true;
}

int BKProgram::GetLocationUniform(const char* name)
{
    return bkGetUniformLocation(_hProgram, name);
}

int BKProgram::GetLocationUniformBlock(const char* name)
{
    return bkGetUniformBlockIndex(_hProgram, name);
}

int BKProgram::GetLocationAttribute(const char* name)
{
    return bkGetAttribLocation(_hProgram, name);
}

BKprogram BKProgram::GetBKProgram()
{
    return _hProgram;
}

}

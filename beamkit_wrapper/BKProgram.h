#pragma once

#include "beamkit_wrapper/BKListenerSet.h"
#include "beamkit_wrapper/IBKProgram.h"

#include <vector>

namespace Corvane {

class IMgrConsole;
class IBeamkitContext;

class BKProgram : public IBKProgram
{
public:
    // `context` is the one whose runtime context the program is made in (may be null: then every
    // call goes to the thread's current context).
    explicit BKProgram(IMgrConsole* console, IBeamkitContext* context = nullptr);
    ~BKProgram() override;
    BKProgram(const BKProgram&) = delete;
    BKProgram& operator=(const BKProgram&) = delete;

    bool Init();
    bool Shutdown();

    bool AddListenerDelete(Listener& listener) override;
    bool RemoveListenerDelete(const Listener& listener) override;
    bool SetName(const std::string& name) override;
    bool AddShader(IBKShader* shader) override;
    bool RemoveShader(IBKShader* shader) override;
    bool AddListenerLink(Listener& listener) override;
    bool RemoveListenerLink(const Listener& listener) override;
    bool Link() override;
    int GetLocationUniform(const char* name) override;
    int GetLocationUniformBlock(const char* name) override;
    int GetLocationAttribute(const char* name) override;
    BKprogram GetBKProgram() override;

protected:
    bool _Link();
    bool _OnDeleteShader(IBKShader* shader);
    bool _PrintErrors();

    IMgrConsole* _pConsole;
    void* _runtime; // the runtime context of the program's context, kept past that object
    std::vector<IBKShader*> _shaders;
    BKprogram _hProgram = nullptr;
    BKListenerSet<Listener> _deleteListeners;
    BKListenerSet<Listener> _linkListeners;
    std::string _name;
};

}

#pragma once

#include "beamkit_wrapper/BKListenerSet.h"
#include "beamkit_wrapper/IBKShader.h"

namespace Corvane {

class IMgrConsole;
class IBeamkitContext;

class BKShader : public IBKShader
{
public:
    enum Trace
    {
        kTrace_Never = 0,
        kTrace_OnFailure = 1,
        kTrace_Always = 2,
    };

    // `context` is the one whose runtime context the shader is made in (may be null: then every
    // call goes to the thread's current context).
    BKShader(IMgrConsole* console, bool releaseMode, IBeamkitContext* context = nullptr);
    ~BKShader() override;
    BKShader(const BKShader&) = delete;
    BKShader& operator=(const BKShader&) = delete;

    bool Init(Type type);
    void Shutdown();

    bool AddListenerDelete(DeleteListener& listener) override;
    bool RemoveListenerDelete(DeleteListener& listener) override;
    bool AddListenerChange(ChangeListener& listener) override;
    bool RemoveListenerChange(ChangeListener& listener) override;
    bool SetName(const std::string& name) override;
    std::string GetName() override;
    bool SetString(std::string& source, Result* errors) override;
    BKshader GetBKShader() override;
    Type GetType() override;

    static Trace _eTrace;

protected:
    bool _Compile(Result* errors);
    bool _PrintErrors(Result* errors);
    bool _PrintSource(Result* errors);

    static int TypeToBKEnum(Type type);

    IMgrConsole* _pConsole;
    void* _runtime; // the runtime context of the shader's context, kept past that object
    BKshader _hShader = nullptr;
    Type _type = kType_Ray;
    std::string _name = "-Unnamed-";
    BKListenerSet<DeleteListener> _deleteListeners;
    BKListenerSet<ChangeListener> _changeListeners;
    bool _bReleaseMode;
};

}

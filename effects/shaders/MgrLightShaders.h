#pragma once

#include "effects/shaders/IMgrLightShaders.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Corvane::Effects {

class Shader_LightShader;
class Shader_LightShaderReceiver;

// The light shader manager. Per light class it keeps a record: the real (vectorised) shader made
// through the effects manager, the length its arrays were given, and the light wrappers over it.
// The lights of a class always occupy the indices below that length: a new light takes the index
// after the highest one in use, and UpdateRecords closes the holes destroyed lights leave.
//
// The manager listens for the destruction of the shaders it keeps but does not wrap (real
// shaders and plain null defaults), so a shader destroyed behind its back is forgotten instead of
// being given back twice.
class MgrLightShaders : public IMgrLightShaders
{
public:
    MgrLightShaders() = default;
    ~MgrLightShaders() override;
    MgrLightShaders(const MgrLightShaders&) = delete;
    MgrLightShaders& operator=(const MgrLightShaders&) = delete;

    void Release() override;
    void Shutdown() override;
    bool Init(IMgrEffects* mgrEffects, IMgrConsole* console) override;
    bool AddLightShaderName(const std::string& className) override;
    bool AddLightShaderReceiverName(const std::string& className) override;
    IShader* CreateShader(const std::string& className, Result* result) override;
    bool DestroyShader(IShader* shader) override;
    bool UpdateRecords(bool flag) override;

protected:
    struct Record
    {
        IShader* shader = nullptr;
        // The length the real shader's arrays were given.
        int count = 0;
        std::set<Shader_LightShader*> wrappers;
    };

    bool _RegisterNullDefaults();
    IShader* _CreateLightShader(const std::string& className, Result* result);
    IShader* _CreateReceiver(const std::string& className, Result* result);
    bool _DestroyLightShader(Shader_LightShader* wrapper);
    bool _DestroyReceiver(Shader_LightShaderReceiver* receiver);
    // Takes a failed light out of its record again, with the array cells it was given.
    void _DiscardLightShader(Record& record, Shader_LightShader* wrapper, int index);
    // Gives the real shader's value arrays and array members the length.
    bool _ResizeRecord(Record& record, int length);
    bool _ResizeParameters(IShader* shader, int length);
    bool _ResizeMembers(IShader* shader, int length);
    bool _ConnectNullDefaults(IShader* shader);
    void _ForgetNullDefault(IShader* shader);
    // Lights of the record in index order.
    static std::vector<Shader_LightShader*> _ByIndex(const Record& record);
    bool _OnDeleteShader(IShader* shader);
    void _Listen(IShader* shader);
    void _StopListening(IShader* shader);

    IMgrEffects* _pMgrEffects = nullptr;
    IMgrConsole* _pConsole = nullptr;
    std::map<std::string, IShader*> _nullDefaults;
    std::map<std::string, Record> _records;
    std::set<Shader_LightShaderReceiver*> _receivers;
    std::set<std::string> _lightShaderNames;
    std::set<std::string> _receiverNames;
};

}

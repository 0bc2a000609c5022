#include "effects/shaders/MgrLightShaders.h"

#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "effects/parameters/IMember.h"
#include "effects/parameters/IParameter.h"
#include "effects/parameters/IParameterWrapper.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/Shader_LightShader.h"
#include "effects/shaders/Shader_LightShaderReceiver.h"

#include <algorithm>
#include <utility>

namespace Corvane::Effects {

namespace {

IMgrLightShaders* g_mgrLightShaders = nullptr;

// The effect library's vectorised light classes.
const char* const kLightShaderNames[] = {
    "LightInstanceNullArray", "LightInstanceStandardArray", "LightNullArray", "LightPointArray",
    "LightDirectArray", "LightAmbientArray", "LightLinearArray", "LightPlanarAreaArray",
    "LightPlanarAreaFacingArray", "LightSphereAreaBruteArray", "LightSphereAreaImportanceArray",
    "LightDome_ConstantArray", "LightDomeArray", "LightPortalRectArray", "LightCylindricalArray",
    "LightCylindricalCappedArray", "LightFocusNullArray", "LightFocusConeArray", "LightFocusPyramidArray",
    "LightFocusCylinderArray", "LightFocusBoxArray", "LightFocusDiscAreaArray", "LightFocusRectAreaArray",
    "LightDecayNullArray", "LightDecayDoubleArray", "LightDecayInverseArray", "LightDecayInvSquareArray",
    "LightDecayNearFarArray", "EmissionNullArray", "EmissionSurfaceDiffuseArray", "EmissionLinearDiffuseArray",
    "EmissionGoniophotometricArray", "ProjectorMapNullArray", "ProjectorMapConeArray", "ProjectorMapOmniArray",
    "ProjectorMapDirectBoxArray", "ProjectorMapDirectCylinderArray", "ShadowNullArray", "ShadowSharpArray",
    "ShadowBlurredArray", "ShadowAreaPlanarArray", "ShadowAreaPlanarAngularArray", "ShadowAreaSphereBruteArray",
    "ShadowAreaBoxArray",
};

const char* const kReceiverNames[] = {"LightManagerArray"};

// Made in this order: a null default that is itself a light is connected to those before it.
const char* const kNullDefaultClasses[] = {
    "LightDecayNullArray", "LightFocusNullArray", "EmissionNullArray", "ProjectorMapNullArray",
    "ShadowNullArray",     "LightNullArray",      "Integrator2Null",   "Integrator3Null",
    "Integrator6Null",     "TextureBlack",        "LightInstanceNullArray",
};

// Collects what a shader's visit hands over.
template <typename Input>
struct Collector
{
    bool Add(const std::string&, Input* input)
    {
        inputs.push_back(input);
        return true;
    }
    std::vector<Input*> inputs;
};

// Resizes every array among the inputs whose length differs; stops at the first refusal.
template <typename Input>
bool ResizeArrays(const std::vector<Input*>& inputs, int length)
{
    for (Input* input : inputs)
    {
        if (input->IsArray() && input->GetLength() != length && !input->SetLength(length))
            return false;
    }
    return true;
}

}

IMgrLightShaders* CreateMgrLightShaders()
{
    if (!g_mgrLightShaders)
        g_mgrLightShaders = new MgrLightShaders();
    return g_mgrLightShaders;
}

void DestroyMgrLightShaders()
{
    IMgrLightShaders* manager = g_mgrLightShaders;
    g_mgrLightShaders = nullptr;
    delete manager;
}

MgrLightShaders::~MgrLightShaders()
{
    Shutdown();
    if (g_mgrLightShaders == this)
        g_mgrLightShaders = nullptr;
}

void MgrLightShaders::Release()
{
    delete this;
}

bool MgrLightShaders::Init(IMgrEffects* mgrEffects, IMgrConsole* console)
{
    if (!mgrEffects || !console)
        return false;
    _pMgrEffects = mgrEffects;
    _pConsole = console;
    for (const char* name : kLightShaderNames)
        AddLightShaderName(name);
    for (const char* name : kReceiverNames)
        AddLightShaderReceiverName(name);
    return _RegisterNullDefaults();
}

bool MgrLightShaders::AddLightShaderName(const std::string& className)
{
    _lightShaderNames.insert(className);
    return true;
}

bool MgrLightShaders::AddLightShaderReceiverName(const std::string& className)
{
    _receiverNames.insert(className);
    return true;
}

bool MgrLightShaders::_RegisterNullDefaults()
{
    for (const char* className : kNullDefaultClasses)
    {
        IShader* shader = CreateShader(className, nullptr);
        if (!shader)
            return false;
        const std::string interfaceName = shader->GetInterfaceName();
        if (_nullDefaults.count(interfaceName))
        {
            // Not kept anywhere, so it goes back at once.
            DestroyShader(shader);
            return false;
        }
        _nullDefaults[interfaceName] = shader;
        if (!dynamic_cast<IShaderWrapper*>(shader))
            _Listen(shader);
    }
    return true;
}

IShader* MgrLightShaders::CreateShader(const std::string& className, Result* result)
{
    CORVANE_ASSERT(_pMgrEffects != NULL, "");
    CORVANE_ASSERT(_pConsole != NULL, "");
    if (!_pMgrEffects || !_pConsole)
        return nullptr;
    if (_lightShaderNames.count(className))
        return _CreateLightShader(className, result);
    if (_receiverNames.count(className))
        return _CreateReceiver(className, result);
    return _pMgrEffects->CreateShader(className, result);
}

IShader* MgrLightShaders::_CreateLightShader(const std::string& className, Result* result)
{
    auto found = _records.find(className);
    if (found == _records.end())
    {
        IShader* shader = _pMgrEffects->CreateShader(className, result);
        if (!shader)
            return nullptr;
        _Listen(shader);
        found = _records.emplace(className, Record{shader, 0, {}}).first;
    }
    Record& record = found->second;
    // The real shader was destroyed behind the manager's back: its lights cannot be served.
    if (!record.shader)
        return nullptr;

    // The index after the highest in use: never a cell another light holds, and no new hole.
    int index = 0;
    for (Shader_LightShader* wrapper : record.wrappers)
        index = std::max(index, wrapper->GetIndex() + 1);
    auto* wrapper = new Shader_LightShader();
    record.wrappers.insert(wrapper);
    // Cells from the index on belong to lights destroyed since the arrays were last sized: the new
    // light gets a fresh cell with the declared defaults instead of their values. Sized before the
    // wrapper is made, so that a failed wrapper can still mark its cells on the way out.
    if (record.count > index)
        _ResizeRecord(record, index);
    _ResizeRecord(record, index + 1);
    if (!wrapper->Init(_pMgrEffects, record.shader, index) || !_ConnectNullDefaults(wrapper))
    {
        _DiscardLightShader(record, wrapper, index);
        return nullptr;
    }
    return wrapper;
}

void MgrLightShaders::_DiscardLightShader(Record& record, Shader_LightShader* wrapper, int index)
{
    record.wrappers.erase(wrapper);
    delete wrapper;
    _ResizeRecord(record, index);
}

bool MgrLightShaders::_ResizeRecord(Record& record, int length)
{
    record.count = length;
    return _ResizeParameters(record.shader, length) && _ResizeMembers(record.shader, length);
}

bool MgrLightShaders::_ResizeParameters(IShader* shader, int length)
{
    struct Arrays : Collector<IParameter>
    {
        bool AddArray(const std::string& name, IParameter* parameter)
        {
            // Interface arrays grow by the shaders connected to them, not by the lights.
            if (parameter->GetClass() != IParameter::kClass_Interface && parameter->IsArray())
                Add(name, parameter);
            return true;
        }
    } arrays;
    IShader::VisitorParameter visitor(&arrays, &Arrays::AddArray);
    const bool visited = shader->VisitParameters(visitor);
    return ResizeArrays(arrays.inputs, length) && visited;
}

bool MgrLightShaders::_ResizeMembers(IShader* shader, int length)
{
    CORVANE_ASSERT(_pMgrEffects != NULL, "");
    CORVANE_ASSERT(_pConsole != NULL, "");
    CORVANE_ASSERT(shader != NULL, "");
    if (!shader)
        return false;
    Collector<IMember> members;
    IShader::VisitorMember visitor(&members, &Collector<IMember>::Add);
    const bool visited = shader->VisitMembers(visitor);
    return ResizeArrays(members.inputs, length) && visited;
}

bool MgrLightShaders::_ConnectNullDefaults(IShader* shader)
{
    CORVANE_ASSERT(_pMgrEffects != NULL, "");
    CORVANE_ASSERT(_pConsole != NULL, "");
    CORVANE_ASSERT(shader != NULL, "");
    if (!shader || !_pConsole)
        return false;
    Collector<IParameter> inputs;
    IShader::VisitorParameter visitor(&inputs, &Collector<IParameter>::Add);
    shader->VisitParameters(visitor);
    for (IParameter* input : inputs.inputs)
    {
        if (input->GetClass() != IParameter::kClass_Interface)
            continue;
        IShader* connected = nullptr;
        if (!input->Get(connected))
            return false;
        if (connected)
            continue;
        const std::string interfaceName = input->GetType();
        auto found = _nullDefaults.find(interfaceName);
        if (found == _nullDefaults.end())
        {
            _pConsole->Error("No NULL shader for %s?", interfaceName.c_str());
            return false;
        }
        IShader* nullDefault = found->second;
        // An input of the real shader itself keeps what it is given beyond any light's lifetime
        // and cannot use a light's index: like a plain instance's input, it takes the shader a
        // light null default wraps. The per-light inputs take the light and its index.
        auto* wrapper = dynamic_cast<IShaderWrapper*>(nullDefault);
        if (wrapper && !dynamic_cast<IParameterWrapper*>(input))
            nullDefault = wrapper->GetShader();
        if (!input->Set(nullDefault))
            return false;
    }
    return true;
}

IShader* MgrLightShaders::_CreateReceiver(const std::string& className, Result* result)
{
    IShader* shader = _pMgrEffects->CreateShader(className, result);
    if (!shader)
        return nullptr;
    auto* receiver = new Shader_LightShaderReceiver();
    if (!receiver->Init(_pMgrEffects, shader))
    {
        // The receiver owns the shader once it holds it; deleting the receiver gives it back.
        const bool held = receiver->GetShader() != nullptr;
        delete receiver;
        if (!held)
            _pMgrEffects->DestroyShader(shader);
        return nullptr;
    }
    _receivers.insert(receiver);
    return receiver;
}

bool MgrLightShaders::DestroyShader(IShader* shader)
{
    if (!shader)
        return true;
    if (auto* receiver = dynamic_cast<Shader_LightShaderReceiver*>(shader))
        return _DestroyReceiver(receiver);
    if (auto* wrapper = dynamic_cast<Shader_LightShader*>(shader))
        return _DestroyLightShader(wrapper);
    if (_pMgrEffects)
        _pMgrEffects->DestroyShader(shader);
    return true;
}

bool MgrLightShaders::_DestroyReceiver(Shader_LightShaderReceiver* receiver)
{
    if (!_receivers.erase(receiver))
    {
        CORVANE_ASSERT_FAIL("missing record");
        return false;
    }
    delete receiver;
    return true;
}

bool MgrLightShaders::_DestroyLightShader(Shader_LightShader* wrapper)
{
    IShader* shader = wrapper->GetShader();
    if (!shader)
    {
        // Its real shader is gone: the light is found by itself.
        for (auto& [name, record] : _records)
        {
            if (record.wrappers.erase(wrapper))
            {
                _ForgetNullDefault(wrapper);
                delete wrapper;
                return true;
            }
        }
        return false;
    }
    auto found = _records.find(shader->GetClassName());
    if (found == _records.end())
    {
        CORVANE_ASSERT_FAIL("Corrupted light shader record");
        return false;
    }
    Record& record = found->second;
    if (record.shader != shader)
    {
        CORVANE_ASSERT_FAIL("The records don't match");
        return false;
    }
    if (!record.wrappers.erase(wrapper))
    {
        CORVANE_ASSERT_FAIL("LightShaderWrapper is not in the records");
        return false;
    }
    _ForgetNullDefault(wrapper);
    delete wrapper;
    return true;
}

void MgrLightShaders::_ForgetNullDefault(IShader* shader)
{
    std::erase_if(_nullDefaults, [shader](const auto& entry) { return entry.second == shader; });
}

std::vector<Shader_LightShader*> MgrLightShaders::_ByIndex(const Record& record)
{
    std::vector<Shader_LightShader*> wrappers(record.wrappers.begin(), record.wrappers.end());
    std::stable_sort(wrappers.begin(), wrappers.end(),
                     [](Shader_LightShader* a, Shader_LightShader* b) { return a->GetIndex() < b->GetIndex(); });
    return wrappers;
}

bool MgrLightShaders::UpdateRecords(bool flag)
{
    bool ok = true;
    for (auto& [name, record] : _records)
    {
        // In index order, so that a light moving down never overwrites the cell of a light that
        // has not moved yet.
        int index = 0;
        for (Shader_LightShader* wrapper : _ByIndex(record))
        {
            if (ok)
                ok = wrapper->SetIndex(index, true);
            ++index;
        }
        if (ok && record.shader)
        {
            ok = _ResizeParameters(record.shader, index) && _ResizeMembers(record.shader, index);
            record.count = index;
        }
    }
    if (flag)
    {
        CORVANE_ASSERT_FAIL("implement");
        return false;
    }
    return ok;
}

bool MgrLightShaders::_OnDeleteShader(IShader* shader)
{
    for (auto& [name, record] : _records)
    {
        if (record.shader == shader)
            record.shader = nullptr;
    }
    _ForgetNullDefault(shader);
    return true;
}

void MgrLightShaders::_Listen(IShader* shader)
{
    IShader::ListenerShader listener(this, &MgrLightShaders::_OnDeleteShader);
    shader->AddListenerDelete(listener);
}

void MgrLightShaders::_StopListening(IShader* shader)
{
    IShader::ListenerShader listener(this, &MgrLightShaders::_OnDeleteShader);
    shader->RemoveListenerDelete(listener);
}

void MgrLightShaders::Shutdown()
{
    if (_pMgrEffects)
    {
        // Decided while every null default still exists: the plain ones are given back last, after
        // the real shaders connected to them.
        std::vector<IShader*> plainNullDefaults;
        for (auto& [name, shader] : _nullDefaults)
        {
            if (shader && !dynamic_cast<IShaderWrapper*>(shader))
                plainNullDefaults.push_back(shader);
        }
        // Receivers first: their shaders' inputs may hold lights handed to them.
        for (Shader_LightShaderReceiver* receiver : _receivers)
        {
            if (!receiver)
            {
                CORVANE_ASSERT_FAIL("null shader in the records");
                continue;
            }
            if (!receiver->GetShader())
                CORVANE_ASSERT_FAIL("null shader in the wrapper");
            delete receiver;
        }
        _receivers.clear();
        for (auto& [name, record] : _records)
        {
            for (Shader_LightShader* wrapper : record.wrappers)
            {
                if (!wrapper)
                {
                    CORVANE_ASSERT_FAIL("null shader in the records");
                    continue;
                }
                delete wrapper;
            }
            record.wrappers.clear();
        }
        for (auto& [name, record] : _records)
        {
            if (!record.shader)
                continue;
            _StopListening(record.shader);
            _pMgrEffects->DestroyShader(record.shader);
            record.shader = nullptr;
        }
        for (IShader* shader : plainNullDefaults)
        {
            // A null default destroyed meanwhile has left the map through its delete listener.
            if (std::none_of(_nullDefaults.begin(), _nullDefaults.end(),
                             [shader](const auto& entry) { return entry.second == shader; }))
                continue;
            _StopListening(shader);
            _pMgrEffects->DestroyShader(shader);
        }
    }
    _records.clear();
    _receivers.clear();
    _nullDefaults.clear();
    _pMgrEffects = nullptr;
    _pConsole = nullptr;
}

}

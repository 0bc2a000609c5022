#include "render/sampling/Integrator.h"

#include "effects/parameters/IParameter.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"
#include "render/sampling/IMgrIntegrators.h"

namespace Corvane::Render {

Integrator::Integrator(const char* name, const char* shaderClass, std::initializer_list<ArrayInput> inputs)
    : _name(name), _shaderClass(shaderClass), _inputs(inputs)
{
}

Integrator::~Integrator()
{
    Shutdown();
}

bool Integrator::Init(IMgrIntegrators* manager, Effects::IMgrEffects* effects)
{
    Shutdown();
    _manager = manager;
    _effects = effects;
    if (_effects == nullptr || _manager == nullptr) {
        return false;
    }
    _shader = _effects->CreateShader(_shaderClass);
    if (_shader == nullptr) {
        return false;
    }
    const int length = _manager->GetSequenceBufferLength() * _manager->GetNumSequences() + 1;
    bool sized = true;
    for (size_t input = 0; input < _inputs.size(); ++input) {
        Effects::IParameter* parameter = _Parameter(input);
        sized = parameter != nullptr && parameter->SetLength(length) && sized;
    }
    return sized;
}

bool Integrator::Invalidate()
{
    return _manager != nullptr && _manager->IntegratorInvalidated(this);
}

void Integrator::Shutdown()
{
    if (_shader != nullptr && _effects != nullptr) {
        _effects->DestroyShader(_shader);
    }
    _shader = nullptr;
    _effects = nullptr;
    _manager = nullptr;
}

bool Integrator::_BeginGenerate(Frame& frame) const
{
    if (_manager == nullptr || _manager->GetSamplingSequence2D() == nullptr) {
        return false;
    }
    frame.points = _manager->GetSamplingSequence2D();
    frame.numSequences = _manager->GetNumSequences();
    frame.fillLength = _manager->GetSequenceFillLength();
    frame.count = frame.fillLength * frame.numSequences;
    frame.length = _manager->GetSequenceBufferLength() * frame.numSequences + 1;
    return frame.count >= 0;
}

Effects::IParameter* Integrator::_Parameter(size_t input) const
{
    if (_shader == nullptr || input >= _inputs.size()) {
        return nullptr;
    }
    if (_inputs[input].level == Level::Instance) {
        return _shader->GetParameter(_inputs[input].name);
    }
    Effects::IPrototypeShader* prototype = _shader->GetPrototype();
    return prototype != nullptr ? prototype->GetParameter(_inputs[input].name) : nullptr;
}

template <typename T>
bool Integrator::_WriteArray(size_t input, const Frame& frame, const T* values) const
{
    Effects::IParameter* parameter = _Parameter(input);
    return parameter != nullptr && parameter->SetLength(frame.length) && parameter->Set(values, frame.count);
}

bool Integrator::_Write(size_t input, const Frame& frame, const float* values) const
{
    return _WriteArray(input, frame, values);
}

bool Integrator::_Write(size_t input, const Frame& frame, const Vector2f* values) const
{
    return _WriteArray(input, frame, values);
}

bool Integrator::_Write(size_t input, const Frame& frame, const Vector3f* values) const
{
    return _WriteArray(input, frame, values);
}

}

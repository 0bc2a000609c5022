/*
 * Owns an integrator's shader and feeds its sample arrays from the manager's sequence table. Init
 * creates the shader and sizes the arrays; Generate or GenerateUpTo then turn a point count into a
 * range of rows, _GenerateRows describes that range as a Frame, the subclass's _Generate computes
 * the values, and _Write carries them to the shader parameter. _generated and _generationLength
 * carry progress from one GenerateUpTo call to the next, so a generation has to open with restart
 * set to true. Without a manager, generating returns false.
 */
#include "render/sampling/Integrator.h"

#include "effects/parameters/IParameter.h"
#include "effects/parameters/IStorage.h"
#include "effects/parameters/ParameterValueArraySeparate.h"
#include "effects/parameters/ValueBuffer.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"
#include "render/sampling/IMgrIntegrators.h"

#include <cstdint>

namespace Corvane::Render {

namespace {

// Writes count values into the array from element offset on. The parameter's own forms write
// either from element 0 or one element at a time; for an array kept in a runtime buffer the range
// goes up in one upload, and its last element through the parameter, so that whoever listens to
// the array (graphs re-binding it) hears of the change once.
template <typename T>
bool WriteRange(Effects::IParameter* parameter, const T* values, int count, int offset)
{
    if (offset == 0) {
        return parameter->Set(values, count);
    }
    if (count <= 0) {
        return count == 0;
    }
    int written = 0;
    auto* array = dynamic_cast<Effects::ParameterValueArraySeparate*>(parameter);
    Effects::IStorage* storage = array != nullptr ? array->GetStorage() : nullptr;
    // The cast matches only a buffer of this element type; otherwise buffer stays null and the
    // loop below writes the values one at a time.
    auto* buffer = storage != nullptr ? dynamic_cast<Effects::ValueBuffer<T>*>(storage->GetValue()) : nullptr;
    // With count 4 and offset 8, the upload covers elements 8 to 10 and the loop then sets element
    // 11. A refused upload leaves written at 0, so the loop sets 8 to 11 itself.
    if (buffer != nullptr && buffer->SetArray(values, count - 1, offset)) {
        written = count - 1;
    }
    for (int i = written; i < count; ++i) {
        if (!parameter->Set(values[i], offset + i)) {
            return false;
        }
    }
    return true;
}

}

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
    // Releases the shader of an earlier Init while the effects manager that made it is still
    // known.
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
        // SetLength stands before sized in the chain so that one failed input does not keep the
        // later ones from being sized.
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

bool Integrator::Generate()
{
    return _manager != nullptr && GenerateUpTo(_manager->GetSequenceFillLength(), true);
}

bool Integrator::GenerateUpTo(int points, bool restart)
{
    if (_manager == nullptr || _manager->GetSamplingSequence2D() == nullptr) {
        return false;
    }
    if (restart) {
        // Fixed for the whole generation: later parts are checked against this length even if the
        // manager's fill length changes meanwhile.
        _generationLength = _manager->GetSequenceFillLength();
        _generated = 0;
    } else if (points <= _generated) {
        return true;
    }
    // A restart writes even no points: it sizes the arrays.
    if (!_GenerateRows(_generated, points - _generated)) {
        return false;
    }
    // Advances only on success, so after a failure the next call tries the same rows again. With
    // 64 points to fill, successive calls for 16, 48 and 40 write rows 0 to 15, rows 16 to 47, and
    // nothing.
    _generated = points;
    return true;
}

bool Integrator::_GenerateRows(int first, int count)
{
    Frame frame;
    frame.numSequences = _manager->GetNumSequences();
    // The fill length never reaches past the buffer or the table.
    if (first < 0 || count < 0 || int64_t{first} + count > _generationLength || frame.numSequences < 0) {
        return false;
    }
    // With 4 sequences, first 16 and count 32, points starts 64 entries into the table, offset is
    // 64 and frame.count is 128.
    frame.points = _manager->GetSamplingSequence2D() + static_cast<size_t>(first) * static_cast<size_t>(frame.numSequences);
    frame.first = first;
    frame.rows = count;
    frame.count = count * frame.numSequences;
    frame.offset = first * frame.numSequences;
    frame.length = _manager->GetSequenceBufferLength() * frame.numSequences + 1;
    return _Generate(frame);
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
    if (parameter == nullptr) {
        return false;
    }
    const bool sized = frame.first == 0 ? parameter->SetLength(frame.length)
                                        : int64_t{frame.offset} + frame.count <= parameter->GetLength();
    return sized && WriteRange(parameter, values, frame.count, frame.offset);
}

// The body of _WriteArray is visible only in this file, so these plain overloads give subclasses
// elsewhere something to link against.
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

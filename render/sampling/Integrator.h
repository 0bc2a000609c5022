#pragma once

#include "core/Vector.h"
#include "render/sampling/IIntegrator.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace Corvane::Effects {
class IParameter;
}

namespace Corvane::Render {

// What every integrator holds and does alike: its shader, made from the integrator's shader
// class through the effects manager, and the array inputs it fills. An array is either
// class-wide (on the shader's class, so shared by every shader of that class) or the shader's
// own (so each private integrator carries its own samples). Every array is sized to
// bufferLength * numSequences + 1 elements and written with fillLength * numSequences of them,
// element k derived from point k of the manager's point-major sequence table. The elements may be
// written in parts, a range of points at a time, starting from point 0.
class Integrator : public IIntegrator
{
public:
    ~Integrator() override;

    bool IsReusable() const override { return true; }
    bool Init(IMgrIntegrators* manager, Effects::IMgrEffects* effects) override;
    bool Invalidate() override;
    void Shutdown() override;
    void DeleteThis() override { delete this; }
    void SetName(const std::string& name) override { _name = name; }
    std::string GetName() const override { return _name; }
    Effects::IShader* GetIntegratorShader() const override { return _shader; }
    bool SetImportanceSampler(IImportanceSampler*) override { return false; }
    bool Generate() override;
    bool GenerateUpTo(int points, bool restart) override;

protected:
    enum class Level { Class, Instance };
    struct ArrayInput
    {
        const char* name;
        Level level;
    };

    // The part of the sequences one generation step works on: rows first to first + rows - 1 of
    // the point-major table.
    struct Frame
    {
        // The table from row first on.
        const Vector2f* points = nullptr;
        int numSequences = 0;
        int first = 0;
        int rows = 0;
        // Elements written to every array, from element offset on: rows * numSequences.
        int count = 0;
        int offset = 0;
        // Elements every array is sized to: bufferLength * numSequences + 1.
        int length = 0;
    };

    Integrator(const char* name, const char* shaderClass, std::initializer_list<ArrayInput> inputs);

    // Fills the frame's elements of every array.
    virtual bool _Generate(const Frame& frame) = 0;

    // Looks up the input-th array and writes the frame's count of values from its offset; a frame
    // from row 0 first sizes the array, a later one needs the array as that sized it.
    bool _Write(size_t input, const Frame& frame, const float* values) const;
    bool _Write(size_t input, const Frame& frame, const Vector2f* values) const;
    bool _Write(size_t input, const Frame& frame, const Vector3f* values) const;

    // The common shape of the single-array integrators: each point mapped on its own.
    template <typename T, typename Map>
    bool _GenerateMapped(const Frame& frame, Map map) const
    {
        std::vector<T> values(static_cast<size_t>(frame.count));
        for (size_t k = 0; k < values.size(); ++k) {
            values[k] = map(frame.points[k]);
        }
        return _Write(0, frame, values.data());
    }

    IMgrIntegrators* _manager = nullptr;
    Effects::IMgrEffects* _effects = nullptr;
    Effects::IShader* _shader = nullptr;
    std::string _name;

    // The generation under way: its fill length and the points written so far.
    int _generationLength = 0;
    int _generated = 0;

private:
    // Writes points first to first + count - 1 of the generation under way.
    bool _GenerateRows(int first, int count);
    Effects::IParameter* _Parameter(size_t input) const;
    template <typename T>
    bool _WriteArray(size_t input, const Frame& frame, const T* values) const;

    const char* _shaderClass;
    std::vector<ArrayInput> _inputs;
};

}

#pragma once

#include "effects/parameters/IParameterWrapper.h"

#include <vector>

namespace Corvane::Effects {

class Shader_LightShader;

// The light shaders handed to vectorised interface inputs: a light-shader wrapper stands for the
// real shader it wraps, at the light's index; any other shader for itself, at index 0.
struct UnwrappedShader
{
    IShader* base = nullptr;
    int lightIndex = 0;
    Shader_LightShader* light = nullptr;
};
UnwrappedShader UnwrapLightShader(IShader* shader);

// The slot of a base shader in an interface array: where it already is, else the one empty
// element of a one-element array, else a new last element. False when the array refuses.
bool FindInterfaceSlot(IParameter* target, IShader* base, int& slot);

// An interface array of a vectorised shader with its ivec2 indexer: each index maps to the pair
// (slot in the array, light index), (-1, -1) for none.
class Parameter_WrapperVectorInterfaceMulti : public IParameterWrapper
{
public:
    Parameter_WrapperVectorInterfaceMulti(IParameter* interfaceInput, IParameter* indexer);

    bool IsArray() const override;
    int GetLength() const override;
    bool SetLength(int length) override;
    bool IsResizable() const override;
    bool GetAsString(std::string& out, int index) const override;
    bool GetAsString(std::string&) const override { return false; }

    using IParameterWrapper::Get;
    using IParameterWrapper::Set;
    bool Set(IShader*) override { return false; }
    bool Set(IShader* shader, int index) override;
    bool Get(IShader*& out, int index) override;

protected:
    // The list covers every index the indexer accepted.
    void _Store(int index, IShader* shader);

    IParameter* _pIndexer;
    std::vector<IShader*> _shaders;
};

// A single interface input of a vectorised shader with its int indexer: every light shares the
// one connected shader, each index holds the light's index.
class Parameter_WrapperVectorInterfaceSingle : public IParameterWrapper
{
public:
    Parameter_WrapperVectorInterfaceSingle(IParameter* interfaceInput, IParameter* indexer);

    bool IsArray() const override;
    int GetLength() const override;
    bool SetLength(int length) override;
    bool IsResizable() const override;
    bool GetAsString(std::string& out, int index) const override;
    bool GetAsString(std::string& out) const override;

    using IParameterWrapper::Get;
    using IParameterWrapper::Set;
    bool Set(IShader* shader) override;
    bool Set(IShader* shader, int index) override;
    bool Get(IShader*& out) override;
    bool Get(IShader*& out, int index) override;

protected:
    void _Store(int index, IShader* shader);

    IParameter* _pIndexer;
    std::vector<IShader*> _shaders;
    IShader* _current = nullptr;
};

// One light's entry of a vectorised interface array shown as a single interface input.
class Parameter_WrapperVectorInterfaceMultiToSingle : public IParameterWrapper_ArrayCell
{
public:
    // The sub-index starts at the light's index.
    Parameter_WrapperVectorInterfaceMultiToSingle(Shader_LightShader* light, IParameter* interfaceArray,
                                                  IParameter* indexer);
    // Marks the light's indexer entry (-2, -2): its wrapper is gone.
    ~Parameter_WrapperVectorInterfaceMultiToSingle() override;
    Parameter_WrapperVectorInterfaceMultiToSingle(const Parameter_WrapperVectorInterfaceMultiToSingle&) = delete;
    Parameter_WrapperVectorInterfaceMultiToSingle& operator=(const Parameter_WrapperVectorInterfaceMultiToSingle&) = delete;

    bool IsArray() const override { return false; }
    int GetLength() const override;
    bool SetLength(int length) override;
    bool IsResizable() const override;
    bool GetAsString(std::string&, int) const override { return false; }
    bool GetAsString(std::string& out) const override;

    bool Set(const std::string&) override { return false; }
    bool Set(IShader**, int) override { return false; }
    bool Set(IShader*, int) override { return false; }
    bool Set(IShader* shader) override;
#define CORVANE_MULTI_TO_SINGLE_SET(T, Arg)                                                       \
    bool Set(const T*, int) override { return false; }                                            \
    bool Set(Arg, int) override { return false; }                                                 \
    bool Set(Arg) override { return false; }
    CORVANE_WRAPPER_VALUE_TYPES(CORVANE_MULTI_TO_SINGLE_SET)
#undef CORVANE_MULTI_TO_SINGLE_SET

    bool Get(std::string&) override { return false; }
    bool Get(IShader*&, int) override { return false; }
    bool Get(IShader*& out) override;
#define CORVANE_MULTI_TO_SINGLE_GET(T, Arg)                                                       \
    bool Get(T&, int) override { return false; }                                                  \
    bool Get(T&) override { return false; }
    CORVANE_WRAPPER_VALUE_TYPES(CORVANE_MULTI_TO_SINGLE_GET)
#undef CORVANE_MULTI_TO_SINGLE_GET

    bool SetSubIndex(int index, bool copyValue) override;
    int GetSubIndex() const override { return _subIndex; }
    Shader_LightShader* GetShaderWrapper() const { return _shaderWrapper; }

protected:
    bool _StartListeningShaderWrapper() { return true; }
    bool _StopListeningShaderWrapper() { return true; }

    IParameter* _pIndexer;
    Shader_LightShader* _light;
    int _subIndex;
    IShader* _current = nullptr;
    Shader_LightShader* _shaderWrapper = nullptr;
};

}

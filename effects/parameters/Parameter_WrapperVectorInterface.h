#pragma once

#include "effects/parameters/IParameterWrapper.h"

#include <map>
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

// What the two receiver wrappers share: the shader set at each index, and the lights among them
// followed, so that an indexer entry follows its light when the light is renumbered and is
// cleared when the light is deleted (the list never keeps a deleted light).
class Parameter_WrapperVectorInterfaceList : public IParameterWrapper
{
public:
    Parameter_WrapperVectorInterfaceList(IParameter* interfaceInput, IParameter* indexer);
    ~Parameter_WrapperVectorInterfaceList() override;
    Parameter_WrapperVectorInterfaceList(const Parameter_WrapperVectorInterfaceList&) = delete;
    Parameter_WrapperVectorInterfaceList& operator=(const Parameter_WrapperVectorInterfaceList&) = delete;

protected:
    // The list covers every index the indexer accepted.
    void _Store(int index, IShader* shader);
    // Whether the shader is still kept anywhere here.
    virtual bool _Holds(IShader* shader) const;
    void _Follow(IShader* shader, bool follow);
    // The indexer entry at index for the light at its current index.
    virtual bool _WriteEntry(int index, Shader_LightShader* light) = 0;
    // The indexer entry at index once its light is gone.
    virtual bool _ClearEntry(int index) = 0;
    virtual bool _OnLightIndex(Shader_LightShader* light, int oldIndex);
    virtual bool _OnLightDelete(Shader_LightShader* light);

    IParameter* _pIndexer;
    std::vector<IShader*> _shaders;
    // The lights followed, under the pointer kept for them: what is kept is never looked into
    // again, since a plain shader may have gone since.
    std::map<IShader*, Shader_LightShader*> _followed;
};

// An interface array of a vectorised shader with its ivec2 indexer: each index maps to the pair
// (slot in the array, light index), (-1, -1) for none.
class Parameter_WrapperVectorInterfaceMulti : public Parameter_WrapperVectorInterfaceList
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
    bool _WriteEntry(int index, Shader_LightShader* light) override;
    bool _ClearEntry(int index) override;
};

// A single interface input of a vectorised shader with its int indexer: every light shares the
// one connected shader, each index holds the light's index.
class Parameter_WrapperVectorInterfaceSingle : public Parameter_WrapperVectorInterfaceList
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
    bool _Holds(IShader* shader) const override;
    bool _WriteEntry(int index, Shader_LightShader* light) override;
    bool _ClearEntry(int index) override;
    bool _OnLightIndex(Shader_LightShader* light, int oldIndex) override;
    bool _OnLightDelete(Shader_LightShader* light) override;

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
    // The connected light is followed: its entry follows it when it is renumbered, and is
    // cleared when it is deleted.
    bool _StartListeningShaderWrapper();
    bool _StopListeningShaderWrapper();
    bool _OnLightIndex(Shader_LightShader* light, int oldIndex);
    bool _OnLightDelete(Shader_LightShader* light);

    IParameter* _pIndexer;
    Shader_LightShader* _light;
    int _subIndex;
    IShader* _current = nullptr;
    Shader_LightShader* _shaderWrapper = nullptr;
};

}

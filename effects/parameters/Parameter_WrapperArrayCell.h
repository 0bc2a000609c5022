/*
 * Presents one element of an array parameter through the interface of a single value. Calls
 * without an index are forwarded to the wrapped array with _subIndex filled in, while calls that
 * bring their own index are refused. Listeners, references and shader collection are refused as
 * well. Moving the sub-index changes which element later calls reach.
 */
#pragma once

#include "effects/parameters/IParameterWrapper.h"

namespace Corvane::Effects {

class Shader_LightShader;

// One element of a value array shown as a single value: the light's own cell of a vectorised
// light shader's input.
class Parameter_WrapperArrayCell : public IParameterWrapper_ArrayCell
{
public:
    // The sub-index starts at the light's index.
    Parameter_WrapperArrayCell(Shader_LightShader* light, IParameter* valueArray);

    // Nothing is registered, and false tells the caller that no notice will come through the cell.
    bool AddListenerChangeValue(Listener&) override { return false; }
    bool RemoveListenerChangeValue(Listener&) override { return false; }
    bool AddListenerChangeStructure(Listener&) override { return false; }
    bool RemoveListenerChangeStructure(Listener&) override { return false; }
    // Callers have to expect null here, as a cell never hands out references.
    IReferenceParameter* CreateReference(IGraph*) override { return nullptr; }
    bool DestroyReference(IReferenceParameter*) override { return false; }
    bool CollectConstructor(CompoundStatement*) override { return false; }
    bool CollectShader(Module*) override { return false; }
    bool VisitTransformations(DelegateTransformation&) override { return false; }
    // Describes the cell, not the array behind it: the length is 1 however long the array is.
    bool IsArray() const override { return false; }
    int GetLength() const override { return 1; }
    bool SetLength(int) override { return false; }
    bool IsResizable() const override { return false; }
    bool IsDefault(int) const override { return false; }
    // Asks the array about the current element; the indexed form above answers false without
    // asking.
    bool IsDefault() const override { return _pParameter->IsDefault(_subIndex); }
    bool GetAsString(std::string&, int) const override { return false; }
    // Turns the plain call into an indexed one: with a sub-index of 3 it prints element 3 of the
    // array.
    bool GetAsString(std::string& out) const override { return _pParameter->GetAsString(out, _subIndex); }

    bool Set(const std::string&) override { return false; }
    bool Set(IShader**, int) override { return false; }
    bool Set(IShader*, int) override { return false; }
    bool Set(IShader* value) override { return _pParameter->Set(value, _subIndex); }
// Gives each type three overloads, of which only the plain one writes. Arg is the form in which
// the value is passed.
#define CORVANE_CELL_SET(T, Arg)                                                                  \
    bool Set(const T*, int) override { return false; }                                            \
    bool Set(Arg, int) override { return false; }                                                 \
    bool Set(Arg value) override { return _pParameter->Set(value, _subIndex); }
    CORVANE_WRAPPER_VALUE_TYPES(CORVANE_CELL_SET)
#undef CORVANE_CELL_SET

    bool Get(std::string&) override { return false; }
    bool Get(IShader*&, int) override { return false; }
    bool Get(IShader*& out) override { return _pParameter->Get(out, _subIndex); }
// The reading counterpart: a refused indexed Get leaves its output untouched.
#define CORVANE_CELL_GET(T, Arg)                                                                  \
    bool Get(T&, int) override { return false; }                                                  \
    bool Get(T& out) override { return _pParameter->Get(out, _subIndex); }
    CORVANE_WRAPPER_VALUE_TYPES(CORVANE_CELL_GET)
#undef CORVANE_CELL_GET

    bool SetSubIndex(int index, bool copyValue) override;
    int GetSubIndex() const override { return _subIndex; }

protected:
    // Defined in the source file, so it can be instantiated only there.
    template <typename T>
    bool _Copy(int from, int to);

    Shader_LightShader* _light;
    // The element that forwarded calls address. It is not checked against the array's length here,
    // and it is -1 when the cell was built without a light.
    int _subIndex;
};

}

#pragma once

#include "effects/parameters/IParameterWrapper.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/Shader_PassThrough.h"

#include <string>

namespace Corvane::Effects {

// One light of a vectorised light shader class, presented as an ordinary shader instance. Every
// light of the class wraps the same real shader (never owned here) and addresses its own index in
// the real shader's arrays:
// - a value array input is seen as the single element at the light's index;
// - an interface array X with an ivec2 indexer "XRef" is seen as one interface input, the range
//   of X that the indexer's element at the light's index selects; an indexer that is an array is
//   in turn seen as its own element;
// - every other input is the real shader's own.
// All other operations go to the real shader. Inputs recognise a light by its run-time class, so
// its type information is exported with the library.
class Shader_LightShader : public Shader_PassThrough
{
public:
    using ListenerChangeIndex = fastdelegate::FastDelegate2<Shader_LightShader*, int, bool>;
    using ListenerDeleteLight = fastdelegate::FastDelegate1<Shader_LightShader*, bool>;

    Shader_LightShader() = default;
    ~Shader_LightShader() override;

    // False without a real shader, or when one of its arrays cannot be presented per light (a
    // coordinate array, or an interface array whose value indexer is not an ivec2).
    bool Init(IMgrEffects* manager, IShader* realShader, int index);
    // Moves the light to another index of the real shader's arrays; with move, each presented
    // element first carries its value to the new index. The index changes and the index listeners
    // are told even when a move failed; the answer says whether every move succeeded.
    bool SetIndex(int index, bool move);
    // The light's index; -1 before Init and -2 after teardown.
    virtual int GetIndex() const { return _index; }

    bool Shutdown() override;

    IParameter* GetParameter(const std::string& name) override;
    // The presented per-light inputs in name order, then the passed-through ones; stops at the
    // first false.
    bool VisitParameters(VisitorParameter& visitor) override;
    // Told with the light and its old index after the index changed.
    virtual bool AddListenerChangeIndex(ListenerChangeIndex& listener) { return _listenersChangeIndex.Add(listener); }
    virtual bool RemoveListenerChangeIndex(ListenerChangeIndex& listener)
    {
        return _listenersChangeIndex.Remove(listener);
    }
    // Told with the light as it is being deleted. The delete listeners added through the light
    // are the real shader's (they are forwarded, as every other operation), so whoever keeps the
    // light itself, not its real shader, listens here.
    virtual bool AddListenerDeleteLight(ListenerDeleteLight& listener) { return _listenersDeleteLight.Add(listener); }
    virtual bool RemoveListenerDeleteLight(ListenerDeleteLight& listener)
    {
        return _listenersDeleteLight.Remove(listener);
    }

    // The presented inputs go with the real shader: they reach into its inputs.
    bool OnDeleteShader() override;

protected:
    bool _InitVectorizedInputs();

    int _index = -1;
    // Its own are the vectorised inputs, under the real inputs' names.
    WrapperInputs<IParameterWrapper_ArrayCell> _inputs;
    ListenerSet<ListenerChangeIndex> _listenersChangeIndex;
    ListenerSet<ListenerDeleteLight> _listenersDeleteLight;
};

}

/*
 * Feeds shaders into vectorised shader inputs, where one interface parameter is shared and an
 * indexer parameter says what serves each index. Setting a shader for an index unwraps a light to
 * its real shader, puts that in the interface parameter, writes the indexer entry, and only then
 * records the pointer passed in, so getters hand back the light itself. Lights that are kept are
 * listened to: a renumbering rewrites their indexer entries and a deletion clears them. Multi and
 * Single share this bookkeeping through their base class; MultiToSingle does it for one entry at a
 * movable sub-index.
 */
#include "effects/parameters/Parameter_WrapperVectorInterface.h"

#include "core/Assert.h"
#include "effects/shaders/Shader_LightShader.h"

#include <algorithm>
#include <sstream>

namespace Corvane::Effects {

namespace {

bool WriteShader(const std::vector<IShader*>& shaders, int index, std::string& out)
{
    if (index < 0 || static_cast<size_t>(index) >= shaders.size())
        return false;
    std::ostringstream stream;
    stream << static_cast<const void*>(shaders[static_cast<size_t>(index)]);
    out = stream.str();
    return true;
}

// True with a null out means the index exists but has no shader; false means the index is out of
// range, and out is null then too.
bool ReadShader(const std::vector<IShader*>& shaders, int index, IShader*& out)
{
    out = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= shaders.size())
        return false;
    out = shaders[static_cast<size_t>(index)];
    return true;
}

}

// A light with index 3 wrapping B gives {B, 3, light}; a plain shader S gives {S, 0, null}. Null
// may be passed, since dynamic_cast of null yields null.
UnwrappedShader UnwrapLightShader(IShader* shader)
{
    UnwrappedShader unwrapped;
    unwrapped.base = shader;
    if (auto* light = dynamic_cast<Shader_LightShader*>(shader))
    {
        unwrapped.base = light->GetShader();
        unwrapped.lightIndex = light->GetIndex();
        unwrapped.light = light;
    }
    return unwrapped;
}

// Searches before growing, so lights over the same real shader share one slot. With [A] and base B
// nothing matches and A is not null, so the length becomes 2 and slot is 1. This only picks the
// slot; the caller must write base there for the next search to find it.
bool FindInterfaceSlot(IParameter* target, IShader* base, int& slot)
{
    const int length = target->GetLength();
    for (int i = 0; i < length; ++i)
    {
        IShader* element = nullptr;
        if (!target->Get(element, i))
            return false;
        if (element == base)
        {
            slot = i;
            return true;
        }
    }
    if (length == 1)
    {
        IShader* first = nullptr;
        if (!target->Get(first, 0))
            return false;
        if (!first)
        {
            slot = 0;
            return true;
        }
    }
    if (!target->SetLength(length + 1))
        return false;
    slot = length;
    return true;
}

// ---- list shared by multi and single -------------------------------------------------------------

Parameter_WrapperVectorInterfaceList::Parameter_WrapperVectorInterfaceList(IParameter* interfaceInput,
                                                                           IParameter* indexer)
    : IParameterWrapper(interfaceInput), _pIndexer(indexer)
{
    if (indexer)
        _shaders.resize(static_cast<size_t>(std::max(indexer->GetLength(), 0)), nullptr);
}

// Each pass erases the entry it was given, so the loop ends, and the lights are not left with
// listeners to a destroyed object. The key is passed by value and so outlives its map entry.
Parameter_WrapperVectorInterfaceList::~Parameter_WrapperVectorInterfaceList()
{
    while (!_followed.empty())
        _Follow(_followed.begin()->first, false);
}

bool Parameter_WrapperVectorInterfaceList::_Holds(IShader* shader) const
{
    return std::find(_shaders.begin(), _shaders.end(), shader) != _shaders.end();
}

// Adding and removing build their listeners from the same object and method pointers, which is how
// a removal names what was added earlier. Both methods are virtual, so a derived class's override
// gets the call.
void Parameter_WrapperVectorInterfaceList::_Follow(IShader* shader, bool follow)
{
    Shader_LightShader::ListenerChangeIndex onIndex(this, &Parameter_WrapperVectorInterfaceList::_OnLightIndex);
    Shader_LightShader::ListenerDeleteLight onDelete(this, &Parameter_WrapperVectorInterfaceList::_OnLightDelete);
    auto found = _followed.find(shader);
    // A light already in the map is skipped, so one kept at several indices gets a single pair of
    // listeners.
    if (follow)
    {
        // Looked into only now, while it is being stored and so alive.
        auto* light = found == _followed.end() ? dynamic_cast<Shader_LightShader*>(shader) : nullptr;
        if (!light)
            return;
        light->AddListenerChangeIndex(onIndex);
        light->AddListenerDeleteLight(onDelete);
        _followed.emplace(shader, light);
    }
    else if (found != _followed.end())
    {
        found->second->RemoveListenerChangeIndex(onIndex);
        found->second->RemoveListenerDeleteLight(onDelete);
        _followed.erase(found);
    }
}

void Parameter_WrapperVectorInterfaceList::_Store(int index, IShader* shader)
{
    if (index < 0)
        return;
    if (static_cast<size_t>(index) >= _shaders.size())
        _shaders.resize(static_cast<size_t>(index) + 1, nullptr);
    IShader* old = _shaders[static_cast<size_t>(index)];
    _shaders[static_cast<size_t>(index)] = shader;
    if (old == shader)
        return;
    _Follow(shader, true);
    // The new pointer is already in the list here, so _Holds sees only the other places where old
    // is kept. A light at indices 1 and 4 that is replaced at 4 stays followed for 1.
    if (old && !_Holds(old))
        _Follow(old, false);
}

bool Parameter_WrapperVectorInterfaceList::_OnLightIndex(Shader_LightShader* light, int)
{
    bool ok = true;
    for (size_t i = 0; i < _shaders.size(); ++i)
    {
        // The write stands before && ok, so one failed entry does not stop the remaining ones from
        // being updated.
        if (_shaders[i] == light)
            ok = _WriteEntry(static_cast<int>(i), light) && ok;
    }
    return ok;
}

bool Parameter_WrapperVectorInterfaceList::_OnLightDelete(Shader_LightShader* light)
{
    // Its listeners go with it.
    std::erase_if(_followed, [light](const auto& entry) { return entry.second == light; });
    for (size_t i = 0; i < _shaders.size(); ++i)
    {
        if (_shaders[i] != light)
            continue;
        _shaders[i] = nullptr;
        _ClearEntry(static_cast<int>(i));
    }
    return true;
}

// ---- multi ---------------------------------------------------------------------------------------

Parameter_WrapperVectorInterfaceMulti::Parameter_WrapperVectorInterfaceMulti(IParameter* interfaceInput,
                                                                             IParameter* indexer)
    : Parameter_WrapperVectorInterfaceList(interfaceInput, indexer)
{
}

// Entry (2, 0) becomes (2, 5) when its light moves to index 5. The pair is read first because the
// indexer takes both halves at once.
bool Parameter_WrapperVectorInterfaceMulti::_WriteEntry(int index, Shader_LightShader* light)
{
    // The slot stays: the light is still served by the same real shader.
    Vector2i entry;
    return _pIndexer && _pIndexer->Get(entry, index) && _pIndexer->Set(Vector2i(entry.x, light->GetIndex()), index);
}

bool Parameter_WrapperVectorInterfaceMulti::_ClearEntry(int index)
{
    return _pIndexer && _pIndexer->Set(Vector2i(-1, -1), index);
}

bool Parameter_WrapperVectorInterfaceMulti::IsArray() const
{
    return _pIndexer && _pIndexer->IsArray();
}

int Parameter_WrapperVectorInterfaceMulti::GetLength() const
{
    return _pIndexer ? _pIndexer->GetLength() : 0;
}

// The indexer is resized first, and its refusal leaves the list untouched. Going from 5 to 3 then
// stores null at 4 and 3, which stops following lights kept nowhere else; resize alone would drop
// the pointers but leave their listeners in place.
bool Parameter_WrapperVectorInterfaceMulti::SetLength(int length)
{
    if (!_pIndexer || length < 0 || !_pIndexer->SetLength(length))
        return false;
    for (int i = static_cast<int>(_shaders.size()) - 1; i >= length; --i)
        _Store(i, nullptr);
    _shaders.resize(static_cast<size_t>(length), nullptr);
    return true;
}

bool Parameter_WrapperVectorInterfaceMulti::IsResizable() const
{
    return _pIndexer && _pIndexer->IsResizable();
}

bool Parameter_WrapperVectorInterfaceMulti::GetAsString(std::string& out, int index) const
{
    return WriteShader(_shaders, index, out);
}

bool Parameter_WrapperVectorInterfaceMulti::Get(IShader*& out, int index)
{
    return ReadShader(_shaders, index, out);
}

// Setting a light with index 3 over B at index 0, into an array [A], makes the array [A, B] and
// the entry (1, 3). A second light over B with index 4 reuses slot 1 and gets (1, 4).
bool Parameter_WrapperVectorInterfaceMulti::Set(IShader* shader, int index)
{
    if (!_pParameter || !_pIndexer || index < 0)
        return false;
    if (!shader)
    {
        // Only the indexer entry is cleared; the real shader stays in its array slot, which other
        // indices may still name.
        if (!_pIndexer->Set(Vector2i(-1, -1), index))
            return false;
        _Store(index, nullptr);
        return true;
    }
    const UnwrappedShader unwrapped = UnwrapLightShader(shader);
    int slot = 0;
    // The slot is filled before an entry names it, and _Store runs only once both writes
    // succeeded, so the list does not record a refused shader.
    if (!FindInterfaceSlot(_pParameter, unwrapped.base, slot) || !_pParameter->Set(unwrapped.base, slot) ||
        !_pIndexer->Set(Vector2i(slot, unwrapped.lightIndex), index))
        return false;
    _Store(index, shader);
    return true;
}

// ---- single --------------------------------------------------------------------------------------

Parameter_WrapperVectorInterfaceSingle::Parameter_WrapperVectorInterfaceSingle(IParameter* interfaceInput,
                                                                               IParameter* indexer)
    : Parameter_WrapperVectorInterfaceList(interfaceInput, indexer)
{
}

// Counts the shader set without an index too, so dropping a light from its last index does not end
// the following while _current still keeps it.
bool Parameter_WrapperVectorInterfaceSingle::_Holds(IShader* shader) const
{
    return shader == _current || Parameter_WrapperVectorInterfaceList::_Holds(shader);
}

bool Parameter_WrapperVectorInterfaceSingle::_WriteEntry(int index, Shader_LightShader* light)
{
    return _pIndexer && _pIndexer->Set(light->GetIndex(), index);
}

// The int entry has no separate value for none: a cleared entry reads 0, the same as a plain
// shader's.
bool Parameter_WrapperVectorInterfaceSingle::_ClearEntry(int index)
{
    return _pIndexer && _pIndexer->Set(0, index);
}

// The base class rewrites the indexed entries; a light set without an index is written through the
// indexer's unindexed Set.
bool Parameter_WrapperVectorInterfaceSingle::_OnLightIndex(Shader_LightShader* light, int oldIndex)
{
    bool ok = Parameter_WrapperVectorInterfaceList::_OnLightIndex(light, oldIndex);
    if (light == _current)
        ok = _pIndexer && _pIndexer->Set(light->GetIndex()) && ok;
    return ok;
}

bool Parameter_WrapperVectorInterfaceSingle::_OnLightDelete(Shader_LightShader* light)
{
    Parameter_WrapperVectorInterfaceList::_OnLightDelete(light);
    if (light == _current)
    {
        // The target keeps the real shader, which outlives its lights; only the light is gone.
        _current = nullptr;
        if (_pIndexer)
            _pIndexer->Set(0);
    }
    return true;
}

bool Parameter_WrapperVectorInterfaceSingle::IsArray() const
{
    return _pIndexer && _pIndexer->IsArray();
}

int Parameter_WrapperVectorInterfaceSingle::GetLength() const
{
    return _pIndexer ? _pIndexer->GetLength() : 0;
}

bool Parameter_WrapperVectorInterfaceSingle::SetLength(int length)
{
    if (!_pIndexer || length < 0 || !_pIndexer->SetLength(length))
        return false;
    for (int i = static_cast<int>(_shaders.size()) - 1; i >= length; --i)
        _Store(i, nullptr);
    _shaders.resize(static_cast<size_t>(length), nullptr);
    return true;
}

bool Parameter_WrapperVectorInterfaceSingle::IsResizable() const
{
    return _pIndexer && _pIndexer->IsResizable();
}

bool Parameter_WrapperVectorInterfaceSingle::GetAsString(std::string& out, int index) const
{
    return WriteShader(_shaders, index, out);
}

bool Parameter_WrapperVectorInterfaceSingle::GetAsString(std::string& out) const
{
    std::ostringstream stream;
    stream << static_cast<const void*>(_current);
    out = stream.str();
    return true;
}

bool Parameter_WrapperVectorInterfaceSingle::Get(IShader*& out)
{
    out = _current;
    return true;
}

bool Parameter_WrapperVectorInterfaceSingle::Get(IShader*& out, int index)
{
    return ReadShader(_shaders, index, out);
}

// The input has room for one real shader, so lights at different indices may differ only in their
// light index. After a light over B with index 0, another over B with index 1 passes and writes 1;
// a light over C is refused while B is connected.
bool Parameter_WrapperVectorInterfaceSingle::Set(IShader* shader, int index)
{
    if (!_pParameter || !_pIndexer || index < 0)
        return false;
    if (!shader)
    {
        if (!_pParameter->Set(static_cast<IShader*>(nullptr)) || !_pIndexer->Set(0, index))
            return false;
        _Store(index, nullptr);
        return true;
    }
    const UnwrappedShader unwrapped = UnwrapLightShader(shader);
    IShader* existing = nullptr;
    _pParameter->Get(existing);
    if (existing && existing != unwrapped.base)
    {
        CORVANE_ASSERT_FAIL("incoming shader is different from the existing one for the vectorized shader input. "
                            "Unconnect all inputs then connect the new shader.");
        return false;
    }
    if (!_pParameter->Set(unwrapped.base) || !_pIndexer->Set(unwrapped.lightIndex, index))
        return false;
    _Store(index, shader);
    return true;
}

bool Parameter_WrapperVectorInterfaceSingle::Set(IShader* shader)
{
    if (!_pParameter || !_pParameter->Set(shader))
        return false;
    // _current takes the new shader before _Holds(old) is asked; otherwise old would count as held
    // by _current and a replaced light would stay followed.
    IShader* old = _current;
    _current = shader;
    if (old != shader)
    {
        _Follow(shader, true);
        if (old && !_Holds(old))
            _Follow(old, false);
    }
    if (!shader)
        return _pIndexer ? _pIndexer->Set(0) : false;
    if (auto* light = dynamic_cast<Shader_LightShader*>(shader))
        return _pIndexer ? _pIndexer->Set(light->GetIndex()) : false;
    return true;
}

// ---- multi to single -----------------------------------------------------------------------------

Parameter_WrapperVectorInterfaceMultiToSingle::Parameter_WrapperVectorInterfaceMultiToSingle(Shader_LightShader* light,
                                                                                             IParameter* interfaceArray,
                                                                                             IParameter* indexer)
    : IParameterWrapper_ArrayCell(interfaceArray), _pIndexer(indexer), _light(light),
      _subIndex(light ? light->GetIndex() : -1)
{
}

// Listening stops first, so the connected light cannot call back into a destroyed object. The mark
// goes to _subIndex, not to the light's current index, because SetSubIndex may have moved the
// entry. It differs from (-1, -1), which stands for no shader connected.
Parameter_WrapperVectorInterfaceMultiToSingle::~Parameter_WrapperVectorInterfaceMultiToSingle()
{
    if (_shaderWrapper)
        _StopListeningShaderWrapper();
    if (_light && _pIndexer && _subIndex >= 0)
    {
        const bool marked = _pIndexer->Set(Vector2i(-2, -2), _subIndex);
        CORVANE_ASSERT(marked, "error while deleting the parameter wrapper");
    }
}

int Parameter_WrapperVectorInterfaceMultiToSingle::GetLength() const
{
    return _pIndexer ? _pIndexer->GetLength() : 0;
}

bool Parameter_WrapperVectorInterfaceMultiToSingle::SetLength(int length)
{
    return _pIndexer ? _pIndexer->SetLength(length) : false;
}

bool Parameter_WrapperVectorInterfaceMultiToSingle::IsResizable() const
{
    return _pIndexer && _pIndexer->IsResizable();
}

bool Parameter_WrapperVectorInterfaceMultiToSingle::GetAsString(std::string& out) const
{
    if (!_light || _subIndex < 0)
        return false;
    std::ostringstream stream;
    stream << static_cast<const void*>(_current);
    out = stream.str();
    return true;
}

// False means there is no light or the sub-index is negative; true with a null out means nothing
// is connected.
bool Parameter_WrapperVectorInterfaceMultiToSingle::Get(IShader*& out)
{
    out = nullptr;
    if (!_light || _subIndex < 0)
        return false;
    out = _current;
    return true;
}

bool Parameter_WrapperVectorInterfaceMultiToSingle::Set(IShader* shader)
{
    if (!_light || !_pParameter || !_pIndexer || _subIndex < 0)
        return false;
    if (shader == _current)
        return true;
    // The old light is let go before its pointer is dropped, since its later renumbering must not
    // rewrite an entry that now belongs to another shader.
    if (_shaderWrapper)
    {
        _StopListeningShaderWrapper();
        _shaderWrapper = nullptr;
    }
    if (!shader)
    {
        if (!_pIndexer->Set(Vector2i(-1, -1), _subIndex))
            return false;
        _current = nullptr;
        return true;
    }
    const UnwrappedShader unwrapped = UnwrapLightShader(shader);
    int slot = 0;
    if (!FindInterfaceSlot(_pParameter, unwrapped.base, slot) || !_pParameter->Set(unwrapped.base, slot) ||
        !_pIndexer->Set(Vector2i(slot, unwrapped.lightIndex), _subIndex))
        return false;
    // Keeps the pointer passed in, so Get returns the light although the array holds its real
    // shader.
    _current = shader;
    if (unwrapped.light)
    {
        _shaderWrapper = unwrapped.light;
        _StartListeningShaderWrapper();
    }
    return true;
}

bool Parameter_WrapperVectorInterfaceMultiToSingle::_StartListeningShaderWrapper()
{
    Shader_LightShader::ListenerChangeIndex onIndex(this, &Parameter_WrapperVectorInterfaceMultiToSingle::_OnLightIndex);
    Shader_LightShader::ListenerDeleteLight onDelete(this, &Parameter_WrapperVectorInterfaceMultiToSingle::_OnLightDelete);
    return _shaderWrapper->AddListenerChangeIndex(onIndex) && _shaderWrapper->AddListenerDeleteLight(onDelete);
}

bool Parameter_WrapperVectorInterfaceMultiToSingle::_StopListeningShaderWrapper()
{
    Shader_LightShader::ListenerChangeIndex onIndex(this, &Parameter_WrapperVectorInterfaceMultiToSingle::_OnLightIndex);
    Shader_LightShader::ListenerDeleteLight onDelete(this, &Parameter_WrapperVectorInterfaceMultiToSingle::_OnLightDelete);
    return _shaderWrapper->RemoveListenerChangeIndex(onIndex) && _shaderWrapper->RemoveListenerDeleteLight(onDelete);
}

// Entry (1, 2) becomes (1, 0) when the connected light is renumbered to 0. That light is
// _shaderWrapper; _light only gave the sub-index to start from.
bool Parameter_WrapperVectorInterfaceMultiToSingle::_OnLightIndex(Shader_LightShader* light, int)
{
    if (light != _shaderWrapper || !_pIndexer || _subIndex < 0)
        return true;
    // The slot stays: the light is still served by the same real shader.
    Vector2i entry;
    return _pIndexer->Get(entry, _subIndex) && _pIndexer->Set(Vector2i(entry.x, light->GetIndex()), _subIndex);
}

// No listeners are removed, as they go with the light; nulling _shaderWrapper keeps the destructor
// and the next Set from calling into it.
bool Parameter_WrapperVectorInterfaceMultiToSingle::_OnLightDelete(Shader_LightShader* light)
{
    if (light != _shaderWrapper)
        return true;
    _shaderWrapper = nullptr;
    _current = nullptr;
    if (_pIndexer && _subIndex >= 0)
        _pIndexer->Set(Vector2i(-1, -1), _subIndex);
    return true;
}

// Moving from 2 to 1 with copyValue writes the pair found at 2 into 1 and leaves entry 2 as it
// was. The sub-index moves even when the copy fails; the return value tells the caller.
bool Parameter_WrapperVectorInterfaceMultiToSingle::SetSubIndex(int index, bool copyValue)
{
    if (index == _subIndex)
        return true;
    bool copied = true;
    if (copyValue)
    {
        Vector2i entry;
        copied = _pIndexer && _pIndexer->Get(entry, _subIndex) && _pIndexer->Set(entry, index);
    }
    _subIndex = index;
    return copied;
}

}

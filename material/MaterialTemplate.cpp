/*
 * Builds shader instances from a network's node tree and later writes material values into them.
 * Instantiate walks the tree, creating a shader per node, writing constants, recording named
 * bindings and connecting children; a complete instance is then registered under its root shader.
 * BindCoords walks the same tree again through that record, while BindValues and SetParameter use
 * the flat binding list. Shaders, bindings and records are all tied to a root, which lets
 * DestroyInstance remove one instance and leave the others alone. Init must run before
 * Instantiate.
 */
#include "material/MaterialTemplate.h"

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "core/Result.h"
#include "effects/parameters/ILocalParameter.h"
#include "effects/parameters/IMember.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IShader.h"
#include "material/FileNode.h"
#include "material/IMaterialBinding.h"
#include "material/ReferenceLocals.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Corvane::Material {

namespace {

// Array lengths a file may ask for; the names come from outside input, and a crafted index must
// not make an input allocate gigabytes.
constexpr int kMaxArrayLength = 65536;

// Halves round up (2.5 gives 3, -2.5 gives -2); values beyond int's range saturate and NaN is 0.
int RoundToInt(float value)
{
    if (std::isnan(value))
        return 0;
    // The sum is done in double because float would round it: the float just below 0.5 plus 0.5
    // would become 1, whereas here it stays below 1 and gives 0.
    const double rounded = std::floor(static_cast<double>(value) + 0.5);
    // Converting a double outside int's range is undefined, so both ends are cut off before the
    // cast.
    if (rounded >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (rounded <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(rounded);
}

// "[]" appends: after the last element, or in place of a single element still at its default.
// An unsized shader array starts with one empty element; appending after it would leave a hole
// that no compile accepts, so an empty first element is taken like a default one.
int ResolveAppend(Effects::IParameter* input)
{
    // The length is the index just past the end, so 3 elements give index 3 and an empty array
    // gives 0. Only length 1 is ambiguous, since that one element may be unused.
    const int length = input->GetLength();
    if (length != 1)
        return length;
    if (input->IsDefault(0))
        return 0;
    Effects::IShader* present = nullptr;
    // A shader already connected to element 0 makes the append go to element 1.
    return (input->GetClass() == Effects::IParameter::kClass_Interface && input->Get(present, 0) && !present) ? 0 : 1;
}

// Resolves an append and grows the input to hold the element; false when it cannot.
bool ReachIndex(Effects::IParameter* input, int& index)
{
    // The resolved index is written back, because callers need the real element for the later
    // write, for bindings and for messages.
    if (index == -1)
        index = ResolveAppend(input);
    // Index 5 on a 3-element input asks for length 6. The highest index let through is 65535, and
    // negative ones other than the append marker are refused.
    return index >= 0 && index < kMaxArrayLength && (index < input->GetLength() || input->SetLength(index + 1));
}

// The length an element needs, as the failure reports it.
int LengthFor(int index)
{
    // A negative index is shown as it is, so -4 is reported as -4 and not as a length of -3.
    return index < 0 ? index : index + 1;
}

// Writes to the effect's local copy when there is one and to the shader's own input otherwise.
template <class T>
bool Write(Effects::ILocalParameter* local, Effects::IParameter* input, const T& value, int index)
{
    return local ? local->Set(value, index) : input->Set(value, index);
}

}

IndexedName SplitIndexedName(const std::string& text)
{
    // A name without a complete bracket pair, or one that starts with the bracket, is kept whole
    // with index 0. Text after the closing bracket is dropped, so "a[2]x" gives "a" and 2.
    const size_t open = text.find('[');
    if (open == std::string::npos || open == 0)
        return {text, 0};
    const size_t close = text.find(']', open + 1);
    if (close == std::string::npos)
        return {text, 0};
    IndexedName split{text.substr(0, open), 0};
    // Empty brackets give -1, which ReachIndex later replaces with a real element.
    if (close == open + 1)
    {
        split.index = -1;
        return split;
    }
    // Leading digits, as atoi reads them (a sign included), saturating instead of overflowing.
    size_t at = open + 1;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    long long value = 0;
    // Reading stops at the first non-digit: "2b" gives 2 and "x" gives 0. The cap is applied at
    // each digit, so the long long cannot overflow however many digits follow; 99999999999 ends as
    // 2147483647, which ReachIndex then refuses.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min<long long>(value * 10 + (text[at] - '0'), INT_MAX);
    split.index = static_cast<int>(negative ? -value : value);
    return split;
}

Effects::IShader* CreateShaderReported(Effects::IMgrEffects* mgr, const std::string& className, Result* result)
{
    // The reasons are collected apart and copied only if no shader came back.
    Result created;
    Effects::IShader* shader = mgr->CreateShader(className, &created);
    if (!shader && result)
        result->Add(created);
    return shader;
}

MaterialTemplate::~MaterialTemplate()
{
    for (Effects::IShader* shader : _shaders)
        _mgr->DestroyShader(shader);
}

bool MaterialTemplate::Init(Effects::IMgrEffects* mgr, IMaterialLib* library, NetworkFile* network)
{
    _mgr = mgr;
    _library = library;
    _network = network;
    return true;
}

void MaterialTemplate::AddShader(Effects::IShader* shader)
{
    _shaders.push_back(shader);
    // A shader added while no instance is being built gets a null root. DestroyInstance never
    // matches that, so such a shader lives until the template's destructor.
    _rootOf[shader] = _instantiating ? _instantiating : nullptr;
}

// _instantiating carries the root of the instance under construction: the first node sets it, and
// AddShader reads it to assign each shader to that root.
Effects::IShader* MaterialTemplate::Instantiate(Result* result)
{
    if (!_network || !_mgr)
        return nullptr;
    NodeShaders shaders;
    _instantiating = nullptr;
    Effects::IShader* root = _InstantiateNode(_network->root, shaders, result);
    // Still null if the root's own shader could not be made, in which case there is nothing to
    // take back.
    Effects::IShader* partial = _instantiating;
    _instantiating = nullptr;
    if (!root)
    {
        // Half-built networks are of no use to anyone; their bindings would point into them.
        if (partial)
            DestroyInstance(partial);
        return nullptr;
    }
    // Registered only when complete. BindValues and BindCoords refuse a root that has no record
    // here.
    _instances[root] = std::move(shaders);
    return root;
}

bool MaterialTemplate::DestroyInstance(Effects::IShader* root)
{
    if (!root)
        return false;
    // A partial instance has no record yet, so its shaders are what make the call return true in
    // that case.
    const bool known = _instances.erase(root) > 0;
    // Bindings hold raw pointers to the instance's shaders and inputs, so they go before those are
    // destroyed.
    for (auto it = _bindings.begin(); it != _bindings.end();)
        it = it->second.root == root ? _bindings.erase(it) : std::next(it);
    std::vector<Effects::IShader*> kept;
    bool found = known;
    for (Effects::IShader* shader : _shaders)
    {
        auto owner = _rootOf.find(shader);
        // Shaders were added parent first and are destroyed in that order. Those of other
        // instances move to the new list with their order kept.
        if (owner != _rootOf.end() && owner->second == root)
        {
            _rootOf.erase(owner);
            _mgr->DestroyShader(shader);
            found = true;
        }
        else
        {
            kept.push_back(shader);
        }
    }
    _shaders = std::move(kept);
    return found;
}

// Builds a node and, by recursion, everything below it. On failure it just returns null: each
// shader made so far is already listed under the root, and Instantiate removes them together.
Effects::IShader* MaterialTemplate::_InstantiateNode(const ShaderTreeFile& node, NodeShaders& shaders, Result* result)
{
    const char* className = node.className.c_str();
    Effects::IShader* shader = CreateShaderReported(_mgr, node.className, result);
    if (!shader)
        return nullptr;
    // Must precede AddShader, so that the root shader is recorded as belonging to itself and
    // DestroyInstance finds it too.
    if (!_instantiating)
        _instantiating = shader;
    AddShader(shader);
    // Keyed by the node's address, so the network's file tree has to stay in place for as long as
    // its instances are bound.
    shaders[&node] = shader;

    // Values and channels go in before any child is connected: a shader whose inputs are all
    // connected rebuilds its code on the next connection, and an unnamed channel fails that.
    if (!_SetParameters(node, shader, result))
        return nullptr;

    for (const auto& [key, child] : node.children)
    {
        IndexedName split = SplitIndexedName(key);
        Effects::IParameter* input = shader->GetParameter(split.name);
        // Children connect only to shader inputs. A wrong one ends the whole instantiation, unlike
        // an unknown parameter, which is reported and skipped.
        if (!input || input->GetClass() != Effects::IParameter::kClass_Interface)
        {
            if (result)
                result->Add("Bad shader input %s::%s", className, split.name.c_str());
            return nullptr;
        }
        // The element is made available before the child is built, so an impossible index fails
        // without creating the subtree.
        if (!ReachIndex(input, split.index))
        {
            if (result)
                result->Add("Can't set shader input %s::%s length to %d", className, split.name.c_str(), LengthFor(split.index));
            return nullptr;
        }
        // The child's own subtree is finished before the child is connected to this shader.
        Effects::IShader* childShader = _InstantiateNode(*child, shaders, result);
        if (!childShader)
            return nullptr;
        if (!input->Set(childShader, split.index))
        {
            if (result)
                result->Add("Can't connect param %s[%d] in %s", split.name.c_str(), split.index, className);
            return nullptr;
        }
    }

    return shader;
}

// Applies the node's entries, each of which names an input, a member or a coordinate, tried in
// that order. Only an input element that cannot be reached returns false and ends the
// instantiation; other problems are reported and the next entry is taken.
bool MaterialTemplate::_SetParameters(const ShaderTreeFile& node, Effects::IShader* shader, Result* result)
{
    const char* className = node.className.c_str();
    for (const auto& [key, param] : node.params)
    {
        IndexedName split = SplitIndexedName(key);
        const int kind = param->GetType();
        Effects::IParameter* input = shader->GetParameter(split.name);
        bool coordinate = false;
        if (!input)
        {
            if (Effects::IMember* member = shader->GetMember(split.name))
            {
                // For a member, the entry only makes a resizable array long enough and its value
                // is not written. With length 2, "[]" wants element 2 and gives length 3, while
                // "[4]" gives length 5. An array that is already long enough is left alone.
                const int wanted = split.index == -1 ? member->GetLength() : split.index;
                if (member->IsArray() && member->IsResizable() && wanted >= member->GetLength() && wanted < kMaxArrayLength)
                    member->SetLength(wanted + 1);
                continue;
            }
            if (!shader->GetCoord(split.name))
            {
                if (result)
                    result->Add("Can't access parameter %s on %s", split.name.c_str(), className);
                continue;
            }
            coordinate = true;
        }
        else
        {
            if (!ReachIndex(input, split.index))
            {
                if (result)
                    result->Add("Can't set shader param %s::%s length to %d", className, split.name.c_str(), LengthFor(split.index));
                return false;
            }
        }
        const char* name = split.name.c_str();
        const int index = split.index;

        if (coordinate)
        {
            // Only text names a channel; a number or vector on a coordinate cannot be applied.
            const std::string* text = nullptr;
            // A binding's name serves as the channel name for now; BindCoords replaces it if the
            // material supplies a channel for that name.
            if (kind == FileNode::TypeStringParamFile)
                text = &static_cast<const StringParamFile&>(*param).text;
            else if (kind == FileNode::TypeBindingFile)
                text = &static_cast<const BindingFile&>(*param).name;
            if (!text || !shader->SetCoord(result, split.name, *text))
            {
                if (result)
                    result->Add("Can't set coord param %s on %s", name, className);
            }
            continue;
        }

        switch (kind)
        {
        case FileNode::TypeBindingFile:
            // Nothing is written yet. The binding stores the index already resolved by ReachIndex,
            // so later writes reach the same element even if the array grows afterwards.
            AddBinding(static_cast<const BindingFile&>(*param).name, shader, input, index);
            break;
        case FileNode::TypeFloatParamFile:
        {
            const float value = static_cast<const FloatParamFile&>(*param).value;
            // The file's single number kind serves three input types, so the input decides the
            // conversion: 2.5 becomes 3 on an int, true on a bool, and stays 2.5 otherwise.
            switch (input->GetTypeSpecifier())
            {
            case Effects::kType_Int:
                if (!input->Set(RoundToInt(value), index) && result)
                    result->Add("Can't set int param %s[%d] on %s", name, index, className);
                break;
            case Effects::kType_Bool:
                if (!input->Set(value != 0.0f, index) && result)
                    result->Add("Can't set bool param %s[%d] on %s", name, index, className);
                break;
            default:
                if (!input->Set(value, index) && result)
                    result->Add("Can't set float param %s[%d] on %s", name, index, className);
                break;
            }
            break;
        }
        case FileNode::TypeVec3ParamFile:
        {
            const auto& v = static_cast<const Vec3ParamFile&>(*param);
            if (!input->Set(Vector3f(v.x, v.y, v.z), index) && result)
                result->Add("Can't set vec3 param %s[%d] on %s", name, index, className);
            break;
        }
        // Text on an ordinary input also ends up here, since text is handled only for coordinates.
        default:
            if (result)
                result->Add("Unknown param type %d", kind);
            break;
        }
    }
    return true;
}

void MaterialTemplate::AddBinding(const std::string& bindingName, Effects::IShader* shader, Effects::IParameter* parameter, int index)
{
    // The shader must have gone through AddShader first. Otherwise the root is null, and neither
    // BindValues nor DestroyInstance will match the binding.
    auto owner = _rootOf.find(shader);
    Effects::IShader* root = owner != _rootOf.end() ? owner->second : nullptr;
    // One name may be bound to many inputs, within an instance and across instances, hence the
    // multimap.
    _bindings.emplace(bindingName, Binding{parameter, shader, index, root});
}

bool MaterialTemplate::BindCoords(IMaterialBinding* binding, Effects::IShader* root)
{
    // The record supplies the shader for each tree node, so the walk needs no lookups through
    // shader inputs.
    auto instance = _instances.find(root);
    if (!binding || !_network || instance == _instances.end())
        return false;
    return _BindCoords(binding, _network->root, root, instance->second);
}

// Visits the node's bound coordinates, then its children, and stops at the first failure; channels
// set before that stay set.
bool MaterialTemplate::_BindCoords(IMaterialBinding* binding, const ShaderTreeFile& node, Effects::IShader* shader, const NodeShaders& shaders)
{
    for (const auto& [key, param] : node.params)
    {
        if (param->GetType() != FileNode::TypeBindingFile)
            continue;
        // The index of a coordinate is ignored here as at instantiation.
        const std::string name = SplitIndexedName(key).name;
        if (!shader->GetCoord(name))
            continue;
        std::string channel;
        // If the material has no channel for the name, the one set at instantiation remains.
        if (binding->GetCoord(static_cast<const BindingFile&>(*param).name, channel))
        {
            // SetCoord's reasons are dropped, as this method has no result to pass them to.
            Result ignored;
            if (!shader->SetCoord(&ignored, name, channel))
                return false;
        }
    }
    for (const auto& [key, child] : node.children)
    {
        auto childShader = shaders.find(child.get());
        // A child without a recorded shader makes the walk fail instead of being skipped.
        if (childShader == shaders.end() || !_BindCoords(binding, *child, childShader->second, shaders))
            return false;
    }
    return true;
}

// Pulls a value from the material for each bound input of this instance. It stops at the first
// write that fails, and the values written before it remain.
bool MaterialTemplate::BindValues(IMaterialBinding* binding, Effects::IShader* root)
{
    if (!binding || _instances.find(root) == _instances.end())
        return false;
    Effects::IReferenceEffect* effect = binding->GetEffect();
    // The bound inputs were recorded at instantiation with the array element each one resolved
    // to, so "[]" entries are written where they were connected.
    for (const auto& [bindingName, entry] : _bindings)
    {
        if (entry.root != root)
            continue;
        Effects::IParameter* input = entry.parameter;
        const Effects::TypeSpecifier type = input->GetTypeSpecifier();
        // Inputs of other types are passed over without counting as a failure, which leaves only
        // the sampler for the default case below.
        if (type != Effects::kType_Float && type != Effects::kType_Int && type != Effects::kType_Bool &&
            type != Effects::kType_Vec3 && type != Effects::kType_Sampler2D)
            continue;
        Effects::ILocalParameter* local = AcquireLocal(effect, entry.shader, input->GetName());
        // Starts as true so that a binding the material has no value for keeps its present value
        // and is not an error.
        bool written = true;
        switch (type)
        {
        case Effects::kType_Float:
        case Effects::kType_Int:
        case Effects::kType_Bool:
        {
            float value = 0.0f;
            if (!binding->GetValue(bindingName, value))
                break;
            if (type == Effects::kType_Float)
                written = Write(local, input, value, entry.index);
            else if (type == Effects::kType_Int)
                written = Write(local, input, RoundToInt(value), entry.index);
            else
                written = Write(local, input, value != 0.0f, entry.index);
            break;
        }
        case Effects::kType_Vec3:
        {
            Vector3f value;
            if (binding->GetValue(bindingName, value))
                written = Write(local, input, value, entry.index);
            break;
        }
        default:
        {
            IBKTexImage2D* image = nullptr;
            // A value that is present but holds a null image is still written, as a null texture.
            if (binding->GetValue(bindingName, image))
                written = Write(local, input, image ? image->GetBKTexture() : BKtexture(nullptr), entry.index);
            break;
        }
        }
        if (!written)
            return false;
    }
    return true;
}

// Pushes one value to the inputs bound under a name, in one instance or, with a null root, in all
// of them. A name without bindings gives true. Being defined here, the template can be
// instantiated only in this source file, which the overloads below do.
template <class T>
bool MaterialTemplate::_SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, const T& value)
{
    bool all = true;
    auto [begin, end] = _bindings.equal_range(bindingName);
    for (auto it = begin; it != end; ++it)
    {
        const Binding& entry = it->second;
        if (root && entry.root != root)
            continue;
        if (effect)
        {
            Effects::ILocalParameter* local = AcquireLocal(effect, entry.shader, entry.parameter->GetName());
            // The write comes before "&& all" so that an earlier failure does not short-circuit
            // it; the remaining inputs are still written. Unlike BindValues, a missing local is a
            // failure here and does not fall back to the shared input.
            all = (local && local->Set(value, entry.index)) && all;
        }
        else
        {
            all = entry.parameter->Set(value, entry.index) && all;
        }
    }
    return all;
}

// The overloads pass the value on in the caller's type. There is no conversion by input type as in
// BindValues, so a float for an int input is not rounded here.
bool MaterialTemplate::SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, BKtexture value)
{
    return _SetParameter(effect, root, bindingName, value);
}

bool MaterialTemplate::SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, const Vector3f& value)
{
    return _SetParameter(effect, root, bindingName, value);
}

bool MaterialTemplate::SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, bool value)
{
    return _SetParameter(effect, root, bindingName, value);
}

bool MaterialTemplate::SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, float value)
{
    return _SetParameter(effect, root, bindingName, value);
}

bool MaterialTemplate::SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, int value)
{
    return _SetParameter(effect, root, bindingName, value);
}

}

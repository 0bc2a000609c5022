/*
 * Counts the holders of each named output and tells listeners only when a name first appears and
 * when its last holder lets go. Each successful acquire is meant to be paired with one release;
 * the calls in between change the count alone.
 */
#include "effects/shaders/MgrOutputs.h"

#include "core/IMgrConsole.h"

namespace Corvane::Effects {

bool MgrOutputs::Shutdown()
{
    _listenersAdd.Clear();
    _listenersRemove.Clear();
    return true;
}

bool MgrOutputs::AcquireOutput(TypeSpecifier type, const std::string& name)
{
    auto found = _outputs.find(name);
    if (found == _outputs.end())
    {
        // The entry is in the map before the listeners run, so a listener that asks for the output
        // finds it. Their answers do not change the result.
        _outputs.emplace(name, Output{type, 1});
        _listenersAdd.Fire(type, name);
        return true;
    }
    if (found->second.type != type)
    {
        GetMgrConsole()->Debug("Graph::AcquireOutput Type Collision\n");
        return false;
    }
    ++found->second.count;
    return true;
}

bool MgrOutputs::ReleaseOutput(const std::string& name)
{
    auto found = _outputs.find(name);
    // Releasing a name nobody holds counts as success and fires nothing.
    if (found == _outputs.end())
        return true;
    // A count of 2 drops to 1 and keeps the entry; a count of 1 drops to 0 and goes on to the
    // erase.
    if (--found->second.count >= 1)
        return true;
    _outputs.erase(found);
    // The listener may be handed the caller's own copy of the name; ours is gone.
    return _listenersRemove.Fire(name);
}

int MgrOutputs::GetCountOutputs()
{
    return static_cast<int>(_outputs.size());
}

bool MgrOutputs::HasOutput(const std::string& name)
{
    return _outputs.count(name) != 0;
}

bool MgrOutputs::VisitOutputs(VisitorOutput& visitor)
{
    // A copy, so that a visitor that acquires or releases outputs cannot break the walk.
    const std::map<std::string, Output> outputs = _outputs;
    // The visitor stands left of the &&, so a false answer lowers the result without ending the
    // walk.
    bool all = true;
    for (const auto& [name, output] : outputs)
        all = visitor(static_cast<TypeSpecifier>(output.type), name) && all;
    return all;
}

bool MgrOutputs::SetOutputAttachmentIndex(const std::string& name, int index)
{
    _attachmentIndices[name] = index;
    return true;
}

bool MgrOutputs::GetOutputAttachmentIndex(int& index, const std::string& name)
{
    auto found = _attachmentIndices.find(name);
    index = found != _attachmentIndices.end() ? found->second : kNoAttachmentIndex;
    return true;
}

bool MgrOutputs::ClearOutputAttachmentIndex(const std::string& name)
{
    return _attachmentIndices.erase(name) != 0;
}

}

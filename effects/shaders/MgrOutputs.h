#pragma once

#include "core/FastDelegate.h"
#include "effects/language/SyntaxEnumerations.h"
#include "effects/parameters/ListenerSet.h"

#include <map>
#include <string>

namespace Corvane::Effects {

// Named shader outputs (the colour channels a frame program writes, "o_color" first of all), each
// counted by the graphs and the manager that use it, with the frame-buffer attachment index the
// render library gives it. Indices are kept apart from the outputs: an index may be set before an
// output appears and stays when the output goes. Not locked; its users serialise access.
class MgrOutputs
{
public:
    using ListenerAddOutput = fastdelegate::FastDelegate2<TypeSpecifier, const std::string&, bool>;
    using ListenerRemoveOutput = fastdelegate::FastDelegate1<const std::string&, bool>;
    using VisitorOutput = ListenerAddOutput;

    // What GetOutputAttachmentIndex answers for an output without an index: no attachment, so
    // the runtime drops what a program accumulates into it.
    static constexpr int kNoAttachmentIndex = 15;

    virtual ~MgrOutputs() = default;

    bool Init() { return true; }
    // Forgets the listeners; outputs and indices stay.
    bool Shutdown();

    virtual bool AddListenerAddOutput(ListenerAddOutput& listener) { return _listenersAdd.Add(listener); }
    virtual bool RemoveListenerAddOutput(ListenerAddOutput& listener) { return _listenersAdd.Remove(listener); }
    virtual bool AddListenerRemoveOutput(ListenerRemoveOutput& listener) { return _listenersRemove.Add(listener); }
    virtual bool RemoveListenerRemoveOutput(ListenerRemoveOutput& listener) { return _listenersRemove.Remove(listener); }
    // False, changing nothing, when the output is held with another type.
    virtual bool AcquireOutput(TypeSpecifier type, const std::string& name);
    // False only when a remove listener answered false.
    virtual bool ReleaseOutput(const std::string& name);
    virtual int GetCountOutputs();
    virtual bool HasOutput(const std::string& name);
    // Every output in name order, whatever the visitor answers; the AND of its answers.
    virtual bool VisitOutputs(VisitorOutput& visitor);
    virtual bool SetOutputAttachmentIndex(const std::string& name, int index);
    // Always true; kNoAttachmentIndex for a name without an index.
    virtual bool GetOutputAttachmentIndex(int& index, const std::string& name);
    // False when the name had no index.
    virtual bool ClearOutputAttachmentIndex(const std::string& name);

private:
    struct Output
    {
        int32_t type;
        int32_t count;
    };

    std::map<std::string, Output> _outputs;
    std::map<std::string, int32_t> _attachmentIndices;
    ListenerSet<ListenerAddOutput> _listenersAdd;
    ListenerSet<ListenerRemoveOutput> _listenersRemove;
};

}

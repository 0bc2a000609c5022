/*
 * Binds members to one graph. The single kind only remembers its member and graph; the array kind
 * also listens for its member's length, passes a change on to its own listeners with itself as the
 * sender, and uploads the length uniform in Apply. The member is not owned and has to outlive the
 * array reference, whose destructor calls it.
 */
#include "effects/parameters/ReferenceMember.h"

#include "effects/parameters/MemberValueArraySeparate.h"
#include "effects/parameters/MemberValueSingleSeparate.h"

#include "beamkit_wrapper/IBKProgram.h"
#include "core/IMgrConsole.h"

namespace Corvane::Effects {

bool ReferenceMemberValueSingleSeparate::Init(IGraph* graph, MemberValueSingleSeparate* member)
{
    _graph = graph;
    _member = member;
    return true;
}

IMember* ReferenceMemberValueSingleSeparate::GetMember()
{
    return _member;
}

ReferenceMemberValueArraySeparate::~ReferenceMemberValueArraySeparate()
{
    if (_member)
    {
        IMember::ListenerChangeLength listener(this, &ReferenceMemberValueArraySeparate::_OnChangeLength);
        _member->RemoveListenerChangeLength(listener);
    }
}

// Call it once per object: the destructor takes the listener off the last member only. A null
// member is accepted; GetMember then returns null and Apply false.
bool ReferenceMemberValueArraySeparate::Init(IGraph* graph, MemberValueArraySeparate* member)
{
    _graph = graph;
    _member = member;
    if (member)
    {
        IMember::ListenerChangeLength listener(this, &ReferenceMemberValueArraySeparate::_OnChangeLength);
        member->AddListenerChangeLength(listener);
    }
    return true;
}

IMember* ReferenceMemberValueArraySeparate::GetMember()
{
    return _member;
}

bool ReferenceMemberValueArraySeparate::_OnChangeLength(IMember*)
{
    return _listenersChangeLength.Fire(static_cast<IReferenceMember*>(this));
}

bool ReferenceMemberValueArraySeparate::Apply(IBKPrimitive* primitive, IBKProgram* program)
{
    if (!_member || !program)
        return false;
    const int location = program->GetLocationUniform(_member->GetNameLengthMangled().c_str());
    if (location == -1)
    {
        GetMgrConsole()->Debug("ReferenceMemberValueArraySeparate::Apply Length LocationUniform\n");
        return false;
    }
    return _member->ApplyLength(primitive, program, location);
}

}

#include "effects/parameters/ReferenceMember.h"

#include "effects/parameters/MemberValueArraySeparate.h"
#include "effects/parameters/MemberValueSingleSeparate.h"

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
    return true;
}

}

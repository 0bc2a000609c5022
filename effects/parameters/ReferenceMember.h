/*
 * Declares the references through which a graph sees a member, each holding plain pointers to both
 * that it does not own. Init supplies them, and until then the getters return null. The array
 * variant registers itself with its member, so a change of length travels from the member through
 * _OnChangeLength to the listeners added here.
 */
#pragma once

#include "effects/parameters/IMember.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IReferenceMember.h"

namespace Corvane::Effects {

class IGraph;
class MemberValueArraySeparate;
class MemberValueSingleSeparate;

// A single member as one graph binds it; nothing to upload.
class ReferenceMemberValueSingleSeparate : public IReferenceMember
{
public:
    bool Init(IGraph* graph, MemberValueSingleSeparate* member);
    IMember* GetMember() override;
    IGraph* GetGraph() const override { return _graph; }

protected:
    MemberValueSingleSeparate* _member = nullptr;
    IGraph* _graph = nullptr;
};

// A member array as one graph binds it: follows its length.
class ReferenceMemberValueArraySeparate : public IReferenceMember
{
public:
    ReferenceMemberValueArraySeparate() = default;
    ~ReferenceMemberValueArraySeparate() override;
    // Copying is off because the member's listener carries this object's address: a copy would not
    // be registered, yet its destructor would still try to remove a listener.
    ReferenceMemberValueArraySeparate(const ReferenceMemberValueArraySeparate&) = delete;
    ReferenceMemberValueArraySeparate& operator=(const ReferenceMemberValueArraySeparate&) = delete;

    bool Init(IGraph* graph, MemberValueArraySeparate* member);
    IMember* GetMember() override;
    bool AddListenerChangeLength(Listener& listener) override { return _listenersChangeLength.Add(listener); }
    bool RemoveListenerChangeLength(Listener& listener) override { return _listenersChangeLength.Remove(listener); }
    // Sets the length uniform.
    bool Apply(IBKPrimitive* primitive, IBKProgram* program) override;
    IGraph* GetGraph() const override { return _graph; }

protected:
    bool _OnChangeLength(IMember* member);

    IGraph* _graph = nullptr;
    MemberValueArraySeparate* _member = nullptr;
    ListenerSet<Listener> _listenersChangeLength;
};

}

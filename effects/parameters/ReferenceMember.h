#pragma once

#include "effects/parameters/IMember.h"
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
    IGraph* GetGraph() const { return _graph; }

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
    ReferenceMemberValueArraySeparate(const ReferenceMemberValueArraySeparate&) = delete;
    ReferenceMemberValueArraySeparate& operator=(const ReferenceMemberValueArraySeparate&) = delete;

    bool Init(IGraph* graph, MemberValueArraySeparate* member);
    IMember* GetMember() override;
    IGraph* GetGraph() const { return _graph; }

protected:
    bool _OnChangeLength(IMember* member);

    IGraph* _graph = nullptr;
    MemberValueArraySeparate* _member = nullptr;
};

}

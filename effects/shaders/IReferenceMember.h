#pragma once

namespace Corvane::Effects {

class IMember;

// A member as one graph binds it; deleted through this interface by the member's DestroyReference.
class IReferenceMember
{
public:
    virtual ~IReferenceMember() = default;

    virtual IMember* GetMember() = 0;
};

}

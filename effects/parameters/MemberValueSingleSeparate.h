/*
 * Declares a member whose length is pinned at one: the length queries answer inline with
 * constants, and a resize request can do no more than confirm that size. The object starts inert,
 * with null pointers, and takes its manager, declaration and name prefix through Init instead of a
 * constructor. Copying is deleted, so the raw pointers it holds cannot end up duplicated in a
 * second object.
 */
#pragma once

#include "effects/parameters/IMember.h"
#include "effects/shaders/Key.h"

#include <string>

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

class AccessVariableSeparate;
class IMgrEffects;
class VariableDeclaration;

// A member holding one value, declared under its mangled name; a const member becomes a mutable
// uniform.
class MemberValueSingleSeparate : public IMember
{
public:
    MemberValueSingleSeparate() = default;
    ~MemberValueSingleSeparate() override;
    MemberValueSingleSeparate(const MemberValueSingleSeparate&) = delete;
    MemberValueSingleSeparate& operator=(const MemberValueSingleSeparate&) = delete;

    // The result is not written.
    bool Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const std::string& prefix, Result* result);
    void Shutdown();
    std::string GetNameMangled() const { return _nameMangled; }

    // The length cannot change, so there is nothing to report: the listener is dropped and the
    // caller still sees success.
    bool AddListenerChangeLength(ListenerChangeLength&) override { return true; }
    bool RemoveListenerChangeLength(ListenerChangeLength&) override { return true; }
    IReferenceMember* CreateReference(IGraph* graph) override;
    bool DestroyReference(IReferenceMember* reference) override;
    bool CollectConstructor(CompoundStatement* constructor) override;
    bool CollectShader(Module* module) override;
    bool VisitTransformations(DelegateTransformation& delegate) override;
    std::string GetType() override;
    std::string GetName() override;
    bool IsArray() const override { return false; }
    int GetLength() const override { return 1; }
    // SetLength(1) succeeds as a confirmation, while SetLength(0) or SetLength(4) is refused.
    bool SetLength(int length) override { return length == 1; }
    bool IsResizable() const override { return false; }

protected:
    IMgrEffects* _mgr = nullptr;
    const VariableDeclaration* _pDecl = nullptr;
    Key _key;
    std::string _nameMangled = "Constructed";
    AccessVariableSeparate* _pAccess = nullptr;
};

}

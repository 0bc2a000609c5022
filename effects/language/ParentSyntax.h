#pragma once

#include "core/FastDelegate.h"
#include "effects/language/Declaration.h"

#include <cstddef>
#include <vector>

namespace Corvane::Effects {

// The place of a visited expression or statement in its parent. A visit asks for its node to be
// replaced through the slot; the walker applies the replacement once the visit has returned, so
// the visit never writes into the parent itself.
class IParentSyntax
{
public:
    // kClass_Expression or kClass_Statement: the family the slot holds.
    virtual Class GetSyntaxClass() const = 0;
    virtual Syntax* GetParent() const = 0;
    virtual IParentSyntax* GetParentSyntax() const = 0;
    virtual bool HasReplacement() const = 0;
    virtual bool ClearReplacement() = 0;
    virtual bool ApplyReplacement() = 0;
    virtual ~IParentSyntax() = default;
};

template <typename T>
class TIParentSyntax : public IParentSyntax
{
public:
    Class GetSyntaxClass() const override { return T::ClassStatic(); }
    // The replacement must not be, nor contain, the visited node: applying it destroys that node.
    virtual bool SetReplacement(T* replacement) = 0;
    virtual T* GetReplacement() const = 0;
};

// Writes the console line for a second replacement asked for before the first was applied.
void ReportReplacementRefused();
// Writes the console line for a replacement the parent's field cannot hold.
void ReportReplacementWrongClass(Class expected, Class given);

// What the three kinds of slot that can replace share: one pending replacement at a time.
template <typename T>
class TParentSyntaxPending : public TIParentSyntax<T>
{
public:
    TParentSyntaxPending(Syntax* parent, IParentSyntax* parentSyntax) : _parent(parent), _parentSyntax(parentSyntax) {}

    Syntax* GetParent() const override { return _parent; }
    IParentSyntax* GetParentSyntax() const override { return _parentSyntax; }
    bool HasReplacement() const override { return _replacement && !_applied; }
    bool SetReplacement(T* replacement) override
    {
        if (HasReplacement())
        {
            ReportReplacementRefused();
            return false;
        }
        _replacement = replacement;
        _applied = false;
        return true;
    }
    T* GetReplacement() const override { return _replacement; }
    bool ClearReplacement() override
    {
        _replacement = nullptr;
        _applied = false;
        return true;
    }

protected:
    Syntax* _parent;
    IParentSyntax* _parentSyntax;
    T* _replacement = nullptr;
    bool _applied = false;
};

// A child held in one field of the parent, replaced through that field's setter.
template <typename T>
class TParentSyntaxDelegate : public TParentSyntaxPending<T>
{
public:
    using Setter = fastdelegate::FastDelegate1<T*, bool>;

    TParentSyntaxDelegate(Syntax* parent, IParentSyntax* parentSyntax, const Setter* setter)
        : TParentSyntaxPending<T>(parent, parentSyntax), _setter(setter)
    {
    }

    bool ApplyReplacement() override
    {
        if (!this->HasReplacement())
            return true;
        this->_applied = true;
        return (*_setter)(this->_replacement);
    }

protected:
    const Setter* _setter;
};

// A child held in a list of the parent. The slot keeps the list and the position rather than a
// reference to the element, which a growing list would leave dangling.
template <typename T>
class TParentSyntaxVectorElement : public TParentSyntaxPending<T>
{
public:
    TParentSyntaxVectorElement(Syntax* parent, std::vector<T*>& list, size_t index, IParentSyntax* parentSyntax)
        : TParentSyntaxPending<T>(parent, parentSyntax), _list(list), _index(index)
    {
    }

    bool ApplyReplacement() override
    {
        if (!this->HasReplacement())
            return true;
        if (_index >= _list.size())
            return false;
        T* previous = _list[_index];
        _list[_index] = this->_replacement;
        if (previous != this->_replacement)
            delete previous;
        this->_replacement = nullptr;
        return true;
    }

protected:
    std::vector<T*>& _list;
    size_t _index;
};

// Slot of a child whose replacements are not wanted: every request is dropped and the caller
// keeps the node it offered.
template <typename T>
class TParentSyntaxNull : public TIParentSyntax<T>
{
public:
    Syntax* GetParent() const override { return nullptr; }
    IParentSyntax* GetParentSyntax() const override { return nullptr; }
    bool HasReplacement() const override { return false; }
    bool SetReplacement(T*) override { return true; }
    T* GetReplacement() const override { return nullptr; }
    bool ClearReplacement() override { return true; }
    bool ApplyReplacement() override { return true; }
};

// Expression fields whose setter takes a narrower class than Expression.
template <typename Parent>
struct ReplaceFunction
{
    using ParentType = Parent;
    static constexpr Class kAccepted = kClass_FunctionCall;
    static bool Apply(Parent* parent, Expression* replacement)
    {
        return parent->SetFunction(static_cast<FunctionCall*>(replacement));
    }
};

template <typename Parent>
struct ReplaceConditionTyped
{
    using ParentType = Parent;
    static constexpr Class kAccepted = kClass_Condition;
    static bool Apply(Parent* parent, Expression* replacement)
    {
        return parent->SetCondition(static_cast<Condition*>(replacement));
    }
};

// A replacement of another class than the field holds is refused when it is asked for, so the
// caller keeps it and the parent never stores a node of the wrong class.
template <typename Policy>
class ParentExpressionPolicy : public TParentSyntaxPending<Expression>
{
public:
    ParentExpressionPolicy(typename Policy::ParentType* parent, IParentSyntax* parentSyntax)
        : TParentSyntaxPending<Expression>(parent, parentSyntax), _typedParent(parent)
    {
    }

    bool SetReplacement(Expression* replacement) override
    {
        if (replacement && replacement->GetClass() != Policy::kAccepted)
        {
            ReportReplacementWrongClass(Policy::kAccepted, replacement->GetClass());
            return false;
        }
        return TParentSyntaxPending<Expression>::SetReplacement(replacement);
    }

    bool ApplyReplacement() override
    {
        if (!HasReplacement())
            return true;
        _applied = true;
        return Policy::Apply(_typedParent, _replacement);
    }

protected:
    typename Policy::ParentType* _typedParent;
};

// Slot of the const walk: it only tells the parent.
template <typename T>
class TParentSyntaxConst
{
public:
    explicit TParentSyntaxConst(const Syntax* parent) : _parent(parent) {}
    virtual ~TParentSyntaxConst() = default;

    virtual const Syntax* GetParent() const { return _parent; }

protected:
    const Syntax* _parent;
};

}

#pragma once

#include "core/FastDelegate.h"
#include "effects/language/ParentSyntax.h"
#include "effects/language/Visitor.h"

namespace Corvane::Effects {

// Visitors that hand every node of one class to a delegate, so code outside the visitor
// hierarchy can act on, or replace, each such node. The node's children are walked (and their
// replacements applied) before the delegate sees the node itself.
template <typename T, typename P>
class TVisitorSyntaxDelegate : public Visitor
{
public:
    using Delegate = fastdelegate::FastDelegate2<T*, P*, bool>;

    explicit TVisitorSyntaxDelegate(const Delegate& delegate) : _delegate(delegate) {}

    using Visitor::Visit;
    bool Visit(T* node, P* parent) override
    {
        Visitor::Visit(node, parent);
        return _delegate(node, parent);
    }

protected:
    Delegate _delegate;
};

template <typename T, typename P>
class TVisitorSyntaxConstDelegate : public Visitor
{
public:
    using Delegate = fastdelegate::FastDelegate2<const T*, P*, bool>;

    explicit TVisitorSyntaxConstDelegate(const Delegate& delegate) : _delegate(delegate) {}

    using Visitor::Visit;
    bool Visit(const T* node, P* parent) override
    {
        Visitor::Visit(node, parent);
        return _delegate(node, parent);
    }

protected:
    Delegate _delegate;
};

// As TVisitorSyntaxDelegate, with one extra argument passed to every call of the delegate.
template <typename T, typename P, typename A>
class TVisitorSyntaxDelegate1 : public Visitor
{
public:
    // Three arguments: the delegate family stops at two, its common base takes any number.
    using Delegate = fastdelegate::detail::DelegateBase<bool, T*, P*, A>;

    TVisitorSyntaxDelegate1(A argument, const Delegate& delegate) : _argument(argument), _delegate(delegate) {}

    using Visitor::Visit;
    bool Visit(T* node, P* parent) override
    {
        Visitor::Visit(node, parent);
        return _delegate(node, parent, _argument);
    }

protected:
    A _argument;
    Delegate _delegate;
};

}

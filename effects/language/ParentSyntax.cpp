/*
 * Writes the debug console lines for refused replacements, which keeps the console header out of
 * the slot templates in ParentSyntax.h.
 */
#include "effects/language/ParentSyntax.h"

#include "core/IMgrConsole.h"

namespace Corvane::Effects {

void ReportReplacementRefused()
{
    GetMgrConsole()->Debug("TParentSyntaxDelegate::SetReplacement Not Replaced\n");
}

void ReportReplacementWrongClass(Class expected, Class given)
{
    GetMgrConsole()->Debug("ParentExpressionPolicy::SetReplacement %s cannot stand for a %s\n", ClassToString(given),
                           ClassToString(expected));
}

}

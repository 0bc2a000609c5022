#include "QtTestApp.h"

// Qt's platform plugin keeps its screen objects until the process ends; allocations made directly
// by our code still show up, since their stacks start in it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core.so\nleak:libQt5Gui.so\nleak:libqoffscreen.so\nleak:libfontconfig.so\n";
}

namespace {
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new Corvane::Testing::QtApplicationEnvironment);
}

#include "server/window/WindowResources.h"

#include <QApplication>

#include <gtest/gtest.h>

// Qt's platform plugin keeps its screen objects until the process ends; allocations made directly
// by our code still show up, since their stacks start in it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core.so\nleak:libQt5Gui.so\nleak:libqoffscreen.so\nleak:libfontconfig.so\n";
}

namespace {

class QtApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "GlintviewWindowTests";
        static char* argv[] = {name, nullptr};
        _app = new QApplication(argc, argv);
        InitWindowResources();
    }
    void TearDown() override
    {
        delete _app;
        _app = nullptr;
    }

private:
    QApplication* _app = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}

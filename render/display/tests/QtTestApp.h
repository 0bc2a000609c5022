#pragma once

// One QApplication for the whole test program, made before the first test and deleted after
// the last.

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

namespace Corvane::Testing {

class QtApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "CorvaneRenderDisplayTests";
        static char* argv[] = {name, nullptr};
        _app = new QApplication(argc, argv);
    }
    void TearDown() override
    {
        delete _app;
        _app = nullptr;
    }

private:
    QApplication* _app = nullptr;
};

// Runs what other threads queued for the GUI thread, and deferred deletions.
inline void DrainGuiEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}

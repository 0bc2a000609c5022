#pragma once

// What the parameter tests share: the process console's Debug lines and the assertion reports
// recorded for the length of one test.

#include "core/IMgrConsole.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Effects::Testing {

class LoggedTest : public ::testing::Test
{
public:
    LoggedTest() : _asserts(&asserts) {}

    void SetUp() override
    {
        _verbosity = GetMgrConsole()->GetVerbosity();
        GetMgrConsole()->SetVerbosity(IConsole::Debug);
        GetMgrConsole()->AddConsole(&log);
    }
    void TearDown() override
    {
        GetMgrConsole()->RemoveConsole(&log, false);
        GetMgrConsole()->SetVerbosity(_verbosity);
    }

    std::vector<std::string> Lines() const { return log.Texts(); }
    void ClearLines() { log.entries.clear(); }
    std::vector<std::string> AssertExpressions() const
    {
        std::vector<std::string> out;
        for (const auto& report : asserts.reports)
            out.push_back(report.expression);
        return out;
    }

    Corvane::Testing::RecordingConsole log;
    Corvane::Testing::RecordingAssertHandler asserts;

private:
    Corvane::Testing::ScopedAssertHandler _asserts;
    int _verbosity = 3;
};

}

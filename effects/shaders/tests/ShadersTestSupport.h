#pragma once

// What the shader-layer tests share: the process console's lines and the assertion reports of one
// test, effect-library files in a folder on the asset manager's search path, and a manager with
// seams for effect factories and the asset manager.

#include "core/IMgrConsole.h"
#include "effects/parameters/tests/ParameterTestSupport.h"
#include "effects/shaders/FactoryTEffect.h"
#include "effects/shaders/MgrEffects.h"
#include "effects/shaders/MgrEffectsImpl.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {

// The process console's lines (every level) and the assertion reports of one test, with the
// lines picked by level.
class ConsoleTest : public ParameterTests::LoggedTest
{
public:
    // The texts written at exactly that level, in order.
    std::vector<std::string> Lines(IConsole::VerbosityLevel level) const
    {
        std::vector<std::string> texts;
        for (const auto& entry : log.entries)
        {
            if (entry.level == level)
                texts.push_back(entry.text);
        }
        return texts;
    }
    std::vector<std::string> Errors() const { return Lines(IConsole::Error); }
    std::vector<std::string> Warnings() const { return Lines(IConsole::Warning); }
    std::vector<std::string> Debugs() const { return Lines(IConsole::Debug); }
};

// A folder of effect-library files registered once, for the whole test program, as a search
// folder of effect sources. Tests give their files names of their own.
const std::string& LibraryFolder();
// Writes the file into the library folder; answers its full path.
std::string WriteLibraryFile(const std::string& name, const std::string& text);

// The folder of the effect-library test corpus, registered once as a search folder of effect
// sources.
const std::string& CorpusFolder();

// A manager whose factories and asset manager a test chooses.
class TestMgrEffectsImpl : public MgrEffectsImpl
{
public:
    std::function<bool(TestMgrEffectsImpl&)> initFactories;
    bool noAssetManager = false;

    void SetFactories(IFactoryEffect* surface, IFactoryEffect* renderer, IFactoryEffect* prefix)
    {
        _factorySurface = surface;
        _factoryRenderer = renderer;
        _factoryPrefix = prefix;
    }
    IMgrEffects* Owner() const { return _owner; }

protected:
    bool _InitFactories() override { return initFactories ? initFactories(*this) : MgrEffectsImpl::_InitFactories(); }
    IMgrAssets* _GetMgrAssets() override { return noAssetManager ? nullptr : MgrEffectsImpl::_GetMgrAssets(); }
};

}

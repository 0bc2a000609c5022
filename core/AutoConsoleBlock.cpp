/*
 * Sends BlockBegin on construction and BlockEnd at the stored level on destruction; the manager
 * must outlive the object, and a null one silences both calls.
 */
#include "core/AutoConsoleBlock.h"

namespace Corvane {

AutoConsoleBlock::AutoConsoleBlock(IMgrConsole* manager, IConsole::VerbosityLevel level,
                                   const std::string& beginText, const std::string& endText)
    : _manager(manager), _level(level), _endText(endText)
{
    if (_manager)
        _manager->BlockBegin(_level, "%s", beginText.c_str());
}

AutoConsoleBlock::~AutoConsoleBlock()
{
    if (_manager)
        _manager->BlockEnd(_level, "%s", _endText.c_str());
}

} // namespace Corvane

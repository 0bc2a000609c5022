#pragma once

#include "core/InterfaceBase.h"

#include <string>

namespace Corvane {

// Control interface (kind 1) of the file console. The settings take effect when the log file is
// opened, which happens once, with the first message written.
class IFileConsoleInterface : public InterfaceBase
{
public:
    virtual void SetDirectory(const std::string& directory) = 0;
    virtual void SetFilename(const std::string& filename) = 0;
    // 1 writes an HTML page, 0 plain text.
    virtual void SetHtml(int html) = 0;
    virtual void SetTitle(const std::string& title) = 0;
};

} // namespace Corvane

#pragma once

#include "beamkit_wrapper/IBKFrameBufferFilter.h"

#include <string>

namespace Corvane::Render {

class ParamBlock;

// A radial pixel reconstruction kernel. Its settings are the named parameters of its block;
// the renderer that is handed a filter never owns it, whoever created it releases it with
// DeleteThis.
class IImageFilter : public IBKFrameBufferFilter
{
public:
    virtual void DeleteThis() = 0;
    virtual std::string GetName() = 0;
    virtual bool HasNegativeLobes() = 0;
    virtual bool HasVariableSize() = 0;
    virtual ParamBlock* Parameters() = 0;

protected:
    ~IImageFilter() override = default;
};

}

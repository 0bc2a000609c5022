// Context manager and ray-tracing context against the real runtime.

#include "WrapperFixture.h"

#include "beamkit_wrapper/IBKFrameBuffer.h"

namespace Corvane::Testing {
namespace {

TEST_F(WrapperTest, Probe)
{
    UseFrameProgram();
    for (auto& l : Lines()) printf("%s", l.c_str());
}

}
}

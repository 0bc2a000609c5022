#include "effects/parameters/IParameterWrapper.h"

namespace Corvane::Effects {

// Out of line, so the vtables and type information live in the library.
IParameterWrapper::~IParameterWrapper() = default;
IParameterWrapper_ArrayCell::~IParameterWrapper_ArrayCell() = default;

}

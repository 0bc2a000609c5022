#pragma once

#include "api/Object.h"
#include "beamkit/bk.h"
#include "bksl/Compiler.h"

#include <memory>
#include <string>

namespace beamkit::api {

// The shader type's pipeline stage, as the compiler knows it.
using Stage = bksl::Stage;

struct Shader : Object
{
    static constexpr ObjectKind kKind = ObjectKind::Shader;
    Shader() : Object(kKind) {}

    BKenum type = 0;
    Stage stage = Stage::Ray;
    std::string source;
    std::string log;
    std::string name;
    bool compiled = false;
    std::shared_ptr<const bksl::CompiledUnit> unit;
    // A shader deleted while attached stays usable; it becomes a tombstone when its last program
    // lets go of it.
    bool deletePending = false;
    int attachCount = 0;
};

}

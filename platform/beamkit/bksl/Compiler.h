#pragma once

// The runtime's view of the BKSL compiler: compile one shader object's source, link several
// compiled objects into a program, and read back the program's interface (locations of every
// declared uniform, uniform block and attribute, used or not).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace beamkit::bksl {

enum class BaseType {
    Void, Float, Int, Bool,
    Vec2, Vec3, Vec4, BVec2, BVec3, BVec4, IVec2, IVec3, IVec4,
    Mat2, Mat3, Mat4,
    Sampler2D, Sampler3D, SamplerCube,
    Primitive,
    Struct,
};

// Which pipeline stage a shader object belongs to. The ray-side stages differ only in a few
// built-ins (bk_OutputRayCount is an int in frame programs and an int[8] in ray and prefix ones);
// Unspecified accepts either form, for callers that only know "vertex or not".
enum class Stage { Vertex, Ray, Frame, PrefixRay, Unspecified };

struct CompiledUnit;  // the checked syntax tree of one shader object (bksl/Ast.h)
struct LinkedProgram; // the merged, checked program (bksl/Ast.h)

struct CompileOutput {
    bool ok = false;
    // "ERROR: String 0 Line <n>: <message>\n" and "WARNING: String 0 Line <n>: <message>\n" lines in
    // line order; <n> counts the source's lines from 1. Empty for a clean compile.
    std::string log;
    std::shared_ptr<const CompiledUnit> unit; // null when !ok
};

// isVertex: the unit belongs to the vertex stage (shader type given at creation); false compiles
// for Stage::Unspecified. Safe to call from several threads at once.
CompileOutput Compile(std::string_view source, bool isVertex);
CompileOutput Compile(std::string_view source, Stage stage);

// The stage a unit was compiled for.
Stage UnitStage(const CompiledUnit& unit);

struct UniformInfo {
    std::string name;
    BaseType type = BaseType::Void;
    int arraySize = 1; // 1 for a non-array
    int location = -1; // element i of an array is at location + i
};

struct UniformBlockInfo {
    std::string name;
    int index = -1;
};

struct AttributeInfo {
    std::string name;
    BaseType type = BaseType::Void;
    int location = -1;
};

struct LinkOutput {
    bool ok = false;
    std::string log; // "ERROR: Link: <message>\n" and "WARNING: Link: <message>\n" lines
    // The tables list every declared uniform (also mutable uniform and input), uniform block and
    // attribute of all units, used or not, in order of first declaration; empty when !ok.
    std::shared_ptr<const LinkedProgram> program; // null when !ok
    std::vector<UniformInfo> uniforms;
    std::vector<UniformBlockInfo> blocks;
    std::vector<AttributeInfo> attributes;
};

// Links the ray-stage units (one stage: ray, frame or prefix ray; Unspecified matches any) and at
// most one vertex unit. The units are shared, never changed: one unit may serve many programs.
LinkOutput Link(const std::vector<std::shared_ptr<const CompiledUnit>>& units);

}

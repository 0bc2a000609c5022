#pragma once

// The built-in functions and variables: the GLSL 1.20 library (plus integer min/max/clamp/abs/
// sign and the float/int bit casts) and what the runtime adds for rendering: ray emission,
// accumulation into attachments, hit data, sample position and the primitive transforms.

#include "bksl/Ast.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace beamkit::bksl {

#define BKSL_BUILTINS(X)                                                                           \
    X(Radians, "radians") X(Degrees, "degrees") X(Sin, "sin") X(Cos, "cos") X(Tan, "tan")         \
    X(Asin, "asin") X(Acos, "acos") X(Atan, "atan") X(Pow, "pow") X(Exp, "exp") X(Log, "log")     \
    X(Exp2, "exp2") X(Log2, "log2") X(Sqrt, "sqrt") X(InverseSqrt, "inversesqrt") X(Abs, "abs")   \
    X(Sign, "sign") X(Floor, "floor") X(Ceil, "ceil") X(Fract, "fract") X(Mod, "mod")             \
    X(Min, "min") X(Max, "max") X(Clamp, "clamp") X(Mix, "mix") X(Step, "step")                   \
    X(SmoothStep, "smoothstep") X(Length, "length") X(Distance, "distance") X(Dot, "dot")         \
    X(Cross, "cross") X(Normalize, "normalize") X(FaceForward, "faceforward")                     \
    X(Reflect, "reflect") X(Refract, "refract") X(MatrixCompMult, "matrixCompMult")               \
    X(OuterProduct, "outerProduct") X(Transpose, "transpose") X(LessThan, "lessThan")             \
    X(LessThanEqual, "lessThanEqual") X(GreaterThan, "greaterThan")                               \
    X(GreaterThanEqual, "greaterThanEqual") X(Equal, "equal") X(NotEqual, "notEqual")             \
    X(Any, "any") X(All, "all") X(Not, "not") X(Texture2D, "texture2D")                           \
    X(Texture2DProj, "texture2DProj") X(Texture2DLod, "texture2DLod")                             \
    X(Texture2DProjLod, "texture2DProjLod") X(Texture3D, "texture3D")                             \
    X(Texture3DProj, "texture3DProj") X(Texture3DLod, "texture3DLod") X(TextureCube, "textureCube") \
    X(TextureCubeLod, "textureCubeLod") X(TexelFetch, "texelFetch") X(TextureSize, "textureSize") \
    X(DFdx, "dFdx") X(DFdy, "dFdy") X(Fwidth, "fwidth") X(Noise1, "noise1") X(Noise2, "noise2")   \
    X(Noise3, "noise3") X(Noise4, "noise4") X(FloatBitsToInt, "floatBitsToInt")                   \
    X(IntBitsToFloat, "intBitsToFloat") X(Accumulate, "accumulate") X(EmitRay, "bkEmitRay")       \
    X(EmitPrefixRay, "bkEmitPrefixRay") X(EmitShadowRay, "bkEmitShadowRay") X(Invoke, "bkInvoke")   \
    X(AccumulateUnoccluded, "bkAccumulateUnoccluded")

enum class BuiltinId : uint16_t {
#define BKSL_ENUM(id, name) id,
    BKSL_BUILTINS(BKSL_ENUM)
#undef BKSL_ENUM
};

struct BuiltinFunction {
    static constexpr int kMaxParams = 6;
    BuiltinId id = BuiltinId::Radians;
    std::string_view name;
    Type returnType;
    Type params[kMaxParams];
    ParamDir dirs[kMaxParams] = {};
    int paramCount = 0;
    bool rayStagesOnly = false; // emission and accumulation have no meaning in the vertex stage
};

// Overloads by name; the vectors never change after first use, so pointers into them are stable.
const std::unordered_map<std::string_view, std::vector<BuiltinFunction>>& BuiltinFunctions();

// Built-in variables visible in a stage. bk_OutputRayCount is left out for Stage::Unspecified:
// the compiler picks OutputRayCountScalar or OutputRayCountArray from how it is used.
const std::vector<const VarDecl*>& BuiltinVariables(Stage stage);
const VarDecl* OutputRayCountScalar();
const VarDecl* OutputRayCountArray();

}

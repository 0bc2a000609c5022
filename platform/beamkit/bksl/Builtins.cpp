/*
 * Expands a table of compact signatures into the overload table of built-in functions and lays out
 * the built-in variables per pipeline stage. BuildFunctions cuts each signature into return type,
 * name and parameter words, finds the id by name in kIds, and emits one BuiltinFunction per
 * generic size through Resolve. VariableTables owns the VarDecl objects and keeps lists of
 * pointers to them, indexed by Stage. Both tables are function-local statics, built on first use
 * and constant afterwards, so the references and pointers handed out by the accessors stay valid
 * until static objects are destroyed.
 */
#include "bksl/Builtins.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace beamkit::bksl {

namespace {

// Signatures in a compact notation: "genF" stands for float..vec4, "genI" for int..ivec4,
// "genB" for bool..bvec4 (sizes 1-4), "vecF"/"vecI"/"vecB" for the 2-4 component vectors and
// "mat" for mat2..mat4; every generic word of one line takes the same size. "out " marks an out
// parameter. A leading '!' marks a function the vertex stage may not call.
const char* const kSignatures[] = {
    "genF radians(genF)", "genF degrees(genF)", "genF sin(genF)", "genF cos(genF)",
    "genF tan(genF)", "genF asin(genF)", "genF acos(genF)", "genF atan(genF,genF)",
    "genF atan(genF)", "genF pow(genF,genF)", "genF exp(genF)", "genF log(genF)",
    "genF exp2(genF)", "genF log2(genF)", "genF sqrt(genF)", "genF inversesqrt(genF)",
    "genF abs(genF)", "genI abs(genI)", "genF sign(genF)", "genI sign(genI)", "genF floor(genF)",
    "genF ceil(genF)", "genF fract(genF)", "genF mod(genF,float)", "genF mod(genF,genF)",
    "genF min(genF,genF)", "genF min(genF,float)", "genI min(genI,genI)", "genI min(genI,int)",
    "genF max(genF,genF)", "genF max(genF,float)", "genI max(genI,genI)", "genI max(genI,int)",
    "genF clamp(genF,genF,genF)", "genF clamp(genF,float,float)", "genI clamp(genI,genI,genI)",
    "genI clamp(genI,int,int)", "genF mix(genF,genF,genF)", "genF mix(genF,genF,float)",
    "genF step(genF,genF)", "genF step(float,genF)", "genF smoothstep(genF,genF,genF)",
    "genF smoothstep(float,float,genF)", "float length(genF)", "float distance(genF,genF)",
    "float dot(genF,genF)", "vec3 cross(vec3,vec3)", "genF normalize(genF)",
    "genF faceforward(genF,genF,genF)", "genF reflect(genF,genF)", "genF refract(genF,genF,float)",
    "mat matrixCompMult(mat,mat)", "mat outerProduct(vecF,vecF)", "mat transpose(mat)",
    "vecB lessThan(vecF,vecF)", "vecB lessThan(vecI,vecI)", "vecB lessThanEqual(vecF,vecF)",
    "vecB lessThanEqual(vecI,vecI)", "vecB greaterThan(vecF,vecF)", "vecB greaterThan(vecI,vecI)",
    "vecB greaterThanEqual(vecF,vecF)", "vecB greaterThanEqual(vecI,vecI)",
    "vecB equal(vecF,vecF)", "vecB equal(vecI,vecI)", "vecB equal(vecB,vecB)",
    "vecB notEqual(vecF,vecF)", "vecB notEqual(vecI,vecI)", "vecB notEqual(vecB,vecB)",
    "bool any(vecB)", "bool all(vecB)", "vecB not(vecB)",
    "vec4 texture2D(sampler2D,vec2)", "vec4 texture2D(sampler2D,vec2,float)",
    "vec4 texture2DProj(sampler2D,vec3)", "vec4 texture2DProj(sampler2D,vec3,float)",
    "vec4 texture2DProj(sampler2D,vec4)", "vec4 texture2DProj(sampler2D,vec4,float)",
    "vec4 texture2DLod(sampler2D,vec2,float)", "vec4 texture2DProjLod(sampler2D,vec3,float)",
    "vec4 texture2DProjLod(sampler2D,vec4,float)", "vec4 texture3D(sampler3D,vec3)",
    "vec4 texture3D(sampler3D,vec3,float)", "vec4 texture3DProj(sampler3D,vec4)",
    "vec4 texture3DProj(sampler3D,vec4,float)", "vec4 texture3DLod(sampler3D,vec3,float)",
    "vec4 textureCube(samplerCube,vec3)", "vec4 textureCube(samplerCube,vec3,float)",
    "vec4 textureCubeLod(samplerCube,vec3,float)", "vec4 texelFetch(sampler2D,ivec2,int)",
    "ivec2 textureSize(sampler2D,int)", "genF dFdx(genF)", "genF dFdy(genF)", "genF fwidth(genF)",
    "float noise1(genF)", "vec2 noise2(genF)", "vec3 noise3(genF)", "vec4 noise4(genF)",
    "genI floatBitsToInt(genF)", "genF intBitsToFloat(genI)",
    "!void accumulate(int,float)", "!void accumulate(int,vec3)", "!void accumulate(int,vec4)",
    "!void bkEmitRay(vec3,vec3,float,float)", "!void bkEmitRay(vec3,vec3,float,float,primitive)",
    "!void bkEmitPrefixRay(vec3,vec3,float,float,primitive,primitive)",
    "!void bkEmitShadowRay(vec3,vec3,float,float,primitive)", "!void bkInvoke(primitive)",
    "!void bkAccumulateUnoccluded(int,float)", "!void bkAccumulateUnoccluded(int,vec3)",
    "!void bkAccumulateUnoccluded(int,vec4)",
};

struct NamedId {
    std::string_view name;
    BuiltinId id;
};

// Generated from the same BKSL_BUILTINS list as the BuiltinId enum, so a name and its id cannot
// drift apart. A function added to kSignatures needs an entry in that list too, or BuildFunctions
// throws.
const NamedId kIds[] = {
#define BKSL_NAMED(id, name) {name, BuiltinId::id},
    BKSL_BUILTINS(BKSL_NAMED)
#undef BKSL_NAMED
};

BaseType FixedType(std::string_view w)
{
    // Relies on BaseType counting up from 0 without gaps and on Struct coming after Primitive,
    // which keeps Struct out of the search.
    for (int i = 0; i <= static_cast<int>(BaseType::Primitive); ++i)
        if (BaseTypeName(static_cast<BaseType>(i)) == w)
            return static_cast<BaseType>(i);
    // Reached when a signature holds a misspelled type word. That is a mistake in the table and
    // not in a shader, hence an exception and no diagnostic.
    throw std::logic_error("bad built-in type " + std::string(w));
}

// Type of a word of a signature for generic size n.
BaseType Resolve(std::string_view w, int n)
{
    if (w == "genF" || w == "vecF") return VectorOf(BaseType::Float, n);
    if (w == "genI" || w == "vecI") return VectorOf(BaseType::Int, n);
    if (w == "genB" || w == "vecB") return VectorOf(BaseType::Bool, n);
    // Matrices have no size 1, so BuildFunctions starts these lines at n = 2; anything other than
    // 2 or 3 gives Mat4 here.
    if (w == "mat") return n == 2 ? BaseType::Mat2 : n == 3 ? BaseType::Mat3 : BaseType::Mat4;
    return FixedType(w);
}

void Trim(std::string_view& s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
}

std::unordered_map<std::string_view, std::vector<BuiltinFunction>> BuildFunctions()
{
    std::unordered_map<std::string_view, std::vector<BuiltinFunction>> table;
    for (const char* line : kSignatures) {
        std::string_view sig = line;
        bool rayOnly = false;
        // The mark has to go before the split, or it would become part of the return type and
        // "!void" would fail in FixedType.
        if (sig.front() == '!') {
            rayOnly = true;
            sig.remove_prefix(1);
        }
        // For "genF mod(genF,float)" space is 4 and open is 8, so the name is the 3 characters
        // from 5, "mod", and the parameters are the 20 - 8 - 2 = 10 characters from 9,
        // "genF,float". The 2 drops both parentheses, so a signature must end right at its ')'.
        size_t space = sig.find(' ');
        size_t open = sig.find('(');
        std::string_view ret = sig.substr(0, space);
        std::string_view name = sig.substr(space + 1, open - space - 1);
        std::string_view params = sig.substr(open + 1, sig.size() - open - 2);
        std::vector<std::string_view> words;
        while (!params.empty()) {
            size_t comma = params.find(',');
            // Without a further comma the count is npos and substr takes the whole rest, which is
            // the last word.
            std::string_view w = params.substr(0, comma);
            Trim(w);
            words.push_back(w);
            if (comma == std::string_view::npos)
                break;
            params.remove_prefix(comma + 1);
        }
        bool gen = std::string_view(line).find("gen") != std::string_view::npos;
        // Fixed types such as vec3 must not count as generic: "vec3 cross(vec3,vec3)" gives one
        // overload, while a vecF, vecI or vecB word asks for one per size.
        bool vec = std::string_view(line).find("vec") != std::string_view::npos
                   && (std::string_view(line).find("vecF") != std::string_view::npos
                       || std::string_view(line).find("vecI") != std::string_view::npos
                       || std::string_view(line).find("vecB") != std::string_view::npos);
        bool mat = std::string_view(line).find("mat ") != std::string_view::npos
                   || std::string_view(line).find("(mat") != std::string_view::npos;
        // A "gen" word gives sizes 1 to 4, so four overloads; vector and matrix words give 2 to 4,
        // so three. A line with fixed types runs once with n = 0, which Resolve ignores for such
        // words.
        int from = gen ? 1 : (vec || mat) ? 2 : 0;
        int to = (gen || vec || mat) ? 4 : 0;
        BuiltinId id{};
        bool found = false;
        for (const NamedId& n : kIds)
            if (n.name == name) {
                id = n.id;
                found = true;
            }
        if (!found)
            throw std::logic_error("unnamed built-in " + std::string(name));
        // Duplicates are kept: at size 1 both "genF mod(genF,float)" and "genF mod(genF,genF)"
        // become mod(float,float), and both entries land in the table, in the order of
        // kSignatures.
        for (int n = from; n <= to; ++n) {
            BuiltinFunction f;
            f.id = id;
            f.name = name;
            f.rayStagesOnly = rayOnly;
            f.returnType.base = Resolve(ret, n);
            for (std::string_view w : words) {
                ParamDir dir = ParamDir::In;
                // w is a copy of the view, so cutting off the prefix leaves words unchanged for
                // the next size.
                if (w.substr(0, 4) == "out ") {
                    dir = ParamDir::Out;
                    w.remove_prefix(4);
                }
                // Nothing checks the index here. The longest signature, bkEmitPrefixRay with six
                // parameters, exactly fills kMaxParams, so a longer one needs that constant raised
                // first.
                f.params[f.paramCount].base = Resolve(w, n);
                f.dirs[f.paramCount] = dir;
                ++f.paramCount;
            }
            // The key and f.name are views into the string literals of kSignatures, which live as
            // long as the program.
            table[name].push_back(f);
        }
    }
    return table;
}

VarDecl MakeVar(std::string_view name, BaseType t, bool readOnly, int arraySize = 0)
{
    VarDecl v;
    v.name = name;
    v.type.base = t;
    v.type.arraySize = arraySize;
    v.scope = VarScope::Builtin;
    v.readOnly = readOnly;
    return v;
}

// byStage points at members of the same object, so a copy would still refer to the original's
// variables; keep the one instance in Variables(). The member initializers run before the
// constructor body, so the lists point at finished VarDecls.
struct VariableTables {
    VarDecl position = MakeVar("bk_Position", BaseType::Vec4, false);
    VarDecl transform = MakeVar("bk_PrimitiveTransformMatrix", BaseType::Mat4, true);
    VarDecl transformIT = MakeVar("bk_PrimitiveTransformMatrixInverseTranspose", BaseType::Mat4, true);
    VarDecl rayCountScalar = MakeVar("bk_OutputRayCount", BaseType::Int, false);
    VarDecl rayCountArray = MakeVar("bk_OutputRayCount", BaseType::Int, false, 8);
    VarDecl rayStage[15] = {
        MakeVar("bk_FragCoord", BaseType::IVec2, true),
        MakeVar("bk_Viewport", BaseType::IVec4, true),
        MakeVar("bk_SamplePosition", BaseType::Vec2, false),
        MakeVar("bk_RayOrigin", BaseType::Vec3, true),
        MakeVar("bk_RayDirection", BaseType::Vec3, true),
        MakeVar("bk_RayTMin", BaseType::Float, true),
        MakeVar("bk_HitDistance", BaseType::Float, true),
        MakeVar("bk_HitPosition", BaseType::Vec3, true),
        MakeVar("bk_GeometricNormal", BaseType::Vec3, true),
        MakeVar("bk_FrontFacing", BaseType::Bool, true),
        MakeVar("bk_Barycentrics", BaseType::Vec2, true),
        MakeVar("bk_HitPrimitive", BaseType::Primitive, true),
        MakeVar("bk_ThisPrimitive", BaseType::Primitive, true),
        MakeVar("bk_RayDepth", BaseType::Int, true),
        MakeVar("bk_InvocationKind", BaseType::Int, true),
    };
    // One list per Stage enumerator; a new stage needs this size and the loop bound in the
    // constructor raised together.
    std::vector<const VarDecl*> byStage[5];

    VariableTables()
    {
        for (int s = 0; s < 5; ++s) {
            Stage stage = static_cast<Stage>(s);
            auto& list = byStage[s];
            list.push_back(&transform);
            list.push_back(&transformIT);
            // Vertex units see the two transforms and bk_Position, but no ray or hit data.
            if (stage == Stage::Vertex) {
                list.push_back(&position);
                continue;
            }
            for (const VarDecl& v : rayStage)
                list.push_back(&v);
            // The two ray count variables share one name, so a list gets at most one of them: the
            // int for Frame, the int[8] for Ray and PrefixRay.
            if (stage == Stage::Frame)
                list.push_back(&rayCountScalar);
            else if (stage != Stage::Unspecified)
                list.push_back(&rayCountArray);
        }
    }
};

const VariableTables& Variables()
{
    // C++ lets one thread build a local static while others wait, which matters because Compile
    // may run on several threads at once.
    static const VariableTables tables;
    return tables;
}

}

const std::unordered_map<std::string_view, std::vector<BuiltinFunction>>& BuiltinFunctions()
{
    // If BuildFunctions throws, the static stays uninitialized and the next call tries again.
    static const auto table = BuildFunctions();
    return table;
}

const std::vector<const VarDecl*>& BuiltinVariables(Stage stage)
{
    return Variables().byStage[static_cast<int>(stage)];
}

// The very object listed for Stage::Frame, so comparing VarDecl pointers works across both ways of
// getting it.
const VarDecl* OutputRayCountScalar() { return &Variables().rayCountScalar; }

const VarDecl* OutputRayCountArray() { return &Variables().rayCountArray; }

}

/*
 * Provides shader sources as strings and a fixture that turns them into shader and program
 * handles. The vertex, root and graph sources belong together: the root's main calls a method that
 * only the graph defines, so the root cannot link without it, while the frame source links alone.
 * Compiling and linking hand back a handle even on failure, so a test has to read the status or
 * the log to learn the result.
 */
#pragma once

// Small BKSL programs shaped like the generated ones, and helpers to build them through the API.

#include "RuntimeFixture.h"

#include <initializer_list>
#include <string>

namespace beamkit::testing {

inline const char* const kVertexSource =
    "attribute vec3 a_Normal;\n"
    "transformed normalized varying vec3 Normal;\n"
    "attribute vec3 a_Position;\n"
    "attribute vec3 a_FrontUVQ;\n"
    "varying vec3 FrontUVQ;\n"
    "void main()\n"
    "{\n"
    "\tNormal = a_Normal;\n"
    "\tFrontUVQ = a_FrontUVQ;\n"
    "\tbk_Position = vec4(a_Position,1.0);\n"
    "}\n";

// The root declares the method the graph defines, and uniforms nobody reads.
inline const char* const kRootSource =
    "uniformblock Surface_m_aValues_k1\n"
    "{\n"
    "\tvec4 a[1];\n"
    "};\n"
    "rayattribute vec3 color;\n"
    "varying vec3 Normal;\n"
    "uniform vec3 m_vColor;\n"
    "uniform float m_aWeights[4];\n"
    "uniform mat3 m_mBasis;\n"
    "uniform mat4 m_mXform;\n"
    "uniform sampler2D m_sTex;\n"
    "uniform samplerCube m_sEnv;\n"
    "uniform primitive m_hAccumulator;\n"
    "uniform primitive m_aTargets[2];\n"
    "uniform bool m_bOn;\n"
    "uniform int m_iCount;\n"
    "uniform ivec2 m_vSize;\n"
    "uniform bvec3 m_vMask;\n"
    "void Surface_Shade_k1();\n"
    "void setup()\n"
    "{\n"
    "\tbk_OutputRayCount[0] = 1;\n"
    "}\n"
    "void main()\n"
    "{\n"
    "\tSurface_Shade_k1();\n"
    "}\n";

// Repeats the root's declarations of color and m_vColor with the same types, as both units name
// the same variables.
inline const char* const kGraphSource =
    "rayattribute vec3 color;\n"
    "uniform vec3 m_vColor;\n"
    "void Surface_Shade_k1()\n"
    "{\n"
    "\tcolor = m_vColor;\n"
    "}\n";

inline const char* const kFrameSource =
    "uniform int m_iPassIndex;\n"
    "void setup()\n"
    "{\n"
    "\tbk_OutputRayCount = 1;\n"
    "}\n"
    "void main()\n"
    "{\n"
    "\taccumulate(0, vec4(1.0));\n"
    "}\n";

// The helpers must stay public: table lambdas call them through a BkProgramTest reference, which
// protected access would forbid in a derived test class.
class BkProgramTest : public BkRuntimeTest
{
public:
    BKshader Compile(BKenum type, const char* source)
    {
        BKshader s = bkCreateShader(type);
        bkShaderSource(s, 1, &source, nullptr);
        bkCompileShader(s);
        return s;
    }

    BKint CompileStatus(BKshader s)
    {
        // Starts at neither 0 nor 1, so a query that writes nothing cannot pass for a real status.
        BKint status = -1;
        bkGetShaderiv(s, BK_COMPILE_STATUS, &status);
        return status;
    }

    std::string ShaderLog(BKshader s)
    {
        const BKchar* log = bkGetShaderString(s, BK_SHADER_LOG);
        // Building a std::string from a null pointer is undefined, so a null log becomes an empty
        // one.
        return log ? log : "";
    }

    BKint LinkStatus(BKprogram p)
    {
        BKint status = -1;
        bkGetProgramiv(p, BK_LINK_STATUS, &status);
        return status;
    }

    // An empty list is allowed and links a program with nothing attached.
    BKprogram Link(std::initializer_list<BKshader> shaders)
    {
        BKprogram p = bkCreateProgram();
        for (BKshader s : shaders)
            bkAttachShader(p, s);
        bkLinkProgram(p);
        return p;
    }

    BKprogram SurfaceProgram()
    {
        return Link({Compile(BK_RAY_SHADER, kGraphSource), Compile(BK_RAY_SHADER, kRootSource), Compile(BK_VERTEX_SHADER, kVertexSource)});
    }

    BKprogram FrameProgram() { return Link({Compile(BK_FRAME_SHADER, kFrameSource)}); }

    // The handle is cast unchecked, so pass only handles that the API returned.
    api::Program& ProgramOf(BKprogram p) { return *reinterpret_cast<api::Program*>(p); }
    api::Shader& ShaderOf(BKshader s) { return *reinterpret_cast<api::Shader*>(s); }
};

}

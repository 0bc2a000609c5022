// Compile and link of a generated material program of about 5,000 lines, shaped like the
// system's printed output: a graph unit with many shader classes (uniforms, uniform blocks,
// forward declarations, loops over block arrays, texture reads, interface-array switch
// functions, constructors), a root unit that declares what it calls, and a vertex unit.
// Goal: at most 20 ms per compile and link on one core.

#include "bksl/Compiler.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using namespace beamkit::bksl;

// Builds shader source text once, untimed, and then measures turning it into a linked program.
// Generate stamps out numbered copies of one class template through Fmt until the graph text nears
// the requested line count, writes a root and a vertex unit to match, and returns all three in a
// Program. The benchmark compiles and links them once as a check, then repeats the same calls in
// the timed loop. The root declares graph functions by the numbers Generate gave them, so renaming
// anything in the class template means changing the root text too.
struct Program {
    std::string graph;
    std::string root;
    std::string vertex;
    int lines = 0;
};

// Counts newline characters, so text after the last newline would be missed; the three generated
// units all end in one.
int CountLines(const std::string& s)
{
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

// Copies the template, writing k for each '@' and the index before it for each '$': with k = 5,
// "Interface$_Eval" becomes "Interface4_Eval". There is no escape, so a template cannot hold
// either character as plain text.
std::string Fmt(const char* format, int k)
{
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '@') {
            out += std::to_string(k);
        } else if (p[0] == '$') {
            // Indices 0 and 1 both give 0. That makes class 0 name its own interface, a call that
            // would recurse, so Generate overwrites it once the text is complete.
            out += std::to_string(k > 0 ? k - 1 : 0);
        } else {
            out += *p;
        }
    }
    return out;
}

Program Generate(int targetLines)
{
    Program p;
    std::string structs, globals, prototypes, definitions;
    structs += "uniform int __outputAttachmentIndex_o_color;\n\n";
    globals += "rayattribute vec3 color;\nrayattribute int depthInfo;\nrayattribute ivec2 rngState;\n"
               "rayattribute float pdfDir;\nvarying vec3 Normal;\nnormalized varying vec3 FrontUVQ;\n"
               "float g_rayMinContrib;\nivec4 g_rayDepthMax;\nint g_rayDepthMaxTotal;\n";
    int k = 0;
    for (;;) {
        // The index in every name keeps the copies from colliding when they share one unit.
        structs += Fmt("uniformblock m_aWeights_k@\n{\n\tfloat a[1];\n};\n\n", k);
        globals += Fmt("uniform vec3 m_vColor_k@;\nuniform float m_fScale_k@;\nuniform sampler2D m_tTex_k@;\n"
                       "uniform int m_iWeightsLength_k@;\nmutable uniform float m_fGain_k@ = 1.0;\nuniform primitive m_hTarget_k@;\n"
                       "float m_member_k@;\nfloat m_aCache_k@[4];\n",
                       k);
        prototypes += Fmt("vec3 Class@_Shade_k@(vec3 N, vec3 V);\nfloat Class@_Weight_k@(int i);\n"
                          "vec3 Interface@_Eval(int iThis, vec3 N, vec3 V);\nvoid __ctor__k@();\n",
                          k);
        // Shade of class k calls the interface of class k-1, which calls that class's Shade, so
        // the classes form one chain down to class 0. In the body, the mask 2147483647 clears the
        // sign bit, so bits times 2^-31 puts jitter between 0 and 1, and bits&3 stays inside the
        // four-entry cache.
        definitions += Fmt(R"(float Class@_Weight_k@(int i)
{
	return (m_aWeights_k@.a[i]*m_fGain_k@);
}

vec3 Class@_Shade_k@(vec3 N, vec3 V)
{
	vec3 result = vec3(0.0);
	float w = 0.0;
	for(int i = 0;
	(i<m_iWeightsLength_k@);i++)
	{
		w+= Class@_Weight_k@(i);
		result = (result+((m_vColor_k@*Class@_Weight_k@(i))*max(dot(N, V), 0.0)));
	}
	if ((w>0.0))
		result = (result/w);

	else
		result = vec3(0.5000000000000000);
	vec4 t = texture2D(m_tTex_k@, (FrontUVQ.xy*m_fScale_k@));
	int bits = ((rngState.x^(rngState.y<<13))&2147483647);
	float jitter = (float(bits)*4.656612873077393e-10);
	result = mix(result, t.rgb, clamp((m_fScale_k@--jitter), 0.0, 1.0));
	m_aCache_k@[(bits&3)] = w;
	// optimizer removed call to empty function Empty_k@
	// emitting parameters of removed call as standalone expressions:
	{
		w;
		N;
	};
	return (result+(Interface$_Eval(0, N, V)*0.5));
}

vec3 Interface@_Eval(int iThis, vec3 N, vec3 V)
{
	if ((iThis==0))
		return Class@_Shade_k@(N, V);
	if ((iThis==1))
		return (Class@_Shade_k@(V, N)*m_vColor_k@);
	return vec3(0.0);
}

void __ctor__k@()
{
	m_member_k@ = (m_fScale_k@*2.0);
	m_fGain_k@ = (m_fGain_k@+m_member_k@);
}

)",
                           k);
        ++k;
        // The four parts grow separately and are joined again on each pass, because declarations
        // have to stay ahead of the definitions that use them.
        p.graph = structs + "\n" + globals + "\n" + prototypes + "\n" + definitions;
        // Each class adds 66 lines and the fixed text 14, so a target of 5000 stops at 75 classes
        // with 4964 lines of graph.
        if (CountLines(p.graph) + 60 >= targetLines)
            break;
    }
    // The first class may not call an interface before it; give Interface$ of class 0 a base.
    p.graph.replace(p.graph.find("Interface0_Eval(0, N, V)"), 24, "vec3(0.0)               ");

    std::string root = "\n\nrayattribute vec3 color;\nvarying vec3 Normal;\nfloat g_rayMinContrib;\nivec4 g_rayDepthMax;\n\n";
    // Here k is the number of classes, so '$' names the last one: with 75 classes, Interface74.
    // Calling it from main reaches the whole chain of Shade functions.
    root += Fmt("vec3 Interface$_Eval(int iThis, vec3 N, vec3 V);\n", k);
    for (int i = 0; i < k; ++i)
        root += Fmt("void __ctor__k@();\n", i);
    root += "int GetRayCount(int i);\n\nint GetRayCount(int i)\n{\n\treturn (i+1);\n}\n\nvoid setup()\n{\n";
    for (int i = 0; i < 8; ++i)
        root += Fmt("\tbk_OutputRayCount[@] = GetRayCount(@);\n", i);
    root += "}\n\nvoid _ctor_static_k1()\n{\n";
    // Calls the constructor of each class, so these functions are also reachable from the root's
    // main.
    for (int i = 0; i < k; ++i)
        root += Fmt("\t__ctor__k@();\n", i);
    root += Fmt("}\n\nvoid main()\n{\n\t_ctor_static_k1();\n\tcolor = Interface$_Eval(0, normalize(Normal), vec3(0.0, 0.0, 1.0));\n"
                "\taccumulate(__outputAttachmentIndex_o_color, vec4(color, 1.0));\n}\n",
                k);
    root = "uniform int __outputAttachmentIndex_o_color;\n" + root;
    p.root = root;
    p.vertex = "attribute vec3 a_Position;\nattribute vec3 a_Normal;\nattribute vec3 a_FrontUVQ;\n"
               "transformed normalized varying vec3 Normal;\nnormalized varying vec3 FrontUVQ;\n\n\n"
               "void main()\n{\n\tbk_Position = vec4(a_Position, 1.0);\n\tNormal = a_Normal;\n"
               "\tFrontUVQ = (mat3(bk_PrimitiveTransformMatrix)*a_FrontUVQ);\n}\n";
    // Takes the real total, which differs from the target because the root grows by two lines per
    // class.
    p.lines = CountLines(p.graph) + CountLines(p.root) + CountLines(p.vertex);
    return p;
}

void BM_CompileAndLink5000Lines(benchmark::State& state)
{
    const Program p = Generate(5000);
    // A broken generator would measure error paths, not compilation.
    CompileOutput g = Compile(p.graph, Stage::Ray);
    CompileOutput r = Compile(p.root, Stage::Ray);
    CompileOutput v = Compile(p.vertex, Stage::Vertex);
    LinkOutput l = Link({g.unit, r.unit, v.unit});
    if (!g.ok || !r.ok || !v.ok || !l.ok) {
        std::fprintf(stderr, "%s%s%s%s", g.log.c_str(), r.log.c_str(), v.log.c_str(), l.log.c_str());
        state.SkipWithError("generated program does not compile");
        return;
    }
    // The outputs are local to the loop body, so destroying the units and the linked program is
    // part of the measured time.
    for (auto _ : state) {
        CompileOutput graph = Compile(p.graph, Stage::Ray);
        CompileOutput root = Compile(p.root, Stage::Ray);
        CompileOutput vertex = Compile(p.vertex, Stage::Vertex);
        LinkOutput linked = Link({graph.unit, root.unit, vertex.unit});
        benchmark::DoNotOptimize(linked.program);
    }
    state.counters["lines"] = p.lines;
    state.counters["bytes"] = double(p.graph.size() + p.root.size() + p.vertex.size());
}
BENCHMARK(BM_CompileAndLink5000Lines)->Unit(benchmark::kMillisecond);

}

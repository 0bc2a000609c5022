// The checked tree is what the later execution passes consume: these tests pin what they rely on
// (types on expressions, explicit conversions, resolved names and overloads, the cross-unit
// resolution of the linked program).

#include "bksl/Ast.h"
#include "bksl/Builtins.h"
#include "bksl/Compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

namespace beamkit::bksl {
namespace {

// Pins the shape of the tree that Compile returns and of the program that Link builds from several
// units. MustCompile supplies a unit and records a failure for any error or warning; Definition
// and BodyStatements then reach statements by position, while VisitExprs and Dump walk the
// expressions below them. The tests move from single trees to stage rules and then to linking,
// where cross-unit answers come from the program and the units stay as they were. Nodes are plain
// pointers reached through a unit, so the tests hold its shared pointer while they read them.
std::shared_ptr<const CompiledUnit> MustCompile(const std::string& text, Stage stage)
{
    CompileOutput out = Compile(text, stage);
    EXPECT_TRUE(out.ok) << out.log;
    EXPECT_EQ(out.log, "");
    return out.unit;
}

// Gives null both for an unknown signature and for a function that has only a prototype. A
// signature is the name with its parameter types and no blanks, as in Scale(float,int).
const FunctionDef* Definition(const CompiledUnit& unit, std::string_view signature)
{
    const FunctionSymbol* s = unit.FindFunction(signature);
    return s ? s->def : nullptr;
}

// Statements of a function body in order (top level of the body only).
std::vector<const Stmt*> BodyStatements(const FunctionDef* def)
{
    // The caller must pass a definition that exists, since its body is read without a check.
    std::vector<const Stmt*> out;
    for (const Stmt* s : def->body->stmts)
        out.push_back(s);
    return out;
}

// Visits the node first, then its operands a, b and c, then the arguments. Empty operands end the
// recursion, so a caller need not know which kinds of expression use which of them.
void VisitExprs(const Expr* e, const std::function<void(const Expr*)>& fn)
{
    if (!e)
        return;
    fn(e);
    VisitExprs(e->a, fn);
    VisitExprs(e->b, fn);
    VisitExprs(e->c, fn);
    for (const Expr* arg : e->args)
        VisitExprs(arg, fn);
}

TEST(BkslTree, ExpressionsCarryTypesAndExplicitConversions)
{
    auto unit = MustCompile(R"(uniformblock W
{
	float a[1];
};

float Scale(float x, int n);

float Scale(float x, int n)
{
	return (x*n);
}

void main()
{
	float f = 1;
	vec3 v = vec3(1, 2.0, 3);
	int k = max(1, 2);
	float s = Scale(2, 3);
	vec2 p = v.zx;
	float w = W.a[4];
}
)",
                            Stage::Ray);
    // MustCompile records a failure but still returns, possibly with null, so each test has to
    // stop here before it uses the unit.
    ASSERT_TRUE(unit);
    const FunctionDef* main = Definition(*unit, "main()");
    ASSERT_TRUE(main);
    auto stmts = BodyStatements(main);
    // The checks below address statements by index, so the count must stop the test if the source
    // and the indices drift apart.
    ASSERT_EQ(stmts.size(), 6u);

    // float f = 1;  -> Convert(IntConst 1) typed float
    const VarDecl* f = stmts[0]->decl;
    ASSERT_TRUE(f && f->init);
    EXPECT_EQ(f->init->kind, ExprKind::Convert);
    EXPECT_EQ(f->init->type.base, BaseType::Float);
    EXPECT_EQ(f->init->a->kind, ExprKind::IntConst);

    // vec3(1, 2.0, 3): a constructor typed vec3; components keep their own types.
    const Expr* ctor = stmts[1]->decl->init;
    EXPECT_EQ(ctor->kind, ExprKind::Construct);
    EXPECT_EQ(ctor->type.base, BaseType::Vec3);
    ASSERT_EQ(ctor->args.size, 3u);
    EXPECT_EQ(ctor->args[0]->type.base, BaseType::Int);

    // max(1, 2) resolves to the integer built-in, exact match preferred over conversion.
    const Expr* call = stmts[2]->decl->init;
    ASSERT_EQ(call->kind, ExprKind::BuiltinCall);
    EXPECT_EQ(call->builtin->id, BuiltinId::Max);
    EXPECT_EQ(call->type.base, BaseType::Int);
    // The parameter type identifies the overload that was chosen, which the type of the call alone
    // would show only indirectly.
    EXPECT_EQ(call->builtin->params[0].base, BaseType::Int);

    // Scale(2, 3): user function, first argument converted, second exact.
    const Expr* user = stmts[3]->decl->init;
    ASSERT_EQ(user->kind, ExprKind::Call);
    ASSERT_TRUE(user->fn);
    EXPECT_EQ(user->fn->signature, "Scale(float,int)");
    // The prototype and the later definition share one symbol, so a call reaches the body
    // whichever of them came first.
    EXPECT_EQ(user->fn->def, Definition(*unit, "Scale(float,int)"));
    EXPECT_EQ(user->args[0]->kind, ExprKind::Convert);
    EXPECT_EQ(user->args[1]->kind, ExprKind::IntConst);
    // Only user functions are listed. The calls to max and to the vec3 constructor leave no entry.
    ASSERT_EQ(main->callees.size(), 1u);
    EXPECT_EQ(main->callees[0], user->fn);

    // (x*n) inside Scale: the int operand is converted, the product is float.
    const Stmt* ret = Definition(*unit, "Scale(float,int)")->body->stmts[0];
    ASSERT_EQ(ret->kind, StmtKind::Return);
    EXPECT_EQ(ret->expr->type.base, BaseType::Float);
    // The parentheses leave no node of their own, so the product is the return expression itself.
    // Its right side is the conversion, and below that is the reference to parameter n.
    EXPECT_EQ(ret->expr->b->kind, ExprKind::Convert);
    EXPECT_EQ(ret->expr->b->a->var->scope, VarScope::Param);

    // v.zx: swizzle components as indices.
    const Expr* sw = stmts[4]->decl->init;
    ASSERT_EQ(sw->kind, ExprKind::Swizzle);
    EXPECT_EQ(sw->swizzleLen, 2);
    // Components count from 0 in the order x, y, z, w, so zx becomes 2 and then 0.
    EXPECT_EQ(sw->swizzle[0], 2);
    EXPECT_EQ(sw->swizzle[1], 0);
    // The reference points to the very declaration in statement 1, so later passes need no lookup
    // by name.
    EXPECT_EQ(sw->a->var, stmts[1]->decl);

    // W.a[4]: block instance, member 0, indexed past its declared single element.
    const Expr* idx = stmts[5]->decl->init;
    // The tree reads from the outside in: the index, then the field, then the reference to the
    // block. Because MustCompile demands an empty log, this index past the declared size must not
    // even give a warning, unlike one into a plain uniform array.
    ASSERT_EQ(idx->kind, ExprKind::Index);
    ASSERT_EQ(idx->a->kind, ExprKind::Field);
    EXPECT_EQ(idx->a->fieldIndex, 0);
    EXPECT_TRUE(idx->a->a->var->isBlock);

    // Locals are numbered per function for the frame layout.
    std::vector<int> slots;
    for (const Stmt* s : stmts)
        slots.push_back(s->decl->index);
    EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Six locals take slots 0 to 5 in order of declaration, so the count is also the first free
    // slot.
    EXPECT_EQ(main->localCount, 6);
}

TEST(BkslTree, EveryExpressionOfAValidUnitIsTypedAndUnpoisoned)
{
    auto unit = MustCompile(R"(uniform sampler2D tex;
rayattribute ivec2 rngState;

void main()
{
	int bits = ((rngState.x^(rngState.y<<13))&2147483647);
	vec4 t = texture2D(tex, vec2(float(bits), 0.5));
	float g = (t.x--t.y);
	bool b = (((g<1.0)&&(g>-1.0))^^true);
	for(int i = 0;
	(i<4);i++)
	{
		g+= (b) ? (float(i)) : (0.5);
	}
}
)",
                            Stage::Ray);
    ASSERT_TRUE(unit);
    int count = 0;
    // The walk calls itself for nested statements, so it needs a named std::function that it can
    // capture by reference.
    std::function<void(const Stmt*)> walk = [&](const Stmt* s) {
        if (!s)
            return;
        auto check = [&](const Expr* e) {
            VisitExprs(e, [&](const Expr* x) {
                ++count;
                EXPECT_FALSE(x->poisoned);
                // A void type is allowed only on a call to a built-in, since such a function may
                // return nothing. Anywhere else it would mean that an expression never got its
                // type.
                EXPECT_TRUE(x->type.base != BaseType::Void || x->kind == ExprKind::BuiltinCall) << int(x->kind);
                if (x->kind == ExprKind::VarRef) {
                    EXPECT_TRUE(x->var);
                }
            });
        };
        check(s->expr);
        // A for loop keeps its step as an expression but its initialiser as a statement, so the
        // one is checked here and the other is walked below.
        check(s->iter);
        if (s->decl)
            check(s->decl->init);
        walk(s->init);
        walk(s->body);
        walk(s->elseBody);
        for (const Stmt* c : s->stmts)
            walk(c);
    };
    walk(Definition(*unit, "main()")->body);
    // Guards against a walk that reaches almost nothing, in which case the checks above would pass
    // without testing anything.
    EXPECT_GT(count, 30);

    // "(t.x--t.y)" is t.x minus the negation of t.y, not a post-decrement.
    const Expr* diff = Definition(*unit, "main()")->body->stmts[2]->decl->init;
    ASSERT_EQ(diff->kind, ExprKind::Binary);
    EXPECT_EQ(diff->op, Op::Sub);
    ASSERT_EQ(diff->b->kind, ExprKind::Unary);
    EXPECT_EQ(diff->b->op, Op::Neg);
}

// A compact picture of an expression tree: (op operands...), conversions as (float x).
std::string Dump(const Expr* e)
{
    switch (e->kind) {
    case ExprKind::IntConst: return std::to_string(e->intValue);
    // Literals are cut to whole numbers to keep the expected text short: 2.0 prints as 2, and 0.5
    // would print as 0. Cases compared through this function should therefore use whole values.
    case ExprKind::FloatConst: return std::to_string(int(e->floatValue));
    case ExprKind::VarRef: return std::string(e->name);
    case ExprKind::Convert: return "(" + TypeName(e->type) + " " + Dump(e->a) + ")";
    case ExprKind::Unary: {
        // Prefix and postfix forms and plain negation get different names, because telling them
        // apart is the point of the comparison.
        const char* name = e->op == Op::PreInc ? "pre++" : e->op == Op::PreDec ? "pre--"
                           : e->op == Op::PostInc ? "post++" : e->op == Op::PostDec ? "post--"
                           : e->op == Op::Neg ? "neg" : e->op == Op::Plus ? "pos" : "unary";
        return "(" + std::string(name) + " " + Dump(e->a) + ")";
    }
    case ExprKind::Binary: return "(" + std::string(OpText(e->op)) + " " + Dump(e->a) + " " + Dump(e->b) + ")";
    case ExprKind::Assign:
        // A compound assignment stores the arithmetic operator, so the equals sign is added here
        // and a*=b prints as (*= a b).
        return "(" + std::string(e->op == Op::Assign ? "=" : std::string(OpText(e->op)) + "=") + " " + Dump(e->a) + " "
               + Dump(e->b) + ")";
    // Other kinds all print alike, so a new case with a call or a constructor would need its own
    // branch to be checked at all.
    default: return "?";
    }
}

TEST(BkslTree, PrintedTextWithoutBlanksReadsAsThePrinterMeantIt)
{
    // The printer writes binary operators without blanks and unary ones without parentheses,
    // and assignments without parentheses; where GLSL's reading would be an error, the other
    // reading is the one the printer produced.
    struct Case {
        // Whether a name can be written decides some readings. u is a uniform, so --u can only be
        // two negations, while --a on a local stays a decrement. In (a+b = c) the sum cannot be
        // assigned to, so the assignment takes b alone. In (a--2) the literal is negated as an
        // integer first and the result is then converted.
        const char* text;
        const char* tree;
    } cases[] = {
        {"(a--b)", "(- a (neg b))"},
        {"(a++b)", "(+ a (pos b))"},
        {"(a--2)", "(- a (float (neg 2)))"},
        {"(a--(b*c))", "(- a (neg (* b c)))"},
        {"--u", "(neg (neg u))"},
        {"--a", "(pre-- a)"},
        {"(a+b = c)", "(+ a (= b c))"},
        {"(a*b*= 2.0)", "(* a (*= b 2))"},
        {"(a---b)", "(- (post-- a) b)"},
        {"(a-(-b))", "(- a (neg b))"},
        {"a = b = c", "(= a (= b c))"},
        {"(((a+b)+c)+a)", "(+ (+ (+ a b) c) a)"},
        {"a+b*c-a", "(- (+ a (* b c)) a)"},
    };
    for (const Case& c : cases) {
        // The names the cases use are declared here, all as float, so a conversion appears only
        // around an integer literal.
        std::string text = std::string("uniform float u;\nvoid main()\n{\n\tfloat a = 1.0;\n\tfloat b = 2.0;\n\tfloat c = 3.0;\n\tfloat d = ")
                           + c.text + ";\n}\n";
        CompileOutput out = Compile(text, Stage::Ray);
        ASSERT_TRUE(out.ok) << c.text << "\n" << out.log;
        const FunctionDef* main = Definition(*out.unit, "main()");
        // Statements 0 to 2 declare a, b and c, which makes the expression under test the
        // initialiser of statement 3.
        EXPECT_EQ(Dump(main->body->stmts[3]->decl->init), c.tree) << c.text;
    }
}

TEST(BkslTree, PrintedArrayConstructorBuildsAnArray)
{
    // The text writes the element type without brackets, so the declaration on the left has to
    // turn it into an array constructor. With a scalar on the left the same words would be an
    // ordinary conversion.
    auto unit = MustCompile("const float kW[3] = float(0.25, 0.5, 0.25);\nfloat kU[] = float(1.0, 2.0);\nvoid main()\n{\n}\n",
                            Stage::Ray);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->globals.size(), 2u);
    const VarDecl* w = unit->globals[0];
    EXPECT_EQ(w->type, (Type{BaseType::Float, 3, nullptr}));
    ASSERT_TRUE(w->init);
    EXPECT_EQ(w->init->kind, ExprKind::Construct);
    EXPECT_EQ(w->init->type.arraySize, 3);
    // An unsized declaration takes its size from the constructor.
    EXPECT_EQ(unit->globals[1]->type.arraySize, 2);
}

TEST(BkslTree, StageDecidesTheFormOfTheRayCount)
{
    // The bool form keeps vertex built-ins for true and accepts either ray-count form for false.
    EXPECT_TRUE(Compile("void main()\n{\n\tbk_Position = vec4(0.0);\n}\n", true).ok);
    CompileOutput any = Compile("void setup()\n{\n\tbk_OutputRayCount = 1;\n}\nvoid main()\n{\n}\n", false);
    ASSERT_TRUE(any.ok) << any.log;
    // Passing false does not select the ray stage. The unit records that its stage was left open.
    EXPECT_EQ(UnitStage(*any.unit), Stage::Unspecified);
    EXPECT_EQ(UnitStage(*Compile("void main()\n{\n}\n", Stage::Frame).unit), Stage::Frame);

    // The frame stage takes the plain count, both ray stages the indexed one, an unspecified stage
    // either form, and the vertex stage neither. Writing bk_Position is reserved for the vertex
    // stage.
    struct Case {
        Stage stage;
        const char* body;
        bool ok;
    } cases[] = {
        {Stage::Frame, "bk_OutputRayCount = 2;", true},
        {Stage::Frame, "bk_OutputRayCount[1] = 2;", false},
        {Stage::Ray, "bk_OutputRayCount[1] = 2;", true},
        {Stage::Ray, "bk_OutputRayCount = 2;", false},
        {Stage::PrefixRay, "bk_OutputRayCount[7] = 2;", true},
        {Stage::Unspecified, "bk_OutputRayCount[1] = 2;", true},
        {Stage::Vertex, "bk_OutputRayCount = 2;", false},
        {Stage::Vertex, "bk_Position = vec4(1.0);", true},
        {Stage::Ray, "bk_Position = vec4(1.0);", false},
        {Stage::Frame, "bk_SamplePosition = vec2(bk_FragCoord);", true},
        {Stage::Ray, "vec3 p = (bk_RayOrigin+(bk_RayDirection*bk_HitDistance));", true},
        {Stage::Vertex, "mat4 m = bk_PrimitiveTransformMatrixInverseTranspose;", true},
    };
    for (const Case& c : cases) {
        // Each body goes into setup and there is no main, which also shows that a missing main
        // does not fail a compile.
        std::string text = std::string("void setup()\n{\n\t") + c.body + "\n}\n";
        CompileOutput out = Compile(text, c.stage);
        EXPECT_EQ(out.ok, c.ok) << c.body << " in stage " << int(c.stage) << "\n" << out.log;
    }
}

// Calls Shade_k1 with only a prototype in sight. That compiles, and the body has to come from
// another unit at link time.
const char* kRoot = R"(rayattribute vec3 color;
float g_rayMinContrib;
uniform float u_shared;
varying vec3 Normal;

vec3 Shade_k1(vec3 n);

void setup()
{
}

void main()
{
	g_rayMinContrib = u_shared;
	color = Shade_k1(Normal);
}
)";

// Supplies the body that the root lacks, and has neither main nor setup. It repeats color and
// g_rayMinContrib, so linking has to merge them, and adds one uniform of its own.
const char* kGraph = R"(rayattribute vec3 color;
float g_rayMinContrib;
uniform float u_graphOnly;

vec3 Shade_k1(vec3 n);

vec3 Shade_k1(vec3 n)
{
	return (n*(g_rayMinContrib+u_graphOnly));
}
)";

// Declares Normal with qualifiers that the ray side leaves out, and a g_rayMinContrib that belongs
// to the vertex stage alone. Both serve the checks on how globals merge.
const char* kVertex = R"(attribute vec3 a_Position;
attribute vec3 a_Normal;
uniform float u_shared;
transformed normalized varying vec3 Normal;
float g_rayMinContrib;

void main()
{
	g_rayMinContrib = u_shared;
	bk_Position = vec4(a_Position, 1.0);
	Normal = a_Normal;
}
)";

TEST(BkslLinkedProgram, ResolvesAcrossUnitsAndMergesGlobals)
{
    auto root = MustCompile(kRoot, Stage::Ray);
    auto graph = MustCompile(kGraph, Stage::Ray);
    auto vertex = MustCompile(kVertex, Stage::Vertex);
    ASSERT_TRUE(root && graph && vertex);
    LinkOutput out = Link({root, graph, vertex});
    ASSERT_TRUE(out.ok) << out.log;
    const LinkedProgram& p = *out.program;

    // The root's prototype reaches the graph's definition.
    const FunctionSymbol* proto = root->FindFunction("Shade_k1(vec3)");
    ASSERT_TRUE(proto);
    // Linking does not fill in the prototype, so callers must ask the program for the body and not
    // read def from the symbol.
    EXPECT_EQ(proto->def, nullptr);
    EXPECT_EQ(p.Resolve(proto), Definition(*graph, "Shade_k1(vec3)"));
    EXPECT_EQ(p.main, Definition(*root, "main()"));
    EXPECT_EQ(p.setup, Definition(*root, "setup()"));
    // Both units define main, and they do not clash because the vertex entry point is held
    // separately.
    EXPECT_EQ(p.vertexMain, Definition(*vertex, "main()"));
    EXPECT_NE(p.main, p.vertexMain);

    auto global = [](const CompiledUnit& u, std::string_view name) -> const VarDecl* {
        for (const VarDecl* v : u.globals)
            if (v->name == name)
                return v;
        return nullptr;
    };
    // Same-named ray-side globals and ray attributes are one variable.
    EXPECT_EQ(p.GlobalIndexOf(global(*root, "color")), p.GlobalIndexOf(global(*graph, "color")));
    EXPECT_EQ(p.GlobalIndexOf(global(*root, "g_rayMinContrib")), p.GlobalIndexOf(global(*graph, "g_rayMinContrib")));
    // The vertex stage's private global stays apart from the ray stage's of the same name.
    EXPECT_NE(p.GlobalIndexOf(global(*vertex, "g_rayMinContrib")), p.GlobalIndexOf(global(*root, "g_rayMinContrib")));
    // Uniforms and varyings are shared by both stages; the varying keeps the vertex qualifier.
    int uniform = p.GlobalIndexOf(global(*root, "u_shared"));
    EXPECT_EQ(uniform, p.GlobalIndexOf(global(*vertex, "u_shared")));
    int normal = p.GlobalIndexOf(global(*root, "Normal"));
    // Has to come before the index is used on the globals. It also rules out that two failed
    // lookups compare as equal.
    ASSERT_GE(normal, 0);
    EXPECT_EQ(normal, p.GlobalIndexOf(global(*vertex, "Normal")));
    EXPECT_EQ(p.globals[normal].storage, Storage::TransformedNormalizedVarying);
    EXPECT_TRUE(p.globals[normal].vertexStage && p.globals[normal].rayStage);

    // The tables answer the same locations the linked globals hold.
    for (const UniformInfo& u : out.uniforms) {
        bool found = false;
        for (const LinkedGlobal& g : p.globals)
            if (g.name == u.name && IsUniformStorage(g.storage)) {
                EXPECT_EQ(g.location, u.location);
                found = true;
            }
        EXPECT_TRUE(found) << u.name;
    }
    // Root and vertex both declare u_shared, but it is listed once. It comes first because the
    // root was passed first.
    ASSERT_EQ(out.uniforms.size(), 2u);
    EXPECT_EQ(out.uniforms[0].name, "u_shared");
    EXPECT_EQ(out.uniforms[1].name, "u_graphOnly");
    ASSERT_EQ(out.attributes.size(), 2u);
    EXPECT_EQ(out.attributes[1].name, "a_Normal");
    EXPECT_EQ(out.attributes[1].location, 1);
}

TEST(BkslLinkedProgram, UnitsAreSharedNotChangedByLinking)
{
    auto root = MustCompile(kRoot, Stage::Ray);
    auto graph = MustCompile(kGraph, Stage::Ray);
    ASSERT_TRUE(root && graph);
    LinkOutput first = Link({root, graph});
    LinkOutput second = Link({graph, root});
    ASSERT_TRUE(first.ok && second.ok) << first.log << second.log;
    // The same units serve two programs; each program resolves into the same definitions.
    const FunctionSymbol* proto = root->FindFunction("Shade_k1(vec3)");
    // The same pointer from both programs shows that neither link copied the function's tree.
    EXPECT_EQ(first.program->Resolve(proto), second.program->Resolve(proto));
    EXPECT_EQ(proto->def, nullptr);
    // Order of units decides location order.
    EXPECT_EQ(first.uniforms[0].name, "u_shared");
    EXPECT_EQ(second.uniforms[0].name, "u_graphOnly");
}

TEST(BkslLinkedProgram, RefusesMissingOrFailedUnits)
{
    EXPECT_FALSE(Link({}).ok);
    EXPECT_EQ(Link({}).log, "ERROR: Link: no shader objects to link\n");
    // A failed compile gives a null unit, so this also checks that Link accepts a null entry and
    // reports it.
    CompileOutput bad = Compile("void main() { undeclared = 1; }", Stage::Ray);
    ASSERT_FALSE(bad.ok);
    LinkOutput out = Link({bad.unit});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.log, "ERROR: Link: a shader object has not been compiled successfully\n");
    EXPECT_TRUE(out.uniforms.empty());
    EXPECT_EQ(out.program, nullptr);
}

TEST(BkslLinkedProgram, UnitsOutliveTheSourceText)
{
    // The runtime frees a shader's source when it is replaced; the compiled unit keeps its own.
    auto source = std::make_unique<std::string>(kGraph);
    CompileOutput graph = Compile(*source, Stage::Ray);
    // Overwriting before freeing makes the test decisive. A unit that still pointed into the
    // source could otherwise find the old text intact in released memory and pass by luck.
    std::fill(source->begin(), source->end(), '#');
    source.reset();
    auto root = MustCompile(kRoot, Stage::Ray);
    ASSERT_TRUE(graph.ok && root);
    LinkOutput out = Link({root, graph.unit});
    ASSERT_TRUE(out.ok) << out.log;
    EXPECT_EQ(out.uniforms.back().name, "u_graphOnly");
    EXPECT_NE(graph.unit->FindFunction("Shade_k1(vec3)"), nullptr);
}

TEST(BkslLinkedProgram, CompilesAndLinksConcurrently)
{
    // Contexts on different threads compile at the same time; the built-in tables are shared.
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is not resized, so no lock is needed.
    // Separate ints matter, because the packed bits of a vector of bool would share memory.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 20; ++i) {
                // Even threads leave the stage open and odd ones name it, so both kinds of root
                // are linked with the same partners.
                CompileOutput root = Compile(kRoot, t % 2 ? Stage::Ray : Stage::Unspecified);
                CompileOutput graph = Compile(kGraph, Stage::Ray);
                CompileOutput vertex = Compile(kVertex, true);
                // If a compile failed, its unit is null and the link fails too, so the test below
                // needs to look only at the link.
                LinkOutput out = Link({root.unit, graph.unit, vertex.unit});
                if (!out.ok || out.uniforms.size() != 2 || out.attributes.size() != 2)
                    ++failures[t];
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}
}

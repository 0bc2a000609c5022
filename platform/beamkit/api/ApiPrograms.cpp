// Shaders, programs, linking and the program's interface queries.

#include "api/ApiCall.h"
#include "api/TestHooks.h"
#include "ir/Lowering.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace beamkit::api;

// Carries shaders and programs from source text to a program that a primitive can use, and answers
// questions about the linked interface. Each entry point runs its body through Call, which
// supplies the context, and looks up its handles through the helpers here, which raise an error
// and give null for a bad one. The expected order is source, compile, attach, link, use. Compiling
// changes the shader alone, so a program picks up new code only at its next link. A link replaces
// the executable, the lowered form and the layout in place, and the location queries read that
// layout.
bool StageOf(BKenum type, Stage& stage)
{
    switch (type) {
    case BK_RAY_SHADER: stage = Stage::Ray; return true;
    case BK_VERTEX_SHADER: stage = Stage::Vertex; return true;
    case BK_FRAME_SHADER: stage = Stage::Frame; return true;
    case BK_PREFIX_RAY_SHADER: stage = Stage::PrefixRay; return true;
    default: return false;
    }
}

// A shader that calls may still work on: live, or deleted while attached.
Shader* UsableShader(Context& c, BKshader handle)
{
    Shader* s = c.Lookup<Shader>(handle);
    if (!s)
        return c.Raise(BK_INVALID_VALUE, "unknown shader"), nullptr;
    // A shader that was deleted while attached has only deletePending set and passes here. The
    // deleted flag follows once its last program lets go of it.
    if (s->deleted)
        return c.Raise(BK_INVALID_OPERATION, "shader was deleted"), nullptr;
    return s;
}

// Accepts deleted programs as well, so status, log, detach and a repeated delete still work on
// them. Calls that change or bind a program go through LiveProgram instead.
Program* KnownProgram(Context& c, BKprogram handle)
{
    Program* p = c.Lookup<Program>(handle);
    if (!p)
        return c.Raise(BK_INVALID_VALUE, "unknown program"), nullptr;
    return p;
}

Program* LiveProgram(Context& c, BKprogram handle)
{
    Program* p = KnownProgram(c, handle);
    if (p && p->deleted)
        return c.Raise(BK_INVALID_OPERATION, "program was deleted"), nullptr;
    return p;
}

// The linked program whose interface is asked about; raises and gives null otherwise.
const Program* LinkedProgram(Context& c, BKprogram handle, const BKchar* name)
{
    // Deletion is not checked here, because a deleted program that a primitive still uses keeps
    // its layout and can be queried. If no primitive used it, DeleteProgram cleared linked, and
    // the check below refuses it.
    Program* p = KnownProgram(c, handle);
    if (!p)
        return nullptr;
    if (!name)
        return c.Raise(BK_INVALID_VALUE, "null name"), nullptr;
    if (!p->linked)
        return c.Raise(BK_INVALID_OPERATION, "program is not linked"), nullptr;
    return p;
}

std::string ShaderLabel(const Shader& s)
{
    return s.name.empty() ? std::string("-unnamed-") : s.name;
}

// A linked program that runs in the interpreter where native code was expected runs, but slower:
// the caller is told once, at the link, which program and why.
void ReportInterpreted(Context& c, const Program& p)
{
    // Stays silent unless lowering left a reason for the lack of native code, so a program
    // interpreted without such a reason is not reported.
    if (!p.linked || !p.lowered || p.lowered->native || p.lowered->nativeFailure.empty() || !c.callback)
        return;
    const std::string label = p.name.empty() ? std::string("-unnamed-") : p.name;
    const std::string text = std::string(c.call) + ": program '" + label + "' runs in the interpreter: " +
                             p.lowered->nativeFailure;
    c.callback(BK_PROGRAM_INTERPRETED, 0, 0, text.c_str(), c.user);
}

// Builds the program anew from its attached shaders. The old result is dropped first, so each
// early return leaves the program unlinked with the log as the only trace of what went wrong. The
// generation advances for a failed link too, since the earlier layout is gone either way.
void Link(Program& p)
{
    ++p.linkGeneration;
    p.linked = false;
    p.executable.reset();
    p.lowered.reset();
    p.ClearLayout();
    p.log.clear();

    std::string log;
    bool haveStage = false;
    Stage stage = Stage::Ray;
    std::vector<std::shared_ptr<const beamkit::bksl::CompiledUnit>> units;
    // Kept parallel to units, so that the unit index reported by lowering can be turned back into
    // a shader's name.
    std::vector<const Shader*> unitShaders; // the shader of each unit
    for (const Shader* s : p.shaders) {
        if (!s->compiled || !s->unit) {
            // The loop goes on after an error so that one link attempt lists the problems of all
            // attached shaders.
            log += "ERROR: Link: shader '" + ShaderLabel(*s) + "' is not compiled\n";
            continue;
        }
        units.push_back(s->unit);
        unitShaders.push_back(s);
        // A vertex shader combines with any other stage and never decides the program's stage. A
        // program with vertex shaders alone therefore ends with haveStage false and is refused.
        if (s->stage == Stage::Vertex)
            continue;
        // Each shader is compared with the last non-vertex one before it, not with the first. Ray,
        // frame, ray thus logs two errors: frame against ray, then ray against frame.
        if (haveStage && s->stage != stage)
            log += "ERROR: Link: shader '" + ShaderLabel(*s) + "' belongs to another stage than the shaders before it\n";
        haveStage = true;
        stage = s->stage;
    }
    // Reported only when nothing else went wrong; otherwise an uncompiled ray shader would also be
    // announced as missing.
    if (!haveStage && log.empty())
        log += "ERROR: Link: the program has no ray, frame or prefix ray shader\n";
    if (!log.empty()) {
        p.log = log;
        return;
    }
    beamkit::bksl::LinkOutput out = beamkit::bksl::Link(units);
    // The linker's log is taken before the result is checked, so its text reaches the caller on
    // success as well as on failure.
    p.log = std::move(out.log);
    if (!out.ok || !out.program)
        return;
    beamkit::ir::LowerOutput lowered = beamkit::ir::Lower(*out.program);
    if (!lowered.ok) {
        std::string where;
        if (lowered.unit >= 0 && static_cast<std::size_t>(lowered.unit) < unitShaders.size())
            where = "shader '" + ShaderLabel(*unitShaders[static_cast<std::size_t>(lowered.unit)]) + "' ";
        if (lowered.line > 0)
            where += "line " + std::to_string(lowered.line) + ": ";
        else if (!where.empty())
            where += ": ";
        p.log += "ERROR: Link: " + where + lowered.error + "\n";
        return;
    }
    // Results move into the program only after both linking and lowering have succeeded. The
    // locations are indexed once the new tables are in place, and linked is set last.
    p.lowered = std::move(lowered.program);
    p.executable = std::move(out.program);
    p.uniforms = std::move(out.uniforms);
    p.blocks = std::move(out.blocks);
    p.attributes = std::move(out.attributes);
    p.IndexLocations();
    p.stage = stage;
    p.linked = true;
}

}

extern "C" {

BKshader bkCreateShader(BKenum type)
{
    return Call("bkCreateShader", BKshader{nullptr}, [&](Context& c) -> BKshader {
        Stage stage;
        if (!StageOf(type, stage))
            return c.Raise(BK_INVALID_ENUM, "unknown shader type"), nullptr;
        Shader* s = c.Make<Shader>();
        s->type = type;
        s->stage = stage;
        // The handle is the object's address. Later calls pass it to Lookup instead of casting it
        // back, so an unknown value gives an error and not a stray pointer.
        return reinterpret_cast<BKshader>(s);
    });
}

void bkDeleteShader(BKshader shader)
{
    Call("bkDeleteShader", [&](Context& c) {
        if (!shader)
            return;
        Shader* s = c.Lookup<Shader>(shader);
        if (!s)
            return c.Raise(BK_INVALID_VALUE, "unknown shader");
        // A second delete (the shader was deleted after a link and is deleted again at shutdown)
        // is harmless by design.
        if (s->deleted || s->deletePending)
            return;
        // Deletion is a request. ReleaseShaderIfUnused acts now if no program holds the shader;
        // otherwise DetachShader tries again each time. A shader attached to two programs is
        // released at the second detach.
        s->deletePending = true;
        c.ReleaseShaderIfUnused(*s);
    });
}

void bkShaderSource(BKshader shader, BKsizei count, const BKchar* const* strings, const BKint* lengths)
{
    Call("bkShaderSource", [&](Context& c) {
        Shader* s = UsableShader(c, shader);
        if (!s)
            return;
        if (count < 0)
            return c.Raise(BK_INVALID_VALUE, "negative count");
        if (count > 0 && !strings)
            return c.Raise(BK_INVALID_VALUE, "null string list");
        // The whole list is checked before any text is joined, so a bad list leaves the previous
        // source as it was.
        for (BKsizei i = 0; i < count; ++i) {
            if (!strings[i])
                return c.Raise(BK_INVALID_VALUE, "null string in the list");
        }
        std::string source;
        for (BKsizei i = 0; i < count; ++i) {
            // A null lengths array or a negative entry means that the string ends at its
            // terminator. Strings "abcdef" and "xy" with lengths 3 and -1 give "abcxy".
            if (lengths && lengths[i] >= 0)
                source.append(strings[i], static_cast<std::size_t>(lengths[i]));
            else
                source.append(strings[i]);
        }
        // Only the source changes. The compile status, unit and log still describe the former text
        // until the next bkCompileShader.
        s->source = std::move(source);
    });
}

void bkShaderString(BKshader shader, BKenum pname, const BKchar* value)
{
    Call("bkShaderString", [&](Context& c) {
        Shader* s = UsableShader(c, shader);
        if (!s)
            return;
        if (pname != BK_SHADER_NAME)
            return c.Raise(BK_INVALID_ENUM, "unknown shader string");
        s->name = value ? value : "";
    });
}

void bkCompileShader(BKshader shader)
{
    Call("bkCompileShader", [&](Context& c) {
        Shader* s = UsableShader(c, shader);
        if (!s)
            return;
        // The former result is dropped first, so a failed compile never leaves an older unit to be
        // linked. Programs linked earlier keep what they have.
        s->compiled = false;
        s->unit.reset();
        s->log.clear();
        if (ShouldFailCompile()) {
            s->log = "ERROR: String 0 Line 1: compilation refused by the test hook\n";
            return;
        }
        beamkit::bksl::CompileOutput out = beamkit::bksl::Compile(s->source, s->stage);
        s->log = std::move(out.log);
        s->compiled = out.ok && out.unit;
        if (s->compiled)
            s->unit = std::move(out.unit);
    });
}

void bkGetShaderiv(BKshader shader, BKenum pname, BKint* params)
{
    Call("bkGetShaderiv", [&](Context& c) {
        Shader* s = UsableShader(c, shader);
        if (!s)
            return;
        if (pname != BK_COMPILE_STATUS)
            return c.Raise(BK_INVALID_ENUM, "unknown shader parameter");
        if (!params)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        *params = s->compiled ? 1 : 0;
    });
}

const BKchar* bkGetShaderString(BKshader shader, BKenum pname)
{
    return Call("bkGetShaderString", static_cast<const BKchar*>(nullptr), [&](Context& c) -> const BKchar* {
        Shader* s = UsableShader(c, shader);
        if (!s)
            return nullptr;
        // The pointers lead into the shader's own strings and hold only until that string changes:
        // the log at the next compile, the source and name when they are set again.
        switch (pname) {
        case BK_SHADER_LOG: return s->log.c_str();
        case BK_SHADER_SOURCE: return s->source.c_str();
        case BK_SHADER_NAME: return s->name.c_str();
        default: return c.Raise(BK_INVALID_ENUM, "unknown shader string"), nullptr;
        }
    });
}

BKprogram bkCreateProgram(void)
{
    return Call("bkCreateProgram", BKprogram{nullptr}, [&](Context& c) {
        return reinterpret_cast<BKprogram>(c.Make<Program>());
    });
}

void bkDeleteProgram(BKprogram program)
{
    Call("bkDeleteProgram", [&](Context& c) {
        if (!program)
            return;
        // A second delete is harmless, because DeleteProgram returns at once for a deleted
        // program. The first one detaches all shaders, which also releases those whose deletion
        // was waiting for it.
        if (Program* p = KnownProgram(c, program))
            c.DeleteProgram(*p);
    });
}

void bkAttachShader(BKprogram program, BKshader shader)
{
    Call("bkAttachShader", [&](Context& c) {
        Program* p = LiveProgram(c, program);
        if (!p)
            return;
        Shader* s = UsableShader(c, shader);
        if (!s)
            return;
        // A shader may appear once per program. This keeps attachCount equal to the number of
        // programs holding it, which the deferred deletion relies on.
        for (const Shader* attached : p->shaders) {
            if (attached == s)
                return c.Raise(BK_INVALID_OPERATION, "shader is attached already");
        }
        p->shaders.push_back(s);
        ++s->attachCount;
    });
}

void bkDetachShader(BKprogram program, BKshader shader)
{
    Call("bkDetachShader", [&](Context& c) {
        Program* p = KnownProgram(c, program);
        if (!p)
            return;
        Shader* s = c.Lookup<Shader>(shader);
        if (!s)
            return c.Raise(BK_INVALID_VALUE, "unknown shader");
        // Either side may already be gone (a program detaches its shaders when deleted): nothing
        // is left to undo then.
        if (p->deleted || s->deleted)
            return;
        bool attached = false;
        for (const Shader* a : p->shaders)
            attached = attached || a == s;
        if (!attached)
            return c.Raise(BK_INVALID_OPERATION, "shader is not attached to the program");
        // This can release the shader if its deletion was pending. The program's linked result is
        // left alone and needs no attached shaders to keep running.
        c.DetachShader(*p, *s);
    });
}

void bkLinkProgram(BKprogram program)
{
    Call("bkLinkProgram", [&](Context& c) {
        if (Program* p = LiveProgram(c, program)) {
            // A failed link raises no error; the caller learns of it from BK_LINK_STATUS and the
            // program log. Primitives that use this program point at the same object, so a failed
            // relink leaves them with an unlinked program.
            Link(*p);
            ReportInterpreted(c, *p);
        }
    });
}

void bkGetProgramiv(BKprogram program, BKenum pname, BKint* params)
{
    Call("bkGetProgramiv", [&](Context& c) {
        Program* p = KnownProgram(c, program);
        if (!p)
            return;
        if (pname != BK_LINK_STATUS)
            return c.Raise(BK_INVALID_ENUM, "unknown program parameter");
        if (!params)
            return c.Raise(BK_INVALID_VALUE, "null destination");
        *params = p->linked ? 1 : 0;
    });
}

const BKchar* bkGetProgramString(BKprogram program, BKenum pname)
{
    return Call("bkGetProgramString", static_cast<const BKchar*>(nullptr), [&](Context& c) -> const BKchar* {
        Program* p = KnownProgram(c, program);
        if (!p)
            return nullptr;
        switch (pname) {
        // Valid until the next link rewrites the log; the name likewise holds until
        // bkProgramString replaces it.
        case BK_PROGRAM_LOG: return p->log.c_str();
        case BK_PROGRAM_NAME: return p->name.c_str();
        default: return c.Raise(BK_INVALID_ENUM, "unknown program string"), nullptr;
        }
    });
}

void bkProgramString(BKprogram program, BKenum pname, const BKchar* value)
{
    Call("bkProgramString", [&](Context& c) {
        Program* p = LiveProgram(c, program);
        if (!p)
            return;
        if (pname != BK_PROGRAM_NAME)
            return c.Raise(BK_INVALID_ENUM, "unknown program string");
        p->name = value ? value : "";
    });
}

BKint bkGetUniformLocation(BKprogram program, const BKchar* name)
{
    return Call("bkGetUniformLocation", BKint{-1}, [&](Context& c) -> BKint {
        const Program* p = LinkedProgram(c, program, name);
        if (!p)
            return -1;
        const std::string text(name);
        // The full text is tried as it stands first, and only then read as an array element.
        if (const int k = p->UniformIndex(text); k >= 0)
            return p->uniforms[static_cast<std::size_t>(k)].location;
        // "name[i]" names element i of an array uniform.
        const std::size_t open = text.find('[');
        // Refuses "[2]", which has no name, and "a[]", where only two characters remain from the
        // bracket on. "a[0]" has three and passes.
        if (open == std::string::npos || open == 0 || text.back() != ']' || text.size() - open < 3)
            return -1;
        const int k = p->UniformIndex(text.substr(0, open));
        if (k < 0)
            return -1;
        long long element = 0;
        for (std::size_t i = open + 1; i + 1 < text.size(); ++i) {
            // Only decimal digits count. The bound is tested before each multiplication, so
            // element stays far inside the range of long long however many digits follow.
            if (text[i] < '0' || text[i] > '9' || element > (1LL << 31))
                return -1;
            element = element * 10 + (text[i] - '0');
        }
        const beamkit::bksl::UniformInfo& u = p->uniforms[static_cast<std::size_t>(k)];
        if (u.location < 0 || element >= u.arraySize)
            return -1;
        // Elements take consecutive locations: with the array at 5 and size 4, element 2 is at 7,
        // and element 4 was refused above. The lookup then confirms that the location belongs to
        // this same uniform.
        const long long location = u.location + element;
        UniformSlot slot;
        if (location > 0x7FFFFFFF || !p->FindLocation(static_cast<int>(location), slot) || slot.uniform != k)
            return -1;
        return static_cast<BKint>(location);
    });
}

BKint bkGetUniformBlockIndex(BKprogram program, const BKchar* name)
{
    return Call("bkGetUniformBlockIndex", BKint{-1}, [&](Context& c) -> BKint {
        const Program* p = LinkedProgram(c, program, name);
        if (!p)
            return -1;
        for (const beamkit::bksl::UniformBlockInfo& b : p->blocks) {
            // Gives the block's own index, not its position in the list.
            if (b.name == name)
                return b.index;
        }
        return -1;
    });
}

BKint bkGetAttribLocation(BKprogram program, const BKchar* name)
{
    return Call("bkGetAttribLocation", BKint{-1}, [&](Context& c) -> BKint {
        const Program* p = LinkedProgram(c, program, name);
        if (!p)
            return -1;
        for (const beamkit::bksl::AttributeInfo& a : p->attributes) {
            if (a.name == name)
                return a.location;
        }
        return -1;
    });
}

void bkUseProgram(BKprogram program)
{
    Call("bkUseProgram", [&](Context& c) {
        Primitive& prim = c.BoundPrimitive();
        if (!program) {
            prim.program = nullptr;
            ++prim.version;
            return;
        }
        Program* p = LiveProgram(c, program);
        // A deleted program cannot be bound anew, although primitives that already use it keep it.
        if (!p)
            return;
        if (!p->linked)
            return c.Raise(BK_INVALID_OPERATION, "program is not linked");
        prim.program = p;
        // Called for its effect on the primitive; the returned reference is not needed. Values are
        // kept per program, so those of the program used before are not overwritten.
        prim.ValuesFor(*p);
        ++prim.version;
    });
}

}

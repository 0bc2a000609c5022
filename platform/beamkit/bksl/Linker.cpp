/*
 * Joins separately compiled units into one program: merged globals, numbered interface slots and a
 * table from function symbols to definitions. Link makes a Linker for one run; Run first vets the
 * mix of stages and stops there if it does not fit, then merges globals, checks varyings, numbers
 * locations and resolves functions. The steps share _program and _diag and depend on their order,
 * because locations go to merged globals and the call walk needs the definition table. Problems
 * are logged rather than thrown, so one run can report several, and a single error withholds the
 * program.
 */
#include "bksl/Ast.h"
#include "bksl/Compiler.h"
#include "bksl/Diagnostics.h"

#include <new>
#include <unordered_map>
#include <unordered_set>

namespace beamkit::bksl {

namespace {

bool SameType(const Type& a, const Type& b);

// Units are compiled separately, so one struct or block has a StructDef per unit.
bool SameStruct(const StructDef* a, const StructDef* b)
{
    if (a == b)
        return true;
    if (!a || !b || a->name != b->name || a->isUniformBlock != b->isUniformBlock || a->members.size != b->members.size)
        return false;
    // Members are compared by position, so { vec3 p; float r; } and { float r; vec3 p; } are
    // different structs although they hold the same fields.
    for (size_t i = 0; i < a->members.size; ++i)
        if (a->members[i]->name != b->members[i]->name || !SameType(a->members[i]->type, b->members[i]->type))
            return false;
    return true;
}

bool SameType(const Type& a, const Type& b)
{
    if (a.base != b.base || a.arraySize != b.arraySize)
        return false;
    return a.base != BaseType::Struct || SameStruct(a.structDef, b.structDef);
}

std::string Q(std::string_view s) { return Quote(s); }

std::string QualifierText(Storage s) { return s == Storage::None ? "'none'" : Q(StorageName(s)); }

// Functions of one stage group, keyed by signature. The vertex stage and the ray stage get a Side
// each, so both may define main() without clashing. The pointers refer to objects owned by the
// compiled units.
struct Side {
    bool vertex = false;
    std::unordered_map<std::string, const FunctionDef*> definitions;
    std::unordered_map<std::string, const FunctionSymbol*> firstDeclaration;
};

// Holds the state of one link. _units refers to the caller's vector, which must outlive this
// object; the program takes its own copy of the shared pointers, which keeps the declarations and
// functions it points to alive after linking.
class Linker {
public:
    explicit Linker(const std::vector<std::shared_ptr<const CompiledUnit>>& units)
        : _units(units)
    {
        _program = std::make_shared<LinkedProgram>();
        _program->units = units;
    }

    LinkOutput Run()
    {
        LinkOutput out;
        // The later steps dereference the unit pointers unchecked and rely on there being at most
        // one vertex unit, so CheckUnits has to pass first.
        if (CheckUnits()) {
            MergeGlobals();
            CheckVaryings();
            AssignLocations(out);
            LinkFunctions();
        }
        out.ok = _diag.ErrorCount() == 0;
        out.log = _diag.TakeLog();
        if (out.ok)
            out.program = _program;
        else {
            // AssignLocations fills these lists even when an earlier step has logged an error, so
            // a failed link empties them again.
            out.uniforms.clear();
            out.blocks.clear();
            out.attributes.clear();
        }
        return out;
    }

private:
    bool CheckUnits()
    {
        if (_units.empty()) {
            _diag.LinkError("no shader objects to link");
            return false;
        }
        int vertexUnits = 0;
        int rayUnits = 0;
        Stage rayStage = Stage::Unspecified;
        for (const auto& u : _units) {
            if (!u) {
                _diag.LinkError("a shader object has not been compiled successfully");
                return false;
            }
            if (u->stage == Stage::Vertex) {
                ++vertexUnits;
                continue;
            }
            ++rayUnits;
            // A unit of unspecified stage counts as a ray unit and goes with whichever ray stage
            // the others name. If none names one, the program's stage stays Unspecified.
            if (u->stage == Stage::Unspecified)
                continue;
            if (rayStage != Stage::Unspecified && rayStage != u->stage) {
                _diag.LinkError("shader objects of different ray stages cannot be linked together");
                return false;
            }
            rayStage = u->stage;
        }
        if (vertexUnits > 1) {
            _diag.LinkError("more than one vertex shader object");
            return false;
        }
        if (rayUnits == 0) {
            _diag.LinkError("a program needs at least one shader object of a ray stage");
            return false;
        }
        _program->stage = rayStage;
        return true;
    }

    void MergeGlobals()
    {
        // Maps a name to an index in _program->globals, not to a pointer, because push_back may
        // move the elements.
        std::unordered_map<std::string, int> byKey;
        for (const auto& u : _units) {
            const bool vertex = u->stage == Stage::Vertex;
            for (const VarDecl* d : u->globals) {
                // Uniforms, blocks and varyings are the program's interface and shared by both
                // stages; everything else is private to its stage (the vertex stage's globals
                // never meet the ray stage's).
                const bool shared = IsUniformStorage(d->storage) || IsVarying(d->storage) || d->isBlock;
                // The stage prefix contains a blank, which no identifier can, so private names
                // cannot clash with shared ones. A plain global scale is filed as "v scale" in the
                // vertex unit and "r scale" in a ray unit, giving two globals, while a uniform
                // scale keeps its bare name and is merged.
                std::string key = shared ? std::string(d->name) : std::string(vertex ? "v " : "r ") + std::string(d->name);
                auto [it, isNew] = byKey.emplace(std::move(key), static_cast<int>(_program->globals.size()));
                if (isNew) {
                    LinkedGlobal g;
                    g.name = std::string(d->name);
                    g.type = d->type;
                    g.storage = d->storage;
                    g.isConst = d->isConst;
                    g.isBlock = d->isBlock;
                    g.init = d->init;
                    _program->globals.push_back(std::move(g));
                }
                LinkedGlobal& g = _program->globals[it->second];
                // Merge runs before the stage flags are set below, so it sees which stages
                // declared the global earlier, not the stage of this declaration.
                if (!isNew)
                    Merge(g, d, vertex);
                if (vertex)
                    g.vertexStage = true;
                else
                    g.rayStage = true;
                g.decls.push_back(d);
                _program->globalIndex.emplace(d, it->second);
            }
        }
    }

    // A ray-side varying that the vertex stage never declares reads as zero: worth a warning
    // when there is a vertex stage at all (frame and prefix programs have none).
    void CheckVaryings()
    {
        bool hasVertex = false;
        for (const auto& u : _units)
            hasVertex |= u->stage == Stage::Vertex;
        if (!hasVertex)
            return;
        for (const LinkedGlobal& g : _program->globals)
            if (IsVarying(g.storage) && g.rayStage && !g.vertexStage)
                _diag.LinkWarning("varying " + Q(g.name) + " is not declared by the vertex shader object");
    }

    // Folds a later declaration into g, which starts as a copy of the first. Type, qualifier and
    // constness are tested in that order and a mismatch ends the merge, so one declaration logs at
    // most one error.
    void Merge(LinkedGlobal& g, const VarDecl* d, bool vertex)
    {
        if (!SameType(g.type, d->type)) {
            if (g.isBlock && d->isBlock)
                _diag.LinkError("uniform block " + Q(g.name) + " : declared with different members");
            else
                _diag.LinkError(Q(g.name) + " : declared with different types (" + Q(TypeName(g.type)) + " and "
                                + Q(TypeName(d->type)) + ")");
            return;
        }
        bool bothVarying = IsVarying(g.storage) && IsVarying(d->storage);
        if (g.storage != d->storage) {
            // The vertex stage's varying qualifier says how the value is interpolated and
            // transformed; the ray side may declare it plainly.
            if (bothVarying && (vertex ? g.rayStage : g.vertexStage)) {
                // The vertex qualifier wins whichever comes first. If a ray unit's varying is
                // already in g, the vertex unit's normalized varying replaces it; the other way
                // round, g keeps what it has.
                if (vertex)
                    g.storage = d->storage;
            } else {
                _diag.LinkError(Q(g.name) + " : declared with different qualifiers (" + QualifierText(g.storage) + " and "
                                + QualifierText(d->storage) + ")");
                return;
            }
        }
        if (g.isConst != d->isConst) {
            _diag.LinkError(Q(g.name) + " : declared const in one shader object and not in another");
            return;
        }
        if (!g.init)
            g.init = d->init;
    }

    void AssignLocations(LinkOutput& out)
    {
        // Every declared interface variable gets a slot, used or not: callers treat a missing
        // location as a failure of the whole effect.
        int nextUniform = 0;
        int nextBlock = 0;
        int nextAttribute = 0;
        // Numbers follow the order of first declaration, and the three kinds count separately.
        // Blocks are tested before uniform storage, so a block takes a block number and no uniform
        // slot.
        for (LinkedGlobal& g : _program->globals) {
            if (g.isBlock) {
                g.location = nextBlock++;
                out.blocks.push_back(UniformBlockInfo{g.name, g.location});
            } else if (IsUniformStorage(g.storage)) {
                // An array takes one location per element: after a uniform vec4 a[3] at 0, the
                // next uniform starts at 3.
                g.location = nextUniform;
                int count = g.type.IsArray() ? g.type.arraySize : 1;
                nextUniform += count;
                out.uniforms.push_back(UniformInfo{g.name, g.type.base, count, g.location});
            } else if (g.storage == Storage::Attribute) {
                g.location = nextAttribute++;
                out.attributes.push_back(AttributeInfo{g.name, g.type.base, g.location});
            }
        }
    }

    void LinkFunctions()
    {
        Side sides[2];
        sides[0].vertex = true;
        for (const auto& u : _units) {
            Side& side = sides[u->stage == Stage::Vertex ? 0 : 1];
            for (const auto& f : u->functions) {
                auto [it, isNew] = side.firstDeclaration.emplace(f->signature, f.get());
                if (!isNew && !SameType(it->second->returnType, f->returnType))
                    _diag.LinkError(Q(f->signature) + " : declared with different return types ("
                                    + Q(TypeName(it->second->returnType)) + " and " + Q(TypeName(f->returnType)) + ")");
            }
            for (const auto& d : u->definitions) {
                auto [it, isNew] = side.definitions.emplace(d->symbol->signature, d.get());
                if (!isNew)
                    _diag.LinkError(Q(d->symbol->signature) + " : function is defined in more than one shader object");
            }
        }
        // This needs a second pass, since a function may be declared in one unit and defined in a
        // later one. Symbols without a definition are left out of the table, which becomes an
        // error only if CheckCallGraph reaches a call to them.
        for (const auto& u : _units) {
            Side& side = sides[u->stage == Stage::Vertex ? 0 : 1];
            for (const auto& f : u->functions) {
                auto it = side.definitions.find(f->signature);
                if (it != side.definitions.end())
                    _program->definitions.emplace(f.get(), it->second);
            }
        }
        auto find = [](Side& s, const char* sig) -> const FunctionDef* {
            auto it = s.definitions.find(sig);
            return it == s.definitions.end() ? nullptr : it->second;
        };
        _program->main = find(sides[1], "main()");
        _program->setup = find(sides[1], "setup()");
        if (!_program->main)
            _diag.LinkError("missing entry point: no ray-stage shader object defines 'void main()'");
        bool hasVertex = false;
        for (const auto& u : _units)
            hasVertex |= u->stage == Stage::Vertex;
        if (hasVertex) {
            _program->vertexMain = find(sides[0], "main()");
            if (!_program->vertexMain)
                _diag.LinkError("missing entry point: the vertex shader object does not define 'void main()'");
        }
        CheckCallGraph({_program->main, _program->setup});
        CheckCallGraph({_program->vertexMain});
    }

    // Walks what the entry points reach: every call must have a definition somewhere in the
    // program, and no function may reach itself (programs run without a call stack to grow).
    void CheckCallGraph(std::initializer_list<const FunctionDef*> roots)
    {
        // White functions are unvisited, Grey ones are on the current call path, Black ones are
        // finished. A new map entry is value-initialized to 0, which is White, so color[x] needs
        // no insert beforehand.
        enum Color : uint8_t { White, Grey, Black };
        // One function on the call path and the index of its next callee to look at. Keeping the
        // path in a vector means deep call chains do not use up the linker's own call stack.
        struct Frame {
            const FunctionDef* def;
            size_t next;
        };
        std::unordered_map<const FunctionDef*, Color> color;
        std::unordered_set<std::string> reportedUnresolved;
        std::unordered_set<const FunctionDef*> reportedCycle;
        std::vector<Frame> stack;
        for (const FunctionDef* root : roots) {
            if (!root || color[root] != White)
                continue;
            color[root] = Grey;
            stack.push_back({root, 0});
            while (!stack.empty()) {
                Frame& top = stack.back();
                if (top.next == top.def->callees.size()) {
                    color[top.def] = Black;
                    stack.pop_back();
                    continue;
                }
                const FunctionSymbol* callee = top.def->callees[top.next++];
                const FunctionDef* target = _program->Resolve(callee);
                if (!target) {
                    if (reportedUnresolved.insert(callee->signature).second)
                        _diag.LinkError("unresolved function " + Q(callee->signature) + " called from "
                                        + Q(top.def->symbol->signature));
                    continue;
                }
                Color& c = color[target];
                // Calling a Grey function closes a loop. If main() calls a(), a() calls b() and
                // b() calls a(), the stack holds main(), a(), b(); copying starts at the target,
                // which gives "a() -> b() -> a()".
                if (c == Grey) {
                    if (reportedCycle.insert(target).second) {
                        std::string chain;
                        bool on = false;
                        for (const Frame& f : stack) {
                            on = on || f.def == target;
                            if (on)
                                chain += f.def->symbol->signature + " -> ";
                        }
                        chain += target->symbol->signature;
                        _diag.LinkError("recursion is not allowed: " + chain);
                    }
                    continue;
                }
                if (c == Black)
                    continue;
                c = Grey;
                // This may reallocate the stack and invalidate top, so it has to stay the last
                // step of the pass.
                stack.push_back({target, 0});
            }
        }
    }

    const std::vector<std::shared_ptr<const CompiledUnit>>& _units;
    std::shared_ptr<LinkedProgram> _program;
    Diagnostics _diag;
};

}

LinkOutput Link(const std::vector<std::shared_ptr<const CompiledUnit>>& units)
{
    // Running out of memory becomes a log entry instead of an exception, and the half-built
    // program is dropped with the Linker.
    try {
        return Linker(units).Run();
    } catch (const std::bad_alloc&) {
        LinkOutput out;
        out.log = "ERROR: Link: out of memory\n";
        return out;
    }
}

}

/*
 * Runs one source text through lexer, parser and semantic checks, and returns the checked unit
 * with its log, or only the log on errors.
 */
#include "bksl/Compiler.h"

#include "bksl/Ast.h"
#include "bksl/Diagnostics.h"
#include "bksl/Lexer.h"
#include "bksl/Parser.h"
#include "bksl/Sema.h"

#include <new>

namespace beamkit::bksl {

CompileOutput Compile(std::string_view source, bool isVertex)
{
    return Compile(source, isVertex ? Stage::Vertex : Stage::Unspecified);
}

Stage UnitStage(const CompiledUnit& unit)
{
    return unit.stage;
}

CompileOutput Compile(std::string_view source, Stage stage)
{
    CompileOutput out;
    Diagnostics diag;
    try {
        auto unit = std::make_shared<CompiledUnit>();
        unit->stage = stage;
        // The tokens are views into this text, so it is copied into the unit before Tokenize; the
        // caller's buffer may then go away.
        unit->source.assign(source.data(), source.size());
        std::vector<Token> tokens = Tokenize(unit->source, diag);
        Sema sema(*unit, diag);
        Parser parser(tokens, sema);
        parser.ParseUnit();
        out.ok = diag.ErrorCount() == 0 && !diag.Stopped();
        if (out.ok)
            out.unit = std::move(unit);
    } catch (const std::bad_alloc&) {
        diag.Error(1, "out of memory");
        out.ok = false;
        out.unit.reset();
    }
    out.log = diag.TakeLog();
    return out;
}

}

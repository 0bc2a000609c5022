// Effect-library loading: reading files through the asset manager, the line preprocessor, and
// registering the parsed libraries.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Assert.h"
#include "core/IAsset.h"
#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Path.h"
#include "core/Result.h"
#include "effects/language/SourceLineMap.h"
#include "effects/shaders/Library.h"
#include "effects/shaders/MgrEffectsImpl.h"
#include "effects/shaders/Profiler.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Corvane::Effects {

namespace {

constexpr int kAssetTypeEffectSource = 1;

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A line cut into its first word (the directive), its second (the name) and what follows.
struct DirectiveLine
{
    std::string_view directive;
    std::string_view name;
    std::string_view rest;
};

std::string_view NextWord(std::string_view line, size_t& position)
{
    while (position < line.size() && IsWhiteSpace(line[position]))
        ++position;
    const size_t start = position;
    while (position < line.size() && !IsWhiteSpace(line[position]))
        ++position;
    return line.substr(start, position - start);
}

DirectiveLine SplitLine(std::string_view line)
{
    DirectiveLine split;
    size_t position = 0;
    split.directive = NextWord(line, position);
    split.name = NextWord(line, position);
    split.rest = line.substr(position);
    return split;
}

template <typename Predicate>
bool AllOf(std::string_view text, Predicate predicate)
{
    return std::all_of(text.begin(), text.end(), predicate);
}

// The value of a definition: the rest of the line without the blanks around it and without the
// carriage return of a Windows line end.
std::string CleanRest(std::string_view rest)
{
    if (!AllOf(rest, IsBlank))
    {
        while (!rest.empty() && IsBlank(rest.front()))
            rest.remove_prefix(1);
    }
    if (!AllOf(rest, [](char c) { return c == '\r'; }))
    {
        while (!rest.empty() && rest.back() == '\r')
            rest.remove_suffix(1);
    }
    if (!AllOf(rest, IsBlank))
    {
        while (!rest.empty() && IsBlank(rest.back()))
            rest.remove_suffix(1);
    }
    if (rest == "\r")
        return std::string();
    return std::string(rest);
}

// Applies the definitions from the last made to the first, each to what the previous one left, so
// text a definition inserts is seen only by the definitions applied after it. A name is replaced
// only where it stands as a whole identifier.
//
// Each definition copies the line once into `scratch`, piece by piece, so its cost grows with the
// line's length, not with the number of replacements times the length. A line longer than
// maxBytes after any definition stops the substitution: false, and the line is left unfinished.
bool Substitute(std::string& line, const MgrEffectsImpl::Definitions& definitions, std::string& scratch,
                size_t maxBytes)
{
    for (auto definition = definitions.rbegin(); definition != definitions.rend(); ++definition)
    {
        const std::string& name = definition->first;
        const std::string& value = definition->second;
        if (name.empty())
            continue;
        size_t position = line.find(name);
        if (position == std::string::npos)
            continue;
        scratch.clear();
        // line[0, copied) is in scratch already, replaced as it goes.
        size_t copied = 0;
        while (position != std::string::npos)
        {
            const size_t end = position + name.size();
            const bool wholeAfter = end >= line.size() || !IsIdentifierCharacter(line[end]);
            // The character before, as the line stands now: the end of what was already replaced
            // when the occurrence follows a replacement directly.
            bool wholeBefore = true;
            if (position > copied)
                wholeBefore = !IsIdentifierCharacter(line[position - 1]);
            else if (!scratch.empty())
                wholeBefore = !IsIdentifierCharacter(scratch.back());
            size_t next = position + 1;
            if (wholeAfter && wholeBefore)
            {
                if (scratch.size() + (position - copied) + value.size() > maxBytes)
                    return false;
                scratch.append(line, copied, position - copied);
                scratch.append(value);
                copied = end;
                // The inserted value is not searched again for this name; after an empty value
                // the search resumes one character on, as it would in the shortened line.
                next = value.empty() ? end + 1 : end;
            }
            position = next < line.size() ? line.find(name, next) : std::string::npos;
        }
        if (scratch.size() + (line.size() - copied) > maxBytes)
            return false;
        scratch.append(line, copied, std::string::npos);
        line.swap(scratch);
    }
    return line.size() <= maxBytes;
}

// The file name of an "#include" or "#import" name word: between its first and last double
// quote, or everything after a single one. False when the word has no double quote.
bool QuotedFileName(std::string_view word, std::string& fileName)
{
    const size_t first = word.find('"');
    if (first == std::string_view::npos)
        return false;
    const size_t last = word.rfind('"');
    fileName = std::string(last == first ? word.substr(first + 1) : word.substr(first + 1, last - first - 1));
    return true;
}

void Define(IMgrConsole* console, const std::string& name, const std::string& value,
            std::set<std::string>& definedNames, MgrEffectsImpl::Definitions& definitions)
{
    if (definedNames.count(name))
    {
        auto found = std::find_if(definitions.begin(), definitions.end(),
                                  [&](const auto& definition) { return definition.first == name; });
        if (found != definitions.end())
        {
            console->Warning("Effects Manager: Pre-Processor found redefinition of '%s' as '%s' (was '%s')\n",
                             name.c_str(), value.c_str(), found->second.c_str());
            definedNames.erase(name);
            definitions.erase(found);
        }
    }
    definedNames.insert(name);
    definitions.emplace_back(name, value);
}

void Undefine(const std::string& name, std::set<std::string>& definedNames, MgrEffectsImpl::Definitions& definitions)
{
    if (!definedNames.count(name))
        return;
    auto found = std::find_if(definitions.begin(), definitions.end(),
                              [&](const auto& definition) { return definition.first == name; });
    if (found == definitions.end())
        return;
    definedNames.erase(name);
    definitions.erase(found);
}

void DefineCapability(const char* name, std::set<std::string>& definedNames, MgrEffectsImpl::Definitions& definitions)
{
    definedNames.insert(name);
    definitions.emplace_back(name, "1");
}

}

bool MgrEffectsImpl::AddLibrary(const std::string& path, Result* result)
{
    std::set<std::string> definedNames;
    Definitions definitions;
    // A failed load leaves the offset where it stopped; a library later added from text must still
    // be numbered from its own first line.
    const int lineOffset = _lineOffset;
    const bool added = _AddLibrary(path, definedNames, definitions, result);
    _lineOffset = lineOffset;
    return added;
}

bool MgrEffectsImpl::AddLibrary(const std::string& name, const std::string& source, Result* result)
{
    ProfilerScope timer(_profiler, "Add Library");
    if (_libraries.count(name))
        return true;
    auto* library = new Library();
    // A file's own lines map its text; a text added directly has none.
    if (!library->Init(_owner, name, source, result, _lineOffset, _lineMap))
    {
        if (result)
            result->Add("Effects Manager: Failed to initialize Shader Library '" + name + "'\n");
        delete library;
        return false;
    }
    _libraries[name] = library;
    return true;
}

bool MgrEffectsImpl::_AddLibrary(const std::string& path, std::set<std::string>& definedNames,
                                 Definitions& definitions, Result* result)
{
    const int lineOffset = _lineOffset;
    _lineOffset = 0;
    std::string resolvedPath;
    std::string text;
    if (!_ReadFile(path, resolvedPath, text))
        return false;
    if (!_EnterFile(resolvedPath, result))
        return false;
    std::stringstream output;
    // An imported file is a library of its own, with its own map.
    SourceLineMap lines;
    SourceLineMap* outerLines = _lineMap;
    _lineMap = &lines;
    const bool processed = _StreamAndProcessFile(resolvedPath, text, output, definedNames, definitions, result);
    _filesInProgress.pop_back();
    const bool added = processed && AddLibrary(resolvedPath, output.str(), result);
    _lineMap = outerLines;
    if (!processed)
        return false;
    _lineOffset = lineOffset;
    return added;
}

IMgrConsole* MgrEffectsImpl::_Console() const
{
    return _console ? _console : GetMgrConsole();
}

bool MgrEffectsImpl::_ReadFile(const std::string& path, std::string& resolvedPath, std::string& text)
{
    IMgrConsole* console = _Console();
    IMgrAssets* assets = _GetMgrAssets();
    CORVANE_ASSERT(assets != nullptr, "MgrEffectsImpl");
    if (!assets)
    {
        console->Error("Failed to read shader source file '%s' (%s)\n", path.c_str(), "no asset manager");
        return false;
    }
    IAsset::Status status = IAsset::Unknown;
    IAsset* asset = assets->AcquireAsset(Path(path), kAssetTypeEffectSource, &status);
    if (!asset)
    {
        console->Error("Failed to read shader source file '%s' (%s)\n", path.c_str(), IAsset::StatusString(status));
        return false;
    }
    resolvedPath = asset->GetPath().AsString();
    console->Debug("Acquired shader source asset successfully: '%s'\n", resolvedPath.c_str());
    const char* data = asset->GetData();
    // Text assets end with a 0 byte; the text stops at the first one.
    text = data ? std::string(data, strnlen(data, asset->GetDataSize())) : std::string();
    assets->ReleaseAsset(asset);
    return !text.empty();
}

bool MgrEffectsImpl::_EnterFile(const std::string& resolvedPath, Result* result)
{
    std::string message;
    if (std::find(_filesInProgress.begin(), _filesInProgress.end(), resolvedPath) != _filesInProgress.end())
        message = "Effects Manager: '" + _filesInProgress.back() + "' includes or imports '" + resolvedPath +
                  "', which is already being read\n";
    else if (_filesInProgress.size() >= kMaxNestedFiles)
        message = "Effects Manager: '" + _filesInProgress.back() + "' includes or imports '" + resolvedPath +
                  "' deeper than includes and imports may nest (" + std::to_string(kMaxNestedFiles) + " files)\n";
    else
    {
        _filesInProgress.push_back(resolvedPath);
        return true;
    }
    _Console()->Error("%s", message.c_str());
    if (result)
        result->Add(message);
    return false;
}

bool MgrEffectsImpl::_Include(const std::string& nameWord, const std::string& fileName, std::stringstream& output,
                              std::set<std::string>& definedNames, Definitions& definitions, Result* result)
{
    std::string includeName;
    if (!QuotedFileName(nameWord, includeName))
    {
        IMgrConsole* console = _Console();
        console->Error("Effects Manager: Failed to interpret '#include filename %s' in file '%s'\n", nameWord.c_str(),
                       fileName.c_str());
        return false;
    }
    std::string resolvedPath;
    std::string text;
    const bool read = _ReadFile(includeName, resolvedPath, text);
    // The included lines replace one line of the including file.
    _lineOffset -= static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    _lineOffset += 1;
    if (!read || !_EnterFile(resolvedPath, result))
        return false;
    const bool processed = _StreamAndProcessFile(resolvedPath, text, output, definedNames, definitions, result);
    _filesInProgress.pop_back();
    return processed;
}

void MgrEffectsImpl::_ReportTooLong(const std::string& fileName, const std::string& what, Result* result)
{
    const std::string message = "Effects Manager: Pre-Processor stopped in file '" + fileName + "': " + what + "\n";
    _Console()->Error("%s", message.c_str());
    if (result)
        result->Add(message);
}

bool MgrEffectsImpl::_StreamAndProcessFile(const std::string& fileName, const std::string& text,
                                           std::stringstream& output, std::set<std::string>& definedNames,
                                           Definitions& definitions, Result* result)
{
    IMgrConsole* console = _Console();
    if (_context && _context->GetBKIsDifferentialsEnabled())
        DefineCapability("BK_DIFFERENTIALS_ENABLED", definedNames, definitions);
    if (_context && _context->GetBKIsFilteredAccumulatesEnabled())
        DefineCapability("BK_FILTERED_ACCUMULATES_ENABLED", definedNames, definitions);

    // The top says whether lines are active; the entry below it whether the enclosing block is.
    std::vector<bool> conditions{true};
    bool stackError = false;
    bool success = true;
    std::string written;
    std::string scratch;
    size_t start = 0;
    int lineNumber = 0;
    while (start < text.size() && success && !stackError)
    {
        ++lineNumber;
        const size_t newline = text.find('\n', start);
        const size_t end = newline == std::string::npos ? text.size() : newline;
        const std::string_view line(text.data() + start, end - start);
        start = newline == std::string::npos ? text.size() : newline + 1;

        const DirectiveLine split = SplitLine(line);
        const bool active = !conditions.empty() && conditions.back();
        const std::string_view directive = split.directive;
        if (directive == "#include")
        {
            if (active)
                success = _Include(std::string(split.name), fileName, output, definedNames, definitions, result);
            continue;
        }
        if (directive == "#import")
        {
            const std::string name(split.name);
            console->Error("Effects Manager: Deprecated preprocessor directive #import %s' in file '%s'\n", name.c_str(),
                           fileName.c_str());
            if (active)
            {
                std::string importName;
                if (!QuotedFileName(name, importName))
                {
                    console->Error("Effects Manager: Failed to interpret '#import filename %s' in file '%s'\n",
                                   name.c_str(), fileName.c_str());
                    success = false;
                    continue;
                }
                success = _AddLibrary(importName, definedNames, definitions, result);
            }
        }
        else if (directive == "#define")
        {
            // A "#define" without a name defines nothing: an empty name would match everywhere.
            if (active && !split.name.empty())
                Define(console, std::string(split.name), CleanRest(split.rest), definedNames, definitions);
        }
        else if (directive == "#undef")
        {
            if (active)
                Undefine(std::string(split.name), definedNames, definitions);
        }
        else if (directive == "#ifdef" || directive == "#ifndef")
        {
            const bool defined = definedNames.count(std::string(split.name)) != 0;
            conditions.push_back(active && (directive == "#ifdef" ? defined : !defined));
        }
        else if (directive == "#else")
        {
            if (conditions.size() <= 1)
                stackError = true;
            else if (conditions[conditions.size() - 2])
                conditions.back() = !conditions.back();
        }
        else if (directive == "#endif")
        {
            conditions.pop_back();
            if (conditions.empty())
                stackError = true;
        }
        else if (active)
        {
            written.assign(line);
            if (!Substitute(written, definitions, scratch, kMaxExpandedLineBytes))
            {
                _ReportTooLong(fileName,
                               "line " + std::to_string(lineNumber) + " expands to more than " +
                                   std::to_string(kMaxExpandedLineBytes) + " bytes",
                               result);
                return false;
            }
            output << written;
        }
        output << '\n';
        if (_lineMap)
            _lineMap->Add(fileName, lineNumber);
        if (static_cast<size_t>(output.tellp()) > kMaxPreprocessedBytes)
        {
            _ReportTooLong(fileName,
                           "the preprocessed text grows beyond " + std::to_string(kMaxPreprocessedBytes) +
                               " bytes at line " + std::to_string(lineNumber),
                           result);
            return false;
        }
    }

    if (stackError || conditions.size() != 1)
    {
        console->Error("Effects Manager: Pre-Processor Condition Stack mismatch while reading file '%s'\n",
                       fileName.c_str());
        return false;
    }
    return success;
}

}

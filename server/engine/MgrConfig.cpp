/*
 * Keeps a table of typed options and the values given for them in a configuration file or on the
 * command line. Options are defined first, because both readers look each name up among the
 * definitions and let the definition turn the text into a value. Both write to the same value
 * table, so whichever runs later wins for an option given twice. The getters look there first and
 * fall back to the definition's default. Names pass through NormalizeName on every route, which
 * makes them case-insensitive.
 */
#include "server/engine/MgrConfig.h"

#include "core/IMgrConsole.h"
#include "platform/os/UserSettings.h"
#include "server/engine/MgrPath.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>


// Both tables own their objects; the paths and the console are only borrowed and are left alone.
MgrConfig::~MgrConfig()
{
    for (auto& [name, definition] : _definitions)
        delete definition;
    for (auto& [name, value] : _values)
        delete value;
}

// A null paths is stored all the same and answered with false; ReadConfigFile then has only the
// folder from the environment variable to look in.
bool MgrConfig::Init(MgrPath* paths, const std::string& configDirVariable)
{
    _paths = paths;
    _configDirVariable = configDirVariable;
    return paths != nullptr;
}

// With null, messages go to standard output again, as they do before the first call.
bool MgrConfig::SetConsole(Corvane::IMgrConsole* console)
{
    _console = console;
    return console != nullptr;
}

namespace {

// A configuration file holds a few dozen short options.
constexpr unsigned long long kMaxConfigFileBytes = 1ull << 20;

}

// Formats in two passes: the first only measures, the second fills a buffer of that length plus
// one for the terminator. A formatting error gives a negative length, which is taken as 0 so that
// the buffer still holds one character.
void MgrConfig::Report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up an argument list, so it works on a copy and leaves args for the second
    // pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (_console) {
        // The finished text goes in as an argument, not as the format, because a "%" in an
        // option's value would otherwise be read as a conversion.
        _console->Error("%s", text.data());
    } else {
        std::fputs(text.data(), stdout);
        std::fflush(stdout);
    }
}

// Checks the name and writes its lower-case form, the key of both tables: "Max_Size2" becomes
// "max_size2". On a bad name it reports, returns false and leaves *out untouched.
bool MgrConfig::NormalizeName(const std::string& name, std::string* out)
{
    // The cast to unsigned char keeps negative char values out of isalpha, where they are
    // undefined. The test against 127 shuts out letters that a locale may accept beyond ASCII.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])) ||
        static_cast<unsigned char>(name[0]) > 127) {
        Report("Option name \"%s\" is invalid: Name must begin with alpha character.\n", name.c_str());
        return false;
    }
    std::string normal;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 128 && std::isalpha(c)) {
            normal += static_cast<char>(std::tolower(c));
        } else if ((c < 128 && std::isdigit(c)) || c == '_') {
            normal += static_cast<char>(c);
        } else {
            // The caret stands under the bad character of the name in the line above.
            std::string marker(13 + i, '-');
            Report("Option name \"%s\" has invalid character. (must be alphanumeric or '_').\n%s^\n", name.c_str(),
                   marker.c_str());
            return false;
        }
    }
    *out = normal;
    return true;
}

// The shared part of the typed Define methods. The definition is made only after every check has
// passed, so a refusal leaves nothing to free. The context lives on the caller's stack and is read
// only while make runs.
bool MgrConfig::Define(const std::string& name, const char* help,
                       OptionDefinition* (*make)(const std::string&, const void*), const void* context)
{
    if (name.empty()) {
        Report("name required for option definition\n");
        return false;
    }
    if (!help) {
        Report("description required for option\n");
        return false;
    }
    std::string normal;
    if (!NormalizeName(name, &normal))
        return false;
    // Compared after normalizing, so "Width" and "width" are the same option and the second is
    // refused.
    if (_definitions.count(normal)) {
        Report("attempting to redefine option \"%s\"\n", name.c_str());
        return false;
    }
    _definitions[normal] = make(normal, context);
    return true;
}

bool MgrConfig::DefineInt(const std::string& name, int defaultValue, const char* help, int minimum, int maximum)
{
    struct Context
    {
        const char* help;
        int value, minimum, maximum;
    } context{help, defaultValue, minimum, maximum};
    // A lambda without captures converts to the plain function pointer that Define takes; that is
    // why the arguments travel through the context.
    return Define(name, help,
                  [](const std::string& normal, const void* c) -> OptionDefinition* {
                      const auto* x = static_cast<const Context*>(c);
                      return new OptionDefinitionInt(normal, x->help, x->value, x->minimum, x->maximum);
                  },
                  &context);
}

bool MgrConfig::DefineFloat(const std::string& name, float defaultValue, const char* help)
{
    struct Context
    {
        const char* help;
        float value;
    } context{help, defaultValue};
    return Define(name, help,
                  [](const std::string& normal, const void* c) -> OptionDefinition* {
                      const auto* x = static_cast<const Context*>(c);
                      return new OptionDefinitionFloat(normal, x->help, x->value);
                  },
                  &context);
}

bool MgrConfig::DefineBool(const std::string& name, bool defaultValue, const char* help)
{
    struct Context
    {
        const char* help;
        bool value;
    } context{help, defaultValue};
    return Define(name, help,
                  [](const std::string& normal, const void* c) -> OptionDefinition* {
                      const auto* x = static_cast<const Context*>(c);
                      return new OptionDefinitionBool(normal, x->help, x->value);
                  },
                  &context);
}

bool MgrConfig::DefineString(const std::string& name, const char* defaultValue, const char* help)
{
    struct Context
    {
        const char* help;
        // A null default becomes an empty string, so the definition is never handed a null.
        const char* value;
    } context{help, defaultValue ? defaultValue : ""};
    return Define(name, help,
                  [](const std::string& normal, const void* c) -> OptionDefinition* {
                      const auto* x = static_cast<const Context*>(c);
                      return new OptionDefinitionString(normal, x->help, x->value);
                  },
                  &context);
}

// The lookup behind the four getters, which pass the member functions that read a T from a value
// and from a definition's default. *out is written only on success, so a caller may preset it and
// ignore a failure.
template <class T, class Getter, class DefaultGetter>
bool MgrConfig::Get(const std::string& name, T* out, Getter getter, DefaultGetter defaultGetter)
{
    std::string normal;
    if (!NormalizeName(name, &normal))
        return false;
    T value{};
    auto given = _values.find(normal);
    if (given != _values.end()) {
        // A given value of another type is an error; the default does not step in for it.
        if (!(given->second->*getter)(&value)) {
            Report("Wrong type for option \"%s\"\n", normal.c_str());
            return false;
        }
        *out = value;
        return true;
    }
    auto defined = _definitions.find(normal);
    if (defined != _definitions.end()) {
        if (!(defined->second->*defaultGetter)(&value)) {
            Report("Wrong type for option \"%s\"\n", normal.c_str());
            return false;
        }
        *out = value;
        return true;
    }
    Report("no option named \"%s\"\n", normal.c_str());
    return false;
}

bool MgrConfig::GetInt(const std::string& name, int* out)
{
    return Get(name, out, &OptionValue::GetInt, &OptionDefinition::GetDefaultInt);
}

bool MgrConfig::GetFloat(const std::string& name, float* out)
{
    return Get(name, out, &OptionValue::GetFloat, &OptionDefinition::GetDefaultFloat);
}

bool MgrConfig::GetString(const std::string& name, std::string* out)
{
    return Get(name, out, &OptionValue::GetString, &OptionDefinition::GetDefaultString);
}

bool MgrConfig::GetBool(const std::string& name, bool* out)
{
    return Get(name, out, &OptionValue::GetBool, &OptionDefinition::GetDefaultBool);
}

// True only for a value from the file or the command line. An option that merely has a default
// answers false, which lets a caller tell a choice from a default.
bool MgrConfig::IsGiven(const std::string& name)
{
    std::string normal;
    return NormalizeName(name, &normal) && _values.count(normal) != 0;
}

// Searches the variable's folder, then the executable's, then the working folder, and reads the
// first file found; files are not merged. Finding none is reported but counts as success. Faulty
// lines do not stop the reading, so after a false return the values from the good lines are in
// force.
bool MgrConfig::ReadConfigFile(const std::string& fileName)
{
    std::vector<std::string> folders;
    if (!_configDirVariable.empty()) {
        const char* folder = std::getenv(_configDirVariable.c_str());
        if (folder && *folder)
            folders.emplace_back(folder);
    }
    if (_paths) {
        folders.push_back(_paths->GetExeFolder());
        folders.push_back(_paths->GetWorkingFolder());
    }
    // Read only as a regular file within the limit: a pipe at its name would hold the start for
    // ever, and a link to a device (/dev/zero) would be read until memory ran out. A few dozen
    // options never come near the limit.
    std::string path;
    std::string text;
    bool found = false;
    for (const std::string& folder : folders) {
        path = folder + fileName;
        Corvane::Os::BoundedFileText read = Corvane::Os::ReadBoundedFile(path, kMaxConfigFileBytes);
        // Only a missing file sends the search on. One that exists but cannot be read ends it, so
        // that a file from a later folder does not silently take its place.
        if (read.openError) {
            Report("Config file %s cannot be opened (%s); it is not read\n", path.c_str(), std::strerror(read.openError));
            return false;
        }
        if (read.state == Corvane::Os::SettingsFileState::Missing)
            continue;
        if (read.state != Corvane::Os::SettingsFileState::Readable) {
            Report("Config file %s is %s; it is not read\n", path.c_str(),
                   read.state == Corvane::Os::SettingsFileState::TooLarge ? "larger than 1 MiB" : "not a regular file");
            return false;
        }
        text = std::move(read.text);
        found = true;
        break;
    }
    if (!found) {
        Report("No config file loaded\n");
        return true;
    }
    std::istringstream file(text);

    bool faulty = false;
    std::string raw;
    // The count advances on skipped lines too, so the number in a message matches the line in an
    // editor.
    for (int number = 1; std::getline(file, raw); ++number) {
        // A file written on Windows ends its lines in CR LF.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        if (raw.find_first_not_of(" \t") == std::string::npos || raw[0] == '#')
            continue;
        const std::string line = raw.substr(raw.find_first_not_of(" \t"));
        // The first "=" splits the line, so a value may contain more of them: "title=a=b" gives
        // title the value "a=b".
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            Report("No \"=\" found in config file on line %d: %s\n", number, line.c_str());
            faulty = true;
            continue;
        }
        if (equals == 0) {
            Report("No option name given on line %d: %s\n", number, line.c_str());
            faulty = true;
            continue;
        }
        if (equals == line.size() - 1) {
            Report("No value given on line %d: %s\n", number, line.c_str());
            faulty = true;
            continue;
        }
        std::string normal;
        if (!NormalizeName(TrimBlanks(line.substr(0, equals)), &normal)) {
            faulty = true;
            continue;
        }
        auto definition = _definitions.find(normal);
        if (definition == _definitions.end()) {
            Report("Unknown option \"%s\" on line %d: %s\n", normal.c_str(), number, line.c_str());
            faulty = true;
            continue;
        }
        OptionValue* value = nullptr;
        // The new value is made before the old one is deleted, so a bad line leaves an earlier
        // value standing.
        if (!definition->second->CreateValue(TrimBlanks(line.substr(equals + 1)), &value)) {
            Report("Invalid value for option \"%s\" on line %d: %s\n", normal.c_str(), number, line.c_str());
            faulty = true;
            continue;
        }
        // For an option without a value yet, the lookup inserts a null pointer, and deleting null
        // does nothing. When a name is repeated, the last line wins.
        delete _values[normal];
        _values[normal] = value;
    }
    if (faulty) {
        Report("Errors in config file: %s\n", path.c_str());
        return false;
    }
    return true;
}

// Reads strict pairs of "--name" and value, starting after the program's name. Unlike the file
// reader it stops at the first error, after printing the usage; pairs already read stay in force.
bool MgrConfig::ParseCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; i += 2) {
        const std::string argument = argv[i] ? argv[i] : "";
        // Three characters are the least that hold the dashes and a name, so a bare "--" is
        // refused here. A null argument was turned into an empty string above and fails the same
        // test.
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            Report("Invalid argument name \"%s\": argument names must be of the form \"--identifier\"\n",
                   argument.c_str());
            PrintUsage();
            return false;
        }
        const std::string given = argument.substr(2);
        std::string normal;
        if (!NormalizeName(given, &normal)) {
            PrintUsage();
            return false;
        }
        auto definition = _definitions.find(normal);
        if (definition == _definitions.end()) {
            Report("Unknown option \"%s\"\n", normal.c_str());
            PrintUsage();
            return false;
        }
        // With only "--width" after the program's name, argc is 2 and i is 1, so i + 1 reaches
        // argc and there is no value to read.
        if (i + 1 >= argc) {
            Report("missing value for option \"%s\"\n", normal.c_str());
            PrintUsage();
            return false;
        }
        // Taken as it stands: blanks are not trimmed as they are in the file, and text that starts
        // with "--" still counts as the value.
        const std::string text = argv[i + 1] ? argv[i + 1] : "";
        OptionValue* value = nullptr;
        if (!definition->second->CreateValue(text, &value)) {
            Report("invalid value for option \"%s\": %s\n", given.c_str(), text.c_str());
            PrintUsage();
            return false;
        }
        delete _values[normal];
        _values[normal] = value;
    }
    return true;
}

void MgrConfig::PrintUsage()
{
    std::printf("Options:\n");
    for (const auto& [name, definition] : _definitions)
        std::printf("--%-*s:(%s)%s\n", 20, name.c_str(), definition->GetTypeName(), definition->GetHelp());
    std::fflush(stdout);
}

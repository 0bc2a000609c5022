#pragma once

#include "server/engine/OptionDefinition.h"
#include "server/engine/OptionValue.h"

#include <climits>
#include <map>
#include <string>

class MgrPath;

namespace Corvane {
class IMgrConsole;
}

// The server's typed options. Every option is defined with its type, default and help text; values
// come from the configuration file and then the command line (which wins), and any part of the
// server asks for a value by name and type. Names are case-insensitive. Messages go to the
// console at level Error once it is set, to standard output before.
class MgrConfig
{
public:
    MgrConfig() = default;
    ~MgrConfig();
    MgrConfig(const MgrConfig&) = delete;
    MgrConfig& operator=(const MgrConfig&) = delete;

    // False when paths is null. configDirVariable names an environment variable that may hold the
    // configuration file's folder.
    bool Init(MgrPath* paths, const std::string& configDirVariable);
    bool SetConsole(Corvane::IMgrConsole* console);

    // Values outside [minimum, maximum] are refused where they are given.
    bool DefineInt(const std::string& name, int defaultValue, const char* help, int minimum = INT_MIN,
                   int maximum = INT_MAX);
    bool DefineFloat(const std::string& name, float defaultValue, const char* help);
    bool DefineBool(const std::string& name, bool defaultValue, const char* help);
    bool DefineString(const std::string& name, const char* defaultValue, const char* help);

    // The given value, else the default. out is written only on success.
    bool GetInt(const std::string& name, int* out);
    bool GetFloat(const std::string& name, float* out);
    bool GetString(const std::string& name, std::string* out);
    bool GetBool(const std::string& name, bool* out);
    // Whether the configuration file or the command line gave the option a value.
    bool IsGiven(const std::string& name);

    // name=value lines from the first folder that holds the file (the variable's folder, the
    // executable's, the working folder). True when there is none; false when a line was faulty
    // (every line is still read).
    bool ReadConfigFile(const std::string& fileName);
    // Pairs of "--name" and value after the program name.
    bool ParseCommandLine(int argc, const char* const* argv);
    void PrintUsage();

    bool NormalizeName(const std::string& name, std::string* out);

private:
    bool Define(const std::string& name, const char* help, OptionDefinition* (*make)(const std::string&, const void*),
                const void* context);
    template <class T, class Getter, class DefaultGetter>
    bool Get(const std::string& name, T* out, Getter getter, DefaultGetter defaultGetter);
    void Report(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::map<std::string, OptionDefinition*> _definitions;
    std::map<std::string, OptionValue*> _values;
    MgrPath* _paths = nullptr;
    Corvane::IMgrConsole* _console = nullptr;
    std::string _configDirVariable;
};

// Feeds arbitrary text to the server's option readers: as the configuration file, and split at
// line ends into a command line.
#include "server/engine/MgrConfig.h"
#include "server/engine/MgrPath.h"
#include "server/engine/PrismhostOptions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The directory is made on the first call and kept in a static, so later inputs in the same
// process overwrite one configuration file instead of leaving a directory each. The result ends in
// a slash, ready for a file name.
std::string Folder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/fuzz-options-XXXXXX";
        // mkdtemp fills in the X's in place, which is why the pattern is a writable array; on
        // failure it returns null and /tmp serves instead.
        const char* made = mkdtemp(pattern);
        // The registry reports every fault on standard output: keep the runs quiet.
        std::freopen("/dev/null", "w", stdout);
        return std::string(made ? made : "/tmp") + "/";
    }();
    return folder;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = Folder();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (FILE* file = std::fopen((folder + "glintview.cfg").c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    MgrPath paths(folder + "Prismhost", folder);
    MgrConfig config;
    config.Init(&paths, "");
    DefineServerOptions(&config);
    MgrPath::DefinePathOptions(&config);
    config.ReadConfigFile("glintview.cfg");

    std::vector<std::string> arguments = {"Prismhost"};
    size_t start = 0;
    // Runs one step past the last character so that the final piece is closed without a line end:
    // "a\nb" gives a and b, and empty input gives one empty argument.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            arguments.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // Filled only once the argument list is complete, because growing that list could move its
    // strings and leave these pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    config.ParseCommandLine(static_cast<int>(argv.size()), argv.data());

    int i = 0;
    float f = 0.0f;
    bool b = false;
    std::string s;
    config.GetInt("rpc_port", &i);
    config.GetFloat("denoise_threshold", &f);
    config.GetBool("hexloft_session", &b);
    config.GetString("tone_operator", &s);
    config.GetString("max_passes", &s);
    paths.Init(&config);
    return 0;
}

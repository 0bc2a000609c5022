/*
 * Works out the server's folders, first from the executable's place and then from the options. The
 * constructor fixes the working, executable and log folders; Init derives the SDK folders and lets
 * given options replace them. The setters ignore empty text, so an option without a value keeps
 * the folder chosen before it.
 */
#include "server/engine/MgrPath.h"

#include "server/engine/MgrConfig.h"
#include "server/engine/PathHelpers.h"

#include <cstdio>
#include <filesystem>

namespace {

std::string CurrentFolder()
{
    // The error-code overload reports a failure without throwing, for instance when the working
    // folder has been deleted.
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string("./") : current.string();
}

std::string ExecutablePath()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.string();
}

}

MgrPath::MgrPath() : MgrPath(ExecutablePath(), CurrentFolder()) {}

MgrPath::MgrPath(const std::string& executablePath, const std::string& workingFolder)
{
    const std::string exeFolder = GetFolderOfPath(executablePath);
    _workingFolder = EnsureTrailingSeparator(MakeFullPath(workingFolder));
    // If the executable's path could not be read, its folder is empty and the working folder "."
    // stands in for it.
    _exeFolder = EnsureTrailingSeparator(MakeFullPath(exeFolder.empty() ? std::string(".") : exeFolder));
    _logFolder = _workingFolder;
}

bool MgrPath::Init(MgrConfig* config)
{
    // With the executable in /opt/x/bin/ this asks for /opt/x/bin/../, which is /opt/x.
    SetSDKFolder(MakeFullPath(_exeFolder + "../"));
    if (!config)
        return true;
    std::string value;
    if (!config->GetString("tundral_sdk_path", &value)) {
        std::printf("Could not get tundral_sdk_path option value\n");
        std::fflush(stdout);
        return false;
    }
    // This must come before the two bin options, because SetSDKFolder overwrites both bin folders
    // and would undo them.
    SetSDKFolder(value);
    if (config->GetString("corvane_bin_path", &value))
        SetCorvaneBinPath(value);
    if (config->GetString("beamkit_bin_path", &value))
        SetBeamkitBinPath(value);
    return true;
}

void MgrPath::DefinePathOptions(MgrConfig* config)
{
    config->DefineString("tundral_sdk_path", "", "Path to a deployed Tundral SDK directory");
    config->DefineString("corvane_bin_path", "", "Exact path to Corvane dynamic libs");
    config->DefineString("beamkit_bin_path", "", "Exact path to Beamkit dynamic libs");
    config->DefineString("logfile_path", "", "Path for console message log file");
}

void MgrPath::SetSDKFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    // The separator is added first because the other folders are built by plain appending: /a
    // becomes /a/, then /a/resources/ and /a/resources/Effects/.
    _sdkFolder = EnsureTrailingSeparator(folder);
    _resourcesFolder = _sdkFolder + "resources/";
    _effectsFolder = _resourcesFolder + "Effects/";
    // The ray-tracing runtime is one of the SDK's libraries here.
    _corvaneBinFolder = _sdkFolder + "lib/";
    _beamkitBinFolder = _sdkFolder + "lib/";
}

void MgrPath::SetCorvaneBinPath(const std::string& folder)
{
    if (!folder.empty())
        _corvaneBinFolder = EnsureTrailingSeparator(folder);
}

void MgrPath::SetBeamkitBinPath(const std::string& folder)
{
    if (!folder.empty())
        _beamkitBinFolder = EnsureTrailingSeparator(folder);
}

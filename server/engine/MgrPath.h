#pragma once

#include <string>

class MgrConfig;

// Every folder the server needs. The SDK is laid out as bin/Prismhost, lib/ and resources/ side by
// side, so by default the SDK folder is the one above the executable's folder; the options
// "tundral_sdk_path", "corvane_bin_path" and "beamkit_bin_path" move it. Every folder ends in "/"
// once set.
class MgrPath
{
public:
    // The working folder and the folder of the running executable (/proc/self/exe).
    MgrPath();
    // The same from a given executable path and working folder.
    MgrPath(const std::string& executablePath, const std::string& workingFolder);

    // Sets the default SDK folder, then applies the path options when a registry is given. False
    // when "tundral_sdk_path" cannot be read.
    bool Init(MgrConfig* config);
    // Defines the four path options with empty defaults.
    static void DefinePathOptions(MgrConfig* config);

    // Nothing for an empty folder; otherwise the SDK folder and everything derived from it.
    void SetSDKFolder(const std::string& folder);
    void SetCorvaneBinPath(const std::string& folder);
    void SetBeamkitBinPath(const std::string& folder);

    std::string GetSDKFolder() const { return _sdkFolder; }
    std::string GetCorvaneBinPath() const { return _corvaneBinFolder; }
    std::string GetBeamkitBinPath() const { return _beamkitBinFolder; }
    std::string GetEffectsFolder() const { return _effectsFolder; }
    std::string GetLogFolder() const { return _logFolder; }
    std::string GetResourcesFolder() const { return _resourcesFolder; }
    std::string GetWorkingFolder() const { return _workingFolder; }
    std::string GetExeFolder() const { return _exeFolder; }

private:
    std::string _sdkFolder;
    std::string _corvaneBinFolder;
    std::string _beamkitBinFolder;
    std::string _effectsFolder;
    std::string _logFolder;
    std::string _resourcesFolder;
    std::string _workingFolder;
    std::string _exeFolder;
};

#pragma once

#include "render/sampling/IAssetTranslatorIES.h"

namespace Corvane::Render {

class AssetDataIES;

// IES files come from users: every count is checked against what the text can still hold
// before anything is allocated, every number must parse whole and be finite, and a refused
// profile leaves its status and the reason (with its line) in the messages.
class AssetTranslatorIES : public IAssetTranslatorIES
{
public:
    // Parses up to the first NUL byte or size bytes, whichever comes first.
    IAssetData* Translate(const char* text, size_t size) override;
    void DeleteThis() override { delete this; }

    void SetSpareOption(bool value) override { _spareOption = value; }
    void SetParseKeywords(bool value) override { _parseKeywords = value; }
    void SetAllowTilt(bool value) override { _allowTilt = value; }
    void SetRepairAngles(bool value) override { _repairAngles = value; }
    void SetVerbose(bool value) override { _verbose = value; }
    void SetNormalize(bool value) override { _normalize = value; }
    bool GetSpareOption() override { return _spareOption; }
    bool GetParseKeywords() override { return _parseKeywords; }
    bool GetAllowTilt() override { return _allowTilt; }
    bool GetRepairAngles() override { return _repairAngles; }
    bool GetVerbose() override { return _verbose; }
    bool GetNormalize() override { return _normalize; }
    int GetStatus() override { return _status; }
    std::string GetStatusText() override { return {}; }
    std::map<std::string, std::string> GetInfo() override { return _info; }
    std::vector<std::string> GetMessages() override { return _messages; }

    // The largest angle list taken; longer lists are refused as out of memory.
    static constexpr int MaxAngles = 65536;

private:
    class Parser;

    bool _spareOption = false;
    bool _parseKeywords = true;
    bool _allowTilt = true;
    bool _repairAngles = true;
    bool _verbose = false;
    bool _normalize = true;
    int _status = StatusNothingRead;
    std::map<std::string, std::string> _info;
    std::vector<std::string> _messages;
};

// Completes the angle lists of a profile and classifies its horizontal symmetry; 0 or the
// status that refuses it. Repairs add their messages.
int RepairAnglesIES(AssetDataIES& data, bool repair, std::vector<std::string>& messages);

// Multiplier times ballast factor, total lumens, intensities scaled to a maximum of 1.
void NormalizeIES(AssetDataIES& data);

}

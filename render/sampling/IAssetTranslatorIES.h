#pragma once

#include "core/IAssetData.h"

#include <map>
#include <string>
#include <vector>

namespace Corvane::Render {

// Reads IES LM-63 photometric profiles (1986, 1991, 1995 and 2002) for the asset manager:
// Translate parses the file's text into an IAssetDataIES, completes incomplete angle lists,
// classifies the horizontal symmetry and scales the candela table to a maximum of 1, and leaves
// a status, repair messages and the header information of that profile here.
class IAssetTranslatorIES : public IAssetDataTranslator
{
public:
    enum Status {
        StatusRead = 0,
        StatusNothingRead = 1,
        StatusTruncated = 2,
        StatusTiltNotAllowed = 3,
        StatusTypeA = 4,
        StatusInvalidData = 5,
        StatusNoMemory = 6,
        StatusInvalidVertAngles = 8,
        StatusInvalidHorzAngles = 9,
    };

    virtual void SetSpareOption(bool value) = 0;
    virtual void SetParseKeywords(bool value) = 0;
    virtual void SetAllowTilt(bool value) = 0;
    virtual void SetRepairAngles(bool value) = 0;
    virtual void SetVerbose(bool value) = 0;
    virtual void SetNormalize(bool value) = 0;
    virtual bool GetSpareOption() = 0;
    virtual bool GetParseKeywords() = 0;
    virtual bool GetAllowTilt() = 0;
    virtual bool GetRepairAngles() = 0;
    virtual bool GetVerbose() = 0;
    virtual bool GetNormalize() = 0;
    virtual int GetStatus() = 0;
    virtual std::string GetStatusText() = 0;
    virtual std::map<std::string, std::string> GetInfo() = 0;
    // The repairs made to the last profile, and when it was refused, why.
    virtual std::vector<std::string> GetMessages() = 0;
};

IAssetTranslatorIES* CreateNewAssetTranslatorIES();

}

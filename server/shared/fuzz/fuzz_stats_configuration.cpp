// Feeds arbitrary text to the statistics worker as its downloaded configuration document, and to
// the URL parser and encoders that the document's values reach.
#include "server/shared/PhostWorkerThread.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class FuzzWorker : public TalStats::PhostWorkerThread
{
public:
    std::string GetApplicationName() override { return "fuzz"; }
    std::string GetProductName() override { return "fuzz"; }
    std::string GetProductVersion() override { return "1.2.24"; }
    void Apply(const std::string& body) { ApplyConfigurationDocument(body); }
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzWorker worker;
    worker.Apply(text);
    // Without addresses of this build's own, nothing may have been switched on.
    if (worker.IsAnalyticsEnabled() && (worker.GetTrackingId().empty() || worker.GetAnalyticsUrl().host.empty()))
        std::abort();
    if (worker.IsServiceEnabled() && worker.GetServiceUrl().host.empty())
        std::abort();
    TalStats::ServiceURL url;
    url.Parse(text);
    url.ToString();
    TalStats::UrlEncode(text, true);
    TalStats::Base64Encode(text);
    TalStats::CompareVersionTexts(text, "1.2.24");
    return 0;
}

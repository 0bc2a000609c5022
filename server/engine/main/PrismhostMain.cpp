#include "platform/os/HeapPolicy.h"
#include "server/engine/HeadlessAppUI.h"
#include "server/engine/Prismhost.h"
#include "server/shared/PhostWorkerThread.h"
#include "server/stats/PhostWorkerThreadImp.h"
#include "server/window/HLGlintviewAppUI.h"

#include <memory>

int main(int argc, char** argv)
{
    // A session of edits rebuilds meshes, tables and images for hours: without this the heap
    // grows with every rebuild and keeps what it freed resident.
    Corvane::Os::MapLargeBlocksOnTheirOwn();
    // The window unless the user asked for none; the server core itself knows no widgets.
    PrismhostParts parts = DefaultPrismhostParts();
    parts.createAppUI = [](bool noUI) -> IPrismhostAppUIPlugin* {
        if (noUI)
            return new HeadlessAppUI();
        auto* window = new HLGlintviewAppUI();
        // The window's statistics (its buttons, render sizes, power source) go to the server's worker.
        window->SetStatsWorker(dynamic_cast<TalStats::PhostWorkerThread*>(TalStats::GetWorkerThread()));
        return window;
    };
    auto server = std::make_unique<Prismhost>(std::move(parts));
    if (!server->Init(argc, argv, "glintview.cfg"))
        return 1;
    return server->Run();
}

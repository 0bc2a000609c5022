#include "server/engine/HeadlessAppUI.h"
#include "server/engine/Prismhost.h"
#include "server/window/HLGlintviewAppUI.h"

#include <memory>

int main(int argc, char** argv)
{
    // The window unless the user asked for none; the server core itself knows no widgets.
    PrismhostParts parts = DefaultPrismhostParts();
    parts.createAppUI = [](bool noUI) -> IPrismhostAppUIPlugin* {
        if (noUI)
            return new HeadlessAppUI();
        return new HLGlintviewAppUI();
    };
    auto server = std::make_unique<Prismhost>(std::move(parts));
    if (!server->Init(argc, argv, "glintview.cfg"))
        return 1;
    return server->Run();
}

#include "server/engine/Prismhost.h"

#include <memory>

int main(int argc, char** argv)
{
    auto server = std::make_unique<Prismhost>();
    if (!server->Init(argc, argv, "glintview.cfg"))
        return 1;
    return server->Run();
}

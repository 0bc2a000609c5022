// Counts every socket the process creates, so that a test can show that some code makes none.
#include <dlfcn.h>

#include <atomic>

std::atomic<int> gSocketCalls{0};

extern "C" int socket(int domain, int type, int protocol)
{
    using Function = int (*)(int, int, int);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "socket"));
    ++gSocketCalls;
    return real(domain, type, protocol);
}

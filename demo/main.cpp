#include "core/Version.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", GetCorvaneVersionString());
    return 0;
}

/*
 * Returns the banner texts as string literals, which callers must not free.
 */
#include "core/Version.h"

extern "C" {

const char* GetCorvaneVersionString()
{
    return "Tundral SDK 1.4.100.673";
}

const char* GetCorvaneCopyrightString()
{
    return "Copyright (c) the Corvane SDK authors. All rights reserved.";
}

}

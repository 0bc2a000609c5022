#pragma once

#include <string>

namespace Corvane {

// Turns the wide-character name of a shared system object into a POSIX shared-memory name
// "/corvane.<kind>.<escaped name>". The name is encoded as UTF-8 and every byte outside
// [A-Za-z0-9_-] is written as %XX, so no name can reach outside /dev/shm or collide with another
// name. Answers false for a null or empty name, a name that is not valid Unicode, and a result
// longer than the system allows for a file name.
bool SharedObjectName(const char* kind, const wchar_t* name, std::string& shmName);

}

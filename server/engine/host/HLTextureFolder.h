#pragma once

#include <string>

// The folder per user through which the host hands texture files to the server:
// $XDG_RUNTIME_DIR/prismhost-textures, else the temporary folder's prismhost-textures-<uid>.
std::string HLTextureFolder();

// Whether `path` names a file directly in the texture folder: absolute, without "..", and reached
// without a symbolic link (neither the file nor the folders on its way).
bool IsInsideTextureFolder(const std::string& path);

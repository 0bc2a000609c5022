#pragma once

// Texture paths from the wire may only name files in the server's texture folder: a folder of
// the user's own at a fixed place, so that the extension can hand its textures over there and
// nothing else on the machine can be opened through a material. The server and the extension
// both find the folder here.

#include <string>

namespace TextureFolder {

// $XDG_RUNTIME_DIR/prismhost-textures when that variable names an absolute folder, otherwise
// prismhost-textures-<uid> in the system's temporary folder.
std::string DefaultPath();

// Creates the folder with mode 0700 when missing and checks that it is a real folder (no
// symbolic link) owned by this user and closed to others; false with the reason otherwise.
bool Prepare(const std::string& folder, std::string& error);

// The resolved form of `path` (relative paths count from the folder) when it names an existing
// file inside the folder; false for anything that resolves elsewhere, through ".." or a link.
bool Resolve(const std::string& folder, const std::string& path, std::string& resolved);

// Whether `path` is its own resolved form: what Resolve answered for some wire path. Whoever later
// opens or deletes a file by a path that came through the scene messages checks it with this, so
// that the path is judged by the one rule above and a path that was not resolved (relative, with
// "..", through a link) is never taken for one that was.
bool IsResolved(const std::string& folder, const std::string& path);

// A texture the server has read and deleted: `path` is absolute, names no entry, and stands
// directly in the folder under a plain name, written in its resolved form (what Resolve answered
// while the file was there). A host that sends the material again sends that path again, and the
// server keeps the texture it holds for it.
bool IsSpent(const std::string& folder, const std::string& path);

}

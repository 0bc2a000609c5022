#pragma once

// Host textures reach the render server as files in its texture folder (server/shared/
// TextureFolder.h), which the server reads once and deletes; it opens nothing elsewhere. A script
// names its texture by any path, so before a textured material goes out the file is handed over:
// moved into that folder under a name of its own (a rename, else a copy and then the original
// removed), and the message carries the new path.
//
// The server and the extension run as the same user on the same machine, and both find the folder
// through TextureFolder::DefaultPath; the hand-over creates it (mode 0700) when the server has not
// yet, and refuses a folder that is not the user's own.

#include <sys/stat.h>

#include <map>
#include <string>

class TextureHandOver
{
public:
    // `folder` empty: the server's folder, found again at each hand-over as the server finds it.
    explicit TextureHandOver(std::string folder = {}) : _folder(std::move(folder)) {}

    // The path to send for the script's texture `path`. A texture sent again whose file the
    // hand-over took reuses the path handed over before, so the server keeps what it holds; a file
    // that stands at the script's path again is handed over anew. False, with the reason, when the
    // file cannot be handed over; the script's file is then where it was.
    bool HandOver(const std::string& path, std::string& handedOver, std::string& error);

    // The folder the next hand-over uses.
    std::string Folder() const;

private:
    // Moves or copies `path` into the folder under a fresh name.
    // `info` is what lstat said of `path` a moment before.
    bool _MoveIn(const std::string& folder, const std::string& path, struct stat info, std::string& target,
                 std::string& error);

    std::string _folder;
    std::map<std::string, std::string> _handedOver; // script path -> path in the folder
};

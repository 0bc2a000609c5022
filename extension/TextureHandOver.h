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
//
// The script's file is gone once handed over, and the server deletes its copy once read. So that a
// new server (the host connects again after the last one ended) can still be given a texture the
// script sends again, the hand-over keeps a link to every file it handed over, in a folder of its
// own inside the texture folder, for as long as it lives. The first hand-over into a folder removes
// the kept folders that hosts which ended without their own clean-up (killed) left there.

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>

class TextureHandOver
{
public:
    // `folder` empty: the server's folder, found again at each hand-over as the server finds it.
    explicit TextureHandOver(std::string folder = {}) : _folder(std::move(folder)) {}
    // The kept copies go with it.
    ~TextureHandOver();
    TextureHandOver(const TextureHandOver&) = delete;
    TextureHandOver& operator=(const TextureHandOver&) = delete;
    TextureHandOver(TextureHandOver&& other) noexcept;
    TextureHandOver& operator=(TextureHandOver&& other) noexcept;

    // The path to send for the script's texture `path`. A texture sent again whose file the
    // hand-over took reuses the path handed over before, so the server keeps what it holds; a file
    // that stands at the script's path again is handed over anew. False, with the reason, when the
    // file cannot be handed over; the script's file is then where it was.
    bool HandOver(const std::string& path, std::string& handedOver, std::string& error);

    // A connection to a new server: it holds none of the textures the last one read and deleted, so
    // a texture sent again goes over once more, from the copy the hand-over kept of it.
    void NewServer() { ++_server; }

    // The script's texture `path` is sent no more (the one material that named it is gone): its
    // kept copy goes, so that the textures of a long session's removed materials do not stay in the
    // folder until the host ends. A later send of the path hands over the file standing there.
    void Forget(const std::string& path);

    // The folder the next hand-over uses.
    std::string Folder() const;

private:
    struct Entry
    {
        std::string sent; // the path in the server's folder
        std::string kept; // the hand-over's own link to the same file, empty when none could be made
        uint64_t server = 0;
    };

    // Moves or copies `path` into the folder under a fresh name.
    // `info` is what lstat said of `path` a moment before.
    bool _MoveIn(const std::string& folder, const std::string& path, struct stat info, std::string& target,
                 std::string& error);
    // A link (else a copy) of the handed-over `target` in a private folder of this object inside
    // `folder`, which the server is never sent; empty when it cannot be made.
    std::string _Keep(const std::string& folder, const std::string& target);
    // The kept copy of the script's `path` into the folder again under a fresh name.
    bool _HandOverKept(const std::string& folder, const std::string& path, const std::string& kept,
                       std::string& target, std::string& error);
    void _DropKept();

    std::string _folder;
    std::map<std::string, Entry> _handedOver; // script path -> what was handed over for it
    std::string _keptFolder;
    std::string _sweptFolder; // the folder whose stale kept folders are gone
    uint64_t _server = 0;
};

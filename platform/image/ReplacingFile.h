#pragma once

#include <string>

namespace Corvane::Image {

// A new file that takes the place of `path` only once it is complete: the data goes to a
// temporary file beside it (same folder, so the rename stays on one file system), which Commit
// syncs and renames over the name. Destroyed without Commit, the temporary file is removed and
// whatever was under the name stays. A process killed mid-write cannot remove it: the next Open in
// that folder does (RemoveStaleTemporaries).
class ReplacingFile
{
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Returns a Status: kStatus_BadFilename when the name cannot be a file (empty, a folder, in a
    // folder that does not exist), kStatus_FailedWrite when the folder refuses a new file.
    int Open(const std::string& path, std::string& error);
    int Commit(std::string& error);
    void Abandon();

    int Fd() const { return _fd; }
    const std::string& TempPath() const { return _tempPath; }

private:
    std::string _path;
    std::string _tempPath;
    int _fd = -1;
};

// Removes from `folder` the temporary files of saves that will never finish: named exactly as
// ReplacingFile names them, regular files of this user, whose writing process is gone or that
// nothing touched for a day. A temporary that a live save is writing stays. Answers how many went.
int RemoveStaleTemporaries(const std::string& folder);

// A failed system call's errno as a Status: a full, read-only or refusing place is a failed write,
// a name that leads nowhere is a bad filename.
int StatusFromErrno(int error);

}

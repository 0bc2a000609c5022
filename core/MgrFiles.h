/*
 * Opens, shares and closes files through a doubly linked list of FileObj, newest at the head.
 * Opening a path already listed returns the same object with one more extra user, so each
 * successful OpenFile needs its own CloseFile, and the stream closes with the last one.
 */
#pragma once

#include "core/FileObj.h"
#include "core/IMgrFiles.h"

namespace Corvane {

class MgrFiles : public IMgrFiles
{
public:
    MgrFiles() = default;
    ~MgrFiles() override;
    MgrFiles(const MgrFiles&) = delete;
    MgrFiles& operator=(const MgrFiles&) = delete;

    void DeleteThis() override { delete this; }

    bool DirectoryExists(const char* path) override;
    bool DirectoryExists(const std::string& path) override;
    bool FileExists(const char* path) override;
    bool FileExists(const std::string& path) override;
    bool ListFiles(const std::string& folder, std::vector<std::string>& names) override;
    IFileObj* OpenFile(const std::string& path, int mode) override;
    IFileObj* OpenFile(const char* path, int mode) override;
    bool CloseFile(IFileObj* file) override;
    bool CloseAllFiles() override;
    char* ReadFile(const char* path, size_t* size, bool addTerminator) override;
    void FreeBuffer(void* buffer) override;
    // A later success does not reset the code, so it means something only right after OpenFile
    // returns null.
    int GetErrorCode() override { return _errorCode; }
    bool ShowOpenDialog(WindowHandle owner, char* path, const char* filter,
                        const char* defaultExtension, const char* initialFolder) override;
    bool ShowSaveDialog(WindowHandle owner, char* path, const char* filter,
                        const char* defaultExtension, const char* initialFolder) override;
    bool GetUniversalName(const char* path, char* buffer) override;

protected:
    // Compares the path text exactly, so "a.txt" and "./a.txt" count as two files.
    FileObj* FindOpen(const std::string& path);
    bool IsListed(const IFileObj* file) const;

    int _filesOpened = 0;
    FileObj* _head = nullptr;
    int _errorCode = ErrorNone;
};

} // namespace Corvane

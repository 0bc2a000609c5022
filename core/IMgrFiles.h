#pragma once

#include "core/IFileObj.h"
#include "core/WindowHandle.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Corvane {

// Opens files by UTF-8 path and shares an open file between its users. Paths that are not valid
// UTF-8 raise utf8util::utf8_conversion_error. No operation takes a lock: opening and closing
// must not run on two threads at once.
class IMgrFiles
{
public:
    enum ErrorCode
    {
        ErrorNone = 0,
        ErrorUnsupportedMode = 1,
        ErrorCreateFileObject = 3,
        ErrorOpenFile = 5,
    };

    enum OpenMode
    {
        ModeRead = 0,      // an existing file, binary reading
        ModeReadWrite = 1, // created or truncated, binary reading and writing
    };

    virtual ~IMgrFiles() = default;
    virtual void DeleteThis() = 0;

    virtual bool DirectoryExists(const char* path) = 0;
    virtual bool DirectoryExists(const std::string& path) = 0;
    virtual bool FileExists(const char* path) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    // Appends the names (not paths) of the entries of the folder that are not folders.
    virtual bool ListFiles(const std::string& folder, std::vector<std::string>& names) = 0;
    // A path that is already open (byte for byte) gives the open object, whatever the mode.
    virtual IFileObj* OpenFile(const std::string& path, int mode) = 0;
    virtual IFileObj* OpenFile(const char* path, int mode) = 0;
    virtual bool CloseFile(IFileObj* file) = 0;
    virtual bool CloseAllFiles() = 0;
    // The rest of the file from its current position, in a buffer for FreeBuffer.
    virtual char* ReadFile(const char* path, size_t* size, bool addTerminator) = 0;
    virtual void FreeBuffer(void* buffer) = 0;
    // The last error (ErrorCode); set by failures, never cleared.
    virtual int GetErrorCode() = 0;
    virtual bool ShowOpenDialog(WindowHandle owner, char* path, const char* filter,
                                const char* defaultExtension, const char* initialFolder) = 0;
    virtual bool ShowSaveDialog(WindowHandle owner, char* path, const char* filter,
                                const char* defaultExtension, const char* initialFolder) = 0;
    // The buffer must hold 260 bytes.
    virtual bool GetUniversalName(const char* path, char* buffer) = 0;
};

// The process-wide file manager, built on first use; null once the core library is torn down.
IMgrFiles* GetMgrFiles();

} // namespace Corvane

/*
 * Declares the file object that the file manager hands its state to: a stream, a path, list links
 * and a user count. The reading and writing methods use only the stream, while the manager, as a
 * friend, can reach the other fields directly.
 */
#pragma once

#include "core/IFileObj.h"

#include <string>

namespace Corvane {

class MgrFiles;

class FileObj : public IFileObj
{
public:
    FileObj() = default;
    // Does not close the stream; whoever owns it must do that.
    ~FileObj() override = default;
    FileObj(const FileObj&) = delete;
    FileObj& operator=(const FileObj&) = delete;

    const char* GetFilename() override { return _path.c_str(); }
    size_t GetFilenameLength() override { return _pathLength; }
    // Replaces the pointer only: a previous stream stays open and _opened is unchanged.
    void SetFile(std::FILE* file) override { _file = file; }
    std::FILE* GetFile() override { return _file; }
    int GetOpened() override { return _opened; }
    int GetSize() override;
    int Reserved() override { return 0; }
    bool ReadLine(char* buffer, int size) override;
    size_t Read(void* buffer, size_t size) override;
    int ReadString(char* buffer) override;
    int ReadUInt(unsigned* value) override;
    int ReadULong(unsigned long* value) override;
    int ReadFloat(float* value) override;
    size_t Write(const char* data, size_t size) override;
    int Flush() override;
    int Tell() override;
    bool Seek(int offset, int origin) override;

protected:
    friend class MgrFiles;

    FileObj* _next = nullptr;
    FileObj* _prev = nullptr;
    // Kept apart from _path and returned as it is, so both must change together.
    size_t _pathLength = 0;
    std::string _path;
    std::FILE* _file = nullptr;
    int _opened = 0;
    // Users beyond the first; the file closes when the last one lets go.
    int _extraUsers = 0;
};

} // namespace Corvane

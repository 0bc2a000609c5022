#include "core/MgrFiles.h"

#include "core/IMgrConsole.h"
#include "core/Utf8Util.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <new>
#include <sys/stat.h>

namespace Corvane {

namespace {

// The longest path the system's own buffers hold, terminator included.
constexpr std::size_t kMaxPath = 260;

// Every path goes through the same strict check the UTF-16 conversion makes, so a malformed name
// fails the same way everywhere.
const char* CheckedPath(const char* path)
{
    if (!path)
        return "";
    utf8util::Utf8ToUtf16(path);
    return path;
}

bool StatPath(const char* path, struct stat& info)
{
    path = CheckedPath(path);
    return *path && ::stat(path, &info) == 0;
}

} // namespace

MgrFiles::~MgrFiles()
{
    CloseAllFiles();
}

bool MgrFiles::DirectoryExists(const char* path)
{
    struct stat info;
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool MgrFiles::DirectoryExists(const std::string& path)
{
    return DirectoryExists(path.c_str());
}

bool MgrFiles::FileExists(const char* path)
{
    struct stat info;
    return StatPath(path, info) && S_ISREG(info.st_mode);
}

bool MgrFiles::FileExists(const std::string& path)
{
    return FileExists(path.c_str());
}

bool MgrFiles::ListFiles(const std::string& folder, std::vector<std::string>& names)
{
    CheckedPath(folder.c_str());
    // The search pattern is the folder followed by a separator and "*".
    if (folder.size() + 2 > kMaxPath)
        return false;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string full = folder + "/" + entry->d_name;
        struct stat info;
        if (::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        names.push_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

FileObj* MgrFiles::FindOpen(const std::string& path)
{
    for (FileObj* file = _head; file; file = file->_next) {
        if (file->_path == path)
            return file;
    }
    return nullptr;
}

bool MgrFiles::IsListed(const IFileObj* file) const
{
    for (const FileObj* listed = _head; listed; listed = listed->_next) {
        if (static_cast<const IFileObj*>(listed) == file)
            return true;
    }
    return false;
}

IFileObj* MgrFiles::OpenFile(const std::string& path, int mode)
{
    CheckedPath(path.c_str());
    if (FileObj* open = FindOpen(path)) {
        ++open->_extraUsers;
        return open;
    }

    const char* flags;
    if (mode == ModeRead)
        flags = "rb";
    else if (mode == ModeReadWrite)
        flags = "w+b";
    else {
        _errorCode = ErrorUnsupportedMode;
        return nullptr;
    }

    std::FILE* stream = path.empty() ? nullptr : std::fopen(path.c_str(), flags);
    // The C library opens a folder for reading; the system this stands for refuses, and a folder
    // stream reports a bogus size and reads nothing.
    struct stat info;
    if (stream && ::fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(stream);
        stream = nullptr;
    }
    if (!stream) {
        _errorCode = ErrorOpenFile;
        return nullptr;
    }
    FileObj* file = new (std::nothrow) FileObj();
    if (!file) {
        std::fclose(stream);
        _errorCode = ErrorCreateFileObject;
        return nullptr;
    }
    file->SetFile(stream);
    file->_path = path;
    file->_pathLength = path.size();
    file->_opened = 1;
    file->_next = _head;
    if (_head)
        _head->_prev = file;
    _head = file;
    ++_filesOpened;
    return file;
}

IFileObj* MgrFiles::OpenFile(const char* path, int mode)
{
    return OpenFile(std::string(path ? path : ""), mode);
}

bool MgrFiles::CloseFile(IFileObj* file)
{
    // Only objects of this manager's list can be unlinked; anything else (a stranger's object or
    // one already closed) would corrupt it. Nothing is read through the pointer before that.
    if (!file || !IsListed(file))
        return false;
    FileObj* object = static_cast<FileObj*>(file);
    if (object->_extraUsers > 0) {
        --object->_extraUsers;
        return true;
    }
    if (object->_file)
        std::fclose(object->_file);
    if (object->_prev)
        object->_prev->_next = object->_next;
    else
        _head = object->_next;
    if (object->_next)
        object->_next->_prev = object->_prev;
    delete object;
    return true;
}

bool MgrFiles::CloseAllFiles()
{
    while (FileObj* file = _head) {
        _head = file->_next;
        if (file->_file)
            std::fclose(file->_file);
        delete file;
    }
    return true;
}

char* MgrFiles::ReadFile(const char* path, size_t* size, bool addTerminator)
{
    if (size)
        *size = 0;
    IFileObj* file = OpenFile(path, ModeRead);
    if (!file)
        return nullptr;

    const std::size_t fileSize = static_cast<std::size_t>(file->GetSize());
    // Never a zero-byte request, so an empty file still gives a buffer to free.
    char* buffer = static_cast<char*>(std::malloc(fileSize + 1));
    if (!buffer) {
        CloseFile(file);
        return nullptr;
    }
    std::size_t count = file->Read(buffer, fileSize);
    if (addTerminator)
        buffer[count++] = '\0';
    if (size)
        *size = count;
    CloseFile(file);
    return buffer;
}

void MgrFiles::FreeBuffer(void* buffer)
{
    std::free(buffer);
}

bool MgrFiles::ShowOpenDialog(WindowHandle, char*, const char*, const char*, const char*)
{
    GetMgrConsole()->Warning("Select File To Load: no file dialog is available in this program\n");
    return false;
}

bool MgrFiles::ShowSaveDialog(WindowHandle, char*, const char*, const char*, const char*)
{
    GetMgrConsole()->Warning("Select File To Save: no file dialog is available in this program\n");
    return false;
}

bool MgrFiles::GetUniversalName(const char* path, char* buffer)
{
    if (!path || !buffer)
        return false;
    CheckedPath(path);
    // Local paths have no network form here. A path the buffer cannot hold is refused rather
    // than cut, so no caller works with a different file than it named.
    const std::size_t length = std::strlen(path);
    if (length >= kMaxPath) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, path, length + 1);
    return true;
}

namespace {

// Trivially destructible, so it still reads true after every static object is gone.
bool g_filesTornDown = false;

struct FilesSingleton
{
    ~FilesSingleton() { g_filesTornDown = true; }
    MgrFiles manager;
};

} // namespace

IMgrFiles* GetMgrFiles()
{
    if (g_filesTornDown)
        return nullptr;
    static FilesSingleton singleton;
    return &singleton.manager;
}

} // namespace Corvane

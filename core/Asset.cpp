/*
 * Checks a file first and loads its payload later, as text or raw bytes. Probe must succeed before
 * Load, which relies on the path, scheme, load kind and byte count it records. Load opens the file
 * anew, unscrambles and verifies the payload if there is a header, then hands the bytes to a
 * translator or wraps them in AssetDataRaw. Failing steps go through _Fail, so the bool reports
 * the failure and _status the reason.
 */
#include "core/Asset.h"

#include "core/AssetDataRaw.h"
#include "core/Encryption.h"
#include "core/Utf8Util.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace Corvane {

namespace {

constexpr size_t DigestSize = 16;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Paths are UTF-8; one that is not valid UTF-8 cannot name a file of ours.
bool IsUtf8(const std::string& path)
{
    try {
        utf8util::Utf8ToUtf16(path);
        return true;
    } catch (const utf8util::utf8_conversion_error&) {
        return false;
    }
}

bool RegularFileSize(const std::string& path, size_t& size)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    size = static_cast<size_t>(st.st_size);
    return true;
}

bool IsHeader(const unsigned char* h)
{
    // The scheme byte at offset 4 is left out, so a file with an unknown scheme is still
    // recognised and Probe can answer InvalidEncryptionScheme.
    return std::memcmp(h, "TNDL", 4) == 0 && std::memcmp(h + 5, "ENC", 3) == 0;
}

bool Md5(const unsigned char* data, size_t size, unsigned char* digest)
{
    unsigned int length = 0;
    return EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) == 1 && length == DigestSize;
}

}

const char* IAsset::StatusString(const Status& status)
{
    switch (status) {
    case Unknown: return "Unknown";
    case Unloaded: return "Unloaded";
    case Loaded: return "Loaded";
    case InvalidPath: return "Invalid Path";
    case InvalidType: return "Invalid Type";
    case InvalidFileFormat: return "Invalid File Format";
    case InvalidEncryptionScheme: return "Invalid Encryption Scheme";
    case InvalidCRC: return "Invalid CRC";
    case UnreadableFile: return "Unreadable File";
    case OutOfMemory: return "Out of Memory";
    case ReferenceUnderflow: return "Reference Underflow";
    case NotFoundOnSearchPath: return "Not found on Search Path";
    case ConflictingType: return "Conflicting Type";
    case TranslationFailed: return "Translation Failed";
    }
    return "(unknown status)";
}

Asset::~Asset()
{
    if (_data != nullptr) {
        _data->DeleteThis();
    }
}

bool Asset::_Fail(Status status)
{
    _status = status;
    return false;
}

size_t Asset::GetDataSize() { return _data != nullptr ? _data->GetSize() : 0; }

const char* Asset::GetData() { return _data != nullptr ? _data->GetData() : nullptr; }

// The fields are stored only after the last check, so a failed probe changes nothing but _status.
bool Asset::Probe(const Path& path, int type)
{
    if (!path.IsValid() || !IsUtf8(path.AsString())) {
        return _Fail(InvalidPath);
    }
    if (type == 0) {
        return _Fail(InvalidType);
    }
    size_t fileSize = 0;
    if (!RegularFileSize(path.AsString(), fileSize)) {
        return _Fail(UnreadableFile);
    }
    size_t payloadSize = fileSize;
    int scheme = -1;
    // A file under 24 bytes cannot hold a header and counts as plain, as does a longer one without
    // the markers.
    if (fileSize >= HeaderSize) {
        File file(std::fopen(path.AsChar(), "rb"));
        unsigned char header[HeaderSize];
        if (!file || std::fread(header, 1, HeaderSize, file.get()) != HeaderSize) {
            return _Fail(UnreadableFile);
        }
        if (IsHeader(header)) {
            if (header[4] != Encryption::SCHEME_0) {
                return _Fail(InvalidEncryptionScheme);
            }
            scheme = Encryption::SCHEME_0;
            payloadSize = fileSize - HeaderSize;
        }
    }
    int kind = LoadNone;
    if (type == 1 || type == 4) {
        kind = LoadText;
    } else if (type == 2 || type == 3) {
        kind = LoadRaw;
    }
    if (kind == LoadNone) {
        return _Fail(InvalidFileFormat);
    }
    // Room for the terminating 0: a 10-byte plain text gives 11, and a 34-byte file with a header
    // gives 34 - 24 + 1 = 11 too.
    if (kind == LoadText) {
        ++payloadSize;
    }
    _payloadSize = payloadSize;
    _scheme = scheme;
    _loadKind = kind;
    _path = path;
    _type = type;
    _refCount = 0;
    _status = Unloaded;
    return true;
}

bool Asset::Load(IAssetDataTranslator* translator)
{
    if (!_path.IsValid()) {
        return _Fail(InvalidPath);
    }
    _status = Unknown;
    // The old data goes before the new buffer is allocated, so a load that fails past this point
    // leaves the asset without data.
    Unload();

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[_payloadSize == 0 ? 1 : _payloadSize]);
    if (!buffer) {
        return _Fail(OutOfMemory);
    }
    File file(std::fopen(_path.AsChar(), "rb"));
    if (!file) {
        return _Fail(UnreadableFile);
    }
    unsigned char header[HeaderSize];
    if (_scheme >= 0 && std::fread(header, 1, HeaderSize, file.get()) != HeaderSize) {
        return _Fail(UnreadableFile);
    }
    // Text keeps its last byte for the terminating 0 even when the file grew since Probe, so the
    // data handed out is always a C string.
    const size_t toRead = _loadKind == LoadText ? _payloadSize - 1 : _payloadSize;
    size_t count = std::fread(buffer.get(), 1, toRead, file.get());
    file.reset();

    if (_scheme >= 0) {
        auto* bytes = reinterpret_cast<unsigned char*>(buffer.get());
        unsigned char digest[DigestSize];
        // Decrypt works in place and the stored digest covers the unscrambled bytes, so it has to
        // run before Md5.
        if (!Encryption::Decrypt(static_cast<Encryption::Scheme>(_scheme), bytes, count) ||
            !Md5(bytes, count, digest) || std::memcmp(digest, header + 8, DigestSize) != 0) {
            return _Fail(InvalidCRC);
        }
    }
    // With _payloadSize 11, a full read of 10 bytes gets its 0 and count becomes 11; a read of 7
    // gets none and fails the next check.
    if (_loadKind == LoadText && count + 1 == _payloadSize) {
        buffer[count++] = '\0';
    }
    if (count != _payloadSize) {
        return _Fail(UnreadableFile);
    }

    if (translator != nullptr) {
        // The buffer is freed once Translate returns, so the translated data must not point into
        // it.
        _data = translator->Translate(buffer.get(), count);
        buffer.reset();
    } else {
        _data = new (std::nothrow) AssetDataRaw(buffer.get(), count);
        // Ownership moves only once the wrapper exists; if its allocation failed, buffer still
        // frees the bytes.
        if (_data != nullptr) {
            buffer.release();
        }
    }
    if (_data == nullptr) {
        return _Fail(TranslationFailed);
    }
    _status = Loaded;
    return true;
}

void Asset::Unload()
{
    if (_data != nullptr) {
        _data->DeleteThis();
        _data = nullptr;
        _status = Unloaded;
    } else {
        _status = Unknown;
    }
}

// Reaching 0 does not unload the data. A call at 0 also returns 0 instead of wrapping, and _status
// tells the two apart.
unsigned Asset::Release()
{
    if (_refCount > 0) {
        return --_refCount;
    }
    _status = ReferenceUnderflow;
    return 0;
}

}

/*
 * Turns a picture file, on disk or already in memory, into decoded pixels. The path goes one way:
 * the file is opened, checked and read whole into a buffer, its first bytes choose the format, and
 * that format's reader decodes it under the caller's limits. A failure comes back as a status with
 * an error text, and the image is left empty. Reads from disk put the path in front of the text,
 * which the test for refused sizes relies on.
 */
#include "platform/image/ImageReader.h"

#include "platform/image/formats/Formats.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Corvane::Image {

// Each signature starts with a different byte, so the order of the tests does not matter. The size
// is checked before the bytes, so a short input is never read past its end.
int DetectFormat(const std::uint8_t* data, std::size_t size)
{
    static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!data)
        return -1;
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0)
        return kFormat_PNG;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return kFormat_JPEG;
    if (size >= 4 && data[0] == 0x76 && data[1] == 0x2F && data[2] == 0x31 && data[3] == 0x01)
        return kFormat_OpenEXR;
    // Classic and big TIFF, in either byte order.
    if (size >= 4 && ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
                      (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43))))
        return kFormat_TIFF;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return kFormat_BMP;
    return -1;
}

int ReadImageMemory(const std::uint8_t* data, std::size_t size, const ReadLimits& limits,
                    ImageData& image, std::string& error)
{
    image = ImageData();
    int status = kStatus_OK;
    try {
        switch (DetectFormat(data, size)) {
        case kFormat_PNG: status = Formats::ReadPng(data, size, limits, image, error); break;
        case kFormat_JPEG: status = Formats::ReadJpeg(data, size, limits, image, error); break;
        case kFormat_OpenEXR: status = Formats::ReadExr(data, size, limits, image, error); break;
        case kFormat_TIFF: status = Formats::ReadTiff(data, size, limits, image, error); break;
        case kFormat_BMP: status = Formats::ReadBmp(data, size, limits, image, error); break;
        default:
            error = size == 0 ? "the file is empty" : "not a PNG, JPEG, TIFF, BMP or OpenEXR file";
            status = size == 0 ? kStatus_BadData : kStatus_Unsupported;
            break;
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        status = kStatus_OutOfMemory;
    }
    // A reader may have filled part of the image before it failed or ran out of memory; the caller
    // must not see that.
    if (status != kStatus_OK)
        image = ImageData();
    return status;
}

bool IsTooLarge(int status, const std::string& error)
{
    // The reason follows the file's path and its ": ", or opens a text of a read from memory.
    return status == kStatus_OutOfMemory &&
           (error.rfind(kTooLargeText, 0) == 0 || error.find(std::string(": ") + kTooLargeText) != std::string::npos);
}

int ReadImageFile(const std::string& path, const ReadLimits& limits, ImageData& image,
                  std::string& error)
{
    image = ImageData();
    // O_NONBLOCK: a FIFO's open would wait for a writer; it is refused below as no regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int saved = errno;
        error = "cannot open " + path + ": " + std::strerror(saved);
        // Errors that blame the name are told apart from the rest: a missing file is a bad
        // filename, a denied permission a failed read.
        return saved == ENOENT || saved == ENOTDIR || saved == EISDIR ? kStatus_BadFilename : kStatus_FailedRead;
    }
    // Asks the open descriptor, not the path, so the answer holds for the very file that is read.
    // A folder opens for reading without error and is refused here.
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        error = path + " is not a file";
        return kStatus_BadFilename;
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    // A file of exactly the limit passes. With a limit of 1 GiB, a file of 1.5 GiB reports 1536
    // MiB against 1024 MiB.
    if (size > limits.maxBytes) {
        close(fd);
        error = path + ": " + kTooLargeText + std::to_string(size >> 20) + " MiB, more than the limit of " +
                std::to_string(limits.maxBytes >> 20) + " MiB";
        return kStatus_OutOfMemory;
    }
    PixelBuffer bytes = AllocatePixels(size);
    if (!bytes) {
        close(fd);
        error = "out of memory reading " + path;
        return kStatus_OutOfMemory;
    }
    std::size_t done = 0;
    // One read may return less than asked, so it repeats until the size seen at opening is
    // reached; bytes appended since then are ignored.
    while (done < size) {
        const ssize_t n = read(fd, bytes.get() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, as close may change errno.
            const int saved = errno;
            close(fd);
            error = "cannot read " + path + (n < 0 ? std::string(": ") + std::strerror(saved) : std::string(": it shrank"));
            return kStatus_FailedRead;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (limits.stopped && limits.stopped()) {
        error = path + ": " + kReadStoppedText;
        return kStatus_FailedRead;
    }
    const int status = ReadImageMemory(bytes.get(), size, limits, image, error);
    if (status != kStatus_OK)
        error = path + ": " + error;
    return status;
}

}

#pragma once

namespace Corvane::Image {

// Results of writing and reading pictures. The values are shared with the render server's window,
// which turns them into texts for the user: keep them as they are.
enum Status
{
    kStatus_Unknown = -1,
    kStatus_OK = 0,
    kStatus_BadFilename = 1,
    kStatus_Unsupported = 2,
    kStatus_InvalidParams = 3,
    kStatus_FailedRead = 4,
    kStatus_FailedWrite = 5,
    kStatus_BadData = 6,
    kStatus_FailedResize = 7,
    kStatus_OutOfMemory = 8,
    kStatus_FailedConvert = 9,
};

// The short English text of a status ("Bad filename"), "Unknown" for -1 and an empty text for any
// value outside the table; for logs.
const char* StatusText(int status);

// File-format codes of Writer::Write and of the readers.
enum FileFormat
{
    kFormat_OpenEXR = 0,
    kFormat_PNG = 1,
    kFormat_JPEG = 2,
    kFormat_TIFF = 3,
    kFormat_BMP = 4, // read only
};

}

#pragma once

#include "platform/image/ImageStatus.h"

#include <string>
#include <utility>
#include <vector>

namespace Corvane::Image {

// Writes one picture with its metadata as an OpenEXR, PNG, JPEG or TIFF file.
//
// Pixels are RGBA floats with straight (not premultiplied) alpha, rows from the top. OpenEXR keeps
// them as half floats (premultiplied, as OpenEXR readers expect); PNG and JPEG store 8 bits and
// TIFF 16 bits per channel, clamped to [0, 1]. JPEG has no alpha: asked for one, it writes the
// colours alone.
//
// The file appears under its name only when it is complete: the writer fills a temporary file in
// the same folder and renames it into place, so a failed or interrupted save leaves whatever was
// there before.
//
// The metadata key "Comment" goes into each format's own comment field (the PNG text chunk
// "Comment", the JPEG comment segment, the OpenEXR "comments" attribute, the TIFF image
// description), where common viewers show it. Other keys become PNG text chunks and OpenEXR string
// attributes; JPEG and TIFF, which have a single free text, add them as "key: value" lines.
class Writer
{
public:
    enum Flags
    {
        // The pixels are linear light: 8- and 16-bit formats encode them with the sRGB curve.
        // Without it they are stored as they stand (already encoded for display).
        kFlag_Linear = 1,
    };

    // False, storing nothing, for an empty key or one with control characters or longer than 79
    // bytes (the longest key every format takes). A key given again replaces its value.
    bool AddMetadata(const std::string& key, const std::string& value);
    const std::vector<std::pair<std::string, std::string>>& GetMetadata() const { return _metadata; }

    // pixels: width x height x 4 floats. Returns a Status; on failure GetError() says why.
    int Write(const std::string& path, int format, unsigned flags, unsigned width, unsigned height,
              bool alpha, const float* pixels);

    const std::string& GetError() const { return _error; }

private:
    std::vector<std::pair<std::string, std::string>> _metadata;
    std::string _error;
};

}

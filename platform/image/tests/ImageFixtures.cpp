/*
 * Builds test pictures and encodes them with libpng, libjpeg, libtiff and OpenEXR, and reads
 * pixels, text and attributes back through the same libraries. A test usually fills a sample
 * buffer, hands it with a path to one of the writers, decodes that path with the reader under test
 * and compares single samples. Bitmaps take another road: their bytes are put together in memory
 * field by field, then written out or passed on as they are. Nothing is kept between calls, so the
 * files on disk are the one thing that links a writer to a reader.
 */
#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfTileDescription.h>
#include <ImfTiledOutputFile.h>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Corvane::Image::Testing {

// Red rises along x and green along y, so a swapped axis or a flipped picture shows up as wrong
// values. Rows run from the top, four floats a pixel.
std::vector<float> TestPicture(int width, int height, bool alpha, bool smooth)
{
    std::vector<float> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* p = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
            // Dividing by width - 1 makes the last column exactly 1: at width 64, x = 63 gives
            // 63/63. A width of 1 divides by 1 instead of by zero.
            p[0] = static_cast<float>(x) / static_cast<float>(width > 1 ? width - 1 : 1);
            p[1] = static_cast<float>(y) / static_cast<float>(height > 1 ? height - 1 : 1);
            // The rough blue jumps between neighbours: in row 0, x = 1 gives 7 % 11 = 7, so 0.7,
            // and x = 2 gives 14 % 11 = 3, so 0.3. The smooth one is the mean of red and green,
            // which a lossy codec can follow.
            p[2] = smooth ? 0.5f * (p[0] + p[1]) : static_cast<float>((x * 7 + y * 3) % 11) / 10.0f;
            // Alpha runs through five steps along the diagonals: x + y = 0 gives 0.25, 1 gives
            // 0.4375, 4 gives 1. It stays above zero so that colours divided by alpha can be
            // recovered.
            p[3] = alpha ? 0.25f + 0.75f * static_cast<float>((x + y) % 5) / 4.0f : 1.0f;
        }
    }
    return pixels;
}

// A path that cannot be opened gives an empty vector, the same as an empty file; a caller who must
// tell them apart has to check the path itself.
std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator takes the raw characters; istream_iterator would skip bytes that look
    // like white space.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream closes when the function returns, so a read that follows
// sees all the bytes.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The caller keeps x, y and channel inside the picture, since the index is not checked. Samples
// are interleaved by pixel: in a picture 9 wide with 3 channels, x = 3, y = 5, channel 1 is sample
// (5 * 9 + 3) * 3 + 1 = 145.
float Sample(const ImageData& image, int x, int y, int channel)
{
    const std::size_t index =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) *
            static_cast<std::size_t>(image.channels) +
        static_cast<std::size_t>(channel);
    // Float samples are not scaled below, so values above 1 or below 0 come back as they were
    // stored.
    if (image.type == SampleType::UInt8)
        return static_cast<float>(image.pixels[index]) / 255.0f;
    // The index counts samples and the buffer is addressed in bytes, hence the factor 4. memcpy
    // reads the float without an aliasing cast.
    float v;
    std::memcpy(&v, image.pixels.get() + index * 4, 4);
    return v;
}

// Uses libpng's simplified interface, which returns a status instead of jumping, so a vector can
// live in this function.
std::vector<std::uint8_t> LibpngRgba(const std::string& path)
{
    png_image image;
    // libpng wants the structure cleared and its version set before the first call; it checks
    // both.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // Set after the header is read, because that step fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which computes the buffer from it: 64 x 64 in RGBA is 16384 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A stride of 0 means rows packed without gaps, the top one first. No background is given
    // because the alpha channel is kept, not blended away.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return pixels;
}

// libpng reports errors by longjmp: the jump lands in a function that holds no C++ object.
static bool ReadPngInfo(png_structp png, png_infop info, std::FILE* file)
{
    // setjmp returns 0 when it is first passed; an error in the calls below comes back here with
    // another value. The caller still owns the structures and the file and frees them in both
    // cases.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    // Stops before the first image data, so text chunks stored after the pixels are not among
    // those PngTexts returns.
    png_read_info(png, info);
    return true;
}

// The result is keyed by keyword, so when a keyword appears twice the later chunk wins. An
// unopenable file and one libpng rejects both give an empty map.
std::map<std::string, std::string> PngTexts(const std::string& path)
{
    std::map<std::string, std::string> texts;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return texts;
    // With null handlers libpng uses its own, whose error path jumps to the point ReadPngInfo
    // sets.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!ReadPngInfo(png, info, file)) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return texts;
    }
    png_textp text = nullptr;
    int count = 0;
    // The array and its strings belong to the info structure, so they are copied into the map
    // before that is destroyed.
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count; ++i) {
        // libpng keeps the length of an iTXt text in itxt_length and that of tEXt and zTXt in
        // text_length; the compression value tells which kind the entry is.
        const std::size_t length = text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length : text[i].text_length;
        texts[text[i].key] = std::string(text[i].text, length);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return texts;
}

// Returns one string for each comment marker, in file order, so a file with two comments gives two
// entries.
std::vector<std::string> JpegComments(const std::string& path)
{
    std::vector<std::string> comments;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return comments;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    // The error manager goes in before the decompressor is created, since creating it can already
    // report an error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    // libjpeg drops comment markers unless it is asked to keep them before the header is read. A
    // marker's length field has 16 bits, so a limit of 0xFFFF cuts none short.
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker == JPEG_COM)
            comments.emplace_back(reinterpret_cast<const char*>(m->data), m->data_length);
    }
    // Frees the saved marker list too, which is why the comments were copied by length beforehand.
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return comments;
}

// OpenEXR throws when the file cannot be opened or parsed, so an empty result means the attribute
// is absent or empty. hasComments is asked first because commentsAttribute throws on a missing
// one.
std::string ExrComments(const std::string& path)
{
    Imf::InputFile file(path.c_str());
    return Imf::hasComments(file.header()) ? Imf::commentsAttribute(file.header()).value() : std::string();
}

std::string ExrStringAttribute(const std::string& path, const std::string& name)
{
    Imf::InputFile file(path.c_str());
    // Gives null when the attribute is missing and also when it has another type, so both read as
    // an empty string.
    const Imf::StringAttribute* attribute = file.header().findTypedAttribute<Imf::StringAttribute>(name);
    return attribute ? attribute->value() : std::string();
}

// An empty result covers a file that does not open as well as one without the tag.
std::string TiffDescription(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return {};
    const char* text = nullptr;
    std::string description;
    // libtiff hands out a pointer to its own copy of the text, so the string is taken before
    // TIFFClose frees it.
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
        description = text;
    TIFFClose(tiff);
    return description;
}

// Colour key, palette, filters and chunk size are all fixed before the header is written, then the
// rows go out in one call. Rows must hold height times the packed row size.
void WritePng(const std::string& path, int width, int height, int colorType, int bitDepth,
              const std::vector<std::uint8_t>& rows, const std::vector<std::uint8_t>& palette,
              const std::vector<std::uint8_t>& transparency, bool interlaced, int filters,
              std::size_t idatBytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // ASSERT returns from this helper, not from the test that called it: the failure is recorded
    // and the caller goes on without a file.
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    if (filters >= 0)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    if (idatBytes > 0)
        png_set_compression_buffer_size(png, idatBytes);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    std::vector<png_color> colours;
    // Takes whole triples and ignores a leftover of one or two bytes: six bytes make two entries.
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3)
        colours.push_back(png_color{palette[i], palette[i + 1], palette[i + 2]});
    if (!colours.empty())
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_color_16 grey = {};
    if (!transparency.empty()) {
        if (colorType == PNG_COLOR_TYPE_PALETTE) {
            // The list may be shorter than the palette; entries past its end stay opaque. {128}
            // with two colours gives alphas 128 and 255.
            png_set_tRNS(png, info, transparency.data(), static_cast<int>(transparency.size()), nullptr);
        } else {
            // Outside palettes the first byte names the one grey level that counts as transparent.
            grey.gray = transparency[0];
            png_set_tRNS(png, info, nullptr, 0, &grey);
        }
    }
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first while the callers pass them in the host's
    // little-endian order. The call comes after png_write_info, when libpng knows the depth.
    if (bitDepth == 16)
        png_set_swap(png);
    // Packed size, with depths below 8 counted in bits: 8 pixels of 1 bit take 1 byte, 9 pixels of
    // 8-bit RGB take 27.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> pointers(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        pointers[static_cast<std::size_t>(y)] = const_cast<png_bytep>(rows.data()) + static_cast<std::size_t>(y) * rowBytes;
    // Takes all the row pointers at once because an interlaced picture is passed over several
    // times.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void WriteJpeg(const std::string& path, int width, int height, int components,
               const std::vector<std::uint8_t>& samples)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    // Set before jpeg_set_defaults, which derives the stored colour space from it: RGB is stored
    // as YCbCr, while CMYK stays as given.
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    // Quality 100 brings the quantisation steps down to 1, so what is lost is mainly rounding and
    // chroma subsampling.
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    // libjpeg advances next_scanline itself. Every row has to be written before
    // jpeg_finish_compress, which fails on a picture that is short of rows.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data()) +
                       static_cast<std::size_t>(info.next_scanline) * static_cast<std::size_t>(width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// Sets the tags that describe the samples first, since libtiff works out strip, tile and colour
// map sizes from them. Orientation is just a tag here: the rows are stored in the order given.
void WriteTiff(const std::string& path, int width, int height, int samples, int bits,
               int photometric, const std::vector<std::uint8_t>& bytes, int tileSize,
               const std::vector<std::uint16_t>& colorMap, bool associatedAlpha, int rowsPerStrip, int orientation)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    // A fourth sample in RGB or a second in grey needs a tag that says what it is; associated
    // alpha means the colours are already multiplied by it.
    if ((photometric == PHOTOMETRIC_RGB && samples == 4) || (photometric == PHOTOMETRIC_MINISBLACK && samples == 2)) {
        const std::uint16_t kinds[1] = {static_cast<std::uint16_t>(associatedAlpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (!colorMap.empty()) {
        // The map holds all reds, then all greens, then all blues. libtiff reads 2^bits values
        // from each part, so 8-bit samples need 768 values in total.
        const std::size_t n = colorMap.size() / 3;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, colorMap.data(), colorMap.data() + n, colorMap.data() + 2 * n);
    }
    const std::size_t pixelBytes = static_cast<std::size_t>(samples) * static_cast<std::size_t>(bits / 8);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
    if (tileSize > 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tileSize);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tileSize);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize) * static_cast<std::size_t>(tileSize) * pixelBytes);
        for (int ty = 0; ty < height; ty += tileSize) {
            for (int tx = 0; tx < width; tx += tileSize) {
                // libtiff writes whole tiles even past the picture's edge. Clearing keeps pixels
                // of the previous tile out of that margin: at 20 x 20 with tiles of 16, the last
                // tile holds 4 x 4 real pixels.
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = ty; y < ty + tileSize && y < height; ++y) {
                    for (int x = tx; x < tx + tileSize && x < width; ++x)
                        std::memcpy(&tile[(static_cast<std::size_t>(y - ty) * static_cast<std::size_t>(tileSize) + static_cast<std::size_t>(x - tx)) * pixelBytes],
                                    &bytes[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) * pixelBytes], pixelBytes);
                }
                TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0, 0);
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (int y = 0; y < height; ++y)
            TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(bytes.data()) + static_cast<std::size_t>(y) * rowBytes, static_cast<std::uint32_t>(y), 0);
    }
    // Writes the tag directory as well; without it the file would hold data that nothing points
    // to.
    TIFFClose(tiff);
}

void WriteExr(const std::string& path, int width, int height, const std::string& channels,
              const std::vector<float>& values, int tileSize, int compression)
{
    Imf::Header header(width, height);
    // A negative value leaves the compression the header starts with.
    if (compression >= 0)
        header.compression() = static_cast<Imf::Compression>(compression);
    for (char c : channels)
        header.channels().insert(std::string(1, c), Imf::Channel(Imf::FLOAT));
    Imf::FrameBuffer frame;
    // Bytes from one pixel to the next. With "BGR" it is 12, and the slices start 0, 4 and 8 bytes
    // in, so `values` follows the order of the string whatever order the file stores channels in.
    const std::size_t stride = channels.size() * 4;
    for (std::size_t c = 0; c < channels.size(); ++c)
        frame.insert(std::string(1, channels[c]),
                     Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(values.data()) + c), stride,
                                stride * static_cast<std::size_t>(width)));
    if (tileSize > 0) {
        header.setTileDescription(Imf::TileDescription(static_cast<unsigned>(tileSize), static_cast<unsigned>(tileSize)));
        Imf::TiledOutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        // The tile ranges include their last index, hence the - 1.
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
        return;
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

namespace {

// Low byte first, and bits above the sixteenth are dropped: 2835, which is 0x0B13, becomes 13 0B.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}

// Joins a 14-byte file header, the info header, masks and palette, and the pixels. Fields are not
// checked against each other, so tests can also ask for bitmaps that make no sense.
std::vector<std::uint8_t> MakeBmp(int width, int height, int bits, int headerSize, int compression,
                                  const std::vector<std::uint8_t>& pixels,
                                  const std::vector<std::uint8_t>& palette,
                                  const std::vector<std::uint32_t>& masks, bool topDown)
{
    std::vector<std::uint8_t> info;
    Put32(info, static_cast<std::uint32_t>(headerSize));
    // The 12-byte header has 16-bit sizes and no field for compression, so compression, topDown
    // and masks have no effect with it.
    if (headerSize == 12) {
        Put16(info, static_cast<std::uint32_t>(width));
        Put16(info, static_cast<std::uint32_t>(height));
        Put16(info, 1);
        Put16(info, static_cast<std::uint32_t>(bits));
    } else {
        Put32(info, static_cast<std::uint32_t>(width));
        // A negative height marks rows stored from the top.
        Put32(info, static_cast<std::uint32_t>(topDown ? -height : height));
        Put16(info, 1);
        Put16(info, static_cast<std::uint32_t>(bits));
        Put32(info, static_cast<std::uint32_t>(compression));
        Put32(info, static_cast<std::uint32_t>(pixels.size()));
        Put32(info, 2835);
        Put32(info, 2835);
        Put32(info, static_cast<std::uint32_t>(palette.size() / (headerSize == 12 ? 3 : 4)));
        Put32(info, 0);
        // Later versions hold the masks inside the header.
        for (std::size_t i = 0; headerSize > 40 && i < 4; ++i)
            Put32(info, i < masks.size() ? masks[i] : 0);
        // The fields so far take 40 bytes, or 56 with the masks; zeros fill a header of 108 or 124
        // bytes up to the size it declares.
        while (info.size() < static_cast<std::size_t>(headerSize))
            info.push_back(0);
    }
    std::vector<std::uint8_t> afterHeader;
    // A 40-byte header has no room for masks, so they stand between it and the palette.
    if (headerSize == 40)
        for (std::uint32_t m : masks)
            Put32(afterHeader, m);
    afterHeader.insert(afterHeader.end(), palette.begin(), palette.end());
    // Where the pixels begin: 14 + 40 = 54 with a plain header, 66 when three masks follow it.
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + afterHeader.size());
    std::vector<std::uint8_t> file = {'B', 'M'};
    Put32(file, offset + static_cast<std::uint32_t>(pixels.size()));
    Put32(file, 0);
    Put32(file, offset);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), afterHeader.begin(), afterHeader.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

}

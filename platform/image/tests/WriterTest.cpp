// Pictures written by the writer and read back, by our readers for the pixels and by each
// format's own library for the comment; every status the writer gives; the temporary file.

#include "ImageFixtures.h"

#include "platform/image/ImageReader.h"
#include "platform/image/ReplacingFile.h"
#include "platform/image/Writer.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Corvane::Image::Testing {
namespace {

using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

// Neither side is a multiple of eight, so JPEG's 8x8 blocks run over the right and bottom edges
// (37 = 4 * 8 + 5, 23 = 2 * 8 + 7). The sides also differ, so a mix-up of rows and columns shows.
constexpr int kWidth = 37;
constexpr int kHeight = 23;

// Files left in a folder besides the expected ones: a temporary file that outlived its write.
std::vector<std::string> FolderEntries(const TempDir& dir)
{
    // Directory iteration promises no order, so the names are sorted before they are returned.
    // Tests compare the result with whole lists, which must therefore be sorted too.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One row of the round-trip table. The name serves both as the file's extension and as the first
// half of the generated test name.
struct FormatCase
{
    int format;
    const char* name;
    bool alpha;
    // Largest difference of one value and of the mean over all values, and the channels expected.
    float maxError;
    float meanError;
    int channels;
};

class WriterRoundTrip : public ::testing::TestWithParam<FormatCase>
{};

TEST_P(WriterRoundTrip, PixelsReadBackWithinTheFormatsPrecision)
{
    const FormatCase c = GetParam();
    TempDir dir;
    const std::string path = dir.File(std::string("picture.") + c.name);
    // Only JPEG loses detail beyond rounding, so it alone asks the fixture for its lossy variant
    // of the picture; the wider JPEG tolerances go with that picture.
    const bool lossy = c.format == kFormat_JPEG;
    const std::vector<float> pixels = TestPicture(kWidth, kHeight, c.alpha, lossy);
    Writer writer;
    // The comparison further down applies no curve, so whichever flags are passed here must leave
    // the stored values equal to the input within the tolerance.
    ASSERT_EQ(writer.Write(path, c.format, c.format == kFormat_OpenEXR ? 1 : 0, kWidth, kHeight, c.alpha,
                           pixels.data()),
              kStatus_OK)
        << writer.GetError();

    ImageData image;
    std::string error;
    ASSERT_EQ(ReadImageFile(path, ReadLimits(), image, error), kStatus_OK) << error;
    // Size and channel count are asserted, not just expected: the loops index by the constants and
    // c.channels, and a smaller image would be sampled outside its pixels.
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    ASSERT_EQ(image.channels, c.channels);
    double sum = 0.0;
    float worst = 0.0f;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int ch = 0; ch < c.channels; ++ch) {
                // The source holds four floats per pixel whatever the format stores. For x = 2, y
                // = 1, ch = 0 the index is (1 * 37 + 2) * 4 = 156. Where three channels come back,
                // the fourth float is simply skipped.
                const float expected = pixels[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(ch)];
                const float difference = std::fabs(Sample(image, x, y, ch) - expected);
                worst = std::max(worst, difference);
                sum += difference;
            }
        }
    }
    EXPECT_LE(worst, c.maxError) << "the top row comes first and every value lands in its place";
    // The mean catches what the maximum lets through: a JPEG value may be off by 6 steps of 255,
    // but the average over all 37 * 23 * 3 = 2553 values must stay within 1.5.
    EXPECT_LE(sum / (kWidth * kHeight * c.channels), c.meanError);
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{std::string("picture.") + c.name})
        << "no temporary file is left behind";
}

// 8 bits: half a step; TIFF's 16 bits: half a step of 65535; OpenEXR's half floats: 2^-11
// relative, a little more where alpha was multiplied in and divided out again.
INSTANTIATE_TEST_SUITE_P(
    Formats, WriterRoundTrip,
    ::testing::Values(FormatCase{kFormat_PNG, "png", false, 0.5f / 255 + 1e-6f, 0.5f / 255, 3},
                      FormatCase{kFormat_PNG, "png", true, 0.5f / 255 + 1e-6f, 0.5f / 255, 4},
                      FormatCase{kFormat_JPEG, "jpg", false, 6.0f / 255, 1.5f / 255, 3},
                      FormatCase{kFormat_JPEG, "jpg", true, 6.0f / 255, 1.5f / 255, 3},
                      FormatCase{kFormat_TIFF, "tif", false, 0.5f / 65535 + 1e-6f, 0.5f / 65535, 3},
                      FormatCase{kFormat_TIFF, "tif", true, 0.5f / 65535 + 1e-6f, 0.5f / 65535, 4},
                      FormatCase{kFormat_OpenEXR, "exr", false, 1.0f / 1024, 1.0f / 2048, 3},
                      FormatCase{kFormat_OpenEXR, "exr", true, 3.0f / 1024, 1.0f / 1024, 4}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        // Each format name occurs twice in the table, so the alpha flag is needed to keep test
        // names unique, as in pngAlpha and pngOpaque. GoogleTest rejects duplicate parameter
        // names.
        return std::string(info.param.name) + (info.param.alpha ? "Alpha" : "Opaque");
    });

TEST(Writer, PicturesWrittenInBandsReadBackWhole)
{
    // More rows than one band of either writer holds, and counts no band size divides; narrow
    // rows, where a band's dictionary is the whole band before it, and wide ones, where it is
    // that band's last rows.
    TempDir dir;
    for (const auto& [width, height] : {std::pair{5, 701}, std::pair{1100, 200}}) {
        const std::vector<float> pixels = TestPicture(width, height, true);
        // Each format carries its own tolerance: half an 8-bit step for PNG, and for OpenEXR the
        // wider bound of the alpha case, since these pictures have alpha.
        for (const auto& [format, tolerance] : {std::pair{kFormat_PNG, 0.5f / 255 + 1e-6f}, std::pair{kFormat_OpenEXR, 3.0f / 1024}}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " format " + std::to_string(format));
            // The name has no extension, so writing relies on the format argument alone and
            // reading must work without one. The second size reuses the names of the first and
            // replaces its files.
            const std::string path = dir.File("banded" + std::to_string(format));
            Writer writer;
            ASSERT_EQ(writer.Write(path, format, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), true, pixels.data()), kStatus_OK)
                << writer.GetError();
            ImageData image;
            std::string error;
            ASSERT_EQ(ReadImageFile(path, ReadLimits(), image, error), kStatus_OK) << error;
            ASSERT_EQ(image.height, height);
            float worst = 0.0f;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    for (int c = 0; c < 4; ++c) {
                        const float expected = pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(c)];
                        // Only the largest error is kept. A row lost, repeated or shifted where
                        // two bands meet would show here as a difference far above the tolerance.
                        worst = std::max(worst, std::fabs(Sample(image, x, y, c) - expected));
                    }
                }
            }
            EXPECT_LE(worst, tolerance);
            if (format == kFormat_PNG) {
                // libpng, the reference, reads the joined bands the same.
                EXPECT_EQ(LibpngRgba(path), std::vector<std::uint8_t>(image.pixels.get(), image.pixels.get() + image.ByteSize()));
            }
        }
    }
}

TEST(Writer, TheCommentLandsInEachFormatsOwnField)
{
    TempDir dir;
    const std::vector<float> pixels = TestPicture(4, 3, false);
    Writer writer;
    ASSERT_TRUE(writer.AddMetadata("Comment", "Glintview 1.2.3"));
    // One writer saves all four files, so its metadata has to survive each write. The file names
    // carry the format's number, and the checks below spell these out: 1 is PNG, 2 JPEG, 0 OpenEXR
    // and 3 TIFF. Renumbering the constants would break them.
    for (int format : {kFormat_PNG, kFormat_JPEG, kFormat_OpenEXR, kFormat_TIFF})
        ASSERT_EQ(writer.Write(dir.File("c" + std::to_string(format)), format, 0, 4, 3, false, pixels.data()),
                  kStatus_OK)
            << writer.GetError();
    EXPECT_EQ(PngTexts(dir.File("c1"))["Comment"], "Glintview 1.2.3");
    EXPECT_EQ(JpegComments(dir.File("c2")), std::vector<std::string>{"Glintview 1.2.3"});
    EXPECT_EQ(ExrComments(dir.File("c0")), "Glintview 1.2.3");
    EXPECT_EQ(TiffDescription(dir.File("c3")), "Glintview 1.2.3");
}

TEST(Writer, FurtherKeysAndNonAsciiTextsKeepTheirValues)
{
    TempDir dir;
    const std::vector<float> pixels = TestPicture(2, 2, false);
    Writer writer;
    ASSERT_TRUE(writer.AddMetadata("Comment", "first"));
    ASSERT_TRUE(writer.AddMetadata("Author", "Zoë Ångström"));
    ASSERT_TRUE(writer.AddMetadata("Comment", "Glintview ünïcode 2.0.1")) << "a key given again replaces its value";
    // Three calls succeeded, but two of them gave the same key, so two entries remain.
    EXPECT_EQ(writer.GetMetadata().size(), 2u);
    for (int format : {kFormat_PNG, kFormat_JPEG, kFormat_OpenEXR, kFormat_TIFF})
        ASSERT_EQ(writer.Write(dir.File("m" + std::to_string(format)), format, 0, 2, 2, false, pixels.data()),
                  kStatus_OK);
    // PNG keeps each key as a text of its own, so both values are looked up by name and must come
    // back byte for byte.
    const std::map<std::string, std::string> texts = PngTexts(dir.File("m1"));
    EXPECT_EQ(texts.at("Comment"), "Glintview ünïcode 2.0.1");
    EXPECT_EQ(texts.at("Author"), "Zoë Ångström");
    EXPECT_EQ(ExrComments(dir.File("m0")), "Glintview ünïcode 2.0.1");
    // In OpenEXR a further key becomes a string attribute under its own name, separate from the
    // comment.
    EXPECT_EQ(ExrStringAttribute(dir.File("m0"), "Author"), "Zoë Ångström");
    // JPEG and TIFF have one field for everything here: the comment's value comes first without
    // its key, then each further entry on a new line as "key: value".
    EXPECT_EQ(JpegComments(dir.File("m2")), std::vector<std::string>{"Glintview ünïcode 2.0.1\nAuthor: Zoë Ångström"});
    EXPECT_EQ(TiffDescription(dir.File("m3")), "Glintview ünïcode 2.0.1\nAuthor: Zoë Ångström");
}

// The limits follow the strictest format: a PNG keyword has 1 to 79 bytes. The rule is applied
// when the key is added, before any format is known, so 79 characters pass and 80 do not.
TEST(Writer, KeysEveryFormatCannotTakeAreRefused)
{
    Writer writer;
    EXPECT_FALSE(writer.AddMetadata("", "x"));
    EXPECT_FALSE(writer.AddMetadata(std::string(80, 'k'), "x"));
    EXPECT_FALSE(writer.AddMetadata("line\nbreak", "x"));
    EXPECT_TRUE(writer.AddMetadata(std::string(79, 'k'), "x"));
    // Only the 79-character key is stored; a refused key leaves no entry behind.
    EXPECT_EQ(writer.GetMetadata().size(), 1u);
}

TEST(Writer, AnOpenExrKeyThatNamesAStandardAttributeLeavesItAlone)
{
    TempDir dir;
    const std::vector<float> pixels = TestPicture(2, 2, false);
    Writer writer;
    // Every OpenEXR header has a "channels" attribute that describes its channel list. A string
    // stored in its place would make the file unreadable, so the key is accepted here and the file
    // must still read back.
    ASSERT_TRUE(writer.AddMetadata("channels", "RGB"));
    ASSERT_EQ(writer.Write(dir.File("a.exr"), kFormat_OpenEXR, 1, 2, 2, false, pixels.data()), kStatus_OK)
        << writer.GetError();
    ImageData image;
    std::string error;
    EXPECT_EQ(ReadImageFile(dir.File("a.exr"), ReadLimits(), image, error), kStatus_OK) << error;
}

TEST(Writer, TheLinearFlagEncodesEightBitFormatsWithTheSrgbCurve)
{
    TempDir dir;
    // One pixel, with a value for each branch of the curve: 0.5 for the power part, half the
    // 0.0031308 threshold for the straight part, and 1.5 for the clamp. The fourth value is alpha,
    // which is not written.
    const std::vector<float> pixels = {0.5f, 0.0031308f * 0.5f, 1.5f, 1.0f};
    Writer writer;
    ASSERT_EQ(writer.Write(dir.File("lin.png"), kFormat_PNG, Writer::kFlag_Linear, 1, 1, false, pixels.data()), kStatus_OK);
    ASSERT_EQ(writer.Write(dir.File("raw.png"), kFormat_PNG, 0, 1, 1, false, pixels.data()), kStatus_OK);
    ImageData linear, raw;
    std::string error;
    ASSERT_EQ(ReadImageFile(dir.File("lin.png"), ReadLimits(), linear, error), kStatus_OK);
    ASSERT_EQ(ReadImageFile(dir.File("raw.png"), ReadLimits(), raw, error), kStatus_OK);
    // 0.7354 * 255 = 187.5 and a little more, which rounds to 188; the value below gives 0.0202 *
    // 255 = 5.2, so 5.
    EXPECT_EQ(linear.pixels[0], 188) << "1.055 * 0.5^(1/2.4) - 0.055 = 0.7354";
    EXPECT_EQ(linear.pixels[1], 5) << "12.92 * 0.0015654 = 0.0202";
    EXPECT_EQ(linear.pixels[2], 255) << "clamped";
    // Without the flag the value is only scaled and rounded: 0.5 * 255 = 127.5 goes up to 128, and
    // 0.0015654 * 255 = 0.4 goes down to 0.
    EXPECT_EQ(raw.pixels[0], 128);
    EXPECT_EQ(raw.pixels[1], 0);
}

TEST(Writer, NonFiniteValuesAreStoredAsBlackOrWhite)
{
    TempDir dir;
    // Comparisons with NaN are false, so a plain clamp can let it through to an integer
    // conversion, which C++ leaves undefined. The pixel has NaN in both a colour and the alpha
    // channel; both must become 0, while the infinities go to the ends of the range.
    const std::vector<float> pixels = {NAN, INFINITY, -INFINITY, NAN};
    Writer writer;
    ASSERT_EQ(writer.Write(dir.File("n.png"), kFormat_PNG, 0, 1, 1, true, pixels.data()), kStatus_OK);
    ImageData image;
    std::string error;
    ASSERT_EQ(ReadImageFile(dir.File("n.png"), ReadLimits(), image, error), kStatus_OK);
    EXPECT_EQ(image.pixels[0], 0);
    EXPECT_EQ(image.pixels[1], 255);
    EXPECT_EQ(image.pixels[2], 0);
    EXPECT_EQ(image.pixels[3], 0);
}

// One refused call and the status it must give. When pixels is false, a null pointer is passed
// instead of the buffer.
struct StatusCase
{
    const char* what;
    std::string path; // relative to the test folder unless absolute
    int format;
    unsigned width;
    unsigned height;
    bool pixels;
    int status;
};

TEST(Writer, EachRefusalHasItsStatus)
{
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "folder");
    // Large enough for the biggest picture in the table, 70000 x 1 with four floats per pixel, so
    // every case that passes pixels passes a full buffer.
    const std::vector<float> pixels(70000 * 4, 0.5f);
    // Apart from the one fault under test, each row is meant to be a valid call, so the status can
    // be traced to that fault. JPEG stores its sides in 16 bits, hence the width of 70000.
    const StatusCase cases[] = {
        {"empty name", "", kFormat_PNG, 2, 2, true, kStatus_BadFilename},
        {"a folder", "folder", kFormat_PNG, 2, 2, true, kStatus_BadFilename},
        {"a name ending in a separator", "folder/", kFormat_PNG, 2, 2, true, kStatus_BadFilename},
        {"a folder that does not exist", "missing/x.png", kFormat_PNG, 2, 2, true, kStatus_BadFilename},
        {"a name too long for the file system", std::string(300, 'n'), kFormat_PNG, 2, 2, true, kStatus_BadFilename},
        {"bitmaps are read only", "x.bmp", kFormat_BMP, 2, 2, true, kStatus_Unsupported},
        {"no such format", "x", 17, 2, 2, true, kStatus_Unsupported},
        {"a negative format", "x", -1, 2, 2, true, kStatus_Unsupported},
        {"no width", "x.png", kFormat_PNG, 0, 2, true, kStatus_InvalidParams},
        {"no height", "x.exr", kFormat_OpenEXR, 2, 0, true, kStatus_InvalidParams},
        {"no pixels", "x.tif", kFormat_TIFF, 2, 2, false, kStatus_InvalidParams},
        {"wider than JPEG takes", "x.jpg", kFormat_JPEG, 70000, 1, true, kStatus_InvalidParams},
        {"a place nobody may write, even root", "/sys/corvane-test.png", kFormat_PNG, 2, 2, true, kStatus_FailedWrite},
    };
    for (const StatusCase& c : cases) {
        // A new writer for each case, so that an error text cannot be left over from the case
        // before.
        Writer writer;
        // The empty name stays empty instead of being joined to the folder, and testing for it
        // first keeps path[0] from being read on an empty string.
        const std::string path = c.path.empty() || c.path[0] == '/' ? c.path : dir.File(c.path);
        EXPECT_EQ(writer.Write(path, c.format, 0, c.width, c.height, false, c.pixels ? pixels.data() : nullptr), c.status)
            << c.what;
        EXPECT_FALSE(writer.GetError().empty()) << c.what;
    }
    // The folder made at the start is the only entry, so no refusal left a picture or a temporary
    // file behind.
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"folder"});
}

TEST(Writer, AReadOnlyFolderIsAFailedWrite)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; the /sys case covers it";
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "locked");
    // Creating a file needs write permission on its folder, and mode 0555 takes that away from
    // everyone but root.
    chmod((dir.Path() / "locked").c_str(), 0555);
    const std::vector<float> pixels = TestPicture(2, 2, false);
    Writer writer;
    // An expectation rather than an assertion, so the test goes on after a failure and the folder
    // gets its permissions back.
    EXPECT_EQ(writer.Write(dir.File("locked/x.png"), kFormat_PNG, 0, 2, 2, false, pixels.data()), kStatus_FailedWrite);
    chmod((dir.Path() / "locked").c_str(), 0755);
}

// A full disk, made with the file-size limit: writes past it fail as on a full device.
class FullPlace
{
public:
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error the writer can report. Only the soft limit is
    // lowered, because an unprivileged process could not raise the hard one again.
    explicit FullPlace(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &_saved);
        _handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = _saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back before the signal handler does, so at no point is the low limit in force
    // with the signal able to end the process.
    ~FullPlace()
    {
        setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _handler);
    }

private:
    rlimit _saved{};
    void (*_handler)(int) = nullptr;
};

TEST(Writer, AFullPlaceFailsEveryFormatAndKeepsTheOldPicture)
{
    TempDir dir;
    const std::vector<float> pixels = TestPicture(512, 512, true);
    for (int format : {kFormat_PNG, kFormat_JPEG, kFormat_OpenEXR, kFormat_TIFF}) {
        const std::string path = dir.File("keep" + std::to_string(format));
        // The old content is 20 bytes, far below the limit set later, so it is complete before the
        // save is tried.
        WriteFileText(path, "the previous picture");
        Writer writer;
        int status;
        {
            // The limit holds for the whole process, not just this folder. The inner block ends it
            // right after the write, before the checks print or read anything.
            FullPlace full(4096);
            status = writer.Write(path, format, 0, 512, 512, true, pixels.data());
        }
        EXPECT_EQ(status, kStatus_FailedWrite) << format << ": " << writer.GetError();
        EXPECT_FALSE(writer.GetError().empty());
        // The old picture can only survive if the new one grows in another file and takes over the
        // name once it is complete.
        EXPECT_EQ(ReadFileText(path), "the previous picture") << format;
    }
    // One old picture for each of the four formats and nothing else.
    EXPECT_EQ(FolderEntries(dir).size(), 4u) << "the temporary files are gone";
}

TEST(Writer, ASuccessfulWriteReplacesTheOldPictureWithOrdinaryPermissions)
{
    TempDir dir;
    const std::string path = dir.File("x.png");
    WriteFileText(path, "old");
    const std::vector<float> pixels = TestPicture(3, 3, false);
    Writer writer;
    ASSERT_EQ(writer.Write(path, kFormat_PNG, 0, 3, 3, false, pixels.data()), kStatus_OK);
    // Both temporary byte vectors live until the end of the full expression, so the pointer taken
    // from the first stays valid during the call.
    EXPECT_EQ(DetectFormat(ReadBytes(path).data(), ReadBytes(path).size()), kFormat_PNG);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "not the temporary file's private mode";
}

TEST(Writer, ARelativeNameIsWrittenInTheWorkingFolder)
{
    TempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is restored before the checks and
    // before the temporary folder is destroyed.
    std::filesystem::current_path(dir.Path());
    const std::vector<float> pixels = TestPicture(2, 2, false);
    Writer writer;
    const int status = writer.Write("here.png", kFormat_PNG, 0, 2, 2, false, pixels.data());
    std::filesystem::current_path(before);
    EXPECT_EQ(status, kStatus_OK) << writer.GetError();
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"here.png"});
}

// A process that exits at once: its id names no process once it is reaped (until reused).
pid_t DeadPid()
{
    // The child leaves through _exit, which skips the exit handlers and stdio buffers copied from
    // the parent. waitpid is needed because an ended child keeps its id until it is reaped.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// A save killed mid-write cannot remove its temporary file: the next save into the folder does.
TEST(Writer, TheNextSaveRemovesWhatASaveKilledMidWriteLeft)
{
    TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // ReplacingFile is used directly because a whole Writer call offers no point at which to
        // stop halfway.
        ReplacingFile file;
        std::string error;
        if (file.Open(dir.File("killed.png"), error) == kStatus_OK)
            (void)!write(file.Fd(), "half a picture", 14);
        // SIGKILL cannot be caught, so no destructor gets to remove the temporary. The _exit is
        // reached only if raising fails, and then the WIFSIGNALED check below fails.
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = FolderEntries(dir);
    ASSERT_EQ(left.size(), 1u);
    // rfind with position 0 tests for a prefix. The name is a dot, the picture's name,
    // ".partial-", the process id, a dash and then a varying ending that is not checked.
    EXPECT_EQ(left[0].rfind(".killed.png.partial-" + std::to_string(child) + "-", 0), 0u) << left[0];

    const std::vector<float> pixels = TestPicture(2, 2, false);
    Writer writer;
    // The new picture has another name on purpose: clearing goes by folder, not by the picture
    // being saved.
    ASSERT_EQ(writer.Write(dir.File("next.png"), kFormat_PNG, 0, 2, 2, false, pixels.data()), kStatus_OK)
        << writer.GetError();
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"next.png"});
}

// Only stale files of exactly our naming go: not a temporary that a live save is writing, not
// what another program names alike, not links or folders.
TEST(Writer, OnlyStaleTemporariesOfOurNamingAreRemoved)
{
    TempDir dir;
    TempDir outside;
    const std::string dead = std::to_string(DeadPid());
    // A live save in another process, waiting with its temporary open.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t writerPid = fork();
    ASSERT_GE(writerPid, 0);
    if (writerPid == 0) {
        // The child must close its copy of the write end. Otherwise its read would never see the
        // end of the pipe after the parent closes the other copy.
        close(gate[1]);
        ReplacingFile file;
        std::string error;
        file.Open(dir.File("live.png"), error);
        char byte;
        (void)!read(gate[0], &byte, 1);
        _exit(0);
    }
    close(gate[0]);
    const std::string live = ".live.png.partial-" + std::to_string(writerPid) + "-";
    // The child needs time to create its file, so the folder is polled up to 500 times at 10 ms,
    // about 5 seconds, instead of sleeping for a fixed time.
    for (int i = 0; i < 500 && FolderEntries(dir).empty(); ++i)
        usleep(10000);
    const std::vector<std::string> started = FolderEntries(dir);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(started[0].rfind(live, 0), 0u) << started[0];

    const std::string mine = std::to_string(getpid());
    // The first two carry the id of a process that is gone. The third carries this process's own
    // id, so only its age can mark it as stale; it is backdated below through index 2, so keep its
    // place.
    const std::vector<std::string> stale = {
        ".a.png.partial-" + dead + "-Ab12Cd",
        ".a b.tif.partial-" + dead + "-zzzzzz",
        ".old.png.partial-" + mine + "-OLD123",
    };
    // Near misses, each off the stale pattern in the way noted beside it. Id 0 names no single
    // process: kill takes it to mean the caller's own group. picture.png is listed because the
    // save below replaces its content while its name stays.
    const std::vector<std::string> kept = {
        ".fresh.png.partial-" + mine + "-New123", // this process may be saving it
        ".a.png.Ab12Cd",                           // another program's naming
        "a.png.partial-" + dead + "-Ab12Cd",       // not hidden
        ".a.png.partial-" + dead + "-Ab12C",       // five characters
        ".a.png.partial-" + dead + "-Ab12Cde",     // seven
        ".a.png.partial-" + dead + "-Ab12C.",      // not one of mkstemp's characters
        ".a.png.partial-" + dead + "-Ab12Cd.png",  // something after
        ".a.png.partial--Ab12Cd",                  // no process id
        ".a.png.partial-0-Ab12Cd",
        ".partial-" + dead + "-Ab12Cd",            // no name
        "picture.png",
    };
    // These files are created only after the live save was seen, since the check above counts on a
    // single entry.
    for (const std::string& name : stale)
        WriteFileText(dir.File(name), "left over");
    for (const std::string& name : kept)
        WriteFileText(dir.File(name), "keep");
    // A day and more untouched.
    const timespec old[2] = {{time(nullptr) - 2 * 24 * 3600, 0}, {time(nullptr) - 2 * 24 * 3600, 0}};
    // Both times go back two days. The fresh file with the same process id keeps its current time,
    // so age is the only thing that separates the two.
    ASSERT_EQ(utimensat(AT_FDCWD, dir.File(stale[2]).c_str(), old, 0), 0);
    // A link and a folder named like a dead save's temporary.
    const std::string target = outside.File("target");
    // The target lies in another folder, so a removal that followed the link would be noticed when
    // its text is read at the end.
    WriteFileText(target, "not ours to remove");
    const std::string link = ".l.png.partial-" + dead + "-Link12";
    const std::string folder = ".d.png.partial-" + dead + "-Dir123";
    ASSERT_EQ(symlink(target.c_str(), dir.File(link).c_str()), 0);
    ASSERT_EQ(mkdir(dir.File(folder).c_str(), 0700), 0);

    const std::vector<float> pixels = TestPicture(2, 2, false);
    Writer writer;
    ASSERT_EQ(writer.Write(dir.File("picture.png"), kFormat_PNG, 0, 2, 2, false, pixels.data()), kStatus_OK)
        << writer.GetError();

    // What must remain is the kept names, the link, the folder and the live save's temporary. The
    // list is sorted to match FolderEntries, and a stale name still present would make it differ.
    std::vector<std::string> expected = kept;
    expected.push_back(link);
    expected.push_back(folder);
    expected.push_back(started[0]);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(dir), expected);
    EXPECT_EQ(ReadFileText(target), "not ours to remove");

    // This closes the last write end, so the child's blocked read returns and it exits. Until here
    // it has to stay alive, or its temporary would count as a dead save's.
    close(gate[1]);
    int status = 0;
    waitpid(writerPid, &status, 0);
}

TEST(Writer, ALongNameStillGetsATemporaryBesideIt)
{
    TempDir dir;
    // At the file system's limit: the temporary's name cuts the picture's name short.
    const std::string name = std::string(250, 'n') + ".png";
    const std::vector<float> pixels = TestPicture(2, 2, false);
    Writer writer;
    ASSERT_EQ(writer.Write(dir.File(name), kFormat_PNG, 0, 2, 2, false, pixels.data()), kStatus_OK)
        << writer.GetError();
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{name});
}

TEST(Writer, StatusTextsMatchTheCodes)
{
    EXPECT_STREQ(StatusText(kStatus_OK), "OK/No error");
    EXPECT_STREQ(StatusText(kStatus_BadFilename), "Bad filename");
    EXPECT_STREQ(StatusText(kStatus_OutOfMemory), "Out of memory");
    EXPECT_STREQ(StatusText(kStatus_FailedConvert), "Failed convert");
    EXPECT_STREQ(StatusText(kStatus_Unknown), "Unknown");
    // A code without a text gives an empty string and not a null pointer; EXPECT_STREQ treats the
    // two as different.
    EXPECT_STREQ(StatusText(10), "");
    EXPECT_STREQ(StatusText(-2), "");
}

}
}

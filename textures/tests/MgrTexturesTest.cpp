// The texture manager against the real runtime: shared textures read once, released by path,
// checked, uploaded in the format the picture needs, and bad files refused with a log line.

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "beamkit_wrapper/ScopedBeamkitContext.h"
#include "beamkit_wrapper/tests/WrapperFixture.h"
#include "platform/image/Writer.h"
#include "platform/image/tests/ImageFixtures.h"
#include "testsupport/TempDir.h"
#include "textures/MgrTextures.h"

#include <png.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>

namespace Corvane::Image::Testing {
namespace {

using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

// Each test gets a manager of its own, bound to the fixture's context, so counts of reads and
// textures start at zero and the process's shared manager stays out of it. The captured console
// lines come from the same context's console, which is where the manager logs.
class MgrTexturesTest : public Corvane::Testing::WrapperTest
{
public:
    void SetUp() override
    {
        // The base goes first because Init refuses a null context.
        WrapperTest::SetUp();
        ASSERT_TRUE(textures.Init(context));
    }

    void TearDown() override
    {
        // Shutdown destroys the textures still held through the context, so it has to run before
        // the base takes the context down. Tests may therefore leave textures unreleased.
        textures.Shutdown();
        WrapperTest::TearDown();
    }

    // A picture file of the format, `alpha` giving it a channel that is not opaque everywhere.
    std::string Picture(const std::string& name, int format, bool alpha, int width = 8, int height = 4)
    {
        const std::vector<float> pixels = TestPicture(width, height, alpha);
        Writer writer;
        // This is EXPECT and not ASSERT because a fatal assertion returns without a value, which a
        // function returning a string cannot do. A failed write is thus reported here and shows
        // again when the file is read.
        EXPECT_EQ(writer.Write(dir.File(name), format, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), alpha, pixels.data()),
                  kStatus_OK);
        return dir.File(name);
    }

    TempDir dir;
    MgrTextures textures;
};

// Follows the hold count of one entry from 1 to 2 and back to 0. The file is deleted after the
// first acquire, so a second read could not succeed unnoticed.
TEST_F(MgrTexturesTest, ATextureHeldTwiceIsReadOnceAndGoesWithItsLastRelease)
{
    const std::string path = Picture("shared.png", kFormat_PNG, false);
    IBKTexImage2D* first = textures.AcquireTexture(path, 0, 0, 1, 1);
    ASSERT_NE(first, nullptr);
    // The host hands textures over as files the server deletes once acquired.
    std::filesystem::remove(path);
    // The key is found in the map before any file is touched, so this only raises the count to 2.
    IBKTexImage2D* second = textures.AcquireTexture(path, 0, 0, 1, 1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(textures.GetReadCount(), 1u);
    EXPECT_EQ(textures.GetTextureCount(), 1u);

    EXPECT_TRUE(textures.ReleaseTexture(path, 0, 0, 1, 1));
    EXPECT_TRUE(textures.CheckTexture(first)) << "one holder is left";
    EXPECT_TRUE(textures.ReleaseTexture(path, 0, 0, 1, 1));
    // CheckTexture looks the pointer up in a set and never follows it, so asking about a destroyed
    // texture is allowed.
    EXPECT_FALSE(textures.CheckTexture(first)) << "gone with the last release";
    EXPECT_EQ(textures.GetTextureCount(), 0u);
    EXPECT_FALSE(textures.ReleaseTexture(path, 0, 0, 1, 1)) << "nothing is held any more";
    // With the entry erased the key is unknown again, and the acquire goes back to the file
    // instead of to a remembered texture.
    EXPECT_EQ(textures.AcquireTexture(path, 0, 0, 1, 1), nullptr) << "read again, and the file is gone";
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

// The map key is the path with both wrap modes, the filter and the mipmap switch. The two acquires
// use (0, 0, 1, 1) and (1, 2, 0, 0), so one file is read twice and held as two entries.
TEST_F(MgrTexturesTest, OtherSamplingSettingsAreAnotherTexture)
{
    const std::string path = Picture("a.png", kFormat_PNG, false);
    IBKTexImage2D* repeat = textures.AcquireTexture(path, 0, 0, 1, 1);
    IBKTexImage2D* clamped = textures.AcquireTexture(path, IMgrTextures::kWrap_Clamp, IMgrTextures::kWrap_Mirror,
                                                     IMgrTextures::kFilter_Nearest, 0);
    ASSERT_NE(repeat, nullptr);
    ASSERT_NE(clamped, nullptr);
    EXPECT_NE(repeat, clamped);
    EXPECT_EQ(textures.GetReadCount(), 2u);
    // These arguments differ from the held (1, 2, 0, 0) in the second wrap mode alone, which is
    // enough to miss the entry and leave its count untouched.
    EXPECT_FALSE(textures.ReleaseTexture(path, 1, 1, 0, 0)) << "held with other settings";
    EXPECT_TRUE(textures.CheckTexture(clamped));
}

// Runs files of several kinds through the whole path of reading, preparing and uploading, and
// compares the format and size the texture reports. Only the alpha values matter to the outcome,
// since no colour is checked here.
TEST_F(MgrTexturesTest, EachPictureUploadsInTheFormatItNeeds)
{
    const std::vector<std::uint16_t> grey16 = {0, 65535, 1000, 2000};
    std::vector<std::uint8_t> grey16Bytes(8);
    std::memcpy(grey16Bytes.data(), grey16.data(), 8);
    WritePng(dir.File("grey.png"), 2, 1, PNG_COLOR_TYPE_GRAY, 8, {10, 20});
    WritePng(dir.File("grey16.png"), 2, 2, PNG_COLOR_TYPE_GRAY, 16, grey16Bytes);
    WritePng(dir.File("opaque-alpha.png"), 1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 255});
    // The format follows from the channels left after an opaque alpha is dropped and from the
    // sample type. An RGBA pixel with alpha 255 therefore ends as RGB8, and 16-bit grey is
    // expected as a float format, since the 8-bit one would lose precision.
    const struct
    {
        std::string path;
        IBKTexImage::TextureFormat format;
        int width, height;
    } cases[] = {
        {Picture("rgb.png", kFormat_PNG, false, 8, 4), IBKTexImage::kTF_RGB8, 8, 4},
        {Picture("rgba.png", kFormat_PNG, true, 5, 3), IBKTexImage::kTF_RGBA8, 5, 3},
        {dir.File("opaque-alpha.png"), IBKTexImage::kTF_RGB8, 1, 1},
        {dir.File("grey.png"), IBKTexImage::kTF_L8, 2, 1},
        {dir.File("grey16.png"), IBKTexImage::kTF_L32F, 2, 2},
        {Picture("photo.jpg", kFormat_JPEG, false, 16, 16), IBKTexImage::kTF_RGB8, 16, 16},
        {Picture("deep.tif", kFormat_TIFF, true, 3, 3), IBKTexImage::kTF_RGBA32F, 3, 3},
        {Picture("light.exr", kFormat_OpenEXR, false, 4, 4), IBKTexImage::kTF_RGB32F, 4, 4},
        {Picture("light-alpha.exr", kFormat_OpenEXR, true, 4, 4), IBKTexImage::kTF_RGBA32F, 4, 4},
    };
    for (const auto& c : cases) {
        // Every case asks for mipmaps, so one-pixel and odd-sized pictures such as 5x3 go through
        // the mipmap step too.
        IBKTexImage2D* texture = textures.AcquireTexture(c.path, 0, 0, 1, 1);
        ASSERT_NE(texture, nullptr) << c.path;
        EXPECT_EQ(texture->GetTextureFormat(), c.format) << c.path;
        EXPECT_EQ(texture->GetWidth(), c.width) << c.path;
        EXPECT_EQ(texture->GetHeight(), c.height) << c.path;
    }
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    EXPECT_TRUE(LinesAt(IConsole::Error).empty());
}

// Mipmaps are asked for on purpose: generating them binds the new texture directly, and that is
// the step that could displace the caller's binding.
TEST_F(MgrTexturesTest, UploadsLeaveTheCallersTextureBound)
{
    BKtexture other = nullptr;
    bkGenTextures(1, &other);
    bkBindTexture(BK_TEXTURE_2D, other);
    ASSERT_NE(textures.AcquireTexture(Picture("m.png", kFormat_PNG, false), 0, 0, 1, 1), nullptr);
    EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), other);
    bkDeleteTextures(1, &other);
}

// Each case fails for a different reason and must leave one error line that holds both the status
// text and the path.
TEST_F(MgrTexturesTest, UnreadableFilesGiveNoTextureAndSayWhy)
{
    WriteFileText(dir.File("text.png"), "not a picture");
    // The 64x64 picture is written whole and then replaced by its first half. The start of the
    // file still marks it as a PNG, so the reader accepts the format and fails later, when the
    // data runs out: "Bad data", not "Unsupported".
    std::vector<std::uint8_t> png = ReadBytes(Picture("cut.png", kFormat_PNG, false, 64, 64));
    png.resize(png.size() / 2);
    WriteBytes(dir.File("cut.png"), png);
    const struct
    {
        std::string path;
        const char* status;
    } cases[] = {
        {dir.File("missing.png"), "Bad filename"},
        {dir.File("text.png"), "Unsupported"},
        {dir.File("cut.png"), "Bad data"},
    };
    for (const auto& c : cases) {
        // Lines of the case before would otherwise be counted with this one's.
        ClearLines();
        EXPECT_EQ(textures.AcquireTexture(c.path, 0, 0, 1, 1), nullptr) << c.path;
        const std::vector<std::string> errors = LinesAt(IConsole::Error);
        ASSERT_EQ(errors.size(), 1u) << c.path;
        EXPECT_NE(errors[0].find(c.status), std::string::npos) << errors[0];
        // The manager prints only the status and the reader's own error text for these failures,
        // so the path has to be part of what the reader reports.
        EXPECT_NE(errors[0].find(c.path), std::string::npos) << errors[0];
    }
    EXPECT_EQ(textures.GetTextureCount(), 0u);
}

// A texture over the read limits is refused for its size, and its line says so: not "Out of
// memory", which would send the user after memory when the texture is what is too large.
TEST_F(MgrTexturesTest, ATextureOverTheLimitsIsReportedAsTooLarge)
{
    // One 64x64 picture is tried against three limits, each narrowed in a single field so that the
    // refusal can come from that field alone.
    const std::string path = Picture("big.png", kFormat_PNG, false, 64, 64);
    ReadLimits narrow;
    // One less than the picture's width. The height limit keeps its default, which is the 16384 in
    // the expected text.
    narrow.maxWidth = 63;
    ReadLimits small;
    // The decoded picture takes 64 * 64 * 3 = 12288 bytes, so this limit of 12287 is short by a
    // single byte.
    small.maxBytes = 64 * 64 * 3 - 1;
    ReadLimits shortFile;
    // Sixteen bytes are fewer than the file itself has, so it is refused by its file size. Both
    // sizes are far below one MiB, which is why the expected line shows 0 for each.
    shortFile.maxBytes = 16;
    const struct
    {
        const char* name;
        ReadLimits limits;
        const char* reason;
    } cases[] = {
        {"wider than the limit", narrow, ": too large: 64x64 pixels are more than 63x16384"},
        {"more pixel memory than the limit", small, ": too large: 64x64 pixels would need"},
        {"a file larger than the limit", shortFile, ": too large: 0 MiB, more than the limit of 0 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        textures.SetReadLimits(c.limits);
        ClearLines();
        EXPECT_EQ(textures.AcquireTexture(path, 0, 0, 1, 1), nullptr);
        const std::vector<std::string> errors = LinesAt(IConsole::Error);
        ASSERT_EQ(errors.size(), 1u);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the line begins with the text.
        EXPECT_EQ(errors[0].rfind("Could not read texture " + path + c.reason, 0), 0u) << errors[0];
        EXPECT_EQ(errors[0].find("Out of memory"), std::string::npos) << errors[0];
    }
    // A refused read leaves no entry behind, so the next acquire reads the file again, now under
    // the default limits.
    textures.SetReadLimits(ReadLimits());
    EXPECT_NE(textures.AcquireTexture(path, 0, 0, 1, 1), nullptr) << "within the limits it reads";
    textures.ReleaseTexture(path, 0, 0, 1, 1);
}

// A manager whose reads stop at their `holdAt`th ask for the stop until the test lets them go on:
// the decode's asks, or with `inMipmaps` the mipmap chain's.
class HeldTextures : public MgrTextures
{
public:
    // Asks are counted from 1, so a `holdAt` of 0 never matches and the manager only counts.
    explicit HeldTextures(int holdAt, bool inMipmaps = false) : _holdAt(holdAt), _inMipmaps(inMipmaps) {}
    int Asks() const { return _asks; }
    int MipmapAsks() const { return _mipmapAsks; }
    // False means the ask was never reached within the time.
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(_hold);
        // Only the failure waits this long: the decode never got to its rows.
        return _wake.wait_for(lock, std::chrono::seconds(60), [this] { return _held; });
    }
    // The release is permanent, and the ask counter goes on past `_holdAt`, so later reads by the
    // same manager run through without stopping.
    void Release()
    {
        std::lock_guard<std::mutex> lock(_hold);
        _released = true;
        _wake.notify_all();
    }

protected:
    bool ReadStopped() override
    {
        // The hold comes before the flag is read. A stop set while the thread is held is therefore
        // seen by this very ask and not by the one after it.
        if (++_asks == _holdAt && !_inMipmaps)
            Hold();
        return MgrTextures::ReadStopped();
    }
    bool MipmapsStopped() override
    {
        if (++_mipmapAsks == _holdAt && _inMipmaps)
            Hold();
        return MgrTextures::MipmapsStopped();
    }

private:
    // Runs on the reading thread, which has the manager's lock at that moment. The hold uses a
    // mutex of its own so that the test can still wake it. Until Release, the test must not call a
    // method that takes the manager's lock, such as GetTextureCount, or both threads would wait
    // for each other.
    void Hold()
    {
        std::unique_lock<std::mutex> lock(_hold);
        _held = true;
        _wake.notify_all();
        // The predicate covers a Release that comes before the wait begins as well as spurious
        // wake-ups.
        _wake.wait(lock, [this] { return _released; });
    }

    std::mutex _hold;
    std::condition_variable _wake;
    bool _held = false;
    bool _released = false;
    const int _holdAt;
    const bool _inMipmaps;
    // Counted on the reading thread and readable from the test's thread, hence atomic.
    std::atomic<int> _asks{0};
    std::atomic<int> _mipmapAsks{0};
};

// First counts how often an undisturbed acquire asks for the stop, then repeats the acquire and
// stops it at three chosen asks. The counts are measured for each format instead of being fixed,
// so the test does not depend on how many rows a decoder handles between two asks.
TEST_F(MgrTexturesTest, AReadStoppedMidPictureOrBeforeItsUploadGivesUpAndKeepsNothing)
{
    for (const int format : {kFormat_PNG, kFormat_JPEG}) {
        const std::string path = Picture(format == kFormat_PNG ? "held.png" : "held.jpg", format, false, 64, 64);
        int asks = 0;
        {
            HeldTextures counting(0);
            ASSERT_TRUE(counting.Init(context));
            ASSERT_NE(counting.AcquireTexture(path, 0, 0, 1, 1), nullptr);
            asks = counting.Asks();
            // The manager's destructor destroys no textures, so a manager made inside a test is
            // shut down by hand.
            counting.Shutdown();
        }
        int decodeAsks = 0;
        ReadLimits counted;
        // The count never goes below zero, so this answers false each time and counts the
        // decoder's own asks without stopping it.
        counted.stopped = [&decodeAsks] { return ++decodeAsks < 0; };
        ImageData image;
        std::string error;
        ASSERT_EQ(ReadImageFile(path, counted, image, error), kStatus_OK) << error;
        // More than ten asks are needed for the hold at the tenth to fall inside the decode.
        ASSERT_GT(decodeAsks, 10) << "asked between the rows";
        // Upload adds two asks of its own. If the decode asked 64 times the total would be 66, and
        // the holds below would be at 10, 65 and 66. The mipmap chain's asks go through
        // MipmapsStopped and are not in this count.
        EXPECT_EQ(asks, decodeAsks + 2) << "asked once more between the decode and the upload, and before the mipmaps";
        // The tenth ask is mid-picture; the one before the last comes after the decode, before the
        // upload; the last between the upload and its mipmaps.
        for (const int holdAt : {10, asks - 1, asks}) {
            SCOPED_TRACE(std::string(format == kFormat_PNG ? "png" : "jpeg") + ", held at ask " + std::to_string(holdAt) +
                         " of " + std::to_string(asks));
            HeldTextures held(holdAt);
            ASSERT_TRUE(held.Init(context));
            ClearLines();
            // The render thread's read, held at that ask with the manager's lock taken; the
            // context is current there, as on the render thread, for the upload to get that far.
            std::future<IBKTexImage2D*> reading = std::async(std::launch::async, [this, &held, &path] {
                ScopedBeamkitContext current(context);
                return held.AcquireTexture(path, 0, 0, 1, 1);
            });
            const bool wasHeld = held.WaitUntilHeld();
            // This does not end the test on failure: the reading thread must still be released
            // below, because the destructor of a future from std::async waits for its thread.
            EXPECT_TRUE(wasHeld) << "the decode never asked for the stop between its rows";
            // The shutting-down thread's stop needs no lock of the manager.
            held.StopReads(true);
            // Released only after the stop is set; the other way round the read could pass its ask
            // and finish.
            held.Release();
            // Waiting for the result also means the manager's lock is free again, which the count
            // below needs.
            EXPECT_EQ(reading.get(), nullptr);
            EXPECT_EQ(held.GetTextureCount(), 0u) << "nothing is kept of a stopped read";
            const std::vector<std::string> warnings = LinesAt(IConsole::Warning);
            // Each of the three stops leaves Upload at a different point, and each of them logs
            // exactly one warning.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(path), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find("stopped"), std::string::npos) << warnings[0];
            // A decode that was stopped also returns a failure status. The stop is looked at
            // first, so it is not reported as an unreadable file.
            EXPECT_TRUE(LinesAt(IConsole::Error).empty());

            // Once the stop is lifted the texture is read afresh, not taken from a half-read one.
            held.StopReads(false);
            EXPECT_NE(held.AcquireTexture(path, 0, 0, 1, 1), nullptr);
            // The stopped read was counted when it began, so the fresh one is the second.
            EXPECT_EQ(held.GetReadCount(), 2u);
            EXPECT_EQ(held.GetTextureCount(), 1u);
            held.Shutdown();
        }
    }
}

// A close that comes while a huge texture's mipmap chain is being made must not wait for the rest
// of the chain: the chain asks for the shutdown's stop between its rows and gives the texture up.
TEST_F(MgrTexturesTest, AStopDuringTheMipmapChainEndsItAndKeepsNothing)
{
    const std::string path = Picture("chain.png", kFormat_PNG, false, 64, 64);
    {
        HeldTextures counting(0, true);
        ASSERT_TRUE(counting.Init(context));
        ASSERT_NE(counting.AcquireTexture(path, 0, 0, 1, 1), nullptr);
        // The chain of a 64x64 texture starts at 32 rows and halves down to 1, which makes 63
        // asks, one for each row.
        EXPECT_EQ(counting.MipmapAsks(), 32 + 16 + 8 + 4 + 2 + 1) << "asked before every row of every level";
        counting.Shutdown();
    }
    // Ask 40 falls inside the second level: 32 asks belong to the first, so this is the one before
    // the eighth of the next level's 16 rows.
    HeldTextures held(40, true);
    ASSERT_TRUE(held.Init(context));
    ClearLines();
    std::future<IBKTexImage2D*> reading = std::async(std::launch::async, [this, &held, &path] {
        ScopedBeamkitContext current(context);
        return held.AcquireTexture(path, 0, 0, 1, 1);
    });
    ASSERT_TRUE(held.WaitUntilHeld()) << "the chain never asked for the stop";
    held.StopReads(true);
    held.Release();
    EXPECT_EQ(reading.get(), nullptr);
    // One more ask would mean the chain had gone on for another row after the stop.
    EXPECT_EQ(held.MipmapAsks(), 40) << "the ask the stop came during ended the chain";
    EXPECT_EQ(held.GetTextureCount(), 0u);
    const std::vector<std::string> warnings = LinesAt(IConsole::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("stopped"), std::string::npos) << warnings[0];
    EXPECT_TRUE(LinesAt(IConsole::Error).empty());

    // Once the stop is lifted the texture is read and its chain made whole.
    held.StopReads(false);
    // The counter stands at 40 already, so this chain's 63 asks pass without a hold.
    EXPECT_NE(held.AcquireTexture(path, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(held.GetTextureCount(), 1u);
    held.Shutdown();
}

// The picture is only 8x4; the failure comes from the runtime's test switch and not from the size.
// The switch is turned off again straight after the acquire, before anything else uses the
// runtime.
TEST_F(MgrTexturesTest, ARuntimeThatCannotStoreTheTextureGivesNone)
{
    const std::string path = Picture("big.png", kFormat_PNG, false);
    bkTestFailAllocations(1);
    EXPECT_EQ(textures.AcquireTexture(path, 0, 0, 1, 1), nullptr);
    bkTestFailAllocations(0);
    EXPECT_EQ(textures.GetTextureCount(), 0u);
    EXPECT_FALSE(LinesAt(IConsole::Error).empty());
    // Upload also fails when it finds an error pending in the runtime, so this success shows that
    // the failed attempt left none behind.
    EXPECT_NE(textures.AcquireTexture(path, 0, 0, 1, 1), nullptr) << "a later try reads it again";
}

// Goes through the binding rules in order: another context is refused while bound, the same one is
// accepted, nothing works after Shutdown, and a new Init makes the manager usable again.
TEST_F(MgrTexturesTest, ShutdownDropsEverythingAndABindingStartsAfresh)
{
    const std::string path = Picture("s.png", kFormat_PNG, false);
    IBKTexImage2D* texture = textures.AcquireTexture(path, 0, 0, 1, 1);
    ASSERT_NE(texture, nullptr);
    IBeamkitContext* other = GetMgrBeamkit()->CreateBeamkitContext(&console, false, false, Corvane::Testing::kServerAttributes);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(textures.Init(other)) << "bound to a context already";
    // Binding the same context again sets the read count back to zero but keeps the textures that
    // are held.
    EXPECT_TRUE(textures.Init(context)) << "the same context again is fine";
    // The manager's work needs its own context current on this thread, so it is put back after the
    // second one was created.
    GetMgrBeamkit()->SetCurrentBeamkitContext(context);

    textures.Shutdown();
    EXPECT_FALSE(textures.CheckTexture(texture)) << "the holder must acquire it again";
    EXPECT_EQ(textures.AcquireTexture(path, 0, 0, 1, 1), nullptr) << "not bound";
    // Shutdown emptied the map, so the old hold is gone, and without a context the miss is not
    // logged.
    EXPECT_FALSE(textures.ReleaseTexture(path, 0, 0, 1, 1));
    ASSERT_TRUE(textures.Init(context));
    EXPECT_NE(textures.AcquireTexture(path, 0, 0, 1, 1), nullptr);
    // A null context is turned down before anything changes, so the manager stays bound to the
    // fixture's.
    EXPECT_FALSE(textures.Init(nullptr));
    GetMgrBeamkit()->DestroyBeamkitContext(other);
    // The texture acquired last is still held, and TearDown destroys it with this context current.
    GetMgrBeamkit()->SetCurrentBeamkitContext(context);
}

TEST(MgrTextures, OneManagerServesTheProcess)
{
    EXPECT_EQ(GetMgrTextures(), GetMgrTextures());
    EXPECT_NE(GetMgrTextures(), nullptr);
    // Null is answered with false even by a manager that is not bound.
    EXPECT_FALSE(GetMgrTextures()->CheckTexture(nullptr));
}

// Three rows of two bytes: the first and last are swapped, and the middle one, where the two row
// indices meet, stays where it is.
TEST(MgrTextures, UploadsGoBottomRowFirst)
{
    ImageData image;
    image.width = 2;
    image.height = 3;
    image.channels = 1;
    image.type = SampleType::UInt8;
    const std::uint8_t rows[6] = {1, 2, 3, 4, 5, 6};
    image.pixels = AllocatePixels(6);
    std::memcpy(image.pixels.get(), rows, 6);
    EXPECT_EQ(PrepareUpload(image), IBKTexImage::kTF_L8);
    EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.get(), image.pixels.get() + 6), (std::vector<std::uint8_t>{5, 6, 3, 4, 1, 2}));
}

// Covers both sample types on either side of the rule: 255 is opaque and 254 is not; for floats 1
// and above is opaque, so 2 counts and 0.5 does not.
TEST(MgrTextures, AnAlphaChannelIsDroppedOnlyWhenOpaqueEverywhere)
{
    const struct
    {
        SampleType type;
        std::vector<float> values;
        int channels;
    } cases[] = {
        {SampleType::UInt8, {1, 2, 3, 255, 4, 5, 6, 255}, 3},
        {SampleType::UInt8, {1, 2, 3, 255, 4, 5, 6, 254}, 4},
        {SampleType::Float32, {0.1f, 0.2f, 0.3f, 1.0f, 0.4f, 0.5f, 0.6f, 2.0f}, 3},
        {SampleType::Float32, {0.1f, 0.2f, 0.3f, 1.0f, 0.4f, 0.5f, 0.6f, 0.5f}, 4},
    };
    for (const auto& c : cases) {
        ImageData image;
        image.width = 2;
        image.height = 1;
        image.channels = 4;
        image.type = c.type;
        // Room for two pixels of four floats; the 8-bit cases use only the first 8 bytes.
        image.pixels = AllocatePixels(32);
        for (std::size_t i = 0; i < 8; ++i) {
            if (c.type == SampleType::UInt8)
                image.pixels[i] = static_cast<std::uint8_t>(c.values[i]);
            else
                std::memcpy(image.pixels.get() + i * 4, &c.values[i], 4);
        }
        PrepareUpload(image);
        EXPECT_EQ(image.channels, c.channels);
        if (c.channels == 3) {
            // The second pixel's third colour moves from index 6 to index 5 when the alphas go.
            // Had the samples not closed up, index 5 would still hold 5 or 0.5, the colour before
            // it.
            EXPECT_FLOAT_EQ(Sample(image, 1, 0, 2), c.type == SampleType::UInt8 ? 6.0f / 255 : 0.6f) << "colours close up";
        }
    }
}

// The values cover each branch of the encoding: 0.002 lies on the straight part below 0.0031308,
// 0.21404114 on the curve, and 4 goes past 1 to about 1.82 without being clamped. Negative and NaN
// inputs both fail the test for being above zero and give 0. With `linear` false the samples must
// come back unchanged.
TEST(MgrTextures, ALinearPictureGoesUpEncodedAndAnEncodedOneAsItStands)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        bool linear;
        float value;
        float uploaded;
    } cases[] = {
        {true, 0.0f, 0.0f},
        {true, 0.002f, 0.002f * 12.92f},
        {true, 0.21404114f, 0.5f},
        {true, 1.0f, 1.0f},
        {true, 4.0f, 1.055f * std::pow(4.0f, 1.0f / 2.4f) - 0.055f},
        {true, -0.5f, 0.0f},
        {true, nan, 0.0f},
        {false, 0.21404114f, 0.21404114f},
        {false, 4.0f, 4.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "linear " << c.linear << ", value " << c.value);
        // One RGBA pixel whose alpha is not 1, so the channel stays: alpha is coverage and never
        // encoded.
        ImageData image;
        image.width = 1;
        image.height = 1;
        image.channels = 4;
        image.type = SampleType::Float32;
        image.linear = c.linear;
        image.pixels = AllocatePixels(16);
        const float pixel[4] = {c.value, c.value, c.value, 0.25f};
        std::memcpy(image.pixels.get(), pixel, 16);
        // A single row has nothing to swap, so only the encoding can change the samples.
        EXPECT_EQ(PrepareUpload(image), IBKTexImage::kTF_RGBA32F);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(Sample(image, 0, 0, channel), c.uploaded, 1e-5f);
        EXPECT_FLOAT_EQ(Sample(image, 0, 0, 3), 0.25f);
    }
}

// The same picture as an OpenEXR file (linear) and as an 8-bit PNG (sRGB-encoded) uploads the
// same colours: a surface decoding both shows them alike, not the OpenEXR one darker.
TEST_F(MgrTexturesTest, TheSamePictureUploadsAlikeFromAFloatAndAnEightBitFile)
{
    // The colours are scaled by 1, 0.5 and 0.25, so the darkest is 0.0025, on the straight part of
    // the sRGB curve, while the others lie on its power part.
    const float levels[4] = {0.01f, 0.18f, 0.5f, 0.9f};
    std::vector<float> pixels;
    for (float level : levels)
        pixels.insert(pixels.end(), {level, level * 0.5f, level * 0.25f, 1.0f});
    const std::string exr = dir.File("linear.exr");
    const std::string png = dir.File("encoded.png");
    Writer writer;
    // The same linear values go to both files with the linear flag set.
    ASSERT_EQ(writer.Write(exr, kFormat_OpenEXR, Writer::kFlag_Linear, 4, 1, false, pixels.data()), kStatus_OK);
    ASSERT_EQ(writer.Write(png, kFormat_PNG, Writer::kFlag_Linear, 4, 1, false, pixels.data()), kStatus_OK);
    ImageData fromExr;
    ImageData fromPng;
    std::string error;
    ASSERT_EQ(ReadImageFile(exr, ReadLimits(), fromExr, error), kStatus_OK) << error;
    ASSERT_EQ(ReadImageFile(png, ReadLimits(), fromPng, error), kStatus_OK) << error;
    // Encoding happens here for the float picture only; the 8-bit one is left as it was read,
    // since PrepareUpload encodes nothing but linear float samples.
    EXPECT_EQ(PrepareUpload(fromExr), IBKTexImage::kTF_RGB32F);
    EXPECT_EQ(PrepareUpload(fromPng), IBKTexImage::kTF_RGB8);
    for (int x = 0; x < 4; ++x) {
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(Sample(fromExr, x, 0, channel), Sample(fromPng, x, 0, channel), 1.0f / 255)
                << "pixel " << x << " channel " << channel;
    }
}

}
}

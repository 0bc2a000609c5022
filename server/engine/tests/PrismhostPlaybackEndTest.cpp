// Damaged session files played back by the program without a window: each run ends, with a picture
// and code 0 when the recording reaches a finished picture, else with code 1 and one line that
// says why, however the file is damaged.

#include "server/engine/testing/ServerProcess.h"
#include "testsupport/Sanitizers.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <functional>
#include <string>
#include <vector>

using namespace ServerProcessTesting;
using Corvane::Testing::TempDir;

namespace {

// A run (start-up with the effect libraries, the playback, the passes, the picture) takes one to
// three seconds on an idle machine and several times that on a loaded one: its bound only catches
// a run that never ends. Once its last render session has closed, the program ends within half a
// second (threads joined, the SDK shut down): the second bound catches a hang there, with room for
// a loaded machine.
#if defined(CORVANE_TEST_ASAN) || defined(CORVANE_TEST_TSAN)
constexpr auto kRunBound = std::chrono::seconds(300); // the sanitized program starts far slower
constexpr auto kEndBound = std::chrono::seconds(60);
#else
constexpr auto kRunBound = std::chrono::seconds(120);
constexpr auto kEndBound = std::chrono::seconds(10);
#endif

// One fixed stamp shared by the records, so an intact session has no gaps in time.
constexpr int64_t kNow = 1700000000;
// 315360000 seconds, counted without leap days; the expected messages quote this very number.
constexpr int64_t kTenYears = int64_t(10) * 365 * 24 * 3600;

std::vector<Message> Scene(const std::string& tone = "Linear")
{
    // The cases below rely on the order of these messages: InitSession comes first, a message of
    // type 3 ends the sync, and there are at least six.
    return SceneSession(Look{32, 24, tone, 0x3C5AC8}, 4);
}

// The records' offsets in a file written by WriteSessionFile.
std::vector<size_t> RecordOffsets(const std::vector<Message>& messages)
{
    std::vector<size_t> offsets;
    // The first record follows a file header of 536 bytes, and each record has a header of 24
    // bytes before its payload. Payloads of 8 and 100 bytes put the first three records at 536,
    // 568 and 692. Both numbers must match what WriteSessionFile writes.
    size_t at = 536;
    for (const Message& message : messages) {
        offsets.push_back(at);
        at += 24 + message.second.size();
    }
    return offsets;
}

// Reads the whole file, lets `change` edit or resize the bytes, and writes the result back under
// the same name.
void Damage(const std::string& path, const std::function<void(std::string&)>& change)
{
    std::string bytes;
    {
        // The inner block closes the reader before the file is truncated below. Binary mode keeps
        // bytes that look like line ends unchanged.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    change(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Finds the first message of a type. A missing type gives the size, which must not be passed to
// erase, so callers ask only for types the scene contains.
size_t IndexOfType(const std::vector<Message>& messages, uint32_t type)
{
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].first == type)
            return i;
    return messages.size();
}

// One way of writing a session file and what the program must make of it.
struct Case
{
    const char* what;
    std::function<void(const std::string& path)> write;
    int code;
    // May be just a part of the line. Null means that no Error line at all may appear.
    const char* line; // the Error line the run must show (exactly one Error line for code 1)
};

const Case kCases[] = {
    {"an intact session", [](const std::string& path) { WriteSessionFile(path, Scene(), [](size_t) { return kNow; }); },
     0, nullptr},
    {"a damaged record header inside the scene",
     [](const std::string& path) {
         const std::vector<Message> scene = Scene();
         WriteSessionFile(path, scene, [](size_t) { return kNow; });
         // XOR with a nonzero mask changes the byte whatever it held. Offset 2 lies inside the
         // 24-byte header, so the header's checksum is what fails; records count from 0, so this
         // is the fourth.
         Damage(path, [&](std::string& bytes) { bytes[RecordOffsets(scene)[3] + 2] ^= 0x55; });
     },
     1, "Session playback stopped at record 3: the record header's checksum does not match"},
    {"a damaged record after the scene's sync ended",
     [](const std::string& path) {
         std::vector<Message> scene = Scene();
         // An extra record behind the complete scene takes the damage, so the picture can still be
         // finished: code 0, though the damage is reported.
         scene.push_back({26, Corvane::RemoteAPI::WriteWords({0})});
         WriteSessionFile(path, scene, [](size_t) { return kNow; });
         Damage(path, [&](std::string& bytes) { bytes[RecordOffsets(scene).back() + 1] ^= 0x55; });
     },
     0, "the record header's checksum does not match"},
    {"a file that ends inside a payload",
     [](const std::string& path) {
         const std::vector<Message> scene = Scene();
         WriteSessionFile(path, scene, [](size_t) { return kNow; });
         // Keeps the 24 header bytes of record 5 and 16 bytes of its payload, so the header is
         // intact but promises more than the file holds.
         Damage(path, [&](std::string& bytes) { bytes.resize(RecordOffsets(scene)[5] + 40); });
     },
     1, "Session playback stopped at record 5: the record runs past the end of the file"},
    {"a header without records",
     [](const std::string& path) { WriteSessionFile(path, {}, [](size_t) { return kNow; }); }, 1,
     "Session playback ended without a finished picture: no record began a render session"},
    {"no SyncEnd",
     [](const std::string& path) {
         std::vector<Message> scene = Scene();
         // With SyncEnd gone the scene is still sent, but nothing starts the renderer.
         scene.erase(scene.begin() + std::ptrdiff_t(IndexOfType(scene, 3)));
         WriteSessionFile(path, scene, [](size_t) { return kNow; });
     },
     1, "Session playback ended without a finished picture: the renderer was never started for the last scene"},
    {"no InitSession",
     [](const std::string& path) {
         std::vector<Message> scene = Scene();
         // InitSession is the first message, so the rest arrives without a session to belong to.
         scene.erase(scene.begin());
         WriteSessionFile(path, scene, [](size_t) { return kNow; });
     },
     1, "Session playback ended without a finished picture: no record began a render session"},
    {"a second session without its SyncEnd",
     [](const std::string& path) {
         std::vector<Message> twice = Scene();
         std::vector<Message> second = Scene();
         // Only the second scene loses its SyncEnd. The first could give a picture, yet the run
         // must fail because the last scene counts.
         second.erase(second.begin() + std::ptrdiff_t(IndexOfType(second, 3)));
         twice.push_back({24, {}});
         twice.insert(twice.end(), second.begin(), second.end());
         WriteSessionFile(path, twice, [](size_t) { return kNow; });
     },
     1, "the renderer was never started for the last scene"},
    {"a record stamped years after the one before it",
     [](const std::string& path) {
         // Records 0 to 3 share one stamp and the rest another, so the only jump lies just before
         // record 4, the one the message names.
         WriteSessionFile(path, Scene(), [](size_t i) { return i < 4 ? kNow : kNow + kTenYears; });
     },
     1, "Session playback stopped at record 4: its time stamp lies 315360000 s after the one of the record before it"},
    {"a record stamped years before the one before it",
     [](const std::string& path) {
         // The same single jump, backwards: the message gives the distance as a positive number
         // and says "before".
         WriteSessionFile(path, Scene(), [](size_t i) { return i < 4 ? kNow : kNow - kTenYears; });
     },
     1, "Session playback stopped at record 4: its time stamp lies 315360000 s before the one of the record before it"},
    {"the largest stamps",
     [](const std::string& path) {
         WriteSessionFile(path, Scene(), [](size_t i) {
             // The true distance between these stamps is 2^64 - 1, too large for int64_t. The
             // expected text shows it held at the largest int64_t, 9223372036854775807, and not
             // wrapped round.
             return i == 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
         });
     },
     1, "Session playback stopped at record 1: its time stamp lies 9223372036854775807 s after"},
    {"a record an hour and a second after the picture",
     [](const std::string& path) {
         std::vector<Message> scene = Scene();
         scene.push_back({26, Corvane::RemoteAPI::WriteWords({0})});
         const size_t last = scene.size() - 1;
         // Only the added last record is late, so the gap is met after the scene is complete: the
         // run reports it and still ends with code 0.
         WriteSessionFile(path, scene, [last](size_t i) { return i < last ? kNow : kNow + 3601; });
     },
     0, "its time stamp lies 3601 s after"},
    {"an empty tone operator", [](const std::string& path) {
         WriteSessionFile(path, Scene(""), [](size_t) { return kNow; });
     },
     0, nullptr},
};

// Runs the real program once for each case and checks the exit code, the time to shut down, the
// picture and the Error lines together.
TEST(PrismhostPlaybackEnd, DamagedSessionFilesEndWithAPictureOrWithCodeOneAndOneLine)
{
    for (const Case& c : kCases) {
        // Names the case in each failure message, as the checks are shared by all of them.
        SCOPED_TRACE(c.what);
        // A new folder for each case, so a picture left by an earlier one can't satisfy the check
        // for this one.
        TempDir folder;
        const std::string session = folder.File("recorded.session");
        const std::string picture = folder.File("picture.png");
        c.write(session);
        // The settings folder is redirected into the temporary one, so the settings of the user
        // who runs the test play no part.
        ServerProcess server(CORVANE_PRISMHOST_EXE,
                             {"--session_playback", session, "--no_ui", "true", "--render_file", picture,
                              "--max_passes", "4"},
                             {"XDG_CONFIG_HOME=" + folder.File("settings")});
        // Ends the whole test, not just this case: without a process the checks below have nothing
        // to look at.
        ASSERT_TRUE(server.Started());
        const int code = server.Wait(kRunBound);
        // A code of -1 means the program was still running when the bound passed. The output is
        // attached because it is the only trace of what the process did.
        EXPECT_EQ(code, c.code) << (code == -1 ? "still running\n" : "") << server.Output();
        // -1 without a session: the run's bound stands for it.
        const auto ending = server.FromLastLineToEnd("Render session closed", kEndBound);
        EXPECT_LT(ending.count(), std::chrono::milliseconds(kEndBound).count())
            << "ms from the session's close to the program's end\n"
            << server.Output();
        // Checks both directions: a successful run must leave a picture, and a failed one must not
        // leave any.
        EXPECT_EQ(std::filesystem::exists(picture), c.code == 0);
        const size_t errors = server.Count("[E]");
        if (c.code == 1) {
            // A failure must be explained once, without follow-up errors. Runs with code 0 may log
            // an Error line as well, so they are checked through `line` below.
            EXPECT_EQ(errors, 1u) << server.Output();
        }
        // Exactly one occurrence is wanted, so a message that is repeated fails as surely as one
        // that is missing.
        if (c.line)
            EXPECT_EQ(server.Count(c.line), 1u) << server.Output();
        else
            EXPECT_EQ(errors, 0u) << server.Output();
    }
}

}

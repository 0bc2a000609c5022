// The main job: starts the core, logs to standard output and to an HTML log file, reports the
// processor and memory figures of this machine and process, then renders a sample scene through
// the rendering SDK in progressive passes and saves the picture (PNG unless the name says
// OpenEXR, JPEG or TIFF).
//
//   corvane-demo [--log PATH] [--verbosity 0-5] [--passes N] [--size WxH] [--out PATH]

#include "core/AutoConsoleBlock.h"
#include "core/IFileConsoleInterface.h"
#include "core/IMgrConsole.h"
#include "core/IMgrFiles.h"
#include "core/Result.h"
#include "core/SystemInfo.h"
#include "core/Utf8Util.h"
#include "core/Version.h"
#include "demo/SdkScene.h"
#include "platform/image/Writer.h"

#include <chrono>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace Corvane;

namespace {

// Goes to standard error under the specific complaint from ParseOptions. The option names here are
// separate from the ones ParseOptions compares against, so a new option has to be added in both
// places.
const char* const kUsage = "usage: corvane-demo [--log PATH] [--verbosity 0-5] [--passes N] [--size WxH] [--out PATH]";

// Bounds that keep a mistyped figure from asking for hours of rendering or gigabytes of pixels.
constexpr int kMaxPasses = 100000;
// With both sides at this limit a picture holds 16384 x 16384 x 4 = 2^30 values, a count that
// still fits a signed 32-bit int.
constexpr int kMaxSide = 16384;
// Coarse passes that open every frame before the full ones.
constexpr int kFractionalPasses = 2;

// The values set here are the ones a run without arguments uses. ParseOptions overwrites only the
// fields whose option is given, and a repeated option keeps its last value.
struct Options
{
    std::string logPath = "corvane-demo-log.html";
    int verbosity = IConsole::Info;
    int passes = 16;
    int width = 320;
    int height = 240;
    std::string outPath = "demo.png";
};

// A decimal number from 1 to max, digits only.
bool ParseCount(const std::string& text, int max, int& value)
{
    // Nine digits at most keep the sum below from overflowing: 999999999 fits a 32-bit int, while
    // ten digits might not. An empty text has to be refused here too, since the loop would pass it
    // unchecked.
    if (text.empty() || text.size() > 9)
        return false;
    int result = 0;
    for (char c : text) {
        // Signs, spaces and letters all end here, so "-24", "+5" and "12a" are refused instead of
        // being read in part.
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    if (result < 1 || result > max)
        return false;
    // The output is written only on success, so a refused number leaves the caller's default in
    // place.
    value = result;
    return true;
}

// Reads the arguments as pairs of option and value, and stops at the first bad one with a message
// in error. Options read before the failure stay changed, which does not matter to main because it
// exits on false.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // The name is checked before the value, so an unknown option that comes last is reported
        // as unknown and not as lacking a value. It also means that the final else branch below
        // can only be --verbosity.
        if (option != "--log" && option != "--verbosity" && option != "--passes" && option != "--size" &&
            option != "--out") {
            error = "unknown option \"" + option + "\"";
            return false;
        }
        if (i + 1 >= argc) {
            error = "option " + option + " needs a value";
            return false;
        }
        // Steps over the value so that the loop does not read it as an option. The next argument
        // is taken whatever it looks like: "--log --out" logs to a file called "--out".
        const std::string value = argv[++i];
        if (option == "--log") {
            if (value.empty()) {
                error = "--log needs a file name";
                return false;
            }
            options.logPath = value;
        } else if (option == "--passes") {
            if (!ParseCount(value, kMaxPasses, options.passes)) {
                error = "--passes takes a number from 1 to " + std::to_string(kMaxPasses) + ", not \"" + value + "\"";
                return false;
            }
        } else if (option == "--size") {
            // Splits at the first lower-case x: "320x240" gives "320" and "240", while "32x24x2"
            // leaves "24x2", which ParseCount refuses. The npos test must come first, because npos
            // + 1 wraps to 0 and would hand the whole text over as the height.
            const std::size_t x = value.find('x');
            if (x == std::string::npos || !ParseCount(value.substr(0, x), kMaxSide, options.width) ||
                !ParseCount(value.substr(x + 1), kMaxSide, options.height)) {
                error = "--size takes WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxSide) + ", not \"" + value + "\"";
                return false;
            }
        } else if (option == "--out") {
            if (value.empty()) {
                error = "--out needs a file name";
                return false;
            }
            options.outPath = value;
        } else {
            // Exactly one digit is accepted, so "05" is refused like "9". Testing the length first
            // also keeps value[0] from being read for an empty value.
            if (value.size() != 1 || value[0] < '0' || value[0] > '5') {
                error = "--verbosity takes a level from 0 to 5, not \"" + value + "\"";
                return false;
            }
            options.verbosity = value[0] - '0';
        }
    }
    return true;
}

// Points the built-in file console at the log path; HTML when the name says so.
bool SetUpLogFile(IMgrConsole* console, const std::string& logPath)
{
    // Index 3 is the file console. The interface type is checked before the downcast, because
    // static_cast does no check of its own; a console of another kind makes the function return
    // false.
    IConsole* fileConsole = console->GetBuiltinConsole(3);
    InterfaceBase* base = fileConsole ? fileConsole->GetInterface(1) : nullptr;
    if (!base || base->GetInterfaceType() != 1)
        return false;
    auto* file = static_cast<IFileConsoleInterface*>(base);
    const std::filesystem::path path(logPath);
    // Directory and file name are set separately. A bare name such as the default has an empty
    // parent path, so the directory is then the empty string.
    file->SetDirectory(path.parent_path().string());
    file->SetFilename(path.filename().string());
    file->SetHtml(logPath.find(".html") != std::string::npos ? 1 : 0);
    file->SetTitle("Corvane Demo Log");
    return true;
}

void ReportSystem(IMgrConsole* console)
{
    // The block lasts until the function returns, and lines logged during that time are indented
    // under its heading. The demo's tests match that indentation, so moving a message out of the
    // block changes their expected text.
    AutoConsoleBlock block(console, IConsole::Info, "System", "system");

    ProcessorInfo processor{};
    if (GetProcessorInfo(processor)) {
        console->Info("Processor packages: %d, cores: %d, hyper-threaded cores: %d, NUMA nodes: %d\n",
                      processor.packageCount, processor.coreCount, processor.hyperThreadedCoreCount,
                      processor.numaNodeCount);
        // The renderer sizes its worker pool by this count.
        console->Info("Logical processors: %d\n", processor.coreCount + processor.hyperThreadedCoreCount);
    } else {
        console->Warning("Processor information is not available\n");
    }

    MemoryInfo memory{};
    if (GetMemoryInfo(memory)) {
        console->Info("Working set: %" PRIu64 " KiB (peak %" PRIu64 " KiB)\n", memory.workingSetSizeKB,
                      memory.peakWorkingSetSizeKB);
        console->Info("Private memory: %" PRIu64 " KiB (peak %" PRIu64 " KiB), page faults: %" PRIu64 "\n",
                      memory.pagefileUsageKB, memory.peakPagefileUsageKB, memory.pageFaultCount);
    } else {
        console->Warning("Memory information is not available\n");
    }
}

void ReportText(IMgrConsole* console)
{
    AutoConsoleBlock block(console, IConsole::Info, "Text", "text");
    // The quotes, angle brackets and ampersand need escaping in an HTML log. The ü takes two bytes
    // in UTF-8 but one UTF-16 unit, so the line below reports 30 bytes and 29 characters.
    const std::string name = "Material \"Glas <blau> & gr\xc3\xbcn\"";
    console->Info("UTF-8 name: %s (%zu bytes, %zu characters)\n", name.c_str(), name.size(),
                  utf8util::Utf8ToUtf16(name).size());
    console->Info(L"Wide message: %ls\n", L"Gr\u00fc\u00dfe aus dem Renderer");
    try {
        // The byte 0xFF occurs in no valid UTF-8 text, so this call throws and its result is not
        // needed. The handler logs the reason as a warning and the run goes on.
        utf8util::Utf8ToUtf16(std::string("bad \xff byte"));
    } catch (const utf8util::utf8_conversion_error& error) {
        console->Warning("Rejected input: %s\n", error.what());
    }
    console->Debug("Debug detail is written only at verbosity 5\n");
}

// The picture's file format, from the name's extension; PNG when it names none we write.
int FormatOf(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative for non-ASCII bytes, hence the cast to unsigned char. Lower-casing lets "A.JPG"
    // count as JPEG.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".exr")
        return Image::kFormat_OpenEXR;
    if (extension == ".jpg" || extension == ".jpeg")
        return Image::kFormat_JPEG;
    if (extension == ".tif" || extension == ".tiff")
        return Image::kFormat_TIFF;
    return Image::kFormat_PNG;
}

// Builds the SDK's sample scene, renders it progressively through the render manager (the
// fractional passes, then the full ones, each logged with its time) and saves the picture.
bool RenderSampleScene(IMgrConsole* console, const Options& options)
{
    AutoConsoleBlock block(console, IConsole::Info, "Render", "render");
    // Taken before the scene object exists, so the build time logged below covers its construction
    // as well as Build.
    const auto start = std::chrono::steady_clock::now();
    Demo::SdkScene scene;
    Demo::SdkSceneOptions sceneOptions;
    sceneOptions.width = options.width;
    sceneOptions.height = options.height;
    Result errors;
    if (!scene.Build(console, Demo::DefaultResourcesFolder(), sceneOptions, errors)) {
        errors.Add("The sample scene could not be built");
        errors.Print(console);
        return false;
    }
    const double buildMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    console->Info("Scene built in %.1f ms: %dx%d pixels, %d triangles, %d fractional and %d full passes\n", buildMs,
                  options.width, options.height, scene.GetTriangleCount(), kFractionalPasses, options.passes);

    // The callback runs on the render thread while this thread waits inside Render. Fractional
    // passes carry negative numbers (-2, then -1) and full passes count from 0, so pass 0 is
    // logged as "Pass 1". Render also returns false when the frame outlasts its default limit of
    // 600 seconds.
    const bool finished = scene.Render(kFractionalPasses, options.passes, [console](const Demo::PassRecord& pass) {
        if (pass.pass < 0)
            console->Info("Fractional pass %d: %.2f ms\n", pass.pass, pass.renderMs);
        else
            console->Info("Pass %d: %.2f ms (frame %.1f ms)\n", pass.pass + 1, pass.renderMs, pass.totalMs);
    });
    if (!finished) {
        console->Error("The frame did not finish\n");
        return false;
    }
    std::vector<float> picture;
    if (!scene.ReadPicture(picture)) {
        console->Error("The picture could not be read from the frame buffer\n");
        return false;
    }
    Image::Writer writer;
    writer.AddMetadata("Software", GetCorvaneVersionString());
    // ReadPicture delivers linear RGBA floats, which the linear flag tells the writer. Width and
    // height must be those the scene was built with, since the writer gets only a bare pointer to
    // the pixels.
    if (writer.Write(options.outPath, FormatOf(options.outPath), Image::Writer::kFlag_Linear,
                     static_cast<unsigned>(scene.GetWidth()), static_cast<unsigned>(scene.GetHeight()), false,
                     picture.data()) != Image::kStatus_OK) {
        console->Error("The picture could not be written to %s: %s\n", options.outPath.c_str(), writer.GetError().c_str());
        return false;
    }
    console->Info("Picture written to %s\n", options.outPath.c_str());
    return true;
}

} // namespace

// Exit codes: 0 for success, 1 when the log cannot be set up or written or the rendering fails,
// and 2 for a bad command line. Options are parsed before any console is set up, so their errors
// go straight to standard error.
int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "corvane-demo: %s\n%s\n", error.c_str(), kUsage);
        return 2;
    }

    IMgrConsole* console = GetMgrConsole();
    console->SetVerbosity(options.verbosity);
    console->ActivateBuiltinConsole(1);
    // Comes before the first message, so that the version lines already go to the chosen file in
    // the chosen format.
    if (!SetUpLogFile(console, options.logPath)) {
        std::fprintf(stderr, "corvane-demo: the file console is not available\n");
        return 1;
    }

    console->Info("%s\n", GetCorvaneVersionString());
    console->Info("%s\n", GetCorvaneCopyrightString());
    ReportSystem(console);
    ReportText(console);
    // The result is kept instead of returned at once, so that the log file is still checked and
    // reported after a failed rendering.
    const bool rendered = RenderSampleScene(console, options);

    IMgrFiles* files = GetMgrFiles();
    bool logWritten = false;
    // The existence check may throw for a path that is not valid UTF-8. Such a path counts as a
    // log that was not written, and the program ends with exit code 1 instead of an uncaught
    // exception.
    try {
        logWritten = files && files->FileExists(options.logPath);
    } catch (const utf8util::utf8_conversion_error&) {
        logWritten = false;
    }
    if (!logWritten) {
        console->Error("The log file %s could not be written\n", options.logPath.c_str());
        return 1;
    }
    console->Info("Log written to %s\n", options.logPath.c_str());
    return rendered ? 0 : 1;
}

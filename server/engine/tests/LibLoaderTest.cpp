/*
 * Checks how the library loader finds, loads and reports the Beamkit runtime and the SDK
 * libraries, using fake shared objects copied into temporary folders. A test usually builds a
 * table of file names, copies the files it wants present, sets or clears BEAMKIT_PATH, and then
 * asks the loader. Results are read from return values, from captured output, and from the process
 * itself, by asking whether a file is mapped. Environment and loaded libraries are shared by the
 * whole process, so the variable is put back after use and the tables carry a prefix of their own.
 * The variable has to be in place before the first load is tried.
 */
#include "server/engine/LibLoader.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <optional>
#include <string>

using Corvane::LibLoader;
using Corvane::Testing::TempDir;

namespace {

// Sets or clears BEAMKIT_PATH for one test and puts back what was there.
class BeamkitPathScope
{
public:
    // The old value is copied into a string before the variable changes, because the pointer from
    // getenv need not survive setenv or unsetenv. A null value clears the variable.
    explicit BeamkitPathScope(const char* value)
    {
        if (const char* old = std::getenv("BEAMKIT_PATH"))
            _old = old;
        if (value)
            setenv("BEAMKIT_PATH", value, 1);
        else
            unsetenv("BEAMKIT_PATH");
    }
    ~BeamkitPathScope()
    {
        if (_old)
            setenv("BEAMKIT_PATH", _old->c_str(), 1);
        else
            unsetenv("BEAMKIT_PATH");
    }

private:
    // Empty means the variable was not set at all, which is kept apart from a variable set to an
    // empty text; the destructor unsets it in the first case and sets it in the second.
    std::optional<std::string> _old;
};

// A table whose names are the test's own, so that nothing the process already holds answers
// for them: the runtime and every SDK library get `prefix` and their role.
LibLoader::FileTable FakeTable(const std::string& prefix)
{
    // With the prefix "LoaderAll" the runtime becomes libLoaderAllRuntime.so and the library at
    // index 6 becomes libLoaderAllSdk6.so.
    LibLoader::FileTable files;
    files.runtime = "lib" + prefix + "Runtime.so";
    for (int i = 0; i < LibLoader::kLibraryCount; ++i)
        files.libraries[static_cast<size_t>(i)] = "lib" + prefix + "Sdk" + std::to_string(i) + ".so";
    return files;
}

void PutRuntime(const TempDir& dir, const LibLoader::FileTable& files)
{
    // copy_file throws when the target exists, so this can be called once per folder and table.
    std::filesystem::copy_file(CORVANE_FAKE_RUNTIME, dir.File(files.runtime));
}

void PutLibraries(const TempDir& dir, const LibLoader::FileTable& files)
{
    // One fake file serves for all names, but as real copies: the dynamic loader knows a file by
    // its inode, so links to one file would count as a single library and Mapped could not tell
    // them apart.
    for (const std::string& name : files.libraries)
        std::filesystem::copy_file(CORVANE_FAKE_LIBRARY, dir.File(name));
}

bool Mapped(const std::string& path)
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process and never loads it.
    // That handle adds a reference, which dlclose gives back; without it a later unload would
    // leave the library mapped.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(LibLoader, SearchFoldersKeepTheirOrderAndGainOneSlash)
{
    LibLoader loader;
    loader.AddSearchPath("/opt/a/");
    loader.AddSearchPath("/opt/b");
    EXPECT_EQ(loader.GetSearchPaths(), (std::vector<std::string>{"/opt/a/", "/opt/b/"}));
    // The separator follows each folder, the last one too, so a list of none is an empty text.
    EXPECT_EQ(loader.GetSearchPathList(";"), "/opt/a/;/opt/b/;");
    EXPECT_EQ(LibLoader().GetSearchPathList(";"), "");
    testing::internal::CaptureStdout();
    loader.PrintSearchPaths();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "/opt/a/\n/opt/b/\n");
    testing::internal::CaptureStdout();
    // Verbose is switched on after the capture starts, and the exact comparison shows that the
    // switch itself prints nothing.
    loader.SetVerbose(true);
    loader.AddSearchPath("/opt/c");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LibLoader: search path added \"/opt/c/\"\n");
}

TEST(LibLoader, TheImageLibraryNeedsNoRuntimeButTheWrapperDoes)
{
    // Cleared so that a value in the environment of whoever runs the tests cannot lead the loader
    // to a real runtime.
    BeamkitPathScope unset(nullptr);
    TempDir sdk;
    const LibLoader::FileTable files = FakeTable("LoaderIndex");
    PutLibraries(sdk, files);
    LibLoader loader(files);
    loader.AddSearchPath(sdk.Path().string());

    testing::internal::CaptureStderr();
    // Index 2 needs the runtime, which was not copied. The library's own file is in the folder, so
    // the refusal comes from the missing runtime and not from a missing library.
    EXPECT_FALSE(loader.LoadLibraryByIndex(2));
    const std::string box = testing::internal::GetCapturedStderr();
    EXPECT_NE(box.find("System load error\nUnable to load " + files.runtime + "\n"), std::string::npos) << box;
    EXPECT_FALSE(Mapped(sdk.File(files.libraries[2]))) << "the wrapper was loaded without its runtime";

    EXPECT_TRUE(loader.LoadLibraryByIndex(1));
    EXPECT_TRUE(Mapped(sdk.File(files.libraries[1])));
    // Once loaded, answered without another search: the folder may go.
    std::filesystem::remove(sdk.File(files.libraries[1]));
    EXPECT_TRUE(loader.LoadLibraryByIndex(1));

    for (int index : {7, 8, -1})
        EXPECT_FALSE(loader.LoadLibraryByIndex(index)) << index;
    // The runtime is still missing here, so both group loads fail although one library has loaded
    // on its own.
    EXPECT_FALSE(loader.LoadBaseLibraries());
    EXPECT_FALSE(loader.LoadAllLibraries());
    EXPECT_EQ(loader.GetHardwareAcceleratorCount(), 0);
}

TEST(LibLoader, WithTheRuntimeInTheSearchFoldersEveryTableLoads)
{
    BeamkitPathScope unset(nullptr);
    TempDir runtime, sdk;
    const LibLoader::FileTable files = FakeTable("LoaderAll");
    PutRuntime(runtime, files);
    PutLibraries(sdk, files);
    LibLoader loader(files);
    loader.AddSearchPath(sdk.Path().string());
    // The runtime lies in the folder added second, so the search has to go on past the first,
    // which does not hold it.
    loader.AddSearchPath(runtime.Path().string());
    // Loading the wrapper brings in the runtime by itself: LoadBeamkit is not called, yet the
    // runtime is mapped afterwards.
    EXPECT_TRUE(loader.LoadLibraryByIndex(2));
    EXPECT_TRUE(Mapped(runtime.File(files.runtime)));
    EXPECT_TRUE(loader.LoadBaseLibraries());
    // Has to stand before LoadAllLibraries, which maps the libraries beyond the base ones as well.
    EXPECT_FALSE(Mapped(sdk.File(files.libraries[5]))) << "the base libraries end at index 4";
    EXPECT_TRUE(loader.LoadAllLibraries());
    EXPECT_TRUE(Mapped(sdk.File(files.libraries[6])));
    // The SDK libraries are released before the runtime that the wrapper depends on.
    EXPECT_TRUE(loader.UnloadLibraries());
    EXPECT_TRUE(loader.UnloadBeamkit());
}

TEST(LibLoader, TheAcceleratorCountComesFromTheRuntimeAndIsKept)
{
    TempDir runtime;
    const LibLoader::FileTable files = FakeTable("LoaderCount");
    PutRuntime(runtime, files);
    LibLoader loader(files);
    {
        // This loader has no search folder, so the variable alone leads to the runtime. The scope
        // ends with the braces and puts back the earlier value, which may itself be set; that is
        // why it is cleared again below.
        BeamkitPathScope set(runtime.Path().string().c_str());
        EXPECT_EQ(loader.GetHardwareAcceleratorCount(), 3);
        EXPECT_EQ(loader.GetHardwareAcceleratorCount(), 3);
    }
    // A runtime that cannot be found answers nothing, whatever was kept.
    BeamkitPathScope unset(nullptr);
    EXPECT_EQ(loader.GetHardwareAcceleratorCount(), 0);

    // A runtime without the export leaves the count where it was.
    TempDir other;
    LibLoader::FileTable noExport = FakeTable("LoaderNoCount");
    // The fake library is stored under the runtime's name, so the loader finds a file that loads
    // but lacks the export. The count of this new loader is still 0.
    std::filesystem::copy_file(CORVANE_FAKE_LIBRARY, other.File(noExport.runtime));
    LibLoader silent(noExport);
    silent.AddSearchPath(other.Path().string());
    EXPECT_EQ(silent.GetHardwareAcceleratorCount(), 0);
}

TEST(LibLoader, ABadBeamkitPathIsNamedAndTheSearchFoldersAreNotTried)
{
    TempDir empty, sdk;
    const LibLoader::FileTable files = FakeTable("LoaderBadPath");
    // The runtime sits in a search folder, but BEAMKIT_PATH rules.
    PutRuntime(sdk, files);
    // The folder exists but is empty, so what fails is the load of the runtime from it, not the
    // path itself.
    BeamkitPathScope set(empty.Path().string().c_str());
    LibLoader loader(files);
    loader.AddSearchPath(sdk.Path().string());
    loader.SetVerbose(true);
    // The box for the user goes to standard error and the verbose lines to standard output, so the
    // two are captured and checked apart.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loader.LoadBeamkit());
    EXPECT_EQ(loader.GetHardwareAcceleratorCount(), 0);
    const std::string box = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(box.find("Bad BEAMKIT_PATH?\nUnable to load Beamkit\nBEAMKIT_PATH appears to be invalid\n" +
                       empty.Path().string() + "\n"),
              std::string::npos)
        << box;
    EXPECT_NE(out.find("BEAMKIT_PATH defined, Loading Beamkit libraries from: " + empty.Path().string() + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("attempting to load"), std::string::npos) << out;
    EXPECT_NE(out.find("LibLoader: failed to load " + files.runtime + ". Last reported error:\nError ("),
              std::string::npos)
        << out;
    // The reason is the system's own text, naming the file it looked for.
    EXPECT_NE(out.find(empty.File(files.runtime)), std::string::npos) << out;
    EXPECT_NE(out.find("LibLoader: failed to load Beamkit libraries \n"), std::string::npos) << out;
    // The copy in the search folder would have loaded, so its absence from the process shows that
    // the loader did not fall back to it.
    EXPECT_FALSE(Mapped(sdk.File(files.runtime)));
}

TEST(LibLoader, AGoodBeamkitPathLoadsFromThatFolderAlone)
{
    TempDir runtime;
    const LibLoader::FileTable files = FakeTable("LoaderGoodPath");
    PutRuntime(runtime, files);
    BeamkitPathScope set(runtime.Path().string().c_str());
    LibLoader loader(files);
    loader.SetVerbose(true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(loader.LoadBeamkit());
    const std::string out = testing::internal::GetCapturedStdout();
    // The variable holds the folder without a final slash, and the message shows it with one.
    EXPECT_NE(out.find(files.runtime + " loaded from " + runtime.Path().string() + "/\nLibLoader: successfully loaded " +
                       files.runtime + "\n"),
              std::string::npos)
        << out;
}

}

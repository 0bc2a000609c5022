/*
 * Checks how the server works out its folders and finds its libraries. MgrPath derives folders
 * from the program's path, and MgrConfig can override them once the options are defined and the
 * command line is parsed. The remaining tests cover the path helpers, the renderer's ray attribute
 * list as the environment changes it, and LibLoader, whose effect is read from the process's own
 * list of mapped objects.
 */
#include "server/engine/LibLoader.h"
#include "server/engine/MgrConfig.h"
#include "server/engine/MgrPath.h"
#include "server/engine/NewRendererInstance.h"
#include "server/engine/PathHelpers.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <string>

using Corvane::Testing::TempDir;

namespace {

TEST(MgrPath, TheSdkIsTheFolderAboveTheProgram)
{
    // Without a config, the folders come from these two arguments alone: dropping the program name
    // gives /opt/x/bin/, dropping bin gives /opt/x/, and lib/ and resources/ hang below that.
    MgrPath paths("/opt/x/bin/Prismhost", "/work/here");
    ASSERT_TRUE(paths.Init(nullptr));
    EXPECT_EQ(paths.GetExeFolder(), "/opt/x/bin/");
    EXPECT_EQ(paths.GetSDKFolder(), "/opt/x/");
    EXPECT_EQ(paths.GetCorvaneBinPath(), "/opt/x/lib/");
    EXPECT_EQ(paths.GetBeamkitBinPath(), "/opt/x/lib/");
    EXPECT_EQ(paths.GetResourcesFolder(), "/opt/x/resources/");
    EXPECT_EQ(paths.GetEffectsFolder(), "/opt/x/resources/Effects/");
    EXPECT_EQ(paths.GetWorkingFolder(), "/work/here/");
    EXPECT_EQ(paths.GetLogFolder(), "/work/here/");
}

TEST(MgrPath, OptionsMoveTheSdkAndThenEachLibraryFolder)
{
    struct Case
    {
        std::vector<const char*> args;
        const char* sdk;
        const char* corvane;
        const char* beamkit;
        const char* resources;
    };
    // A library option moves its own folder only. In the third case Corvane goes to /l/ while
    // Beamkit stays under the moved SDK, at /srv/sdk/lib/. Values come out with one trailing slash
    // whether or not they were given with it.
    const Case cases[] = {
        {{}, "/opt/x/", "/opt/x/lib/", "/opt/x/lib/", "/opt/x/resources/"},
        {{"--tundral_sdk_path", "/srv/sdk"}, "/srv/sdk/", "/srv/sdk/lib/", "/srv/sdk/lib/", "/srv/sdk/resources/"},
        {{"--tundral_sdk_path", "/srv/sdk/", "--corvane_bin_path", "/l"}, "/srv/sdk/", "/l/", "/srv/sdk/lib/",
         "/srv/sdk/resources/"},
        {{"--beamkit_bin_path", "/rt/"}, "/opt/x/", "/opt/x/lib/", "/rt/", "/opt/x/resources/"},
    };
    for (const Case& c : cases) {
        MgrPath paths("/opt/x/bin/Prismhost", "/tmp");
        MgrConfig config;
        config.Init(&paths, "");
        // The order matters: options must be defined before the command line is parsed, and parsed
        // before paths.Init reads them.
        MgrPath::DefinePathOptions(&config);
        std::vector<const char*> argv = {"Prismhost"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(config.ParseCommandLine(static_cast<int>(argv.size()), argv.data()));
        ASSERT_TRUE(paths.Init(&config));
        EXPECT_EQ(paths.GetSDKFolder(), c.sdk);
        EXPECT_EQ(paths.GetCorvaneBinPath(), c.corvane);
        EXPECT_EQ(paths.GetBeamkitBinPath(), c.beamkit);
        EXPECT_EQ(paths.GetResourcesFolder(), c.resources);
    }
}

TEST(MgrPath, WithoutItsOptionDefinedTheFolderServiceFails)
{
    MgrPath paths("/opt/x/bin/Prismhost", "/tmp");
    MgrConfig config;
    // DefinePathOptions is left out on purpose. A config that lacks the option makes Init fail,
    // whereas a null config falls back to the program's folder.
    config.Init(&paths, "");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(paths.Init(&config));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could not get tundral_sdk_path option value\n"), std::string::npos);
}

TEST(PathHelpers, FoldersAndNames)
{
    EXPECT_EQ(EnsureTrailingSeparator("/a/b"), "/a/b/");
    EXPECT_EQ(EnsureTrailingSeparator("/a/b/"), "/a/b/");
    EXPECT_EQ(MakeFullPath("/a/b/../c/./d"), "/a/c/d");
    EXPECT_EQ(GetFolderOfPath("/a/b/c.png"), "/a/b/");
    // A bare name gives an empty folder, not "./", so folder plus name still yields the original
    // path.
    EXPECT_EQ(GetFolderOfPath("c.png"), "");
    EXPECT_EQ(GetFolderOfPath(""), "");
    EXPECT_EQ(GetFileName("/a/b/c.png"), "c.png");
    EXPECT_EQ(GetFileName(""), ".");
    EXPECT_EQ(GetFileName("/"), "/");
    EXPECT_EQ(ReplaceForwardSlashes("/a/b"), "/a/b");
}

TEST(NewRendererInstance, PadAttributesFollowTheDifferentials)
{
    ::setenv("KSX_RAY_ATTRIBUTE_PAD_INTS", "2", 1);
    // The variable is set only around the constructor, so the pad count has to be taken there. The
    // 13 names are nine basic ones, dP and dPdT, then one pad for each of the 2 asked for.
    NewRendererInstance instance(false);
    ::unsetenv("KSX_RAY_ATTRIBUTE_PAD_INTS");
    const auto& attributes = instance.GetRayAttributes();
    std::vector<std::string> names;
    for (const auto& attribute : attributes)
        names.push_back(attribute.second);
    EXPECT_EQ(names, (std::vector<std::string>{"depthInfo", "samplingState", "auxInfo", "pdfDir", "pathBSDF",
                                               "prefixPrimitiveAuxColor", "prefixPrimitiveAuxFloat", "color",
                                               "rngState", "dP", "dPdT", "rayPad0", "rayPad1"}));
    EXPECT_EQ(instance.GetEffectLibraries().size(), 18u);
    EXPECT_EQ(instance.GetGlobalUniforms().size(), 4u);

    // Zero, a negative number and text that is no number all add no pads. With true passed, the
    // two differentials are absent as well, which leaves nine.
    for (const char* value : {"0", "-3", "x"}) {
        ::setenv("KSX_RAY_ATTRIBUTE_PAD_INTS", value, 1);
        NewRendererInstance none(true);
        EXPECT_EQ(none.GetRayAttributes().size(), 9u) << value;
    }
    ::unsetenv("KSX_RAY_ATTRIBUTE_PAD_INTS");
}

// The objects mapped into this process whose path ends in the name.
int MappedCopies(const std::string& name)
{
    struct Search
    {
        std::string name;
        int count = 0;
    } search{name};
    // The callback is a plain function pointer and cannot capture, so the search travels through
    // the data argument.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            // The size test must come first, since the unsigned subtraction would wrap for a path
            // shorter than the name.
            if (path.size() >= s->name.size() && path.compare(path.size() - s->name.size(), s->name.size(), s->name) == 0)
                ++s->count;
            // A nonzero result would end the walk at this object.
            return 0;
        },
        &search);
    return search.count;
}

TEST(LibLoader, ALibraryTheProcessHoldsIsNeverMappedTwice)
{
    // A copy of the core library in another folder, first in the search list.
    TempDir copy;
    const char* held = Corvane::LibLoader::LibraryFileName(0);
    ASSERT_STREQ(held, "libCorvaneCore.so");
    std::filesystem::copy_file(std::string(CORVANE_BUILD_DIR) + "lib/" + held, copy.File(held));
    Corvane::LibLoader loader;
    loader.AddSearchPath(copy.Path().string());
    ASSERT_EQ(loader.GetSearchPaths().back(), copy.Path().string() + "/");
    // The test program must already hold exactly one copy, or the counts of 1 after loading would
    // prove nothing.
    const int before = MappedCopies(held);
    ASSERT_EQ(before, 1);
    // To the dynamic linker the copy is a different file, so opening it by path would map a second
    // library with its own globals. Success with an unchanged count shows that the held one was
    // used.
    EXPECT_TRUE(loader.LoadLibraryByIndex(0));
    EXPECT_EQ(MappedCopies(held), 1);
    EXPECT_TRUE(loader.LoadAllLibraries());
    EXPECT_EQ(MappedCopies(held), 1);
}

TEST(LibLoader, IndexesOutsideTheTableAndMissingLibrariesFail)
{
    Corvane::LibLoader loader;
    EXPECT_FALSE(loader.LoadLibraryByIndex(7));
    EXPECT_FALSE(loader.LoadLibraryByIndex(-1));
    TempDir empty;
    loader.AddSearchPath(empty.Path().string());
    // The messages checked below are expected with verbose on, so it is set before the load.
    loader.SetVerbose(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(loader.Load("libCorvaneNoSuchLibrary.so", nullptr), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("LibLoader: attempting to load libCorvaneNoSuchLibrary.so from " + empty.Path().string() + "/"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("LibLoader: failed to load libCorvaneNoSuchLibrary.so"), std::string::npos) << out;
}

}

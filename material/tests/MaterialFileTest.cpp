/*
 * Lays out material library files piece by piece with the writer, reads them with the stream and
 * checks the resulting tree, its dump or the exact failure text. File and Material begin the
 * bytes, the test appends the rest, and Read turns the stream's exception into a string so that
 * success and failure can be compared alike. Counts are written by hand, so a count must match the
 * entries after it unless the mismatch is what is tested. The writer tests at the end go from a
 * tree to bytes through WriteFile.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "material/FileNode.h"
#include "material/MaterialFileStream.h"
#include "material/MaterialFileWriter.h"

namespace Corvane::Material {
namespace {

// Ends the what() text of a stream failure, after the reader's own reason. Expected errors are
// compared in full, so they append it.
const std::string kStreamError = ": iostream stream error";

// Reads `bytes`; answers the failure text, or "" on success.
std::string Read(const std::string& bytes, SingleFile& file)
{
    // Only the stream failure is caught; an exception of another type escapes and fails the test
    // by itself.
    try
    {
        MaterialFileStream stream(bytes);
        stream.ReadFile(file);
        return {};
    }
    catch (const std::ios_base::failure& failure)
    {
        return failure.what();
    }
}

// A file header and blob count in front of hand-laid blobs.
MaterialFileWriter File(int blobs, int header = 7)
{
    // Magic, header and count take four bytes apiece, so the first blob starts at byte 12. Nothing
    // here checks the count against what the caller appends.
    MaterialFileWriter writer;
    writer.Raw("TNDM").Int32(header).Int32(blobs);
    return writer;
}

// One material whose parameters the caller lays out after the count.
MaterialFileWriter Material(int params, const std::string& name = "m", const std::string& tmpl = "t")
{
    // With params at 0 the material is already complete; otherwise the caller owes that many
    // entries of name, tag and payload.
    MaterialFileWriter writer = File(1);
    writer.Tag("MATL").String(name).String(tmpl).Int32(params);
    return writer;
}

std::string Dump(const std::string& bytes)
{
    SingleFile file;
    // A failed read is recorded but does not stop the helper, so a test may report a read error
    // and a wrong dump together.
    EXPECT_EQ(Read(bytes, file), "");
    return file.Dump(0);
}

TEST(MaterialFileDumpTest, MaterialWithOneFloat)
{
    const std::string bytes = Material(1).String("a").Tag("FL32").Float32(0.5f).Bytes();
    EXPECT_EQ(Dump(bytes), "{\n"
                           "    MATERIAL \"m\" : \"t\" {\n"
                           "        a = 0.5\n"
                           "    }\n"
                           "\n"
                           "}\n");
}

TEST(MaterialFileDumpTest, NetworkWithChildAndEveryParameterKind)
{
    MaterialFileWriter writer = File(1);
    // After the network's name comes its root shader: class, child count, children, parameter
    // count, parameters. The same layout repeats inside a child, here Leaf with no children and
    // one parameter.
    writer.Tag("NETW").String("net").String("Root").Int32(1);
    writer.String("base").String("Leaf").Int32(0).Int32(1).String("c").Tag("FL32").Float32(1.0f);
    // Laid out as w, b, v, s, u but dumped as b, s, u, v, w: parameters are listed by sorted key,
    // not in file order, and after the children.
    writer.Int32(5);
    writer.String("w").Tag("UISL");
    writer.String("b").Tag("BIND").String("colour");
    writer.String("v").Tag("VEC3").Float32(1.0f).Float32(2.5f).Float32(-3.0f);
    writer.String("s").Tag("CSTR").String("uv0");
    writer.String("u").Tag("UIFL");
    EXPECT_EQ(Dump(writer.Bytes()), "{\n"
                                    "    NETWORK \"net\"\n"
                                    "        SHADER \"Root\" {\n"
                                    "            \"base\" = SHADER \"Leaf\" {\n"
                                    "                \"c\" = 1\n"
                                    "                }\n"
                                    "            \"b\" = colour\n"
                                    "            \"s\" = \"uv0\"\n"
                                    "            \"u\" = UI File\n"
                                    "            \"v\" = 1, 2.5, -3\n"
                                    "            \"w\" = UI Slider\n"
                                    "            }\n"
                                    "\n"
                                    "}\n");
}

TEST(MaterialFileDumpTest, FloatsUseSixSignificantDigits)
{
    // 3.14159265 is shortened to 3.14159, while 1e10 and 1e-5 switch to exponent form, as the
    // general number format with precision six does.
    const std::pair<float, const char*> cases[] = {
        {0.5f, "0.5\n"}, {3.14159265f, "3.14159\n"}, {1e10f, "1e+10\n"}, {-2.0f, "-2\n"}, {1e-5f, "1e-05\n"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FloatParamFile(value).Dump(0), text);
}

TEST(MaterialFileReadTest, TreeHoldsWhatTheFileSays)
{
    // The negative header has to come back with its sign. Names are reused on purpose: two
    // materials and a network are called red, and plain is both a template name and a network.
    MaterialFileWriter writer = File(4, -12345);
    writer.Tag("MATL").String("red").String("plain").Int32(2);
    writer.String("colour").Tag("VEC3").Float32(1).Float32(0).Float32(0);
    writer.String("gloss").Tag("BIND").String("Gloss");
    writer.Tag("NETW").String("red").String("SurfaceSingle").Int32(0).Int32(0);
    writer.Tag("NETW").String("plain").String("SurfaceSingle").Int32(1);
    writer.String("m_sBase[0]").String("Diffuse").Int32(0).Int32(0);
    writer.Int32(1).String("uv").Tag("CSTR").String("FrontUVQ");
    writer.Tag("MATL").String("red").String("second").Int32(0);

    SingleFile file;
    ASSERT_EQ(Read(writer.Bytes(), file), "");
    EXPECT_EQ(file.header, -12345);
    ASSERT_EQ(file.blobs.size(), 4u);

    // Lookups take the first blob of the name and kind.
    MaterialFile* red = file.FindMaterial("red");
    ASSERT_NE(red, nullptr);
    // The last blob is also a material called red, with template second, so the lookup must stop
    // at the first match.
    EXPECT_EQ(red, file.blobs[0].get());
    EXPECT_EQ(red->templateName, "plain");
    auto* colour = dynamic_cast<Vec3ParamFile*>(red->GetParam("colour"));
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->x, 1.0f);
    EXPECT_EQ(red->GetParam("gloss")->GetType(), FileNode::TypeBindingFile);
    // The key is gloss; Gloss is only the name it binds to, so a lookup by that spelling finds
    // nothing.
    EXPECT_EQ(red->GetParam("Gloss"), nullptr);

    EXPECT_EQ(file.FindNetwork("red"), file.blobs[1].get());
    NetworkFile* plain = file.FindNetwork("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->root.className, "SurfaceSingle");
    ASSERT_EQ(plain->root.children.count("m_sBase[0]"), 1u);
    EXPECT_EQ(plain->root.children.at("m_sBase[0]")->className, "Diffuse");
    EXPECT_EQ(file.FindMaterial("plain"), nullptr);
    EXPECT_EQ(file.FindNetwork("missing"), nullptr);
}

TEST(MaterialFileReadTest, StringLengths)
{
    struct Case
    {
        int length;
        std::string error;
    };
    // 10240 is the longest string accepted and 10241 the first refused. Zero and -5 are no errors;
    // both stand for an empty string.
    const Case cases[] = {
        {10240, ""},
        {10241, "String exceeds maximum length" + kStreamError},
        {0, ""},
        {-5, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        MaterialFileWriter writer = File(1);
        // The length goes in as a bare Int32 because a negative one cannot come from a real
        // string.
        writer.Tag("MATL").Int32(c.length);
        if (c.length > 0)
            writer.Raw(std::string(static_cast<size_t>(c.length), 'n'));
        // A non-positive length consumes only its four bytes: the template name follows directly.
        writer.String("t").Int32(0);
        SingleFile file;
        EXPECT_EQ(Read(writer.Bytes(), file), c.error);
        if (c.error.empty())
        {
            ASSERT_EQ(file.blobs.size(), 1u);
            auto& material = static_cast<MaterialFile&>(*file.blobs[0]);
            EXPECT_EQ(material.name.size(), c.length > 0 ? static_cast<size_t>(c.length) : 0u);
            EXPECT_EQ(material.templateName, "t");
        }
    }
}

TEST(MaterialFileReadTest, NonPositiveCountsReadNothing)
{
    // INT32_MIN would be 2147483648 if taken as unsigned, so it catches a loop or a bounds check
    // that drops the sign.
    for (int count : {0, -1, INT32_MIN})
    {
        SCOPED_TRACE(count);
        SingleFile none;
        // The file stops right after the count, so trying to read even one blob would run out of
        // data.
        EXPECT_EQ(Read(File(count).Bytes(), none), "");
        EXPECT_TRUE(none.blobs.empty());

        // Child count and parameter count of a network root, then a material's parameter count.
        MaterialFileWriter writer = File(2);
        // The two counts lie back to back: if a non-positive one consumed anything more, the next
        // read would start off place and the MATL tag would be missed.
        writer.Tag("NETW").String("n").String("Root").Int32(count).Int32(count);
        writer.Tag("MATL").String("m").String("n").Int32(count);
        SingleFile file;
        ASSERT_EQ(Read(writer.Bytes(), file), "");
        ASSERT_EQ(file.blobs.size(), 2u);
        EXPECT_TRUE(file.FindNetwork("n")->root.children.empty());
        EXPECT_TRUE(file.FindNetwork("n")->root.params.empty());
        EXPECT_TRUE(file.FindMaterial("m")->params.empty());
    }
}

TEST(MaterialFileReadTest, RepeatedNamesKeepTheFirstAndReadOn)
{
    MaterialFileWriter writer = File(2);
    // Root announces two children, both for the input in. The second has a child of its own, and
    // its bytes must be consumed to the end although the subtree is dropped; otherwise the root's
    // parameter count would be read from the middle of it.
    writer.Tag("NETW").String("n").String("Root").Int32(2);
    writer.String("in").String("First").Int32(0).Int32(0);
    writer.String("in").String("Second").Int32(1).String("x").String("Deep").Int32(0).Int32(0).Int32(0);
    writer.Int32(0);
    writer.Tag("MATL").String("m").String("n").Int32(4);
    writer.String("a").Tag("FL32").Float32(1);
    // The repeated a has another type and three floats of payload, which must be skipped for hint
    // to be found. Four entries are announced and three kept.
    writer.String("a").Tag("VEC3").Float32(2).Float32(3).Float32(4);
    // A hint has no payload: the next name follows directly.
    writer.String("hint").Tag("UIFL");
    writer.String("b").Tag("FL32").Float32(5);

    SingleFile file;
    ASSERT_EQ(Read(writer.Bytes(), file), "");
    const ShaderTreeFile& root = file.FindNetwork("n")->root;
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children.at("in")->className, "First");

    MaterialFile* material = file.FindMaterial("m");
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(material->params.size(), 3u);
    EXPECT_EQ(static_cast<FloatParamFile*>(material->GetParam("a"))->value, 1.0f);
    EXPECT_EQ(material->GetParam("hint")->GetType(), FileNode::TypeUIFileParamFile);
    EXPECT_EQ(static_cast<FloatParamFile*>(material->GetParam("b"))->value, 5.0f);
}

TEST(MaterialFileReadTest, MalformedFilesFailWithTheirReason)
{
    // A complete network in front shows that a later fault still fails the whole file.
    auto afterOneNetwork = [](int blobs) {
        // The count includes this network, so passing 2 leaves one more blob for the case to
        // supply.
        MaterialFileWriter writer = File(blobs);
        writer.Tag("NETW").String("n").String("Root").Int32(0).Int32(0);
        return writer;
    };
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // A million parameters with no bytes left, or a string of 100 with five present, is an early
    // end and not a bad count or length. In the NUL case the explicit length of 4 keeps the bytes
    // after the NUL, which a plain literal would lose.
    const Case cases[] = {
        {"unknown blob tag", afterOneNetwork(2).Tag("XYZW").Raw(std::string(16, '\0')).Bytes(), "Unknown blob type - XYZW" + kStreamError},
        // Bytes that are not printable ASCII are written out, so that a NUL does not end the text.
        {"unknown blob tag with a NUL", afterOneNetwork(2).Raw(std::string("MA\0\x8F", 4)).Bytes(),
         "Unknown blob type - MA\\x00\\x8F" + kStreamError},
        {"unknown parameter tag with a line end", Material(1).String("p").Raw("IN\n4").Bytes(),
         "Unrecognized parameter type - IN\\x0A4" + kStreamError},
        {"unknown parameter tag", afterOneNetwork(2).Tag("MATL").String("m").String("n").Int32(1).String("p").Tag("INT4").Bytes(),
         "Unrecognized parameter type - INT4" + kStreamError},
        {"wrong magic", MaterialFileWriter().Raw("TNDL").Int32(0).Int32(0).Bytes(),
         "Not a material library file (no TNDM magic)" + kStreamError},
        {"empty", "", "Material file ends early" + kStreamError},
        {"blob count beyond the data", File(0x7fffffff).Tag("MATL").Bytes(), "Material file ends early" + kStreamError},
        {"parameter count beyond the data", Material(1000000).Bytes(), "Material file ends early" + kStreamError},
        {"string beyond the data", File(1).Tag("MATL").Int32(100).Raw("short").Bytes(),
         "Material file ends early" + kStreamError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SingleFile file;
        EXPECT_EQ(Read(c.bytes, file), c.error);
    }
}

// The bound on counts asks only for what an entry's first read takes, so a fault in that read is
// reported as itself even when the file ends right after it.
TEST(MaterialFileReadTest, AFaultAtTheEndOfTheFileIsReportedAsItself)
{
    // Stops before the child count, which the cases add themselves.
    auto network = [] {
        MaterialFileWriter writer = File(1);
        writer.Tag("NETW").String("n").String("Root");
        return writer;
    };
    const std::string tooLong = "String exceeds maximum length" + kStreamError;
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // One blob with four bytes left passes the bound, and its tag is then judged. Two blobs need
    // at least eight bytes, so that file is an early end although its first tag is bad as well.
    const Case cases[] = {
        {"unknown blob tag", File(1).Tag("XYZW").Bytes(), "Unknown blob type - XYZW" + kStreamError},
        {"overlong blob name", File(1).Tag("NETW").Int32(10241).Bytes(), tooLong},
        {"overlong input name", network().Int32(1).Int32(10241).Bytes(), tooLong},
        {"overlong parameter name", Material(1).Int32(10241).Bytes(), tooLong},
        {"unknown parameter tag", Material(1).String("p").Tag("INT4").Bytes(), "Unrecognized parameter type - INT4" + kStreamError},
        // Still refused before any entry is read: more entries than four-byte leads left.
        {"two blobs in four bytes", File(2).Tag("XYZW").Bytes(), "Material file ends early" + kStreamError},
        {"two inputs in four bytes", network().Int32(2).Int32(10241).Bytes(), "Material file ends early" + kStreamError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SingleFile file;
        EXPECT_EQ(Read(c.bytes, file), c.error);
    }
}

// A small file holding every element; every strict prefix of it must fail cleanly.
std::string EveryElementFile()
{
    MaterialFileWriter writer = File(2);
    writer.Tag("NETW").String("net").String("Root").Int32(1);
    writer.String("base").String("Leaf").Int32(0).Int32(1).String("c").Tag("FL32").Float32(1.0f);
    // These five names stand in sorted order, which is the order the writer produces. The
    // round-trip test compares bytes, so an entry added here must keep to it.
    writer.Int32(5);
    writer.String("b").Tag("BIND").String("colour");
    writer.String("s").Tag("CSTR").String("uv0");
    writer.String("u").Tag("UIFL");
    writer.String("v").Tag("VEC3").Float32(1.0f).Float32(2.5f).Float32(-3.0f);
    writer.String("w").Tag("UISL");
    writer.Tag("MATL").String("m").String("net").Int32(1).String("a").Tag("FL32").Float32(0.5f);
    return writer.Bytes();
}

TEST(MaterialFileReadTest, EveryTruncationFails)
{
    const std::string bytes = EveryElementFile();
    {
        SingleFile whole;
        // The full file must read first, or the failures of its prefixes would prove nothing.
        ASSERT_EQ(Read(bytes, whole), "");
        ASSERT_EQ(whole.blobs.size(), 2u);
    }
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        SCOPED_TRACE(length);
        SingleFile file;
        // A cut inside a tag or the magic has to count as an early end, not as an unknown value:
        // at length 2 only TN is left, and the text still must not complain about the magic.
        EXPECT_EQ(Read(bytes.substr(0, length), file), "Material file ends early" + kStreamError);
    }
}

// A network whose root has `depth` levels of shaders, one child per level.
std::string NestedNetwork(int depth)
{
    MaterialFileWriter writer = File(1);
    writer.Tag("NETW").String("deep");
    // Opens depth - 1 shaders, each with one child and its parameter count still to come. For
    // depth 3 that is two of them, and the third S is the innermost, with two zero counts.
    for (int level = 1; level < depth; ++level)
        writer.String("S").Int32(1).String("in");
    writer.String("S").Int32(0).Int32(0);
    // Parameter counts come after the children, so the open shaders are closed from the inside
    // out, one zero apiece.
    for (int level = 1; level < depth; ++level)
        writer.Int32(0);
    return writer.Bytes();
}

TEST(MaterialFileReadTest, NestingIsBounded)
{
    SingleFile deepest;
    // Exactly kMaxDepth shaders, counting the root, are still accepted; the next case has one
    // more.
    EXPECT_EQ(Read(NestedNetwork(MaterialFileStream::kMaxDepth), deepest), "");
    SingleFile tooDeep;
    EXPECT_EQ(Read(NestedNetwork(MaterialFileStream::kMaxDepth + 1), tooDeep),
              "Shader tree nested deeper than 64 levels" + kStreamError);
    // Deep enough to exhaust the stack if nothing stopped it.
    SingleFile hostile;
    // Only a failure is asked for; the reason is left open.
    EXPECT_NE(Read(NestedNetwork(200000), hostile), "");
}

TEST(MaterialFileWriterTest, WrittenFilesReadBackToTheSameTree)
{
    SingleFile original;
    ASSERT_EQ(Read(EveryElementFile(), original), "");
    // 42 differs from the 7 that File puts in, so a writer that used a fixed header would be
    // noticed.
    original.header = 42;

    // The byte comparison at the end skips the magic of the output, and magic plus old header,
    // eight bytes, of the source, and sets 42 in place of that header.
    std::string bytes;
    ASSERT_TRUE(MaterialFileWriter::WriteFile(original, bytes));
    SingleFile copy;
    ASSERT_EQ(Read(bytes, copy), "");
    EXPECT_EQ(copy.header, 42);
    EXPECT_EQ(copy.Dump(0), original.Dump(0));
    // Keys are written in map order, as the file above already had them.
    EXPECT_EQ(bytes.substr(4), MaterialFileWriter().Int32(42).Bytes() + EveryElementFile().substr(8));
}

TEST(MaterialFileWriterTest, RefusesWhatNoReaderAccepts)
{
    // Must survive three refused writes, which shows that a failed WriteFile leaves its output
    // string alone.
    std::string bytes = "untouched";
    SingleFile longName;
    auto material = std::make_unique<MaterialFile>();
    material->name = std::string(10241, 'x');
    longName.blobs.push_back(std::move(material));
    EXPECT_FALSE(MaterialFileWriter::WriteFile(longName, bytes));

    SingleFile tooDeep;
    auto network = std::make_unique<NetworkFile>();
    ShaderTreeFile* node = &network->root;
    // The root is level 1, so kMaxDepth added children make a tree of kMaxDepth + 1 levels.
    for (int level = 1; level <= MaterialFileStream::kMaxDepth; ++level)
    {
        auto child = std::make_unique<ShaderTreeFile>();
        // The address is taken before the move; the node stays where it is on the heap when its
        // owner goes into the map.
        ShaderTreeFile* next = child.get();
        node->children.emplace("in", std::move(child));
        node = next;
    }
    tooDeep.blobs.push_back(std::move(network));
    EXPECT_FALSE(MaterialFileWriter::WriteFile(tooDeep, bytes));

    SingleFile wrongKind;
    // A parameter node is a FileNode but neither a material nor a network, so it cannot stand as a
    // blob.
    wrongKind.blobs.push_back(std::make_unique<FloatParamFile>(1.0f));
    EXPECT_FALSE(MaterialFileWriter::WriteFile(wrongKind, bytes));
    EXPECT_EQ(bytes, "untouched");
}

}
}

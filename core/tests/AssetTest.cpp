#include "core/Asset.h"
#include "core/AssetDataRaw.h"
#include "core/Encryption.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace Corvane;
using namespace std::string_literals;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

namespace {

std::string Md5(const std::string& data)
{
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), 16);
}

// What the asset tool writes: header, digest of the plain payload, scrambled payload.
std::string HeaderFile(const std::string& payload, unsigned char scheme = 0)
{
    std::string scrambled = payload;
    Encryption::Encrypt(Encryption::SCHEME_0, reinterpret_cast<unsigned char*>(scrambled.data()), scrambled.size());
    std::string file = "TNDL";
    file += static_cast<char>(scheme);
    file += "ENC";
    file += Md5(payload);
    return file + scrambled;
}

class CountingTranslator : public IAssetDataTranslator
{
public:
    explicit CountingTranslator(bool fail) : _fail(fail) {}
    IAssetData* Translate(const char* buffer, size_t size) override
    {
        ++calls;
        seen.assign(buffer, size);
        if (_fail) {
            return nullptr;
        }
        // Copies what it keeps: the buffer is freed after the call.
        char* copy = new char[size];
        std::memcpy(copy, buffer, size);
        return new AssetDataRaw(copy, size);
    }
    void DeleteThis() override { delete this; }

    int calls = 0;
    std::string seen;

private:
    bool _fail;
};

}

TEST(Asset, StatusTexts)
{
    const char* texts[] = {"Unknown", "Unloaded", "Loaded", "Invalid Path", "Invalid Type",
                           "Invalid File Format", "Invalid Encryption Scheme", "Invalid CRC",
                           "Unreadable File", "Out of Memory", "Reference Underflow",
                           "Not found on Search Path", "Conflicting Type", "Translation Failed"};
    for (int i = 0; i < 14; ++i) {
        const auto status = static_cast<IAsset::Status>(i);
        EXPECT_STREQ(IAsset::StatusString(status), texts[i]);
    }
    const auto bad = static_cast<IAsset::Status>(14);
    EXPECT_STREQ(IAsset::StatusString(bad), "(unknown status)");
}

TEST(Asset, PlainFilesLoadAsTextOrRaw)
{
    TempDir dir;
    WriteFileText(dir.File("ten.txt"), "0123456789");
    struct Case {
        int type;
        size_t size;
        bool terminated;
    };
    const Case cases[] = {{1, 11, true}, {4, 11, true}, {2, 10, false}, {3, 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Asset a;
        ASSERT_TRUE(a.Probe(Path(dir.File("ten.txt")), c.type));
        EXPECT_EQ(a.GetStatus(), IAsset::Unloaded);
        EXPECT_EQ(a.GetType(), c.type);
        EXPECT_EQ(a.GetData(), nullptr);
        EXPECT_EQ(a.GetDataSize(), 0u);
        ASSERT_TRUE(a.Load(nullptr));
        EXPECT_EQ(a.GetStatus(), IAsset::Loaded);
        ASSERT_EQ(a.GetDataSize(), c.size);
        EXPECT_EQ(std::string(a.GetData(), 10), "0123456789");
        if (c.terminated) {
            EXPECT_EQ(a.GetData()[10], '\0');
        }
        EXPECT_EQ(a.GetAssetData()->GetSize(), c.size);
        a.Unload();
        EXPECT_EQ(a.GetStatus(), IAsset::Unloaded);
        EXPECT_EQ(a.GetData(), nullptr);
        a.Unload();
        EXPECT_EQ(a.GetStatus(), IAsset::Unknown);
    }
}

TEST(Asset, HeaderFilesAreUnscrambledAndVerified)
{
    TempDir dir;
    const std::string payload = "effect library source\n\x01\xff binary tail";
    const std::string file = HeaderFile(payload);
    WriteFileText(dir.File("lib.kfx"), file);
    ASSERT_EQ(file.find(payload), std::string::npos); // stored scrambled

    Asset text;
    ASSERT_TRUE(text.Probe(Path(dir.File("lib.kfx")), 1));
    ASSERT_TRUE(text.Load(nullptr));
    ASSERT_EQ(text.GetDataSize(), payload.size() + 1);
    EXPECT_EQ(std::string(text.GetData(), payload.size()), payload);
    EXPECT_EQ(text.GetData()[payload.size()], '\0');

    Asset raw;
    ASSERT_TRUE(raw.Probe(Path(dir.File("lib.kfx")), 3));
    ASSERT_TRUE(raw.Load(nullptr));
    EXPECT_EQ(std::string(raw.GetData(), raw.GetDataSize()), payload);
}

TEST(Asset, EmptyPayloadBehindAHeader)
{
    TempDir dir;
    WriteFileText(dir.File("empty.bin"), HeaderFile(""));
    Asset a;
    ASSERT_TRUE(a.Probe(Path(dir.File("empty.bin")), 1));
    ASSERT_TRUE(a.Load(nullptr));
    ASSERT_EQ(a.GetDataSize(), 1u);
    EXPECT_EQ(a.GetData()[0], '\0');
    Asset r;
    ASSERT_TRUE(r.Probe(Path(dir.File("empty.bin")), 2));
    ASSERT_TRUE(r.Load(nullptr));
    EXPECT_EQ(r.GetDataSize(), 0u);
}

TEST(Asset, DigestMismatchFailsTheLoad)
{
    TempDir dir;
    std::string changed = HeaderFile("the original payload");
    changed[30] = static_cast<char>(changed[30] ^ 0x20);
    WriteFileText(dir.File("changed.bin"), changed);
    std::string wrongDigest = HeaderFile("payload");
    wrongDigest[8] = static_cast<char>(wrongDigest[8] ^ 1);
    WriteFileText(dir.File("digest.bin"), wrongDigest);

    for (const char* name : {"changed.bin", "digest.bin"}) {
        for (int type : {1, 3}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(type));
            Asset a;
            ASSERT_TRUE(a.Probe(Path(dir.File(name)), type));
            EXPECT_FALSE(a.Load(nullptr));
            EXPECT_EQ(a.GetStatus(), IAsset::InvalidCRC);
            EXPECT_EQ(a.GetData(), nullptr);
            EXPECT_EQ(a.GetAssetData(), nullptr);
        }
    }
}

TEST(Asset, WhatCountsAsAHeader)
{
    TempDir dir;
    // 23 bytes beginning with TNDL: plain.
    const std::string short23 = "TNDL\x00" "ENC" "012345678901234"s;
    ASSERT_EQ(short23.size(), 23u);
    WriteFileText(dir.File("short"), short23);
    // TNDL without ENC: plain, whatever the length.
    const std::string noEnc = "TNDL\x00XYZ0123456789abcdefMORE"s;
    WriteFileText(dir.File("noenc"), noEnc);
    for (const auto& [name, content] : {std::pair{"short", short23}, std::pair{"noenc", noEnc}}) {
        Asset a;
        ASSERT_TRUE(a.Probe(Path(dir.File(name)), 3));
        ASSERT_TRUE(a.Load(nullptr));
        EXPECT_EQ(std::string(a.GetData(), a.GetDataSize()), content);
    }
    std::string scheme1 = HeaderFile("abc", 1);
    WriteFileText(dir.File("scheme1"), scheme1);
    Asset s;
    EXPECT_FALSE(s.Probe(Path(dir.File("scheme1")), 1));
    EXPECT_EQ(s.GetStatus(), IAsset::InvalidEncryptionScheme);
}

TEST(Asset, ProbeFailures)
{
    TempDir dir;
    WriteFileText(dir.File("a.txt"), "x");
    std::filesystem::create_directory(dir.Path() / "folder");
    struct Case {
        std::string path;
        int type;
        IAsset::Status status;
    };
    const Case cases[] = {
        {dir.File("a.txt"), 5, IAsset::InvalidFileFormat},
        {dir.File("a.txt"), 0, IAsset::InvalidType},
        {dir.File("a.txt"), -1, IAsset::InvalidFileFormat},
        {dir.File("missing.txt"), 1, IAsset::UnreadableFile},
        {dir.File("folder"), 1, IAsset::UnreadableFile},
        {"../up.txt", 1, IAsset::InvalidPath},
        {"dir/bad|name.txt", 1, IAsset::InvalidPath},
        {dir.File("bad\xff\xfe.txt"), 1, IAsset::InvalidPath}, // not UTF-8: refused, not thrown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Asset a;
        EXPECT_FALSE(a.Probe(Path(c.path), c.type));
        EXPECT_EQ(a.GetStatus(), c.status);
    }
    Asset unprobed;
    EXPECT_FALSE(unprobed.Load(nullptr));
    EXPECT_EQ(unprobed.GetStatus(), IAsset::InvalidPath);
}

TEST(Asset, LoadFailsWhenTheFileShrankOrVanished)
{
    TempDir dir;
    WriteFileText(dir.File("f.bin"), "0123456789");
    Asset a;
    ASSERT_TRUE(a.Probe(Path(dir.File("f.bin")), 3));
    WriteFileText(dir.File("f.bin"), "0123");
    EXPECT_FALSE(a.Load(nullptr));
    EXPECT_EQ(a.GetStatus(), IAsset::UnreadableFile);
    std::filesystem::remove(dir.File("f.bin"));
    EXPECT_FALSE(a.Load(nullptr));
    EXPECT_EQ(a.GetStatus(), IAsset::UnreadableFile);
}

TEST(Asset, TextStaysTerminatedWhenTheFileGrew)
{
    TempDir dir;
    WriteFileText(dir.File("t.txt"), "abc");
    Asset a;
    ASSERT_TRUE(a.Probe(Path(dir.File("t.txt")), 1));
    WriteFileText(dir.File("t.txt"), "abcdefgh");
    ASSERT_TRUE(a.Load(nullptr));
    ASSERT_EQ(a.GetDataSize(), 4u);
    EXPECT_STREQ(a.GetData(), "abc");
}

TEST(Asset, Translators)
{
    TempDir dir;
    WriteFileText(dir.File("t.txt"), "payload");
    auto* ok = new CountingTranslator(false);
    Asset a;
    ASSERT_TRUE(a.Probe(Path(dir.File("t.txt")), 1));
    ASSERT_TRUE(a.Load(ok));
    EXPECT_EQ(ok->calls, 1);
    EXPECT_EQ(ok->seen, std::string("payload", 8)); // with the terminating 0
    EXPECT_STREQ(a.GetData(), "payload");
    ok->DeleteThis();
}

TEST(Asset, NullTranslationFails)
{
    TempDir dir;
    WriteFileText(dir.File("t.txt"), "payload");
    CountingTranslator failing(true);
    Asset a;
    ASSERT_TRUE(a.Probe(Path(dir.File("t.txt")), 3));
    EXPECT_FALSE(a.Load(&failing));
    EXPECT_EQ(a.GetStatus(), IAsset::TranslationFailed);
    EXPECT_EQ(a.GetData(), nullptr);
}

TEST(Asset, ReferenceCounting)
{
    Asset a;
    EXPECT_EQ(a.GetRefCount(), 0u);
    EXPECT_EQ(a.Release(), 0u);
    EXPECT_EQ(a.GetStatus(), IAsset::ReferenceUnderflow);
    a.AddRef();
    a.AddRef();
    EXPECT_EQ(a.Release(), 1u);
    EXPECT_EQ(a.GetRefCount(), 1u);
}

TEST(Encryption, SelfInverseAndSchemeChecked)
{
    std::vector<unsigned char> data(300);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7);
    }
    const std::vector<unsigned char> original = data;
    ASSERT_TRUE(Encryption::Encrypt(Encryption::SCHEME_0, data.data(), data.size()));
    EXPECT_NE(data, original);
    ASSERT_TRUE(Encryption::Decrypt(Encryption::SCHEME_0, data.data(), data.size()));
    EXPECT_EQ(data, original);
    ASSERT_TRUE(Encryption::Decrypt(Encryption::SCHEME_0, data.data(), data.size()));
    ASSERT_TRUE(Encryption::Decrypt(Encryption::SCHEME_0, data.data(), data.size()));
    EXPECT_EQ(data, original);

    EXPECT_FALSE(Encryption::Decrypt(static_cast<Encryption::Scheme>(1), data.data(), data.size()));
    EXPECT_FALSE(Encryption::Encrypt(static_cast<Encryption::Scheme>(1), data.data(), data.size()));
    EXPECT_EQ(data, original);
    EXPECT_FALSE(Encryption::Decrypt(Encryption::SCHEME_0, nullptr, 4));
}

TEST(Encryption, KeyStreamIsFixedByTheFileFormat)
{
    // Asset files already written depend on these bytes; scrambling zeros shows the key stream.
    unsigned char zeros[8] = {};
    ASSERT_TRUE(Encryption::Encrypt(Encryption::SCHEME_0, zeros, sizeof(zeros)));
    const unsigned char expected[8] = {0xe2, 0x8d, 0x1b, 0x98, 0x5d, 0x5e, 0x4d, 0xdd};
    EXPECT_EQ(std::memcmp(zeros, expected, sizeof(zeros)), 0);
}

TEST(Asset, LoadsTheCheckedInSampleFile)
{
    const std::filesystem::path sample = Corvane::Testing::SourceDir() / "core" / "tests" / "data" / "header.bin";
    Asset a;
    ASSERT_TRUE(a.Probe(Path(sample.string()), 1));
    ASSERT_TRUE(a.Load(nullptr));
    EXPECT_STREQ(a.GetData(), "float4 main() { return 1; }\n");
}

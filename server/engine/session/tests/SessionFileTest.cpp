/*
 * Pins down the session file byte by byte and checks how reading copes with damage. A file is a
 * 536-byte header, holding the magic and the client's hello, followed by records of a 24-byte
 * header and a payload; the offsets in the tests are built from these sizes. One helper records
 * messages under given time stamps and another reads them back, while two more load and store raw
 * bytes so that a test can cut or change a good file in between. Reading has to stop before the
 * first damaged record, keep the ones before it and give a reason, whereas a clean end gives none.
 */
#include "server/engine/session/Serializer.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Corvane::RemoteAPI::ClientHello;
using Bytes = std::vector<uint8_t>;
using Corvane::Testing::TempDir;

namespace {

// Used both for recording and for the expected bytes, so the values must stay fixed. The marker
// keeps its default, without which the file would not open.
ClientHello Hello()
{
    ClientHello hello;
    hello.pluginId = 7;
    hello.versionMajor = 2;
    hello.SetClientName("Hexloft 2024");
    hello.SetProductName("Corvane Live");
    return hello;
}

// Opened as binary, so that no byte is translated on the way. A file that cannot be opened gives
// an empty result.
Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes)
{
    // Truncating matters because tests write several variants to one path: a shorter one must not
    // keep the tail of the one before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The comparison covers the time stamp too, so a round trip that loses the clock reading fails.
struct Message
{
    uint32_t type;
    std::string payload;
    int64_t time;
    bool operator==(const Message&) const = default;
};

// Every record the reader accepts, payloads read as the playback reads them.
std::vector<Message> ReadBack(const std::string& path, std::string* error = nullptr)
{
    Serializer reader;
    std::vector<Message> messages;
    // Returns no messages and leaves the error text untouched, so a caller that gets nothing back
    // cannot tell a failed open from an empty session.
    if (!reader.OpenForReading(path.c_str()))
        return messages;
    SessionRecordHeader header;
    for (ILoad* load = reader.ReadFirst(&header); load; load = reader.ReadNext(&header)) {
        // The length includes the header, so 39 means 15 bytes of payload. A length below 24 would
        // wrap around here; the reader refuses such a record before the loop sees it.
        std::string payload(header.length - SessionRecordHeader::kSize, '\0');
        EXPECT_TRUE(load->Read(payload.data(), static_cast<uint32_t>(payload.size())));
        messages.push_back({header.type, payload, header.time});
    }
    // The loop ends the same way at damage and at the end of the file; only this text tells them
    // apart.
    if (error)
        *error = reader.GetReadError();
    return messages;
}

// Records messages with the given clock readings.
void Record(const std::string& path, const std::vector<Message>& messages)
{
    size_t next = 0;
    // The clock returns the time of the message being written. It may be read only while a record
    // is written: with no messages there is no element to read.
    Serializer writer([&] { return messages[next].time; });
    ASSERT_TRUE(writer.OpenForWriting(path.c_str(), Hello()));
    for (; next < messages.size(); ++next) {
        ISave* save = writer.BeginRecord(messages[next].type);
        ASSERT_NE(save, nullptr);
        if (!messages[next].payload.empty()) {
            ASSERT_TRUE(save->Write(messages[next].payload.data(), static_cast<uint32_t>(messages[next].payload.size())));
        }
        ASSERT_TRUE(writer.EndRecord());
    }
    writer.Close();
}

// Payloads of 15, 0 and 84 bytes make records of 39, 24 and 108 bytes, starting at 536, 575 and
// 599 and ending at 707. The explicit length keeps the zero byte in the first one. The first two
// share a second, and the third follows three seconds later.
const std::vector<Message> kMessages = {
    {1, std::string("\x0A\x0D\x1A\x00\xFF line\r\nend\x1A", 15), 1700000000},
    {2, "", 1700000000},
    {6, std::string(84, '\x0D'), 1700000003},
};

}

TEST(SessionFile, AnEmptySessionIsItsHeaderAndReplaysNothing)
{
    TempDir dir;
    const std::string path = dir.File("empty.session");
    Record(path, {});
    const Bytes bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 536u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x0B, 0x0D, 0x0E, 0x0F}));
    uint8_t hello[ClientHello::kSize];
    // The expected bytes come from the hello's own Write, so the file must hold it in exactly that
    // form, straight after the four magic bytes.
    Hello().Write(hello);
    EXPECT_EQ(std::memcmp(bytes.data() + 4, hello, sizeof(hello)), 0);

    Serializer reader;
    ASSERT_TRUE(reader.OpenForReading(path.c_str()));
    EXPECT_STREQ(reader.GetHello().clientName, "Hexloft 2024");
    EXPECT_EQ(reader.GetHello().pluginId, 7u);
    SessionRecordHeader header;
    EXPECT_EQ(reader.ReadFirst(&header), nullptr);
    EXPECT_EQ(reader.GetReadError(), "") << "the clean end is no error";
}

TEST(SessionFile, RecordHeaderChecksumIsTheSumOfItsFirstSixteenBytes)
{
    SessionRecordHeader header;
    header.type = 5;
    header.length = 100;
    header.time = 0;
    // Type and length add 5 and 100; the zero time adds nothing.
    EXPECT_EQ(header.ComputeChecksum(), 105u);
    header.time = 0x0102030405060708;
    header.reserved = 0xFFFFFFFF; // not summed
    // The time is summed byte by byte: 1 to 8 make 36, so the total is 141.
    EXPECT_EQ(header.ComputeChecksum(), 105u + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8);
    header.type = 0xFFFFFFFF;
    // Four bytes of 255 make 1020, and with 100 and 36 the sum is 1156. Adding whole 32-bit
    // numbers would have wrapped around instead.
    EXPECT_EQ(header.ComputeChecksum(), 100u + 4 * 255 + 36);
}

TEST(SessionFile, MessagesRoundTripByteForByteWithTheirTimeStamps)
{
    TempDir dir;
    const std::string path = dir.File("three.session");
    Record(path, kMessages);
    EXPECT_EQ(ReadBack(path), kMessages);
    const Bytes bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 536u + 24 + 15 + 24 + 24 + 84);
    // The empty message: a bare 24-byte header with length 24.
    EXPECT_EQ(bytes[536 + 39 + 4], 24);
    // Two messages within one second share the stamp.
    EXPECT_EQ(std::memcmp(&bytes[536 + 8], &bytes[536 + 39 + 8], 8), 0);
}

TEST(SessionFile, AChangedHeaderByteStopsReadingBeforeItsRecord)
{
    TempDir dir;
    const std::string path = dir.File("good.session");
    Record(path, kMessages);
    const Bytes good = ReadAll(path);
    const size_t second = 536 + 24 + 15;
    // These sixteen bytes are the type, the length and the time, all that the checksum covers.
    // Flipping one bit moves the sum by 64 either way, so no position can go unnoticed.
    for (size_t at = 0; at < 16; ++at) {
        Bytes bad = good;
        bad[second + at] ^= 0x40;
        const std::string badPath = dir.File("bad.session");
        WriteAll(badPath, bad);
        std::string error;
        const auto read = ReadBack(badPath, &error);
        ASSERT_EQ(read.size(), 1u) << "byte " << at;
        EXPECT_EQ(read[0], kMessages[0]);
        EXPECT_FALSE(error.empty());
    }
}

TEST(SessionFile, DamagedFilesStopCleanlyAtTheDamagedRecord)
{
    TempDir dir;
    const std::string path = dir.File("good.session");
    Record(path, kMessages);
    const Bytes good = ReadAll(path);
    const size_t third = 536 + 24 + 15 + 24;
    // A header with a valid checksum and the given length, in place of the third record.
    auto withLength = [&](uint32_t length) {
        Bytes bytes(good.begin(), good.begin() + static_cast<long>(third));
        SessionRecordHeader header;
        header.type = 6;
        header.length = length;
        // Computed after the length is set, so the checksum matches and it is the length check
        // that has to refuse the record.
        header.checksum = header.ComputeChecksum();
        uint8_t raw[SessionRecordHeader::kSize];
        header.Write(raw);
        bytes.insert(bytes.end(), raw, raw + sizeof(raw));
        // Exactly 84 bytes follow the header: a length of 24 + 84 just fits, and 24 + 85 reaches
        // one byte past the end.
        bytes.resize(bytes.size() + 84);
        return bytes;
    };
    // Each row gives the number of records still readable and a piece of the expected message. The
    // largest 32-bit length has to be refused for its size, not merely for passing the end of the
    // file.
    struct Case
    {
        const char* what;
        Bytes bytes;
        size_t records;
        const char* error;
    } cases[] = {
        {"cut inside a header", Bytes(good.begin(), good.begin() + static_cast<long>(third) + 10), 2, "header"},
        {"cut inside a payload", Bytes(good.begin(), good.end() - 1), 2, "past the end"},
        {"length below a header", withLength(23), 2, "shorter"},
        {"length past the end", withLength(24 + 85), 2, "past the end"},
        {"length beyond any message", withLength(0xFFFFFFFF), 2, "larger"},
        {"exact fit still reads", withLength(24 + 84), 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string damaged = dir.File("damaged.session");
        WriteAll(damaged, c.bytes);
        std::string error;
        const auto read = ReadBack(damaged, &error);
        EXPECT_EQ(read.size(), c.records);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(SessionFile, OnlyAWholeHeaderWithMagicAndALiveHelloOpens)
{
    TempDir dir;
    const std::string path = dir.File("s.session");
    Record(path, {});
    const Bytes good = ReadAll(path);
    struct Case
    {
        const char* what;
        size_t at; // byte to change, or the size to cut to
        bool cut;
        bool opens;
    } cases[] = {
        {"as written", 0, false, true},        {"empty", 0, true, false},
        {"one byte short", 535, true, false},  {"magic changed", 1, false, false},
        {"hello marker changed", 4, false, false}, {"a name byte changed", 30, false, true},
    };
    // The hello has no checksum: a flipped bit in its marker, at offset 4, keeps the file from
    // opening, but one in the client's name, at offset 30, does not. A cut of a single byte is
    // enough to refuse the header.
    for (const Case& c : cases) {
        Bytes bytes = good;
        if (c.cut)
            bytes.resize(c.at);
        else if (c.what != std::string("as written"))
            bytes[c.at] ^= 0x01;
        WriteAll(path, bytes);
        Serializer reader;
        EXPECT_EQ(reader.OpenForReading(path.c_str()), c.opens) << c.what;
    }
    Serializer reader;
    EXPECT_FALSE(reader.OpenForReading(dir.File("missing.session").c_str()));
    EXPECT_FALSE(reader.OpenForReading(""));
    // After failed opens the hello still has a zero marker, so it cannot pass for one read from a
    // file.
    EXPECT_EQ(reader.GetHello().marker, 0u);
}

TEST(SessionFile, WritingNeedsAWritableFileAndWriteMode)
{
    TempDir dir;
    Serializer writer;
    EXPECT_FALSE(writer.OpenForWriting((dir.File("no/such/folder") + "/x.session").c_str(), Hello()));
    // A failed open leaves the writer as if never opened: no record can be started or ended, the
    // same as for the untouched object below.
    EXPECT_EQ(writer.BeginRecord(1), nullptr);
    EXPECT_FALSE(writer.EndRecord());
    Serializer none;
    EXPECT_EQ(none.BeginRecord(1), nullptr);
    EXPECT_FALSE(none.EndRecord());
    SessionRecordHeader header;
    EXPECT_EQ(none.ReadFirst(&header), nullptr);

    const std::string path = dir.File("r.session");
    Record(path, kMessages);
    Serializer reader;
    ASSERT_TRUE(reader.OpenForReading(path.c_str()));
    EXPECT_EQ(reader.BeginRecord(1), nullptr) << "a file opened for reading is never written";
    EXPECT_FALSE(reader.EndRecord());
    // The refused calls must not have touched the file, which still has its 707 bytes.
    EXPECT_EQ(ReadAll(path).size(), 536u + 24 + 15 + 24 + 24 + 84);
}

TEST(SessionFile, AReaderThatSkipsPayloadsStaysInStep)
{
    TempDir dir;
    const std::string path = dir.File("skip.session");
    Record(path, kMessages);
    Serializer reader;
    ASSERT_TRUE(reader.OpenForReading(path.c_str()));
    SessionRecordHeader header;
    std::vector<uint32_t> types;
    // No payload is read here, so ReadNext has to find the next header from the record's length
    // rather than from where the last read stopped.
    for (ILoad* load = reader.ReadFirst(&header); load; load = reader.ReadNext(&header))
        types.push_back(header.type);
    EXPECT_EQ(types, (std::vector<uint32_t>{1, 2, 6}));
    // ReadFirst starts over.
    ASSERT_NE(reader.ReadFirst(&header), nullptr);
    EXPECT_EQ(header.type, 1u);
}

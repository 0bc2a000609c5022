/*
 * Checks the pieces that statistics reporting is built from: text encoding, URL parsing, HTTP
 * requests, identity values, version comparison and event fields. Most checks are plain calls with
 * fixed input and expected output. The HTTP test sends real requests to a server on the loopback
 * address and reads back what arrived there. It also uses a port without a listener to see how a
 * failed connection is reported.
 */
#include "server/shared/PhostWorkerThread.h"
#include "server/shared/StatsPlatform.h"
#include "server/shared/TalEvents.h"
#include "server/shared/TalStatsIO.h"

#include "LoopbackHttpServer.h"
#include "RpcTestSupport.h"

#include <gtest/gtest.h>

using namespace TalStats;

namespace {

TEST(StatsWebTest, UrlEncodeFollowsTheFormRules)
{
    struct Case
    {
        std::string text;
        bool keepSlash;
        std::string encoded;
    };
    // A space becomes a plus sign and keepSlash affects just the slash. The percent sign passes
    // through unchanged, so encoding is not reversible for text that already holds one. Non-ASCII
    // text is encoded byte by byte: C3 A9 gives %C3%A9.
    const Case cases[] = {
        {"a b/c", false, "a+b%2Fc"},
        {"a b/c", true, "a+b/c"},
        {"100%", false, "100%"},
        {"!#$&'()*+,:;=?@[]", false, "%21%23%24%26%27%28%29%2A%2B%2C%3A%3B%3D%3F%40%5B%5D"},
        {"-._~Az09", false, "-._~Az09"},
        {"/hexloft/2026/1/2/3:4:5/", true, "/hexloft/2026/1/2/3%3A4%3A5/"},
        {std::string("line\r\nnext\xC3\xA9"), false, "line%0D%0Anext%C3%A9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlEncode(c.text, c.keepSlash), c.encoded) << c.text;
}

TEST(StatsWebTest, Base64IsStandardAndUnsigned)
{
    EXPECT_EQ(Base64Encode("abc"), "YWJj");
    // The byte 0xFF splits into 111111 and 11 padded to 110000, which are 63 and 48, hence "/w==".
    // Treating the char as signed would spill sign bits into the result.
    EXPECT_EQ(Base64Encode("\xFF"), "/w==");
    EXPECT_EQ(Base64Encode("ab"), "YWI=");
    EXPECT_EQ(Base64Encode(""), "");
    // 100 bytes give 136 characters, long enough to show that the output is not wrapped into
    // lines.
    EXPECT_EQ(Base64Encode(std::string(100, 'x')).find('\n'), std::string::npos);
}

TEST(StatsWebTest, ServiceUrlParsesAndPrints)
{
    struct Case
    {
        std::string text;
        std::string scheme;
        std::string host;
        int port;
        std::string path;
        std::string query;
        std::string printed;
    };
    // A missing scheme becomes http, a missing path becomes "/", and port 0 means that the text
    // named none. ToString leaves out both the query and a zero port.
    const Case cases[] = {
        {"https://stats.example:8443/api/v1?x=1", "https", "stats.example", 8443, "/api/v1", "?x=1",
         "https://stats.example:8443/api/v1"},
        {"example.org:81/base", "http", "example.org", 81, "/base", "", "http://example.org:81/base"},
        {"http://127.0.0.1", "http", "127.0.0.1", 0, "/", "", "http://127.0.0.1/"},
        {"", "http", "", 0, "/", "", "http:///"},
    };
    for (const Case& c : cases) {
        ServiceURL url;
        url.Parse(c.text);
        EXPECT_EQ(url.scheme, c.scheme) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
        EXPECT_EQ(url.query, c.query) << c.text;
        EXPECT_EQ(url.ToString(), c.printed) << c.text;
    }
    ServiceURL url;
    url.Parse("https://site.example");
    EXPECT_EQ(url.ToString("api"), "https://site.example/api");
}

TEST(StatsWebTest, PostEndpointPortsAndFlags)
{
    EXPECT_EQ(TalStatsIO(nullptr, "a", "https", "h", "", 0).GetPort(), 443);
    EXPECT_EQ(TalStatsIO(nullptr, "a", "http", "h", "", 0).GetPort(), 80);
    EXPECT_EQ(TalStatsIO(nullptr, "a", "https", "h", "", 8443).GetPort(), 8443);
    EXPECT_EQ(TalStatsIO(nullptr, "a", "http", "h", "", 0).GetPath(), "/");
    // The word "false" counts as true; of the texts tried here, just "0" and the empty one turn a
    // flag off.
    EXPECT_TRUE(ParseFlag("false"));
    EXPECT_TRUE(ParseFlag("1"));
    EXPECT_FALSE(ParseFlag("0"));
    EXPECT_FALSE(ParseFlag(""));
    EXPECT_EQ(AttributeNameForKey("dp"), "documentPath");
    EXPECT_EQ(AttributeNameForKey("zz"), "zz");
}

TEST(StatsWebTest, GetAndPostOverLoopback)
{
    Testing::LoopbackHttpServer server;
    server.SetResponse("/answer", "42");
    std::string error;
    // The result ends in a newline that the configured answer "42" does not have.
    EXPECT_EQ(HttpGet("Agent 1/XML", "http", "127.0.0.1", server.Port(), "/answer", error), "42\n");
    EXPECT_EQ(error, "");
    EXPECT_EQ(HttpGet("Agent 1/XML", "http", "127.0.0.1", server.Port(), "/empty", error), "");
    EXPECT_EQ(error, "HTTP Error. No response from server.");

    struct Recorder : IStatsLog
    {
        void Log(int level, const std::string& text) override { lines.push_back(std::to_string(level) + " " + text); }
        std::vector<std::string> lines;
    } log;
    TalStatsIO endpoint(&log, "Agent/1 (Linux 6.1) ", "http", "127.0.0.1", "/base", server.Port());
    std::string headers;
    ASSERT_TRUE(endpoint.Post("?q=1", "s=abc", &headers));
    EXPECT_NE(headers.find("200 OK"), std::string::npos);
    // The two GET requests above are counted too, so the post is the third request, at index 2.
    ASSERT_TRUE(server.WaitForRequests(3));
    const auto post = server.Requests()[2];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/base?q=1");
    EXPECT_EQ(post.body, "s=abc");
    EXPECT_EQ(post.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.Header("User-Agent"), "Agent/1 (Linux 6.1) ");

    const uint16_t closed = Corvane::RemoteAPI::Testing::UnusedLoopbackPort();
    TalStatsIO nowhere(&log, "Agent", "http", "127.0.0.1", "/", closed);
    EXPECT_FALSE(nowhere.Post("", "", nullptr));
    ASSERT_FALSE(log.lines.empty());
    // The 4 is the log level, put in front by the recorder. The logged text ends in a newline,
    // while the error text from HttpGet does not.
    EXPECT_EQ(log.lines.back(), "4 HTTP Error. Cannot connect to 127.0.0.1\n");
    EXPECT_EQ(HttpGet("Agent", "http", "127.0.0.1", closed, "/", error), "");
    EXPECT_EQ(error, "HTTP Error. Cannot connect to 127.0.0.1");
}

TEST(StatsWebTest, IdentityTextsAndUuids)
{
    const Uuid uuid = NewRandomUuid();
    const std::string text = UuidToUpperString(uuid);
    ASSERT_EQ(text.size(), 36u);
    // The groups are 8-4-4-4-12 digits long, so index 14 opens the third group (8+1+4+1) and index
    // 19 the fourth. The variant bits 10 there leave 8, 9, A or B.
    EXPECT_EQ(text[14], '4'); // version 4
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(text, [&] {
        std::string upper = text;
        for (char& c : upper)
            c = char(std::toupper(c));
        return upper;
    }());
    Uuid back{};
    ASSERT_TRUE(ParseUuid(text, back));
    EXPECT_EQ(back, uuid);
    EXPECT_FALSE(ParseUuid("not-a-uuid", back));
    EXPECT_NE(NewRandomUuid(), uuid);

    CpuSummary cpu;
    EXPECT_TRUE(QueryCpuSummary(cpu));
    EXPECT_GT(cpu.logical, 0);
    EXPECT_GT(GetTotalMemory(), 0u);
    EXPECT_EQ(GetOSVersionText().rfind("Linux ", 0), 0u);
}

TEST(StatsWebTest, VersionsAnnouncementsAndEventFields)
{
    EXPECT_EQ(CompareVersionTexts("1.2.24", "1.3"), -1);
    EXPECT_EQ(CompareVersionTexts("1.2.24", "1.2.24"), 0);
    EXPECT_EQ(CompareVersionTexts("2", "1.9.9"), 1);
    // A negative part counts as zero, so this text equals 1.0.0.
    EXPECT_EQ(CompareVersionTexts("1.-4.0", "1.0.0"), 0);
    // The time is split in UTC, whatever the machine's zone, and the parts are not padded:
    // 08:05:03 becomes 8:5:3.
    EXPECT_EQ(FormatAnnouncementPath(std::time_t(1765699503)), "/hexloft/2025/12/14/8:5:3/");

    uint64_t last = 0;
    uint64_t delay = 0;
    std::string path;
    EXPECT_FALSE(IsAnnouncementCheckDue(false, 1000000, last, delay, path));
    EXPECT_EQ(last, 0u);
    EXPECT_TRUE(IsAnnouncementCheckDue(true, 1000000, last, delay, path));
    EXPECT_EQ(last, 1000000u);
    EXPECT_EQ(delay, 1000000u);
    // The interval must be exceeded, not just reached: 86400 seconds after the last check is too
    // early and 86401 is due. The path is built from the time of the last check, not from the
    // current time, and that stored time stays unchanged here.
    EXPECT_FALSE(IsAnnouncementCheckDue(true, 1000000 + 86400, last, delay, path));
    EXPECT_TRUE(IsAnnouncementCheckDue(true, 1000000 + 86401, last, delay, path));
    EXPECT_EQ(path, FormatAnnouncementPath(1000000));
    EXPECT_EQ(last, 1000000u);

    // The empty label and the null value leave no "el" or "ev" field behind.
    TalStatsEvent bare("cat", "act", "", nullptr, 3);
    EXPECT_EQ(bare.GetFields(), (Fields{{"ea", "act"}, {"ec", "cat"}, {"t", "event"}}));
    EXPECT_EQ(bare.GetTarget(), 3);
    TalOsrinCompositeEvent composite;
    composite.AddEntry("statistic", "c", "a", "l", "0");
    EXPECT_EQ(*composite.Entries().front(),
              (Fields{{"ea", "a"}, {"ec", "c"}, {"el", "l"}, {"ev", "0"}, {"t", "statistic"}}));
    EXPECT_EQ(composite.GetTarget(), 1);
    EXPECT_EQ(TalAnnouncementEvent().GetTarget(), 7);
}

}

/*
 * Checks the byte layout of the two packet kinds and the translation of system error numbers into
 * Windows Sockets codes and texts. A BinaryPacket keeps a four-byte length, highest byte first, in
 * front of its payload, while a TextPacket holds just its bytes. Both are read through the IPacket
 * interface, so the comparisons cover what GetData and GetSize hand out.
 */
#include "core/BinaryPacket.h"
#include "core/SocketError.h"
#include "core/TextPacket.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace Corvane::Network;

namespace {

// The size is passed along because packets contain zero bytes, at which a plain C string would
// end.
std::string Bytes(const IPacket& packet)
{
    return std::string(packet.GetData(), packet.GetSize());
}

}

TEST(BinaryPacket, PrefixCountsTheWholeFrame)
{
    const BinaryPacket packet("0123456789", 10);
    EXPECT_EQ(packet.GetSize(), 14u);
    // The length counts itself: 10 + 4 = 14 = 0x0e. The literal is split because the digits after
    // \x0e would otherwise be read as part of the escape.
    EXPECT_EQ(Bytes(packet), std::string("\0\0\0\x0e" "0123456789", 14));
    EXPECT_STREQ(packet.GetType(), "BinaryPacket");
    EXPECT_STREQ(BinaryPacket::GetBinaryPacketType(), "BinaryPacket");
}

TEST(BinaryPacket, LargeSizesUseAllFourPrefixBytes)
{
    // Adding the prefix brings the total to exactly 0x00020304, whose four bytes all differ, so a
    // wrong byte order would show.
    const BinaryPacket packet(0x00020304ul - 4);
    EXPECT_EQ(Bytes(packet).substr(0, 4), std::string("\x00\x02\x03\x04", 4));
    EXPECT_EQ(packet.GetSize(), 0x00020304ul);
}

TEST(BinaryPacket, MemCopyFillsThePayloadAndRefusesRangesOutsideIt)
{
    // The payload starts zeroed, and the prefix is already complete: 6 + 4 = 0x0a.
    BinaryPacket packet(6);
    EXPECT_EQ(Bytes(packet), std::string("\0\0\0\x0a\0\0\0\0\0\0", 10));
    packet.MemCopy("ab", 2, 0);
    packet.MemCopy("xyz", 3, 3);
    EXPECT_EQ(Bytes(packet), std::string("\0\0\0\x0a" "ab\0xyz", 10));

    // Neither may write past the payload nor in front of it.
    Corvane::Testing::RecordingAssertHandler handler;
    Corvane::Testing::ScopedAssertHandler scoped(&handler);
    // 3 + 4 = 7 passes the end of the 6 bytes, and the next two calls start outside them. Each is
    // reported and copies nothing.
    packet.MemCopy("0123", 4, 3);
    packet.MemCopy("q", 1, -1);
    packet.MemCopy("q", 1, 7);
    EXPECT_EQ(Bytes(packet), std::string("\0\0\0\x0a" "ab\0xyz", 10));
    ASSERT_EQ(handler.reports.size(), 3u);
    EXPECT_EQ(handler.reports[0].message, "BinaryPacket::MemCopy outside the payload");
    // Offset 6 is just past the last byte; an empty copy there changes nothing.
    packet.MemCopy("", 0, 6);
    EXPECT_EQ(Bytes(packet), std::string("\0\0\0\x0a" "ab\0xyz", 10));
}

TEST(TextPacket, HoldsTheBytesWithoutPrefix)
{
    const TextPacket packet("ab\r", 3);
    EXPECT_EQ(packet.GetSize(), 3u);
    EXPECT_EQ(Bytes(packet), "ab\r");
    EXPECT_STREQ(packet.GetType(), "TextPacket");
    EXPECT_STREQ(TextPacket::GetTextPacketType(), "TextPacket");

    const TextPacket empty("", 0);
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_STREQ(empty.GetData(), "");
}

// Several system errors may share one code, as ENOTSOCK and EBADF do with 10038. A code can also
// exist without a text of its own: 10054 and 10061 give "Unknown."
TEST(SocketError, SystemErrorsMapToTheirTexts)
{
    struct Case
    {
        int systemError;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {EINTR, 10004, "The (blocking) call was canceled via WSACancelBlockingCall."},
        {EINVAL, 10022, "The timeout value is not valid, or all three descriptor parameters were NULL."},
        {EINPROGRESS, 10036, "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still "
                             "processing a callback function."},
        {ENOTSOCK, 10038, "One of the descriptor sets contains an entry which is not a socket."},
        {EBADF, 10038, "One of the descriptor sets contains an entry which is not a socket."},
        {ENETDOWN, 10050, "The network subsystem has failed."},
        {ECONNRESET, 10054, "Unknown."},
        {ECONNREFUSED, 10061, "Unknown."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systemError);
        EXPECT_EQ(SocketErrorCode(c.systemError), c.code);
        EXPECT_STREQ(SocketErrorText(SocketErrorCode(c.systemError)), c.text);
    }
    // Only the first 60 characters are compared, spelled just as the function returns them.
    EXPECT_EQ(std::string(SocketErrorText(10014)).substr(0, 60),
              "The Windows Sockets implementation was unable to allocated n");
    EXPECT_STREQ(SocketErrorText(10093), "A successful WSAStartup must occur before using this API.");
    EXPECT_STREQ(SocketErrorText(0), "Unknown.");
}

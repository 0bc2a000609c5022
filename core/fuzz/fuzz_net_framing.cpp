// Feeds arbitrary bytes, in arbitrary pieces, through a connection's receive path in both framings.
#include "core/IPacket.h"
#include "core/NetSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Corvane::Network;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool binary = data[0] & 1;
    // Piece size 1..256 from the second byte, so reads split frames and lines everywhere.
    const size_t piece = static_cast<size_t>(data[1]) + 1;
    data += 2;
    size -= 2;

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    NetSocket socket(ends[0], 0, nullptr, binary);
    for (size_t at = 0; at < size && !socket.IsDead(); at += piece) {
        const size_t count = size - at < piece ? size - at : piece;
        if (::send(ends[1], data + at, count, MSG_NOSIGNAL) != static_cast<ssize_t>(count))
            break;
        socket.HandleInput();
    }
    for (const IPacket* packet : socket.GetInputList()) {
        if (binary && (packet->GetSize() < 4 || packet->GetSize() > NetSocket::kMaxBinaryFrame))
            std::abort();
        if (!binary && (packet->GetSize() == 0 || packet->GetData()[packet->GetSize() - 1] != '\r'))
            std::abort();
    }
    ::close(ends[1]);
    return 0;
}

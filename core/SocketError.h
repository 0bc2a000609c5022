#pragma once

namespace Corvane::Network {

// Socket errors are reported with the numbering of the original sockets API (10000 plus the BSD
// error number), so the texts and codes stay the same on every platform.
int SocketErrorCode(int systemError);

// The text printed for a socket error code; "Unknown." for codes without a text of their own.
const char* SocketErrorText(int code);

}

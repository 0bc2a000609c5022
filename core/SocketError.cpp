/*
 * Translates errno values into socket codes with one switch and looks up texts for such codes with
 * another. The lookup expects a translated code, so a raw errno value gets the default text.
 * Neither step keeps state, and the texts are literals that the caller must not free.
 */
#include "core/SocketError.h"

#include <cerrno>

namespace Corvane::Network {

int SocketErrorCode(int systemError)
{
    switch (systemError) {
    case EINTR: return 10004;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
#if EAGAIN != EWOULDBLOCK
    // Compiled only where the two values differ; equal ones would be duplicate case labels, which
    // do not compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case EBADF:
    case ENOTSOCK: return 10038;
    case EMSGSIZE: return 10040;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ECONNABORTED: return 10053;
    case ECONNRESET:
    case EPIPE: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case ENOTCONN: return 10057;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    // Unlisted values pass through unchanged, so 0 stays 0 and the result can lie below 10000.
    default: return systemError;
    }
}

const char* SocketErrorText(int code)
{
    // The texts are worded for a wait on descriptor sets, so 10022 speaks of the timeout whichever
    // call failed.
    switch (code) {
    case 10004:
        return "The (blocking) call was canceled via WSACancelBlockingCall.";
    case 10014:
        return "The Windows Sockets implementation was unable to allocated needed resources for its internal "
               "operations, or the readfds, writefds, exceptfds, or timeval parameters are not part of the user "
               "address space.";
    case 10022:
        return "The timeout value is not valid, or all three descriptor parameters were NULL.";
    case 10036:
        return "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing a "
               "callback function.";
    case 10038:
        return "One of the descriptor sets contains an entry which is not a socket.";
    case 10050:
        return "The network subsystem has failed.";
    case 10093:
        return "A successful WSAStartup must occur before using this API.";
    default:
        return "Unknown.";
    }
}

}

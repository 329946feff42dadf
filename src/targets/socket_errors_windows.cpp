#include "targets/socket_errors.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <winsock2.h>

namespace lumivale {

// Windows sockets report WSA codes, not the C library's errno values.
SocketFailure socket_failure(long os_error)
{
    switch (os_error) {
    case WSAECONNREFUSED:
        return SocketFailure::Refused;
    case WSAETIMEDOUT:
        return SocketFailure::TimedOut;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
        return SocketFailure::Unreachable;
    default:
        return SocketFailure::Other;
    }
}

} // namespace lumivale

#endif

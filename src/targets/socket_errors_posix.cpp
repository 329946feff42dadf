#include "targets/socket_errors.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <cerrno>

namespace lumivale {

SocketFailure socket_failure(long os_error)
{
    switch (os_error) {
    case ECONNREFUSED:
        return SocketFailure::Refused;
    case ETIMEDOUT:
        return SocketFailure::TimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
        return SocketFailure::Unreachable;
    default:
        return SocketFailure::Other;
    }
}

} // namespace lumivale

#endif

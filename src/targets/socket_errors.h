#pragma once

namespace lumivale {

// What a failed connection attempt ran into, read from the system's socket error number (what
// libcurl reports as CURLINFO_OS_ERRNO): errno values here, WSA codes on Windows.
enum class SocketFailure { Refused, TimedOut, Unreachable, Other };

SocketFailure socket_failure(long os_error);

} // namespace lumivale

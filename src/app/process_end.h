#pragma once

namespace lumivale {

// Ends the process with `code` once main's work is done and everything is saved and closed: the
// standard streams are flushed first. On Windows the DLLs' detach code is skipped (MinGW's thread
// library can be left with a key lock that an ended worker thread never gave back, and the C++
// runtime's detach then waits on it forever); elsewhere it returns `code` for main to return.
int end_process(int code);

} // namespace lumivale

#pragma once

namespace lumivale {

// Makes the calling thread give way to the others when the processor is busy, so a window's thread
// stays quick while this one works: on Linux a nice value 5 higher (at most 19), which the threads
// it starts from then on inherit; on Windows the below-normal priority, which Qt threads started
// from it inherit too. Never fails: a system that refuses leaves the priority as it was.
void lower_thread_priority();

} // namespace lumivale

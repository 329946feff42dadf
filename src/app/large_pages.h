#pragma once

namespace lumivale {

// For a one-shot command that builds a few megabytes at once (a parsed page, its decoded text):
// lets the heap hand out blocks up to 32 MB from a region that takes 2 MB pages, so touching fresh
// memory costs one page fault per 2 MB instead of one per 4 KB. Call it first, before the work
// allocates; it only reserves address space (memory is used as it is touched). Linux with glibc
// only, and not under a sanitizer, which brings its own allocator; elsewhere it does nothing.
// Never fails: when the system refuses, the heap stays as it was.
void use_large_pages_for_heap();

} // namespace lumivale

#include "app/large_pages.h"

#include <cstdlib> // defines __GLIBC__ for the test below

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#define LUMIVALE_LARGE_PAGES 1
#endif

namespace lumivale {

#if defined(LUMIVALE_LARGE_PAGES)
void use_large_pages_for_heap()
{
    constexpr std::uintptr_t LARGE_PAGE = std::uintptr_t(2) << 20;
    constexpr std::size_t RESERVE = std::size_t(64) << 20;
    // Blocks of up to 32 MB (the allocator's ceiling) come from the heap rather than from a
    // mapping each, the heap grows 64 MB at a time, and nothing is given back while the command runs.
    if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 || mallopt(M_TOP_PAD, int(RESERVE)) != 1 ||
        mallopt(M_TRIM_THRESHOLD, 256 << 20) != 1)
        return;
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // Grows the heap. A page becomes large at its first touch only if nothing in its 2 MB was
    // touched before the advice: the allocator writes just the block's header and that of the free
    // rest (24 MB on), so the pages between are still whole.
    void* const block = std::malloc(std::size_t(24) << 20);
    if (!block)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t first = (start + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const std::uintptr_t last = after & ~(LARGE_PAGE - 1);
    if (after <= before || last <= first + LARGE_PAGE ||
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) != 0) {
        std::free(block); // the heap did not grow at its end, or no advice: as it was
        return;
    }
    if (first - start < 4096) {
        std::free(block);
        return;
    }
    // Keeps the head of the block, below the first large page, for good (address space only, never
    // touched), so the next blocks start on a large page rather than in the small pages below it.
    // Shrinking happens in place; the rest goes back to the heap.
    void* const head = std::realloc(block, std::size_t(first - start) - 64);
    (void)head;
}
#else
void use_large_pages_for_heap() {}
#endif

} // namespace lumivale

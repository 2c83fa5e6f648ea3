#include "platform/memory_tuning.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pelmo {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Room for the strips of a large sheet: masks, drop maps and planes of a few hundred MB.
constexpr std::size_t kHeapReserve = std::size_t{1} << 30;
constexpr int kDefaultTopPad = 128 * 1024;

// Grows the heap once by a reserve the kernel may back with 2 MiB pages. Strip buffers are
// touched once per strip; faulted in 4 KiB at a time they cost a third of a rip in the kernel.
// The reserve is address space only until used; growth beyond it gets ordinary pages.
bool reserve_heap_on_huge_pages() {
  const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve)) != 1) {
    return false;
  }
  // Larger than what the heap's top holds now, so the heap grows by the request plus the pad.
  void *grow = std::malloc(4 * kHugePage);
  std::free(grow);
  mallopt(M_TOP_PAD, kDefaultTopPad);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  if (grow == nullptr || last <= first) {
    return false;
  }
  return madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE) == 0;
}

} // namespace

bool keep_large_buffers_for_reuse() {
  // Large blocks come from the heap, freed memory stays there, and one arena lets a buffer freed
  // by one worker thread serve the next strip's allocation on another.
  bool ok = mallopt(M_MMAP_MAX, 0) == 1;
  ok = mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max()) == 1 && ok;
  ok = mallopt(M_ARENA_MAX, 1) == 1 && ok;
  // Huge pages are a gain, not a need: a kernel without them leaves the heap as it was.
  reserve_heap_on_huge_pages();
  return ok;
}

void give_back_freed_buffers() { malloc_trim(0); }

} // namespace pelmo

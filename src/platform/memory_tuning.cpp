#include "platform/memory_tuning.h"

#include <limits>

#include <malloc.h>

namespace pelmo {

bool keep_large_buffers_for_reuse() {
  // Large blocks come from the heap, freed memory stays there, and one arena lets a buffer freed
  // by one worker thread serve the next strip's allocation on another.
  bool ok = mallopt(M_MMAP_MAX, 0) == 1;
  ok = mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max()) == 1 && ok;
  ok = mallopt(M_ARENA_MAX, 1) == 1 && ok;
  return ok;
}

} // namespace pelmo

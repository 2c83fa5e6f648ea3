#pragma once

#include <cstddef>
#include <functional>

namespace pelmo {

// Body of one block: rows [first, end).
using RowBlockBody = std::function<void(std::size_t first, std::size_t end)>;

// Splits rows [0, count) into min(count, threads) contiguous blocks, block w covering
// [w * count / W, (w + 1) * count / W). Block 0 runs on the calling thread, blocks 1.. on threads
// kept for the life of the process, or on the calling thread when none is free. Returns after
// every block has finished and rethrows the error of the lowest-numbered failing block. With one
// worker the body runs directly on the calling thread.
void parallel_for_rows(std::size_t count, std::size_t threads, const RowBlockBody &body);

} // namespace pelmo

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "image/raster_source.h"
#include "image/row_store.h"

namespace pelmo {

// Knobs of the raster sources that tests turn; RasterSource::open uses the defaults.
struct RasterSourceSeams {
  // Called before every native row or region read; an exception counts as a failed read.
  std::function<void()> before_native_read;
  // Rows of forward-only files above this many bytes go to a memory-mapped temporary file.
  std::uint64_t row_memory_limit_bytes = RowStore::kDefaultMemoryLimitBytes;
  std::string spill_directory;
  // Free space of the spill folder; the real file system's when empty.
  FreeSpaceQuery free_space;
  // Reads of a forward-only file come in rising order (a sheet ripped top down): only the rows
  // from the latest read's first row on are kept. A read above them decodes the file again from
  // its top, and after a few such reads every row is kept as without this.
  bool forward_window = false;
};

std::shared_ptr<RasterSource> open_raster_source(const std::string &path,
                                                 const RasterSourceSeams &seams);

} // namespace pelmo

/*
 * Decides, from a byte limit, whether an image's rows live in a vector or in a memory-mapped
 * temporary file, and refuses the spill file when it would leave its disk short of the reserve.
 * prepare grows the backing only up to the highest row asked for. block then hands out spans into
 * whichever backing was chosen, so rows must be prepared before their block is used.
 */
#include "image/row_store.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "foundation/checks.h"
#include "platform/file_system.h"

namespace pelmo {

FolderSpace folder_free_space(const std::string &folder) {
  std::error_code ec;
  std::filesystem::path path = folder;
  if (path.empty()) {
    path = platform::temporary_folder();
  }
  const std::filesystem::space_info space = std::filesystem::space(path, ec);
  // Unknown space is not refused here: creating the file reports the folder's fault.
  if (ec) {
    return {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()};
  }
  return {space.available, space.capacity};
}

std::uint64_t free_space_reserve(std::uint64_t total_bytes) {
  // Example: a 10 GiB file system keeps 512 MiB free, and one of 20 GiB or more keeps 1 GiB.
  return std::min(kFreeSpaceReserveCapBytes, total_bytes / 20);
}

bool fits_with_reserve(std::uint64_t bytes, const FolderSpace &space) {
  const std::uint64_t reserve = free_space_reserve(space.total);
  // Testing available against the reserve first keeps the subtraction from wrapping below zero.
  return space.available >= reserve && bytes <= space.available - reserve;
}

RowStore::RowStore(std::uint64_t row_bytes, std::uint32_t rows, std::uint64_t memory_limit_bytes,
                   const std::string &spill_directory, const FreeSpaceQuery &free_space)
    : row_bytes_(row_bytes), rows_(rows) {
  if (row_bytes == 0 || rows == 0) {
    throw std::runtime_error("RowStore: empty image");
  }
  const auto product = checked_mul(row_bytes, rows);
  // The bytes must be addressable as one std::size_t buffer, which matters where size_t is
  // narrower than 64 bits.
  if (!product || *product > std::numeric_limits<std::size_t>::max()) {
    throw std::runtime_error("RowStore: size overflow");
  }
  const std::uint64_t total = *product;
  if (total > memory_limit_bytes) {
    // The spill file starts sparse and fills as rows arrive: without this check a valid but
    // enormous image would fill the disk before it failed.
    const FolderSpace space = free_space ? free_space(spill_directory) : FolderSpace{};
    if (!fits_with_reserve(total, space)) {
      throw RowStoreSpaceError("RowStore: not enough free disk space for the rows of this image (" +
                               std::to_string(total) + " bytes needed, " +
                               std::to_string(space.available) + " bytes free, " +
                               std::to_string(free_space_reserve(space.total)) + " kept free)");
    }
    mapped_ = MappedTempFile::create(total, spill_directory);
  }
}

void RowStore::prepare(std::uint32_t first, std::uint32_t count) {
  const std::uint64_t end = (static_cast<std::uint64_t>(first) + count) * row_bytes_;
  // The backing only grows, so a request inside the rows already reserved changes nothing.
  // Example: with 400-byte rows, prepare(10, 5) reserves 6000 bytes.
  if (end <= reserved_bytes_) {
    return;
  }
  if (mapped_) {
    mapped_->reserve(reserved_bytes_, end - reserved_bytes_);
  } else {
    // Resizing may move the vector, so in memory mode spans from an earlier block call must not be
    // kept across a prepare.
    memory_.resize(static_cast<std::size_t>(end));
  }
  reserved_bytes_ = end;
}

std::span<std::uint8_t> RowStore::block(std::uint32_t first, std::uint32_t count) noexcept {
  std::uint8_t *base = mapped_ ? mapped_->bytes().data() : memory_.data();
  return {base + static_cast<std::size_t>(first) * row_bytes_,
          static_cast<std::size_t>(count) * row_bytes_};
}

} // namespace pelmo

#include "image/row_store.h"

#include <limits>
#include <stdexcept>

#include "foundation/checks.h"

namespace pelmo {

RowStore::RowStore(std::uint64_t row_bytes, std::uint32_t rows, std::uint64_t memory_limit_bytes,
                   const std::string &spill_directory)
    : row_bytes_(row_bytes), rows_(rows) {
  if (row_bytes == 0 || rows == 0) {
    throw std::runtime_error("RowStore: empty image");
  }
  const auto product = checked_mul(row_bytes, rows);
  if (!product || *product > std::numeric_limits<std::size_t>::max()) {
    throw std::runtime_error("RowStore: size overflow");
  }
  const std::uint64_t total = *product;
  if (total > memory_limit_bytes) {
    mapped_ = MappedTempFile::create(total, spill_directory);
  }
}

void RowStore::prepare(std::uint32_t first, std::uint32_t count) {
  const std::uint64_t end = (static_cast<std::uint64_t>(first) + count) * row_bytes_;
  if (end <= reserved_bytes_) {
    return;
  }
  if (mapped_) {
    mapped_->reserve(reserved_bytes_, end - reserved_bytes_);
  } else {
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

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pelmo {

// A scratch file of a fixed size, mapped read-write. It has no name on disk (unlinked at
// creation), so its space returns to the system when the object goes, even after a crash.
// The file starts sparse: a range must be reserved before it is written through the mapping,
// so that a full disk is an exception and never a fault on a mapped page.
class MappedTempFile {
public:
  // An empty `directory` means the system's temporary folder. Throws std::runtime_error.
  static std::unique_ptr<MappedTempFile> create(std::uint64_t size,
                                                const std::string &directory = {});
  // Allocates disk space for bytes offset .. offset+length-1. Throws std::runtime_error.
  void reserve(std::uint64_t offset, std::uint64_t length);
  ~MappedTempFile();
  MappedTempFile(const MappedTempFile &) = delete;
  MappedTempFile &operator=(const MappedTempFile &) = delete;

  std::span<std::uint8_t> bytes() const noexcept { return {data_, size_}; }

  class Key {
    friend class MappedTempFile;
    Key() = default;
  };
  MappedTempFile(Key, int fd, std::uint8_t *data, std::size_t size)
      : fd_(fd), data_(data), size_(size) {}

private:
  int fd_;
  std::uint8_t *data_;
  std::size_t size_;
};

} // namespace pelmo

/*
 * Creates a scratch file with no name, sizes it with ftruncate, and maps it shared read-write.
 * reserve() later backs chosen ranges with disk blocks through posix_fallocate, and the destructor
 * unmaps the file and closes it. An Fd guard closes the descriptor on every throw until create()
 * hands it to the object, which then owns both the descriptor and the mapping. Failures throw
 * std::runtime_error carrying the strerror text.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/file_system.h"

namespace pelmo {

namespace {

[[noreturn]] void fail(const std::string &what, int err) {
  throw std::runtime_error("MappedTempFile::create: " + what + ": " + std::strerror(err));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // Hands the descriptor on and disarms the destructor, so a successful create() keeps it open.
  int release() {
    const int out = fd;
    fd = -1;
    return out;
  }
};

int open_unnamed(const std::string &directory) {
#ifdef O_TMPFILE
  // O_TMPFILE creates a file with no name in the directory; when it is refused, the mkstemp path
  // below runs instead.
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    return fd;
  }
#endif
  // File systems without O_TMPFILE: a named file removed at once.
  std::string pattern = (std::filesystem::path(directory) / "pelmo-rows-XXXXXX").string();
  // mkstemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int named = ::mkstemp(name.data());
  if (named >= 0) {
    ::unlink(name.data());
  }
  return named;
}

} // namespace

std::unique_ptr<MappedTempFile> MappedTempFile::create(std::uint64_t size,
                                                       const std::string &directory) {
  if (size == 0) {
    throw std::runtime_error("MappedTempFile::create: empty size");
  }
  // Both bounds are needed because ftruncate takes an off_t and mmap a size_t, and the casts below
  // must not wrap.
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      size > std::numeric_limits<std::size_t>::max()) {
    throw std::runtime_error("MappedTempFile::create: size too large");
  }
  std::string dir = directory;
  if (dir.empty()) {
    dir = platform::temporary_folder();
  }
  Fd file;
  file.fd = open_unnamed(dir);
  if (file.fd < 0) {
    fail("cannot create temporary file in '" + dir + "'", errno);
  }
  if (::ftruncate(file.fd, static_cast<off_t>(size)) != 0) {
    fail("cannot size temporary file to " + std::to_string(size) + " bytes", errno);
  }
  void *map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                     file.fd, 0);
  if (map == MAP_FAILED) {
    fail("cannot map temporary file", errno);
  }
  return std::make_unique<MappedTempFile>(Key{}, file.release(), static_cast<std::uint8_t *>(map),
                                          static_cast<std::size_t>(size));
}

void MappedTempFile::reserve(std::uint64_t offset, std::uint64_t length) {
  // The check is written as length > size_ - offset so it cannot overflow: offset 10 with length
  // 2^64-1 on a 100-byte file fails here instead of wrapping.
  if (offset > size_ || length > size_ - offset) {
    throw std::runtime_error("MappedTempFile::reserve: range outside the file");
  }
  if (length == 0) {
    return;
  }
  // posix_fallocate returns its error rather than setting errno, hence strerror(err).
  const int err = ::posix_fallocate(fd_, static_cast<off_t>(offset), static_cast<off_t>(length));
  if (err != 0) {
    throw std::runtime_error("MappedTempFile::reserve: cannot reserve " + std::to_string(length) +
                             " bytes: " + std::strerror(err));
  }
}

MappedTempFile::~MappedTempFile() {
  ::munmap(data_, size_);
  ::close(fd_);
}

} // namespace pelmo

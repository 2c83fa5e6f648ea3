// pelmo_pdf_worker: opens one page of one document with PDFium or poppler and renders it, in a
// process of its own under a memory limit, so that a page the renderer cannot bound takes
// neither the memory nor the time of the program that asked for it (see pdf_worker_protocol.h).

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

#include "platform/memory_tuning.h"
#include "platform/pdf_worker/pdf_worker_protocol.h"
#include "platform/pdfium_binding.h"
#include "platform/system_pdf_library.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELMO_WORKER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELMO_WORKER_SANITIZED 1
#endif
#endif

namespace {

using pelmo::platform::PdfWorkerAnswer;
using pelmo::platform::PdfWorkerStatus;

} // namespace

#ifndef PELMO_WORKER_SANITIZED
namespace {

// Set once the limit is in force: from then on a failed memory request ends the worker.
volatile sig_atomic_t memory_watch = 0;

[[noreturn]] void out_of_memory() { ::_exit(pelmo::platform::kPdfWorkerOutOfMemoryExit); }

void *checked(void *block, std::size_t size) {
  if (block == nullptr && size != 0 && memory_watch != 0) {
    out_of_memory();
  }
  return block;
}

} // namespace

// Every allocation of the renderers goes through these (the program's own definitions come
// before the C library's): a renderer that gets no memory often leaves out what it could not
// draw and reports success, which would print a page with parts missing.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void *__libc_valloc(std::size_t size);
void *__libc_pvalloc(std::size_t size);

void *malloc(std::size_t size) { return checked(__libc_malloc(size), size); }
void *calloc(std::size_t count, std::size_t size) {
  return checked(__libc_calloc(count, size), count != 0 && size != 0 ? 1 : 0);
}
void *realloc(void *block, std::size_t size) { return checked(__libc_realloc(block, size), size); }
void *memalign(std::size_t alignment, std::size_t size) {
  return checked(__libc_memalign(alignment, size), size);
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
  return checked(__libc_memalign(alignment, size), size);
}
int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  void *block = checked(__libc_memalign(alignment, size), size);
  if (block == nullptr && size != 0) {
    return ENOMEM;
  }
  *out = block;
  return 0;
}
void *valloc(std::size_t size) { return checked(__libc_valloc(size), size); }
void *pvalloc(std::size_t size) { return checked(__libc_pvalloc(size), size); }

// PDFium's own allocator maps its memory directly.
void *mmap(void *address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  const long mapped = ::syscall(SYS_mmap, address, length, protection, flags, fd, offset);
  if (mapped == -1 && errno == ENOMEM && memory_watch != 0) {
    out_of_memory();
  }
  return reinterpret_cast<void *>(mapped);
}
void *mmap64(void *address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  return mmap(address, length, protection, flags, fd, offset);
}
}
#endif

namespace {

constexpr int kRenderAnnotationsLcdText = 3;
constexpr int kRenderLimitedImageCache = 0x200;
constexpr int kBitmapBgra = 4;

void set_reason(PdfWorkerAnswer &answer, std::string_view reason) {
  const std::size_t n = std::min(reason.size(), sizeof answer.reason - 1);
  std::memcpy(answer.reason, reason.data(), n);
  answer.reason[n] = '\0';
}

bool send_answer(PdfWorkerAnswer answer) {
  answer.magic = pelmo::platform::kPdfWorkerAnswerMagic;
  const char *p = reinterpret_cast<const char *>(&answer);
  std::size_t left = sizeof answer;
  while (left > 0) {
    const ssize_t sent = ::send(pelmo::platform::kPdfWorkerChannelFd, p, left, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    p += sent;
    left -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The size to render at, once the caller has looked at the page; false when it wants none. A
// caller that asks nothing for the idle time has no use for the page: the worker ends.
bool receive_size(pelmo::platform::PdfWorkerRenderRequest &request) {
  pollfd entry{pelmo::platform::kPdfWorkerChannelFd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, pelmo::platform::kPdfWorkerIdleSeconds * 1000);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    ::_exit(pelmo::platform::kPdfWorkerIdleExit);
  }
  char *p = reinterpret_cast<char *>(&request);
  std::size_t left = sizeof request;
  while (left > 0) {
    const ssize_t got = ::recv(pelmo::platform::kPdfWorkerChannelFd, p, left, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    p += got;
    left -= static_cast<std::size_t>(got);
  }
  return request.width > 0 && request.height > 0;
}

// A shared mapping of a whole descriptor, its pages all mapped at once: a renderer reading them
// one fault at a time pays more for the faults than for the reading.
std::string_view map_whole(int fd, int protection) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size <= 0) {
    return {};
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void *data = ::mmap(nullptr, size, protection, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) {
    return {};
  }
  return {static_cast<const char *>(data), size};
}

// Memory to render `bytes` of raster into, when the caller's raster has that size: private and
// on 2 MiB pages where the kernel has them, made at once; null otherwise. Pages of shared memory
// are 4 KiB, and a page faulted in one at a time costs more than the drawing on it.
std::uint8_t *render_memory(std::size_t bytes) {
  struct stat status {};
  if (::fstat(pelmo::platform::kPdfWorkerRasterFd, &status) != 0 ||
      static_cast<std::uint64_t>(status.st_size) != bytes) {
    return nullptr;
  }
  void *memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    return nullptr;
  }
  // Either may be refused (no large pages, an older kernel): the pages then come as written.
  ::madvise(memory, bytes, MADV_HUGEPAGE);
  ::madvise(memory, bytes, MADV_POPULATE_WRITE);
  return static_cast<std::uint8_t *>(memory);
}

// Writes rendered bytes into the caller's raster at `offset`: the kernel copies them into pages
// it makes itself, none of them faulted in here.
bool write_at(const std::uint8_t *pixels, std::size_t bytes, std::size_t offset) {
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t put = ::pwrite(pelmo::platform::kPdfWorkerRasterFd, pixels + done, bytes - done,
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Hands a rendered page (from render_memory) to the caller's raster a few MiB at a time, each
// piece's memory given back once it is written: the page is never held twice.
bool hand_over(std::uint8_t *pixels, std::size_t bytes) {
  constexpr std::size_t kPiece = std::size_t{4} << 20; // whole 2 MiB pages
  for (std::size_t offset = 0; offset < bytes; offset += kPiece) {
    const std::size_t length = std::min(kPiece, bytes - offset);
    if (!write_at(pixels + offset, length, offset)) {
      return false;
    }
    ::madvise(pixels + offset, length, MADV_DONTNEED);
  }
  return true;
}

std::string own_folder() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) {
    return {};
  }
  std::string path(buffer, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

// Swaps blue and red in place; true when a pixel is not opaque. Whole pixels as words, so that
// the loop vectorises.
bool rgba_from_bgra(std::uint8_t *p, std::size_t bytes) {
  std::uint32_t opaque = 0xFF000000U;
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, p + i, 4);
    opaque &= pixel;
    pixel = (pixel & 0xFF00FF00U) | ((pixel >> 16) & 0xFFU) | ((pixel & 0xFFU) << 16);
    std::memcpy(p + i, &pixel, 4);
  }
  return opaque != 0xFF000000U;
}

bool any_transparent(const std::uint8_t *p, std::size_t bytes) {
  for (std::size_t i = 3; i < bytes; i += 4) {
    if (p[i] != 255) {
      return true;
    }
  }
  return false;
}

int run_pdfium(std::string_view document, std::uint32_t page_index, bool render, bool preview) {
  using pelmo::platform::PdfiumModule;
  PdfWorkerAnswer answer;
  PdfiumModule::LoadResult loaded = PdfiumModule::load(own_folder() + "libpdfium.so");
  if (loaded.stage != PdfiumModule::Stage::Bound) {
    answer.status = PdfWorkerStatus::Unavailable;
    set_reason(answer, loaded.detail);
    return send_answer(answer) ? 0 : 1;
  }
  PdfiumModule &pdfium = *loaded.module;
  pdfium.init_library();
  // Nothing is closed: the process ends after the answer.
  void *handle = pdfium.load_mem_document(document.data(), document.size());
  if (handle == nullptr) {
    answer.error_code = static_cast<std::uint32_t>(pdfium.last_error());
    return send_answer(answer) ? 0 : 1;
  }
  answer.page_count = pdfium.page_count(handle);
  if (answer.page_count < 1 || page_index >= static_cast<std::uint32_t>(answer.page_count)) {
    answer.status = PdfWorkerStatus::PageOutOfRange;
    return send_answer(answer) ? 0 : 1;
  }
  void *page = pdfium.load_page(handle, static_cast<int>(page_index));
  if (page == nullptr) {
    answer.status = PdfWorkerStatus::PageFailed;
    answer.error_code = static_cast<std::uint32_t>(pdfium.last_error());
    return send_answer(answer) ? 0 : 1;
  }
  answer.status = PdfWorkerStatus::Ok;
  answer.width_pt = pdfium.page_width(page);
  answer.height_pt = pdfium.page_height(page);
  pelmo::platform::PdfWorkerRenderRequest size;
  if (!send_answer(answer) || !render || !receive_size(size)) {
    return 0;
  }
  const std::size_t stride = static_cast<std::size_t>(size.width) * 4;
  const std::size_t bytes = stride * size.height;
  std::uint8_t *pixels = render_memory(bytes);
  if (pixels == nullptr) {
    answer.status = PdfWorkerStatus::RenderFailed;
    set_reason(answer, "the raster has not the size asked for");
    return send_answer(answer) ? 0 : 1;
  }
  const int w = static_cast<int>(size.width);
  const int h = static_cast<int>(size.height);
  void *bitmap = pdfium.create_bitmap(w, h, kBitmapBgra, pixels, static_cast<int>(stride));
  if (bitmap == nullptr) {
    answer.status = PdfWorkerStatus::RenderFailed;
    answer.error_code = static_cast<std::uint32_t>(pdfium.last_error());
    return send_answer(answer) ? 0 : 1;
  }
  pdfium.fill_rect(bitmap, 0, 0, w, h, 0);
  // A preview draws each picture small and once: decoded pictures kept for another draw would
  // only hold memory.
  const bool small = preview || size.preview != 0;
  pdfium.render_page(bitmap, page, 0, 0, w, h, 0,
                     kRenderAnnotationsLcdText | (small ? kRenderLimitedImageCache : 0));
  answer.transparent = rgba_from_bgra(pixels, bytes) ? 1 : 0;
  if (!hand_over(pixels, bytes)) {
    answer.status = PdfWorkerStatus::RenderFailed;
    set_reason(answer, "the raster could not be handed over");
  }
  return send_answer(answer) ? 0 : 1;
}

PdfWorkerAnswer from_system(const pelmo::platform::SystemPdfPage &page) {
  PdfWorkerAnswer answer;
  answer.status = static_cast<PdfWorkerStatus>(page.status);
  answer.page_count = page.page_count;
  answer.width_pt = page.width_pt;
  answer.height_pt = page.height_pt;
  set_reason(answer, page.reason);
  return answer;
}

int run_system(std::string_view document, std::uint32_t page_index, bool render) {
  const pelmo::platform::SystemPdfLibrary library(own_folder() +
                                                  pelmo::platform::kSystemPdfModuleName);
  if (!library.available()) {
    PdfWorkerAnswer answer;
    answer.status = PdfWorkerStatus::Unavailable;
    set_reason(answer, library.error());
    return send_answer(answer) ? 0 : 1;
  }
  // Nothing is closed: the process ends after the answer.
  pelmo::platform::SystemPdfPage opened;
  void *page = library.open(document, page_index, opened);
  if (page == nullptr && opened.status == pelmo::platform::SystemPdfStatus::LoadFailed &&
      opened.reason.empty()) {
    // poppler turns down a document of under ten bytes in memory without a word; read as a file
    // it says why ("Document stream is empty", "Couldn't read xref table").
    opened = library.page("/proc/self/fd/" + std::to_string(pelmo::platform::kPdfWorkerDocumentFd),
                          page_index);
    if (opened.status == pelmo::platform::SystemPdfStatus::Ok) {
      opened.status = pelmo::platform::SystemPdfStatus::LoadFailed;
    }
  }
  PdfWorkerAnswer answer = from_system(opened);
  pelmo::platform::PdfWorkerRenderRequest size;
  if (!send_answer(answer) || page == nullptr || !render || !receive_size(size)) {
    return 0;
  }
  const std::size_t stride = static_cast<std::size_t>(size.width) * 4;
  const std::size_t bytes = stride * size.height;
  struct stat status {};
  if (::fstat(pelmo::platform::kPdfWorkerRasterFd, &status) != 0 ||
      static_cast<std::uint64_t>(status.st_size) != bytes) {
    answer.status = PdfWorkerStatus::RenderFailed;
    set_reason(answer, "the raster has not the size asked for");
    return send_answer(answer) ? 0 : 1;
  }
  // The rows go to the caller's raster as they are made: the renderer holds the page twice
  // already, over black and over white.
  bool transparent = false;
  bool handed = true;
  bool trimmed = false;
  answer = from_system(
      library.render_rows(page, size.width, size.height,
                          [&](const std::uint8_t *rows, std::uint32_t first, std::uint32_t count) {
                            // Both renders are done: the bitmap poppler copied each page from
                            // is free but kept by this heap, and would sit beside the raster.
                            if (!std::exchange(trimmed, true)) {
                              pelmo::give_back_freed_buffers();
                            }
                            const std::size_t length = stride * count;
                            transparent = transparent || any_transparent(rows, length);
                            handed = write_at(rows, length, stride * first);
                            return handed;
                          }));
  answer.transparent = transparent ? 1 : 0;
  if (!handed) {
    answer.status = PdfWorkerStatus::RenderFailed;
    set_reason(answer, "the raster could not be handed over");
  }
  return send_answer(answer) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 6) {
    return 2;
  }
  // Ends with the caller, whatever way the caller ends.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||
      static_cast<long long>(::getppid()) != std::atoll(argv[5])) {
    return 2;
  }
  const std::string_view renderer = argv[1];
  const std::string_view operation = argv[2];
  const auto page_index = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const unsigned long long memory = std::strtoull(argv[4], nullptr, 10);
#ifndef PELMO_WORKER_SANITIZED
  // The sanitizers reserve terabytes of address space; their builds run without the limit.
  if (memory > 0) {
    const rlimit limit{memory, memory};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
      return 2;
    }
  }
  // The renderers' large blocks (streams, decoded images) from a heap on large pages: each one
  // mapped afresh would be faulted in 4 KiB at a time. Before the watch, since a reserve the limit
  // refuses is no failure.
  pelmo::keep_large_buffers_for_reuse();
  memory_watch = memory > 0 ? 1 : 0;
#else
  static_cast<void>(memory);
#endif
  const std::string_view document = map_whole(pelmo::platform::kPdfWorkerDocumentFd, PROT_READ);
  const bool preview = operation == pelmo::platform::kPdfWorkerPreview;
  const bool render = preview || operation == pelmo::platform::kPdfWorkerRender;
  // Ends as soon as it has answered, without taking the libraries down: the caller waits for it.
  if (renderer == pelmo::platform::kPdfWorkerPdfium) {
    ::_exit(run_pdfium(document, page_index, render, preview));
  }
  if (renderer == pelmo::platform::kPdfWorkerSystem) {
    ::_exit(run_system(document, page_index, render));
  }
  return 2;
}

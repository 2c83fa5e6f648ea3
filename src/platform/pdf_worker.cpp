/*
 * Runs the PDF worker for one page and talks to it. The constructor seals the document into an
 * anonymous file, makes a socket pair for answers, a pipe for the worker's standard error and,
 * when a render may follow, a raster file, then spawns the worker on one long-lived starter thread
 * with those descriptors at fixed numbers. page() and render() both go through receive(), which
 * registers the process with the thread's PdfWorkerCancel and reads one fixed-size answer under
 * the deadline while draining the worker's messages. A worker that closes its channel is reaped
 * and its exit status turned into a PdfWorkerEnd. After the last answer finish() waits briefly for
 * the exit, and render() then moves the raster descriptor into the caller's PdfRaster.
 */
#include "platform/pdf_worker.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/process_runner.h"

namespace pelmo::platform {

namespace {

// How long a worker that has answered for the last time may take to end by itself.
constexpr std::chrono::seconds kFinishTime{5};
// What one worker may say: a library that prints without end fills no log.
constexpr std::size_t kMessageLines = 100;
// A longer line keeps only its first this many bytes; the rest up to its line feed is dropped in
// read_messages.
constexpr std::size_t kMessageLineBytes = 1000;

// Resets the field to -1, so closing the same field twice, as the destructor does after a
// constructor that failed, closes nothing.
void close_fd(int &fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Moves a descriptor above the worker's fixed numbers, so that placing one cannot overwrite
// another; closes the original.
int lifted(int fd) {
  if (fd < 0) {
    return -1;
  }
  // The copy is close-on-exec, so it reaches the worker only through a dup2 file action; when the
  // copy fails the original is closed anyway and -1 returned.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The document as a sealed anonymous file, readable by the worker only as it is.
int document_file(std::string_view document) {
  int fd = static_cast<int>(::memfd_create("pelmo pdf document", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // A failed memfd_create (-1) passes through lifted unchanged and is caught just below.
  fd = lifted(fd);
  if (fd < 0) {
    return -1;
  }
  // Seals are added only after the whole write: with write, grow, shrink and seal-seal set,
  // neither this process nor the worker can change the contents, the size or the seals.
  if (!write_all(fd, document) ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs `start` on the one thread that starts every worker, kept for the process's life, and
// returns what it returned. A worker ends with the thread that started it, and the page a probe
// left in its worker may be rendered from another thread once the probe's thread has ended.
int on_starter_thread(const std::function<int()> &start) {
  // A queue of start tasks under one mutex, with a condition variable that wakes the single thread
  // serving it.
  struct Starter {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<int()>> starts;
  };
  // Never destroyed: its thread runs until the process ends, and the workers with it.
  static Starter &starter = *[] {
    auto *made = new Starter;
    // The loop holds the lock only while it takes a task, so other callers can queue while a spawn
    // runs.
    std::thread([made] {
      for (;;) {
        std::unique_lock lock(made->mutex);
        made->wake.wait(lock, [made] { return !made->starts.empty(); });
        std::packaged_task<int()> next = std::move(made->starts.front());
        made->starts.pop_front();
        lock.unlock();
        // Running the packaged_task sets the future that the queuing caller waits on.
        next();
      }
    }).detach();
    return made;
  }();
  // The task takes its own copy of `start`; its future carries start's result back to this thread.
  std::packaged_task<int()> task(start);
  std::future<int> done = task.get_future();
  {
    const std::lock_guard lock(starter.mutex);
    starter.starts.push_back(std::move(task));
  }
  starter.wake.notify_one();
  // Blocks until the starter thread has run `start`, which is why the constructor's lambda may
  // capture its locals by reference.
  return done.get();
}

// Owns the spawn file actions and attributes. ready_ is true only when both were initialised, and
// only then does the destructor destroy them.
class SpawnSetup {
public:
  SpawnSetup() {
    ready_ = posix_spawn_file_actions_init(&actions_) == 0;
    if (ready_ && posix_spawnattr_init(&attributes_) != 0) {
      posix_spawn_file_actions_destroy(&actions_);
      ready_ = false;
    }
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;
  ~SpawnSetup() {
    if (ready_) {
      posix_spawn_file_actions_destroy(&actions_);
      posix_spawnattr_destroy(&attributes_);
    }
  }
  bool ready() const { return ready_; }
  posix_spawn_file_actions_t *actions() { return &actions_; }
  posix_spawnattr_t *attributes() { return &attributes_; }

private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool ready_ = false;
};

// The caller's environment, with the worker's heap allowed on 2 MiB pages: a fresh process
// faults in all the memory a render touches, which costs more than the render on small pages.
std::vector<std::string> worker_environment() {
  constexpr std::string_view kTunables = "GLIBC_TUNABLES=";
  constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";
  std::vector<std::string> out = current_environment();
  bool tuned = false;
  for (std::string &variable : out) {
    if (variable.rfind(kTunables, 0) == 0) {
      // Every GLIBC_TUNABLES entry gets the setting appended: "GLIBC_TUNABLES=a=1" becomes
      // "GLIBC_TUNABLES=a=1:glibc.malloc.hugetlb=1", while an empty "GLIBC_TUNABLES=" gets no
      // colon.
      variable += (variable.size() > kTunables.size() ? ":" : "") + std::string(kHugePages);
      tuned = true;
    }
  }
  if (!tuned) {
    out.push_back(std::string(kTunables) + std::string(kHugePages));
  }
  return out;
}

// A niceness that leaves a busy processor's time to normal work: about a tenth of a core beside
// one busy thread.
constexpr int kLowPriorityNice = 10;

// Threads the worker starts later inherit it; a worker that could not be lowered still runs.
void lower_priority(long long process) {
  static_cast<void>(::setpriority(PRIO_PROCESS, static_cast<id_t>(process), kLowPriorityNice));
}

constexpr const char *kUnexpected = "the PDF worker did not answer as expected: ";

// A protocol word as the protocol names it ("PWR3"), highest byte first.
std::string word_text(std::uint32_t word) {
  // Printable bytes 0x20 to 0x7E appear as themselves and any other byte as \x and two hex digits,
  // so a lowest byte 0x0A ends the text in \x0a before the closing quote.
  std::string out = "'";
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(word >> shift);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      constexpr const char *kHex = "0123456789abcdef";
      out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }
  }
  return out + "'";
}

// The cancel that the PdfWorker calls made on this thread watch.
thread_local std::shared_ptr<PdfWorkerCancel> t_watched_cancel;

// An exit gives its code and a signal its name; anything else gives the raw status number.
std::string ending_text(int status) {
  if (WIFEXITED(status)) {
    return "exit code " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return signal_text(WTERMSIG(status));
  }
  return "status " + std::to_string(status);
}

} // namespace

// The kills happen under the lock, so no process can be watched or unwatched between setting
// cancelled_ and the kills.
void PdfWorkerCancel::cancel() {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  for (const long long process : processes_) {
    ::kill(static_cast<pid_t>(process), SIGKILL);
  }
}

bool PdfWorkerCancel::cancelled() const {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

// Checked and added under one lock: either a cancel finds the process in the list, or this watch
// finds cancelled_ set, never neither.
bool PdfWorkerCancel::watch(long long process) {
  const std::lock_guard lock(mutex_);
  if (cancelled_) {
    return false;
  }
  processes_.push_back(process);
  return true;
}

// Removes a single entry; a number that is not watched is ignored.
void PdfWorkerCancel::unwatch(long long process) {
  const std::lock_guard lock(mutex_);
  const auto found = std::find(processes_.begin(), processes_.end(), process);
  if (found != processes_.end()) {
    processes_.erase(found);
  }
}

// Swaps the thread's current cancel for `cancel` and puts the old one back in the destructor, so
// watches nest and an inner one shadows the outer only while it lives.
PdfWorkerWatch::PdfWorkerWatch(std::shared_ptr<PdfWorkerCancel> cancel)
    : outer_(std::exchange(t_watched_cancel, std::move(cancel))) {}

PdfWorkerWatch::~PdfWorkerWatch() { t_watched_cancel = std::move(outer_); }

// A program at dir/app gives dir/pelmo_pdf_worker.
std::string pdf_worker_path() {
  const std::string program = program_path();
  if (program.empty()) {
    return {};
  }
  return (std::filesystem::path(program).parent_path() / kPdfWorkerName).string();
}

// The moved-from raster is left with fd -1 and size 0, so its destructor closes nothing.
PdfRaster::PdfRaster(PdfRaster &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

PdfRaster &PdfRaster::operator=(PdfRaster &&other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PdfRaster::~PdfRaster() { close_fd(fd_); }

bool PdfRaster::read(std::size_t offset, std::span<std::uint8_t> out) const {
  // offset is checked against size_ first, so size_ - offset cannot underflow: with size 16 and
  // offset 12 at most 4 bytes are allowed. An empty span succeeds even on a raster without a file.
  if (offset > size_ || out.size() > size_ - offset || (fd_ < 0 && !out.empty())) {
    return false;
  }
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t got =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // A zero read means the file is shorter than size_, which fails the whole copy rather than
    // leaving it short.
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool PdfRaster::write(std::size_t offset, std::span<const std::uint8_t> bytes) {
  if (offset > size_ || bytes.size() > size_ - offset || (fd_ < 0 && !bytes.empty())) {
    return false;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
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

PdfWorker::PdfWorker(const std::string &program, PdfWorkerRenderer renderer, bool render,
                     std::string_view document, std::uint32_t page_index, PdfWorkerLimits limits,
                     PdfWorkerMessages messages)
    : program_(program), limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.time),
      messages_(std::move(messages)) {
  int document_fd = document_file(document);
  int pair[2] = {-1, -1};
  int said[2] = {-1, -1};
  // pipe2 runs only after the others succeeded, so on this failure path `said` never holds an open
  // descriptor.
  if (document_fd < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
      ::pipe2(said, O_CLOEXEC) != 0) {
    failure_ = "cannot hand the document to the PDF worker: " + errno_text(errno);
    close_fd(document_fd);
    close_fd(pair[0]);
    close_fd(pair[1]);
    return;
  }
  // The caller reads the document in place, as the worker does.
  void *mapped = document.empty()
                     ? MAP_FAILED
                     : ::mmap(nullptr, document.size(), PROT_READ, MAP_SHARED, document_fd, 0);
  // An empty document is never mapped (mmap of length 0 fails); an empty or failed mapping leaves
  // document_ empty, and the destructor unmaps only a non-empty view.
  if (mapped != MAP_FAILED) {
    document_ = std::string_view(static_cast<const char *>(mapped), document.size());
  }
  channel_ = pair[0];
  int worker_end = lifted(pair[1]);
  // The read end is made non-blocking below, so read_messages can take what is there and return on
  // EAGAIN instead of waiting for the worker.
  messages_fd_ = said[0];
  ::fcntl(messages_fd_, F_SETFL, O_NONBLOCK);
  int worker_said = lifted(said[1]);
  if (render) {
    raster_ = lifted(static_cast<int>(::memfd_create("pelmo pdf raster", MFD_CLOEXEC)));
  }
  SpawnSetup setup;
  // rc is both the progress flag and the error number in the message: a failed setup, lift or
  // raster file is reported as ENOMEM.
  int rc = setup.ready() && worker_end >= 0 && worker_said >= 0 && (!render || raster_ >= 0)
               ? 0
               : ENOMEM;
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // The worker starts with no signal blocked and SIGPIPE at its default action, whatever this
  // process blocks or ignores, since a spawned process inherits the mask and ignored signals.
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(setup.attributes(),
                                  POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc == 0) {
    rc = posix_spawnattr_setsigmask(setup.attributes(), &none);
  }
  if (rc == 0) {
    rc = posix_spawnattr_setsigdefault(setup.attributes(), &defaults);
  }
  posix_spawn_file_actions_t *actions = setup.actions();
  if (rc == 0) {
    // Standard input and output go to /dev/null; only standard error, on the message pipe, comes
    // back here.
    rc = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(actions, worker_said, 2);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(actions, worker_end, kPdfWorkerChannelFd);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(actions, document_fd, kPdfWorkerDocumentFd);
  }
  if (rc == 0 && raster_ >= 0) {
    rc = posix_spawn_file_actions_adddup2(actions, raster_, kPdfWorkerRasterFd);
  }
  if (rc == 0) {
    // In the worker, every descriptor numbered above kPdfWorkerRasterFd is closed, so nothing else
    // this process holds open reaches it.
    rc = posix_spawn_file_actions_addclosefrom_np(actions, kPdfWorkerRasterFd + 1);
  }
  // Besides the program name: the renderer, the mode (probe when no render may follow, else
  // preview or render), the page index, the memory limit and this process's id.
  const std::vector<std::string> arguments = {
      program,
      renderer == PdfWorkerRenderer::Pdfium ? kPdfWorkerPdfium : kPdfWorkerSystem,
      !render          ? kPdfWorkerProbe
      : limits.preview ? kPdfWorkerPreview
                       : kPdfWorkerRender,
      std::to_string(page_index),
      std::to_string(limits.memory_bytes),
      std::to_string(::getpid())};
  const std::vector<char *> argv = exec_pointers(arguments);
  const std::vector<std::string> environment = worker_environment();
  const std::vector<char *> envp = exec_pointers(environment);
  pid_t child = -1;
  if (rc == 0) {
    // The reference captures stay valid because on_starter_thread returns only after the spawn has
    // run.
    rc = on_starter_thread([&] {
      return posix_spawn(&child, program.c_str(), actions, setup.attributes(), argv.data(),
                         envp.data());
    });
  }
  // The worker's ends are closed here whether or not it started: it has its own copies, and
  // keeping them open would stop channel_ and messages_fd_ from ever seeing end of file when it
  // exits.
  close_fd(worker_end);
  close_fd(worker_said);
  close_fd(document_fd);
  if (rc != 0) {
    failure_ = "cannot start the PDF worker '" + program + "': " + errno_text(rc);
    close_fd(channel_);
    close_fd(raster_);
    close_fd(messages_fd_);
    return;
  }
  // Only a started worker sets process_ above 0; the other calls test process_ <= 0 for a worker
  // that is not running.
  process_ = child;
  if (limits.preview) {
    lower_priority(process_);
  }
}

// stop() kills and reaps first, so the message pipe has no writer left and finish_messages reads
// it to its end without waiting.
PdfWorker::~PdfWorker() {
  stop();
  finish_messages();
  close_fd(channel_);
  close_fd(raster_);
  close_fd(messages_fd_);
  if (!document_.empty()) {
    ::munmap(const_cast<char *>(document_.data()), document_.size());
  }
}

void PdfWorker::unwatch() {
  if (watched_) {
    cancel_->unwatch(process_);
    watched_ = false;
  }
}

// Unwatching comes before the reap, so a cancel can never kill a later process that takes the same
// number; the blocking waitpid then leaves no zombie.
void PdfWorker::stop() {
  unwatch();
  if (process_ <= 0) {
    return;
  }
  const auto child = static_cast<pid_t>(process_);
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  process_ = -1;
}

void PdfWorker::say(std::string_view line) {
  if (line.empty()) {
    return;
  }
  // Empty lines are dropped without counting; past kMessageLines only a count is kept, for
  // finish_messages to report.
  if (lines_said_ >= kMessageLines) {
    ++lines_left_out_;
    return;
  }
  ++lines_said_;
  if (messages_) {
    messages_(line);
  }
}

void PdfWorker::read_messages(bool to_end) {
  char buffer[4096];
  while (messages_fd_ >= 0) {
    const ssize_t got = ::read(messages_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && errno == EAGAIN) {
      pollfd entry{messages_fd_, POLLIN, 0};
      // Only once the worker has ended: its output ends with it.
      if (to_end && ::poll(&entry, 1, 1000) > 0) {
        continue;
      }
      return;
    }
    // End of file or an error closes the pipe for good; the loop stops and later calls return at
    // once.
    if (got <= 0) {
      close_fd(messages_fd_);
      return;
    }
    // Splits the chunk at line feeds. A piece without a line feed stays in partial_line_ for the
    // next read, and a line is cut at kMessageLineBytes: of a 1500-byte line the first 1000 bytes
    // are said.
    for (std::string_view rest(buffer, static_cast<std::size_t>(got)); !rest.empty();) {
      const std::size_t feed = rest.find('\n');
      const std::string_view piece = rest.substr(0, feed);
      const std::size_t room =
          kMessageLineBytes - std::min(kMessageLineBytes, partial_line_.size());
      partial_line_.append(piece.substr(0, std::min(piece.size(), room)));
      if (feed == std::string_view::npos) {
        break;
      }
      // A line ending in CR LF loses its CR.
      if (!partial_line_.empty() && partial_line_.back() == '\r') {
        partial_line_.pop_back();
      }
      say(partial_line_);
      partial_line_.clear();
      rest.remove_prefix(feed + 1);
    }
  }
}

void PdfWorker::finish_messages() {
  read_messages(false);
  say(partial_line_);
  partial_line_.clear();
  if (lines_left_out_ > 0) {
    const std::size_t left_out = std::exchange(lines_left_out_, 0);
    // lines_said_ is reset so the summary line is not itself refused by the cap.
    lines_said_ = 0;
    say("(" + std::to_string(left_out) + " more lines left out)");
  }
}

// After its last answer the worker ends by itself; one that does not is killed.
void PdfWorker::finish() {
  if (process_ <= 0) {
    return;
  }
  const auto child = static_cast<pid_t>(process_);
  const auto until = std::chrono::steady_clock::now() + kFinishTime;
  int status = 0;
  for (;;) {
    // Polls once a millisecond for up to kFinishTime; any error other than EINTR (such as no child
    // left) counts as reaped.
    const pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child || (got < 0 && errno != EINTR)) {
      process_ = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      stop();
      break;
    }
    ::poll(nullptr, 0, 1);
  }
  // The worker has ended by now, reaped or killed, so waiting for the end of its output waits only
  // for what it already wrote.
  read_messages(true);
}

// Killing first means the messages read afterwards hold everything the worker printed up to its
// end.
PdfWorkerEnd PdfWorker::fail(std::string why) {
  stop();
  read_messages(false);
  failure_ = std::move(why);
  return PdfWorkerEnd::Failed;
}

// The worker closed its end: how it ended says why.
PdfWorkerEnd PdfWorker::ended_without_answer() {
  // Once it is no longer watched, no kill can come from the cancel.
  unwatch();
  // Read after unwatch: any SIGKILL from the cancel was sent with cancelled_ already true, so
  // false here means a SIGKILL came from elsewhere.
  const bool cancelled = cancel_ && cancel_->cancelled();
  const auto child = static_cast<pid_t>(process_);
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child) {
      break;
    }
    if (got < 0 && errno != EINTR) {
      return fail("the PDF worker was lost: " + errno_text(errno));
    }
    // Waiting for the exit still counts against the call's deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stop();
      read_messages(false);
      return PdfWorkerEnd::OutOfTime;
    }
    // It has closed everything and is on its way out.
    ::poll(nullptr, 0, 1);
  }
  process_ = -1;
  read_messages(true);
  // Exit codes the worker sets itself are checked first; a SIGKILL counts as Cancelled only when
  // the cancel was set, otherwise as Killed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kPdfWorkerOutOfMemoryExit) {
    return PdfWorkerEnd::OutOfMemory;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kPdfWorkerIdleExit) {
    return PdfWorkerEnd::Expired;
  }
  if (cancelled && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    return PdfWorkerEnd::Cancelled;
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    failure_ = "the PDF worker was killed by the system (SIGKILL); memory may have run short";
    return PdfWorkerEnd::Killed;
  }
  failure_ = "the PDF worker ended without an answer (" + ending_text(status) + ")";
  return PdfWorkerEnd::Failed;
}

PdfWorkerEnd PdfWorker::receive(PdfWorkerPage &page) {
  // Each call takes the cancel watched on this thread at that moment, so a page and its render may
  // watch different cancels.
  cancel_ = t_watched_cancel;
  watched_ = cancel_ && cancel_->watch(process_);
  PdfWorkerEnd end = PdfWorkerEnd::Cancelled;
  // Already cancelled: the worker is killed without reading an answer, and end stays Cancelled.
  if (cancel_ && !watched_) {
    stop();
    read_messages(false);
  } else {
    end = receive_watched(page);
  }
  unwatch();
  cancel_.reset();
  return end;
}

PdfWorkerEnd PdfWorker::receive_watched(PdfWorkerPage &page) {
  PdfWorkerAnswer answer;
  // The answer is read as raw bytes straight into the struct, in as many pieces as the socket
  // gives.
  auto *p = reinterpret_cast<char *>(&answer);
  std::size_t got = 0;
  while (got < sizeof answer) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stop();
      read_messages(false);
      return PdfWorkerEnd::OutOfTime;
    }
    // What the worker prints is read as it comes, so that a full pipe never holds it up.
    pollfd entries[2] = {{channel_, POLLIN, 0}, {messages_fd_, POLLIN, 0}};
    // Each wait lasts at most a minute, so the deadline is checked again at least that often: with
    // 150 s left the waits are at most 60, 60 and 30 s.
    const int ready =
        ::poll(entries, 2, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) {
      return fail("cannot wait for the PDF worker: " + errno_text(errno));
    }
    if (ready <= 0) {
      continue;
    }
    // messages_fd_ may already be -1 after its end; poll skips a negative descriptor and reports
    // nothing for it.
    if (entries[1].revents != 0) {
      read_messages(false);
    }
    if (entries[0].revents == 0) {
      continue;
    }
    const ssize_t read = ::recv(channel_, p + got, sizeof answer - got, 0);
    if (read < 0 && errno == EINTR) {
      continue;
    }
    // A worker that ends before it has read all that was sent to it (killed with its render
    // request still queued) resets the connection instead of closing it: it has ended all the
    // same, and how it ended says why.
    const bool ended = read == 0 || (read < 0 && errno == ECONNRESET);
    if (read < 0 && !ended) {
      return fail("cannot read the PDF worker's answer: " + errno_text(errno));
    }
    if (ended) {
      // An end after part of an answer is garbage, not an exit for its status to explain.
      if (got != 0) {
        return fail(std::string(kUnexpected) + "it ended in the middle of an answer");
      }
      return ended_without_answer();
    }
    got += static_cast<std::size_t>(read);
    // A worker of another version answers in another form and may then wait for what this
    // program never sends: its first word tells at once.
    if (got >= sizeof answer.magic && answer.magic != kPdfWorkerAnswerMagic) {
      return fail(std::string(kUnexpected) + "its answer began with " + word_text(answer.magic) +
                  ", not " + word_text(kPdfWorkerAnswerMagic) +
                  " (a worker program of another version, or not one at all)");
    }
  }
  // Every field is checked before any is used: status in range, a page count not below zero,
  // transparent 0 or 1, and a reason that ends in a NUL so it can be copied as a C string.
  const auto status = static_cast<std::int32_t>(answer.status);
  if (status < 0 || status > kPdfWorkerLastStatus || answer.page_count < 0 ||
      answer.transparent > 1 || answer.reason[sizeof answer.reason - 1] != '\0') {
    return fail(std::string(kUnexpected) + "its answer is malformed");
  }
  page.status = answer.status;
  page.page_count = answer.page_count;
  page.width_pt = answer.width_pt;
  page.height_pt = answer.height_pt;
  page.error_code = answer.error_code;
  page.reason = answer.reason;
  page.transparent = answer.transparent != 0;
  return PdfWorkerEnd::Answered;
}

PdfWorkerEnd PdfWorker::page(PdfWorkerPage &page) {
  if (process_ <= 0) {
    return PdfWorkerEnd::Failed;
  }
  const PdfWorkerEnd end = receive(page);
  // Without a raster no render can follow, and a page that is not Ok gets none, so the worker is
  // waited out now; an Ok page with a raster leaves it waiting for render().
  if (end == PdfWorkerEnd::Answered && (raster_ < 0 || page.status != PdfWorkerStatus::Ok)) {
    finish(); // nothing follows
  }
  return end;
}

bool PdfWorker::waiting() {
  if (process_ <= 0 || raster_ < 0) {
    return false;
  }
  int status = 0;
  const auto child = static_cast<pid_t>(process_);
  // Any result but 0, whether reaped or an error, marks the worker as gone and stops later calls
  // at once.
  if (::waitpid(child, &status, WNOHANG) == 0) {
    return true;
  }
  process_ = -1;
  read_messages(true);
  return false;
}

PdfWorkerEnd PdfWorker::render(std::uint32_t width, std::uint32_t height, PdfRaster &raster,
                               PdfWorkerPage &result, bool preview) {
  if (process_ <= 0 || raster_ < 0) {
    // Keeps the constructor's failure text when it has one.
    return fail(failure_.empty() ? "the PDF worker is not running" : failure_);
  }
  if (preview && !limits_.preview) {
    limits_.preview = true;
    lower_priority(process_);
  }
  deadline_ = std::chrono::steady_clock::now() + limits_.time;
  // Four bytes per RGBA pixel: 1000 x 500 needs 2,000,000 bytes. The file is sized before the
  // request is sent.
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  if (::ftruncate(raster_, static_cast<off_t>(bytes)) != 0) {
    return fail("cannot make room for the PDF worker's raster: " + errno_text(errno));
  }
  const PdfWorkerRenderRequest request{width, height, limits_.preview ? 1U : 0U};
  // With MSG_NOSIGNAL, a worker already gone makes send fail with EPIPE instead of raising SIGPIPE
  // in this process.
  if (::send(channel_, &request, sizeof request, MSG_NOSIGNAL) !=
      static_cast<ssize_t>(sizeof request)) {
    return receive(result); // it has ended: its end tells why
  }
  const PdfWorkerEnd end = receive(result);
  if (end != PdfWorkerEnd::Answered) {
    return end;
  }
  // The render is the last answer, so the worker is waited out before its raster is checked.
  finish();
  if (result.status != PdfWorkerStatus::Ok) {
    return end;
  }
  struct stat status {};
  // The raster file carries no seals, so its size is checked against width x height x 4 before it
  // is handed over.
  if (::fstat(raster_, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != bytes) {
    return fail("the PDF worker's raster has not the size asked for");
  }
  PdfRaster out;
  // The descriptor moves into `out`, leaving raster_ at -1 so this worker cannot render again; the
  // move assignment closes the caller's old raster.
  out.fd_ = std::exchange(raster_, -1);
  out.size_ = bytes;
  raster = std::move(out);
  return end;
}

} // namespace pelmo::platform

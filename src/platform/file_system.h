#pragma once

// Narrow layer over the POSIX file and process calls the foundation needs: exclusive create,
// write, fsync of files and folders, rename, private folders, the program path and the user.
// Every function reports failure through an errno value (0 = success) and never throws.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace pelmo::platform {

// Owns one open file descriptor; closes it on destruction.
class FileHandle {
public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle &) = delete;
  FileHandle &operator=(const FileHandle &) = delete;
  FileHandle(FileHandle &&other) noexcept : fd_(other.release()) {}
  FileHandle &operator=(FileHandle &&other) noexcept;
  ~FileHandle();

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release();
  // Closes the descriptor and returns the errno of close (0 on success or when none was open).
  int close();

private:
  int fd_ = -1;
};

// Creates a new file for writing only; fails with EEXIST when the name is taken.
FileHandle create_new_file(const std::string &path, int &error);

// Opens a file for appending, creating it when missing; every write lands at the end.
FileHandle open_append_file(const std::string &path, int &error);

// One write call; returns the bytes written (0 or more) or -1 with `error` set. EINTR is retried.
long long write_some(int fd, const char *data, std::size_t size, int &error);
// pwrite(2): as write_some, at a file offset, leaving the file position alone.
long long write_some_at(int fd, const char *data, std::size_t size, long long offset, int &error);

// fsync of an open file; returns errno or 0.
int sync_file(int fd);

// Starts writing the given byte range of a file to disk without waiting for it, so that a later
// sync_file has less left to do. A hint only: returns errno or 0, and durability still needs
// sync_file.
int start_writeback(int fd, long long offset, long long length);

// Copies the bytes of a regular file to `target` (which must not exist unless `overwrite`), gives
// it `mode` and fsyncs it; returns the errno of the failing call (ENOSPC stays ENOSPC) or 0.
// `write_fault`, a test seam, is asked before every write with the offset; an errno fails it.
int copy_file_durably(const std::string &source, const std::string &target, bool overwrite,
                      unsigned mode,
                      const std::function<int(std::uint64_t offset)> &write_fault = {});

// rename(2): replaces `to` atomically; returns errno or 0.
int rename_file(const std::string &from, const std::string &to);
// Moves `from` to `to` only while `to` does not exist, in one step: EEXIST when it does (then
// `from` stays). Where the file system cannot rename so, a hard link and an unlink of `from`.
int rename_file_no_replace(const std::string &from, const std::string &to);

// Opens a folder and fsyncs it: 0 or the errno (0 where the file system cannot sync folders).
int sync_directory(const std::string &path);

// Creates one folder level with the given mode; returns errno or 0 (EEXIST when present).
int make_directory(const std::string &path, unsigned mode);

// 0 when `path` is a folder (links followed) in which this process may create files, else the
// errno: ENOTDIR for anything but a folder, EACCES or EROFS where writing is refused.
int check_writable_directory(const std::string &path);

struct DirectoryStatus {
  bool exists = false;
  bool is_directory = false; // a real folder, not a symbolic link to one
  unsigned owner = 0;
  unsigned mode = 0; // permission bits
};
// lstat of a path; `error` holds the errno when the status cannot be read.
DirectoryStatus directory_status(const std::string &path, int &error);

// Permission bits of a path, following links; `fallback` when it cannot be read.
unsigned file_mode_bits(const std::string &path, unsigned fallback);
// chmod(2), following links; returns errno or 0.
int set_file_mode(const std::string &path, unsigned mode);

unsigned current_user_id();
unsigned long long current_process_id();
// True only when no process has this id (a zombie still counts as present until reaped).
bool process_is_gone(unsigned long long process_id);

// Path of the running program (from /proc/self/exe); empty on failure.
std::string program_path();

// Environment access; a variable that is unset gives nullopt.
std::optional<std::string> environment_value(const std::string &name);
void set_environment_value(const std::string &name, const std::string &value);
void unset_environment_value(const std::string &name);

// The temporary folder: $TMPDIR when it is an absolute path (a relative one would name a folder
// below wherever the program starts: it counts as unset), else /tmp.
std::string temporary_folder();

// Local calendar time of a moment; false when the conversion fails.
bool local_time(std::time_t moment, std::tm &out);

} // namespace pelmo::platform

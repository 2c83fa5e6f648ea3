/*
 * Builds a text key for a source file from its normalized path, size, last-write time and a
 * metadata probe, so that a changed file gets a different key. Each field is written as
 * name=value|, and text fields are length-prefixed, so no value can run into the next field.
 * `valid` is set only after the size and the time have both been read. A missing file, a failed
 * probe or any exception still returns a signature, with the reason in its text and `valid` left
 * false.
 */
#include "engine/source_signature.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <system_error>

#include "foundation/source_identity.h"

namespace pelmo {

namespace {

// Length-prefixed text field: the path "a|b" is written as "path=3:a|b|", so a '|' inside the
// value is never read as a field end.
void add_text(std::string &out, const char *name, const std::string &value) {
  out += name;
  out += '=';
  out += std::to_string(value.size());
  out += ':';
  out += value;
  out += '|';
}

// Numbers carry no length prefix, since their digits and sign contain neither '=' nor '|'.
void add_number(std::string &out, const char *name, std::int64_t value) {
  out += name;
  out += '=';
  out += std::to_string(value);
  out += '|';
}

// These errors mean the path names no file, so they are recorded as "missing" and not as a probe
// error.
bool is_not_found(const std::error_code &ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::filename_too_long;
}

// Last-write time in 100-nanosecond units of the file clock.
std::int64_t ticks_100ns(std::filesystem::file_time_type time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  // duration_cast truncates toward zero, so times that differ by less than 100 ns give the same
  // tick count.
  return std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count();
}

} // namespace

SourceSignature source_signature(const std::string &path) {
  namespace fs = std::filesystem;
  SourceSignature sig;
  const std::string norm = normalize_source_path(path);
  add_text(sig.text, "path", norm);
  try {
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(norm), ec);
    if (ec) {
      if (is_not_found(ec)) {
        add_text(sig.text, "missing", "1");
      } else {
        add_text(sig.text, "probe_error", ec.message());
      }
      return sig;
    }
    // status() can succeed for a path that does not exist, so existence is checked separately.
    if (!fs::exists(status)) {
      add_text(sig.text, "missing", "1");
      return sig;
    }
    const std::uintmax_t size = fs::file_size(fs::path(norm), ec);
    if (ec) {
      add_text(sig.text, "size_error", ec.message());
      return sig;
    }
    const fs::file_time_type mtime = fs::last_write_time(fs::path(norm), ec);
    if (ec) {
      add_text(sig.text, "mtime_error", ec.message());
      return sig;
    }
    add_number(sig.text, "size", static_cast<std::int64_t>(size));
    add_number(sig.text, "mtime", ticks_100ns(mtime));
    std::string content;
    std::string error;
    // If the metadata probe fails, the signature is still marked valid, because size and time were
    // read; only the field name changes.
    if (probe_source_metadata(norm, content, &error)) {
      add_text(sig.text, "fast_sig", content);
    } else {
      add_text(sig.text, "fast_sig_unavailable", error);
    }
    sig.valid = true;
  } catch (const std::exception &e) {
    add_text(sig.text, "probe_exception", e.what());
    sig.valid = false;
  } catch (...) {
    add_text(sig.text, "probe_exception", "unknown");
    sig.valid = false;
  }
  return sig;
}

} // namespace pelmo

/*
 * Works out where a job's output goes and what it is called. The folder is either beside the
 * source or a custom folder that is created when missing. The base name is sanitised for Windows
 * file systems, and sheet jobs get one file name per sheet. Both planners share
 * plan_folder_and_name and differ only in whether the device extension is appended.
 * sheet_output_file_paths holds the per-sheet naming rule, which plan_sheet_output_paths and the
 * collision planner both rely on.
 */
#include "jobs/output_paths.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "foundation/checks.h"
#include "foundation/text.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

bool is_trailing_trim(char c) { return c == '.' || c == ' '; }

void trim_trailing_dots_and_blanks(std::string &name) {
  while (!name.empty() && is_trailing_trim(name.back())) {
    name.pop_back();
  }
}

// Space is replaced too, so "my file" becomes "my_file". Bytes of 0x80 and above pass through, so
// the non-ASCII letters of UTF-8 names are kept.
bool is_reserved_character(unsigned char c) {
  if (c < 0x20 || c == 0x7F) {
    return true;
  }
  switch (c) {
  case ' ':
  case '"':
  case '*':
  case '/':
  case ':':
  case '<':
  case '>':
  case '?':
  case '\\':
  case '|':
    return true;
  default:
    return false;
  }
}

bool is_reserved_device_name(const std::string &name) {
  // Only the part before the first dot is compared, ignoring case, so "CON.prt", "nul" and "Com3"
  // match, while "com0" and "console" do not.
  const std::string head = ascii_lower(name.substr(0, name.find('.')));
  if (head == "con" || head == "prn" || head == "aux" || head == "nul") {
    return true;
  }
  return head.size() == 4 && (head.starts_with("com") || head.starts_with("lpt")) &&
         head[3] >= '1' && head[3] <= '9';
}

// Steps 1 to 4 shared by both planners: the folder and the sanitised name.
bool plan_folder_and_name(const std::string &source_path, const std::string &base_name,
                          const RipSettings &rip_settings, fs::path &folder, std::string &name,
                          std::string &out_error) {
  // On failure `out_error` is set and `name` is left untouched.
  if (!validate_custom_output_folder(source_path, rip_settings, folder, &out_error)) {
    return false;
  }
  name = sanitize_output_base_name(base_name.empty() ? source_file_stem(source_path) : base_name);
  return true;
}

} // namespace

bool validate_custom_output_folder(const std::string &source_path, const RipSettings &rip_settings,
                                   fs::path &out_folder, std::string *out_error) {
  const auto fail = [out_error](std::string message) {
    return set_error(out_error, std::move(message));
  };

  if (!rip_settings.custom_output_folder_enabled) {
    try {
      // A bare file name has an empty parent, so its output goes to the working folder ".".
      const fs::path parent = fs::path(source_path).parent_path();
      out_folder = parent.empty() ? fs::path(".") : parent;
    } catch (const std::exception &) {
      out_folder = ".";
    }
    return true;
  }

  const std::string &text = rip_settings.custom_output_folder_path;
  if (text.empty()) {
    return fail("Custom output folder is enabled, but path is empty.");
  }
  fs::path folder;
  try {
    folder = path_from_utf8(text);
  } catch (const std::exception &e) {
    return fail(std::string("Custom output folder path is invalid: ") + e.what());
  } catch (...) {
    return fail("Custom output folder path is invalid.");
  }

  std::error_code ec;
  const auto status = fs::status(folder, ec);
  // If the status cannot be read, or the path does not exist, the code tries to create the folder,
  // and any resulting error is the one reported. An existing path that is not a directory is
  // rejected.
  if (!ec && fs::exists(status)) {
    if (!fs::is_directory(status)) {
      return fail("Custom output folder path is not a directory.");
    }
    out_folder = folder;
    return true;
  }
  // The error code is cleared so that an error from the status call is not mistaken for one from
  // create_directories.
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) {
    return fail("Cannot create custom output folder: " + ec.message());
  }
  out_folder = folder;
  return true;
}

// For example, "dir/photo.png" gives "photo". A name with an empty stem falls back to the whole
// file name, and an empty path gives "job".
std::string source_file_stem(const std::string &path) {
  try {
    const fs::path name = fs::path(path).filename();
    std::string stem = name.stem().string();
    if (stem.empty()) {
      stem = name.string();
    }
    return stem.empty() ? std::string("job") : stem;
  } catch (const std::exception &) {
    return "job";
  }
}

// Trailing dots and blanks are dropped before reserved characters become '_'.
std::string sanitize_output_base_name(const std::string &name) {
  std::string out = name.empty() ? std::string("job") : name;
  trim_trailing_dots_and_blanks(out);
  for (char &c : out) {
    if (is_reserved_character(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  trim_trailing_dots_and_blanks(out);
  if (out.find_first_not_of("._") == std::string::npos) {
    return "job";
  }
  // A device name gets a trailing underscore, for example "aux" becomes "aux_".
  if (is_reserved_device_name(out)) {
    out += '_';
  }
  return out;
}

bool plan_file_output_path(const std::string &source_path, const std::string &base_name,
                           const RipSettings &rip_settings, const JobSettings &job_settings,
                           std::string &out_path, std::string &out_error) {
  out_path.clear();
  fs::path folder;
  std::string name;
  if (!plan_folder_and_name(source_path, base_name, rip_settings, folder, name, out_error)) {
    return false;
  }
  // The extension is appended after sanitising, so trimming and replacement never touch it.
  out_path = (folder / (name + device_file_extension(job_settings))).string();
  return true;
}

bool plan_sheet_output_path(const std::string &source_path, const std::string &base_name,
                            const RipSettings &rip_settings, std::string &out_path,
                            std::string &out_error) {
  out_path.clear();
  fs::path folder;
  std::string name;
  if (!plan_folder_and_name(source_path, base_name, rip_settings, folder, name, out_error)) {
    return false;
  }
  out_path = (folder / name).string();
  return true;
}

bool has_device_file_extension(const std::string &path) {
  const std::string extension = ascii_lower(fs::path(path).extension().string());
  return extension == ".prt" || extension == ".prn";
}

std::vector<std::string> sheet_output_file_paths(const std::string &base_path,
                                                 std::uint64_t sheet_count,
                                                 const std::string &extension) {
  std::string base = base_path;
  // For example, base "out/a.prt" with 2 sheets and ".prt" gives "out/a_S1.prt" and
  // "out/a_S2.prt", and 1 sheet gives "out/a.prt". Other extensions such as "out/a.b" are kept as
  // part of the base.
  if (has_device_file_extension(base)) {
    // The extension is the tail of the file name, so of the whole text.
    base.resize(base.size() - fs::path(base).extension().string().size());
  }
  std::vector<std::string> paths;
  // The reservation is capped at 4096, so a huge count does not allocate its full size up front.
  paths.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(sheet_count, 4096)));
  for (std::uint64_t k = 1; k <= sheet_count; ++k) {
    paths.push_back(sheet_count >= 2 ? base + "_S" + std::to_string(k) + extension
                                     : base + extension);
  }
  return paths;
}

std::vector<std::string> plan_sheet_output_paths(const std::string &base_path,
                                                 std::uint64_t sheet_count,
                                                 const JobSettings &job_settings) {
  return sheet_output_file_paths(base_path, sheet_count, device_file_extension(job_settings));
}

} // namespace pelmo

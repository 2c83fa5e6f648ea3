/*
 * Runs one autotune case as a child benchmark process and cleans up what it leaves.
 * run_autotune_case finds the benchmark program in the program folder and creates the case folder.
 * It adds the profiling variables to the case's own, builds the argument list and a filtered,
 * sorted environment, and hands both to platform::run_captured_process. The time is read from the
 * captured output. remove_case_device_files then deletes .prt and .prn files under the case
 * folder, keeping each deletion inside it with the same normalisation and prefix test that
 * is_path_inside_folder uses.
 */
#include "gui/dialogs/performance/bench_process.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"
#include "platform/process_runner.h"
#include "settings/print_modes.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

// Only A–Z are lowered; every other byte, UTF-8 bytes included, passes through unchanged, so
// comparisons do not depend on the locale.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_ascii(x) == lower_ascii(y);
         });
}

// Lowered characters are compared as unsigned char so bytes from 0x80 up sort after ASCII even
// where char is signed. "Path" and "PATH" compare equal, so stable_sort keeps them in their input
// order.
bool less_ignoring_case(const std::string &a, const std::string &b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(lower_ascii(x)) < static_cast<unsigned char>(lower_ascii(y));
  });
}

// Names the child must not inherit from this process: the eight fixed names, and any name starting
// with the private prefix. Case is ignored, so "pelmo_rip_profile" is dropped as well.
bool is_controlled_variable(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kControlled = {
      "PELMO_RIP_PROFILE",       "PELMO_RIP_PROFILE_JSONL",      "PELMO_RIP_PARALLEL_SHEETS",
      "PELMO_RIP_SHEET_THREADS", "PELMO_RIP_PARALLEL_CHANNELS",  "PELMO_RIP_PARALLEL_ROWS",
      "PELMO_RIP_ROW_THREADS",   "PELMO_RIP_MAX_CONCURRENT_JOBS"};
  for (std::string_view controlled : kControlled) {
    if (equal_ignoring_case(name, controlled)) {
      return true;
    }
  }
  // The length test comes first so that substr is only taken on a name at least as long as the
  // prefix.
  constexpr std::string_view kPrivatePrefix = "PELMO_RIP_GUI_AUTOTUNE_";
  return name.size() >= kPrivatePrefix.size() &&
         equal_ignoring_case(name.substr(0, kPrivatePrefix.size()), kPrivatePrefix);
}

// Absolute and normalised: the part that exists resolved to its real form.
std::optional<std::string> normalised(const std::string &path) {
  // The error_code overloads keep filesystem failures from throwing; any failure becomes nullopt,
  // which every caller treats as "not inside".
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) {
    return std::nullopt;
  }
  // weakly_canonical resolves links and ".." in the part that exists and normalises the rest by
  // text, so a file that does not exist yet still gets a comparable form.
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) {
    return std::nullopt;
  }
  std::string text = canonical.string();
  // Trailing slashes are stripped, keeping a lone "/", so "/a/b/" and "/a/b" compare equal in
  // text_inside.
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

// A bare prefix match would put "/ab" inside "/a". The character after the root must therefore be
// '/', unless the paths are equal or the root already ends in '/' (as "/" does). Root "/a": "/a/b"
// is true, "/ab" is false.
bool text_inside(const std::string &root, const std::string &path) {
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) {
    return false;
  }
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

// The temporary suffix is cut before the extension is read. "sheet.PRT.pelmo_tmp_7" becomes
// "sheet.PRT", whose extension is ".prt", so it matches. A leading dot alone, as in ".prn", is not
// treated as an extension.
bool is_device_file_name(const fs::path &file) {
  std::string name = file.filename().string();
  // A device file's temporary while the writer still writes it.
  if (const std::size_t temporary = name.find(".pelmo_tmp_"); temporary != std::string::npos) {
    name.erase(temporary);
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return false;
  }
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(), lower_ascii);
  return extension == ".prt" || extension == ".prn";
}

} // namespace

// to_chars ignores the user's locale, so the decimal point is always '.'. Six significant digits
// turn 1234567 into "1.23457e+06". If the conversion fails, "0" is returned.
std::string format_bench_number(double value) {
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::general, 6);
  if (ec != std::errc()) {
    return "0";
  }
  return std::string(buffer.data(), end);
}

// Only the first marker counts. The number ends at the first character outside digits, '.', 'e',
// 'E', '+' and '-'. For "bench_elapsed_s=+12.5s", the run "+12.5" loses its '+' and parses as
// 12.5. An empty or non-numeric run gives nullopt.
std::optional<double> parse_bench_elapsed_seconds(std::string_view output) {
  constexpr std::string_view kMarker = "bench_elapsed_s=";
  const std::size_t found = output.find(kMarker);
  if (found == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view run = output.substr(found + kMarker.size());
  const std::size_t length = run.find_first_not_of("0123456789.eE+-");
  run = run.substr(0, length);
  // from_chars takes a leading minus but no plus.
  if (!run.empty() && run.front() == '+') {
    run.remove_prefix(1);
  }
  double value = 0.0;
  const auto [end, ec] =
      std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::general);
  if (ec != std::errc() || end == run.data()) {
    return std::nullopt;
  }
  return value;
}

// The program path comes first, then the input and output folders, then flag and value pairs. An
// empty print mode id is replaced by the job's default mode id, so --mode is never followed by an
// empty value.
std::vector<std::string> build_bench_arguments(const BenchRunInputs &inputs,
                                               const std::string &program,
                                               const std::string &output_folder) {
  const JobSettings &job = inputs.job;
  std::vector<std::string> args = {program,
                                   inputs.input_folder,
                                   output_folder,
                                   "--qty",
                                   std::to_string(inputs.qty),
                                   "--head",
                                   print_head_token(job.print_head),
                                   "--mode",
                                   job.print_mode.id.empty() ? default_print_mode_copy(job).id
                                                             : job.print_mode.id,
                                   "--sheet-width",
                                   format_bench_number(job.sheet_width_in),
                                   "--max-length",
                                   format_bench_number(job.max_length_in),
                                   "--gap",
                                   format_bench_number(job.nesting_gap_in)};
  // These two switches are appended only when the feature is off; when it is on, the benchmark
  // keeps its own default.
  if (!job.icc.enabled) {
    args.emplace_back("--no-icc");
  }
  if (!job.white_choke_enabled) {
    args.emplace_back("--no-choke");
  }
  return args;
}

std::vector<std::string>
build_bench_environment(const std::vector<std::string> &environment,
                        const std::map<std::string, std::string> &variables) {
  std::vector<std::string> out;
  out.reserve(environment.size() + variables.size());
  for (const std::string &entry : environment) {
    // The search for '=' starts at index 1, so a name that itself begins with '=' keeps that
    // character. An entry with no '=' is compared whole.
    const std::size_t equals = entry.find('=', 1);
    const std::string_view name =
        std::string_view(entry).substr(0, equals == std::string::npos ? entry.size() : equals);
    if (!is_controlled_variable(name)) {
      out.push_back(entry);
    }
  }
  // Case variables come after the filtered parent entries. For names equal up to case, stable_sort
  // keeps the parent entry before the case entry.
  for (const auto &[name, value] : variables) {
    out.push_back(name + "=" + value);
  }
  std::stable_sort(out.begin(), out.end(), less_ignoring_case);
  return out;
}

std::string executable_folder() {
  const std::string program = platform::program_path();
  if (program.empty()) {
    return {};
  }
  return fs::path(program).parent_path().string();
}

// Both paths must normalise and the root must be non-empty, otherwise the answer is false.
bool is_path_inside_folder(const std::string &root, const std::string &path) {
  const std::optional<std::string> root_text = normalised(root);
  const std::optional<std::string> path_text = normalised(path);
  if (!root_text || !path_text || root_text->empty()) {
    return false;
  }
  return text_inside(*root_text, *path_text);
}

// An error at any step of the walk ends it without a report. Links are skipped and directory links
// are not followed. Each file is normalised again and removed only when its resolved path still
// lies under the resolved case folder. Removal errors are ignored.
void remove_case_device_files(const std::string &case_folder) {
  const std::optional<std::string> root = normalised(case_folder);
  if (!root) {
    return;
  }
  std::error_code ec;
  fs::recursive_directory_iterator walk(*root, fs::directory_options::none, ec);
  const fs::recursive_directory_iterator done;
  while (!ec && walk != done) {
    const fs::directory_entry &entry = *walk;
    std::error_code status_error;
    if (entry.is_regular_file(status_error) && !entry.is_symlink(status_error) &&
        is_device_file_name(entry.path())) {
      const std::optional<std::string> file = normalised(entry.path().string());
      if (file && text_inside(*root, *file)) {
        std::error_code ignored;
        fs::remove(*file, ignored);
      }
    }
    walk.increment(ec);
  }
}

AutotuneCaseResult run_autotune_case(const AutotuneCase &autotune_case,
                                     const std::string &case_folder, const BenchRunInputs &inputs,
                                     const BenchRunSeams &seams) {
  // The name and variables are filled in first, so even the early returns identify the case; those
  // returns leave exit_code at -1 and ok false.
  AutotuneCaseResult result;
  result.name = autotune_case.name;
  result.variables = autotune_case.variables;

  const std::string folder =
      seams.program_folder.empty() ? executable_folder() : seams.program_folder;
  std::error_code ec;
  // Without the program's own folder there is nowhere safe to look: a bare name would be found
  // in whatever the current folder is.
  const fs::path program = folder.empty() ? fs::path() : fs::path(folder) / kBenchProgramName;
  // An error while checking whether the program exists is reported the same way as a missing
  // program.
  if (program.empty() || !fs::exists(program, ec) || ec) {
    result.error = "pelmo_nest_bench not found next to the GUI executable.";
    return result;
  }
  // create_directories does not fail when the folder already exists, so a case can reuse its
  // folder.
  fs::create_directories(case_folder, ec);
  if (ec) {
    result.error = "cannot create autotune output directory";
    return result;
  }
  // The profiling variables are assigned after the copy, so they override any entries of the same
  // name in the case. The profile file and the "out" folder both sit inside the case folder that
  // is cleaned afterwards.
  std::map<std::string, std::string> variables = autotune_case.variables;
  variables["PELMO_RIP_PROFILE"] = "1";
  variables["PELMO_RIP_PROFILE_JSONL"] = (fs::path(case_folder) / "profile.jsonl").string();
  const std::string output_folder = (fs::path(case_folder) / "out").string();

  platform::CapturedProcessCallbacks callbacks;
  callbacks.line = seams.line;
  callbacks.pump = seams.pump;
  callbacks.should_stop = seams.should_stop;
  platform::CapturedProcessResult run = platform::run_captured_process(
      build_bench_arguments(inputs, program.string(), output_folder),
      build_bench_environment(platform::current_environment(), variables), callbacks);
  result.exit_code = run.exit_code;
  result.output = std::move(run.output);
  result.error = std::move(run.error);
  result.stopped = run.stopped;
  // A signal description is used only when the process runner gave no error text of its own.
  if (result.error.empty() && run.term_signal != 0) {
    result.error = platform::signal_text(run.term_signal);
  }
  // ok depends only on a time being found; a nonzero exit with a time is still ok, and the judge
  // in autotune_results.h then excludes it by its exit code.
  if (const std::optional<double> elapsed = parse_bench_elapsed_seconds(result.output)) {
    result.elapsed_seconds = *elapsed;
    result.ok = true;
  }
  // Cleanup runs after every launched run, stopped ones included, but not after the early returns
  // above.
  remove_case_device_files(case_folder);
  return result;
}

} // namespace pelmo

/*
 * Runs the nesting benchmark. nest_bench_main screens the raw arguments for help, unknown options
 * and encoding, parse_nest_bench_arguments turns them into NestBenchOptions, and run_nest_bench
 * does the work. The run probes each supported image of the input folder for its size in inches
 * and lays every image out qty times onto sheets with NestingLayout. It then hands the sheets and
 * the saved settings, overridden by the options, to run_sheet_rip_job. The measured time runs from
 * listing the images to the return of the rip job.
 */
#include "cli/nest_bench.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "engine/rip_engine.h"
#include "foundation/settings_folder.h"
#include "foundation/text.h"
#include "image/image_loader.h"
#include "image/image_meta_probe.h"
#include "jobs/nesting_layout.h"
#include "jobs/rip_job_runners.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings.h"
#include "update/update_journal.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

// Enough sheets for any benchmark folder; items that still do not fit are reported.
constexpr std::int32_t kMaxSheets = 10000;

// Succeeds only when from_chars used up the whole text without error, so "12x", an empty string or
// an out-of-range value are rejected; from_chars also takes no leading '+' or whitespace.
template <typename T> bool parse_number(const std::string &text, T &out) {
  const char *end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// Both sides go through normalize_settings_token, so any spelling that normalizes to one of the
// three heads' tokens matches; on no match `out` is left as it was.
bool parse_head(const std::string &text, PrintHead &out) {
  for (const PrintHead head : {PrintHead::i3200, PrintHead::i1600, PrintHead::xp600}) {
    if (normalize_settings_token(text) == normalize_settings_token(print_head_token(head))) {
      out = head;
      return true;
    }
  }
  return false;
}

// Uses the classic locale and three decimals, so 1.23456 becomes "1.235" with a dot under any user
// locale.
std::string seconds_text(double seconds) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(3) << seconds;
  return text.str();
}

// True when `inner` is `outer` or lies below it, judged on the resolved paths.
bool is_same_or_inside(const fs::path &outer, const fs::path &inner) {
  // An error resolving either path gives false, so an output that cannot be resolved is not
  // treated as lying inside.
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(outer, ec);
  if (ec) {
    return false;
  }
  const fs::path b = fs::weakly_canonical(inner, ec);
  if (ec) {
    return false;
  }
  // Walks the components of `outer`, and `inner` must match each one in turn. Example: outer /a/b
  // against inner /a/b/c matches every component and gives true; against /a/bc the components b
  // and bc differ and it gives false.
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a.end(); ++ai, ++bi) {
    if (bi == b.end() || *ai != *bi) {
      return ai->empty() && std::next(ai) == a.end(); // a trailing separator of `outer`
    }
  }
  return true;
}

// Lists only the folder's direct entries, without recursion, and keeps regular files that
// is_supported_image_file accepts. The sort fixes the image order, and with it the item ids, for
// every run; a directory_iterator error throws, and run_nest_bench catches it.
std::vector<std::string> supported_images(const fs::path &folder) {
  std::vector<std::string> paths;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    if (entry.is_regular_file(ec) && is_supported_image_file(entry.path().string())) {
      paths.push_back(entry.path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// These six options take the next argument as their value; both the unknown-option scan and the
// parser use this list to step over values.
bool is_valued_option(const std::string &arg) {
  return arg == "--qty" || arg == "--head" || arg == "--mode" || arg == "--sheet-width" ||
         arg == "--max-length" || arg == "--gap";
}

} // namespace

std::string nest_bench_usage_text() {
  return "Usage: pelmo_nest_bench <input_dir> <output_dir> --qty N --head H --mode M "
         "--sheet-width W --max-length L --gap G [--no-icc] [--no-choke]\n"
         "       pelmo_nest_bench --help\n";
}

// args[0] and args[1] are taken as the folders by position; the rest are options in any order. A
// repeated valued option keeps its last value because `values` is a map. Everything is built in a
// local copy and written to `out` only on full success.
bool parse_nest_bench_arguments(std::span<const std::string> args, NestBenchOptions &out,
                                std::string &error) {
  if (args.size() < 2) {
    error = "input and output folders are required";
    return false;
  }
  NestBenchOptions options;
  options.input_dir = args[0];
  options.output_dir = args[1];
  std::map<std::string, std::string> values;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "--no-icc") {
      options.no_icc = true;
    } else if (arg == "--no-choke") {
      options.no_choke = true;
    } else if (is_valued_option(arg)) {
      if (i + 1 >= args.size()) {
        error = "missing value after " + arg;
        return false;
      }
      // The value is consumed even when it starts with '-', so "--gap -1" reaches the range check
      // below instead of being read as an option.
      values[arg] = args[++i];
    } else {
      error = "unknown argument: " + arg;
      return false;
    }
  }
  // Presence is checked before any value is parsed, so the first absent option in this order is
  // the one reported.
  for (const char *key : {"--qty", "--head", "--mode", "--sheet-width", "--max-length", "--gap"}) {
    if (!values.count(key)) {
      error = std::string("missing option ") + key;
      return false;
    }
  }
  // qty must parse entirely as an int32 and be at least 1; "0", "1.5" and "abc" all fail.
  if (!parse_number(values["--qty"], options.qty) || options.qty < 1) {
    error = "--qty needs a whole number of at least 1";
    return false;
  }
  if (!parse_head(values["--head"], options.head)) {
    error = "unknown print head: " + values["--head"];
    return false;
  }
  // The mode id is kept as typed and must name a mode of the chosen head; run_nest_bench
  // dereferences find_print_mode for the same pair without checking again.
  options.mode_id = values["--mode"];
  if (!find_print_mode(options.head, options.mode_id)) {
    error = "unknown print mode for " + print_head_token(options.head) + ": " + options.mode_id;
    return false;
  }
  // Rejects non-numbers, NaN, infinities and negatives, and also zero unless allow_zero is set;
  // only the gap may be 0.
  const auto length = [&](const char *key, float &field, bool allow_zero) {
    if (!parse_number(values[key], field) || !std::isfinite(field) || field < 0.0F ||
        (!allow_zero && field == 0.0F)) {
      error = std::string(key) + " needs a positive number of inches";
      return false;
    }
    return true;
  };
  // The checks short-circuit, so only the first bad length is reported.
  if (!length("--sheet-width", options.sheet_width_in, false) ||
      !length("--max-length", options.max_length_in, false) ||
      !length("--gap", options.gap_in, true)) {
    return false;
  }
  out = options;
  return true;
}

// The checks run in a fixed order: --help anywhere wins with 0 even beside bad arguments, then
// unknown options (2), encoding (1), parsing (1) and the settings folder (2). Only after all of
// them does update recovery run and the benchmark start.
int nest_bench_main(std::span<const std::string> args, const CliStreams &streams) {
  for (const std::string &arg : args) {
    if (arg == "--help" || arg == "-h") {
      streams.out << nest_bench_usage_text() << std::flush;
      return 0;
    }
  }
  // An option the program does not know stops it before anything runs; option values (a
  // negative number, a mode) are skipped.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (is_valued_option(arg)) {
      ++i;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--no-icc" && arg != "--no-choke") {
      streams.err << "pelmo_nest_bench: unknown option " << arg << "\n"
                  << nest_bench_usage_text() << std::flush;
      return 2;
    }
  }
  for (const std::string &arg : args) {
    // Runs after the option scan, so an unknown option with bad encoding is reported as an unknown
    // option.
    if (!is_valid_utf8(arg)) {
      streams.err << "pelmo_nest_bench: invalid argument encoding\n" << nest_bench_usage_text();
      return 1;
    }
  }
  NestBenchOptions options;
  std::string error;
  if (!parse_nest_bench_arguments(args, options, error)) {
    streams.err << "pelmo_nest_bench: " << error << "\n" << nest_bench_usage_text() << std::flush;
    return 1;
  }
  // A missing settings folder stops the run with 2 before recovery touches the installation.
  if (const std::string missing = settings_folder_missing_reason(); !missing.empty()) {
    streams.err << "pelmo_nest_bench: " << missing << "\n" << std::flush;
    return 2;
  }
  // An update that a crash interrupted is finished (or undone) before anything else, as the other
  // programs do: half an update leaves a PDF worker of another release beside this one.
  log_update_recovery(recover_own_installation());
  return run_nest_bench(options, streams);
}

// Every failure inside returns 2 through `fail`, and any exception thrown during the run, from the
// file system, probing, nesting or ripping, is reported the same way.
int run_nest_bench(const NestBenchOptions &options, const CliStreams &streams) {
  const auto fail = [&streams](const std::string &text) {
    streams.err << "pelmo_nest_bench: " << text << "\n" << std::flush;
    return 2;
  };
  // Read the engine's masks (default set and folders, one channel per ink) while nesting runs.
  RipEngineParams engine;
  engine.n_channels = static_cast<std::uint32_t>(kRipChannelCount);
  prefetch_rip_engine_masks(engine);
  try {
    const fs::path input = path_from_utf8(options.input_dir);
    const fs::path output = path_from_utf8(options.output_dir);
    std::error_code ec;
    if (!fs::is_directory(input, ec)) {
      return fail("input folder not found: " + options.input_dir);
    }
    // Checked before the output folder is created, so a rejected output leaves nothing behind on
    // disk.
    if (is_same_or_inside(input, output)) {
      return fail("the output folder must not lie inside the input folder");
    }
    // The is_directory recheck catches a path that exists but is not a folder, whether or not
    // create_directories set ec.
    fs::create_directories(output, ec);
    if (ec || !fs::is_directory(output)) {
      return fail("cannot create output folder " + options.output_dir +
                  (ec ? ": " + ec.message() : std::string()));
    }

    // The saved settings are the base. The options then override the job's head, mode, channel
    // map, sheet geometry, ICC and white choke, and the mode and geometry are copied into
    // `settings`, which run_sheet_rip_job also receives.
    RipSettings settings = load_rip_settings();
    JobSettings job = load_job_settings(settings);
    job.print_head = options.head;
    job.print_mode = *find_print_mode(options.head, options.mode_id);
    job.output_channel_map = resolve_output_channel_map(options.head, job.output_channel_map);
    job.sheet_width_in = options.sheet_width_in;
    job.max_length_in = options.max_length_in;
    job.nesting_gap_in = options.gap_in;
    job.icc.enabled = !options.no_icc;
    job.white_choke_enabled = !options.no_choke;
    settings.print_mode_id = job.print_mode.id;
    settings.sheet_width_in = job.sheet_width_in;
    settings.max_length_in = job.max_length_in;
    settings.nesting_gap_in = job.nesting_gap_in;

    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> images = supported_images(input);
    if (images.empty()) {
      return fail("no supported images in " + options.input_dir);
    }
    streams.out << "nest_bench: " << images.size() << " images x " << options.qty << " copies, "
                << print_head_token(options.head) << " " << options.mode_id << ", sheet width "
                << options.sheet_width_in << " in, max length " << options.max_length_in
                << " in, gap " << options.gap_in << " in" << (options.no_icc ? ", no ICC" : "")
                << (options.no_choke ? ", no choke" : "") << "\n"
                << std::flush;

    std::vector<NestingLayout::Item> items;
    for (std::size_t i = 0; i < images.size(); ++i) {
      const ImageMeta meta = ImageMetaProbe::probe(images[i]);
      // The probe's dpi is used when positive; otherwise effective_dpi gets the per-axis values
      // and 300. Example: a 3000 x 1500 pixel image at 300 dpi becomes 10 x 5 inches.
      const float dpi = meta.dpi > 0.0F ? meta.dpi : effective_dpi(meta.dpi_x, meta.dpi_y, 300.0F);
      NestingLayout::Item item;
      // Ids count from i1 in sorted path order and are the names the not-placed lines report.
      item.id = "i" + std::to_string(i + 1);
      item.path = images[i];
      item.width_in = static_cast<float>(meta.width) / dpi;
      item.height_in = static_cast<float>(meta.height) / dpi;
      item.copies = options.qty;
      items.push_back(item);
      streams.out << "nest_bench: " << fs::path(images[i]).filename().string() << " "
                  << item.width_in << " x " << item.height_in << " in\n";
    }
    // Items that do not fit come back in nest.unplaced and are only printed; the run stops only
    // when no sheet was produced at all.
    const NestingLayout layout(SheetConstraints{options.sheet_width_in, options.max_length_in,
                                                options.gap_in, kMaxSheets});
    const NestingResult nest = layout.build_layout(items);
    for (const UnplacedItem &item : nest.unplaced) {
      streams.out << "nest_bench: not placed: " << item.id << " (" << item.reason << ")\n";
    }
    if (nest.sheets.empty()) {
      return fail("nothing could be placed on a sheet");
    }
    streams.out << "nest_bench: " << nest.sheets.size() << " sheet(s) nested\n" << std::flush;

    // print_mutex serialises both callbacks' writes to streams.out and guards next_step, so the
    // callbacks stay correct if the job calls them from more than one thread.
    std::mutex print_mutex;
    int next_step = 10;
    RipJobCallbacks callbacks;
    callbacks.on_log = [&](const std::string &line) {
      const std::lock_guard<std::mutex> lock(print_mutex);
      streams.out << "nest_bench: " << line << "\n" << std::flush;
    };
    callbacks.on_progress = [&](const ProgressInfo &progress) {
      const std::lock_guard<std::mutex> lock(print_mutex);
      // Prints at most once per 10 % step. Example: a report of 37 % with next_step 10 prints, and
      // the loop raises next_step to 40, so later reports below 40 print nothing. The 1e-3
      // tolerance lets 29.9995 count as 30.
      if (progress.percent + 1e-3F >= static_cast<float>(next_step)) {
        streams.out << "nest_bench: progress " << static_cast<int>(progress.percent) << "% "
                    << progress.text << "\n"
                    << std::flush;
        while (static_cast<float>(next_step) <= progress.percent + 1e-3F) {
          next_step += 10;
        }
      }
    };
    // The sheets are written under the output folder with the base path "nest"; the returned paths
    // are the ones listed below.
    const std::vector<std::string> written =
        run_sheet_rip_job(nest.sheets, (output / "nest").string(), settings, job.icc, callbacks,
                          &job, job.sheet_width_in);
    // Taken right after the rip job returns, so printing the file sizes is not counted.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const std::string &path : written) {
      // file_size throws when a path is missing, and the catch turns that into 2.
      streams.out << "nest_bench: wrote " << path << " (" << fs::file_size(path) << " bytes)\n";
    }
    streams.out << "bench_elapsed_s=" << seconds_text(elapsed) << "\n" << std::flush;
    return 0;
  } catch (const std::exception &e) {
    return fail(std::string("failed: ") + e.what());
  }
}

} // namespace pelmo

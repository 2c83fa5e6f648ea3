#include "cli/command_line_rip.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "engine/hoson_writer.h"
#include "engine/rip_engine.h"
#include "foundation/build_info.h"
#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "foundation/text.h"
#include "jobs/output_paths.h"
#include "jobs/rip_job_runners.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings.h"
#include "update/update_journal.h"
#include "update/update_manager.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

constexpr const char *kVersionSwitch = "--print-app-version-json";
constexpr const char *kExplicitTargetExists = "Explicit output target already exists.";
constexpr const char *kExplicitTargetIsFolder =
    "Explicit output target is a folder; give a file name.";

std::string argument_utf8(std::span<const std::string> args, std::size_t index) {
  if (index >= args.size() || !is_valid_utf8(args[index])) {
    return {};
  }
  return args[index];
}

void log_info(const std::string &text) { Logger::instance().log(LogLevel::Info, text); }

bool is_help_switch(const std::string &arg) { return arg == "--help" || arg == "-h"; }

// A lone "-" is a name like any other.
bool looks_like_option(const std::string &arg) { return arg.size() > 1 && arg[0] == '-'; }

} // namespace

CliStreams standard_cli_streams() { return CliStreams{std::cout, std::cerr}; }

std::string cli_usage_text() {
  return "PELMO RIP CLI   Hoson i3200\n\n"
         "Usage: pelmo_rip <input_image> [output.prt|output.prn]\n"
         "       pelmo_rip --print-app-version-json\n"
         "       pelmo_rip --help\n\n"
         "  --print-app-version-json  print the build identity as JSON and exit (first argument)\n"
         "  --help, -h                show this text and exit\n\n"
         "For nesting: use pelmo_rip_gui\n";
}

int cli_main(std::span<const std::string> args, const CliStreams &streams) {
  if (args.empty()) {
    streams.out << cli_usage_text() << std::flush;
    return kCliExitUsage;
  }
  const std::string input = argument_utf8(args, 0);
  if (input == kVersionSwitch) {
    streams.out << app_version_json() << "\n" << std::flush;
    return kCliExitDone;
  }
  // Options are settled before anything runs: an option the program does not know is never
  // taken for a path. A file whose name starts with '-' is given as ./-name.
  for (const std::string &arg : args) {
    if (is_help_switch(arg)) {
      streams.out << cli_usage_text() << std::flush;
      return kCliExitDone;
    }
  }
  for (const std::string &arg : args) {
    if (looks_like_option(arg)) {
      streams.err << "pelmo_rip: "
                  << (arg == kVersionSwitch ? arg + " must be the first argument"
                                            : "unknown option " + arg)
                  << "\n"
                  << cli_usage_text() << std::flush;
      return kCliExitUnknownOption;
    }
  }
  // A third path would be dropped unseen: the operator may have meant another output.
  if (args.size() > 2) {
    streams.err << "pelmo_rip: unexpected argument " << args[2] << "\n"
                << cli_usage_text() << std::flush;
    return kCliExitUnknownOption;
  }
  // The settings, the masks' cache and the update records live in the settings folder; without
  // one the working folder never stands in.
  if (const std::string missing = settings_folder_missing_reason(); !missing.empty()) {
    streams.err << "pelmo_rip: " << missing << "\n" << std::flush;
    return kCliExitFailed;
  }
  // An update that a crash interrupted is finished (or undone) before anything else; printing
  // the version changes nothing and keeps its output clean.
  log_update_recovery(recover_own_installation());
  const bool has_output = args.size() >= 2;
  const std::string output = has_output ? argument_utf8(args, 1) : std::string();
  if (input.empty()) {
    streams.err << (args[0].empty() ? "Invalid input path: the argument is empty.\n"
                                    : "Invalid input path encoding.\n")
                << std::flush;
    return kCliExitUsage;
  }
  if (has_output && output.empty()) {
    streams.err << (args[1].empty() ? "Invalid output path: the argument is empty.\n"
                                    : "Invalid output path encoding.\n")
                << std::flush;
    return kCliExitUsage;
  }
  return run_cli(input, output, streams);
}

int run_cli(const std::string &input_path, const std::string &output_path,
            const CliStreams &streams) {
  Logger::instance().set_min_level(LogLevel::Info);
  // The rip's engine loads its masks long after this; reading them now overlaps the settings,
  // the update check and the image probe. Default masks and folders, one channel per ink.
  RipEngineParams engine;
  engine.n_channels = static_cast<std::uint32_t>(kRipChannelCount);
  prefetch_rip_engine_masks(engine);
  try {
    RipSettings settings = load_rip_settings();
    const JobSettings job = load_job_settings(settings);

    std::string resolved;
    std::string error;
    bool parent_created = false;
    if (!resolve_cli_output_path(input_path, output_path, settings, job, resolved, error,
                                 &parent_created)) {
      streams.err << "Output path error: " << (error.empty() ? "cannot prepare output path" : error)
                  << "\n"
                  << std::flush;
      return kCliExitFailed;
    }
    if (parent_created) {
      // The program's log goes to standard output too: one line, not a copy in the log.
      streams.out << "Output path info: explicit output parent directory created.\n" << std::flush;
    }
    log_info("PELMO RIP CLI");
    log_info("Input:  " + input_path);
    log_info("Output: " + resolved);
    // A rip killed while writing left its temporary file, whatever its target; this rip's own
    // target is swept again by the writer.
    const fs::path output_folder = path_from_utf8(resolved).parent_path();
    remove_orphaned_device_temps_in(output_folder.empty() ? "." : output_folder.string());

    UpdateManager updates;
    const UpdateStatusSnapshot snapshot = updates.check_now();
    const PreRipGuardResult guard = evaluate_pre_rip_guard(snapshot, UiLanguage::English);
    if (!guard.allowed) {
      streams.err << "Pre-RIP guard blocked RIP: " << guard.message << " (" << guard.code << ")\n";
      if (!guard.detail.empty() && guard.detail != guard.message) {
        streams.err << guard.detail << "\n";
      }
      streams.err << std::flush;
      Logger::instance().error(format_pre_rip_guard_log(guard));
      return guard_block_exit_code(guard);
    }
    if (snapshot.status == UpdateStatus::optional_available) {
      log_info("Update available: " + snapshot.message);
    } else if (snapshot.status == UpdateStatus::check_unavailable) {
      Logger::instance().warn("Update check unavailable: ", snapshot.result.error.empty()
                                                                ? std::string("unknown error")
                                                                : snapshot.result.error);
    }

    // Only the in-memory copy changes; the program never saves settings.
    settings.print_mode_id =
        job.print_mode.id.empty() ? default_print_mode_copy(job).id : job.print_mode.id;
    settings.nesting_gap_in = job.nesting_gap_in;
    settings.sheet_width_in = job.sheet_width_in;
    settings.max_length_in = job.max_length_in;

    // An explicit output is never overwritten, also when another run wrote it meanwhile.
    run_single_file_rip_job(input_path, resolved, settings, job.icc, 0.0F, 0.0F, RipJobCallbacks{},
                            &job, 0.0F, !output_path.empty());
    log_info("Done: " + resolved);
    return kCliExitDone;
  } catch (const DeviceFileExistsError &e) {
    Logger::instance().error("Fatal: ", e.what());
    streams.err << "Output path error: " << kExplicitTargetExists << "\n" << std::flush;
    return kCliExitFailed;
  } catch (const std::exception &e) {
    Logger::instance().error("Fatal: ", e.what());
    return kCliExitFailed;
  }
}

bool resolve_cli_output_path(const std::string &input_path, const std::string &explicit_output,
                             const RipSettings &rip_settings, const JobSettings &job_settings,
                             std::string &out_path, std::string &out_error,
                             bool *out_parent_created) {
  if (out_parent_created) {
    *out_parent_created = false;
  }
  if (!explicit_output.empty()) {
    if (!validate_explicit_output_path(explicit_output, &out_error, out_parent_created)) {
      return false;
    }
    out_path = explicit_output;
    return true;
  }
  return plan_file_output_path(input_path, source_file_stem(input_path), rip_settings, job_settings,
                               out_path, out_error);
}

bool validate_explicit_output_path(const std::string &path, std::string *out_error,
                                   bool *out_parent_created) {
  const auto fail = [out_error](const std::string &text) {
    if (out_error) {
      *out_error = text;
    }
    return false;
  };
  if (out_parent_created) {
    *out_parent_created = false;
  }
  if (path.empty()) {
    return fail("Explicit output override path is empty.");
  }
  const fs::path target = path_from_utf8(path);
  // "new/" or "out/." names a folder: refused before any folder on the way is made.
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return fail(kExplicitTargetIsFolder);
  }
  fs::path parent = target.parent_path();
  if (parent.empty()) {
    parent = ".";
  }
  std::error_code ec;
  const fs::file_status parent_status = fs::status(parent, ec);
  if (ec || !fs::exists(parent_status)) {
    std::error_code create_error;
    fs::create_directories(parent, create_error);
    if (create_error) {
      return fail("Cannot create explicit output parent directory: " + create_error.message());
    }
    if (out_parent_created) {
      *out_parent_created = true;
    }
  } else if (!fs::is_directory(parent_status)) {
    return fail("Explicit output parent path is not a directory.");
  }
  const fs::file_status target_status = fs::symlink_status(target, ec);
  if (!ec && fs::exists(target_status)) {
    return fail(fs::is_directory(fs::status(target, ec)) ? kExplicitTargetIsFolder
                                                         : kExplicitTargetExists);
  }
  return true;
}

int guard_block_exit_code(const PreRipGuardResult &guard) {
  return guard.kind == PreRipGuardKind::mandatory_update_required ? kCliExitUpdateRequired
                                                                  : kCliExitDone;
}

} // namespace pelmo

/*
 * Produces the wizard's test prints. run_wizard_print asks the guard seam first. Then, for each
 * input, it picks a free output name beside the input with wizard_print_output_path and hands the
 * file to the rip seam, under job settings whose ICC wizard_print_job_settings has switched off.
 * Inputs are handled one after another, and the first failure stops the run.
 */
#include "gui/dialogs/linearization/wizard_prints.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "foundation/text.h"
#include "jobs/rip_job_runners.h"

namespace pelmo {

namespace {

// Copies the path's UTF-8 bytes into a plain std::string, since u8string yields char8_t text.
std::string utf8_of(const std::filesystem::path &path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

} // namespace

WizardPrintSeams default_wizard_print_seams() {
  WizardPrintSeams seams;
  // Rips through the single-file job runner with empty callbacks, passing the job's sheet width.
  seams.rip = [](const std::string &input, const std::string &output, const RipSettings &rip,
                 const IccSettings &icc, const JobSettings &job) {
    run_single_file_rip_job(input, output, rip, icc, 0.0F, 0.0F, RipJobCallbacks{}, &job,
                            job.sheet_width_in);
  };
  // The default guard never refuses.
  seams.guard = [] { return std::string(); };
  return seams;
}

bool wizard_print_output_path(const std::string &input, const std::string &suffix,
                              const std::string &extension, std::string &output,
                              std::string *error) {
  const std::filesystem::path source = path_from_utf8(input);
  const std::filesystem::path folder = source.parent_path();
  const std::string stem = utf8_of(source.stem());
  // Counts up until a name is free: for input photo.tif and suffix _wiz_draft it tries
  // photo_wiz_draft, then photo_wiz_draft_2, photo_wiz_draft_3 and so on, each with the extension
  // appended.
  for (int k = 1;; ++k) {
    const std::string name =
        stem + suffix + (k == 1 ? "" : "_" + std::to_string(k)) + extension;
    const std::filesystem::path candidate = folder / path_from_utf8(name);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as taken; a missing
    // name reports no_such_file_or_directory, which is the free case rather than an error.
    const auto status = std::filesystem::symlink_status(candidate, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      if (error != nullptr) {
        *error = "cannot test " + utf8_of(candidate) + ": " + ec.message();
      }
      return false;
    }
    if (!std::filesystem::exists(status)) {
      output = utf8_of(candidate);
      return true;
    }
  }
}

JobSettings wizard_print_job_settings(const JobSettings &job) {
  JobSettings copy = job;
  copy.icc.enabled = false;
  copy.icc.input_rgb_profile.clear();
  copy.icc.input_cmyk_profile.clear();
  copy.icc.output_profile.clear();
  return copy;
}

bool run_wizard_print(const std::vector<std::string> &inputs, const RipSettings &rip,
                      const JobSettings &job, const std::string &suffix,
                      const WizardPrintSeams &seams, std::vector<std::string> &outputs,
                      std::string &error) {
  // Both results are cleared first, so a failure returns no outputs even when earlier inputs were
  // ripped; only a full run fills them.
  outputs.clear();
  error.clear();
  if (seams.guard) {
    if (std::string refusal = seams.guard(); !refusal.empty()) {
      error = std::move(refusal);
      return false;
    }
  }
  const JobSettings print_job = wizard_print_job_settings(job);
  const std::string extension = device_file_extension(job);
  std::vector<std::string> written;
  for (const std::string &input : inputs) {
    try {
      std::string output;
      std::string name_error;
      if (!wizard_print_output_path(input, suffix, extension, output, &name_error)) {
        throw std::runtime_error(name_error);
      }
      seams.rip(input, output, rip, print_job.icc, print_job);
      written.push_back(output);
    } catch (const std::exception &e) {
      error = "Wizard print failed for '" + input + "': " + e.what();
      return false;
    }
  }
  outputs = std::move(written);
  return true;
}

} // namespace pelmo

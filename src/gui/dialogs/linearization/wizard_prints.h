#pragma once

// The wizard's test prints: each chosen image ripped into a device file beside it, with the
// wizard's curves and the default job settings with ICC off, one file after the other on the
// calling thread.

#include <functional>
#include <string>
#include <vector>

#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace pelmo {

inline constexpr const char *kWizardDraftSuffix = "_wiz_draft";
inline constexpr const char *kWizardFinalSuffix = "_wiz_final";

struct WizardPrintSeams {
  // Rips one file; throws with a message on failure. Defaults to the single-file job runner.
  std::function<void(const std::string &input, const std::string &output, const RipSettings &,
                     const IccSettings &, const JobSettings &)>
      rip;
  // The refusal line of the pre-RIP guard, or empty when ripping may start.
  std::function<std::string()> guard;
};

WizardPrintSeams default_wizard_print_seams();

// The first free "<stem><suffix>[_k]<extension>" beside `input`; false with the error of an
// existence test that failed for another reason than a missing name.
bool wizard_print_output_path(const std::string &input, const std::string &suffix,
                              const std::string &extension, std::string &output,
                              std::string *error);

// The default job settings with ICC off for a print (rendering intent and BPC kept).
JobSettings wizard_print_job_settings(const JobSettings &job);

bool run_wizard_print(const std::vector<std::string> &inputs, const RipSettings &rip,
                      const JobSettings &job, const std::string &suffix,
                      const WizardPrintSeams &seams, std::vector<std::string> &outputs,
                      std::string &error);

} // namespace pelmo

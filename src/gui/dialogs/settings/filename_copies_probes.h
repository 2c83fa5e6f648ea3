#pragma once

// The two self-tests of the filename copies dialog: the page alone (a pushed model, a scripted
// edit, the form read back) and the whole dialog driven by clicks through its page, both in a
// window that is never mapped.

#include <chrono>

#include "gui/dialogs/host/page_dialog_host.h"
#include "gui/shell/dialog_port.h"
#include "gui/shell/program_entry.h"

namespace pelmo {

struct FilenameCopiesProbeOptions {
  // A page that gives no model in this time ends the probe: loading counts, so it is the time
  // every page dialog has to open, long enough for a busy machine with few cores.
  std::chrono::milliseconds timeout{kPageShowTimeout};
};

class DialogFilenameCopiesProbes final : public FilenameCopiesProbes {
public:
  explicit DialogFilenameCopiesProbes(DialogPort &port, FilenameCopiesProbeOptions options = {});
  // Reference settings {on, ["copies"], marker before number} with the scripted edit.
  PageProbeReport page_probe() override;
  PageProbeReport dialog_probe(const FilenameCopiesSettings &settings,
                               UiLanguage language) override;
  // The page alone on `settings`, without an edit.
  PageProbeReport reload_page_probe(const FilenameCopiesSettings &settings,
                                    UiLanguage language) override;

private:
  PageProbeReport run_page_only(const FilenameCopiesSettings &settings, bool scripted_edit);

  DialogPort &port_;
  FilenameCopiesProbeOptions options_;
};

} // namespace pelmo

#pragma once

// Operator texts of the update state: the version label, the one-line policy and the details
// text of the update status dialog.

#include <optional>
#include <string>

#include "foundation/build_info.h"
#include "foundation/ui_text.h"
#include "update/update_records.h"

namespace pelmo {

std::string format_version_with_build(const std::string &version, const std::string &build_id,
                                      UiLanguage language);
std::string update_policy_text(const UpdateStatusSnapshot &snapshot, UiLanguage language);
// Lines joined by "\r\n"; without a snapshot the text says no check has run yet.
std::string format_update_details_text(const AppBuildInfo &build,
                                       const std::optional<UpdateStatusSnapshot> &snapshot,
                                       UiLanguage language);

} // namespace pelmo

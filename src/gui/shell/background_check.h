#pragma once

// The background update check and the callables the Update Status dialog runs. A check that
// throws still ends in a notice, so the flag that holds back Send to RIP is always cleared.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "gui/shell/shell_services.h"
#include "gui/shell/ui_event_queue.h"

namespace pelmo {

struct CheckRequest {
  std::uint32_t reason = 0;
  bool announce = false;
  bool rip_request_waiting = false;
};

// One check under `update_lock`: the service's snapshot, or, when the check throws, a failed
// check carrying the error text (mandatory_required while a mandatory update is latched).
UpdateSnapshot checked_update_snapshot(UpdateService &service, std::mutex &update_lock,
                                       bool *threw = nullptr);

// The task body: builds the notice and posts it; a refused post frees it.
void run_background_check(const CheckRequest &request, UpdateService &service,
                          std::mutex &update_lock, UiEventQueue &queue);

// The dialog's "Check now": false with the status text when the check is unavailable.
bool update_check_now(UpdateService &service, std::mutex &update_lock, std::string *message);
// The dialog's "Update now".
bool update_install_now(UpdateService &service, std::mutex &update_lock, std::string *message,
                        const std::string &run_check_first_text);

} // namespace pelmo

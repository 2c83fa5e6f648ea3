/*
 * Runs one update check for the background task and for the Update Status dialog's buttons.
 * checked_update_snapshot splits the work: prepare_check runs before update_lock is taken, so the
 * network exchange never holds that lock, and check_now runs under it. Any exception becomes a
 * failed snapshot instead of escaping. run_background_check wraps the snapshot in a notice for the
 * UI event queue, while update_check_now and update_install_now reduce it to a bool and a message.
 */
#include "gui/shell/background_check.h"

#include <exception>

#include "foundation/logger.h"

namespace pelmo {
namespace {

// A latched mandatory update keeps RIP blocked even when the check fails: latched gives
// MandatoryRequired with rip_allowed false, otherwise CheckUnavailable with RIP allowed.
UpdateSnapshot failed_snapshot(bool latched, const std::string &text) {
  UpdateSnapshot failed;
  failed.status =
      latched ? UpdateCheckStatus::MandatoryRequired : UpdateCheckStatus::CheckUnavailable;
  failed.status_text = text;
  failed.detail.status =
      latched ? UpdateStatus::mandatory_required : UpdateStatus::check_unavailable;
  failed.detail.rip_allowed = !latched;
  failed.detail.result.error = text;
  return failed;
}

} // namespace

UpdateSnapshot checked_update_snapshot(UpdateService &service, std::mutex &update_lock,
                                       bool *threw) {
  if (threw != nullptr) {
    *threw = false;
  }
  // The exchange's exception is stored and rethrown under the lock, so failures from either step
  // go through the same handlers below.
  std::exception_ptr exchange_failure;
  try {
    service.prepare_check();
  } catch (...) {
    exchange_failure = std::current_exception();
  }
  std::lock_guard lock(update_lock);
  try {
    if (exchange_failure) {
      std::rethrow_exception(exchange_failure);
    }
    return service.check_now();
  } catch (const std::exception &e) {
    if (threw != nullptr) {
      *threw = true;
    }
    bool latched = false;
    // Reading the latch can itself throw; that case is reported as not latched.
    try {
      latched = service.mandatory_latched();
    } catch (...) {
      log_caught(LogLevel::Debug, "Update check: reading the mandatory latch");
      latched = false;
    }
    return failed_snapshot(latched, e.what());
  } catch (...) {
    if (threw != nullptr) {
      *threw = true;
    }
    return failed_snapshot(false, "update check failed");
  }
}

void run_background_check(const CheckRequest &request, UpdateService &service,
                          std::mutex &update_lock, UiEventQueue &queue) {
  auto notice = std::make_unique<CheckResultNotice>();
  notice->reason = request.reason;
  notice->announce = request.announce;
  notice->rip_request_waiting = request.rip_request_waiting;
  notice->snapshot = checked_update_snapshot(service, update_lock);
  queue.post(UiMessage::CheckResult, std::move(notice));
}

bool update_check_now(UpdateService &service, std::mutex &update_lock, std::string *message) {
  bool threw = false;
  const UpdateSnapshot snapshot = checked_update_snapshot(service, update_lock, &threw);
  // A check that returns CheckUnavailable without throwing also fails here; a MandatoryRequired
  // snapshot from a check that did not throw counts as success.
  if (threw || snapshot.status == UpdateCheckStatus::CheckUnavailable) {
    if (message != nullptr) {
      *message = snapshot.status_text;
    }
    return false;
  }
  return true;
}

bool update_install_now(UpdateService &service, std::mutex &update_lock, std::string *message,
                        const std::string &run_check_first_text) {
  {
    std::lock_guard lock(update_lock);
    if (!service.has_result()) {
      if (message != nullptr) {
        *message = run_check_first_text;
      }
      return false;
    }
  }
  std::string text;
  const bool launched = service.launch_updater_and_close(text);
  if (message != nullptr) {
    *message = text;
  }
  return launched;
}

} // namespace pelmo

#include "gui/shell/background_check.h"

#include <exception>

namespace pelmo {

UpdateSnapshot checked_update_snapshot(UpdateService &service, std::mutex &update_lock,
                                       bool *threw) {
  std::lock_guard lock(update_lock);
  if (threw != nullptr) {
    *threw = false;
  }
  try {
    return service.check_now();
  } catch (const std::exception &e) {
    if (threw != nullptr) {
      *threw = true;
    }
    UpdateSnapshot failed;
    bool latched = false;
    try {
      latched = service.mandatory_latched();
    } catch (...) {
      latched = false;
    }
    failed.status =
        latched ? UpdateCheckStatus::MandatoryRequired : UpdateCheckStatus::CheckUnavailable;
    failed.status_text = e.what();
    return failed;
  } catch (...) {
    if (threw != nullptr) {
      *threw = true;
    }
    return {UpdateCheckStatus::CheckUnavailable, "update check failed"};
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
